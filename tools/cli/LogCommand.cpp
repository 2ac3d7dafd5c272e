// plovex-cli log: the local send log (sms.db3 in the current directory).

#include "CliCommon.h"
#include "TablePrinter.h"

#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Service/DialogTables.h"

#include <cstdio>
#include <iostream>

namespace plovex::cli {

namespace {

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd".
bool ParseWhen(const std::string& text, TDateTime& value) {
  CivilDateTime c;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &c.year, &c.month, &c.day, &c.hour, &c.minute,
                            &c.second, &tail);
  if (!(n == 3 || n == 6)) return false;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59)
    return false;
  value = EncodeDateTime(c);
  return true;
}

} // namespace

int RunLogCommand(Args args) {
  const bool csv = TakeFlag(args, "--csv");
  std::string from, to, phone;
  bool hasFrom = false, hasTo = false, hasPhone = false;
  if (!TakeOption(args, "--from", from, hasFrom) || !TakeOption(args, "--to", to, hasTo) ||
      !TakeOption(args, "--phone", phone, hasPhone))
    return kExitUsage;
  if (!args.empty()) return UsageError("log: unexpected '" + args.front() + "'");

  // As the viewer opens: from a day ago to a day ahead.
  const TDateTime now = NowLocal();
  TDateTime start = now - 1, end = now + 1;
  if (hasFrom && !ParseWhen(from, start)) return UsageError("--from needs \"yyyy-MM-dd HH:mm:ss\"");
  if (hasTo && !ParseWhen(to, end)) return UsageError("--to needs \"yyyy-MM-dd HH:mm:ss\"");

  if (!FileExists("sms.db3")) {
    std::cerr << "当前目录没有发送日志 sms.db3" << std::endl;
    return kExitFailed;
  }
  return ReportFailures([&] {
    TSMSSqlLite store("sms.db3");
    const auto rows = store.GetSMSLogs(start, end, phone);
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
