/*
 * Starts the command-line program's send command as a separate process and checks its exit code,
 * both output streams and, through a simulated gateway, the requests that arrived. A test writes
 * SMS.json and sms.txt into a temporary folder and runs the program there, so rewriting a file
 * between runs is what changes the next run. The expected exit codes are 0 for a batch accepted
 * whole, 1 for one with refused recipients and 2 when nothing could be sent.
 */
#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(CliSend, PrintsOneLinePerRecipientAndExitsByOutcome) {
  test::GatewaySim sim;
  test::TempDir dir;
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  // The semicolon splits one line into two recipients. The first is accepted and "abc" is refused,
  // which gives the counts 1 and 1 and exit code 1.
  test::WriteAll(dir.File("sms.txt"),
                 Utf8ToLegacy("13800000001;abc\r\n发送内容\r\n{\"sms_template_code\":\"SMS_02\",\"code\":\"1\"}\r\n"));
  const auto run = [&] { return test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path()); };

  auto r = run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // A search from the end limited to position 0 matches only a prefix, so this line must open the
  // output.
  ASSERT_EQ(r.out.rfind("13800000001\tOK\t{\"message\":\"\",", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nabc\tFAIL\t手机号码格式不正确: abc\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "发送失败:abc 手机号码格式不正确\n"); // the phone once
  EXPECT_NE(r.out.find("\n完成: 成功 1, 拒绝 1, 失败 0, 用时 "), std::string::npos) << r.out;

  test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy("13800000001\r\n发送内容\r\n{\"sms_template_code\":\"SMS_02\"}"));
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;

  cfg.account.username.clear();
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  r = run();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "短信账号未配置\n");
  EXPECT_TRUE(r.out.empty());

  EXPECT_EQ(test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send", "extra"}).exitCode, 2);
}

// A wrong password: one request, the others stopped and kept, and the next
// send with the account put right goes to each of them once.
TEST(CliSend, ARefusedAccountStopsTheBatchAndTheNextSendTakesEveryoneUp) {
  test::GatewaySim sim;
  test::TempDir dir;
  TSMSConfig cfg = test::GatewayConfig(sim.BaseUrl());
  const std::string password = cfg.account.password;
  cfg.account.password = "wrong";
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy("13800000001\r\n13800000002;13800000003\r\n发送内容\r\n" +
                                                   std::string(test::kSampleMessage) + "\r\n"));
  const auto run = [&] { return test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path()); };
  // Phones in order of arrival, read from the request bodies. Comparing the whole list therefore
  // checks order and duplicates as well as who was sent to.
  const auto sentPhones = [&] {
    std::vector<std::string> phones;
    for (const auto& r : sim.Requests())
      if (r["path"] == "/sms/send")
        phones.push_back(nlohmann::json::parse(r["body"].get<std::string>())["telphone"].get<std::string>());
    return phones;
  };

  auto r = run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(sentPhones(), std::vector<std::string>{"13800000001"});
  // One unbroken string, so the order is fixed too: the refused recipient, the two stopped ones,
  // then the message about the account.
  EXPECT_NE(
      r.err.find("发送失败:13800000001 用户名或密码错误\n发送失败:13800000002 已停止\n发送失败:13800000003 已停止\n"
                 "网关拒绝了短信账号"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("完成: 成功 0, 拒绝 1, 失败 0, 已停止 2, 用时 "), std::string::npos) << r.out;

  cfg.account.password = password;
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  // Drops the refused request of the first run. Without this, 13800000001 would appear twice in
  // the list below.
  sim.ClearRequests();
  r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(sentPhones(), (std::vector<std::string>{"13800000001", "13800000002", "13800000003"}));
}

// Nothing can be sent without a usable SMS.json: that is "nothing sent"
// (2), not a batch that went out with failures (1).
TEST(CliSend, AnUnusableConfigurationSendsNothingAndExitsTwo) {
  const struct {
    const char* name;
    const char* text; // nullptr: no file at all
  } cases[] = {{"not JSON", "this is not JSON"},
               {"cut short", "{\"account\": {\"username\": \"demo\""},
               {"encoded but damaged", "QUJDRA=="},
               {"missing", nullptr}};
  for (const auto& c : cases) {
    test::TempDir dir;
    // A null text leaves the folder without SMS.json, while sms.txt is still valid, so the
    // configuration is the only obstacle.
    if (c.text) test::WriteAll(dir.File("SMS.json"), c.text);
    test::WriteAll(dir.File("sms.txt"),
                   Utf8ToLegacy("13800000001\r\n发送内容\r\n{\"sms_template_code\":\"SMS_02\",\"code\":\"1\"}\r\n"));
    const auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path());
    EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << c.name;
    // The tab after the number marks a recipient's result line, so the check targets that line and
    // not a bare mention of the phone.
    EXPECT_EQ(r.out.find("13800000001\t"), std::string::npos) << c.name << ": " << r.out;
  }
}

} // namespace
} // namespace plovex
