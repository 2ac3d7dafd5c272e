/*
 * Checks how locally stored sends are paired with the gateway's records and which leftovers are
 * reported. The MatchSends tests feed hand-built rows and records straight to the matcher, so
 * times and texts can be set to the millisecond and character. The Reconciling tests run the whole
 * path: rows go into a temporary store, records are seeded in the simulated gateway, and Reconcile
 * reads both through a TGatewayRecordReader. There the simulator's request log also shows how much
 * was fetched, so it is cleared after the setup and before the call being measured.
 */
#include "Service/Reconcile.h"

#include "DB/SQLLite.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using nlohmann::json;

constexpr int64_t kT0 = 1716199200000; // a send's row time
constexpr int64_t kSec = 1000;

// With reported false the row stands for one outside the window: it may still claim a record, but
// it is neither listed nor counted. A text of nullopt means the sent text is unknown, which leaves
// phone and time to decide.
TLocalSend Row(int64_t id, const std::string& phone, int64_t unixMs, bool ok, std::optional<std::string> text = "短信",
               bool reported = true) {
  TLocalSend r;
  r.id = id;
  r.phone = phone;
  r.unixMs = unixMs;
  r.ok = ok;
  r.text = std::move(text);
  r.reported = reported;
  return r;
}

// The id goes only into the raw JSON, because that is where GatewayRecordId finds it when RowIds
// names an unmatched record.
TGatewayRecord Rec(int id, const std::string& phone, std::optional<int64_t> unixMs, bool success = true,
                   const std::string& content = "短信") {
  TGatewayRecord r;
  r.phone = phone;
  r.unixMs = unixMs;
  r.success = success;
  r.content = content;
  r.json = R"({"id":)" + std::to_string(id) + "}";
  return r;
}

// Rows give their own id and bare records the negated one, so a single list of numbers shows which
// side an entry came from. The row is preferred when an entry has both, as in failedButSent.
std::vector<int64_t> RowIds(const std::vector<TReconcileEntry>& list) {
  std::vector<int64_t> ids;
  for (const auto& e : list) ids.push_back(e.local ? e.local->id : -std::stoll(GatewayRecordId(*e.record)));
  return ids;
}

TEST(MatchSends, SortsRowsAndRecordsIntoTheThreeLists) {
  // Taken from the matcher's own constant, so the two edge cases stay exactly on the limit and one
  // millisecond past it if the reach is changed.
  const int64_t reach = kMatchReach.count();
  const std::string a = "13800000001", b = "13800000002";
  struct Case {
    const char* name;
    std::vector<TLocalSend> rows;
    std::vector<TGatewayRecord> records;
    std::vector<int64_t> localOnly, gatewayOnly, failedButSent; // row ids; -record id for records
  };
  // Pairs are settled by smallest time gap, not by list order. In "nearest first" record 7 is 5 s
  // from row 2 and 55 s from row 1, so it goes to row 2 and leaves record 8, 2 s away, for row 1.
  // In "one record for two rows" the gaps are 10 s and 50 s, so row 1 is left over. A record the
  // gateway marks as failed never satisfies a successful row, yet is not listed as gatewayOnly
  // either.
  const Case cases[] = {
      {"sent and recorded", {Row(1, a, kT0, true)}, {Rec(7, a, kT0 - 3 * kSec)}, {}, {}, {}},
      {"at the edge of reach", {Row(1, a, kT0, true)}, {Rec(7, a, kT0 + reach)}, {}, {}, {}},
      {"beyond reach", {Row(1, a, kT0, true)}, {Rec(7, a, kT0 - reach - 1)}, {1}, {-7}, {}},
      {"other text", {Row(1, a, kT0, true)}, {Rec(7, a, kT0, true, "别的")}, {1}, {-7}, {}},
      {"other phone", {Row(1, a, kT0, true)}, {Rec(7, b, kT0)}, {1}, {-7}, {}},
      {"failed here, sent there", {Row(1, a, kT0, false)}, {Rec(7, a, kT0)}, {}, {}, {1}},
      {"failed both", {Row(1, a, kT0, false)}, {Rec(7, a, kT0, false)}, {}, {}, {}},
      {"failed here, nothing there", {Row(1, a, kT0, false)}, {}, {}, {}, {}},
      {"gateway says it failed", {Row(1, a, kT0, true)}, {Rec(7, a, kT0, false)}, {1}, {}, {}},
      {"unknown text matches by time", {Row(1, a, kT0, true, std::nullopt)}, {Rec(7, a, kT0, true, "x")}, {}, {}, {}},
      {"nearest first",
       {Row(1, a, kT0, true), Row(2, a, kT0 + 60 * kSec, true)},
       {Rec(7, a, kT0 + 55 * kSec), Rec(8, a, kT0 - 2 * kSec)},
       {},
       {},
       {}},
      {"one record for two rows",
       {Row(1, a, kT0, true), Row(2, a, kT0 + 60 * kSec, true)},
       {Rec(7, a, kT0 + 50 * kSec)},
       {1},
       {},
       {}},
      {"two records for one row",
       {Row(1, a, kT0, true)},
       {Rec(7, a, kT0 + 2 * kSec), Rec(8, a, kT0 + 90 * kSec)},
       {},
       {-8},
       {}},
      {"row outside the window takes its record",
       {Row(1, a, kT0, true), Row(2, a, kT0 - 3600 * kSec, true, "短信", false)},
       {Rec(7, a, kT0 - 3600 * kSec + kSec), Rec(8, a, kT0)},
       {},
       {},
       {}},
      {"record far outside the window is not looked at",
       {Row(1, a, kT0, true)},
       {Rec(7, a, kT0), Rec(8, a, kT0 - 86400 * kSec)},
       {},
       {},
       {}},
      {"undated record", {Row(1, a, kT0, true)}, {Rec(7, a, std::nullopt)}, {1}, {}, {}},
  };
  for (const Case& c : cases) {
    // The window is ten minutes either side of kT0, so the records an hour and a day earlier lie
    // outside it.
    const TReconcileReport r = MatchSends(c.rows, c.records, kT0 - 600 * kSec, kT0 + 600 * kSec);
    EXPECT_EQ(RowIds(r.localOnly), c.localOnly) << c.name;
    EXPECT_EQ(RowIds(r.gatewayOnly), c.gatewayOnly) << c.name;
    EXPECT_EQ(RowIds(r.failedButSent), c.failedButSent) << c.name;
  }
  // A record without a time cannot be placed in or out of the window, so it is counted apart
  // instead of being listed as gatewayOnly.
  const TReconcileReport undated = MatchSends({Row(1, a, kT0, true)}, {Rec(7, a, std::nullopt)}, kT0, kT0);
  EXPECT_EQ(undated.undatedRecords, 1u);
  EXPECT_FALSE(undated.Clean());
  // Row 3 is unreported, so three rows go in and two are counted. The window here is a single
  // instant, which shows that both of its ends are inclusive.
  const TReconcileReport counted =
      MatchSends({Row(1, a, kT0, true), Row(2, b, kT0, true), Row(3, a, kT0 - 3600 * kSec, true, "短信", false)},
                 {Rec(7, a, kT0), Rec(8, b, kT0)}, kT0, kT0);
  EXPECT_EQ(counted.rows, 2u);
  EXPECT_EQ(counted.phones, 2u);
  EXPECT_EQ(counted.records, 2u);
  EXPECT_TRUE(counted.Clean());
}

// The gateway writes its own wall clock (UTC+8) without a zone; a machine in
// another zone still pairs the record with its row.
TEST(MatchSends, AWallClockDateMatchesByEitherReading) {
  // New York is at UTC-4 on this date, so 10:00 without a zone means 14:00Z there but 02:00Z by
  // the gateway's clock. The readings are twelve hours apart, and a row near one cannot match by
  // the other.
  test::ScopedZone zone("America/New_York");
  constexpr int64_t kUtc8 = 1716170400000; // 2024-05-20T10:00:00+08:00
  TGatewayRecord record = Rec(7, "13800000001", std::nullopt);
  record.dateText = "2024-05-20T10:00:00";
  record.unixMs = GatewayRecordUnixMs(record.dateText);
  ASSERT_NE(record.unixMs, kUtc8); // the later reading is New York's

  // The row is put 2 s from each reading in turn. It is a failed send on purpose: a successful
  // pair would leave no entry, while failedButSent keeps one whose recordTime tells which reading
  // matched.
  for (int64_t rowAt : {kUtc8 + 2 * kSec, *record.unixMs - 2 * kSec}) {
    const TReconcileReport r = MatchSends({Row(1, "13800000001", rowAt, false)}, {record}, rowAt, rowAt);
    ASSERT_EQ(r.failedButSent.size(), 1u) << rowAt;
    EXPECT_EQ(r.failedButSent[0].recordTime, rowAt == kUtc8 + 2 * kSec ? kUtc8 : *record.unixMs);
  }
  // Unmatched, it is shown by the gateway's own reading.
  const TReconcileReport alone = MatchSends({}, {record}, kUtc8, kUtc8);
  // The window is the single instant kUtc8, so the record counts as inside it only by the UTC+8
  // reading.
  ASSERT_EQ(alone.gatewayOnly.size(), 1u);
  EXPECT_EQ(alone.gatewayOnly[0].recordTime, kUtc8);
}

TEST(MatchSends, PasswordIsMaskedPlainAndEncoded) {
  // The second occurrence is the percent-encoded form, with & as %26 and = as %3D, as it would
  // stand in a URL or form body.
  EXPECT_EQ(WithoutPassword("a p&w=1 b p%26w%3D1 c", "p&w=1"), "a ****** b ****** c");
  // An empty password must leave the text alone, since an empty search string would match at every
  // position.
  EXPECT_EQ(WithoutPassword("nothing", ""), "nothing");
}

// The store's rows against the test gateway's records, through the reader.
class Reconciling : public test::ServiceTest {};

TEST_F(Reconciling, RowsOfTheWindowAgainstTheirPhonesRecords) {
  test::TempDir dir;
  TSMSSqlLite store(dir.File("sms.db3"));
  const TDateTime at = EncodeDateTime({2024, 5, 20, 10, 0, 0});
  const auto add = [&](const std::string& phone, TDateTime when, const char* state, const std::string& content) {
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = phone;
    r->datetime = when;
    r->state = state;
    r->content = content;
    ASSERT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
  };
  const std::string code = R"({"sms_template_code":"SMS_02","code":"1234"})";
  add("13800000001", at, "OK", code);                              // recorded
  add("13800000002", at, "OK", code);                              // not recorded
  add("13800000003", at, "OK", R"({"sms_template_code":"GONE"})"); // its template is gone
  add("13800000003", at + 1.0 / 1440, "OK", R"({"sms_template_code":"GONE"})");

  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  // The seeded record must carry exactly the text the row's parameters produce, so it is filled by
  // the same reader that Reconcile uses.
  const std::string text = reader.FilledText(code);
  // Rows hold local time while the simulator gets UTC with a Z. The explicit zone leaves one
  // reading of the date, so the test gives the same result in whatever zone the machine runs.
  const auto utc = [&](TDateTime when) {
    return FormatDateTime(UnixSecondsToDateTime(LocalDateTimeToUnixMs(when) / 1000), "yyyy-MM-dd'T'HH:mm:ss") + "Z";
  };
  sim->Seed(
      {{"records",
        {{{"recNum", "13800000001"},
          {"type", "验证码"},
          {"date", utc(at - 2.0 / 86400)},
          {"success", true},
          {"content", text}},
         {{"recNum", "13800000009"}, {"type", "验证码"}, {"date", utc(at)}, {"success", true}, {"content", text}}}}});
  sim->ClearRequests();

  const TReconcileReport r = Reconcile(store, {at - 1.0 / 24, at + 1.0 / 24, {"通知", "验证码", "营销"}}, reader);
  EXPECT_EQ(r.rows, 4u);
  EXPECT_EQ(r.phones, 3u);
  EXPECT_EQ(r.records, 1u); // 13800000009 was not asked for
  // The send to 13800000002 and both GONE rows. A template that cannot be fetched does not remove
  // its rows from the comparison; they are still reported when no record is found.
  ASSERT_EQ(r.localOnly.size(), 3u);
  EXPECT_EQ(r.localOnly[0].local->phone, "13800000002");
  EXPECT_TRUE(r.gatewayOnly.empty());
  // Problems are grouped by template code, so two rows with the same missing template make one
  // entry with a row count of 2.
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].templateCode, "GONE");
  EXPECT_EQ(r.problems[0].rows, 2u);

  std::size_t gone = 0;
  for (const auto& q : Received()) gone += q["path"] == "/sms/template/demo/GONE";
  EXPECT_EQ(gone, 1u); // a template that failed is not asked for again

  // A gateway that does not filter by type lists each record under all three.
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 200},
              {"times", 3},
              {"body", json({{"sendMessageDTOS",
                              {{"content", json::array({{{"id", 1},
                                                         {"recNum", "13800000001"},
                                                         {"date", utc(at)},
                                                         {"success", true},
                                                         {"content", "别的"}}})},
                               {"last", true}}}})
                           .dump()}});
  // The three faulted answers repeat one record with id 1, which must be listed once. Its text
  // differs from the stored send, so it cannot pair with the row and shows up as gatewayOnly.
  const TReconcileReport once = Reconcile(store, {at - 1.0 / 24, at + 1.0 / 24, {"通知", "验证码", "营销"}}, reader);
  ASSERT_EQ(once.gatewayOnly.size(), 1u);
  EXPECT_EQ(once.gatewayOnly[0].record->content, "别的");
}

// A phone with a long history: only the pages that reach back to the
// window's start (less the match reach) are asked for, the rest of the
// history is no part of the comparison; progress hears of every phone.
TEST_F(Reconciling, ReadsEachPhonesRecordOnlyBackToTheWindow) {
  test::TempDir dir;
  TSMSSqlLite store(dir.File("sms.db3"));
  const TDateTime at = EncodeDateTime({2024, 5, 20, 10, 0, 0});
  const std::string code = R"({"sms_template_code":"SMS_02","code":"1234"})";
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const std::string text = reader.FilledText(code);
  const auto utc = [&](TDateTime when) {
    return FormatDateTime(UnixSecondsToDateTime(LocalDateTimeToUnixMs(when) / 1000), "yyyy-MM-dd'T'HH:mm:ss") + "Z";
  };
  json records = json::array();
  // Each phone gets one row but 61 records, so only today's record has a partner.
  for (const std::string phone : {"13800000001", "13800000002"}) {
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = phone;
    r->datetime = at;
    r->state = "OK";
    r->content = code;
    ASSERT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
    // A send a day for 60 days before, then today's.
    for (int day = 60; day >= 1; --day)
      records.push_back(
          {{"recNum", phone}, {"type", "验证码"}, {"date", utc(at - day)}, {"success", true}, {"content", text}});
    records.push_back({{"recNum", phone}, {"type", "验证码"}, {"date", utc(at)}, {"success", true}, {"content", text}});
  }
  sim->Seed({{"records", records}});
  // At 20 a page, the 61 records of a phone fill four pages, which makes an early stop visible in
  // the request count.
  SMSConfig().pageSize = 20;
  sim->ClearRequests();

  std::vector<std::pair<std::size_t, std::size_t>> heard;
  const TReconcileReport r = Reconcile(store, {at - 1.0 / 24, at + 1.0 / 24, {"验证码"}}, reader,
                                       [&](std::size_t done, std::size_t total) { heard.emplace_back(done, total); });
  EXPECT_TRUE(r.Clean());
  // The page that was read also holds older records, but those outside the window are not counted.
  EXPECT_EQ(r.records, 2u);
  std::size_t lists = 0;
  for (const auto& q : Received()) lists += q["path"] == "/sms/listDetail";
  EXPECT_EQ(lists, 2u); // one page each of the four a whole history takes
  // The callback is first called with 0 done, before any phone is finished, and then once after
  // each phone.
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));

  // A window a month back reads that far: the month's records of each
  // phone, which have no rows, are all there.
  sim->ClearRequests();
  // The record of 30 days ago falls exactly on the window's start and is included. That gives days
  // 1 to 30 for each phone, while today's record pairs with its row.
  const TReconcileReport back = Reconcile(store, {at - 30, at + 1.0 / 24, {"验证码"}}, reader);
  EXPECT_EQ(back.gatewayOnly.size(), 2u * 30u);
  lists = 0;
  for (const auto& q : Received()) lists += q["path"] == "/sms/listDetail";
  EXPECT_EQ(lists, 4u); // 31 entries in reach: two pages each
}

} // namespace
} // namespace plovex
