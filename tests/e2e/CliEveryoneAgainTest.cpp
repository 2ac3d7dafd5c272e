// plovex-cli send --no-resume --repeat: everyone again, on purpose.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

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
  const auto send = [&](std::vector<std::string> flags, int killAfterMs) {
    std::vector<std::string> argv{PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return test::RunProcess(argv, "", dir.Path(), killAfterMs);
  };
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", 2}}); // answered as ever
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 6000}, {"hold", "after"}, {"times", 1}});
  ASSERT_EQ(send({}, 2500).exitCode, -1);
  ASSERT_FALSE(test::ReadAll(dir.File(kProgressFileName)).empty());
  sim.ClearFaults();

  const test::ProcessResult r = send({"--no-resume", "--repeat"}, 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& phone : phones) {
    EXPECT_NE(r.out.find(phone + "\tOK\t"), std::string::npos) << r.out;
    EXPECT_EQ(AcceptedPerPhone(sim)[phone], 2) << phone;
  }
  EXPECT_TRUE(test::ReadAll(dir.File(kProgressFileName)).empty());
}

} // namespace
} // namespace plovex
