// The program folder holds the files both programs write by name. A folder
// another user can change lets that user put a link where the program
// writes, and so have the operator's own files overwritten: it is refused
// before anything is read or written, naming the folder, with exit 2.

#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

namespace plovex {
namespace {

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

} // namespace
} // namespace plovex
