#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "ShopLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace plovex {
namespace {

// The shop log's hand count (tests/core/DB/StatisticsTest.cpp) as the
// command prints it. The window ended before now, so the forecast looks back
// from 2026-03-04 whatever day the test runs on.
class CliStats : public ::testing::Test {
protected:
  void SetUp() override { test::WriteStoredRows(dir.File("sms.db3"), test::kShopLog); }
  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PLOVEX_CLI_PATH);
    return test::RunProcess(args, "", dir.Path());
  }
  test::TempDir dir;
};

const std::vector<std::string> kWindow = {"--from", "2026-03-01", "--to", "2026-03-04 23:59:59"};

// yyyy-MM-dd of a moment's local day.
std::string LocalDay(std::time_t t) {
  const std::tm parts = test::LocalParts(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return buf;
}

TEST_F(CliStats, TableAndSummaryMatchTheHandCount) {
  auto args = kWindow;
  args.insert(args.begin(), "stats");
  const auto r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "日期        成功  被拒  失败  账号被拒  用量  其中估计  余量\n"
            "2026-03-01  2     1     1     0         3     0         898\n"
            "2026-03-02  0     0     0     0         0     0         898\n"
            "2026-03-03  2     0     0     0         2     0         1395\n"
            "2026-03-04  2     0     1     0         5     1         195\n"
            "\n"
            "合计: 成功 6, 被拒 1, 失败 2, 共 9 条\n"
            "失败率: 33.3% (被拒和失败占全部)\n"
            "号码: 共 1 个, 成功 1 个, 被拒 1 个, 失败 1 个 (同一号码可在几项中)\n"
            "用量: 10 条 (网关计数 9, 估计 1); 估计: 没有网关计数的成功行按每行 1 条, 见于 2026-03-04\n"
            "没有时间的行: 2 (不计入任何一天)\n"
            "余量: 195 (截至 2026-03-04)\n"
            "近7天日均: 1.57 条, 预计 2026-07-07 用完\n"
            "近30天日均: 0.37 条, 预计 2027-08-18 用完\n");
}

TEST_F(CliStats, JsonCarriesTheSameNumbers) {
  auto args = kWindow;
  args.insert(args.begin(), {"stats", "--json"});
  const auto r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["days"].size(), 4u);
  EXPECT_EQ(doc["days"][1], nlohmann::json::parse(R"({"date":"2026-03-02","accepted":0,"refused":0,"failed":0,
      "accountRefused":0,"used":0,"usedCounted":0,"usedEstimated":0,"balance":898})"));
  EXPECT_EQ(doc["total"]["accepted"], 6);
  EXPECT_EQ(doc["total"]["used"], 10);
  EXPECT_EQ(doc["total"]["usedEstimated"], 1);
  EXPECT_EQ(doc["zeroDateRows"], 2);
  EXPECT_EQ(doc["phones"],
            nlohmann::json::parse(R"({"all":1,"accepted":1,"refused":1,"failed":1,"accountRefused":0})"));
  EXPECT_EQ(doc["withoutPhone"], 0);
  EXPECT_EQ(doc["balance"], 195);
  EXPECT_DOUBLE_EQ(doc["failureRate"].get<double>(), 3.0 / 9);
  EXPECT_EQ(doc["last7"]["runsOut"], "2026-07-07");
  EXPECT_EQ(doc["last30"]["runsOut"], "2027-08-18");
}

TEST_F(CliStats, CsvIsTheDayTable) {
  auto args = kWindow;
  args.insert(args.begin(), {"stats", "--csv"});
  const auto r = Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "日期,成功,被拒,失败,账号被拒,用量,其中估计,余量\r\n"
            "2026-03-01,2,1,1,0,3,0,898\r\n"
            "2026-03-02,0,0,0,0,0,0,898\r\n"
            "2026-03-03,2,0,0,0,2,0,1395\r\n"
            "2026-03-04,2,0,1,0,5,1,195\r\n");
}

// A date alone for --to is the whole of that day: 03-04's rows are in.
TEST_F(CliStats, DateAloneForToIsTheEndOfThatDay) {
  const auto r = Run({"stats", "--json", "--from", "2026-03-01", "--to", "2026-03-04"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["days"].size(), 4u);
  EXPECT_EQ(doc["days"][3]["accepted"], 2);
  EXPECT_EQ(doc["days"][3]["failed"], 1); // the row of 23:59:59
  EXPECT_EQ(doc["total"]["accepted"], 6);
  // The help says so, however its lines are broken.
  std::string help;
  for (const char c : test::RunProcess({PLOVEX_CLI_PATH, "--help"}).out)
    if (c != ' ' && c != '\n') help += c;
  EXPECT_NE(help.find("adatealone:for--fromitsstart,for--toitsend,23:59:59"), std::string::npos) << help;
}

// A batch the gateway partly refuses and partly fails, then the statistics
// of its day: every recipient that was not accepted is counted once, those
// the journal alone records too, the FAIL row and its journal line once.
TEST(CliStatsOfABatch, RefusedRecipientsAreAllCountedAndThoseInDoubtAreNot) {
  test::GatewaySim sim;
  test::TempDir dir;
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
  // In order: the gateway's error answer for an unknown template (no row;
  // staff read it as what to do), a 400 answer (a FAIL row), three 500s (no
  // row; the gateway may have sent them, so neither refused nor failed until
  // settled), a phone the gateway refuses with its message (no row), two
  // accepted.
  test::WriteAll(
      dir.File("sms.txt"),
      Utf8ToLegacy("13800000010;13800000011;13800000012;13800000013;13800000014;abc;13800000015;13800000016\r\n"
                   "发送内容\r\n{\"sms_template_code\":\"SMS_02\",\"code\":\"1\"}\r\n"));
  sim.Fault({{"path", "/sms/send"},
             {"status", 404},
             {"body", R"({"path":"/sms/send","error":"Not Found","exception":"sim.gateway.TemplateNotFoundException",)"
                      R"("message":"短信模板不存在: SMS_02"})"},
             {"times", 1}});
  sim.Fault({{"path", "/sms/send"}, {"status", 400}, {"body", R"({"code":400})"}, {"times", 1}});
  sim.Fault({{"path", "/sms/send"}, {"status", 500}, {"times", 3}});
  const auto sent = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path(), 60000);
  ASSERT_NE(sent.out.find("\n完成: 成功 2, 拒绝 3, 失败 0, 可能已发送 3, 用时 "), std::string::npos)
      << sent.out << sent.err;

  // The days around now, whatever midnight the batch was near.
  const auto day = LocalDay;
  const std::time_t now = std::time(nullptr);
  const auto r = test::RunProcess(
      {PLOVEX_CLI_PATH, "--dir", dir.Path(), "stats", "--json", "--from", day(now - 86400), "--to", day(now + 86400)},
      "", dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["total"]["accepted"], 2);
  EXPECT_EQ(doc["total"]["refused"], 3);
  EXPECT_EQ(doc["total"]["failed"], 0);
  EXPECT_EQ(doc["journalRecipients"], 2);
  EXPECT_DOUBLE_EQ(doc["failureRate"].get<double>(), 3.0 / 5);
  int refused = 0, failed = 0;
  for (const auto& d : doc["days"]) {
    refused += d["refused"].get<int>();
    failed += d["failed"].get<int>();
  }
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(failed, 0);

  const auto text = test::RunProcess(
      {PLOVEX_CLI_PATH, "--dir", dir.Path(), "stats", "--from", day(now - 86400), "--to", day(now + 86400)}, "",
      dir.Path());
  EXPECT_NE(text.out.find("合计: 成功 2, 被拒 3, 失败 0, 共 5 条\n失败率: 60.0% (被拒和失败占全部)\n"),
            std::string::npos)
      << text.out;
}

// A wrong password, as staff live it: a batch of one sent twice (its
// journal line names no phone), a batch of three stopped after the first
// refusal, then the password put right and the three delivered. The
// refusals are the account's, counted apart: no recipient was refused, and
// three people got their message.
TEST(CliStatsOfABatch, RefusalsOfTheAccountAreCountedApartAndPeopleBesideAttempts) {
  test::GatewaySim sim;
  test::TempDir dir;
  TSMSConfig cfg;
  cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  auto send = [&](const char* password, const std::string& phones) {
    cfg.account = {"demo", password};
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
    test::WriteAll(dir.File("sms.txt"),
                   Utf8ToLegacy(phones + "\r\n发送内容\r\n{\"sms_template_code\":\"SMS_01\",\"code\":\"1\"}\r\n"));
    return test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path(), 60000);
  };
  for (int k = 0; k < 2; ++k) {
    const auto r = send("wrong", "13800000001");
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  }
  const auto stopped = send("wrong", "13800000001;13800000002;13800000003");
  ASSERT_NE(stopped.out.find("已停止 2"), std::string::npos) << stopped.out << stopped.err;
  const auto delivered = send("demo123", "13800000001;13800000002;13800000003");
  ASSERT_NE(delivered.out.find("完成: 成功 3, 拒绝 0, 失败 0"), std::string::npos) << delivered.out << delivered.err;

  const std::time_t now = std::time(nullptr);
  const std::vector<std::string> window = {"--from", LocalDay(now - 86400), "--to", LocalDay(now + 86400)};
  std::vector<std::string> args = {PLOVEX_CLI_PATH, "--dir", dir.Path(), "stats", "--json"};
  args.insert(args.end(), window.begin(), window.end());
  const auto r = test::RunProcess(args, "", dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["total"]["accepted"], 3);
  EXPECT_EQ(doc["total"]["refused"], 0);
  EXPECT_EQ(doc["total"]["failed"], 0);
  EXPECT_EQ(doc["total"]["accountRefused"], 3);
  EXPECT_EQ(doc["failureRate"], 0.0);
  EXPECT_EQ(doc["phones"],
            nlohmann::json::parse(R"({"all":3,"accepted":3,"refused":0,"failed":0,"accountRefused":1})"));
  EXPECT_EQ(doc["withoutPhone"], 2);
  int accountRefused = 0;
  for (const auto& d : doc["days"]) accountRefused += d["accountRefused"].get<int>();
  EXPECT_EQ(accountRefused, 3);

  args.erase(args.begin() + 4);
  const auto text = test::RunProcess(args, "", dir.Path());
  EXPECT_NE(text.out.find("合计: 成功 3, 被拒 0, 失败 0, 共 3 条\n"
                          "失败率: 0.0% (被拒和失败占全部)\n"
                          "账号被拒: 3 次, 号码 1 个; 网关拒绝的是短信账号(如密码错误), 不是号码, 不计入合计和失败率\n"
                          "号码: 共 3 个, 成功 3 个, 被拒 0 个, 失败 0 个, 账号被拒 1 个 (同一号码可在几项中); "
                          "另有 2 次发送日志中没有号码\n"),
            std::string::npos)
      << text.out;
}

TEST_F(CliStats, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"stats", "--json", "--csv"}, "exclude each other"},
      {{"stats", "--from", "2026-02-30"}, "2月只有28天"},
      {{"stats", "extra"}, "unexpected 'extra'"},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace plovex
