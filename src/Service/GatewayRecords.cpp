#include "Service/GatewayRecords.h"

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"
#include "SMS/SendDTO.h"
#include "Service/AccountCheck.h"
#include "Service/Preview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <thread>

namespace plovex {

namespace {

// The most pages one record query is followed through: a gateway that never
// says "last" must not keep the reader forever.
constexpr int kMaxRecordPages = 10000;
// The configuration's page size when it gives none, and the most asked for.
constexpr int32_t kDefaultRecordPageSize = 100;
constexpr int32_t kMaxRecordPageSize = 1000;

// Keeps the answer's body as it came: the record entries are read whole,
// content not cut to a grid column and dates as the gateway wrote them.
class TBodyCapture final : public IResponseAdapter {
public:
  void SetResponse(const TRESTResponse* response) override { FResponse = response; }
  void Rebuild() override { Body = FResponse ? FResponse->Content : std::string(); }
  std::string Body;

private:
  const TRESTResponse* FResponse = nullptr;
};

[[noreturn]] void Unreadable(const std::string& why) {
  throw EGatewayRecordUnreadable("网关的发送记录无法读取: " + why);
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The wall-clock reading of a civil time in this machine's zone.
int64_t LocalCivilToUnixMs(const CivilDateTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1; // let the zone rules decide
  const std::time_t seconds = std::mktime(&tm);
  return static_cast<int64_t>(seconds) * 1000 + c.millisecond;
}

int64_t UtcCivilToUnixMs(const CivilDateTime& c) {
  const int64_t days = DaysFromCivil(c.year, c.month, c.day);
  return ((days * 24 + c.hour) * 60 + c.minute) * 60000 + int64_t{c.second} * 1000 + c.millisecond;
}

bool IsTrue(const json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  return value->is_number_integer() && value->get<int64_t>() == 1;
}

std::string MemberText(const json& object, std::string_view name) {
  const json* member = FindMemberIgnoringCase(object, name);
  return member ? JsonValueText(*member) : std::string();
}

TGatewayRecord RecordOf(const json& entry) {
  if (!entry.is_object()) Unreadable("记录不是对象");
  TGatewayRecord r;
  r.phone = MemberText(entry, "recNum");
  r.type = MemberText(entry, "type");
  r.content = MemberText(entry, "content");
  r.success = IsTrue(FindMemberIgnoringCase(entry, "success"));
  r.dateText = MemberText(entry, "date");
  r.unixMs = GatewayRecordUnixMs(r.dateText);
  r.json = ToCompactJson(entry);
  return r;
}

} // namespace

std::vector<int64_t> GatewayRecordReadings(const std::string& dateText) {
  const std::string_view t = dateText;
  CivilDateTime c;
  if (!Digits(t, 0, 4, c.year) || t.size() < 16 || t[4] != '-' || !Digits(t, 5, 2, c.month) || t[7] != '-' ||
      !Digits(t, 8, 2, c.day) || (t[10] != 'T' && t[10] != ' ') || !Digits(t, 11, 2, c.hour) || t[13] != ':' ||
      !Digits(t, 14, 2, c.minute))
    return {};
  std::size_t at = 16;
  if (at < t.size() && t[at] == ':') {
    if (!Digits(t, at + 1, 2, c.second)) return {};
    at += 3;
    if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
      std::size_t digits = 0;
      int ms = 0;
      for (++at; at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])); ++at, ++digits)
        if (digits < 3) ms = ms * 10 + (t[at] - '0');
      if (digits == 0) return {};
      for (std::size_t d = digits; d < 3; ++d) ms *= 10;
      c.millisecond = ms; // further digits are cut, not rounded
    }
  }
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59)
    return {};

  if (at == t.size()) {
    // The gateway's own wall clock without a zone: see TGatewayRecord::unixMs.
    const int64_t asUtc8 = UtcCivilToUnixMs(c) - int64_t{8} * 3600 * 1000;
    const int64_t asLocal = LocalCivilToUnixMs(c);
    if (asLocal == asUtc8) return {asUtc8};
    return {asUtc8, asLocal};
  }
  if (t[at] == 'Z' && at + 1 == t.size()) return {UtcCivilToUnixMs(c)};
  if (t[at] != '+' && t[at] != '-') return {};
  const int sign = t[at] == '+' ? 1 : -1;
  int hours = 0, minutes = 0;
  if (!Digits(t, at + 1, 2, hours)) return {};
  const std::size_t rest = at + 3;
  if (rest == t.size()) {
    // "+08"
  } else if (t[rest] == ':' && rest + 3 == t.size() && Digits(t, rest + 1, 2, minutes)) {
    // "+08:00"
  } else if (rest + 2 == t.size() && Digits(t, rest, 2, minutes)) {
    // "+0800"
  } else {
    return {};
  }
  if (hours > 23 || minutes > 59) return {};
  return {UtcCivilToUnixMs(c) - sign * (int64_t{hours} * 60 + minutes) * 60000};
}

std::optional<int64_t> GatewayRecordUnixMs(const std::string& dateText) {
  const std::vector<int64_t> readings = GatewayRecordReadings(dateText);
  if (readings.empty()) return std::nullopt;
  // A record is of a send already made: a reading that puts it in the
  // future (beyond the clocks' skew) is the wrong zone.
  const int64_t latestPossible =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      kRecordSkew.count();
  const int64_t later = *std::max_element(readings.begin(), readings.end());
  return later <= latestPossible ? later : *std::min_element(readings.begin(), readings.end());
}

bool RecordAtOrAfter(const TGatewayRecord& record, int64_t markUnixMs) {
  return record.unixMs && *record.unixMs >= markUnixMs - kRecordSkew.count();
}

int64_t LocalDateTimeToUnixMs(double localDateTime) { return LocalCivilToUnixMs(DecodeDateTime(localDateTime)); }

TGatewayRecordReader::TGatewayRecordReader(HttpLimits limits, std::chrono::milliseconds pace)
    : FService(CreateAccountCheck(std::move(limits))), FPace(pace) {}

TGatewayRecordReader::~TGatewayRecordReader() = default;

void TGatewayRecordReader::Pace() {
  const auto due = FLast + FPace;
  if (FLast != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < due)
    std::this_thread::sleep_until(due);
  FLast = std::chrono::steady_clock::now();
}

std::vector<TGatewayRecord> TGatewayRecordReader::Records(const std::string& phone, const std::string& type) {
  std::vector<TGatewayRecord> found;
  std::string previousPage;
  for (int page = 1; page <= kMaxRecordPages; ++page) {
    const int32_t size = GetSMSConfig().pageSize;
    const TSendMessageInquiry inquiry =
        AccountRecordInquiry(phone, type, page, size < 1 ? kDefaultRecordPageSize : std::min(size, kMaxRecordPageSize));

    Pace();
    TBodyCapture body;
    TPageResult summary;
    FService->GetLastDetail(body, inquiry, summary);

    const TJsonValue doc = ParseJsonDocument(body.Body);
    if (!doc.IsAssigned() || !doc.Json().is_object()) Unreadable(body.Body.empty() ? "应答为空" : "应答不是JSON对象");
    const json* dtos = FindMemberIgnoringCase(doc.Json(), "sendMessageDTOS");
    const json* content = dtos && dtos->is_object() ? FindMemberIgnoringCase(*dtos, "content") : nullptr;
    if (!content || !content->is_array()) Unreadable("应答没有 sendMessageDTOS.content");

    if (content->empty()) break;
    // A gateway that ignores the page number would hand out the first page
    // until the bound: the record would be read many times over.
    std::string pageText = ToCompactJson(*content);
    if (pageText == previousPage) Unreadable("第 " + std::to_string(page) + " 页与上一页相同");
    previousPage = std::move(pageText);
    for (const json& entry : *content) {
      TGatewayRecord record = RecordOf(entry);
      // The gateway matches the phone as a prefix.
      if (record.phone == phone) found.push_back(std::move(record));
    }
    if (summary.page.last) break;
    if (summary.page.totalPages > 0 && page >= summary.page.totalPages) break;
  }
  return found;
}

std::vector<TGatewayRecord> TGatewayRecordReader::Records(const std::string& phone) {
  std::vector<TGatewayRecord> found;
  for (const char* type : kRecordTypes) {
    std::vector<TGatewayRecord> ofType = Records(phone, type);
    found.insert(found.end(), std::make_move_iterator(ofType.begin()), std::make_move_iterator(ofType.end()));
  }
  return found;
}

std::string TGatewayRecordReader::FilledText(const std::string& content) {
  const std::string code = ContentTemplateCode(ParseJsonDocument(content));
  auto it = FTemplates.find(code);
  if (it == FTemplates.end()) {
    Pace();
    std::string text = FService->GetTemplateById(code);
    // An empty answer names no template: nothing could be filled from it.
    if (text.empty()) throw EGatewayRecordUnreadable("短信模板 " + code + " 无法读取: 网关没有返回内容");
    it = FTemplates.emplace(code, std::move(text)).first;
  }
  return TPlovexPreview::Fill(it->second, content);
}

} // namespace plovex
