// Which folder plovex and plovex-cli work in: a copied program's own, a shop
// folder's made by "plovex-cli init" (a link to the program), PLOVEX_DIR, and
// the data-home folder of a bare start through PATH; and the --help and
// --version starts that touch nothing.

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

namespace plovex {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kProgram = PLOVEX_PROGRAM_PATH;
const std::string kCli = PLOVEX_CLI_PATH;

using test::ScopedEnv;

// The bare start through PATH and XDG_DATA_HOME, and Unix modes, are Linux's.
constexpr char kLinuxShopFolder[] = "the XDG data home and Unix modes are Linux's";

// Every name under a folder, recursively, with its size: what a run left.
std::set<std::string> Contents(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(test::U8Path(dir))) {
    std::error_code ec;
    const auto size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
    names.insert(test::Utf8Path(fs::relative(e.path(), test::U8Path(dir))) + ":" + std::to_string(size));
  }
  return names;
}

std::string Intake(const std::string& recipients) {
  return Utf8ToLegacy(recipients + "发送内容\r\n" + test::kSampleMessage + "\r\n");
}

std::vector<TSQLSMSLog> Rows(const std::string& db) {
  TSMSSqlLite store(db);
  return *store.GetSMSLogs(1, 1e6, "");
}

#ifndef _WIN32
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

class ProgramFolderRule : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sim = new test::GatewaySim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override { test::UseHeadlessRuntime(runtime); }

  // plovex-cli init, then the test gateway's address and account in it.
  static void InitShop(const std::string& dir) {
    const auto r = test::RunProcess({kCli, "init", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    test::WriteAll(dir + "/SMS.json", test::GatewayConfig(sim->BaseUrl()).ToJsonText());
  }

  test::TempDir runtime;
  ScopedEnv noPlovexDir{"PLOVEX_DIR", std::nullopt};
  static inline test::GatewaySim* sim = nullptr;
};

// What "plovex-cli init" makes: the program (on Linux a link to it; on
// Windows a copy with the libraries and plugins it loads) and an SMS.json of
// its owner's only, with the defaults; nothing else. A second init replaces
// nothing.
TEST_F(ProgramFolderRule, InitMakesTheProgramAndAPrivateConfigOnly) {
  test::TempDir parent;
  const std::string shop = parent.File("shop");
  const auto r = test::RunProcess({kCli, "init", shop});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string program = shop + "/plovex" + test::kExeSuffix;
#ifdef _WIN32
  EXPECT_EQ(test::ReadAll(program), test::ReadAll(kProgram));
  const fs::path programDir = test::U8Path(kProgram).parent_path();
  for (const char* part : {"Qt6Core.dll", "libcurl.dll", "platforms/qwindows.dll", "platforms/qoffscreen.dll"}) {
    EXPECT_TRUE(fs::exists(programDir / part)) << part << " is not beside the program built";
    EXPECT_TRUE(fs::exists(test::U8Path(shop) / part)) << part;
  }
  EXPECT_FALSE(fs::exists(test::U8Path(shop + "/plovex-cli.exe")));
#else
  EXPECT_EQ(Contents(shop).size(), 2u);
  ASSERT_TRUE(fs::is_symlink(program));
  EXPECT_EQ(fs::read_symlink(program), fs::path(kProgram));
  EXPECT_EQ(Mode(shop + "/SMS.json"), 0600u);
  EXPECT_EQ(Mode(shop), 0700u);
#endif

  TSMSConfig cfg;
  test::ScopedRecorder recorder;
  cfg.LoadFromFile(shop + "/SMS.json");
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_EQ(cfg.pageSize, 20);
  EXPECT_EQ(cfg.api.sendApi, "sms/send");
  EXPECT_TRUE(cfg.account.username.empty());

  const std::set<std::string> before = Contents(shop);
  const std::string config = test::ReadAll(shop + "/SMS.json");
  const auto again = test::RunProcess({kCli, "init", shop});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(test::ReadAll(shop + "/SMS.json"), config);
  EXPECT_EQ(Contents(shop), before);

  // A folder that holds one of the program's parts already (a host's own
  // copy, say) is left as it was.
  const std::string other = parent.File("other");
  fs::create_directories(test::U8Path(other));
  test::WriteAll(other + "/plovex" + test::kExeSuffix, "the shop's own");
  const auto taken = test::RunProcess({kCli, "init", other});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("already exists"), std::string::npos) << taken.err;
  EXPECT_EQ(Contents(other).size(), 1u);

  EXPECT_EQ(test::RunProcess({kCli, "init"}).exitCode, 2);
}

// Two shops on one PC: each "plovex auto" started through its folder's link
// writes its journal and its send log in that folder only, never beside
// the program the link points to.
TEST_F(ProgramFolderRule, TwoShopFoldersEachKeepTheirOwnFiles) {
  test::TempDir parent;
  const std::string shops[] = {parent.File("shopA"), parent.File("shopB")};
  const std::string phones[] = {"13800000001", "13900000002"};
  const fs::path programDir = fs::path(kProgram).parent_path();
  std::set<std::string> existedBeside;
  for (const char* name : {"smsLog.txt", "sms.txt", "SMS.json", "sms.db3"})
    if (fs::exists(programDir / name)) existedBeside.insert(name);
  for (int k = 0; k < 2; ++k) {
    InitShop(shops[k]);
    test::WriteAll(shops[k] + "/sms.txt", Intake(phones[k] + "\r\n"));
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(shops[k]);
    const auto r = test::RunProcess({shops[k] + "/plovex" + test::kExeSuffix, "auto"}, "", shops[k], 30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(shops[k]);
    EXPECT_EQ(test::JournalTexts(shops[k] + "/smsLog.txt"),
              (Lines{"准备发送:" + phones[k], "发送短信: (成功) " + phones[k]}));
    const auto rows = Rows(shops[k] + "/sms.db3");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].phone, phones[k]);
  }
  for (const char* name : {"smsLog.txt", "sms.txt", "SMS.json", "sms.db3"})
    EXPECT_TRUE(existedBeside.count(name) || !fs::exists(programDir / name)) << name;
}

// A copied program, started by a relative path from its folder or by its
// full path from elsewhere, keeps its files beside itself as it always did
// (sms.db3 in the current folder).
TEST_F(ProgramFolderRule, ACopiedProgramWorksBesideItself) {
  const struct {
    const char* name;
    bool relative;
  } cases[] = {{"./plovex from its folder", true}, {"full path from another folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProgramFolder p(kProgram);
    test::TempDir elsewhere;
    p.WriteConfig(test::GatewayConfig(sim->BaseUrl()));
    p.WriteIntake(Intake("13800000001\r\n"));
    const auto r = c.relative
                       ? test::RunProcess({std::string("./plovex") + test::kExeSuffix, "auto"}, "", p.Path(), 30000)
                       : test::RunProcess({p.Program(), "auto"}, "", elsewhere.Path(), 30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
    EXPECT_EQ(fs::exists(test::U8Path(p.File("sms.db3"))), c.relative);
    EXPECT_EQ(fs::exists(test::U8Path(elsewhere.File("sms.db3"))), !c.relative);
    EXPECT_FALSE(fs::exists(test::U8Path(elsewhere.File("smsLog.txt"))));
  }
}

// PLOVEX_DIR names the folder whatever the start path says.
TEST_F(ProgramFolderRule, PlovexDirOverridesTheStartPath) {
  test::ProgramFolder p(kProgram);
  test::TempDir chosen;
  test::WriteAll(chosen.File("SMS.json"), test::GatewayConfig(sim->BaseUrl()).ToJsonText());
  test::WriteAll(chosen.File("sms.txt"), Intake("13800000001\r\n"));
  ScopedEnv dir("PLOVEX_DIR", chosen.Path());
  const auto r = test::RunProcess({p.Program(), "auto"}, "", p.Path(), 30000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::JournalTexts(chosen.File("smsLog.txt")),
            (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
  EXPECT_FALSE(fs::exists(test::U8Path(p.File("smsLog.txt"))));

  const auto show = test::RunProcess({kCli, "config", "show"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find(sim->BaseUrl()), std::string::npos) << show.out;
}

// Started by its bare name through PATH (the desktop menu), the program
// works in $XDG_DATA_HOME/plovex, or ~/.local/share/plovex without it: the
// folder is created for its owner only and is the current folder too, so
// sms.db3 lands there. plovex-cli typed the same way is a command typed in a
// terminal: it works in the folder it is typed in, not in the data home.
TEST_F(ProgramFolderRule, ABareStartUsesTheDataHomeFolder) {
#ifdef _WIN32
  GTEST_SKIP() << kLinuxShopFolder;
#else
  test::TempDir bin;
  fs::create_symlink(kProgram, bin.File("plovex"));
  fs::create_symlink(kCli, bin.File("plovex-cli"));
  const struct {
    const char* name;
    bool withDataHome;
  } cases[] = {{"XDG_DATA_HOME set", true}, {"only HOME", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string data = c.withDataHome ? home.File("data") : home.File(".local/share");
    ScopedEnv path("PATH", bin.Path() + ":/usr/bin:/bin");
    ScopedEnv homeEnv("HOME", home.Path());
    ScopedEnv dataHome("XDG_DATA_HOME", c.withDataHome ? std::optional<std::string>(data) : std::nullopt);
    test::TempDir elsewhere;
    const auto r = test::RunProcess({"/bin/sh", "-c", "exec plovex auto"}, "", elsewhere.Path(), 30000);
    EXPECT_EQ(r.exitCode, 2) << r.err; // no SMS.json there yet: nothing sent
    const std::string folder = data + "/plovex";
    ASSERT_TRUE(fs::is_directory(test::U8Path(folder))) << r.err;
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_TRUE(fs::exists(test::U8Path(folder + "/sms.db3")));
    EXPECT_TRUE(fs::is_empty(test::U8Path(elsewhere.Path())));

    test::WriteAll(folder + "/SMS.json", test::GatewayConfig(sim->BaseUrl()).ToJsonText());
    const auto show = test::RunProcess({"/bin/sh", "-c", "exec plovex-cli config show"}, "", elsewhere.Path());
    EXPECT_EQ(show.exitCode, 2) << show.err;
    EXPECT_NE(show.err.find("程序文件夹 " + elsewhere.Path() + "/ 中没有 SMS.json"), std::string::npos) << show.err;
    EXPECT_TRUE(fs::is_empty(test::U8Path(elsewhere.Path())));
  }
#endif
}

// A shop's folder holds SMS.json and sms.db3 (written by plovex); plovex-cli
// typed there by its bare name reads both, and where they are missing it
// says which folder it looked in.
TEST_F(ProgramFolderRule, ABareCommandWorksInTheFolderItIsTypedIn) {
#ifdef _WIN32
  GTEST_SKIP() << kLinuxShopFolder;
#else
  test::TempDir bin;
  fs::create_symlink(kCli, bin.File("plovex-cli"));
  test::TempDir home;
  ScopedEnv path("PATH", bin.Path() + ":/usr/bin:/bin");
  ScopedEnv homeEnv("HOME", home.Path());
  ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
  test::ProgramFolder shop(kProgram);
  shop.WriteConfig(test::GatewayConfig(sim->BaseUrl()));
  test::WriteAll(shop.File("sms.txt"), Intake("13800000001\r\n"));
  const auto sent = test::RunProcess({shop.Program(), "auto"}, "", shop.Path(), 30000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(Rows(shop.File("sms.db3")).size(), 1u);

  const auto show = test::RunProcess({"/bin/sh", "-c", "exec plovex-cli config show"}, "", shop.Path());
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_NE(show.out.find(sim->BaseUrl()), std::string::npos) << show.out;
  const auto log = test::RunProcess({"/bin/sh", "-c", "exec plovex-cli log"}, "", shop.Path());
  EXPECT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find("13800000001"), std::string::npos) << log.out;
  const auto stats = test::RunProcess({"/bin/sh", "-c", "exec plovex-cli stats"}, "", shop.Path());
  EXPECT_EQ(stats.exitCode, 0) << stats.err;

  test::TempDir empty;
  for (const char* command : {"exec plovex-cli log", "exec plovex-cli stats"}) {
    const auto none = test::RunProcess({"/bin/sh", "-c", command}, "", empty.Path());
    EXPECT_EQ(none.exitCode, 1) << command;
    EXPECT_EQ(none.err, "当前目录 " + test::DisplayedPath(empty.Path()) + " 没有发送日志 sms.db3\n") << command;
  }
  EXPECT_TRUE(fs::is_empty(test::U8Path(empty.Path())));
  EXPECT_TRUE(fs::is_empty(test::U8Path(home.Path())));
#endif
}

// --help and --version as the first argument print and end: no display, no
// SMS.json, a read-only folder, a bare start whose data-home folder does not
// exist yet; nothing is created anywhere. (Windows: no read-only folders, no
// bare start through a link on PATH; the folder is left as it was all the same.)
TEST_F(ProgramFolderRule, HelpAndVersionTouchNothing) {
  test::ProgramFolder p(kProgram);
  test::TempDir home;
  test::TempDir bin;
#ifndef _WIN32
  fs::create_symlink(kProgram, bin.File("plovex"));
  ScopedEnv path("PATH", bin.Path() + ":/usr/bin:/bin");
  ScopedEnv homeEnv("HOME", home.Path());
  ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
  ASSERT_EQ(::chmod(p.Path().c_str(), 0555), 0);
#endif
  const auto before = Contents(p.Path());
  const std::string eol = "\n";
  const struct {
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {{p.Program(), "--version"}, std::string("plovex ") + PLOVEX_VERSION + eol},
#ifndef _WIN32
      {{"/bin/sh", "-c", "exec plovex --version"}, std::string("plovex ") + PLOVEX_VERSION + eol},
#endif
      {{p.Program(), "--help", "auto"}, "Usage: plovex"},
      {{kCli, "--version"}, std::string("plovex-cli ") + PLOVEX_VERSION + eol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const auto r = test::RunProcess(c.argv, "", p.Path(), 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, c.expected.size()), c.expected);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_EQ(Contents(p.Path()), before);
  EXPECT_TRUE(fs::is_empty(test::U8Path(home.Path())));
}

// Only the exact first argument prints: anything near it is a normal start,
// which without a display is the window's refusal (and "auto --version" is
// auto mode, sending its batch). Windows always has a desktop: there a normal
// start is the window, which stays open and prints nothing.
TEST_F(ProgramFolderRule, NearMissesOfTheInformationArgumentsStartNormally) {
  for (const char* first : {"--versionx", "-auto", "--VERSION", "-version", "--help=1"}) {
    SCOPED_TRACE(first);
    test::ProgramFolder p(kProgram);
#ifdef _WIN32
    test::ProcessOptions options;
    options.workingDir = p.Path();
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    test::ChildProcess window({p.Program(), first}, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(window.Running()) << window.Err();
    const auto r = window.Kill();
    EXPECT_TRUE(r.out.empty()) << r.out;
#else
    const auto r = test::RunProcess({p.Program(), first}, "", p.Path(), 20000);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("没有图形显示"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
#endif
  }
  test::ProgramFolder p(kProgram);
  p.WriteConfig(test::GatewayConfig(sim->BaseUrl()));
  p.WriteIntake(Intake("13800000001\r\n"));
  const auto r = test::RunProcess({p.Program(), "auto", "--version"}, "", p.Path(), 30000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
}

} // namespace
} // namespace plovex
