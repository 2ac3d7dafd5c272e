/*
 * Checks how text dates from the gateway's send record become Unix milliseconds, then how a reader
 * pages through that record, and finally how it judges whether one message went out. The pure time
 * tests run under a temporarily set machine zone. The rest talk to a simulated gateway, and share
 * its seeded records, queued faults and request log with the global SMS configuration. A typical
 * case clears faults and requests, seeds the record, sends or queues answers, then reads and
 * counts requests. The judging tests take a mark before the send in question, because the verdict
 * concerns what happened after it.
 */
#include "Service/GatewayRecords.h"

#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"
#include "Service/Preview.h"
#include "Service/SendMessage.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <set>

namespace plovex {
namespace {

using nlohmann::json;

using test::ScopedZone;

// Ten o'clock at UTC+8 is 02:00Z, so the second constant is exactly 8 * kHour below the first:
// 1716199200000 - 28800000 = 1716170400000. Expected values below are written as offsets from
// these two, which keeps the zone arithmetic visible.
constexpr int64_t k10hUtc = 1716199200000;  // 2024-05-20T10:00:00Z
constexpr int64_t k10hUtc8 = 1716170400000; // 2024-05-20T10:00:00+08:00
constexpr int64_t kHour = 3600000;

TEST(GatewayRecordTime, ReadsOffsetsExactlyAndWallClockAsTheLaterZone) {
  struct Case {
    const char* zone;
    const char* text;
    std::optional<int64_t> unixMs;
  };
  // Zone-less text has two candidate instants. In New York in May, 10:00 local is 14:00Z, later
  // than the 02:00Z of UTC+8, so the local reading wins. In Kiritimati it is 20:00Z of the day
  // before, so UTC+8 wins. The January row pins that the offset follows the date in the text,
  // giving 15:00Z. Bare digits are taken by length: 10 as seconds, 13 as milliseconds, while 8 and
  // 15 digits are rejected.
  const Case cases[] = {
      // With a zone: the same instant whatever this machine's zone.
      {"Asia/Shanghai", "2024-05-20T10:00:00Z", k10hUtc},
      {"UTC", "2024-05-20T10:00:00+08:00", k10hUtc8},
      {"America/New_York", "2024-05-20T10:00:00-05:30", k10hUtc + 5 * kHour + kHour / 2},
      {"UTC", "2024-05-20 10:00:00+0800", k10hUtc8},
      {"UTC", "2024-05-20T10:00:00+08", k10hUtc8},
      {"UTC", "2024-05-20T10:00:00.250Z", k10hUtc + 250},
      {"UTC", "2024-05-20T10:00:00,5Z", k10hUtc + 500},
      {"UTC", "2024-05-20T10:00:00.1239999+08:00", k10hUtc8 + 123}, // cut, not rounded
      {"UTC", "2024-05-20T10:00Z", k10hUtc},
      {"UTC", "2024-02-29T00:00:00Z", 1709164800000},
      // Without: UTC+8 and this machine's zone, the later reading.
      {"UTC", "2024-05-20T10:00:00", k10hUtc},
      {"UTC", "2024-05-20 10:00:00", k10hUtc},
      {"Asia/Shanghai", "2024-05-20T10:00:00", k10hUtc8},
      {"Asia/Shanghai", "2024-05-20 10:00:00.750", k10hUtc8 + 750},
      {"America/New_York", "2024-05-20T10:00:00", k10hUtc + 4 * kHour}, // EDT in May
      {"America/New_York", "2024-01-20T10:00:00", 1705762800000},       // EST,
      {"Pacific/Kiritimati", "2024-05-20T10:00:00", k10hUtc8},          // UTC+14 reads earlier
      // Not a record time.
      {"UTC", "", std::nullopt},
      {"UTC", "2024-05-20", std::nullopt},
      {"UTC", "2024-05-20T10", std::nullopt},
      {"UTC", "2024-13-01T00:00:00", std::nullopt},
      {"UTC", "2023-02-29T00:00:00", std::nullopt},
      {"UTC", "2024-05-20T24:00:00", std::nullopt},
      {"UTC", "2024-05-20T10:60:00", std::nullopt},
      {"UTC", "2024-05-20T10:00:00+8", std::nullopt},
      {"UTC", "2024-05-20T10:00:00+24:00", std::nullopt},
      {"UTC", "2024-05-20T10:00:00Zjunk", std::nullopt},
      {"UTC", "2024-05-20T10:00:00.", std::nullopt},
      {"UTC", "2024-05-20T10:00:00 +08:00", std::nullopt},
      {"UTC", " 2024-05-20T10:00:00", std::nullopt},
      // Other forms gateways write.
      {"UTC", "2024/05/20 10:00:00", k10hUtc},
      {"Asia/Shanghai", "2024/05/20 10:00:00", k10hUtc8},
      {"UTC", "2024/05/20T10:00:00+08:00", k10hUtc8},
      {"America/New_York", "1716170400000", k10hUtc8}, // Unix ms
      {"America/New_York", "1716170400", k10hUtc8},    // Unix s
      {"UTC", "2024-05/20 10:00:00", std::nullopt},
      {"UTC", "2024/05/2010:00:00", std::nullopt},
      {"UTC", "17161704", std::nullopt},        // too short for a time of this era
      {"UTC", "171617040000000", std::nullopt}, // too long
      {"UTC", "-1716170400", std::nullopt},
      {"UTC", "1716170400.5", std::nullopt},
      {"UTC", "1.7161704E12", std::nullopt},
  };
  // The zone has to be in place before the conversion, since a zone-less text is read partly by
  // the machine's zone. The scoped object limits it to one row.
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(GatewayRecordUnixMs(c.text), c.unixMs) << c.zone << " " << c.text;
  }
}

// A record of a send just made, its wall clock written in one zone and read
// on a machine in another: the reading that lies in the future is the wrong
// one, so the record keeps its true time (an older record then stays older).
TEST(GatewayRecordTime, AReadingInTheFutureIsTheWrongZone) {
  // Cut to a whole second, because the text built below carries no fraction and would otherwise
  // never compare equal to the current time.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      1000 * 1000;
  // Shifting the instant by the offset and then decoding it without a zone gives the wall clock a
  // machine at that offset would show. With offset 8, 02:00:00Z comes out as 10:00:00.
  const auto wallClock = [](int64_t unixMs, int offsetHours) {
    CivilDateTime c = DecodeDateTime(UnixSecondsToDateTime(unixMs / 1000 + offsetHours * 3600));
    return FormatDateTime(EncodeDateTime(c), "yyyy-MM-dd") + "T" + FormatDateTime(EncodeDateTime(c), "HH:mm:ss");
  };
  ScopedZone zone("UTC");
  // Read as UTC, this text would be eight hours from now, so the usual choice of the later reading
  // has to give way to the UTC+8 one.
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now, 8)), now) << "UTC+8 text on a UTC machine";
  // Here the UTC+8 reading is eight hours ago and the local one is now. Neither lies in the
  // future, so the later one stands.
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now, 0)), now) << "this machine's wall clock";
  // The local reading is now + 7 hours and the UTC+8 one is now - 1 hour. Clamping a future
  // reading to the present instead of dropping it would make this old record look new.
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now - kHour, 8)), now - kHour) << "an hour old stays an hour old";
}

TEST(GatewayRecordTime, AWallClockDateHasBothReadingsTheGatewaysFirst) {
  struct Case {
    const char* zone;
    const char* text;
    std::vector<int64_t> readings;
  };
  // The UTC+8 reading comes first even where it is the later one, as in Kiritimati. When both
  // zones agree the duplicate is dropped, a text with its own offset has a single reading, and
  // unreadable text gives an empty list rather than an error.
  const Case cases[] = {
      {"UTC", "2024-05-20T10:00:00", {k10hUtc8, k10hUtc}},
      {"America/New_York", "2024-05-20 10:00:00", {k10hUtc8, k10hUtc + 4 * kHour}},
      {"Pacific/Kiritimati", "2024-05-20T10:00:00", {k10hUtc8, k10hUtc - 14 * kHour}},
      {"Asia/Shanghai", "2024-05-20T10:00:00", {k10hUtc8}},
      {"America/New_York", "2024-05-20T10:00:00Z", {k10hUtc}},
      {"UTC", "2024-05-20", {}},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(GatewayRecordReadings(c.text), c.readings) << c.zone << " " << c.text;
  }
}

TEST(GatewayRecordTime, HttpDateIsReadInItsFixedFormOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> unixMs;
  };
  // 02:00 GMT is the same instant as 10:00 at UTC+8, hence k10hUtc8. The rejected rows include the
  // two older HTTP date layouts, a zone name other than GMT, a misspelt month and a day that
  // February lacks.
  const Case cases[] = {
      {"Mon, 20 May 2024 02:00:00 GMT", k10hUtc8},     {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800000},
      {"Mon, 20 May 2024 02:00:00 UTC", std::nullopt}, {"Monday, 20-May-24 02:00:00 GMT", std::nullopt},
      {"Mon May 20 02:00:00 2024", std::nullopt},      {"Mon, 30 Feb 2024 02:00:00 GMT", std::nullopt},
      {"Mon, 20 Mai 2024 02:00:00 GMT", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpDateUnixMs(c.text), c.unixMs) << c.text;
}

TEST(GatewayRecordTime, LocalDateTimeFollowsTheMachineZone) {
  // This value holds calendar fields without a zone, so the same value must give a different
  // instant in each zone below. The 250 ms check that the fraction survives the conversion.
  const TDateTime at = EncodeDateTime({2024, 5, 20, 10, 0, 0, 250});
  struct Case {
    const char* zone;
    int64_t unixMs;
  };
  for (const Case& c : {Case{"UTC", k10hUtc + 250}, Case{"Asia/Shanghai", k10hUtc8 + 250},
                        Case{"America/New_York", k10hUtc + 4 * kHour + 250}}) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(LocalDateTimeToUnixMs(at), c.unixMs) << c.zone;
  }
}

TEST(GatewayRecordTime, AtOrAfterAllowsTheSkewOnly) {
  const int64_t mark = k10hUtc;
  const int64_t skew = kRecordSkew.count();
  struct Case {
    std::optional<int64_t> unixMs;
    bool after;
  };
  // The lower bound is inclusive: exactly one skew before the mark still counts, one millisecond
  // earlier does not. A record without a readable time is never counted as being after the mark.
  for (const Case& c : {Case{mark, true}, Case{mark + 1, true}, Case{mark - skew, true}, Case{mark - skew - 1, false},
                        Case{std::nullopt, false}}) {
    TGatewayRecord r;
    r.unixMs = c.unixMs;
    // On failure this prints the distance from the mark in milliseconds, or 0 for a record without
    // a time.
    EXPECT_EQ(RecordAtOrAfter(r, mark), c.after) << (c.unixMs ? *c.unixMs - mark : 0);
  }
}

// Builds one entry in the gateway's own field names. The tests vary phone, type, date, success and
// text; the other fields are fixed filler. The date is passed through as text, so each test
// decides its format and zone.
json Record(const std::string& phone, const std::string& type, const std::string& date, bool success = true,
            const std::string& content = "内容") {
  return {{"date", date},       {"type", type},     {"ip", "127.0.0.1"}, {"resultMsg", "成功"},
          {"success", success}, {"shopName", "店"}, {"model", "API"},    {"content", content},
          {"totalAmount", 1},   {"recNum", phone},  {"remark", ""}};
}

class GatewayRecords : public test::ServiceTest {
protected:
  // Counts the list requests in the simulator's log, adding each comparison as 0 or 1. The log
  // runs on until it is cleared, so a test that counts a second read must call ClearRequests
  // first.
  std::size_t ListRequests() {
    std::size_t n = 0;
    for (const auto& r : Received()) n += r["path"] == "/sms/listDetail";
    return n;
  }
};

TEST_F(GatewayRecords, EveryPageOfThePhoneAndTypeOnly) {
  json records = json::array();
  // Minutes run from 10:10 to 10:54. Every seventh entry starting with i = 0 fails (0, 7, 14, 21,
  // 28, 35, 42), which gives the seven failures counted below.
  for (int i = 0; i < 45; ++i)
    records.push_back(Record("13800000001", "通知", "2024-05-20T10:" + std::to_string(10 + i) + ":00", i % 7 != 0));
  // This entry and the two after it must not show up among the notices: one differs in number
  // length, one in type and one in phone.
  records.push_back(Record("138000000012", "通知", "2024-05-20T11:00:00")); // longer: the gateway's prefix match
  records.push_back(Record("13800000001", "营销", "2024-05-20T12:00:00+08:00"));
  records.push_back(Record("13800000002", "通知", "2024-05-20T12:00:00"));
  sim->Seed({{"records", records}});

  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  // Asking with a type goes through that type's pages alone, whereas the call without a type
  // further down walks the types one after another.
  const auto notices = reader.Records("13800000001", "通知");
  ASSERT_EQ(notices.size(), 45u);
  EXPECT_EQ(ListRequests(), 3u); // 20 + 20 + 5: the third page is the last
  for (const auto& r : notices) {
    EXPECT_EQ(r.phone, "13800000001");
    EXPECT_EQ(r.type, "通知");
    EXPECT_TRUE(r.unixMs.has_value()) << r.dateText;
    // The raw JSON is kept beside the parsed fields and must belong to the same entry, since
    // callers can keep it as evidence.
    EXPECT_EQ(json::parse(r.json)["recNum"], "13800000001");
  }
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& r) { return !r.success; }), 7);

  sim->ClearRequests();
  const auto all = reader.Records("13800000001");
  // The 45 notices plus the one marketing entry. The longer number and the other phone stay out
  // here as well.
  EXPECT_EQ(all.size(), 46u);
  EXPECT_EQ(ListRequests(), 3u + 1u + 1u); // 通知 3 pages, 验证码 and 营销 one each
  const auto targets = Received();
  EXPECT_NE(targets[0]["target"].get<std::string>().find("phone=13800000001&smsType=%E9%80%9A%E7%9F%A5"),
            std::string::npos);

  // No page size configured: a sensible one, not zero.
  SMSConfig().pageSize = 0;
  sim->ClearRequests();
  // All 45 entries fit into one page of 100, so a single request is enough.
  EXPECT_EQ(reader.Records("13800000001", "通知").size(), 45u);
  EXPECT_NE(Received()[0]["target"].get<std::string>().find("&size=100"), std::string::npos);
  EXPECT_EQ(ListRequests(), 1u);
}

// Read back to a moment only: the list is newest first, so the pages after
// the first one that ends older hold nothing newer and are not asked for.
TEST_F(GatewayRecords, PagesOlderThanTheCutOffAreNotRequested) {
  json records = json::array();
  // Seeded oldest first: one a minute from 10:10 UTC+8 on.
  for (int i = 0; i < 45; ++i)
    records.push_back(Record("13800000001", "通知", "2024-05-20T10:" + std::to_string(10 + i) + ":00", true,
                             "n" + std::to_string(i)));
  sim->Seed({{"records", records}});
  SMSConfig().pageSize = 10;
  // Turns an index into an instant with the same parser the reader uses, so cut-off and records
  // agree whatever zone the test machine has. Index 0 is 10:10 and index 44 is 10:54.
  const auto minute = [](int m) { return *GatewayRecordUnixMs("2024-05-20T10:" + std::to_string(10 + m) + ":00"); };
  struct Case {
    const char* name;
    int64_t notBefore;
    std::size_t pages; // requested
  };
  // With ten entries a page, page one holds indices 44 to 35, page two 34 to 25 and page three 24
  // to 15. Reading stops after a page whose last entry is older than the cut-off. A last entry
  // exactly at the cut-off does not stop it, because the next page could hold another entry of the
  // same time.
  const Case cases[] = {
      {"within the first page", minute(40), 1},       // 54..45
      {"the first page's last entry", minute(35), 2}, // 35 is on page 1; page 2 ends at 25
      {"within the third page", minute(20), 3},
      {"before everything", minute(0) - 1, 5}, // read to the end
  };
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearRequests();
    const auto found = reader.Records("13800000001", "通知", c.notBefore);
    EXPECT_EQ(ListRequests(), c.pages);
    // The reader returns whole pages without trimming entries older than the cut-off, so callers
    // must compare times themselves. Five pages would be 50 entries, but only 45 exist.
    EXPECT_EQ(found.size(), std::min<std::size_t>(45, c.pages * 10));
    // Whatever lies at or after the cut-off is there.
    std::size_t newer = 0;
    for (const auto& r : found) newer += *r.unixMs >= c.notBefore;
    std::size_t expected = 0;
    // Counts the expected entries from the seed itself, so a page dropped too early shows up as a
    // difference between the two counts.
    for (int i = 0; i < 45; ++i) expected += minute(i) >= c.notBefore;
    EXPECT_EQ(newer, expected);
  }
}

// A page out of date order, or with a date that cannot be read, proves
// nothing about the pages after it: they are read.
TEST_F(GatewayRecords, AListOutOfOrderIsReadOnToItsEnd) {
  const auto entry = [](int id, const std::string& date) {
    return json({{"id", id}, {"recNum", "13800000001"}, {"date", date}, {"success", true}, {"content", "x"}});
  };
  // Wraps entries as one page of the gateway's answer. The "last" flag is set by hand so that a
  // wrong early stop and a normal end can be told apart by the number of requests.
  const auto page = [](std::vector<json> entries, bool last) {
    return json({{"sendMessageDTOS", {{"content", entries}, {"last", last}}}}).dump();
  };
  const std::string recent = "2024-05-20T10:00:00Z", old = "2024-05-01T10:00:00Z";
  const int64_t cutOff = *GatewayRecordUnixMs("2024-05-15T00:00:00Z");
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::size_t requests;
  };
  // The cut-off is 15 May. In the first case the page descends and ends on 1 May, so one request
  // is enough. The second case also ends on 1 May, but an older entry stands before a newer one.
  // In the third, page two opens on 20 May after page one ended on 16 May, so the order is broken
  // between pages and the third page is needed as well.
  const Case cases[] = {
      {"in order", {page({entry(1, recent), entry(2, old)}, false), page({entry(3, old)}, true)}, 1},
      {"older before newer on a page",
       {page({entry(1, old), entry(2, recent), entry(3, old)}, false), page({entry(4, recent)}, true)},
       2},
      {"a page newer than the one before",
       {page({entry(1, "2024-05-16T00:00:00Z")}, false), page({entry(2, recent), entry(3, old)}, false),
        page({entry(4, old)}, true)},
       3},
      {"an undated entry", {page({entry(1, recent), entry(2, "?")}, false), page({entry(3, old)}, true)}, 2},
  };
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its second page unrequested. Without clearing, that leftover answer
    // would be served to the next case.
    sim->ClearFaults();
    sim->ClearRequests();
    // Each canned answer is used once and in the order queued, so the queue plays the part of
    // successive pages.
    for (const auto& body : c.pages) sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", body}});
    reader.Records("13800000001", "通知", cutOff);
    EXPECT_EQ(ListRequests(), c.requests);
  }
}

TEST_F(GatewayRecords, StopsAtLastAnEmptyPageOrTheLastOfTotalPages) {
  // The member names are in unusual case and success is the number 1, not a boolean. The checks at
  // the end of this test pass only if names are matched regardless of case and 1 is read as true.
  const auto entry = [](int id) {
    return R"({"ID":)" + std::to_string(id) +
           R"(,"RECNUM":"13800000001","Date":"2024-05-20T10:00:00Z","Success":1,"Content":"x"})";
  };
  struct Case {
    const char* name;
    std::vector<std::string> pages; // canned answers, in order
    std::size_t requests;
    std::size_t records;
  };
  // Three separate signs end a list: the "last" flag, a page without entries, and having read as
  // many pages as totalPages says. The middle case gives neither flag nor total, so it takes a
  // third, empty page to learn that the list is over.
  const Case cases[] = {
      {"last", {R"({"sendMessageDTOS":{"content":[)" + entry(1) + R"(],"last":true}})"}, 1, 1},
      {"empty page",
       {R"({"sendMessageDTOS":{"content":[)" + entry(1) + R"(]}})",
        R"({"SendMessageDTOs":{"Content":[)" + entry(2) + "]}}", R"({"sendMessageDTOS":{"content":[]}})"},
       3,
       2},
      {"totalPages",
       {R"({"sendMessageDTOS":{"content":[)" + entry(1) + R"(],"totalPages":2}})",
        R"({"sendMessageDTOS":{"content":[)" + entry(2) + R"(],"totalPages":2}})"},
       2,
       2},
  };
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    sim->ClearFaults();
    sim->ClearRequests();
    for (const auto& body : c.pages) sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", body}});
    const auto found = reader.Records("13800000001", "通知");
    EXPECT_EQ(ListRequests(), c.requests) << c.name;
    // This has to be a fatal check, because the lines below index the first element.
    ASSERT_EQ(found.size(), c.records) << c.name;
    EXPECT_TRUE(found[0].success) << c.name;
    EXPECT_EQ(found[0].unixMs, k10hUtc) << c.name;
    EXPECT_EQ(found[0].content, "x") << c.name;
  }
}

// A failed or malformed answer has to surface as an exception. Returning an empty list instead
// would look just like a phone with no messages, and a caller could take that as proof that
// nothing was sent.
TEST_F(GatewayRecords, AnAnswerThatIsNoRecordThrows) {
  struct Case {
    const char* name;
    json fault;
  };
  const Case cases[] = {
      {"gateway error",
       {{"status", 401},
        {"body", R"({"path":"/sms/listDetail","error":"Unauthorized","exception":"x","message":"m"})"}}},
      {"empty body", {{"status", 200}, {"body", ""}}},
      {"not JSON", {{"status", 200}, {"body", "OK"}, {"contentType", "text/plain"}}},
      {"no record array", {{"status", 200}, {"body", R"({"sendMessageDTOS":{"content":{}}})"}}},
      {"entry not an object", {{"status", 200}, {"body", R"({"sendMessageDTOS":{"content":[1]}})"}}},
      {"server error", {{"status", 500}, {"body", "<html></html>"}, {"contentType", "text/html"}}},
  };
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    sim->ClearFaults();
    // Works on a copy, since the table is constant and the path common to all rows is added here.
    json fault = c.fault;
    fault["path"] = "/sms/listDetail";
    sim->Fault(fault);
    EXPECT_ANY_THROW(reader.Records("13800000001", "通知")) << c.name;
  }
  // The same page again, never "last": the gateway does not page.
  sim->ClearFaults();
  // A count of -1 keeps the fault in force for every request. The reader would loop over this page
  // if it waited for "last" or an empty page.
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 200},
              {"times", -1},
              {"body", R"({"sendMessageDTOS":{"content":[{"recNum":"13800000001","date":"2024-05-20T10:00:00Z"}]}})"}});
  sim->ClearRequests();
  EXPECT_THROW(reader.Records("13800000001", "通知"), EGatewayRecordUnreadable);
  // The second answer repeats the first, and that is enough to give up, well before the page
  // bound.
  EXPECT_EQ(Received().size(), 2u);

  sim->ClearFaults();
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 401},
              {"body", R"({"path":"p","error":"e","exception":"x","message":"m"})"}});
  // The kind of exception matters: an error object from the gateway keeps its HTTP type, while an
  // answer that is valid JSON but no record list is reported as unreadable.
  EXPECT_THROW(reader.Records("13800000001", "通知"), EPlovexHTTPException);
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", "[]"}});
  EXPECT_THROW(reader.Records("13800000001", "通知"), EGatewayRecordUnreadable);
}

TEST_F(GatewayRecords, AnUnreachableGatewayThrowsWithoutThePassword) {
  // Points the client at a local port where no gateway is expected, so the failure comes from the
  // connection and not from an answer.
  SMSConfig().api.baseUri = "http://127.0.0.1:1";
  SMSConfig().account.password = "secret-pw";
  TGatewayRecordReader reader({std::chrono::milliseconds(500), std::chrono::milliseconds(500)},
                              std::chrono::milliseconds(0));
  try {
    reader.Records("13800000001", "通知");
    // Reached only if the read returns normally. An exception of another type is not caught here
    // and fails the test too.
    FAIL() << "no exception";
  } catch (const ERESTException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos) << e.what();
  }
}

TEST_F(GatewayRecords, RequestsArePaced) {
  json records = json::array();
  for (int i = 0; i < 45; ++i) records.push_back(Record("13800000001", "通知", "2024-05-20T10:00:00"));
  sim->Seed({{"records", records}});
  // The second argument is the pause between requests. The other tests pass zero so that they
  // don't wait.
  TGatewayRecordReader reader({}, std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.Records("13800000001", "通知").size(), 45u);
  // Three requests: two pauses, at least half of each (an emulator's sleep
  // may end early).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(GatewayRecords, FilledTextFetchesEachTemplateOnce) {
  // Taken from the simulator so that the expected text is built from the same template the reader
  // will fetch.
  const json templates = sim->State()["templates"];
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const std::string first = reader.FilledText(R"({"sms_template_code":"SMS_02","code":"1234"})");
  const std::string second = reader.FilledText(R"({"sms_template_code":"SMS_02","code":"5678"})");
  const std::string other = reader.FilledText(R"({"sms_template_code":"1001","name":"张三","points":12})");
  // The expected text is filled without the template code member, which shows that this member
  // only selects the template and does not affect the text.
  EXPECT_EQ(first, TPlovexPreview::Fill(templates["SMS_02"]["content"].get<std::string>(), R"({"code":"1234"})"));
  EXPECT_NE(first, second);
  EXPECT_NE(second.find("5678"), std::string::npos) << second;
  EXPECT_NE(other.find("张三"), std::string::npos) << other;
  EXPECT_NE(other.find("12"), std::string::npos) << other;
  std::size_t templateRequests = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test on
  // the path.
  for (const auto& r : Received()) templateRequests += r["path"].get<std::string>().rfind("/sms/template/", 0) == 0;
  // Three texts but two templates: the second SMS_02 text reuses the template already held by the
  // reader and still gets its own values.
  EXPECT_EQ(templateRequests, 2u);

  // The failures come after the count, since they cause template requests of their own.
  EXPECT_THROW(reader.FilledText(R"({"sms_template_code":"NOPE"})"), EPlovexHTTPException);
  EXPECT_ANY_THROW(reader.FilledText("not json"));
  EXPECT_ANY_THROW(reader.FilledText(R"({"name":"no template"})"));
  // SMS_01 has not been fetched by this reader yet, so the request really goes out and meets the
  // empty body. A template already held would be filled without a request and hide the fault.
  sim->Fault({{"path", "/sms/template/*"}, {"status", 200}, {"body", ""}});
  EXPECT_THROW(reader.FilledText(R"({"sms_template_code":"SMS_01"})"), EGatewayRecordUnreadable);
}

// A list that never ends is not read to its end: the reader gives up at its
// bound and says so instead of taking what it saw as the whole record.
TEST_F(GatewayRecords, AListWithoutEndIsUnreadableAtThePageBound) {
  sim->Seed(
      {{"behaviour", {{"listEnds", false}}},
       {"records",
        {Record("13800000001", "通知", "2024-05-20T10:00:00"), Record("13800000001", "通知", "2024-05-20T11:00:00")}}});
  SMSConfig().pageSize = 1; // two pages, handed out by turns
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  // The two pages alternate, so no page equals the one just before it and the repeated-page check
  // does not end the read early. That leaves the page bound as the thing that stops it, after
  // exactly kMaxRecordPages requests.
  EXPECT_THROW(reader.Records("13800000001", "通知"), EGatewayRecordUnreadable);
  EXPECT_EQ(ListRequests(), static_cast<std::size_t>(kMaxRecordPages));
}

TEST_F(GatewayRecords, TheGatewaysClockIsMeasuredFromItsDateHeaders) {
  struct Case {
    int64_t offsetMs;
    bool dateHeader;
  };
  for (const Case& c : {Case{-360000, true}, Case{0, true}, Case{7200000, true}, Case{-360000, false}}) {
    sim->Seed({{"behaviour", {{"clockOffsetMs", c.offsetMs}, {"dateHeader", c.dateHeader}}}});
    // The measured offset belongs to the reader and builds up from the answers it has seen. A new
    // reader per case starts with none, so an earlier case cannot leak in.
    TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
    EXPECT_EQ(reader.ClockOffsetMs(), std::nullopt);
    // The records are of no interest here. The call is made so that at least one answer, with or
    // without a Date header, passes through the reader.
    reader.Records("13800000001", "通知");
    const std::optional<int64_t> offset = reader.ClockOffsetMs();
    if (!c.dateHeader) {
      EXPECT_EQ(offset, std::nullopt);
      continue;
    }
    ASSERT_TRUE(offset.has_value()) << c.offsetMs;
    // Never above the true offset; below it by the header's whole second
    // and the exchange at most.
    EXPECT_LE(*offset, c.offsetMs);
    // For a gateway six minutes behind, values from -362000 to -360000 pass. The header drops up
    // to 999 ms, and the rest of the two seconds is room for the exchange itself.
    EXPECT_GE(*offset, c.offsetMs - 2000);
  }
}

// What the gateway's record says of a send made after a mark, against the
// test gateway in each of the ways its record can differ from ours.
class GatewayVerdict : public GatewayRecords {
protected:
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The gateway's own wall clock (UTC+8), as it writes a record's date.
  static std::string GatewayDate(int64_t unixMs) {
    // Adds eight hours and then splits the result as UTC. This gives the gateway's wall clock
    // independently of the machine zone, which the tests change while they run. Milliseconds are
    // dropped, so the text can name a moment up to 999 ms before the given one.
    const std::time_t t = static_cast<std::time_t>(unixMs / 1000 + 8 * 3600);
    const std::tm parts = test::UtcParts(t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
  }
  // Through the product's own send service, as a batch sends.
  static bool Send(const std::string& phone, const std::string& content) {
    TSendMessage sender;
    TJsonValue answer;
    // A send counts as accepted only if the service reports success and the answer carries no
    // message. A refusal, such as one for lack of balance, therefore gives false.
    return sender.Send({phone, content}, answer) && JsonValueText(answer.Member("message").Json()).empty();
  }
};

// Each case is staged on the simulator and then judged once by a fresh reader. Sent and Refused
// need a matching entry, NotSent needs evidence that none can exist, and whatever falls between
// must come out as Unknown.
TEST_F(GatewayVerdict, SettlesOnlyOnProof) {
  const std::string phone = "13800000001";
  // T1 has two placeholders, so leaving one out or misspelling its name can be tested. T2 has a
  // type outside the three the reader asks for by default, and T3 has an empty type, which leaves
  // the reader without a list to look in.
  const json fill = {{"T1", {{"content", "您好${name}，本月积分${points}"}, {"type", "通知"}}},
                     {"T2", {{"content", "会员日${name}专享"}, {"type", "会员关怀"}}},
                     {"T3", {{"content", "您好${name}"}, {"type", ""}}}};
  // An entry on the gateway's record before the sends, placed against the
  // mark on the gateway's clock (negative: after the mark).
  struct Prior {
    // A positive value lies before the mark: 20 * min places the entry twenty minutes earlier, and
    // -1000 places it one second after. A date given as text replaces the computed one, for dates
    // that cannot be read.
    int64_t beforeMarkMs;
    bool sameText = true;
    bool success = true;
    const char* date = nullptr; // as written, instead of the placed time
  };
  using K = TRecordVerdictKind;
  // The rows name their members, and C++ requires those names in declaration order, so a new
  // member has to be placed with that in mind. Members left out keep the defaults here: one send
  // of SMS_01, no earlier entries, no fault and nothing claimed.
  struct Case {
    const char* name;
    K kind;
    const char* detail; // part of the verdict's detail
    json seed;          // the sections given, on the start-up state
    std::string content = R"({"sms_template_code":"SMS_01","name":"张三","amount":"10","balance":"90"})";
    int sends = 1; // to the phone after the mark
    std::vector<Prior> priors;
    json templatesAfter; // the gateway's templates edited after the sends
    json fault;          // for the reads
    int claimFirst = 0;  // entries since the mark already claimed
    int32_t pageSize = 20;
  };
  constexpr int64_t min = 60 * 1000;
  const json noBalance = {{"account", {{"amount", 0}}}};
  const auto behaving = [](const json& behaviour) { return json{{"behaviour", behaviour}}; };
  // Closeness to the mark decides the earlier sends: the same text 20 minutes before is plainly
  // older and allows NotSent, while 5 minutes before is too near and gives Unknown. A differing
  // text after the mark blocks a refusal or an absence, because it could be this message rendered
  // otherwise, but it does not block a matching entry that went out. The clock rows show that even
  // a two-hour error is bridged when Date headers measure it.
  const Case cases[] = {
      {.name = "sent", .kind = K::Sent, .detail = "网关发送记录显示已发送("},
      {.name = "refused for lack of balance",
       .kind = K::Refused,
       .detail = "网关发送记录显示未发送(",
       .seed = noBalance},
      {.name = "nothing sent", .kind = K::NotSent, .detail = "网关没有发送记录", .sends = 0},
      // A send since the mark and nothing vouching for the record: the
      // phone's absence proves nothing.
      {.name = "the only entry claimed", .kind = K::Unknown, .detail = "未证实是最新的", .claimFirst = 1},
      {.name = "the second entry for the second listing",
       .kind = K::Sent,
       .detail = "已发送",
       .sends = 2,
       .claimFirst = 1},
      {.name = "same text an hour before",
       .kind = K::NotSent,
       .detail = "网关没有发送记录",
       .sends = 0,
       .priors = {{60 * min}}},
      {.name = "same text 20 minutes before",
       .kind = K::NotSent,
       .detail = "网关没有发送记录",
       .sends = 0,
       .priors = {{20 * min}}},
      {.name = "an entry 5 minutes before", .kind = K::Unknown, .detail = "相近", .sends = 0, .priors = {{5 * min}}},
      {.name = "another text since the mark",
       .kind = K::Unknown,
       .detail = "内容与本次短信不同",
       .sends = 0,
       .priors = {{-1000, false}}},
      {.name = "sent beside another text", .kind = K::Sent, .detail = "已发送", .priors = {{-1000, false}}},
      {.name = "refused beside another text that went out",
       .kind = K::Unknown,
       .detail = "内容与本次短信不同",
       .seed = noBalance,
       .priors = {{-1000, false}}},
      {.name = "template edited after the send",
       .kind = K::Unknown,
       .detail = "内容与本次短信不同",
       .templatesAfter = {{"SMS_01", "亲爱的${name}，消费${amount}元"}}},
      {.name = "placeholder left unfilled",
       .kind = K::Unknown,
       .detail = "内容与本次短信不同",
       .seed = {{"templates", fill}},
       .content = R"({"sms_template_code":"T1","name":"张三"})"},
      {.name = "member name in other case",
       .kind = K::Unknown,
       .detail = "内容与本次短信不同",
       .seed = {{"templates", fill}},
       .content = R"({"sms_template_code":"T1","Name":"张三","points":"5"})"},
      {.name = "template of a fourth type",
       .kind = K::Sent,
       .detail = "已发送",
       .seed = {{"templates", fill}},
       .content = R"({"sms_template_code":"T2","name":"张三"})"},
      {.name = "template without a type",
       .kind = K::Unknown,
       .detail = "类型",
       .seed = {{"templates", fill}},
       .content = R"({"sms_template_code":"T3","name":"张三"})"},
      {.name = "date with slashes", .kind = K::Sent, .detail = "/", .seed = behaving({{"recordDates", "slash"}})},
      {.name = "date with a blank", .kind = K::Sent, .detail = "已发送", .seed = behaving({{"recordDates", "space"}})},
      {.name = "date with its offset",
       .kind = K::Sent,
       .detail = "+08:00",
       .seed = behaving({{"recordDates", "offset"}})},
      {.name = "date in Unix ms", .kind = K::Sent, .detail = "已发送", .seed = behaving({{"recordDates", "unixMs"}})},
      {.name = "date in Unix ms as text",
       .kind = K::Sent,
       .detail = "已发送",
       .seed = behaving({{"recordDates", "unixMsText"}})},
      {.name = "date in Unix s", .kind = K::Sent, .detail = "已发送", .seed = behaving({{"recordDates", "unixS"}})},
      {.name = "an entry whose date cannot be read",
       .kind = K::Unknown,
       .detail = "无法识别",
       .sends = 0,
       .priors = {{0, true, true, "昨天 10:00"}}},
      {.name = "gateway 6 minutes behind",
       .kind = K::Sent,
       .detail = "已发送",
       .seed = behaving({{"clockOffsetMs", -6 * min}})},
      {.name = "gateway 6 minutes ahead",
       .kind = K::Sent,
       .detail = "已发送",
       .seed = behaving({{"clockOffsetMs", 6 * min}})},
      // A zone-less date and nothing to fix the zone: no proof either way.
      {.name = "gateway 6 minutes behind, no Date header",
       .kind = K::Unknown,
       .detail = "没有时区",
       .seed = behaving({{"clockOffsetMs", -6 * min}, {"dateHeader", false}})},
      {.name = "gateway 2 hours behind",
       .kind = K::Sent,
       .detail = "已发送",
       .seed = behaving({{"clockOffsetMs", -120 * min}})},
      {.name = "gateway 2 hours behind, same text 20 minutes before on its clock",
       .kind = K::NotSent,
       .detail = "网关没有发送记录",
       .seed = behaving({{"clockOffsetMs", -120 * min}}),
       .sends = 0,
       .priors = {{20 * min}}},
      {.name = "a list that never ends",
       .kind = K::Unknown,
       .detail = "仍未结束",
       .seed = behaving({{"listEnds", false}}),
       .sends = 0,
       .priors = {{48 * 60 * min, false}, {49 * 60 * min, false}},
       .pageSize = 1},
      {.name = "record list fails",
       .kind = K::Unknown,
       .detail = "网关发送记录无法确认(",
       .fault = {{"path", "/sms/listDetail"}, {"status", 500}, {"body", "down"}}},
      {.name = "template cannot be fetched",
       .kind = K::Unknown,
       .detail = "网关发送记录无法确认(",
       .fault = {{"path", "/sms/template/*"},
                 {"status", 404},
                 {"body", R"({"path":"/t","error":"Not Found","exception":"x","message":"no such template"})"}}},
  };

  // The same verdicts are expected in a zone equal to the gateway's, in one behind it and in UTC,
  // so the zone of the machine must not influence the result.
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    ScopedZone scoped(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      sim->ClearFaults();
      json seed = c.seed;
      // Records are always emptied, even when the case names none, so entries sent by the case
      // before do not count for this one.
      seed["records"] = json::array();
      // This first seeding has to come before the mark and the earlier entries: their text is
      // filled from the templates in the simulator's state, and a case may bring its own
      // templates.
      sim->Seed(seed);
      SMSConfig().pageSize = c.pageSize;
      const int64_t offset = c.seed.contains("behaviour") ? c.seed["behaviour"].value("clockOffsetMs", int64_t{0}) : 0;

      // Taken before any send, so every send of this case falls after it.
      const int64_t mark = NowMs();
      if (!c.priors.empty()) {
        const std::string code = json::parse(c.content)["sms_template_code"];
        const std::string text =
            TPlovexPreview::Fill(sim->State()["templates"][code]["content"].get<std::string>(), c.content);
        // The earlier entries are dated on the gateway's clock. With a gateway two hours behind
        // and an entry 20 minutes before the mark, the date written is the mark minus 2 hours 20
        // minutes.
        for (const Prior& p : c.priors)
          seed["records"].push_back(Record(phone, "通知", p.date ? p.date : GatewayDate(mark + offset - p.beforeMarkMs),
                                           p.success, p.sameText ? text : "别的短信"));
        sim->Seed(seed);
      }
      // An account section in the seed means an empty balance here, so those sends must be refused
      // and all others accepted.
      for (int i = 0; i < c.sends; ++i) EXPECT_EQ(Send(phone, c.content), !c.seed.contains("account"));
      // Done after the sends, so the record keeps the old wording while the reader fetches the new
      // one and the two no longer match.
      if (!c.templatesAfter.is_null()) sim->PutTemplates(c.templatesAfter);
      if (!c.fault.is_null()) {
        json fault = c.fault;
        // Installed after the sends so that it meets the reads alone, and kept in force so that a
        // repeated request cannot get past it.
        fault["times"] = -1;
        sim->Fault(fault);
      }

      // The gateway's sends since the mark, on its clock.
      const json since = sim->SendRecords(phone, mark + offset);
      std::set<std::string> claimed;
      // Claims use the id as text, the same form in which the verdict returns its key. Asking for
      // more claims than there are sends throws and fails the test.
      for (int i = 0; i < c.claimFirst; ++i) claimed.insert(JsonValueText(since.at(i).at("id")));

      TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
      const TRecordVerdict v = reader.Judge(phone, c.content, mark, claimed);
      EXPECT_EQ(v.kind, c.kind) << v.detail;
      EXPECT_NE(v.detail.find(c.detail), std::string::npos) << v.detail;
      // Holds for every row, whatever its expected kind: while an unclaimed send exists since the
      // mark, NotSent would be false and could lead to the message being sent twice.
      if (since.size() > claimed.size()) {
        EXPECT_NE(v.kind, K::NotSent) << "a send since the mark: " << since.dump();
      }

      const bool decided = v.kind == K::Sent || v.kind == K::Refused;
      // An entry is attached exactly when one decided the verdict. Unknown and NotSent must come
      // without one.
      EXPECT_EQ(v.recordJson.empty(), !decided);
      if (!decided) continue;
      // The entry that decided is one of ours since the mark, unclaimed.
      const json entry = json::parse(v.recordJson);
      EXPECT_EQ(entry["recNum"], phone);
      EXPECT_EQ(entry["success"], v.kind == K::Sent);
      EXPECT_EQ(v.recordKey, JsonValueText(entry["id"]));
      EXPECT_FALSE(claimed.contains(v.recordKey));
      bool ours = false;
      // Looks the key up in the simulator's own list of sends, so the verdict is checked against a
      // source the reader did not produce.
      for (const json& r : since) ours = ours || JsonValueText(r["id"]) == v.recordKey;
      EXPECT_TRUE(ours) << v.recordJson;
    }
  }
}

// A phone listed twice: each listing claims one entry of its own, and a
// third finds none left.
TEST_F(GatewayVerdict, EachEntrySpeaksForOneListing) {
  const std::string phone = "13800000002";
  const std::string content = R"({"sms_template_code":"SMS_02","code":"1234"})";
  sim->Seed({{"records", json::array()}});
  const int64_t mark = NowMs();
  ASSERT_TRUE(Send(phone, content));
  ASSERT_TRUE(Send(phone, content));
  const json sends = sim->SendRecords(phone);
  ASSERT_EQ(sends.size(), 2u);

  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  std::set<std::string> claimed;
  // The claimed set is the caller's to maintain: Judge gets it but the key is added here. Without
  // the insert, the second pass could be answered by the same entry again.
  for (std::size_t i = 0; i < 2; ++i) {
    const TRecordVerdict v = reader.Judge(phone, content, mark, claimed);
    ASSERT_EQ(v.kind, TRecordVerdictKind::Sent) << v.detail;
    claimed.insert(v.recordKey);
  }
  // Compared as sets, because the order in which the two identical sends are handed out does not
  // matter.
  EXPECT_EQ(claimed, (std::set<std::string>{JsonValueText(sends[0]["id"]), JsonValueText(sends[1]["id"])}));
  // Sends since the mark and no witness: a third cannot be shown absent.
  EXPECT_EQ(reader.Judge(phone, content, mark, claimed).kind, TRecordVerdictKind::Unknown);
  // One template request for all three.
  std::size_t templateRequests = 0;
  for (const auto& r : Received()) templateRequests += r["path"].get<std::string>().rfind("/sms/template/", 0) == 0;
  EXPECT_EQ(templateRequests, 1u);
}

// Entries without an id are claimed by their whole text.
TEST_F(GatewayVerdict, AnEntryWithoutIdIsKeyedByItsJson) {
  const std::string phone = "13800000003";
  const std::string content = R"({"sms_template_code":"SMS_02","code":"77"})";
  const int64_t mark = NowMs();
  // Dated two seconds after the mark, because the written date loses its milliseconds and could
  // otherwise fall just before it.
  json entry = Record(phone, "验证码", GatewayDate(mark + 2000), true,
                      TPlovexPreview::Fill(sim->State()["templates"]["SMS_02"]["content"].get<std::string>(), content));
  sim->Seed({{"records", json::array({entry})}});
  // The gateway adds ids to what it is seeded with: give the answer as is.
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 200},
              {"times", -1},
              {"body", json{{"sendMessageDTOS", {{"content", json::array({entry})}, {"last", true}}}}.dump()}});
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const TRecordVerdict v = reader.Judge(phone, content, mark, {});
  ASSERT_EQ(v.kind, TRecordVerdictKind::Sent) << v.detail;
  // With no id to use, the key is the entry's raw JSON. Two entries that agree in every character
  // would therefore share one key.
  EXPECT_EQ(v.recordKey, v.recordJson);
  // With its only entry claimed, the phone counts as not sent to. No send went through the gateway
  // in this test, unlike the claimed case in SettlesOnlyOnProof, where a real send since the mark
  // keeps the verdict at Unknown.
  EXPECT_EQ(reader.Judge(phone, content, mark, {v.recordKey}).kind, TRecordVerdictKind::NotSent);
}

// "Not sent" only on a record shown current: by the send of another
// recipient of the batch accepted before the open one (the witness), whose
// entry also fixes the record clock's zone. The open recipient was marked
// just after the witness was accepted; the account has sent since (the
// witness), so its last send proves nothing by itself.
TEST_F(GatewayVerdict, NotSentOnlyOnACurrentRecord) {
  const std::string witnessPhone = "13800000010";
  const std::string phone = "13800000011";
  const std::string content = R"({"sms_template_code":"SMS_02","code":"2468"})";
  using K = TRecordVerdictKind;
  // The retry flag is checked beside the kind. It is expected where reading again later may help,
  // such as a lagging record or a busy gateway, and not where the verdict is settled or the
  // record's zone cannot be told.
  struct Case {
    const char* name;
    K kind;
    const char* detail;
    bool retry = false;
    json behaviour = json::object();
    bool phoneSent = false;
    bool giveWitness = true;
    int64_t oldSendAgoMs = 0; // an earlier send of the same text to the phone
    json fault;               // for the record reads
    const char* zone = "UTC";
  };
  constexpr int64_t hour = 3600 * 1000;
  const json zoneless = {{"recordDates", "iso"}, {"dateHeader", false}};
  // Both this answer and the next arrive with status 200 and an empty list. Going by the list
  // alone would turn a gateway that declined to answer into proof that nothing was sent.
  const json busy = {
      {"code", 500}, {"msg", "系统繁忙"}, {"success", false}, {"sendMessageDTOS", {{"content", json::array()}}}};
  const json tooOften = {{"message", "查询过于频繁，请稍后再试"},
                         {"sendMessageDTOS", {{"content", json::array()}, {"last", true}}}};
  const auto canned = [](const json& body) {
    return json{{"path", "/sms/listDetail"}, {"status", 200}, {"body", body.dump()}, {"times", -1}};
  };
  // The age of 8.5 hours is chosen for the zone question. Written at UTC+8 and read on a UTC
  // machine, such a send has two readings, 8.5 hours ago and half an hour ago, and nothing in the
  // text tells which is right. With the witness, whose send time is known, the zone is settled and
  // the verdict can be NotSent. Without it the same record gives Unknown. In the last row the lost
  // entry is the phone's own, so an incomplete page must not pass for absence.
  const Case cases[] = {
      {.name = "witness in the record, the phone not", .kind = K::NotSent, .detail = "网关没有发送记录"},
      {.name = "witness and phone in the record", .kind = K::Sent, .detail = "已发送", .phoneSent = true},
      {.name = "no witness", .kind = K::Unknown, .detail = "没有本批次", .retry = true, .giveWitness = false},
      {.name = "witness not in the record (it lags)",
       .kind = K::Unknown,
       .detail = "尚未出现",
       .retry = true,
       .behaviour = {{"recordLagMs", 60000}}},
      {.name = "zone-less, no Date header, an 8.5-hour-old send, the phone not sent",
       .kind = K::NotSent,
       .detail = "网关没有发送记录",
       .behaviour = zoneless,
       .oldSendAgoMs = 8 * hour + hour / 2},
      {.name = "the same without a witness",
       .kind = K::Unknown,
       .detail = "没有时区",
       .behaviour = zoneless,
       .giveWitness = false,
       .oldSendAgoMs = 8 * hour + hour / 2},
      {.name = "zone-less, no Date header, the phone sent",
       .kind = K::Sent,
       .detail = "已发送",
       .behaviour = zoneless,
       .phoneSent = true,
       .oldSendAgoMs = 8 * hour + hour / 2,
       .zone = "America/New_York"},
      {.name = "200 with code 500 and 系统繁忙",
       .kind = K::Unknown,
       .detail = "系统繁忙",
       .retry = true,
       .fault = canned(busy)},
      {.name = "200 with 查询过于频繁 and an empty list",
       .kind = K::Unknown,
       .detail = "查询过于频繁",
       .retry = true,
       .fault = canned(tooOften)},
      {.name = "a page that loses its first entry",
       .kind = K::Unknown,
       .detail = "只收到",
       .retry = true,
       .phoneSent = true,
       .fault = {{"path", "/sms/listDetail"}, {"dropFirst", true}, {"times", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedZone zone(c.zone);
    sim->ClearFaults();
    json seed = {{"behaviour", c.behaviour}, {"records", json::array()}};
    if (c.oldSendAgoMs) {
      const std::string text =
          TPlovexPreview::Fill(sim->State()["templates"]["SMS_02"]["content"].get<std::string>(), content);
      seed["records"].push_back(Record(phone, "验证码", GatewayDate(NowMs() - c.oldSendAgoMs), true, text));
      // The witness's phone gets an equally old entry with the same text, so its number alone does
      // not tell which entry is the fresh one.
      seed["records"].push_back(Record(witnessPhone, "验证码", GatewayDate(NowMs() - c.oldSendAgoMs), true, text));
    }
    sim->Seed(seed);
    // The second value is the time just before the witness's send, and the third is filled in once
    // the send has returned, so the two enclose the moment the gateway accepted it.
    TRecordWitness witness{witnessPhone, NowMs(), 0};
    ASSERT_TRUE(Send(witnessPhone, content));
    witness.doneAt = NowMs();
    // Has to follow the witness's send: the witness vouches for the record only because it was
    // accepted before the open recipient was marked.
    const int64_t mark = NowMs();
    if (c.phoneSent) ASSERT_TRUE(Send(phone, content));
    // Queued after both sends, so that what really happened is fixed before the reads go wrong.
    if (!c.fault.is_null()) sim->Fault(c.fault);

    TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
    // No claims are passed, and a null witness stands for a batch in which no earlier recipient
    // can vouch for the record.
    const TRecordVerdict v = reader.Judge(phone, content, mark, {}, c.giveWitness ? &witness : nullptr, NowMs() + 5000);
    EXPECT_EQ(v.kind, c.kind) << v.detail;
    EXPECT_NE(v.detail.find(c.detail), std::string::npos) << v.detail;
    EXPECT_EQ(v.retry, c.retry) << v.detail;
    // These two checks hold for every row, whatever kind it expects: a real send must not be
    // denied, and an old send of the same text must not be taken for the new one.
    if (c.phoneSent) EXPECT_NE(v.kind, K::NotSent) << "its send is in the record";
    if (!c.phoneSent) EXPECT_NE(v.kind, K::Sent) << "only an older send is in the record";
  }
}

// The account's own last send, on a clock its Date headers measure, older
// than the mark: nothing was sent since, whatever the record shows.
TEST_F(GatewayVerdict, TheAccountsLastSendBeforeTheMarkProvesNothingWasSent) {
  const std::string phone = "13800000012";
  const std::string content = R"({"sms_template_code":"SMS_02","code":"1357"})";
  for (const bool dateHeader : {true, false}) {
    SCOPED_TRACE(dateHeader ? "Date header" : "no Date header");
    // Dates are written with their offset, so the zone is not in doubt and the Date header is the
    // one thing that differs between the two runs.
    sim->Seed({{"behaviour", {{"dateHeader", dateHeader}, {"recordDates", "offset"}}}, {"records", json::array()}});
    TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
    // The mark is taken now and nothing is sent after it. Without a measured clock the last send
    // cannot be placed before the mark with certainty, so the same facts give only Unknown.
    const TRecordVerdict v = reader.Judge(phone, content, NowMs(), {});
    EXPECT_EQ(v.kind, dateHeader ? TRecordVerdictKind::NotSent : TRecordVerdictKind::Unknown) << v.detail;
  }
}

} // namespace
} // namespace plovex
