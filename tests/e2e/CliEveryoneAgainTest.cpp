// plovex-cli send --no-resume --repeat: everyone again, on purpose.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

namespace plovex {
namespace {

constexpr char kMessage[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"6655\"}";

std::map<std::string, int> AcceptedPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> sent;
  const nlohmann::json state = sim.State();
  for (const auto& record : state["records"])
    if (record.value("success", false)) ++sent[record.value("recNum", "")];
  return sent;
}

// The run before sent the first two and was killed while the gateway held
// its answer to the third; --no-resume sends all three again, those two
// included. (Without --repeat the repeat guard would still skip whoever had
// the message within the day, as the README says.)
TEST(CliEveryoneAgain, NoResumeAfterCompletedRecipientsSendsEveryone) {
  test::GatewaySim sim;
  test::TempDir dir;
  test::WriteAll(dir.File("SMS.json"), test::GatewayConfig(sim.BaseUrl()).ToJsonText());
  const std::vector<std::string> phones{"13800000721", "13800000722", "13800000723"};
  std::string text;
  for (const std::string& phone : phones) text += phone + "\r\n";
  test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy(text + "发送内容\r\n" + kMessage + "\r\n"));
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", 2}}); // answered as ever
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 30000}, {"hold", "after"}, {"times", 1}});
  {
    test::ChildProcess run({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, {.workingDir = dir.Path()});
    const auto sends = [&] {
      std::size_t n = 0;
      for (const auto& request : sim.Requests()) n += request["path"] == "/sms/send";
      return n;
    };
    for (int polls = 0; polls < 6000 && run.Running() && sends() < 3; ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sends(), 3u) << run.Err();
    EXPECT_EQ(run.Kill().exitCode, -1);
  }
  ASSERT_FALSE(test::ReadAll(dir.File(kProgressFileName)).empty());
  sim.ClearFaults();

  const test::ProcessResult r = test::RunProcess(
      {PLOVEX_CLI_PATH, "--dir", dir.Path(), "send", "--no-resume", "--repeat"}, "", dir.Path(), 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& phone : phones) {
    EXPECT_NE(r.out.find(phone + "\tOK\t"), std::string::npos) << r.out;
    EXPECT_EQ(AcceptedPerPhone(sim)[phone], 2) << phone;
  }
  EXPECT_TRUE(test::ReadAll(dir.File(kProgressFileName)).empty());
}

} // namespace
} // namespace plovex
