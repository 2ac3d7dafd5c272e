// plovex-cli stats: what the local send log says about a time window, per day
// and in sum (sms.db3 in the current directory, with the refused and failed
// recipients of the journal smsLog.txt that have no row there, and the
// refusals of the account apart), and how many phones that was.

#include "CliCommon.h"
#include "TablePrinter.h"

#include "DB/SQLLite.h"
#include "DB/Statistics.h"
#include "Platform/Files.h"
#include "Shell/Journal.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace plovex::cli {

namespace {

using nlohmann::json;

// Sums up the local send log for a time window and prints it as JSON, CSV or an aligned table.
// SummariseSendLog does the counting, from sms.db3 and the journal; the code here only lays out
// the TSendStats it returns. CSV and the aligned table share DayRows and kDayHeader, while
// StatsJson builds its document separately, so a new figure has to be added in both places. A
// value that is absent becomes null in JSON and an empty cell in the tables.
json OptionalJson(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

json StatsJson(const TSendStats& st) {
  auto day = [](const TDayStats& d) {
    return json{{"date", DayText(d.day)},
                {"accepted", d.accepted},
                {"refused", d.refused},
                {"failed", d.failed},
                {"accountRefused", d.accountRefused},
                {"used", d.Used()},
                {"usedCounted", d.usedCounted},
                {"usedEstimated", d.usedEstimated},
                {"balance", OptionalJson(d.balance)}};
  };
  json days = json::array();
  for (const auto& d : st.days) days.push_back(day(d));
  // The total goes through the same lambda as the days, so both have the same members; the date is
  // then removed, as a sum belongs to no single day.
  json total = day(st.total);
  total.erase("date");
  auto runOut = [](const TRunOut& r) {
    // runsOut is null when there is no day to name; runsOutBeyondLimit lets a reader tell a date
    // too far off from other reasons for the null.
    return json{{"perDay", r.perDay},
                {"runsOut", r.day ? json(DayText(*r.day)) : json(nullptr)},
                {"runsOutBeyondLimit", r.beyondLimit}};
  };
  const TPhoneCounts& p = st.phones;
  return json{{"days", days},
              {"total", total},
              {"phones",
               {{"all", p.all},
                {"accepted", p.accepted},
                {"refused", p.refused},
                {"failed", p.failed},
                {"accountRefused", p.accountRefused}}},
              {"withoutPhone", st.withoutPhone},
              {"failureRate", st.FailureRate()},
              {"zeroDateRows", st.zeroDateRows},
              {"journalRecipients", st.journalRecipients},
              {"daysLeftOut", st.daysLeftOut},
              {"asOf", DayText(st.asOfDay)},
              {"balance", OptionalJson(st.balanceAsOf)},
              {"last7", runOut(st.last7)},
              {"last30", runOut(st.last30)}};
}

// The eight cells must keep the order of kDayHeader. Used() is the whole use and usedEstimated the
// part of it that is estimated, so the two columns are not to be added together.
std::vector<TextRow> DayRows(const TSendStats& st) {
  std::vector<TextRow> rows;
  for (const auto& d : st.days)
    rows.push_back({DayText(d.day), std::to_string(d.accepted), std::to_string(d.refused), std::to_string(d.failed),
                    std::to_string(d.accountRefused), std::to_string(d.Used()), std::to_string(d.usedEstimated),
                    d.balance ? std::to_string(*d.balance) : std::string()});
  return rows;
}

const TextRow kDayHeader = {"日期", "成功", "被拒", "失败", "账号被拒", "用量", "其中估计", "余量"};

} // namespace

// Both format flags and the window are taken before args is tested, since anything left counts as
// unexpected.
int RunStatsCommand(Args args) {
  const bool asJson = TakeFlag(args, "--json");
  const bool asCsv = TakeFlag(args, "--csv");
  if (asJson && asCsv) return UsageError("stats: --json and --csv exclude each other");
  TDateTime start = 0, end = 0;
  if (!TakeWindow(args, start, end)) return kExitUsage;
  if (!args.empty()) return UsageError("stats: unexpected '" + args.front() + "'");

  // A missing log returns kExitFailed here, whereas reconcile returns kExitUsage for it.
  if (!FileExists("sms.db3")) {
    std::cerr << NoSendLogText() << std::endl;
    return kExitFailed;
  }
  // The store is opened inside the operation, so a log that cannot be opened is reported like any
  // other failure.
  return ReportFailures([&] {
    TSMSSqlLite store("sms.db3");
    // Refusals that leave no row are only in the journal.
    const TJournalSource journal{JournalPath(), JournalFormats()};
    // The journal is passed by address and lives until the lambda returns. The current time is
    // handed in as an argument, separate from the window's end.
    const TSendStats st = SummariseSendLog(store, start, end, NowLocal(), &journal);
    if (asJson) {
      // Invalid UTF-8 is replaced instead of making dump throw, so one bad byte does not cost the
      // whole report.
      std::cout << StatsJson(st).dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    } else if (asCsv) {
      PrintCsv(std::cout, kDayHeader, DayRows(st));
    } else {
      // Only this layout adds the summary lines; CSV stays a pure table that other programs can
      // read.
      PrintAlignedTable(std::cout, kDayHeader, DayRows(st));
      std::cout << "\n";
      for (const auto& line : StatsSummaryLines(st)) std::cout << line << "\n";
    }
    std::cout.flush();
    return kExitOk;
  });
}

} // namespace plovex::cli
