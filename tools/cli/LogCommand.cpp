// plovex-cli log: the local send log (sms.db3 in the current directory).

#include "CliCommon.h"
#include "TablePrinter.h"

#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Service/DialogTables.h"

#include <iostream>

namespace plovex::cli {

// Without --phone the phone passed to the query stays empty. Usage errors are settled before the
// log is touched.
int RunLogCommand(Args args) {
  const bool csv = TakeFlag(args, "--csv");
  std::string phone;
  bool hasPhone = false;
  TDateTime start = 0, end = 0;
  if (!TakeWindow(args, start, end) || !TakeOption(args, "--phone", phone, hasPhone)) return kExitUsage;
  if (!args.empty()) return UsageError("log: unexpected '" + args.front() + "'");

  // Tested before the store is opened, so a missing log gets its own message.
  if (!FileExists("sms.db3")) {
    std::cerr << NoSendLogText() << std::endl;
    return kExitFailed;
  }
  return ReportFailures([&] {
    TSMSSqlLite store("sms.db3");
    const auto rows = store.GetSMSLogs(start, end, phone);
    // No value means the query failed. A query that matches nothing is a success: the captions are
    // printed with an empty table and the exit status is 0.
    if (!rows) {
      std::cerr << "查询发送日志失败" << std::endl;
      return kExitFailed;
    }
    const TDateTimeFormats formats;
    std::vector<TextRow> table;
    for (const auto& r : *rows) table.push_back(SMSLogCellTexts(r, formats));
    if (csv)
      PrintCsv(std::cout, SMSLogGridCaptions(), table);
    else
      PrintAlignedTable(std::cout, SMSLogGridCaptions(), table);
    std::cout.flush();
    return kExitOk;
  });
}

} // namespace plovex::cli
