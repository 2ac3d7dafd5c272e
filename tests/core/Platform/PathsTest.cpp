#include "Platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace plovex {
namespace {

namespace fs = std::filesystem;

// The environment the rule reads, set for one case and put back after.
class RuleEnvironment {
public:
  RuleEnvironment(std::optional<std::string> plovexDir, std::optional<std::string> dataHome, std::string home) {
    Keep("PLOVEX_DIR", plovexDir);
    Keep("XDG_DATA_HOME", dataHome);
    Keep("HOME", home);
  }
  ~RuleEnvironment() {
    for (auto& [name, value] : FOld)
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
  }

private:
  void Keep(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    FOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> FOld;
};

// The folder comes from the start path as typed, made absolute and with
// links left alone; a bare name goes to the data-home folder.
TEST(ProgramDirRule, ChoosesByHowTheProgramWasStarted) {
  test::TempDir t;
  fs::create_directories(t.File("shop/sub"));
  fs::create_directories(t.File("real"));
  test::WriteAll(t.File("real/plovex"), "");
  fs::create_directory(t.File("link-folder"));
  fs::create_symlink(t.File("real/plovex"), t.File("shop/plovex"));
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(::chdir(t.File("shop/sub").c_str()), 0);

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
  EXPECT_FALSE(fs::exists(t.File("data")));
  EXPECT_FALSE(fs::exists(t.File("home")));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

} // namespace
} // namespace plovex
