#include "Service/DialogTables.h"

#include "Base/Exceptions.h"
#include "DB/SQLLite.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace plovex {

std::vector<TColumnDef> AccountInfoTableColumns() {
  return {{"amount", TFieldType::Decimal},      {"sendAmount", TFieldType::Decimal},
          {"totalAmount", TFieldType::Decimal}, {"msg", TFieldType::String, 20},
          {"success", TFieldType::Boolean},     {"lastSendDate", TFieldType::String, 20}};
}

// Same six names as AccountInfoTableColumns, but in another order and with other types: amounts
// are LargeInt and lastSendDate is DateTime. Match the two by name, not by position.
std::vector<TColumnDef> AccountInfoAdapterColumns() {
  return {{"amount", TFieldType::LargeInt}, {"lastSendDate", TFieldType::DateTime},
          {"msg", TFieldType::String, 20},  {"sendAmount", TFieldType::LargeInt},
          {"success", TFieldType::Boolean}, {"totalAmount", TFieldType::LargeInt}};
}

std::string SuccessDisplayText(const TCell& success) {
  // The null test must come first, and the type test keeps std::get from throwing. A non-boolean
  // cell, even an integer 1, reads as failure.
  const bool ok = success && std::holds_alternative<bool>(*success) && std::get<bool>(*success);
  return ok ? "查询成功" : "查询失败";
}

std::optional<std::string> AccountRefusalText(const TResultTable& table) {
  if (table.RowCount() == 0 || SuccessDisplayText(table.Cell(0, "success")) == "查询成功") return std::nullopt;
  const TCell& msg = table.Cell(0, "msg");
  const std::string why = msg && std::holds_alternative<std::string>(*msg) ? std::get<std::string>(*msg) : "";
  return "网关拒绝了短信账号" + (why.empty() ? std::string() : "(" + why + ")") +
         ", 余额未知; 请在短信账号设置中核对用户名和密码";
}

std::string LastSendDateDisplayText(const std::string& stamp, const TDateTimeFormats& formats) {
  if (stamp.empty()) return {};
  // Cutting to ten characters drops the milliseconds: "1700000000123" becomes 1700000000 seconds.
  // A shorter stamp is taken whole as seconds.
  const std::string first = stamp.substr(0, 10);
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), seconds);
  // from_chars stops quietly at the first non-digit, so the end check is what rejects "12345abc".
  if (ec != std::errc() || end != first.data() + first.size())
    throw EConvertError("'" + first + "' is not a valid integer value");
  // Date-times count in days, so 480 of 1440 minutes adds eight hours: 1700000000 is 22:13:20 UTC
  // and shows as 06:13:20 the next day.
  return FormatLocaleDateTime(UnixSecondsToDateTime(seconds) + 480.0 / 1440.0, formats);
}

std::vector<TColumnDef> SMSRecordTableColumns() {
  return {
      {"id", TFieldType::Integer},          {"recNum", TFieldType::String, 20},   {"date", TFieldType::DateTime},
      {"type", TFieldType::String, 20},     {"ip", TFieldType::String, 20},       {"resultMsg", TFieldType::String, 20},
      {"success", TFieldType::Boolean},     {"shopName", TFieldType::String, 20}, {"content", TFieldType::String, 2000},
      {"totalAmount", TFieldType::Integer}, {"remark", TFieldType::String, 20}};
}

// Holds "model", which SMSRecordTableColumns lacks, and allows longer shopName, recNum and remark
// texts.
std::vector<TColumnDef> SMSRecordAdapterColumns() {
  return {{"id", TFieldType::Integer},           {"date", TFieldType::DateTime},
          {"type", TFieldType::String, 20},      {"ip", TFieldType::String, 20},
          {"resultMsg", TFieldType::String, 20}, {"success", TFieldType::Boolean},
          {"shopName", TFieldType::String, 50},  {"model", TFieldType::String, 20},
          {"content", TFieldType::String, 2000}, {"totalAmount", TFieldType::Integer},
          {"recNum", TFieldType::String, 26},    {"remark", TFieldType::String, 50}};
}

// Each second value must stay a column name of the record layouts above; "model" has no grid
// column.
std::vector<TGridColumn> SMSRecordGridColumns() {
  return {{"编号", "id", 64},       {"接收手机", "recNum", 90},    {"时间", "date", 128},   {"类型", "type", 64},
          {"IP地址", "ip", 100},    {"结果", "resultMsg", 64},     {"成功", "success", 64}, {"店名", "shopName", 80},
          {"内容", "content", 400}, {"总数量", "totalAmount", 64}, {"备注", "remark", 200}};
}

// Captions pair with the case numbers in SMSLogCellText by position, so reorder both together.
std::vector<std::string> SMSLogGridCaptions() {
  return {"手机号", "时间", "状态", "消息", "总充值", "发送数", "余量", "上次发送", "内容"};
}

std::vector<std::string> SMSLogCellTexts(const TSQLSMSLog& row, const TDateTimeFormats& formats) {
  std::vector<std::string> texts;
  texts.reserve(kSMSLogColumnCount);
  // Raising kSMSLogColumnCount without adding a case to SMSLogCellText makes this loop throw
  // out_of_range.
  for (int c = 0; c < kSMSLogColumnCount; ++c) texts.push_back(SMSLogCellText(row, c, formats));
  return texts;
}

std::string SMSLogCellText(const TSQLSMSLog& row, int column, const TDateTimeFormats& formats) {
  switch (column) {
    case 0: return row.phone;
    case 1: return FormatLocaleDateTime(row.datetime, formats);
    case 2: return row.state;
    case 3: return row.msg;
    case 4: return std::to_string(row.totalAmount);
    case 5: return std::to_string(row.sendAmount);
    case 6: return std::to_string(row.amount);
    case 7: return FormatLocaleDateTime(row.lastSendDate, formats);
    case 8: return row.content;
    default: throw std::out_of_range("no send-log column " + std::to_string(column));
  }
}

std::string CellDisplayText(const TCell& cell, TFieldType type, const TDateTimeFormats& formats) {
  if (!cell) return {};
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "是" : "否"; // staff read Chinese; the send records' 成功 is such a cell
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // A double can be a number or a date-time; only the column's declared type tells which.
          if (type == TFieldType::Date || type == TFieldType::DateTime) return FormatLocaleDateTime(v, formats);
          if (type == TFieldType::Time) return FormatDateTime(v, formats.longTime);
          std::ostringstream s;
          // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3.
          s.precision(15);
          s << v;
          return s.str();
        } else if constexpr (std::is_same_v<T, TDecimal>) {
          // The decimal's own text is used, so no digits are lost through a double.
          return v.text;
        } else {
          return v;
        }
      },
      *cell);
}

} // namespace plovex
