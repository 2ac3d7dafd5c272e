#include "DB/JournalReader.h"

#include "Platform/CodePage.h"
#include "Platform/Files.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace plovex {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

constexpr std::string_view kLogMark = " Log: [";
constexpr std::string_view kFailedLine = "发送短信: (失败) ";
// The line that goes with a FAIL row (the gateway answered with another
// status): the row counts, the line only when the row is missing.
constexpr std::string_view kRowLine = "类型转换失败 ";
constexpr std::string_view kStopped = "已停止";
// Lines of a whole batch that sent nothing, not of a recipient.
constexpr std::string_view kBatchTexts[] = {"短信账号未配置", "发送日志", "数据库 ", "进度记录", "另一个Plovex"};
// The gateway's error answer (its path, error, exception and message).
constexpr std::string_view kGatewayErrorTexts[] = {"请求路径: ", "请求时发生异常:"};
// No answer the gateway gave: the connection, the address, a server error
// or an answer that could not be read. Anything else is the gateway's word,
// its refusals included ("短信网关上没有这个短信模板…", "短信网关不接受…").
// Older journals' texts stay on the list.
constexpr std::string_view kNoAnswerTexts[] = {
    "无法连接短信网关", "找不到",         "无法与短信网关",     "网关地址无效",
    "短信网关重定向",   "短信网关的应答", "短信网关的错误应答", "短信网关暂时无法使用",
    "短信网关内部出错", "短信网关出错"};
// "短信网关N秒内没有应答": the prefix before the number.
constexpr std::string_view kNoAnswerInTime = "短信网关";
// The gateway refused the account, not the recipient: its own words ("用户名
// 或密码错误"), what staff read for them, and the error answer's reason and
// exception class in older journals.
constexpr std::string_view kAccountTexts[] = {"账号或密码",   "用户名或密码",     "没有这个短信账号",
                                              "Unauthorized", "AccountException", "UserNotFound"};
// What staff read for the gateway's error answer ends with its own message
// in these brackets; a batch of one names no phone after them.
constexpr std::string_view kGatewayWords = "(网关: ";
// Reads a time stamp written with `pattern` (the formatter's tokens) from
// text[pos...]; false when it does not match.
bool ReadPattern(std::string_view text, std::size_t& pos, std::string_view pattern, CivilDateTime& c, int& ap) {
  auto number = [&](std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t n = 0;
    int v = 0;
    while (n < maxDigits && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9')
      v = v * 10 + (text[pos + n++] - '0');
    if (n < minDigits) return false;
    pos += n;
    out = v;
    return true;
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char ch = pattern[i];
    if (ch == '\'') {
      const auto end = pattern.find('\'', i + 1);
      const std::string_view literal =
          pattern.substr(i + 1, (end == std::string_view::npos ? pattern.size() : end) - i - 1);
      if (text.substr(pos, literal.size()) != literal) return false;
      pos += literal.size();
      i = end == std::string_view::npos ? pattern.size() : end + 1;
      continue;
    }
    if (pattern.substr(i, 2) == "AP" || pattern.substr(i, 2) == "ap") {
      const std::string_view mark = text.substr(pos, 2);
      if (mark == "AM" || mark == "am")
        ap = 0;
      else if (mark == "PM" || mark == "pm")
        ap = 12;
      else
        return false;
      pos += 2;
      i += 2;
      continue;
    }
    std::size_t n = 0;
    while (i + n < pattern.size() && pattern[i + n] == ch) ++n;
    const std::size_t width = n >= 2 ? 2 : 1;
    bool ok = true;
    switch (ch) {
      case 'y':
        if (n >= 4) {
          ok = number(4, 4, c.year);
        } else {
          ok = number(2, 2, c.year);
          c.year += 2000;
        }
        break;
      case 'M': ok = number(width, 2, c.month); break;
      case 'd': ok = number(width, 2, c.day); break;
      case 'H': ok = number(width, 2, c.hour); break;
      case 'h':
        ok = number(width, 2, c.hour);
        if (ap < 0) ap = -2; // a 12-hour clock: its mark decides
        break;
      case 'm': ok = number(width, 2, c.minute); break;
      case 's': ok = number(width, 2, c.second); break;
      case 'z': ok = number(3, 3, c.millisecond); break;
      default:
        for (std::size_t k = 0; k < n && ok; ++k) ok = pos < text.size() && text[pos++] == ch;
        break;
    }
    if (!ok) return false;
    i += n;
  }
  return true;
}

// The time stamp the journal wrote before " Log: [": the date alone at
// midnight, else date, a blank and time.
std::optional<int64_t> ReadStamp(std::string_view stamp, const TDateTimeFormats& formats) {
  CivilDateTime c;
  int ap = -1;
  std::size_t pos = 0;
  if (!ReadPattern(stamp, pos, formats.shortDate, c, ap)) return std::nullopt;
  if (pos < stamp.size()) {
    if (stamp[pos++] != ' ' || !ReadPattern(stamp, pos, formats.longTime, c, ap) || pos != stamp.size())
      return std::nullopt;
    if (ap >= 0) {
      if (c.hour < 1 || c.hour > 12) return std::nullopt;
      c.hour = c.hour % 12 + ap;
    }
  }
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59)
    return std::nullopt;
  return DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// The texts above in the journal's code page, made once: an entry is read
// in its own bytes (a legacy code page keeps a text's prefix a byte prefix,
// and a blank or an ASCII byte never stands inside a double-byte character),
// so that only a time stamp with other characters needs decoding.
struct LegacyTexts {
  std::string failedLine, rowLine, stopped, noAnswerInTime, gatewayWords;
  std::vector<std::string> batch, gatewayError, noAnswer, account;
};

const LegacyTexts& Legacy() {
  static const LegacyTexts texts = [] {
    LegacyTexts t{Utf8ToLegacy(kFailedLine),
                  Utf8ToLegacy(kRowLine),
                  Utf8ToLegacy(kStopped),
                  Utf8ToLegacy(kNoAnswerInTime),
                  Utf8ToLegacy(kGatewayWords),
                  {},
                  {},
                  {},
                  {}};
    for (std::string_view x : kBatchTexts) t.batch.push_back(Utf8ToLegacy(x));
    for (std::string_view x : kGatewayErrorTexts) t.gatewayError.push_back(Utf8ToLegacy(x));
    for (std::string_view x : kNoAnswerTexts) t.noAnswer.push_back(Utf8ToLegacy(x));
    for (std::string_view x : kAccountTexts) t.account.push_back(Utf8ToLegacy(x));
    return t;
  }();
  return texts;
}

bool StartsWithAny(std::string_view text, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

bool ContainsAny(std::string_view text, const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool AnswerTimedOut(std::string_view detail, std::string_view prefix) {
  return detail.starts_with(prefix) && detail.size() > prefix.size() && detail[prefix.size()] >= '0' &&
         detail[prefix.size()] <= '9';
}

bool Ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

// One journal entry (its lines joined, legacy code page), when it records a
// refused or failed recipient.
std::optional<TJournalFailure> ReadFailure(std::string_view entry, const TJournalSource& src) {
  const LegacyTexts& legacy = Legacy();
  const auto mark = entry.find(kLogMark);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view text = entry.substr(mark + kLogMark.size());
  if (!text.starts_with(legacy.failedLine) || !text.ends_with(']')) return std::nullopt;
  text.remove_prefix(legacy.failedLine.size());
  text.remove_suffix(1);
  const std::string stamp =
      Ascii(entry.substr(0, mark)) ? std::string(entry.substr(0, mark)) : LegacyToUtf8(entry.substr(0, mark));
  // The window writes the regional formats, the command line its defaults;
  // either reads a journal the other wrote in the common forms.
  static const TDateTimeFormats kCommon[] = {{"yyyy-M-d", "H:mm:ss"}, {"yyyy/M/d", "H:mm:ss"}};
  auto when = ReadStamp(stamp, src.formats);
  for (const TDateTimeFormats& f : kCommon)
    if (!when) when = ReadStamp(stamp, f);
  if (!when) return std::nullopt;

  TJournalFailure f{*when};
  if (StartsWithAny(text, legacy.batch)) return std::nullopt;
  // A phone is what the phone box held between separators, after the last
  // blank; the gateway's words in brackets end a line of a batch of one.
  const auto blank = text.rfind(' ');
  const std::string_view detail = blank == std::string_view::npos ? std::string_view() : text.substr(0, blank);
  std::string_view phone = blank == std::string_view::npos ? text : text.substr(blank + 1);
  if (!Ascii(phone) || phone.ends_with(')')) phone = {};
  const bool ofOne = phone.empty() || detail.empty();
  if (ContainsAny(text, legacy.account)) {
    // A batch of one refused for its account is one send all the same.
    f.verdict = TJournalVerdict::AccountRefused;
    if (!ofOne) f.phone = phone;
    return f;
  }
  if (StartsWithAny(text, legacy.gatewayError)) {
    // A batch of one names no phone after the gateway's error.
    f.verdict = TJournalVerdict::Refused;
    f.phone = phone;
    return f;
  }
  if (ofOne) {
    if (!text.ends_with(')') || text.find(legacy.gatewayWords) == std::string_view::npos) return std::nullopt;
    f.verdict = TJournalVerdict::Refused;
    return f;
  }
  if (detail == legacy.stopped) return std::nullopt; // never sent: neither refused nor failed
  f.phone = phone;
  f.rowLine = text.starts_with(legacy.rowLine);
  f.verdict = f.rowLine || !(StartsWithAny(detail, legacy.noAnswer) || AnswerTimedOut(detail, legacy.noAnswerInTime))
                  ? TJournalVerdict::Refused
                  : TJournalVerdict::Failed;
  return f;
}

} // namespace

std::vector<TJournalFailure> ReadJournalFailures(const TJournalSource& src, int64_t fromSeconds, int64_t toSeconds) {
  std::vector<TJournalFailure> out;
  std::FILE* f = OpenFileStream(src.path, "rb");
  if (!f) return out;
  const std::string wanted = std::string(kLogMark) + Utf8ToLegacy(kFailedLine);
  std::string entry; // the failure entry being read: its first line and those it goes on over
  auto finish = [&] {
    if (entry.empty()) return;
    if (auto failure = ReadFailure(entry, src); failure && failure->when >= fromSeconds && failure->when <= toSeconds)
      out.push_back(std::move(*failure));
    entry.clear();
  };
  auto line = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.find(kLogMark) != std::string_view::npos) {
      finish();
      if (l.find(wanted) != std::string_view::npos) entry.assign(l);
    } else if (!entry.empty()) {
      // The gateway's error text holds line ends of its own.
      entry.append("\r\n").append(l);
    }
  };
  std::string buffer;
  std::vector<char> chunk(1 << 20);
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    buffer.append(chunk.data(), got);
    std::size_t begin = 0, nl;
    while ((nl = buffer.find('\n', begin)) != std::string::npos) {
      line(std::string_view(buffer).substr(begin, nl - begin));
      begin = nl + 1;
    }
    buffer.erase(0, begin);
  }
  if (!buffer.empty()) line(buffer);
  finish();
  std::fclose(f);
  return out;
}

} // namespace plovex
