#include "Service/StaffText.h"

#include <string_view>

namespace plovex {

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
  const auto close = what.rfind("' is not a valid ");
  if (close == std::string_view::npos || close == 0) return false;
  const std::string_view value = what.substr(1, close - 1);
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

} // namespace

std::string StaffErrorText(const std::string& what) {
  const std::string_view w = what;
  if (w == "Response content is not valid JSON") return "短信网关的应答不是有效的JSON";
  if (StartsWith(w, "Response content is nested deeper than ") && EndsWith(w, " levels"))
    return "短信网关的应答嵌套超过" + std::string(w.substr(39, w.size() - 39 - 7)) + "层, 无法读取";
  constexpr std::string_view kRoot = "Adapter RootElement, \"";
  constexpr std::string_view kRootEnd = "\", is not a valid path for the response JSON";
  if (StartsWith(w, kRoot) && EndsWith(w, kRootEnd) && w.size() >= kRoot.size() + kRootEnd.size())
    return "短信网关的应答缺少" + std::string(w.substr(kRoot.size(), w.size() - kRoot.size() - kRootEnd.size()));
  if (StartsWith(w, "Could not convert variant of type ")) return "短信网关的错误应答无法读取";
  if (StartsWith(w, "Invalid variant operation")) return "短信网关的应答不是JSON";
  if (EndsWith(w, " is out of the currency range"))
    return "金额" + std::string(w.substr(0, w.size() - 29)) + "超出范围";
  if (std::string text; NotAValidValue(w, text)) return text;
  return what;
}

} // namespace plovex
