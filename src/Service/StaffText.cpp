/*
 * Recognises known error texts by their fixed wording and puts a Chinese text in their place,
 * carrying over the value, member or number they name. StaffErrorText tries the gateway's
 * error-answer layout first, then the single English sentences, and returns the input when nothing
 * fits. The matching depends on the exact wording, blanks and line ends of the texts where they
 * are raised, so a change there must be repeated here.
 */
#include "Service/StaffText.h"

#include <string_view>

namespace plovex {

// The header's extern declaration gives this constant external linkage; without that include a
// const at namespace scope would be local to this file, and other users would fail to link.
const char kNoSuchGatewayAddressText[] = "短信网关上没有这个地址, 请检查SMS.json中的网关地址(api)";

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string KindInChinese(std::string_view kind) {
  if (kind == "integer") return "整数";
  if (kind == "decimal") return "数字";
  if (kind == "Boolean") return "是/否值";
  if (kind == "date and time") return "日期时间";
  if (kind == "currency") return "金额";
  return std::string(kind);
}

// "'T' is not a valid K value" with an optional " for column C".
bool NotAValidValue(std::string_view what, std::string& out) {
  if (!StartsWith(what, "'")) return false;
  // Searched from the end, because the quoted value may itself contain this phrase.
  const auto close = what.rfind("' is not a valid ");
  // At position 0 the opening quote would double as the closing one, and close - 1 below would
  // wrap around. An empty value is fine: its closing quote is at 1.
  if (close == std::string_view::npos || close == 0) return false;
  const std::string_view value = what.substr(1, close - 1);
  // 17 is the length of the phrase searched for, as 18 and 6 below are of theirs. "'12x' is not a
  // valid integer value for column Count" gives the value 12x, the kind integer and the column
  // Count, and so "短信网关的应答中Count的值'12x'不是有效的整数".
  std::string_view rest = what.substr(close + 17);
  std::string_view column;
  if (const auto at = rest.find(" value for column "); at != std::string_view::npos) {
    column = rest.substr(at + 18);
    rest = rest.substr(0, at);
  } else if (EndsWith(rest, " value")) {
    rest.remove_suffix(6);
  } else {
    return false;
  }
  out = column.empty() ? "" : "短信网关的应答中" + std::string(column) + "的值";
  out += "'" + std::string(value) + "'不是有效的" + KindInChinese(rest);
  return true;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value between a label and the next line's label.
std::string_view Between(std::string_view w, std::string_view from, std::string_view to) {
  const auto at = w.find(from);
  if (at == std::string_view::npos) return {};
  const auto start = at + from.size();
  // An empty end label means up to the end of the text; an end label that is not found gives an
  // empty result, not the rest.
  const auto end = to.empty() ? w.size() : w.find(to, start);
  return end == std::string_view::npos ? std::string_view{} : w.substr(start, end - start);
}

// What staff do about a gateway's error answer, from its error (the HTTP
// reason phrase), its exception class and its message.
std::string GatewayRefusalAdvice(std::string_view error, std::string_view exception, std::string_view message) {
  // The order of the tests matters: a missing template or user can also come as "Not Found", and
  // would get the wrong-address advice if that general test stood before these two.
  if (Contains(exception, "TemplateNotFound") || (SameAsciiText(error, "Not Found") && Contains(message, "模板")))
    return "短信网关上没有这个短信模板, 请核对模板编号";
  if (Contains(exception, "UserNotFound") || Contains(message, "用户不存在"))
    return "短信网关上没有这个短信账号, 请在短信账号设置中核对用户名";
  if (SameAsciiText(error, "Unauthorized") || Contains(exception, "AccountException"))
    return "短信账号或密码不正确, 请在短信账号设置中核对";
  if (SameAsciiText(error, "Forbidden")) return "短信网关不允许这个账号这样做, 请联系短信服务商";
  if (SameAsciiText(error, "Not Found")) return kNoSuchGatewayAddressText;
  if (SameAsciiText(error, "Bad Request")) return "短信网关不接受这个请求, 请检查短信内容和设置";
  if (SameAsciiText(error, "Too Many Requests")) return "短信网关忙, 请稍后再试";
  // All three parts empty means that the layout was there but nothing in it said why, hence advice
  // of its own.
  if (error.empty() && exception.empty() && message.empty())
    return "短信网关拒绝了请求, 应答无法读取; 请稍后再试, 一再出现请联系短信服务商";
  return "短信网关拒绝了请求, 请检查设置后再试; 一再出现请联系短信服务商";
}

// The gateway's error answer in the service base's layout ("请求路径: ...",
// "错误: ...", "异常: ...", "信息: ..."): what to do, and the gateway's own
// message after it; the reason phrase and the exception class stay in the
// diagnostic log.
bool GatewayErrorAnswer(std::string_view w, std::string& out) {
  constexpr std::string_view kHeading = "请求时发生异常:\r\n";
  if (StartsWith(w, kHeading)) w.remove_prefix(kHeading.size());
  // All four labels must be present before anything is cut out, so a text that only resembles the
  // layout goes on to the other tests. The blank before the line end belongs to the label; without
  // it the blank would stay on the reason phrase and SameAsciiText would fail.
  if (!StartsWith(w, "请求路径: ") || !Contains(w, "\r\n错误: ") || !Contains(w, " \r\n异常: ") ||
      !Contains(w, " \r\n信息: "))
    return false;
  const std::string_view error = Between(w, "\r\n错误: ", " \r\n异常: ");
  const std::string_view exception = Between(w, " \r\n异常: ", " \r\n信息: ");
  std::string_view message = Between(w, " \r\n信息: ", "");
  if (EndsWith(message, " ")) message.remove_suffix(1);
  out = GatewayRefusalAdvice(error, exception, message);
  if (!message.empty()) out += "(网关: " + std::string(message) + ")";
  return true;
}

} // namespace

std::string StaffErrorText(const std::string& what) {
  const std::string_view w = what;
  if (std::string text; GatewayErrorAnswer(w, text)) return text;
  if (w == "Response content is not valid JSON") return "短信网关的应答不是有效的JSON";
  if (StartsWith(w, "Response content is nested deeper than ") && EndsWith(w, " levels"))
    return "短信网关的应答嵌套超过" + std::string(w.substr(39, w.size() - 39 - 7)) + "层, 无法读取";
  constexpr std::string_view kRoot = "Adapter RootElement, \"";
  constexpr std::string_view kRootEnd = "\", is not a valid path for the response JSON";
  // The start ends with a quote and the end begins with one, so a short text could pass both tests
  // by sharing it; the size test keeps the length below from wrapping around.
  if (StartsWith(w, kRoot) && EndsWith(w, kRootEnd) && w.size() >= kRoot.size() + kRootEnd.size())
    return "短信网关的应答缺少" + std::string(w.substr(kRoot.size(), w.size() - kRoot.size() - kRootEnd.size()));
  if (StartsWith(w, "Could not convert variant of type ")) return "短信网关的错误应答无法读取";
  if (StartsWith(w, "Invalid variant operation")) return "短信网关的应答不是JSON";
  // 29 is the length of this ending, so "99999 is out of the currency range" gives "金额99999超出范围".
  if (EndsWith(w, " is out of the currency range"))
    return "金额" + std::string(w.substr(0, w.size() - 29)) + "超出范围";
  if (std::string text; NotAValidValue(w, text)) return text;
  return what;
}

} // namespace plovex
