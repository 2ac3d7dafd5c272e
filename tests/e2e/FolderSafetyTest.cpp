// The program folder holds the files both programs write by name, and the
// current folder sms.db3 and the diagnostic log. A folder another user can
// change lets that user put a link where the program writes, and so have
// the operator's own files overwritten or read: it is refused before
// anything is read or written, naming the folder, with exit 2.

#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace plovex {
namespace {

#ifndef _WIN32
// What another user leaves in a log folder: old.log linked to the operator's
// SMS.json (made a week old, so that archiving takes it up) and links to the
// operator's notes named for the log files of the coming 90 seconds.
void PlantLogLinks(const std::string& logs, const std::string& config, const std::string& notes) {
  ASSERT_EQ(::symlink(config.c_str(), (logs + "/old.log").c_str()), 0);
  test::SetModifiedTime(config, std::time(nullptr) - 8 * 86400L);
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 2; t <= now + 90; ++t) {
    const std::tm tm = test::LocalParts(t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    ASSERT_EQ(::symlink(notes.c_str(), (logs + "/plovex " + stamp + ".log").c_str()), 0);
  }
}
#endif

class FolderSafety : public ::testing::Test {
protected:
  void SetUp() override { test::UseHeadlessRuntime(runtime); }
  test::TempDir runtime;
};

TEST_F(FolderSafety, BothProgramsRefuseAFolderAnotherUserCanChange) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows side asks the folder's access list; the cross-build covers it";
#else
  test::GatewaySim sim;
  test::TempDir home; // the operator's own, private files
  const std::string privateFile = home.File("authorized_keys");
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> stage;
    bool refused;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"the operator's own folder", [](const std::string&) {}, false},
      {"open to all", [](const std::string& dir) { ::chmod(dir.c_str(), 0777); }, true},
      {"another user's, open to all",
       [](const std::string& dir) {
         ::chown(dir.c_str(), 65534, 65534);
         ::chmod(dir.c_str(), 0777);
       },
       true, true},
      {"another user's, closed to others", [](const std::string& dir) { ::chown(dir.c_str(), 65534, 65534); }, true,
       true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue; // only the administrator hands a folder to another user
    for (const std::string door : {"plovex-cli send", "plovex auto", "plovex auto, PLOVEX_DIR"}) {
      const std::string what = std::string(c.what) + ", " + door;
      sim.ClearRequests();
      test::WriteAll(privateFile, "ssh-ed25519 AAAA operator");
      test::ProgramFolder p(PLOVEX_PROGRAM_PATH, "shop");
      p.WriteConfig(test::GatewayConfig(sim.BaseUrl()));
      p.WriteIntake(Utf8ToLegacy(std::string("13800000001\r\n发送内容\r\n") + test::kSampleMessage + "\r\n"));
      // What the other user would leave there: the record's name leading to
      // the operator's file.
      if (c.refused) ASSERT_EQ(::symlink(privateFile.c_str(), p.File(kProgressFileName).c_str()), 0);
      c.stage(p.Path());

      test::ProcessResult r;
      if (door == "plovex-cli send") {
        r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", p.Path(), "send", "--resume"}, "", p.Path(), 60000);
      } else if (door == "plovex auto") {
        r = test::RunProcess({p.Program(), "auto"}, "", p.Path(), 60000);
      } else {
        test::ScopedEnv dir("PLOVEX_DIR", p.Path());
        r = test::RunProcess({PLOVEX_PROGRAM_PATH, "auto"}, "", home.Path(), 60000);
      }
      EXPECT_EQ(test::ReadAll(privateFile), "ssh-ed25519 AAAA operator") << what;
      std::size_t sends = 0;
      for (const auto& request : sim.Requests()) sends += request.value("path", "") == "/sms/send";
      if (!c.refused) {
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
        EXPECT_EQ(sends, 1u) << what;
        continue;
      }
      EXPECT_EQ(r.exitCode, 2) << what << ": " << r.err;
      EXPECT_NE(r.err.find("程序文件夹 " + p.Path()), std::string::npos) << what << ": " << r.err;
      EXPECT_NE(r.err.find("不能使用"), std::string::npos) << what << ": " << r.err;
      EXPECT_EQ(sends, 0u) << what;
      EXPECT_FALSE(std::filesystem::exists(p.File("smsLog.txt"))) << what;
      EXPECT_TRUE(std::filesystem::is_symlink(p.File(kProgressFileName))) << what;
    }
  }
#endif
}

// A shop folder made by init is the operator's own and works at once; one
// that exists already and is open to others is refused before anything is
// put into it.
TEST_F(FolderSafety, InitRefusesAFolderOthersCanChangeAndItsFolderWorks) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows side asks the folder's access list; the cross-build covers it";
#else
  test::TempDir parent;
  const std::string open = parent.File("open");
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  const auto refused = test::RunProcess({PLOVEX_CLI_PATH, "init", open});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("程序文件夹 " + open), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(open));

  const std::string shop = parent.File("shop");
  ASSERT_EQ(test::RunProcess({PLOVEX_CLI_PATH, "init", shop}).exitCode, 0);
  const auto show = test::RunProcess({PLOVEX_CLI_PATH, "--dir", shop, "config", "show"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
#endif
}

// Every file under the folder whose name ends so, links included.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& end) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(test::U8Path(folder), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = test::Utf8Path(it->path());
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
      found.push_back(name);
  }
  return found;
}

enum class TOpening { None, ToAll, ToAllSticky };

// Lets everybody add names to the folder (mode 0777, or 01777 where only an
// entry's owner may remove it; on Windows an entry for Everyone in its
// access list). False when the system has no such folder.
bool Open(const std::string& folder, TOpening opening) {
#ifdef _WIN32
  if (opening == TOpening::None) return true;
  if (opening == TOpening::ToAllSticky) return false;
  const std::wstring path = test::U8Path(folder).wstring();
  PACL old = nullptr, opened = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  bool ok = CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size) != 0;
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  ok = ok && SetEntriesInAclW(1, &entry, old, &opened) == ERROR_SUCCESS &&
       SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, opened, nullptr) == ERROR_SUCCESS;
  LocalFree(opened);
  LocalFree(descriptor);
  return ok;
#else
  const mode_t mode = opening == TOpening::None ? 0700 : opening == TOpening::ToAll ? 0777 : 01777;
  return ::chmod(folder.c_str(), mode) == 0;
#endif
}

// The attack through the current folder: with the diagnostic log on, another
// user who can add names to the folder the program is started in puts
// log/plovex/old.log there as a link to the operator's SMS.json (archived at
// the end, readable to all), and links named for the coming seconds' log
// files to another of the operator's files (the log appended to it). Every
// door that opens that folder refuses it, naming it, with exit 2; in the
// operator's own folder a run goes on, with its log the operator's alone.
TEST_F(FolderSafety, EveryDoorRefusesACurrentFolderAnotherUserCanChange) {
  test::GatewaySim sim;
  const struct {
    const char* door;
    std::vector<std::string> args; // after the program
    bool cli;
  } doors[] = {
      {"plovex auto", {"auto"}, false},
      {"plovex, the window", {}, false},
      {"plovex-cli send", {"send", "--resume"}, true},
      {"plovex-cli stats", {"stats"}, true},
      {"plovex-cli log", {"log"}, true},
      {"plovex-cli reconcile", {"reconcile"}, true},
  };
  const struct {
    const char* what;
    TOpening opening;
    bool refused;
  } folders[] = {
      {"open to all", TOpening::ToAll, true},
      {"open to all, sticky", TOpening::ToAllSticky, true},
      {"the operator's own", TOpening::None, false},
  };
  for (const auto& folder : folders) {
    for (const auto& door : doors) {
      if (!folder.refused && door.door != std::string("plovex auto")) continue; // the others run as ever
      const std::string what = std::string(folder.what) + ", " + door.door;
      sim.ClearRequests();
      test::ProgramFolder p(PLOVEX_PROGRAM_PATH, "shop");
      TSMSConfig config = test::GatewayConfig(sim.BaseUrl());
      config.log = true;
      p.WriteConfig(config);
      const std::string secret = test::ReadAll(p.File("SMS.json"));
      p.WriteIntake(Utf8ToLegacy(std::string("13800000001\r\n发送内容\r\n") + test::kSampleMessage + "\r\n"));
      test::TempDir parent;
      const std::string here = parent.File("here"), notes = parent.File("notes.txt");
      test::WriteAll(notes, "the operator's notes\n");
      std::filesystem::create_directories(test::U8Path(here + "/log/plovex"));
#ifndef _WIN32
      if (folder.refused) {
        ASSERT_NO_FATAL_FAILURE(PlantLogLinks(here + "/log/plovex", p.File("SMS.json"), notes));
        // The whole run has no other way than through a folder open to the
        // other user: log/ and log/plovex are the operator's own.
        ::chmod((here + "/log").c_str(), 0700);
        ::chmod((here + "/log/plovex").c_str(), 0700);
      }
#endif
      if (!Open(here, folder.opening)) continue; // no such folder on this system

      std::vector<std::string> argv = {door.cli ? std::string(PLOVEX_CLI_PATH) : p.Program()};
      if (door.cli) argv.insert(argv.end(), {"--dir", p.Path()});
      argv.insert(argv.end(), door.args.begin(), door.args.end());
      const test::EnvChanges env = {{"PLOVEX_DIR", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}};
      const test::ProcessResult r = test::RunProcess(argv, "", here, 60000, env);

      std::size_t sends = 0;
      for (const auto& request : sim.Requests()) sends += request.value("path", "") == "/sms/send";
      EXPECT_EQ(test::ReadAll(notes), "the operator's notes\n") << what;
      EXPECT_EQ(test::ReadAll(p.File("SMS.json")), secret) << what;
      EXPECT_TRUE(FilesEndingWith(p.Path(), ".synlz").empty()) << what;
      EXPECT_TRUE(FilesEndingWith(here, ".synlz").empty()) << what;
      if (!folder.refused) {
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
        EXPECT_EQ(sends, 1u) << what;
        const auto logs = FilesEndingWith(here + "/log/plovex", ".log");
        ASSERT_EQ(logs.size(), 1u) << what;
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(logs.front().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << what << ": the run's log is the operator's alone";
#endif
        continue;
      }
      EXPECT_EQ(r.exitCode, 2) << what << ": " << r.err;
      EXPECT_NE(r.err.find("当前文件夹 " + test::DisplayedPath(here) + " 不能使用"), std::string::npos)
          << what << ": " << r.err;
      EXPECT_EQ(sends, 0u) << what;
      EXPECT_FALSE(std::filesystem::exists(test::U8Path(here + "/sms.db3"))) << what;
#ifndef _WIN32
      EXPECT_TRUE(std::filesystem::is_symlink(here + "/log/plovex/old.log")) << what;
#endif
    }
  }
}

// The same names left in a log folder others can still change (made under a
// permissive umask) in a current folder that is the operator's own again:
// the run goes on and sends, its log stays off, and nothing is read or
// written through the names.
TEST_F(FolderSafety, LinksLeftInALogFolderOthersCanChangeLeadNowhere) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and Wine makes none";
#else
  test::GatewaySim sim;
  test::ProgramFolder p(PLOVEX_PROGRAM_PATH, "shop");
  TSMSConfig config = test::GatewayConfig(sim.BaseUrl());
  config.log = true;
  p.WriteConfig(config);
  const std::string secret = test::ReadAll(p.File("SMS.json"));
  p.WriteIntake(Utf8ToLegacy(std::string("13800000001\r\n发送内容\r\n") + test::kSampleMessage + "\r\n"));
  test::TempDir parent;
  const std::string here = parent.File("here"), logs = here + "/log/plovex", notes = parent.File("notes.txt");
  test::WriteAll(notes, "the operator's notes\n");
  std::filesystem::create_directories(logs);
  ASSERT_NO_FATAL_FAILURE(PlantLogLinks(logs, p.File("SMS.json"), notes));
  ::chmod((here + "/log").c_str(), 0777);
  ::chmod(logs.c_str(), 0777);
  ::chmod(here.c_str(), 0700);

  const test::ProcessResult r =
      test::RunProcess({p.Program(), "auto"}, "", here, 60000, {{"PLOVEX_DIR", std::nullopt}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::size_t sends = 0;
  for (const auto& request : sim.Requests()) sends += request.value("path", "") == "/sms/send";
  EXPECT_EQ(sends, 1u);
  EXPECT_NE(r.err.find("诊断日志文件夹 " + logs), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadAll(notes), "the operator's notes\n");
  EXPECT_EQ(test::ReadAll(p.File("SMS.json")), secret);
  EXPECT_TRUE(FilesEndingWith(p.Path(), ".synlz").empty());
  EXPECT_TRUE(std::filesystem::is_symlink(logs + "/old.log"));
#endif
}

#ifndef _WIN32
bool WaitFor(const std::function<bool()>& done, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}
#endif

// A start through a symbolic link to the shop folder is a start in that
// folder: it hands its batch to the folder's window instead of opening a
// second window beside it, and so does a start by the folder's own path
// while the window was opened through the link.
TEST_F(FolderSafety, AStartThroughALinkToTheFolderReachesTheFoldersWindow) {
#ifdef _WIN32
  GTEST_SKIP() << "the windows' Unix-socket channels are Linux's";
#else
  test::GatewaySim sim;
  test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  test::ScopedEnv noPlovexDir("PLOVEX_DIR", std::nullopt);
  test::ProgramFolder p(PLOVEX_PROGRAM_PATH, "shop");
  p.WriteConfig(test::GatewayConfig(sim.BaseUrl()));
  const std::string alias = p.Path() + "-link";
  ASSERT_EQ(::symlink(p.Path().c_str(), alias.c_str()), 0);
  const auto intake = [&](const std::string& phone) {
    p.WriteIntake(Utf8ToLegacy(phone + "\r\n发送内容\r\n" + test::kSampleMessage + "\r\n"));
  };
  const struct { std::string window, second; } cases[] = {{p.Path(), alias}, {alias, p.Path()}};
  for (const auto& c : cases) {
    const std::string what = "window " + c.window + ", start " + c.second;
    intake("13800000001");
    test::ProcessOptions options;
    options.workingDir = c.window;
    test::ChildProcess window({c.window + "/plovex"}, options);
    ASSERT_TRUE(WaitFor([&] { return test::LiveChannels(runtime.Path()).size() == 1; }, 30000)) << what << window.Err();
    const std::set<std::string> channel = test::LiveChannels(runtime.Path());

    intake("13900000002"); // what the window is asked about when the start reaches it
    const test::ProcessResult second = test::RunProcess({c.second + "/plovex"}, "", c.second, 30000);
    EXPECT_EQ(second.exitCode, 0) << what << ": " << second.err;
    EXPECT_EQ(test::LiveChannels(runtime.Path()), channel) << what << ": one window for the folder";
    EXPECT_TRUE(
        WaitFor([&] { return window.Err().find("发送文件sms.txt已有新的号码和消息") != std::string::npos; }, 30000))
        << what << ": " << window.Err();
    EXPECT_TRUE(window.Running()) << what;
    window.Stop();
  }
#endif
}

} // namespace
} // namespace plovex
