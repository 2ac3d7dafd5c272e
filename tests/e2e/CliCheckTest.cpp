#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using nlohmann::json;

// Paths as the messages print them, "/" or "\\" alike: the separator is the
// system's affair, the folder and name are what a test checks.
std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

class CliCheck : public ::testing::Test {
protected:
  // The simulator must exist before Seed, which posts to its port, and before SetUp, which writes
  // its address into SMS.json.
  static void SetUpTestSuite() {
    sim = new test::GatewaySim();
    Seed(json::object());
  }
  // A template that is its value alone, for exact lengths; `extra` on top.
  static void Seed(const json& extra) {
    httplib::Client control("127.0.0.1", sim->Port());
    json seed = {{"templates", {{"ONE", "${t}"}, {"SMS_01", "尊敬的${name}会员，您本次消费${amount}元"}}}};
    // update replaces whole top-level members: an extra "account" is added beside the templates,
    // but an extra "templates" would drop both ONE and SMS_01.
    seed.update(extra);
    const auto reply = control.Post("/__sim/state", seed.dump(), "application/json");
    ASSERT_TRUE(reply && reply->status == 200);
  }
  static void TearDownTestSuite() { delete sim; }
  void SetUp() override {
    sim->ClearFaults();
    sim->ClearRequests();
    cfg.account = {"demo", "demo123"};
    // The two % in the template path take the account name and the template code: demo and SMS_01
    // give /sms/template/demo/SMS_01.
    cfg.api = {sim->BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  }
  void Intake(const std::string& text) { test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy(text)); }
  test::ProcessResult Run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {PLOVEX_CLI_PATH, "--dir", dir.Path(), "check", "--json"});
    return test::RunProcess(args, "", dir.Path());
  }
  static json Report(const test::ProcessResult& r) { return json::parse(r.out); }

  test::TempDir dir;
  TSMSConfig cfg;
  static inline test::GatewaySim* sim = nullptr;
};

TEST_F(CliCheck, FindsEveryProblemWithItsLineAndSendsNothing) {
  Intake(
      "13800000001\r\n13800000002;;12345\r\n\r\n13800000001\r\n13800000001\r\n发送内容\r\n"
      "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"extra\":\"x\"}\r\n");
  const auto r = Run({"--signature", "【演示门店】"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const json report = Report(r);
  EXPECT_EQ(report["recipients"], 6);
  EXPECT_EQ(report["empty"], json::parse(R"([{"phone":"","line":2}])"));
  EXPECT_EQ(report["malformed"], json::parse(R"([{"phone":"12345","line":2}])"));
  EXPECT_EQ(report["duplicates"],
            json::parse(R"([{"phone":"13800000001","line":4},{"phone":"13800000001","line":5}])"));
  EXPECT_EQ(report["template"], "SMS_01");
  // A variable without a value is filled with nothing, so 消费${amount}元 becomes 消费元 in the text
  // below.
  EXPECT_EQ(report["unfilled"], json::parse(R"(["amount"])"));
  EXPECT_EQ(report["unused"], json::parse(R"(["extra"])"));
  EXPECT_EQ(report["text"], "尊敬的张三会员，您本次消费元【演示门店】");
  // 14 characters of the filled template plus 6 of the signature, brackets included.
  EXPECT_EQ(report["characters"], 20);
  EXPECT_EQ(report["parts"], 1);
  // The malformed 12345 is counted as well, so 6 recipients less the empty one.
  EXPECT_EQ(report["messages"], 5); // duplicates would be sent; the empty one not
  EXPECT_EQ(report["balance"], 976);
  EXPECT_EQ(report["enough"], true);

  std::vector<std::string> paths;
  for (const auto& q : sim->Requests()) paths.push_back(q["path"]);
  // Comparing the whole list shows more than that /sms/send is absent: one template fetch, then
  // one balance query.
  EXPECT_EQ(paths, (std::vector<std::string>{"/sms/template/demo/SMS_01", "/sms/check"}));
}

TEST_F(CliCheck, LengthDecidesThePartsAndTheBalanceTheVerdict) {
  // Up to 70 characters fit one part; longer texts are cut into parts of 67, so 134 = 2 * 67 is
  // the last length with two and 135 needs a third.
  const struct {
    std::size_t characters;
    int parts;
  } cases[] = {{70, 1}, {71, 2}, {134, 2}, {135, 3}};
  for (const auto& c : cases) {
    // Chinese and ASCII alike count one each; the signature counts too.
    std::string value;
    // The signature 【店】 takes 3 characters, so for 70 the loop writes 67. One-byte and three-byte
    // characters alternate, which would expose a count of bytes.
    for (std::size_t k = 0; k + 3 < c.characters; ++k) value += k % 2 ? "字" : "a";
    Intake("13800000001;13800000002\r\n发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"" + value + "\"}\r\n");
    const auto r = Run({"--signature", "【店】"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const json report = Report(r);
    EXPECT_EQ(report["characters"], c.characters);
    EXPECT_EQ(report["parts"], c.parts);
    EXPECT_EQ(report["messages"], 2 * c.parts);
  }

  // 976 left: 500 recipients of 2 parts fall short by 24.
  std::string many;
  for (int k = 0; k < 500; ++k) many += "13" + std::to_string(900000000 + k) + "\r\n";
  Intake(many + "发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"" + std::string(100, 'x') + "\"}\r\n");
  auto r = Run();
  EXPECT_EQ(r.exitCode, 1);
  json report = Report(r);
  EXPECT_EQ(report["messages"], 1000);
  EXPECT_EQ(report["enough"], false);

  r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check"}, "", dir.Path());
  EXPECT_NE(r.out.find("余额: 976, 不足, 差 24 条"), std::string::npos) << r.out;
}

// A wrong password: the gateway's zeros are no balance, and the batch is
// not called short of one.
TEST_F(CliCheck, ARefusedAccountIsSaidAndNoBalanceShown) {
  Intake("13800000001\r\n发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"x\"}\r\n");
  cfg.account.password = "wrong";
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  auto r = Run();
  EXPECT_EQ(r.exitCode, 1);
  const json report = Report(r);
  EXPECT_TRUE(report["balance"].is_null());
  EXPECT_TRUE(report["enough"].is_null());
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0].get<std::string>().rfind("账号: 网关拒绝了短信账号(用户名或密码错误)", 0), 0u);

  r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check"}, "", dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("余额"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("网关拒绝了短信账号"), std::string::npos) << r.err;
}

// Written in UTF-8, the marker is only found that way: said among the
// problems, the file still read as GBK.
TEST_F(CliCheck, AnIntakeWrittenInUtf8IsNamedAsSuch) {
  const std::string text = "13800000001\r\n发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"x\"}\r\n";
  test::WriteAll(dir.File("sms.txt"), text);
  auto r = Run();
  EXPECT_EQ(r.exitCode, 1);
  json report = Report(r);
  ASSERT_FALSE(report["failures"].empty());
  EXPECT_EQ(Slashed(report["failures"][0]),
            "sms.txt: " + Slashed(dir.File("sms.txt")) +
                " 是按UTF-8编码写的, 本程序按GBK读取: 收件人和短信内容会是乱码, 发送会失败。"
                "请让主机软件按GBK编码写sms.txt");
  EXPECT_EQ(report["recipients"], 3); // read as GBK, as the send reads it

  Intake(text);
  r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Report(r)["failures"].empty());
}

TEST_F(CliCheck, FailedLookupsAreReportedWithWhatCouldStillBeChecked) {
  Intake("13800000001\r\n13800000001\r\n发送内容\r\n{\"sms_template_code\":\"NOPE\"}\r\n");
  // Fails the balance query once; the template lookup fails by itself, as NOPE is not seeded.
  sim->Fault({{"path", "/sms/check"}, {"status", 503}, {"times", 1}});
  const auto r = Run();
  EXPECT_EQ(r.exitCode, 1);
  const json report = Report(r);
  EXPECT_EQ(report["duplicates"].size(), 1u);
  EXPECT_TRUE(report["balance"].is_null());
  EXPECT_TRUE(report["enough"].is_null());
  ASSERT_EQ(report["failures"].size(), 2u);
  // rfind from position 0 can match only there, so this tests the prefix. The template failure
  // comes before the account failure.
  EXPECT_EQ(report["failures"][0].get<std::string>().rfind("模板: ", 0), 0u);
  EXPECT_EQ(report["failures"][1].get<std::string>().rfind("账号: ", 0), 0u);

  // Without the template nobody knows the text, so no count and no verdict.
  for (const char* member : {"characters", "parts", "messages"})
    EXPECT_TRUE(report[member].is_null()) << member << ": " << report[member];

  // A missing option value and a stray argument are usage errors and exit 2, while problems found
  // by a check exit 1.
  EXPECT_EQ(test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check", "--signature"}).exitCode, 2);
  EXPECT_EQ(test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check", "extra"}).exitCode, 2);
}

// The account answers, the template does not: the balance is known but not
// whether it covers a text nobody could read.
TEST_F(CliCheck, AnUnknownTemplateLeavesCountsAndVerdictUnknown) {
  Intake("13800000001;13800000002\r\n发送内容\r\n{\"sms_template_code\":\"NOPE\"}\r\n");
  auto r = Run({"--signature", "【演示门店】"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const json report = Report(r);
  EXPECT_EQ(report["balance"], 976);
  // The messages are recipients times parts, so two good numbers are not enough to know them
  // without the text.
  for (const char* member : {"characters", "parts", "messages", "enough"})
    EXPECT_TRUE(report[member].is_null()) << member << ": " << report[member];
  ASSERT_EQ(report["failures"].size(), 1u);

  r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check", "--signature", "【演示门店】"}, "", dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("字数: 未知 (模板无法读取)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("余额: 976, 是否足够未知"), std::string::npos) << r.out;
  // The line for an unknown verdict also contains 足够, hence the comma in the search.
  EXPECT_EQ(r.out.find(", 足够"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("字数: 6"), std::string::npos) << r.out; // the signature's own length
}

// Each message costs one unit of balance: as many units as messages is
// enough, one fewer is not. Two recipients of one part each: 2 messages.
TEST_F(CliCheck, ABalanceEqualToTheMessagesIsEnoughAndOneLessIsNot) {
  Intake("13800000001;13800000002\r\n发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"x\"}\r\n");
  const struct {
    int amount;
    bool enough;
    int exitCode;
    const char* line;
  } cases[] = {{2, true, 0, "余额: 2, 足够"}, {1, false, 1, "余额: 1, 不足, 差 1 条"}, {3, true, 0, "余额: 3, 足够"}};
  for (const auto& c : cases) {
    Seed({{"account", {{"amount", c.amount}}}});
    const auto r = Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.amount << r.err;
    const json report = Report(r);
    EXPECT_EQ(report["messages"], 2);
    EXPECT_EQ(report["balance"], c.amount);
    EXPECT_EQ(report["enough"], c.enough) << c.amount;
    const auto text = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "check"}, "", dir.Path());
    EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
  }
  // Seeds without the account override, as the simulator outlives this test and SetUp does not
  // reset the balance.
  Seed(json::object());
}

// What check lists is what the send puts on the wire, NUL and all.
TEST_F(CliCheck, ANulInANumberIsReportedAsTheGatewayReceivesIt) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; as a plain literal the text would end at the \0 and lose
  // the second number and the content.
  Intake("13800000001\0tail;13800000002\r\n发送内容\r\n{\"sms_template_code\":\"ONE\",\"t\":\"x\"}\r\n"s);
  const json report = Report(Run());
  sim->ClearRequests();
  const auto sent = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path());
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  std::vector<std::string> wire;
  for (const auto& q : sim->Requests())
    if (q["path"] == "/sms/send") wire.push_back(json::parse(q["body"].get<std::string>())["telphone"]);
  EXPECT_EQ(wire, (std::vector<std::string>{"13800000001", "13800000002"}));
  // Both are 11-digit numbers as sent; nothing holding the cut-off tail is listed.
  EXPECT_EQ(report["malformed"], json::array());
  EXPECT_EQ(report["recipients"], 2);
  EXPECT_EQ(report.dump().find("tail"), std::string::npos) << report.dump();
}

} // namespace
} // namespace plovex
