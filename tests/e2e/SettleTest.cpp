#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <thread>

namespace plovex {
namespace {

using nlohmann::json;

constexpr char kMessage[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"8642\"}";
constexpr std::size_t kRecipients = 5;
constexpr std::size_t kHeld = 2; // the third recipient

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The gateway's wall clock (UTC+8) without a zone, as it writes a record.
std::string GatewayWallClock(int64_t unixMs) {
  const std::tm parts = test::UtcParts(static_cast<std::time_t>(unixMs / 1000 + 8 * 3600));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

// The doors that take up a cut-short batch by themselves.
enum class TDoor { CliSend, Auto };

// A folder for one door with a batch of five recipients, against one gateway.
class Door {
public:
  Door(TDoor door, const test::GatewaySim& sim) : FDoor(door), FFolder(door == TDoor::Auto ? PLOVEX_PROGRAM_PATH : "") {
    FFolder.WriteConfig(test::GatewayConfig(sim.BaseUrl()));
    std::string text;
    for (std::size_t k = 0; k < kRecipients; ++k) {
      phones.push_back(std::to_string(13300000000ULL + k));
      text += phones.back() + "\r\n";
    }
    FFolder.WriteIntake(Utf8ToLegacy(text + "发送内容\r\n" + kMessage + "\r\n"));
  }

  std::unique_ptr<test::ChildProcess> Start(const test::EnvChanges& env) const {
    test::ProcessOptions options;
    options.workingDir = FFolder.Path();
    options.env = env;
    const std::vector<std::string> argv =
        FDoor == TDoor::Auto ? std::vector<std::string>{FFolder.Program(), "auto"}
                             : std::vector<std::string>{PLOVEX_CLI_PATH, "--dir", FFolder.Path(), "send"};
    return std::make_unique<test::ChildProcess>(argv, options);
  }

  std::map<std::string, int> RowsPerPhone() const {
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(FFolder.File("sms.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT phone FROM SMSLog", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) ++rows[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))];
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
  }
  std::string Journal() const {
    std::string text;
    for (const std::string& line : FFolder.Journal()) text += line + "\n";
    return text;
  }

  std::vector<std::string> phones;

private:
  TDoor FDoor;
  test::ProgramFolder FFolder;
};

int SendRequests(test::GatewaySim& sim) {
  int n = 0;
  const json requests = sim.Requests();
  for (const auto& r : requests) n += r.value("path", "") == "/sms/send";
  return n;
}

// Send requests the gateway received, per phone.
std::map<std::string, int> RequestsPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> seen;
  const json requests = sim.Requests();
  for (const auto& r : requests)
    if (r.value("path", "") == "/sms/send") ++seen[json::parse(r.value("body", "{}")).value("telphone", "")];
  return seen;
}

// Sends the gateway made since the test began (its own record, lag or
// not), per phone.
std::map<std::string, int> SentPerPhone(test::GatewaySim& sim, const std::vector<std::string>& phones,
                                        int64_t sinceMs) {
  std::map<std::string, int> sent;
  for (const std::string& phone : phones) {
    const json records = sim.SendRecords(phone, sinceMs);
    for (const auto& record : records) sent[phone] += record.value("success", false);
  }
  return sent;
}

// Killed while the gateway holds recipient 3 of 5 (it took the send, or
// will never take it), taken up half a second later by the same door while
// the gateway's record misbehaves. No phone is ever sent twice; every
// recipient ends with a row or is left 可能已发送; where a witness of the
// batch shows the record current and the send is really absent, it is sent
// once.
TEST(SettleAfterAKill, OnlyARecordProvenCurrentSettles) {
  struct Case {
    const char* name;
    const char* hold;     // the held send: "after" (taken) or "before" (lost with the kill)
    json behaviour;       // the gateway from the start
    json recordFault;     // for the record reads of the second run
    int64_t oldSendAgoMs; // an earlier send of the same text to every phone
    bool sentOnce;        // the held recipient must end sent exactly once
  };
  const json busy = {
      {"code", 500}, {"msg", "系统繁忙"}, {"success", false}, {"sendMessageDTOS", {{"content", json::array()}}}};
  const json tooOften = {{"message", "查询过于频繁，请稍后再试"},
                         {"sendMessageDTOS", {{"content", json::array()}, {"last", true}}}};
  const auto canned = [](const json& body) {
    return json{{"path", "/sms/listDetail"}, {"status", 200}, {"body", body.dump()}, {"times", 3}};
  };
  const json zoneless = {{"recordDates", "iso"}, {"dateHeader", false}};
  const int64_t eightAndAHalfHours = 8 * 3600 * 1000 + 1800 * 1000;
  const Case cases[] = {
      {"record lags 3 s, send taken", "after", {{"recordLagMs", 3000}}, nullptr, 0, true},
      {"record lags 3 s, send lost", "before", {{"recordLagMs", 3000}}, nullptr, 0, true},
      {"200 with code 500 系统繁忙", "after", json::object(), canned(busy), 0, true},
      {"200 with 查询过于频繁 and an empty list", "after", json::object(), canned(tooOften), 0, true},
      {"a page that loses its first entry",
       "after",
       json::object(),
       {{"path", "/sms/listDetail"}, {"dropFirst", true}, {"times", 3}},
       0,
       true},
      {"zone-less dates, no Date header, an old send, send lost", "before", zoneless, nullptr, eightAndAHalfHours,
       true},
      {"zone-less dates, no Date header, an old send, send taken", "after", zoneless, nullptr, eightAndAHalfHours,
       true},
  };
  const test::EnvChanges utc = {{"TZ", "UTC"}};
  // As on a server where the host starts auto: no display, a runtime
  // folder of its own.
  test::TempDir runtime;
  test::UseHeadlessRuntime(runtime);
  for (const TDoor door : {TDoor::CliSend, TDoor::Auto}) {
    for (const Case& c : cases) {
      const std::string name = std::string(door == TDoor::Auto ? "auto: " : "send: ") + c.name;
      SCOPED_TRACE(name);
      test::GatewaySim sim;
      Door d(door, sim);
      json seed = {{"behaviour", c.behaviour}};
      if (c.oldSendAgoMs) {
        const std::string text = "您的验证码是8642，5分钟内有效，请勿泄露给他人。";
        seed["records"] = json::array();
        for (const std::string& phone : d.phones)
          seed["records"].push_back({{"date", GatewayWallClock(NowMs() - c.oldSendAgoMs)},
                                     {"type", "验证码"},
                                     {"success", true},
                                     {"content", text},
                                     {"recNum", phone}});
      }
      sim.Seed(seed);
      const int64_t began = NowMs() - 1000;
      sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", static_cast<int>(kHeld)}});
      sim.Fault({{"path", "/sms/send"}, {"delayMs", 30000}, {"hold", c.hold}, {"times", 1}});
      {
        const auto run = d.Start(utc);
        for (int polls = 0; polls < 3000 && run->Running() && SendRequests(sim) <= static_cast<int>(kHeld); ++polls)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(SendRequests(sim), static_cast<int>(kHeld) + 1) << run->Err();
        EXPECT_EQ(run->Kill().exitCode, -1);
      }
      sim.ClearFaults();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (!c.recordFault.is_null()) sim.Fault(c.recordFault);

      const auto again = d.Start(utc);
      const test::ProcessResult r = again->Wait(150000);
      ASSERT_NE(r.exitCode, -1) << r.out << r.err;
      const std::string shown = r.out + r.err + d.Journal();
      const auto sent = SentPerPhone(sim, d.phones, began);
      const auto rows = d.RowsPerPhone();
      const auto requests = RequestsPerPhone(sim);
      for (std::size_t k = 0; k < kRecipients; ++k) {
        const std::string& phone = d.phones[k];
        const int n = sent.count(phone) ? sent.at(phone) : 0;
        EXPECT_LE(n, 1) << phone << " sent twice\n" << shown;
        const bool row = rows.count(phone) > 0;
        const bool uncertain = shown.find("可能已发送") != std::string::npos && shown.find(phone) != std::string::npos;
        EXPECT_TRUE(row || uncertain) << phone << " left without a trace\n" << shown;
        if (row) EXPECT_EQ(n, 1) << phone << ": a row for a send the gateway never made\n" << shown;
        if (k != kHeld || c.sentOnce) EXPECT_EQ(n, 1) << phone << "\n" << shown;
        // Only the request the gateway lost with the kill goes out again.
        const bool lost = k == kHeld && std::string(c.hold) == "before";
        EXPECT_EQ(requests.count(phone) ? requests.at(phone) : 0, n + (lost ? 1 : 0)) << phone << "\n" << shown;
      }
    }
  }
}

} // namespace
} // namespace plovex
