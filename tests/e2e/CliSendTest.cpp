#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Platform/FsPath.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace plovex {
namespace {

// Paths as the messages print them, "/" or "\\" alike: the separator is the
// system's affair, the folder and name are what a test checks.
std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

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

// The host wrote its batch to another folder: said with the path looked at,
// and "nothing sent"; the journal stays as it is for a missing file.
TEST(CliSend, AMissingIntakeFileIsNamedWithItsPathAndExitsTwo) {
  test::GatewaySim sim;
  test::TempDir dir;
  test::WriteAll(dir.File("SMS.json"), test::GatewayConfig(sim.BaseUrl()).ToJsonText());
  // Given as the set-up person types it, relative: the message has it whole.
  const auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", ".", "send"}, "", dir.Path());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  const std::string whole = PathToUtf8(std::filesystem::weakly_canonical(test::U8Path(dir.File("sms.txt"))));
  EXPECT_EQ(Slashed(r.err), Slashed("没有要发送的批次: " + whole + " 不存在\n"));
  EXPECT_FALSE(std::filesystem::exists(test::U8Path(dir.File("smsLog.txt"))));
  EXPECT_TRUE(sim.Requests().empty());
}

// Slips in the address SMS.json gives: no gateway was asked, or none was
// there. Each says what to put right and counts as a failure, never as the
// gateway refusing the recipient.
TEST(CliSend, AWrongGatewayAddressSaysWhatToMendAndRefusesNobody) {
  test::GatewaySim sim;
  const std::string noSuchAddress = "网关地址无效: 短信网关上没有这个地址, 请检查SMS.json中的网关地址(api)";
  const struct {
    const char* name;
    std::string baseUri;
    std::string sendApi;
    nlohmann::json fault; // on /sms/send, for both recipients; null: none
    std::string error;
    bool refused; // the gateway's own word on the recipient
  } cases[] = {
      {"path the gateway does not have", sim.BaseUrl(), "sms/sendx", nullptr, noSuchAddress, false},
      {"a web server's page",
       sim.BaseUrl(),
       "sms/send",
       {{"status", 404}, {"body", "<html>Not Found</html>"}, {"contentType", "text/html"}},
       noSuchAddress,
       false},
      // The gateway's own 404 names what it lacks, by its exception or in
      // its message: that stays its refusal.
      {"the gateway's own 404 by its exception",
       sim.BaseUrl(),
       "sms/send",
       {{"status", 404},
        {"body", R"({"error":"Not Found","exception":"sim.gateway.TemplateNotFoundException","message":"SMS_01"})"}},
       "SMS_01",
       true},
      {"the gateway's own 404 by its message",
       sim.BaseUrl(),
       "sms/send",
       {{"status", 404}, {"body", R"({"error":"Not Found","message":"用户不存在: demo"})"}},
       "用户不存在: demo",
       true},
      {"scheme without its slashes", "htp:/127.0.0.1:" + std::to_string(sim.Port()), "sms/send", nullptr,
       "网关地址无效", false},
      {"http with one slash", "http:/127.0.0.1:" + std::to_string(sim.Port()), "sms/send", nullptr, "网关地址无效",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    TSMSConfig cfg = test::GatewayConfig(c.baseUri);
    cfg.api.sendApi = c.sendApi;
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
    test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy("13800000201\r\n13800000202\r\n发送内容\r\n" +
                                                     std::string(test::kSampleMessage) + "\r\n"));
    sim.ClearRequests();
    sim.ClearFaults();
    if (!c.fault.is_null()) {
      nlohmann::json fault = c.fault;
      fault["path"] = "/sms/send";
      fault["times"] = 2;
      sim.Fault(fault);
    }
    const auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send", "--json"}, "", dir.Path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "发送失败:13800000201 " + c.error + "\n发送失败:13800000202 " + c.error + "\n");
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["refused"], c.refused ? 2 : 0);
    EXPECT_EQ(doc["failed"], c.refused ? 0 : 2);
    EXPECT_EQ(doc["recipients"][0]["result"], c.refused ? "refused" : "failed");
    const auto journal = test::ReadAll(dir.File("smsLog.txt"));
    EXPECT_NE(journal.find(Utf8ToLegacy("发送短信: (失败) " + c.error + " 13800000201")), std::string::npos);
    if (c.baseUri != sim.BaseUrl()) EXPECT_TRUE(sim.Requests().empty()) << sim.Requests().dump();
  }
}

// An sms.txt written in UTF-8 is still read as GBK (the host's rule), but
// the person learns why its sends fail.
TEST(CliSend, AnIntakeWrittenInUtf8IsNamedAsSuch) {
  test::GatewaySim sim;
  test::TempDir dir;
  test::WriteAll(dir.File("SMS.json"), test::GatewayConfig(sim.BaseUrl()).ToJsonText());
  const std::string text = "13800000001\r\n发送内容\r\n" + std::string(test::kSampleMessage) + "\r\n";
  const std::string hint = Slashed(dir.File("sms.txt")) + " 是按UTF-8编码写的, 本程序按GBK读取";
  test::WriteAll(dir.File("sms.txt"), text);
  auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Slashed(r.err).rfind(hint, 0), 0u) << r.err;

  // Plain ASCII reads alike either way; GBK text is not taken for UTF-8.
  for (const std::string& bytes : {Utf8ToLegacy(text), std::string("13800000001\r\n") + test::kSampleMessage}) {
    test::WriteAll(dir.File("sms.txt"), bytes);
    r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send", "--repeat"}, "", dir.Path());
    EXPECT_EQ(r.err.find("UTF-8"), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace plovex
