// The tests' own process support: what a test waits for when it runs a
// program.

#include "TestSupport.h"

#ifdef _WIN32
#include "Platform/Wide_win.h"

#include <windows.h>
#else
#include <spawn.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

namespace plovex {
namespace {

namespace fs = std::filesystem;

constexpr char kHoldDir[] = "PLOVEX_TEST_HOLD";

bool WaitForFile(const std::string& path, int limitMs) {
  for (int waited = 0; waited < limitMs && !fs::exists(test::U8Path(path)); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(test::U8Path(path));
}

std::vector<std::string> HelperArgs(const char* test) {
  return {test::SelfExecutable(), "--gtest_also_run_disabled_tests",
          std::string("--gtest_filter=OutputHolder.") + test};
}

// Run by the test below in a process of its own: starts one more that keeps
// this one's standard output and error, as a program's helper (or, under
// Wine, the desktop process it starts) does, and ends without it.
TEST(OutputHolder, DISABLED_LeavesAGrandchildHoldingItsOutput) {
  const std::optional<std::string> dir = test::GetEnv(kHoldDir);
  ASSERT_TRUE(dir);
  const std::vector<std::string> args = HelperArgs("DISABLED_HoldsUntilReleased");
#ifdef _WIN32
  std::wstring commandLine;
  for (const std::string& arg : args) commandLine += L"\"" + Wide(arg) + L"\" ";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                               &startup, &info));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
#else
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
#endif
  ASSERT_TRUE(WaitForFile(*dir + "/held", 30000));
  std::cout << "the child's own line" << std::endl;
}

TEST(OutputHolder, DISABLED_HoldsUntilReleased) {
  const std::optional<std::string> dir = test::GetEnv(kHoldDir);
  ASSERT_TRUE(dir);
  test::WriteAll(*dir + "/held", "");
  WaitForFile(*dir + "/release", 60000);
  test::WriteAll(*dir + "/released", "");
}

// A program that ends while a process it left behind still holds its
// output: the run ends with the program, with all it wrote, and does not
// wait for the other (which ends here only when released, or after a
// minute).
TEST(RunProcess, OutputHeldOpenByAnotherProcessIsNotWaitedFor) {
  test::TempDir dir;
  const auto r = test::RunProcess(HelperArgs("DISABLED_LeavesAGrandchildHoldingItsOutput"), "", "", 100000,
                                  {{kHoldDir, dir.Path()}});
  const bool released = fs::exists(test::U8Path(dir.File("released")));
  test::WriteAll(dir.File("release"), "");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("the child's own line"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(test::U8Path(dir.File("held"))));
  EXPECT_FALSE(released) << "the run waited for the process left behind";
  // Not left running past the test (its folder goes with it).
  EXPECT_TRUE(WaitForFile(dir.File("released"), 30000));
}

} // namespace
} // namespace plovex
