#include "Platform/Paths.h"

#include "Platform/FsPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace plovex {
namespace {

namespace fs = std::filesystem;

// The environment the rule reads, set for one case and put back after.
class RuleEnvironment {
public:
  // HOME is a plain string because each case needs one that points into the temporary folder: the
  // fallback without a usable XDG_DATA_HOME is built on it, and the real home must stay out of it.
  RuleEnvironment(std::optional<std::string> plovexDir, std::optional<std::string> dataHome, std::string home)
      : FPlovexDir("PLOVEX_DIR", plovexDir), FDataHome("XDG_DATA_HOME", dataHome), FHome("HOME", home) {}

private:
  test::ScopedEnv FPlovexDir, FDataHome, FHome;
};

// The folder comes from the start path as typed, made absolute and with
// links left alone; a bare name goes to the data-home folder.
TEST(ProgramDirRule, ChoosesByHowTheProgramWasStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "links in the start path and the XDG data home are Linux's; Windows finds the folder its own way";
#endif
  test::TempDir t;
  fs::create_directories(test::U8Path(t.File("shop/sub")));
  fs::create_directories(test::U8Path(t.File("real")));
  // An empty file will do, as the rule needs the path to name a file and not to run it.
  test::WriteAll(t.File("real/plovex"), "");
  fs::create_directory(test::U8Path(t.File("link-folder")));
  // The link and its target lie in different folders, so expecting shop/ instead of real/ shows
  // that the link is not followed.
  fs::create_symlink(t.File("real/plovex"), t.File("shop/plovex"));
  const fs::path cwd = fs::current_path();
  // Gives the relative row its start: "./.././plovex" typed in shop/sub becomes shop/sub/../. The
  // "." parts go but ".." stays, because cancelling "sub/.." would name another folder if sub were
  // a link.
  fs::current_path(test::U8Path(t.File("shop/sub")));

  const struct {
    const char* name;
    std::string argv0;
    std::optional<std::string> plovexDir;
    std::optional<std::string> dataHome;
    std::string expected;
    TProgramDirSource source;
  } cases[] = {
      {"absolute link", t.File("shop/plovex"), {}, {}, t.File("shop/"), TProgramDirSource::StartPath},
      {"relative, dots", "./.././plovex", {}, {}, t.File("shop/sub/../"), TProgramDirSource::StartPath},
      {"the real file", t.File("real/plovex"), {}, {}, t.File("real/"), TProgramDirSource::StartPath},
      {"bare name", "plovex", {}, t.File("data"), t.File("data/plovex/"), TProgramDirSource::DataHome},
      {"bare name, relative XDG_DATA_HOME ignored",
       "plovex",
       {},
       "data",
       t.File("home/.local/share/plovex/"),
       TProgramDirSource::DataHome},
      {"PLOVEX_DIR first",
       t.File("shop/plovex"),
       t.File("elsewhere"),
       {},
       t.File("elsewhere/"),
       TProgramDirSource::Environment},
      {"a path that names no file", t.File("shop/nothing"), {}, {}, ExecutableDir(), TProgramDirSource::Executable},
      {"a folder", t.File("link-folder"), {}, {}, ExecutableDir(), TProgramDirSource::Executable},
      {"nothing", "", {}, {}, ExecutableDir(), TProgramDirSource::Executable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleEnvironment env(c.plovexDir, c.dataHome, t.File("home"));
    const TProgramDirChoice choice = ChooseProgramDir(c.argv0.c_str());
    EXPECT_EQ(choice.dir, c.expected);
    EXPECT_EQ(choice.source, c.source);
  }
  // Choosing creates nothing, although rows above gave folders under data and home as the answer.
  EXPECT_FALSE(fs::exists(test::U8Path(t.File("data"))));
  EXPECT_FALSE(fs::exists(test::U8Path(t.File("home"))));
  // Leaves the temporary folder before t is destroyed and removes it.
  fs::current_path(cwd);
}

// A command typed in a terminal works where it is typed: its bare name gives
// the current folder, on every system; a path or PLOVEX_DIR decide as for
// the program.
TEST(ProgramDirRule, ATypedCommandsBareNameGivesTheCurrentFolder) {
  test::TempDir t;
  fs::create_directories(test::U8Path(t.File("shop")));
  test::WriteAll(t.File("shop/plovex-cli"), "");
  const fs::path cwd = fs::current_path();
  fs::current_path(test::U8Path(t.File("shop")));
  // Taken from the system and not from t.File, since the current folder may be reported with links
  // in the temporary path resolved.
  const std::string here = PathToUtf8(fs::current_path()) + "/";

  const struct {
    const char* name;
    std::string argv0;
    std::optional<std::string> plovexDir;
    std::string expected;
    TProgramDirSource source;
  } cases[] = {
      {"bare name", "plovex-cli", {}, here, TProgramDirSource::WorkingDir},
      {"a path", t.File("shop/plovex-cli"), {}, t.File("shop/"), TProgramDirSource::StartPath},
      {"PLOVEX_DIR first", "plovex-cli", t.File("elsewhere"), t.File("elsewhere/"), TProgramDirSource::Environment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // XDG_DATA_HOME is set in each row, so the bare name has a data folder it could go to and must
    // still give the current one.
    RuleEnvironment env(c.plovexDir, t.File("data"), t.File("home"));
    const TProgramDirChoice choice = ChooseProgramDir(c.argv0.c_str(), TBareStart::WorkingDir);
    EXPECT_EQ(choice.dir, test::ShownPath(c.expected));
    EXPECT_EQ(choice.source, c.source);
  }
  // Applied, it creates and enters nothing.
  RuleEnvironment env(std::nullopt, t.File("data"), t.File("home"));
  TProgramDirChoice used;
  // An empty string means there is no problem to report.
  EXPECT_EQ(UseStartedProgramDir("plovex-cli", &used, TBareStart::WorkingDir), "");
  EXPECT_EQ(ProgramDir(), here);
  EXPECT_EQ(PathToUtf8(fs::current_path()) + "/", here);
  EXPECT_FALSE(fs::exists(test::U8Path(t.File("data"))));
  // An empty folder restores the default, the executable's own folder, for tests that follow in
  // this process.
  SetProgramDir("");
  fs::current_path(cwd);
}

// What people read: the shop folder as Explorer shows it on Windows, as it
// is elsewhere; the core's own form is not changed by showing it.
TEST(DisplayPath, UsesTheSystemsSeparator) {
  const struct {
    std::string core, windows;
  } cases[] = {
      {"C:/会员 收银/门店一号/sms.progress.efbd87814f67", "C:\\会员 收银\\门店一号\\sms.progress.efbd87814f67"},
      {"C:/门店乙/", "C:\\门店乙\\"},
      {"//server/share/shop/SMS.json", "\\\\server\\share\\shop\\SMS.json"},
      {"sms.txt", "sms.txt"},
      {"", ""},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(DisplayPath(c.core), c.windows) << c.core;
#else
    EXPECT_EQ(DisplayPath(c.core), c.core);
#endif
  }
  // A folder the rule chose, shown: its parts are the core's, joined for people.
  test::TempDir t;
  const std::string dir = ChooseProgramDir(t.File("plovex").c_str()).dir;
#ifdef _WIN32
  EXPECT_EQ(DisplayPath(dir).find('/'), std::string::npos) << DisplayPath(dir);
#else
  EXPECT_EQ(DisplayPath(dir), dir);
#endif
}

} // namespace
} // namespace plovex
