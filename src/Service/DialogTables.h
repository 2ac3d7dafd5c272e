#pragma once

#include "Platform/DateTime.h"
#include "Service/ResultTable.h"

#include <optional>
#include <string>
#include <vector>

// The result tables the account and send-record views show, and how their
// cells read; shared by the windows and the command-line front end.
namespace plovex {

// Account check: one row.
std::vector<TColumnDef> AccountInfoTableColumns();
std::vector<TColumnDef> AccountInfoAdapterColumns();

// "查询成功" for a true success, "查询失败" for false or null.
std::string SuccessDisplayText(const TCell& success);
// An account check's row whose success is not true: the gateway did not
// accept the account, and the numbers beside it (zeros) are no balance. The
// text says so with the gateway's msg; nothing for an accepted account or
// no row.
std::optional<std::string> AccountRefusalText(const TResultTable& table);
// A gateway time stamp (seconds, or milliseconds: its first ten digits) in
// UTC+8; empty for an empty text. EConvertError when not a number.
std::string LastSendDateDisplayText(const std::string& stamp, const TDateTimeFormats& formats);

// Send records: one row per record of a page.
constexpr char kSMSRecordRootElement[] = "sendMessageDTOS.content";
std::vector<TColumnDef> SMSRecordTableColumns();
std::vector<TColumnDef> SMSRecordAdapterColumns();

struct TGridColumn {
  std::string title;
  std::string column;
  int width;
};
std::vector<TGridColumn> SMSRecordGridColumns();

// The send-log viewer: captions and the nine cell texts of one row.
struct TSQLSMSLog;
std::vector<std::string> SMSLogGridCaptions();
std::vector<std::string> SMSLogCellTexts(const TSQLSMSLog& row, const TDateTimeFormats& formats);
constexpr int kSMSLogColumnCount = 9;
// One of those texts, by column (0 to 8): a grid asks cell by cell.
std::string SMSLogCellText(const TSQLSMSLog& row, int column, const TDateTimeFormats& formats);

// A cell's text in a grid: empty for null, "是"/"否", integers and
// decimals in plain decimal, date-times in the locale form.
std::string CellDisplayText(const TCell& cell, TFieldType type, const TDateTimeFormats& formats);

} // namespace plovex
