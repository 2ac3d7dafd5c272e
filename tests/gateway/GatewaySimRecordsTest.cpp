// When a send record comes to exist (held requests and answers), and how a
// test reads the records back: by recipient and time.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"

namespace plovex::sim::test {
namespace {

const std::string kPhone = "13700000001";

// The helpers read through the sim's control paths, which stay out of its request log. A test can
// therefore poll records and balance as often as it likes and still count the gateway requests
// exactly with requests().
class GatewaySimRecords : public GatewaySimTest {
protected:
  json recordsOf(const std::string& phone) { return getJson("/__sim/records?phone=" + phone); }
  long long amount() { return state()["account"]["amount"].get<long long>(); }

  // Waits, boundedly, until the recipient has the given number of records.
  bool waitForRecords(const std::string& phone, std::size_t count, std::chrono::milliseconds limit) {
    // The count must match exactly: a recipient with more records than asked for keeps the loop
    // going to the limit and ends in false. The read after the loop gives one last answer when the
    // time ran out during a sleep or a slow query.
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (recordsOf(phone).size() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return recordsOf(phone).size() == count;
  }

  // A send on its own connection; the future holds the answer's status, or -1.
  std::future<int> sendInBackground(const std::string& phone) {
    // The port and the phone are copied into the task, so the thread touches neither the fixture
    // nor the caller's string. The client is its own because the test goes on querying the sim
    // while this request is held. A future from std::async also waits in its destructor, so a test
    // that ends early on a failed ASSERT still joins the thread.
    return std::async(std::launch::async, [port = sim_.port(), phone] {
      httplib::Client own("127.0.0.1", port);
      // The limit in seconds must stay above the longest hold a test asks for, 4000 ms here;
      // otherwise the client gives up first and the future yields -1 instead of the status.
      own.set_read_timeout(10);
      const auto res = own.Post("/sms/send", sendBody("demo", "demo123", phone, "SMS_01", kParam), "application/json");
      return res ? res->status : -1;
    });
  }
};

// ---------------------------------------------------------------- holds

struct HoldCase {
  const char* name;
  const char* hold;
  // True when the send is handled on arrival and only its answer waits; false when the handling
  // itself waits for the delay to end.
  bool recordedDuringHold;
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class GatewaySimHeldAnswer : public GatewaySimRecords, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(GatewaySimHeldAnswer, TheSendIsRecordedBeforeOrAfterTheDelayAsAsked) {
  const long long before = amount();
  // Held long enough that the checks below fall inside it on a loaded machine.
  addFault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", GetParam().hold}});
  // Taken before the request leaves, so the time measured at the end covers the whole hold.
  const auto start = Clock::now();
  auto answer = sendInBackground(kPhone);

  // Past the arrival, well inside the delay.
  for (int i = 0; i < 300 && requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives the arrival at most 300 rounds of 10 ms. Without this check a request
  // that never arrived would look like one that is held and unrecorded.
  ASSERT_EQ(requests().size(), 1u) << "the request arrived";
  if (GetParam().recordedDuringHold) {
    EXPECT_TRUE(waitForRecords(kPhone, 1, 3000ms)) << "recorded at once, inside the hold";
  } else {
    // An absence cannot be polled for, so the test grants a fixed time in which a wrongly early
    // record would appear, and then looks once.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recordsOf(kPhone).size(), 0u) << "nothing handled while held";
  }
  // A wait of zero only asks for the state. The task was launched with std::launch::async, so the
  // status cannot be deferred, and timeout means that the answer has not come back yet.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the answer is still held";
  // The balance has to move together with the record: one less during an "after" hold, unchanged
  // during a "before" hold, and one less in both cases once the answer is there.
  EXPECT_EQ(amount(), before - (GetParam().recordedDuringHold ? 1 : 0));

  EXPECT_EQ(answer.get(), 200);
  // Half of the 4000 ms delay is enough to tell a held answer from an immediate one.
  EXPECT_GE(Clock::now() - start, 2000ms) << "answered after the delay";
  EXPECT_EQ(recordsOf(kPhone).size(), 1u);
  EXPECT_EQ(amount(), before - 1);
}

// The last argument turns the case's name into the test's suffix, so the names must be unique
// within the suite and hold only characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Holds, GatewaySimHeldAnswer,
                         ::testing::Values(HoldCase{"Before", "before", false}, HoldCase{"After", "after", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeaveCase {
  const char* name;
  // Empty leaves "hold" out of the fault altogether. That is a case of its own: with "before" the
  // request of a client that left is dropped, while without the member it is still handled when
  // the delay ends.
  std::optional<std::string> hold;
  std::size_t recordsLeft; // once the delay is surely over
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class GatewaySimClientLeaves : public GatewaySimRecords, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(GatewaySimClientLeaves, DuringTheHold) {
  json fault = {{"path", "/sms/send"}, {"delayMs", 600}};
  if (GetParam().hold) fault["hold"] = *GetParam().hold;
  addFault(fault);
  const long long before = amount();

  const std::string body = sendBody("demo", "demo123", kPhone, "SMS_01", kParam);
  // A raw socket lets the test hang up at a chosen moment, with the request fully sent and its
  // answer outstanding, which a blocking HTTP client call would not allow.
  const int sock = connectTo(sim_.port());
  ASSERT_GE(sock, 0);
  const std::string request =
      "POST /sms/send HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // The whole request has to go out in this one call. With a shorter body than Content-Length
  // announces, the sim would see an unfinished request instead of a client that left during the
  // hold.
  ASSERT_EQ(::send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 300 && requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests().size(), 1u) << "the request arrived";
  ::close(sock); // as a killed client's connection ends

  // For the case that leaves no record this fixed wait is the only evidence, so it has to outlast
  // the 600 ms delay clearly. The cases that expect a record may poll on afterwards.
  std::this_thread::sleep_for(1200ms); // twice the delay
  // A loaded machine may take longer over what follows the delay.
  if (GetParam().recordsLeft > 0) waitForRecords(kPhone, GetParam().recordsLeft, 10s);
  const json records = recordsOf(kPhone);
  EXPECT_EQ(records.size(), GetParam().recordsLeft);
  EXPECT_EQ(amount(), before - static_cast<long long>(GetParam().recordsLeft));

  // The sim goes on serving; the fault was used up by the request that left.
  EXPECT_EQ(postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam))["message"], "");
  // Exactly one more record shows both that the sim survived the closed connection and that the
  // first request did not turn up late.
  EXPECT_EQ(recordsOf(kPhone).size(), GetParam().recordsLeft + 1);
}

INSTANTIATE_TEST_SUITE_P(Holds, GatewaySimClientLeaves,
                         ::testing::Values(LeaveCase{"BeforeDropsTheRequest", "before", 0},
                                           LeaveCase{"AfterKeepsTheSend", "after", 1},
                                           LeaveCase{"UnsetHandlesItWhenTheDelayEnds", std::nullopt, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewaySimRecords, PendingFaultsShowTheirHold) {
  addFault({{"path", "/sms/send"}, {"delayMs", 100}, {"hold", "after"}});
  addFault({{"path", "/sms/send"}, {"delayMs", 100}});
  const json pending = getJson("/__sim/fault");
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["hold"], "after");
  EXPECT_TRUE(pending[1]["hold"].is_null());
}

// ---------------------------------------------------------------- records by recipient and time

TEST_F(GatewaySimRecords, QueryMatchesThePhoneExactlyAndTheTimeFromSince) {
  // Each seeded record probes one rule: 1 is the plain match, 2 has a number that merely begins
  // with the phone asked for, and 3 has no date and therefore no time to compare.
  seed({{"records",
         {{{"id", 1}, {"date", "2024-05-20T10:00:00"}, {"recNum", kPhone}, {"type", "通知"}},
          {{"id", 2}, {"date", "2024-05-20T10:00:01"}, {"recNum", kPhone + "9"}, {"type", "通知"}},
          {{"id", 3}, {"recNum", kPhone}, {"type", "通知"}}}}});
  // The two clock readings enclose the send, so its record's time can be checked as a range
  // without knowing the exact millisecond.
  const auto sentFrom = nowMs();
  postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam));
  const auto sentTo = nowMs();

  const json all = getJson("/__sim/records");
  ASSERT_EQ(all.size(), 4u);
  // 10:00:00 at UTC+8 is 02:00:00 UTC on 2024-05-20, which is 1716170400 seconds; read as UTC, the
  // date would come out 28800000 ms later.
  EXPECT_EQ(all[0]["unixMs"], 1716170400000LL) << "a seeded date is read as UTC+8";
  EXPECT_EQ(all[1]["unixMs"], 1716170401000LL);
  EXPECT_TRUE(all[2]["unixMs"].is_null()) << "no date, no time";
  const auto sentAt = all[3]["unixMs"].get<std::int64_t>();
  EXPECT_GE(sentAt, sentFrom);
  EXPECT_LE(sentAt, sentTo);
  EXPECT_EQ(all[3]["recNum"], kPhone);

  auto ids = [](const json& list) {
    std::vector<long long> out;
    for (const json& record : list) out.push_back(record["id"].get<long long>());
    return out;
  };
  const long long sentId = all[3]["id"].get<long long>();
  // The bound is inclusive: since=sentAt finds the send and sentAt + 1 does not. 1716170400001
  // lies one millisecond after record 1 and so leaves 2 and the send. Record 3 has no time and is
  // missing even from since=0, though a query by phone alone returns it.
  const struct {
    std::string query;
    std::vector<long long> ids;
  } cases[] = {
      {"?phone=" + kPhone, {1, 3, sentId}},
      {"?phone=" + kPhone.substr(0, 5), {}},
      {"?phone=" + kPhone + "9", {2}},
      {"?since=1716170400001", {2, sentId}},
      {"?phone=" + kPhone + "&since=" + std::to_string(sentAt), {sentId}},
      {"?phone=" + kPhone + "&since=" + std::to_string(sentAt + 1), {}},
      {"?since=0", {1, 2, sentId}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(getJson("/__sim/records" + c.query)), c.ids) << c.query;

  EXPECT_EQ(getJson("/__sim/records?since=yesterday", 400)["status"], 400);
  EXPECT_EQ(requests().size(), 1u) << "only the send is in the request log";
}

TEST_F(GatewaySimRecords, QueryCannotBeFaulted) {
  // The pattern covers the very path queried next, so getting an array back, and not a 500, shows
  // that control paths are exempt from faults.
  addFault({{"path", "/__sim/*"}, {"status", 500}, {"times", -1}});
  EXPECT_TRUE(getJson("/__sim/records").is_array());
}

// A record's date is the gateway's local time, UTC+8, in whole seconds and
// without an offset; the list answer keeps its members as they were.
TEST_F(GatewaySimRecords, SendRecordDateIsUtc8InWholeSecondsAndTheListShapeStays) {
  postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam));
  const json record = recordsOf(kPhone).at(0);
  const std::int64_t unixMs = record["unixMs"].get<std::int64_t>();
  // The shift is made by hand and then read with gmtime_r, so the expected text does not depend on
  // the time zone of the machine running the test.
  const std::time_t local = static_cast<std::time_t>(unixMs / 1000 + 8 * 3600);
  std::tm parts{};
  gmtime_r(&local, &parts);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &parts);
  EXPECT_EQ(record["date"], expected);
  // regex_match has to cover the whole text, so a fraction of a second or a trailing offset fails
  // here.
  EXPECT_TRUE(std::regex_match(record["date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

  const json listed = getJson("/sms/listDetail?username=demo&password=demo123&phone=" + kPhone);
  const json& content = listed["sendMessageDTOS"]["content"];
  ASSERT_EQ(content.size(), 1u);
  std::vector<std::string> members;
  for (const auto& [name, value] : content[0].items()) members.push_back(name);
  std::sort(members.begin(), members.end());
  // The full set is compared, so an added member fails as much as a lost one. unixMs belongs to
  // the control query's records only and must not leak into the list answer.
  const std::vector<std::string> expectedMembers = {"content",  "date",    "id",          "ip",
                                                    "model",    "recNum",  "remark",      "resultMsg",
                                                    "shopName", "success", "totalAmount", "type"};
  EXPECT_EQ(members, expectedMembers);
  EXPECT_EQ(content[0]["date"], record["date"]);
}

// Resumed runs over many recipients: every accepted send is counted once per
// recipient, and paging through the whole list sees each record once.
TEST_F(GatewaySimRecords, ManyRecipientsAndPagesStayExact) {
  constexpr int recipients = 200;
  constexpr int runs = 5;
  // Each accepted send takes one from the balance, so the seeded amount has to exceed the 200 * 5
  // = 1000 sends below, or later ones might be refused.
  seed({{"records", json::array()}, {"account", {{"amount", 100000}, {"totalAmount", 100000}}}});
  const auto since = nowMs();
  auto phoneOf = [](int i) { return "139" + std::to_string(10000000 + i); };
  for (int run = 0; run < runs; ++run)
    for (int i = 0; i < recipients; ++i)
      ASSERT_EQ(postJson("/sms/send", sendBody("demo", "demo123", phoneOf(i), "SMS_01", kParam))["message"], "");

  for (int i : {0, 1, recipients / 2, recipients - 1})
    EXPECT_EQ(getJson("/__sim/records?phone=" + phoneOf(i) + "&since=" + std::to_string(since)).size(),
              static_cast<std::size_t>(runs))
        << phoneOf(i);

  std::map<long long, int> seen;
  // 37 does not divide the 1000 records: 27 full pages hold 999 and the 28th holds one, so an
  // error at a page's edge or in the rounding of the page count shows up.
  const std::string base = "/sms/listDetail?username=demo&password=demo123&size=37&page=";
  const json first = getJson(base + "1");
  const long long pages = first["sendMessageDTOS"]["totalPages"].get<long long>();
  EXPECT_EQ(first["sendMessageDTOS"]["totalElements"], recipients * runs);
  for (long long page = 1; page <= pages; ++page) {
    const json answer = getJson(base + std::to_string(page));
    for (const json& record : answer["sendMessageDTOS"]["content"]) ++seen[record["id"].get<long long>()];
  }
  // The two checks need each other: the number of distinct ids reveals a record that paging
  // skipped, and the counts reveal one that it returned twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(recipients * runs));
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
}

// ---------------------------------------------------------------- other gateways' ways

// "Sun, 06 Nov 1994 08:49:37 GMT" as Unix ms; -1 when it has another form.
std::int64_t httpDateMs(const std::string& text) {
  std::tm parts{};
  // strptime returns null on a mismatch and otherwise the place where it stopped, so text left
  // over after GMT is refused too. timegm then reads the fields as UTC; the sample above gives
  // 784111777000.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') return -1;
  return static_cast<std::int64_t>(::timegm(&parts)) * 1000;
}

// The gateway's wall clock, UTC+8, as its records write it.
std::string utc8(std::int64_t unixMs) {
  // For example 1716170400999 loses its milliseconds, gains 28800 seconds and becomes
  // 2024-05-20T10:00:00.
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000 + 8 * 3600);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

TEST_F(GatewaySimRecords, ItsClockRunsRecordsLastSendDateAndTheDateHeaderOffTheTrueTime) {
  // A clock six minutes slow, a true one and one two hours fast. Seeding anew in each round
  // empties the records, so at(0) is that round's send.
  for (const std::int64_t offset : {std::int64_t{-360000}, std::int64_t{0}, std::int64_t{7200000}}) {
    SCOPED_TRACE(offset);
    seed({{"records", json::array()}, {"behaviour", {{"clockOffsetMs", offset}}}});
    const auto before = nowMs();
    const auto res =
        client_.Post("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam), "application/json");
    const auto after = nowMs();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);

    const json record = recordsOf(kPhone).at(0);
    const auto at = record["unixMs"].get<std::int64_t>();
    EXPECT_GE(at, before + offset);
    EXPECT_LE(at, after + offset);
    EXPECT_EQ(record["date"], utc8(at));
    // Equality, not a range: the answer and the record must carry the same clock reading.
    EXPECT_EQ(json::parse(res->body)["lastSendDate"], at);

    const std::int64_t date = httpDateMs(res->get_header_value("Date"));
    // The header has whole seconds only, so the lower bound is rounded down to its second; a send
    // at .999 may rightly carry a date 999 ms before it.
    EXPECT_GE(date, (before + offset) / 1000 * 1000) << res->get_header_value("Date");
    EXPECT_LE(date, after + offset) << res->get_header_value("Date");
    // Read from a record answer as well.
    const auto list = client_.Get("/sms/listDetail?username=demo&password=demo123");
    ASSERT_TRUE(list);
    EXPECT_LE(std::abs(httpDateMs(list->get_header_value("Date")) - (nowMs() + offset)), 2000);
  }
}

TEST_F(GatewaySimRecords, RecordDatesInEachForm) {
  struct Case {
    const char* form;
    std::function<json(std::int64_t)> expected;
  };
  // Each form is derived from the record's own unixMs, which stays a number whatever the form.
  // Positions 4, 7 and 10 of the ISO text are its two dashes and the T. The JSON type counts as
  // well: unixMs expects a number and unixMsText the same digits as a string.
  const Case cases[] = {
      {"iso", [](std::int64_t ms) { return json(utc8(ms)); }},
      {"space", [](std::int64_t ms) { return json(utc8(ms).replace(10, 1, " ")); }},
      {"slash",
       [](std::int64_t ms) {
         std::string t = utc8(ms);
         t[4] = t[7] = '/';
         t[10] = ' ';
         return json(t);
       }},
      {"offset", [](std::int64_t ms) { return json(utc8(ms) + "+08:00"); }},
      {"unixMs", [](std::int64_t ms) { return json(ms); }},
      {"unixMsText", [](std::int64_t ms) { return json(std::to_string(ms)); }},
      {"unixS", [](std::int64_t ms) { return json(ms / 1000); }},
  };
  for (const Case& c : cases) {
    seed({{"records", json::array()}, {"behaviour", {{"recordDates", c.form}}}});
    postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam));
    const json record = recordsOf(kPhone).at(0);
    EXPECT_EQ(record["date"], c.expected(record["unixMs"].get<std::int64_t>())) << c.form;
    const json listed = getJson("/sms/listDetail?username=demo&password=demo123&phone=" + kPhone);
    EXPECT_EQ(listed["sendMessageDTOS"]["content"][0]["date"], record["date"]) << c.form;
  }
}

TEST_F(GatewaySimRecords, DateHeaderOnEveryAnswerUnlessLeftOutOrCannedWithItsOwn) {
  const auto check = client_.Post("/sms/check", "{}", "application/json");
  const auto control = client_.Get("/__sim/state");
  ASSERT_TRUE(check && control);
  EXPECT_LE(std::abs(httpDateMs(check->get_header_value("Date")) - nowMs()), 2000);
  EXPECT_TRUE(control->has_header("Date"));

  // Two faults on one path are used up in the order they were added: the first answer gets the
  // sim's own Date although its body is canned, the second the Date given with the fault, in place
  // of the sim's and not beside it.
  addFault({{"path", "/sms/check"}, {"status", 500}, {"body", "down"}});
  addFault({{"path", "/sms/check"}, {"status", 200}, {"body", "{}"}, {"headers", {{"Date", "yesterday"}}}});
  const auto canned = client_.Post("/sms/check", "{}", "application/json");
  const auto own = client_.Post("/sms/check", "{}", "application/json");
  ASSERT_TRUE(canned && own);
  EXPECT_GT(httpDateMs(canned->get_header_value("Date")), 0);
  EXPECT_EQ(own->get_header_value("Date"), "yesterday");
  EXPECT_EQ(own->get_header_value_count("Date"), 1u);

  seed({{"behaviour", {{"dateHeader", false}}}});
  const auto without = client_.Post("/sms/check", "{}", "application/json");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->has_header("Date"));
}

TEST_F(GatewaySimRecords, AListWithoutEndNeverSaysLastAndStartsOver) {
  json records = json::array();
  for (int id = 1; id <= 3; ++id) records.push_back({{"id", id}, {"recNum", kPhone}, {"type", "通知"}});
  seed({{"records", records}, {"behaviour", {{"listEnds", false}}}});
  const std::string base = "/sms/listDetail?username=demo&password=demo123&size=2&phone=" + kPhone + "&page=";
  // Newest first, two to a page: the three records fill pages 1 and 2, and page 3 begins again at
  // record 3. The query counts pages from 1 while "number" in the answer counts from 0, so page=3
  // answers with number 2.
  const std::vector<std::vector<int>> pages = {{3, 2}, {1}, {3, 2}, {1}, {3, 2}};
  for (std::size_t page = 0; page < pages.size(); ++page) {
    const json dtos = getJson(base + std::to_string(page + 1))["sendMessageDTOS"];
    std::vector<int> ids;
    for (const json& record : dtos["content"]) ids.push_back(record["id"]);
    EXPECT_EQ(ids, pages[page]) << "page " << page + 1;
    EXPECT_EQ(dtos["last"], false);
    EXPECT_EQ(dtos["number"], page);
    EXPECT_FALSE(dtos.contains("totalPages"));
    EXPECT_FALSE(dtos.contains("totalElements"));
  }
  // Nothing to list: an empty page, as any list ends.
  EXPECT_TRUE(
      getJson("/sms/listDetail?username=demo&password=demo123&size=2&page=1&phone=13999999999")["sendMessageDTOS"]
                                                                                               ["content"]
                                                                                                   .empty());
}

TEST_F(GatewaySimRecords, TemplatesEditedAfterSendsKeepTheRecords) {
  seed({{"records", json::array()}});
  postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam));
  const json before = state();

  // Both forms of an edit: a bare string replaces the content and leaves the type as it was, while
  // an object sets both and can add a new template.
  const json answer =
      postJson("/__sim/templates", R"({"SMS_01":"新的${name}","T9":{"content":"九","type":"会员关怀"}})");
  EXPECT_EQ(answer["SMS_01"], (json{{"content", "新的${name}"}, {"type", "通知"}}));
  EXPECT_EQ(answer["T9"]["type"], "会员关怀");
  const json after = state();
  EXPECT_EQ(after["records"], before["records"]);
  EXPECT_EQ(after["account"], before["account"]);
  EXPECT_EQ(after["templates"]["SMS_02"], before["templates"]["SMS_02"]);
  EXPECT_EQ(getJson("/sms/template/demo/T9")["type"], "会员关怀");

  postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam));
  const json records = recordsOf(kPhone);
  ASSERT_EQ(records.size(), 2u);
  // A record keeps the text as it was rendered at the time of its send, so the edit reaches the
  // second record only.
  EXPECT_NE(records[0]["content"], records[1]["content"]);
  EXPECT_EQ(records[1]["content"], "新的张三");

  // The second text pairs a good entry with a bad one, so the unchanged templates checked below
  // prove that an edit is taken whole or not at all.
  for (const char* bad : {R"({"SMS_01":5})", R"({"SMS_01":"ok","SMS_02":{"type":"通知"}})", "[]", "not json"})
    EXPECT_EQ(postJson("/__sim/templates", bad, 400)["status"], 400) << bad;
  EXPECT_EQ(state()["templates"], after["templates"]) << "a refused edit changes nothing";
  EXPECT_EQ(getJson("/__sim/templates", 405)["status"], 405);
  // Two sends and the one template read make three.
  EXPECT_EQ(requests().size(), 3u) << "the edit is not in the request log";
}

TEST_F(GatewaySimRecords, BehaviourSeedsAreCheckedAndShown) {
  // In turn: not an object, an unknown form name, a number given as text, a number and a text
  // where a boolean belongs, and an unknown member.
  for (const char* bad :
       {R"({"behaviour":[]})", R"({"behaviour":{"recordDates":"roman"}})", R"({"behaviour":{"clockOffsetMs":"60"}})",
        R"({"behaviour":{"listEnds":1}})", R"({"behaviour":{"dateHeader":"no"}})", R"({"behaviour":{"speed":1}})"})
    EXPECT_EQ(postJson("/__sim/state", bad, 400)["status"], 400) << bad;
  const json shown = postJson("/__sim/state", R"({"behaviour":{"clockOffsetMs":-5,"listEnds":false}})")["behaviour"];
  EXPECT_EQ(shown, (json{{"clockOffsetMs", -5}, {"recordDates", "iso"}, {"dateHeader", true}, {"listEnds", false}}));
  EXPECT_EQ(postJson("/__sim/state", "{}")["behaviour"]["clockOffsetMs"], 0) << "a new seed starts from the defaults";
}

} // namespace
} // namespace plovex::sim::test

namespace plovex::sim::test {
namespace {

// A record that lags: a send shows in the list only recordLagMs after it was
// taken, while its record, balance and lastSendDate change at once.
TEST_F(GatewaySimRecords, ALaggingRecordListsASendOnlyAfterItsLag) {
  seed({{"records", json::array()}, {"behaviour", {{"recordLagMs", 1500}}}});
  EXPECT_EQ(state()["behaviour"]["recordLagMs"], 1500);
  const long long before = amount();
  // Read before the send leaves, so the time counted from here is never shorter than the time
  // since the sim took it.
  const auto taken = Clock::now();
  EXPECT_EQ(postJson("/sms/send", sendBody("demo", "demo123", kPhone, "SMS_01", kParam))["message"], "");
  const std::string list = "/sms/listDetail?username=demo&password=demo123&phone=" + kPhone;
  EXPECT_EQ(amount(), before - 1);
  EXPECT_EQ(recordsOf(kPhone).size(), 1u);
  const json early = getJson(list);
  // The clock is read after the list has answered: if less than the lag has passed even now, the
  // answer surely fell inside it. On a slower run the list may rightly show the send, so nothing
  // is checked.
  if (Clock::now() - taken < 1500ms) {
    EXPECT_TRUE(early["sendMessageDTOS"]["content"].empty()) << early.dump();
  }
  std::this_thread::sleep_until(taken + 1600ms);
  EXPECT_EQ(getJson(list)["sendMessageDTOS"]["content"].size(), 1u);
  postJson("/__sim/state", json{{"behaviour", {{"recordLagMs", -1}}}}.dump(), 400);
  EXPECT_EQ(state()["behaviour"]["recordLagMs"], 1500) << "a bad seed changes nothing";
}

// dropFirst: the list's first entry left out, its counts as they were.
TEST_F(GatewaySimRecords, APageThatLosesItsFirstEntryKeepsItsCounts) {
  json records = json::array();
  for (int id = 1; id <= 3; ++id) records.push_back({{"id", id}, {"recNum", kPhone}, {"type", "通知"}});
  seed({{"records", records}});
  addFault({{"path", "/sms/listDetail"}, {"dropFirst", true}, {"times", 1}});
  const std::string list = "/sms/listDetail?username=demo&password=demo123&size=20&phone=" + kPhone;
  const json lost = getJson(list)["sendMessageDTOS"];
  EXPECT_EQ(lost["content"].size(), 2u);
  // The counts still speak of three entries while the content holds two, so a reader can notice
  // the loss only by comparing them.
  EXPECT_EQ(lost["numberOfElements"], 3);
  EXPECT_EQ(lost["totalElements"], 3);
  EXPECT_EQ(getJson(list)["sendMessageDTOS"]["content"].size(), 3u) << "once only";
  // dropFirst alters a real list answer, so a fault that also sets a status is refused.
  postJson("/__sim/fault", json{{"path", "/sms/listDetail"}, {"dropFirst", true}, {"status", 200}}.dump(), 400);
}

TEST(GatewaySimCommandLine, RecordLagIsTheStartUpStatesAndChecked) {
  RunningSim sim({"--record-lag", "2500"});
  httplib::Client client("127.0.0.1", sim.port());
  const auto res = client.Get("/__sim/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["behaviour"]["recordLagMs"], 2500);
  // Negative, not a number, and no value at all. The first element spells out its type because the
  // loop's braced list cannot deduce one from the bare braces that follow.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--record-lag", "-1"}, {"--record-lag", "soon"}, {"--record-lag"}}) {
    const RunResult run = runToEnd(args);
    EXPECT_EQ(run.exitStatus, 2) << args.back();
  }
  EXPECT_NE(runToEnd({"--help"}).out.find("--record-lag"), std::string::npos);
  EXPECT_NE(runToEnd({"--help"}).out.find("dropFirst"), std::string::npos);
}

} // namespace
} // namespace plovex::sim::test
