// Commands that talk to the gateway: account, records, template, preview.

#include "CliCommon.h"
#include "TablePrinter.h"

#include "Base/JSONConfig.h"
#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "Service/Preview.h"
#include "Service/StaffText.h"

#include <charconv>
#include <iostream>
#include <iterator>

namespace plovex::cli {

namespace {

// The terminal shows times as the C locale does.
const TDateTimeFormats kFormats;

// Accepts the whole text or nothing: "3" gives 3, while "3x", an empty string and a number beyond
// int32_t are refused. "0" is refused too, but only after it was written to value, so the caller
// must not use value after false.
bool ParsePositive(const std::string& text, int32_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 1;
}

// The column must exist in the table, since its index is used without a check. The column's
// declared type, not only the cell, decides how the value is shown.
std::string CellText(const TResultTable& table, std::size_t row, const std::string& column) {
  const int c = table.ColumnIndex(column);
  return CellDisplayText(table.Row(row)[static_cast<std::size_t>(c)], table.Columns()[static_cast<std::size_t>(c)].type,
                         kFormats);
}

} // namespace

// Passes the operation's own exit code through and turns a std::exception into a message and
// kExitFailed. Output written before the exception stays on standard output, so operations here
// fetch first and print last.
int ReportFailures(const std::function<int()>& operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    std::cerr << StaffErrorText(e.what()) << std::endl;
    return kExitFailed;
  }
}

// The configuration is loaded outside ReportFailures, so an unusable one returns kExitNoConfig and
// not the kExitFailed of a failed lookup.
int RunAccountCommand(Args args) {
  if (!args.empty()) return UsageError("account takes no arguments");
  if (!LoadProcessConfig()) return kExitNoConfig;
  return ReportFailures([] {
    TResultTable table(AccountInfoTableColumns());
    TResultTableAdapter adapter(table, "", AccountInfoAdapterColumns());
    CreateAccountCheck()->CheckAccount(adapter);
    // Must come before the code below, which reads row 0 without asking whether it exists.
    if (table.RowCount() == 0) {
      std::cerr << "网关没有返回账号信息" << std::endl;
      return kExitFailed;
    }
    // A refused account comes with zeros: they are no balance.
    if (const auto refused = AccountRefusalText(table)) {
      std::cerr << *refused << " (plovex-cli config set-account USER)" << std::endl;
      return kExitFailed;
    }
    // The cell may be empty, and the time is then left blank. A cell that is set must hold a
    // string, or std::get throws and ReportFailures reports it.
    const TCell& stamp = table.Cell(0, "lastSendDate");
    const std::string last = stamp ? LastSendDateDisplayText(std::get<std::string>(*stamp), kFormats) : std::string();
    std::cout << "短信余额: " << CellText(table, 0, "amount") << "\n"
              << "最后一次发送时间: " << last << " (UTC+8)\n"
              << "已发条数: " << CellText(table, 0, "sendAmount") << "\n"
              << "总充值条数: " << CellText(table, 0, "totalAmount") << "\n"
              << "查询状态: " << SuccessDisplayText(table.Cell(0, "success")) << "\n"
              << "信息: " << CellText(table, 0, "msg") << std::endl;
    return kExitOk;
  });
}

// Options are taken out first, so that exactly the phone remains, wherever the options stood. The
// type is handed on as typed, without the check against kRecordTypes that reconcile makes.
int RunRecordsCommand(Args args) {
  std::string type = "通知", pageText = "1";
  bool hasType = false, hasPage = false;
  if (!TakeOption(args, "--type", type, hasType) || !TakeOption(args, "--page", pageText, hasPage)) return kExitUsage;
  if (args.size() != 1) return UsageError("records needs exactly one PHONE");
  int32_t page = 1;
  if (!ParsePositive(pageText, page)) return UsageError("--page needs a whole number from 1");
  const std::string phone = args.front();
  // An argument of "" counts as one argument and passes the size check, so emptiness needs its own
  // test.
  if (phone.empty()) {
    std::cerr << "手机号码为空" << std::endl;
    return kExitUsage;
  }
  if (!LoadProcessConfig()) return kExitNoConfig;
  return ReportFailures([&] {
    const TSendMessageInquiry inquiry = AccountRecordInquiry(phone, type, page, GetSMSConfig().pageSize);

    TResultTable table(SMSRecordTableColumns());
    TResultTableAdapter adapter(table, kSMSRecordRootElement, SMSRecordAdapterColumns());
    TPageResult summary;
    // One call fills two things: the rows of table through the adapter, and the paging totals in
    // summary.
    CreateAccountCheck()->GetLastDetail(adapter, inquiry, summary);

    TextRow header;
    // Headings and cells both come from SMSRecordGridColumns, which keeps them in the same order.
    for (const auto& col : SMSRecordGridColumns()) header.push_back(col.title);
    std::vector<TextRow> rows;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      TextRow row;
      for (const auto& col : SMSRecordGridColumns()) row.push_back(CellText(table, r, col.column));
      rows.push_back(std::move(row));
    }
    PrintAlignedTable(std::cout, header, rows);
    // The page number is the one asked for and the totals are the gateway's, so asking for page 5
    // of 3 can show 5/3.
    std::cout << "第 " << page << "/" << summary.page.totalPages << " 页  总数量:" << summary.page.totalElements
              << std::endl;
    return kExitOk;
  });
}

int RunTemplateCommand(Args args) {
  if (args.size() != 1) return UsageError("template needs exactly one ID");
  if (!LoadProcessConfig()) return kExitNoConfig;
  return ReportFailures([&] {
    std::cout << CreateAccountCheck()->GetTemplateById(args.front()) << std::endl;
    return kExitOk;
  });
}

int RunPreviewCommand(Args args) {
  if (args.size() > 1) return UsageError("preview takes at most one CONTENT");
  // Only a missing argument reads standard input; an explicit "" is previewed as empty content.
  // The input is read to its end with its line breaks, so the newline that echo adds becomes part
  // of the content.
  const std::string content =
      args.empty() ? std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>())
                   : args.front();
  if (!LoadProcessConfig()) return kExitNoConfig;
  return ReportFailures([&] {
    std::cout << TPlovexPreview::GetPreviewStr(content) << std::endl;
    return kExitOk;
  });
}

} // namespace plovex::cli
