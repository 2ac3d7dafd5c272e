#include "Service/GatewayRecords.h"

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"
#include "SMS/InquiryDTO.h"
#include "SMS/SendDTO.h"
#include "Service/AccountCheck.h"
#include "Service/Preview.h"
#include "Service/ServiceBase.h"
#include "Service/StaffText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace plovex {

// The record and template requests of the account service, keeping the
// whole answer: the record entries are read whole (content not cut to a grid
// column, dates as the gateway wrote them), and the template's type and the
// answers' Date headers are needed too.
class TGatewayRecordReader::TService final : public TServiceBase {
public:
  using TServiceBase::TServiceBase;

  // Throws as the account service does: transport, 5xx, a gateway error.
  const TRESTResponse& Get(const std::string& resource) {
    FSmsHttp->GetSync(resource, FhttpResult);
    CheckLastResult();
    return FSmsHttp->LastResponse();
  }
  const TRESTResponse& Post(const std::string& resource, const std::string& body) {
    FSmsHttp->PostSync(resource, body, FhttpResult);
    CheckLastResult();
    return FSmsHttp->LastResponse();
  }
  const TRESTResponse& LastResponse() const { return FSmsHttp->LastResponse(); }
};

namespace {

// The configuration's page size when it gives none, and the most asked for.
constexpr int32_t kDefaultRecordPageSize = 100;
constexpr int32_t kMaxRecordPageSize = 1000;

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

// A 200 answer that carries the gateway's own error (a busy gateway, too
// many queries) holds no record at all, whatever list it comes with.
std::optional<std::string> ErrorInAnswer(const json& doc) {
  const json* success = FindMemberIgnoringCase(doc, "success");
  const json* code = FindMemberIgnoringCase(doc, "code");
  const auto said = [&]() {
    for (const char* name : {"message", "msg", "error", "errorMsg"})
      if (const json* m = FindMemberIgnoringCase(doc, name); m && !m->is_null()) {
        const std::string text = JsonValueText(*m);
        if (!text.empty() && text != "false" && text != "0") return text;
      }
    return std::string();
  };
  if (success && !IsTrue(success)) return said().empty() ? std::string("success 为 false") : said();
  bool codeSaysSuccess = false;
  if (code && !code->is_null()) {
    std::string text = JsonValueText(*code);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    codeSaysSuccess = text == "0" || text == "200" || text == "success" || text == "ok";
    if (!codeSaysSuccess) return "code " + JsonValueText(*code) + (said().empty() ? std::string() : " " + said());
  }
  if (IsTrue(success) || codeSaysSuccess) return std::nullopt;
  if (const std::string text = said(); !text.empty()) return text;
  return std::nullopt;
}

std::optional<int64_t> IntegerMember(const json& object, std::string_view name) {
  const json* member = FindMemberIgnoringCase(object, name);
  if (!member || !member->is_number_integer()) return std::nullopt;
  return member->get<int64_t>();
}

TGatewayRecord RecordOf(const json& entry) {
  if (!entry.is_object()) Unreadable("记录不是对象");
  TGatewayRecord r;
  r.id = MemberText(entry, "id");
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
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    // A Unix time; its length tells seconds from milliseconds (10 and 13
    // digits today), other lengths are no time of this era.
    if (t.size() < 9 || t.size() > 14) return {};
    int64_t value = 0;
    for (char ch : t) value = value * 10 + (ch - '0');
    if (t.size() <= 11) return {value * 1000};
    return {value};
  }
  CivilDateTime c;
  const char sep = t.size() > 4 ? t[4] : '-';
  if (!Digits(t, 0, 4, c.year) || t.size() < 16 || (sep != '-' && sep != '/') || !Digits(t, 5, 2, c.month) ||
      t[7] != sep || !Digits(t, 8, 2, c.day) || (t[10] != 'T' && t[10] != ' ') || !Digits(t, 11, 2, c.hour) ||
      t[13] != ':' || !Digits(t, 14, 2, c.minute))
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

std::optional<int64_t> HttpDateUnixMs(const std::string& value) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view t = value;
  if (t.size() != 29 || t.substr(3, 2) != ", " || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
      t[22] != ':' || t.substr(25) != " GMT")
    return std::nullopt;
  CivilDateTime c;
  if (!Digits(t, 5, 2, c.day) || !Digits(t, 12, 4, c.year) || !Digits(t, 17, 2, c.hour) ||
      !Digits(t, 20, 2, c.minute) || !Digits(t, 23, 2, c.second))
    return std::nullopt;
  c.month = 0;
  for (int m = 0; m < 12; ++m)
    if (t.substr(8, 3) == kMonths[m]) c.month = m + 1;
  if (c.month == 0 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 || c.minute > 59 ||
      c.second > 60)
    return std::nullopt;
  if (c.second == 60) c.second = 59; // a leap second
  return UtcCivilToUnixMs(c);
}

TGatewayRecordReader::TGatewayRecordReader(HttpLimits limits, std::chrono::milliseconds pace)
    : FService(std::make_unique<TService>(std::move(limits))), FPace(pace) {}

TGatewayRecordReader::~TGatewayRecordReader() = default;

void TGatewayRecordReader::Pace() {
  const auto due = FLast + FPace;
  if (FLast != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < due)
    std::this_thread::sleep_until(due);
  FLast = std::chrono::steady_clock::now();
}

void TGatewayRecordReader::Measure() {
  const TRESTResponse& r = FService->LastResponse();
  if (r.SentUnixMs == 0 || r.AnsweredUnixMs == 0) return;
  for (const auto& [name, value] : r.Headers) {
    if (!SameNameIgnoringAsciiCase(name, "Date")) continue;
    const std::optional<int64_t> date = HttpDateUnixMs(value);
    if (!date) return;
    // The gateway read *date (whole seconds) at some moment between sending
    // and answering by our clock.
    const int64_t low = *date - r.AnsweredUnixMs;
    const int64_t high = *date + 1000 - r.SentUnixMs;
    // The lowest bound of all answers: the earliest the gateway's clock can
    // have read at our mark.
    FOffsetLow = FOffsetLow ? std::min(*FOffsetLow, low) : low;
    FOffsetHigh = FOffsetHigh ? std::max(*FOffsetHigh, high) : high;
    return;
  }
}

std::vector<TGatewayRecord> TGatewayRecordReader::Records(const std::string& phone, const std::string& type) {
  return ReadRecords(phone, type, std::nullopt);
}

std::vector<TGatewayRecord> TGatewayRecordReader::Records(const std::string& phone, const std::string& type,
                                                          int64_t notBeforeMs) {
  return ReadRecords(phone, type, notBeforeMs);
}

std::vector<TGatewayRecord> TGatewayRecordReader::ReadRecords(const std::string& phone, const std::string& type,
                                                              std::optional<int64_t> notBeforeMs) {
  std::vector<TGatewayRecord> found;
  std::string previousPage;
  // The latest reading of the entry read last: each must not be newer than
  // the one before it for the order to be trusted.
  std::optional<int64_t> previousAt;
  bool ordered = true;
  std::size_t listed = 0; // entries of every page so far, any phone
  for (int page = 1;; ++page) {
    // A gateway that never says "last" and hands out page after page must
    // not keep the reader forever, nor be taken as read to its end.
    if (page > kMaxRecordPages)
      Unreadable("类型 " + type + " 的记录超过 " + std::to_string(kMaxRecordPages) + " 页仍未结束");
    const int32_t size = GetSMSConfig().pageSize;
    const TSendMessageInquiry inquiry =
        AccountRecordInquiry(phone, type, page, size < 1 ? kDefaultRecordPageSize : std::min(size, kMaxRecordPageSize));

    Pace();
    const TRESTResponse& answer = FService->Get(GetSMSConfig().api.listDetail + ToQueryString(inquiry));
    Measure();
    const std::string& body = answer.Content;

    const TJsonValue doc = ParseJsonDocument(body);
    if (!doc.IsAssigned() || !doc.Json().is_object()) Unreadable(body.empty() ? "应答为空" : "应答不是JSON对象");
    if (const auto error = ErrorInAnswer(doc.Json())) Unreadable("网关答复错误: " + *error);
    const json* dtos = FindMemberIgnoringCase(doc.Json(), "sendMessageDTOS");
    const json* content = dtos && dtos->is_object() ? FindMemberIgnoringCase(*dtos, "content") : nullptr;
    if (!content || !content->is_array()) Unreadable("应答没有 sendMessageDTOS.content");
    // A page shorter than it says it is lost entries on the way.
    if (const auto elements = IntegerMember(*dtos, "numberOfElements");
        elements && *elements != static_cast<int64_t>(content->size()))
      Unreadable("第 " + std::to_string(page) + " 页应有 " + std::to_string(*elements) + " 条, 只收到 " +
                 std::to_string(content->size()) + " 条");
    if (const auto total = IntegerMember(*dtos, "totalElements");
        total && content->empty() && *total > static_cast<int64_t>(listed))
      Unreadable("记录应有 " + std::to_string(*total) + " 条, 只收到 " + std::to_string(listed) + " 条");
    listed += content->size();

    if (content->empty()) break;
    // A gateway that ignores the page number would hand out the first page
    // until the bound: the record would be read many times over.
    std::string pageText = ToCompactJson(*content);
    if (pageText == previousPage) Unreadable("第 " + std::to_string(page) + " 页与上一页相同");
    previousPage = std::move(pageText);
    for (const json& entry : *content) {
      TGatewayRecord record = RecordOf(entry);
      if (notBeforeMs && ordered) {
        const std::vector<int64_t> readings = GatewayRecordReadings(record.dateText);
        if (readings.empty()) {
          ordered = false;
        } else {
          const int64_t at = *std::max_element(readings.begin(), readings.end());
          if (previousAt && at > *previousAt) ordered = false;
          previousAt = at;
        }
      }
      // The gateway matches the phone as a prefix.
      if (record.phone == phone) found.push_back(std::move(record));
    }
    // Every later page is older still.
    if (notBeforeMs && ordered && previousAt && *previousAt < *notBeforeMs) break;
    const THTTPResult& summary = FService->LastResult();
    const int32_t totalPages = summary.I("sendMessageDTOS.totalPages");
    if (summary.B("sendMessageDTOS.last") || (totalPages > 0 && page >= totalPages)) {
      if (const auto total = IntegerMember(*dtos, "totalElements"); total && *total > static_cast<int64_t>(listed))
        Unreadable("记录应有 " + std::to_string(*total) + " 条, 只收到 " + std::to_string(listed) + " 条");
      break;
    }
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

const TGatewayRecordReader::TTemplate& TGatewayRecordReader::Template(const std::string& code) {
  auto it = FTemplates.find(code);
  if (it == FTemplates.end()) {
    const TSMSConfig cfg = GetSMSConfig();
    Pace();
    FService->Get(ExpandTemplateApi(cfg.api.templateApi, cfg.account.username, code));
    Measure();
    const THTTPResult& r = FService->LastResult();
    TTemplate t{r.S("content"), r.S("type")};
    // An empty answer names no template: nothing could be filled from it.
    if (t.text.empty()) throw EGatewayRecordUnreadable("短信模板 " + code + " 无法读取: 网关没有返回内容");
    it = FTemplates.emplace(code, std::move(t)).first;
  }
  return it->second;
}

std::string TGatewayRecordReader::FilledText(const std::string& content) {
  return TPlovexPreview::Fill(Template(ContentTemplateCode(ParseJsonDocument(content))).text, content);
}

std::vector<TGatewayRecord> TGatewayRecordReader::Entries(const std::string& phone,
                                                          const std::vector<std::string>& types,
                                                          const std::set<std::string>& claimed) {
  // An entry listed under more than one type (a gateway that does not
  // filter by type) is still one send.
  std::vector<TGatewayRecord> entries;
  std::set<std::string> seen;
  for (const std::string& type : types)
    for (TGatewayRecord& record : Records(phone, type))
      if (!claimed.contains(record.Key()) && seen.insert(record.Key()).second) entries.push_back(std::move(record));
  return entries;
}

std::optional<int64_t> TGatewayRecordReader::LastSendUnixMs() {
  try {
    const TSMSConfig cfg = GetSMSConfig();
    if (cfg.api.checkApi.empty()) return std::nullopt;
    const json user = {{"username", cfg.account.username}, {"password", cfg.account.password}};
    Pace();
    const TRESTResponse& answer = FService->Post(cfg.api.checkApi, user.dump());
    Measure();
    const TJsonValue doc = ParseJsonDocument(answer.Content);
    if (!doc.IsAssigned() || !doc.Json().is_object() || ErrorInAnswer(doc.Json())) return std::nullopt;
    const json* last = FindMemberIgnoringCase(doc.Json(), "lastSendDate");
    if (!last) return std::nullopt;
    // Never sent from this account: older than any mark.
    if (last->is_null()) return int64_t{0};
    const std::vector<int64_t> readings = GatewayRecordReadings(JsonValueText(*last));
    // Only a time that carries its zone (a Unix time, an offset) is exact.
    if (readings.size() != 1 || !RecordDateIsZoned(JsonValueText(*last))) return std::nullopt;
    return readings.front();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

TRecordVerdict Verdict(TRecordVerdictKind kind, std::string detail, const TGatewayRecord* record = nullptr) {
  TRecordVerdict v;
  v.kind = kind;
  v.detail = std::move(detail);
  if (record) {
    v.recordJson = record->json;
    v.recordKey = record->Key();
  }
  return v;
}

TRecordVerdict Open(const std::string& why, bool retry = false) {
  TRecordVerdict v = Verdict(TRecordVerdictKind::Unknown, "网关发送记录无法确认(" + why + ")");
  v.retry = retry;
  return v;
}

// A record date as it stands: a zone-less one as if it were UTC (its zone
// is then part of the clock offset), one with a zone exactly.
struct TRawDate {
  int64_t ms = 0;
  bool zoned = false;
};
std::optional<TRawDate> RawDate(const std::string& text) {
  const std::vector<int64_t> readings = GatewayRecordReadings(text);
  if (readings.empty()) return std::nullopt;
  if (RecordDateIsZoned(text)) return TRawDate{readings.front(), true};
  return TRawDate{readings.front() + int64_t{8} * 3600 * 1000, false}; // the UTC+8 reading first
}

// The gateway's record clock (zone included) against ours, from the
// witness's entry: its date is the gateway's reading of a moment between the
// witness's request going out and its acceptance being written.
struct TWitnessFix {
  bool zoned = false;
  int64_t offsetLow = 0, offsetHigh = 0; // record date minus this machine's clock
  std::string dateText;
};
std::optional<TWitnessFix> FixOf(const std::vector<TGatewayRecord>& entries, const std::string& text,
                                 const TRecordWitness& w) {
  const TGatewayRecord* best = nullptr;
  std::optional<TRawDate> bestAt;
  for (const TGatewayRecord& record : entries) {
    if (record.content != text) continue;
    const std::optional<TRawDate> at = RawDate(record.dateText);
    if (!at) continue;
    // Its date must be possible for the witness's send on a clock within
    // the hour of ours, in any zone when it has none.
    const int64_t early = w.begunAt - kUnmeasuredRecordSkew.count() + (at->zoned ? 0 : kEarliestZone.count());
    const int64_t late = w.doneAt + kUnmeasuredRecordSkew.count() + (at->zoned ? 0 : kLatestZone.count());
    if (at->ms < early || at->ms > late) continue;
    // The latest is the witness's own: an older send of the text to it
    // comes before, in the gateway's one zone.
    if (!bestAt || at->ms > bestAt->ms) best = &record, bestAt = at;
  }
  if (!best) return std::nullopt;
  return TWitnessFix{bestAt->zoned, bestAt->ms - w.doneAt, bestAt->ms + 1000 - w.begunAt, best->dateText};
}

} // namespace

bool RecordDateIsZoned(const std::string& dateText) {
  if (GatewayRecordReadings(dateText).empty()) return false;
  if (std::all_of(dateText.begin(), dateText.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return true;
  return dateText.size() > 16 && dateText.find_first_of("Z+-", 16) != std::string::npos;
}

TRecordVerdict TGatewayRecordReader::Judge(const std::string& phone, const std::string& content, int64_t markUnixMs,
                                           const std::set<std::string>& claimed, const TRecordWitness* witness,
                                           int64_t waitUntilMs) {
  try {
    const std::string code = ContentTemplateCode(ParseJsonDocument(content));
    const TTemplate& tpl = Template(code);
    const std::string text = TPlovexPreview::Fill(tpl.text, content);
    // The record is kept by the template's type: one we are not told of
    // could hold the send where no query of ours looks.
    if (tpl.type.empty()) return Open("网关没有告知短信模板 " + code + " 的类型");
    std::vector<std::string> types(kRecordTypes.begin(), kRecordTypes.end());
    if (std::find(types.begin(), types.end(), tpl.type) == types.end()) types.push_back(tpl.type);

    // The witness first: the phone's own read is timed against its entry.
    std::optional<TWitnessFix> fix;
    bool current = false;
    std::optional<int64_t> currentFrom; // a read of the phone from then on is current
    std::string unproven = "没有本批次先前已发送的号码可作见证";
    if (witness && witness->phone != phone && witness->begunAt > 0 && witness->doneAt >= witness->begunAt) {
      const std::vector<TGatewayRecord> theirs = Entries(witness->phone, types, {});
      const int64_t seenAt = NowUnixMs();
      fix = FixOf(theirs, text, *witness);
      if (!fix) {
        unproven = "本批次已发送的 " + witness->phone + " 尚未出现在网关记录中";
      } else {
        // The record showed the witness within its lag; a send of this
        // phone, taken later, shows that much later.
        const int64_t due = seenAt + std::max<int64_t>(0, markUnixMs - witness->begunAt) + kWitnessSlack.count();
        if (due <= std::max(waitUntilMs, NowUnixMs()))
          currentFrom = due;
        else
          unproven = "等待网关记录更新的时间不够";
      }
    }

    // A read made before the witness's lag has passed can show the send,
    // not its absence: then it is read again once the lag has passed.
    for (;;) {
      const int64_t readAt = NowUnixMs();
      const std::vector<TGatewayRecord> entries = Entries(phone, types, claimed);

      // The gateway stamps a send made after the mark no earlier than the
      // mark read on its own clock.
      const int64_t now = NowUnixMs();
      const int64_t start = FOffsetLow ? markUnixMs + *FOffsetLow - kMeasuredRecordSlack.count()
                                       : markUnixMs - kUnmeasuredRecordSkew.count();
      const int64_t latest =
          FOffsetHigh ? now + *FOffsetHigh + kMeasuredRecordSlack.count() : now + kUnmeasuredRecordSkew.count();

      const TGatewayRecord* sent = nullptr;
      const TGatewayRecord* refused = nullptr;
      int64_t sentAt = 0, refusedAt = 0;
      std::vector<std::string> open; // why entries leave the verdict open
      bool openMayBeSuccess = false; // one of them says it was sent, or cannot be read
      const auto decide = [&](const TGatewayRecord& record, int64_t at) {
        if (record.content != text) {
          open.push_back(record.dateText + " 的记录内容与本次短信不同");
          openMayBeSuccess = openMayBeSuccess || record.success;
        } else if (record.success) {
          // The earliest: later ones belong to later listings of the phone.
          if (!sent || at < sentAt) sent = &record, sentAt = at;
        } else {
          if (!refused || at < refusedAt) refused = &record, refusedAt = at;
        }
      };
      for (const TGatewayRecord& record : entries) {
        const std::optional<TRawDate> raw = RawDate(record.dateText);
        if (!raw) {
          open.push_back("记录日期无法识别: " + (record.dateText.empty() ? std::string("(无日期)") : record.dateText));
          openMayBeSuccess = true;
          continue;
        }
        if (fix && fix->zoned == raw->zoned) {
          // On our clock through the witness: between these two.
          const int64_t low = raw->ms - fix->offsetHigh;
          const int64_t high = raw->ms + 1000 - fix->offsetLow;
          const int64_t from = markUnixMs - kMeasuredRecordSlack.count();
          if (high < from) continue; // before the request went out: another send
          if (low < from) {
            open.push_back(record.dateText + " 的记录与中断时间相近");
            openMayBeSuccess = openMayBeSuccess || record.success;
          } else {
            decide(record, low);
          }
          continue;
        }
        if (!raw->zoned && !FOffsetLow) {
          // Neither a witness nor a Date header fixes the gateway's clock: in
          // some zone in use this date may be after the mark.
          const int64_t high = std::min(raw->ms - kEarliestZone.count(), now) + kUnmeasuredRecordSkew.count();
          if (high < markUnixMs - kRecordNearMargin.count()) continue;
          open.push_back("记录日期 " + record.dateText + " 没有时区, 可能属于本批次");
          openMayBeSuccess = openMayBeSuccess || record.success;
          continue;
        }
        const std::vector<int64_t> readings = GatewayRecordReadings(record.dateText);
        // A zone-less date: a reading beyond the gateway's present is the
        // wrong zone; of the rest the later counts, so that a send of ours is
        // never taken for an older one.
        int64_t at = *std::max_element(readings.begin(), readings.end());
        std::optional<int64_t> plausible;
        for (int64_t reading : readings)
          if (reading <= latest && (!plausible || reading > *plausible)) plausible = reading;
        if (plausible) at = *plausible;

        if (at < start - kRecordNearMargin.count()) continue; // clearly older: another send
        if (at < start) {
          open.push_back(record.dateText + " 的记录与中断时间相近");
          openMayBeSuccess = openMayBeSuccess || record.success;
        } else {
          decide(record, at);
        }
      }

      if (sent) return Verdict(TRecordVerdictKind::Sent, "网关发送记录显示已发送(" + sent->dateText + ")", sent);
      if (refused && !openMayBeSuccess)
        return Verdict(TRecordVerdictKind::Refused, "网关发送记录显示未发送(" + refused->dateText + ")", refused);
      if (!open.empty()) {
        std::string why = open.front();
        if (open.size() > 1) why += " 等" + std::to_string(open.size()) + "条";
        return Open(why);
      }
      if (currentFrom && readAt < *currentFrom) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*currentFrom - readAt));
        continue;
      }
      current = currentFrom.has_value();
      break;
    }
    if (!current) {
      // No send since the mark on the account's own counter, on a clock
      // the Date headers measured: nothing can be on its way to the record.
      if (const std::optional<int64_t> last = LastSendUnixMs();
          last && FOffsetLow && *last - *FOffsetLow + kMeasuredRecordSlack.count() < markUnixMs)
        current = true;
    }
    // The record may not show the send yet: another read may.
    if (!current) return Open("网关发送记录未证实是最新的: " + unproven, true);
    return Verdict(TRecordVerdictKind::NotSent, "网关没有发送记录");
  } catch (const std::exception& e) {
    // A refused query (a wrong account, a query the gateway cannot take)
    // stays refused; a busy or unreachable gateway may answer later.
    const uint32_t status = FService->LastResponse().StatusCode;
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    return Open(StaffErrorText(e.what()), !refused);
  } catch (...) {
    return Open("未知错误");
  }
}

} // namespace plovex
