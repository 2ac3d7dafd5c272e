// Two shops' folders on one PC, each holding a link to the one installed
// program as "plovex-cli init" makes it: a window runs per folder, and a
// start hands off only to the window of its own folder.

#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plovex {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kCli = PLOVEX_CLI_PATH;

// Polls until done() holds or limitMs has passed; the last answer.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

class ShopFolders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sim = new test::GatewaySim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override {
#ifdef _WIN32
    // The folders' links and the channels the windows listen on (Unix
    // sockets in the runtime folder) are Linux's.
    GTEST_SKIP() << "plovex-cli init's links and the windows' Unix-socket channels are Linux's";
#endif
    test::UseHeadlessRuntime(runtime);
    offscreen.emplace("QT_QPA_PLATFORM", "offscreen");
    noPlovexDir.emplace("PLOVEX_DIR", std::nullopt); // the start path chooses the folder
  }
  void TearDown() override {
    for (auto& [shop, window] : windows) window->Stop();
  }

  static void InitShop(const std::string& dir, const std::string& phone) {
    const auto r = test::RunProcess({kCli, "init", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    test::WriteAll(dir + "/SMS.json", test::GatewayConfig(sim->BaseUrl()).ToJsonText());
    WriteIntake(dir, phone);
  }
  static void WriteIntake(const std::string& dir, const std::string& phone) {
    test::WriteAll(dir + "/sms.txt", Utf8ToLegacy(phone + "\r\n发送内容\r\n" + test::kSampleMessage + "\r\n"));
  }

  // The shop's host starting its folder's plovex, without auto, in the
  // background.
  test::ChildProcess* StartWindow(const std::string& shop) {
    test::ProcessOptions options;
    options.workingDir = shop;
    auto& window = windows[shop];
    window = std::make_unique<test::ChildProcess>(std::vector<std::string>{shop + "/plovex"}, options);
    return window.get();
  }
  static bool Runs(test::ChildProcess* window) { return window->Running(); }
  // What the shop's window wrote on its standard error so far.
  std::string Said(const std::string& shop) const {
    const auto window = windows.find(shop);
    return window == windows.end() ? std::string() : window->second->Err();
  }
  // The window was handed a start while its folder's sms.txt had changed.
  bool AskedToLoad(const std::string& shop) const {
    return Said(shop).find("发送文件sms.txt已有新的号码和消息") != std::string::npos;
  }

  // The single-instance channels someone listens on.
  std::set<std::string> Channels() const {
#ifndef _WIN32
    return test::LiveChannels(runtime.Path());
#else
    return {};
#endif
  }

  test::TempDir runtime;
  std::optional<test::ScopedEnv> offscreen;
  std::optional<test::ScopedEnv> noPlovexDir;
  std::map<std::string, std::unique_ptr<test::ChildProcess>> windows; // by shop folder
  static inline test::GatewaySim* sim = nullptr;
};

// Shop A's window runs; shop B's host starts B/plovex. B runs its own window
// (the fault was a hand-off to A's and an exit 0, B's batch never sent),
// and from then on each folder's start reaches its own window only. A
// window asks to load sms.txt when handed a start after its folder's file
// changed, which makes every hand-off visible on its standard error.
TEST_F(ShopFolders, AStartHandsOffOnlyToItsOwnFoldersWindow) {
  test::TempDir parent;
  const std::string shopA = parent.File("shopA"), shopB = parent.File("shopB");
  InitShop(shopA, "13800000001");
  InitShop(shopB, "13900000002");
  ASSERT_FALSE(HasFatalFailure());

  test::ChildProcess* const windowA = StartWindow(shopA);
  ASSERT_TRUE(WaitFor([&] { return Channels().size() == 1; }, 10000)) << Said(shopA);
  const std::set<std::string> channelA = Channels();
  WriteIntake(shopA, "13800000003"); // a hand-off to A now shows

  test::ChildProcess* const windowB = StartWindow(shopB);
  ASSERT_TRUE(WaitFor([&] { return Channels().size() == 2 || !Runs(windowB); }, 10000)) << Said(shopB);
  EXPECT_TRUE(Runs(windowB)) << Said(shopB);
  EXPECT_EQ(Channels().size(), 2u) << Said(shopB);
  for (const std::string& name : channelA) EXPECT_TRUE(Channels().count(name)) << name;
  EXPECT_EQ(test::JournalTexts(shopB + "/smsLog.txt"), (Lines{"准备发送:13900000002"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(AskedToLoad(shopA)) << Said(shopA);

  WriteIntake(shopB, "13900000004");
  // A's start, written differently (./plovex from the folder), reaches A.
  const auto a = test::RunProcess({"./plovex"}, "", shopA, 20000);
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_TRUE(WaitFor([&] { return AskedToLoad(shopA); }, 30000)) << Said(shopA);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(AskedToLoad(shopB)) << Said(shopB);
  // The start that handed off loads nothing: the batch it found is not the
  // window's until the window loads it, and journals it, after asking.
  EXPECT_EQ(test::JournalTexts(shopA + "/smsLog.txt"), (Lines{"准备发送:13800000001"}));

  const auto b = test::RunProcess({shopB + "/plovex"}, "", shopB, 20000);
  EXPECT_EQ(b.exitCode, 0) << b.err;
  EXPECT_TRUE(WaitFor([&] { return AskedToLoad(shopB); }, 30000)) << Said(shopB);
  EXPECT_EQ(test::JournalTexts(shopB + "/smsLog.txt"), (Lines{"准备发送:13900000002"}));
  EXPECT_TRUE(Runs(windowA));
  EXPECT_TRUE(Runs(windowB));
  EXPECT_EQ(Channels().size(), 2u);
  // Each window only shows its batch: nothing was sent.
  for (const auto& r : sim->Requests()) EXPECT_NE(r["path"], "/sms/send") << r.dump();
}

} // namespace
} // namespace plovex
