// plovex-cli log: the local send log (sms.db3 in the current directory).

#include "CliCommon.h"
#include "TablePrinter.h"

#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Service/DialogTables.h"

#include <cstdio>
#include <iostream>
#include <tuple>

namespace plovex::cli {

namespace {

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd". A day the month does not have is
// refused, not rolled into the next month: the window would silently be
// another one. Empty `problem` with false: not the form at all.
bool ParseWhen(const std::string& text, TDateTime& value, std::string& problem) {
  CivilDateTime c;
  int dateEnd = -1, end = -1;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d:%2d%n", &c.year, &c.month, &c.day, &dateEnd, &c.hour,
                            &c.minute, &c.second, &end);
  const bool whole =
      (n == 3 && dateEnd == static_cast<int>(text.size())) || (n == 6 && end == static_cast<int>(text.size()));
  if (!whole) return false;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59) {
    problem = "日期或时间不存在: " + text;
    if (c.month >= 1 && c.month <= 12 && c.day > DaysInMonth(c.year, c.month))
      problem += " (" + std::to_string(c.year) + "年" + std::to_string(c.month) + "月只有" +
                 std::to_string(DaysInMonth(c.year, c.month)) + "天)";
    return false;
  }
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
  for (const auto& [name, text, has, value] :
       {std::tuple{"--from", &from, hasFrom, &start}, std::tuple{"--to", &to, hasTo, &end}}) {
    std::string problem;
    if (has && !ParseWhen(*text, *value, problem))
      return UsageError(std::string(name) + (problem.empty() ? " needs \"yyyy-MM-dd HH:mm:ss\"" : ": " + problem));
  }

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
