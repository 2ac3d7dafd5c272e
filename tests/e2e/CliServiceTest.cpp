/*
 * Runs the command-line program as a separate process against a simulated gateway and checks its
 * exit code, its two output streams and the requests it sent. One gateway serves the whole suite,
 * so its faults and recorded requests are cleared before each test. The configuration lives in a
 * folder of the test's own, where a test may overwrite or delete it before calling Run.
 */
#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using test::RunProcess;

class CliService : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sim = new test::GatewaySim(); }
  static void TearDownTestSuite() { delete sim; }
  void SetUp() override {
    sim->ClearFaults();
    sim->ClearRequests();
    TSMSConfig cfg;
    cfg.account = {"demo", "demo123"};
    // Comes back as size=5 in the request target that the records test compares whole.
    cfg.pageSize = 5;
    cfg.api = {sim->BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  }
  test::ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    // The global option and its folder go before the subcommand; args is a copy, so the caller's
    // list stays as it was.
    args.insert(args.begin(), {PLOVEX_CLI_PATH, "--dir", dir.Path()});
    return RunProcess(args, input);
  }

  // GoogleTest builds a new fixture object per test, so a changed or removed SMS.json never
  // reaches the next one.
  test::TempDir dir;
  static inline test::GatewaySim* sim = nullptr;
};

// 1716170400000 ms is 02:00:00 UTC on 2024-05-20, hence 10:00:00 at UTC+8.
TEST_F(CliService, AccountPrintsTheCountersAndTheLastSendInUtcPlus8) {
  const auto r = Run({"account"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The test gateway's account: 976 left, 24 sent, 1000 bought, last send 1716170400000 ms.
  EXPECT_EQ(r.out,
            "短信余额: 976\n最后一次发送时间: 2024-05-20 10:00:00 (UTC+8)\n已发条数: 24\n总充值条数: 1000\n"
            "查询状态: 查询成功\n信息: 查询成功\n");
}

// The gateway answers a wrong password with success false and zeros: no
// balance to show, and a failed command.
TEST_F(CliService, ARefusedAccountShowsNoBalanceAndFails) {
  TSMSConfig cfg = test::GatewayConfig(sim->BaseUrl());
  cfg.account.password = "wrong";
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  const auto r = Run({"account"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(r.err.rfind("网关拒绝了短信账号(用户名或密码错误), 余额未知", 0), 0u) << r.err;
}

TEST_F(CliService, RecordsPrintsOnePageAndItsSummary) {
  const auto r = Run({"records", "138", "--type", "通知"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("编号  接收手机", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("13800138000"), std::string::npos);
  EXPECT_NE(r.out.find("\n第 1/"), std::string::npos) << r.out;
  const auto sent = sim->Requests();
  ASSERT_EQ(sent.size(), 1u);
  // The type travels as percent-encoded UTF-8, three bytes to each of its two characters; unset
  // sort fields are still sent, empty.
  EXPECT_EQ(sent[0]["target"],
            "/sms/listDetail?phone=138&smsType=%E9%80%9A%E7%9F%A5&username=demo&password=demo123&page=1&"
            "sortExpression=&sortDirection=&size=5");

  // The four lists differ in length (1, 2, 4, 3), so the size printed on failure tells which one
  // it was.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"records"}, {"records", ""}, {"records", "138", "--page", "0"}, {"records", "138", "--page"}}) {
    const auto u = Run(bad);
    EXPECT_EQ(u.exitCode, 2) << bad.size();
  }
}

TEST_F(CliService, TemplateAndPreview) {
  auto r = Run({"template", "SMS_02"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "您的验证码是${code}，5分钟内有效，请勿泄露给他人。\n");

  r = Run({"preview"}, R"({"sms_template_code": "SMS_02", "code": "402913"})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "您的验证码是402913，5分钟内有效，请勿泄露给他人。\n");
  r = Run({"preview", "{}"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "信息无效\n");
}

TEST_F(CliService, GatewayErrorsGoToStandardErrorWithExitOne) {
  auto r = Run({"template", "NOPE"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "短信网关上没有这个短信模板, 请核对模板编号(网关: 短信模板不存在: NOPE)\n");

  // The body is empty, so the message can rest only on the status.
  sim->Fault({{"path", "/sms/check"}, {"status", 503}, {"body", ""}});
  r = Run({"account"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "短信网关暂时无法使用(HTTP 503), 请稍后再试\n");

  // Comes last because the runs above need the file.
  std::remove(dir.File("SMS.json").c_str());
  r = Run({"account"});
  EXPECT_EQ(r.exitCode, 2); // no configuration: nothing asked
  EXPECT_NE(r.err.find("短信配置文件SMS.json不存在"), std::string::npos);
}

// An answer nested far deeper than any real one once overflowed the stack.
TEST_F(CliService, DeeplyNestedAnswersEndInAnErrorNotACrash) {
  // The brackets balance, so the text is well-formed JSON and depth is the only thing unusual
  // about it.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Deep values where each command reads and writes back text: the template
  // text, the record cells, the error message.
  const std::string inPlace = R"({"content":)" + deep + R"(,"message":)" + deep +
                              R"(,"sendMessageDTOS":{"content":[{"content":)" + deep + R"(,"type":)" + deep + "}]}}";
  for (const char* body : {"arrays", "object"}) {
    const std::string text = std::string(body) == "arrays" ? deep : inPlace;
    sim->Fault({{"path", "/sms/*"}, {"status", 200}, {"body", text}, {"times", 3}});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"account"}, {"records", "138"}, {"template", "T1"}}) {
      const auto r = Run(args);
      // Either code will do: the point is that the process ends by itself, whether or not the
      // command could use the answer.
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << body << " " << args[0] << ": exit " << r.exitCode;
    }
    // Drops any uses left over, so that the first body cannot answer in the second round.
    sim->ClearFaults();
  }
}

} // namespace
} // namespace plovex
