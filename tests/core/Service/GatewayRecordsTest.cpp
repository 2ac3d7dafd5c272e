#include "Service/GatewayRecords.h"

#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"
#include "Service/Preview.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

#include <chrono>
#include <optional>

namespace plovex {
namespace {

using nlohmann::json;

using test::ScopedZone;

constexpr int64_t k10hUtc = 1716199200000;  // 2024-05-20T10:00:00Z
constexpr int64_t k10hUtc8 = 1716170400000; // 2024-05-20T10:00:00+08:00
constexpr int64_t kHour = 3600000;

TEST(GatewayRecordTime, ReadsOffsetsExactlyAndWallClockAsTheLaterZone) {
  struct Case {
    const char* zone;
    const char* text;
    std::optional<int64_t> unixMs;
  };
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
      {"UTC", "2024/05/20 10:00:00", std::nullopt},
      {"UTC", "1716170400000", std::nullopt},
      {"UTC", " 2024-05-20T10:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(GatewayRecordUnixMs(c.text), c.unixMs) << c.zone << " " << c.text;
  }
}

// A record of a send just made, its wall clock written in one zone and read
// on a machine in another: the reading that lies in the future is the wrong
// one, so the record keeps its true time (an older record then stays older).
TEST(GatewayRecordTime, AReadingInTheFutureIsTheWrongZone) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      1000 * 1000;
  const auto wallClock = [](int64_t unixMs, int offsetHours) {
    CivilDateTime c = DecodeDateTime(UnixSecondsToDateTime(unixMs / 1000 + offsetHours * 3600));
    return FormatDateTime(EncodeDateTime(c), "yyyy-MM-dd") + "T" + FormatDateTime(EncodeDateTime(c), "HH:mm:ss");
  };
  ScopedZone zone("UTC");
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now, 8)), now) << "UTC+8 text on a UTC machine";
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now, 0)), now) << "this machine's wall clock";
  EXPECT_EQ(GatewayRecordUnixMs(wallClock(now - kHour, 8)), now - kHour) << "an hour old stays an hour old";
}

TEST(GatewayRecordTime, AWallClockDateHasBothReadingsTheGatewaysFirst) {
  struct Case {
    const char* zone;
    const char* text;
    std::vector<int64_t> readings;
  };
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

TEST(GatewayRecordTime, LocalDateTimeFollowsTheMachineZone) {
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
  for (const Case& c : {Case{mark, true}, Case{mark + 1, true}, Case{mark - skew, true}, Case{mark - skew - 1, false},
                        Case{std::nullopt, false}}) {
    TGatewayRecord r;
    r.unixMs = c.unixMs;
    EXPECT_EQ(RecordAtOrAfter(r, mark), c.after) << (c.unixMs ? *c.unixMs - mark : 0);
  }
}

json Record(const std::string& phone, const std::string& type, const std::string& date, bool success = true,
            const std::string& content = "内容") {
  return {{"date", date},       {"type", type},     {"ip", "127.0.0.1"}, {"resultMsg", "成功"},
          {"success", success}, {"shopName", "店"}, {"model", "API"},    {"content", content},
          {"totalAmount", 1},   {"recNum", phone},  {"remark", ""}};
}

class GatewayRecords : public test::ServiceTest {
protected:
  std::size_t ListRequests() {
    std::size_t n = 0;
    for (const auto& r : Received()) n += r["path"] == "/sms/listDetail";
    return n;
  }
};

TEST_F(GatewayRecords, EveryPageOfThePhoneAndTypeOnly) {
  json records = json::array();
  for (int i = 0; i < 45; ++i)
    records.push_back(Record("13800000001", "通知", "2024-05-20T10:" + std::to_string(10 + i) + ":00", i % 7 != 0));
  records.push_back(Record("138000000012", "通知", "2024-05-20T11:00:00")); // longer: the gateway's prefix match
  records.push_back(Record("13800000001", "营销", "2024-05-20T12:00:00+08:00"));
  records.push_back(Record("13800000002", "通知", "2024-05-20T12:00:00"));
  sim->Seed({{"records", records}});

  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const auto notices = reader.Records("13800000001", "通知");
  ASSERT_EQ(notices.size(), 45u);
  EXPECT_EQ(ListRequests(), 3u); // 20 + 20 + 5: the third page is the last
  for (const auto& r : notices) {
    EXPECT_EQ(r.phone, "13800000001");
    EXPECT_EQ(r.type, "通知");
    EXPECT_TRUE(r.unixMs.has_value()) << r.dateText;
    EXPECT_EQ(json::parse(r.json)["recNum"], "13800000001");
  }
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& r) { return !r.success; }), 7);

  sim->ClearRequests();
  const auto all = reader.Records("13800000001");
  EXPECT_EQ(all.size(), 46u);
  EXPECT_EQ(ListRequests(), 3u + 1u + 1u); // 通知 3 pages, 验证码 and 营销 one each
  const auto targets = Received();
  EXPECT_NE(targets[0]["target"].get<std::string>().find("phone=13800000001&smsType=%E9%80%9A%E7%9F%A5"),
            std::string::npos);

  // No page size configured: a sensible one, not zero.
  SMSConfig().pageSize = 0;
  sim->ClearRequests();
  EXPECT_EQ(reader.Records("13800000001", "通知").size(), 45u);
  EXPECT_NE(Received()[0]["target"].get<std::string>().find("&size=100"), std::string::npos);
  EXPECT_EQ(ListRequests(), 1u);
}

TEST_F(GatewayRecords, StopsAtLastAnEmptyPageOrTheLastOfTotalPages) {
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
    ASSERT_EQ(found.size(), c.records) << c.name;
    EXPECT_TRUE(found[0].success) << c.name;
    EXPECT_EQ(found[0].unixMs, k10hUtc) << c.name;
    EXPECT_EQ(found[0].content, "x") << c.name;
  }
}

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
    json fault = c.fault;
    fault["path"] = "/sms/listDetail";
    sim->Fault(fault);
    EXPECT_ANY_THROW(reader.Records("13800000001", "通知")) << c.name;
  }
  // The same page again, never "last": the gateway does not page.
  sim->ClearFaults();
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 200},
              {"times", -1},
              {"body", R"({"sendMessageDTOS":{"content":[{"recNum":"13800000001","date":"2024-05-20T10:00:00Z"}]}})"}});
  sim->ClearRequests();
  EXPECT_THROW(reader.Records("13800000001", "通知"), EGatewayRecordUnreadable);
  EXPECT_EQ(Received().size(), 2u);

  sim->ClearFaults();
  sim->Fault({{"path", "/sms/listDetail"},
              {"status", 401},
              {"body", R"({"path":"p","error":"e","exception":"x","message":"m"})"}});
  EXPECT_THROW(reader.Records("13800000001", "通知"), EPlovexHTTPException);
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", "[]"}});
  EXPECT_THROW(reader.Records("13800000001", "通知"), EGatewayRecordUnreadable);
}

TEST_F(GatewayRecords, AnUnreachableGatewayThrowsWithoutThePassword) {
  SMSConfig().api.baseUri = "http://127.0.0.1:1";
  SMSConfig().account.password = "secret-pw";
  TGatewayRecordReader reader({std::chrono::milliseconds(500), std::chrono::milliseconds(500)},
                              std::chrono::milliseconds(0));
  try {
    reader.Records("13800000001", "通知");
    FAIL() << "no exception";
  } catch (const ERESTException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos) << e.what();
  }
}

TEST_F(GatewayRecords, RequestsArePaced) {
  json records = json::array();
  for (int i = 0; i < 45; ++i) records.push_back(Record("13800000001", "通知", "2024-05-20T10:00:00"));
  sim->Seed({{"records", records}});
  TGatewayRecordReader reader({}, std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.Records("13800000001", "通知").size(), 45u);
  // Three requests: two pauses at least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(GatewayRecords, FilledTextFetchesEachTemplateOnce) {
  const json templates = sim->State()["templates"];
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const std::string first = reader.FilledText(R"({"sms_template_code":"SMS_02","code":"1234"})");
  const std::string second = reader.FilledText(R"({"sms_template_code":"SMS_02","code":"5678"})");
  const std::string other = reader.FilledText(R"({"sms_template_code":"1001","name":"张三","points":12})");
  EXPECT_EQ(first, TPlovexPreview::Fill(templates["SMS_02"]["content"].get<std::string>(), R"({"code":"1234"})"));
  EXPECT_NE(first, second);
  EXPECT_NE(second.find("5678"), std::string::npos) << second;
  EXPECT_NE(other.find("张三"), std::string::npos) << other;
  EXPECT_NE(other.find("12"), std::string::npos) << other;
  std::size_t templateRequests = 0;
  for (const auto& r : Received()) templateRequests += r["path"].get<std::string>().rfind("/sms/template/", 0) == 0;
  EXPECT_EQ(templateRequests, 2u);

  EXPECT_THROW(reader.FilledText(R"({"sms_template_code":"NOPE"})"), EPlovexHTTPException);
  EXPECT_ANY_THROW(reader.FilledText("not json"));
  EXPECT_ANY_THROW(reader.FilledText(R"({"name":"no template"})"));
  sim->Fault({{"path", "/sms/template/*"}, {"status", 200}, {"body", ""}});
  EXPECT_THROW(reader.FilledText(R"({"sms_template_code":"SMS_01"})"), EGatewayRecordUnreadable);
}

} // namespace
} // namespace plovex
