#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/CodePage.h"
#include "Service/GatewayRecords.h"
#include "Service/Preview.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace plovex {
namespace {

using nlohmann::json;

// Occurs in no other text here, so a search of the output for it can find nothing but the
// password.
constexpr char kPassword[] = "Pw-7f3k9";
// The whole day around the 10:00 from which At counts.
const char* const kWindow[] = {"--from", "2024-05-20 00:00:00", "--to", "2024-05-20 23:59:59"};

// The suite's test gateway of ServiceTest; the command reads its own SMS.json.
class CliReconcile : public test::ServiceTest {
protected:
  void SetUp() override {
    // Comes first because the lines below use sim. The simulator then gets the same password as
    // SMS.json and an empty record list.
    ServiceTest::SetUp();
    sim->Seed({{"account", {{"password", kPassword}}}, {"records", json::array()}});
    sim->ClearRequests();
    cfg.account = {"demo", kPassword};
    cfg.pageSize = 20;
    cfg.api = {sim->BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
    WriteConfig();
    // The store stays open while the program reads the same file, so tests that delete sms.db3
    // reset the store first.
    store = std::make_unique<TSMSSqlLite>(dir.File("sms.db3"));
  }
  void WriteConfig() { test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText()); }

  // A row of the local log at 2024-05-20 10:00 plus the given seconds.
  void AddRow(const std::string& phone, int seconds, const char* state, const std::string& content) {
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = phone;
    r->datetime = At(seconds);
    r->state = state;
    r->content = content;
    r->msg = std::string(state) == "OK" ? "正常:{}" : "处理失败:{}";
    ASSERT_EQ(store->AddSendSMSMessage(std::move(r)), kStoreWritten);
  }
  // A TDateTime counts days, so 21600 seconds add a quarter of a day and give 16:00, and -86400 is
  // the same time the day before. An integer divisor would lose anything under a day.
  static TDateTime At(int seconds) { return EncodeDateTime({2024, 5, 20, 10, 0, 0}) + seconds / 86400.0; }
  // The gateway's date of a send at that local time, as UTC with its zone.
  static std::string GatewayDate(int seconds) {
    // Goes from local wall clock through Unix time to UTC, so rows and records agree whatever zone
    // the test runs in. At UTC+8, 10:00 becomes 02:00:00Z.
    const int64_t ms = LocalDateTimeToUnixMs(At(seconds));
    return FormatDateTime(UnixSecondsToDateTime(ms / 1000), "yyyy-MM-dd'T'HH:mm:ss") + "Z";
  }
  static json Record(const std::string& phone, int seconds, bool success, const std::string& content,
                     const std::string& type = "验证码") {
    // resultMsg and success both follow the flag, so a record does not contradict itself. type is
    // what --type selects by.
    return {{"date", GatewayDate(seconds)},
            {"type", type},
            {"ip", "127.0.0.1"},
            {"resultMsg", success ? "成功" : "失败"},
            {"success", success},
            {"shopName", "演示门店"},
            {"model", "API"},
            {"content", content},
            {"totalAmount", 1},
            {"recNum", phone},
            {"remark", ""}};
  }
  static std::string Code(const std::string& code) {
    // 1111 gives {"sms_template_code":"SMS_02","code":"1111"}, the form in which a row stores its
    // content.
    return R"({"sms_template_code":"SMS_02","code":")" + code + "\"}";
  }
  static std::string CodeText(const std::string& code) {
    // Fills the template as the simulator holds it, so a record carries the text its row would
    // produce. A differing text would keep the two from matching.
    return TPlovexPreview::Fill(sim->State()["templates"]["SMS_02"]["content"].get<std::string>(), Code(code));
  }

  test::ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> argv{PLOVEX_CLI_PATH, "--dir", dir.Path(), "reconcile", "--pace", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, "", dir.Path(), 120000);
  }
  test::ProcessResult RunInWindow(std::vector<std::string> extra = {}) {
    std::vector<std::string> args(std::begin(kWindow), std::end(kWindow));
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  // Standard error without the progress lines, which every run with phones has.
  static std::string Problems(const std::string& err) {
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
      // One past the line break, or the end of the text if the last line has none: for "ab" find
      // gives npos, min picks 1 and end is 2. The loop condition rules out an empty string, so
      // size() - 1 cannot wrap.
      const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
      const std::string line = err.substr(at, end - at);
      if (line.rfind("比对进度: ", 0) != 0) kept += line;
      at = end;
    }
    return kept;
  }
  static void ExpectNoPassword(const test::ProcessResult& r) {
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
  }

  test::TempDir dir;
  TSMSConfig cfg;
  // Declared after dir and therefore destroyed before it, which closes the database while the
  // folder object still exists.
  std::unique_ptr<TSMSSqlLite> store;
};

// One of each kind, beside a send that matches and a record of a longer
// number that the gateway's prefix match brings along.
TEST_F(CliReconcile, ReportsEachKindOfMismatch) {
  AddRow("13800000001", 0, "OK", Code("1111"));     // matches
  AddRow("13800000002", 60, "OK", Code("2222"));    // the gateway has nothing
  AddRow("13800000003", 120, "FAIL", Code("3333")); // the gateway sent it
  AddRow("13800000004", 180, "OK", Code("4444"));   // matches; a second record has no row
  AddRow("13900000000", -86400, "OK", Code("0"));   // the day before: outside the window
  // The simulator numbers records in this order from 1, which gives the 编号 3 and 5 below. Matching
  // records lie up to 2 seconds before their rows, so the times need not be equal.
  sim->Seed(
      {{"account", {{"password", kPassword}}},
       {"records",
        {Record("13800000001", -2, true, CodeText("1111")), Record("138000000011", 0, true, CodeText("1111")),
         Record("13800000003", 118, true, CodeText("3333")), Record("13800000004", 179, true, CodeText("4444")),
         Record("13800000004", 7200, true, CodeText("5555")), Record("13800000004", 7300, false, CodeText("6"))}}});

  auto r = RunInWindow();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Six records are seeded but five counted, as 138000000011 is another number. The failed record
  // at 7300 is counted but appears in no list, since nothing was sent. Record 5 lies 7200 s after
  // 10:00, hence 12:00:00.
  EXPECT_EQ(r.out,
            "比对 2024-05-20 00:00:00 至 2024-05-20 23:59:59: 本地 4 条 (4 个手机号), 网关记录 5 条\n"
            "本地成功但网关无记录: 1\n"
            "  13800000002  本地 2024-05-20 10:01:00\n"
            "网关有记录但本地无记录: 1\n"
            "  13800000004  网关 2024-05-20 12:00:00 (编号 5)\n"
            "本地失败但网关已发送: 1\n"
            "  13800000003  本地 2024-05-20 10:02:00  网关 2024-05-20 10:01:58 (编号 3)\n");
  EXPECT_EQ(Problems(r.err), "");
  ExpectNoPassword(r);

  r = RunInWindow({"--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["counts"], json({{"localOnly", 1}, {"gatewayOnly", 1}, {"failedButSent", 1}}));
  EXPECT_EQ(doc["rows"], 4);
  EXPECT_EQ(doc["phones"], 4);
  ASSERT_EQ(doc["localOnly"].size(), 1u);
  EXPECT_EQ(doc["localOnly"][0]["phone"], "13800000002");
  EXPECT_EQ(doc["localOnly"][0]["localTime"], "2024-05-20 10:01:00");
  EXPECT_EQ(doc["localOnly"][0]["state"], "OK");
  EXPECT_EQ(doc["localOnly"][0]["content"], Code("2222"));
  // A side that does not exist is left out of the JSON, not written as null: no record members
  // here, no local time under gatewayOnly.
  EXPECT_FALSE(doc["localOnly"][0].contains("recordId"));
  ASSERT_EQ(doc["gatewayOnly"].size(), 1u);
  EXPECT_EQ(doc["gatewayOnly"][0]["recordId"], "5");
  EXPECT_EQ(doc["gatewayOnly"][0]["recordTime"], "2024-05-20 12:00:00");
  EXPECT_EQ(doc["gatewayOnly"][0]["recordDate"], GatewayDate(7200));
  EXPECT_EQ(doc["gatewayOnly"][0]["recordContent"], CodeText("5555"));
  EXPECT_FALSE(doc["gatewayOnly"][0].contains("localTime"));
  ASSERT_EQ(doc["failedButSent"].size(), 1u);
  EXPECT_EQ(doc["failedButSent"][0]["state"], "FAIL");
  EXPECT_EQ(doc["failedButSent"][0]["recordId"], "3");
  EXPECT_TRUE(doc["problems"].empty());
  ExpectNoPassword(r);

  r = RunInWindow({"--csv"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "list,phone,localTime,recordTime,localId,recordId,recordType,content");
  // CSV columns are fixed, so what the JSON leaves out is an empty field: recordTime, recordId and
  // recordType here.
  EXPECT_NE(r.out.find("\r\nlocalOnly,13800000002,2024-05-20 10:01:00,,2,,,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\ngatewayOnly,13800000004,,2024-05-20 12:00:00,,5,验证码,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\nfailedButSent,13800000003,2024-05-20 10:02:00,2024-05-20 10:01:58,3,3,验证码,"),
            std::string::npos)
      << r.out;

  // Only the records of one type: the others are not asked for.
  sim->ClearRequests();
  r = RunInWindow({"--type", "营销", "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The seeded records are all 验证码, so none remains for 营销: the three OK rows lack a record, while
  // the FAIL row agrees with there being none.
  EXPECT_EQ(json::parse(r.out)["counts"], json({{"localOnly", 3}, {"gatewayOnly", 0}, {"failedButSent", 0}}));
  for (const auto& q : sim->Requests()) {
    if (q["path"] == "/sms/listDetail") {
      // 营销 as percent-encoded UTF-8; the request itself carries the filter.
      EXPECT_NE(q["target"].get<std::string>().find("smsType=%E8%90%A5%E9%94%80"), std::string::npos) << q["target"];
    }
  }
}

// The gateway's own records of real sends (its wall clock, no zone) match the
// rows the send wrote, whatever this machine's zone.
TEST_F(CliReconcile, ABatchJustSentMatchesInAnyZone) {
  test::WriteAll(dir.File("sms.txt"),
                 Utf8ToLegacy("13800000001;13800000002;abc\r\n发送内容\r\n" + Code("777") + "\r\n"));
  // The zones lie on both sides of UTC, Kiritimati 14 hours ahead, so the local date can differ
  // from the gateway's.
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"}) {
    // Rows hold the wall clock of the zone they were written in: one log per zone.
    store.reset();
    std::filesystem::remove(test::U8Path(dir.File("sms.db3")));
    // Drops the records of the zone before; they have no rows in the new log and would show up as
    // gatewayOnly.
    sim->Seed({{"account", {{"password", kPassword}}}, {"records", json::array()}});
    // send and reconcile need the same TZ: rows written in one zone and read in another would be
    // off by the difference.
    const test::EnvChanges tz = {{"TZ", zone}};
    auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path(), 60000, tz);
    ASSERT_EQ(r.exitCode, 1) << zone << ": " << r.out << r.err; // "abc" is refused
    r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "reconcile", "--pace", "0"}, "", dir.Path(), 60000, tz);
    // The refused abc is a local failure without a successful send at the gateway, so the two
    // sides agree and the exit code is 0.
    EXPECT_EQ(r.exitCode, 0) << zone << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("本地成功但网关无记录: 0\n网关有记录但本地无记录: 0\n本地失败但网关已发送: 0\n"),
              std::string::npos)
        << zone << ": " << r.out;
  }
}

TEST_F(CliReconcile, AThousandPhonesThatAllMatch) {
  constexpr int kPhones = 1000;
  cfg.pageSize = 1000;
  WriteConfig();
  std::vector<std::unique_ptr<TSQLSMSLog>> rows;
  std::vector<TSQLSMSLog*> batch;
  json records = json::array();
  // Read once, as CodeText would call State() again in each of the thousand rounds.
  const std::string tpl = sim->State()["templates"]["SMS_02"]["content"].get<std::string>();
  for (int i = 0; i < kPhones; ++i) {
    // LL because 13700000000 does not fit into a 32-bit int.
    const std::string phone = std::to_string(13700000000LL + i);
    const std::string code = std::to_string(100000 + i);
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = phone;
    // The last row lies 999 * 7 = 6993 s after 10:00, at 11:56:33 and still inside the window.
    r->datetime = At(i * 7);
    r->state = "OK";
    r->content = Code(code);
    // batch holds plain pointers and rows owns the objects. Moving the unique_ptr does not change
    // the address, and rows must live until the store has written the batch.
    batch.push_back(r.get());
    rows.push_back(std::move(r));
    // Records come 1 to 5 s before their rows: for i = 4 the row is at 28 s and the record at 23
    // s.
    records.push_back(Record(phone, i * 7 - 1 - i % 5, true, TPlovexPreview::Fill(tpl, Code(code)), "通知"));
  }
  ASSERT_EQ(store->AddSendSMSMessage(batch), kStoreWritten);
  sim->Seed({{"account", {{"password", kPassword}}}, {"records", records}});
  sim->ClearRequests();

  const auto r = RunInWindow({"--type", "通知"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "比对 2024-05-20 00:00:00 至 2024-05-20 23:59:59: 本地 1000 条 (1000 个手机号), 网关记录 1000 条\n"
            "本地成功但网关无记录: 0\n"
            "网关有记录但本地无记录: 0\n"
            "本地失败但网关已发送: 0\n");
  EXPECT_EQ(Problems(r.err), "");
  std::size_t lists = 0, templates = 0;
  for (const auto& q : sim->Requests()) {
    lists += q["path"] == "/sms/listDetail";
    templates += q["path"].get<std::string>().rfind("/sms/template/", 0) == 0;
  }
  // One list request for each phone but a single template fetch, as the thousand rows share
  // SMS_02.
  EXPECT_EQ(lists, static_cast<std::size_t>(kPhones));
  EXPECT_EQ(templates, 1u);
}

// Standard error here is a pipe: plain progress lines, the first and the
// last always, in between at most one a second; standard output is the
// report alone. --pace spaces the gateway requests; without it none wait.
TEST_F(CliReconcile, ProgressOnStandardErrorAndPaceOnlyWhenAsked) {
  constexpr int kPhones = 40;
  for (int i = 0; i < kPhones; ++i) AddRow(std::to_string(13600000000LL + i), i, "FAIL", Code("1"));
  const auto phoneLines = [](const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
      if (err.compare(at, 14, "比对进度: ") == 0) lines.push_back(err.substr(at, end - at));
    return lines;
  };
  const auto listTimes = [] {
    std::vector<int64_t> times;
    for (const auto& q : sim->Requests())
      if (q["path"] == "/sms/listDetail") times.push_back(q["time"].get<int64_t>());
    return times;
  };

  sim->ClearRequests();
  const auto quick = RunInWindow({"--type", "通知"}); // the fixture's --pace 0
  EXPECT_EQ(quick.exitCode, 0) << quick.err;
  const auto lines = phoneLines(quick.err);
  ASSERT_GE(lines.size(), 2u) << quick.err;
  EXPECT_EQ(lines.front(), "比对进度: 0/40 个手机号");
  EXPECT_EQ(lines.back(), "比对进度: 40/40 个手机号");
  EXPECT_EQ(quick.out.find("比对进度"), std::string::npos) << quick.out;
  EXPECT_EQ(quick.out,
            "比对 2024-05-20 00:00:00 至 2024-05-20 23:59:59: 本地 40 条 (40 个手机号), 网关记录 0 条\n"
            "本地成功但网关无记录: 0\n"
            "网关有记录但本地无记录: 0\n"
            "本地失败但网关已发送: 0\n");

  // The fixture's runs say --pace 0; these say what they test.
  const auto runWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv{PLOVEX_CLI_PATH, "--dir", dir.Path(), "reconcile", "--type", "通知"};
    argv.insert(argv.end(), std::begin(kWindow), std::end(kWindow));
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::RunProcess(argv, "", dir.Path(), 120000);
  };
  constexpr int kPaceMs = 60;
  sim->ClearRequests();
  const auto started = std::chrono::steady_clock::now();
  const auto paced = runWith({"--pace", std::to_string(kPaceMs)});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(paced.exitCode, 0) << paced.err;
  EXPECT_EQ(paced.out, quick.out);
  const auto times = listTimes();
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kPhones));
  // The pauses happen, between the requests rather than all in one place.
  EXPECT_EQ(test::MissingPauses(times, kPaceMs), "");
  // About 2.4 s of pauses: lines in between, but not more than one a second.
  const auto pacedLines = phoneLines(paced.err);
  EXPECT_GE(pacedLines.size(), 3u) << paced.err;
  EXPECT_LE(pacedLines.size(), 2u + static_cast<std::size_t>(seconds) + 1u) << paced.err;

  // Without --pace the requests follow each other at once.
  sim->ClearRequests();
  const auto bare = runWith({});
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.out, quick.out);
  const auto bareTimes = listTimes();
  ASSERT_EQ(bareTimes.size(), static_cast<std::size_t>(kPhones));
  int64_t closest = INT64_MAX;
  for (std::size_t i = 1; i < bareTimes.size(); ++i) closest = std::min(closest, bareTimes[i] - bareTimes[i - 1]);
  EXPECT_LT(closest, 25); // the old default waited 50 ms before each
}

TEST_F(CliReconcile, FailuresNeverShowThePassword) {
  AddRow("13800000001", 0, "OK", Code("1111"));
  // The faults send this query back in their answers, so an error message that repeats the answer
  // unfiltered would print the password.
  const std::string query = "/sms/listDetail?phone=13800000001&username=demo&password=" + std::string(kPassword);
  struct Case {
    const char* name;
    json fault;          // on the record query; null: none
    std::string baseUri; // empty: the test gateway
    const char* says;
  };
  const Case cases[] = {
      {"gateway error quoting the query",
       {{"status", 400},
        {"times", -1},
        {"body", json({{"path", query}, {"error", "Bad Request"}, {"exception", "x"}, {"message", query}}).dump()}},
       "",
       "比对失败: "},
      {"server error",
       {{"status", 500}, {"times", -1}, {"body", query}, {"contentType", "text/plain"}},
       "",
       "比对失败: "},
      {"answer that is no record",
       {{"status", 200}, {"times", -1}, {"body", "{\"echo\":\"" + query + "\"}"}},
       "",
       "比对失败: "},
      {"unreachable gateway", nullptr, "http://127.0.0.1:1", "比对失败: "},
  };
  for (const Case& c : cases) {
    // Drops the fault of the round before, so that this round fails for its own reason.
    sim->ClearFaults();
    if (!c.fault.is_null()) {
      // A copy, since the cases are const; the path is the same for all the faults and is added
      // here.
      json fault = c.fault;
      fault["path"] = "/sms/listDetail";
      sim->Fault(fault);
    }
    cfg.api.baseUri = c.baseUri.empty() ? sim->BaseUrl() : c.baseUri;
    WriteConfig();
    const auto r = RunInWindow();
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err;
    // Once the progress lines are taken out, the error message has to open what is left.
    EXPECT_EQ(Problems(r.err).rfind(c.says, 0), 0u) << c.name << ": " << r.err;
    ExpectNoPassword(r);
  }
  sim->ClearFaults();

  // A template that cannot be fetched is named; the rows are still compared.
  cfg.api.baseUri = sim->BaseUrl();
  // The last case left the unreachable address in SMS.json.
  WriteConfig();
  AddRow("13800000002", 10, "OK", R"({"sms_template_code":"GONE"})");
  // The record text x does not come from the row, but without GONE there is nothing to compare it
  // with, so the phone and the gap of 1 s decide.
  sim->Seed({{"account", {{"password", kPassword}}},
             {"records", {Record("13800000001", 0, true, CodeText("1111")), Record("13800000002", 9, true, "x")}}});
  auto r = RunInWindow();
  // The three counts are 0, yet the run exits 1 because a template could not be used.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("模板 GONE 无法使用: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 条本地记录只按手机号和时间比对"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("本地成功但网关无记录: 0\n网关有记录但本地无记录: 0\n本地失败但网关已发送: 0\n"),
            std::string::npos)
      << r.out;
  ExpectNoPassword(r);
  r = RunInWindow({"--json"});
  const json doc = json::parse(r.out);
  // There is one entry per template, with the number of rows it affects.
  ASSERT_EQ(doc["problems"].size(), 1u);
  EXPECT_EQ(doc["problems"][0]["template"], "GONE");
  EXPECT_EQ(doc["problems"][0]["rows"], 1);
}

TEST_F(CliReconcile, UsageAndUnusableFilesExitTwo) {
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--json", "--csv"},
                                                               {"--type", "短信"},
                                                               {"--type"},
                                                               {"--from", "yesterday"},
                                                               {"--to", "2024-02-30"},
                                                               {"--from", "2024-05-21", "--to", "2024-05-20"},
                                                               {"--pace", "-1"},
                                                               {"--pace", "fast"},
                                                               {"extra"}}) {
    const auto r = Run(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[0] << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_NE(test::RunProcess({PLOVEX_CLI_PATH, "--help"}).out.find("reconcile [--from T]"), std::string::npos);

  // Nothing in the window: nothing to find, exit 0.
  auto r = RunInWindow();
  EXPECT_EQ(r.exitCode, 0) << r.err;

  cfg.account.username.clear();
  WriteConfig();
  r = RunInWindow();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(Problems(r.err), "短信账号未配置\n");

  test::WriteAll(dir.File("SMS.json"), "this is not JSON");
  EXPECT_EQ(RunInWindow().exitCode, 2);

  cfg.account.username = "demo";
  WriteConfig();
  store.reset();
  std::remove(dir.File("sms.db3").c_str());
  r = RunInWindow();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "当前目录 " + test::DisplayedPath(dir.Path()) + " 没有发送日志 sms.db3\n");
  test::WriteAll(dir.File("sms.db3"), "not a database, not at all, just some text that SQLite will refuse");
  r = RunInWindow();
  EXPECT_EQ(r.exitCode, 2) << r.err;
}

} // namespace
} // namespace plovex
