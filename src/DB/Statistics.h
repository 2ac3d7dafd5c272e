#pragma once

// What the send log says about a time window, day by day: rows accepted,
// refused and failed, messages used, the balance, and when it runs out.

#include "Platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

class TSMSSqlLite;

// One local calendar day. Messages used come from the gateway's counters on
// the accepted rows: the difference of a row's send count (else of its
// remaining amount, corrected by top-ups) from the last earlier row's is what
// was used since, so it covers any accepted rows without counters in between
// (counts 0, or a row settled from the gateway's record): those get one each
// of it on their own day and the row with counters the rest ("counted").
// "Estimated", one per row, is what no difference covers: accepted rows
// without counters after the last row with them, and a row whose counters
// cannot be compared with an earlier row's (the first, another account).
struct TDayStats {
  int64_t day = 0; // days since 1970-01-01
  int accepted = 0;
  int refused = 0; // FAIL with the gateway's answer document
  int failed = 0;  // FAIL without a readable answer, or another state
  int64_t usedCounted = 0;
  int64_t usedEstimated = 0;
  // The remaining amount after the day's last accepted row with counters,
  // else carried over from before; nothing while none is known.
  std::optional<int64_t> balance;

  int64_t Used() const { return usedCounted + usedEstimated; }
  int Rows() const { return accepted + refused + failed; }
};

struct TRunOut {
  double perDay = 0;            // average use over the days
  std::optional<int64_t> day;   // the day the balance reaches 0 at that rate
};

struct TSendStats {
  TDateTime from = 0, to = 0;
  std::vector<TDayStats> days; // every day from `from` to `to`, empty ones too
  TDayStats total;             // sums over the window; balance: the last one
  int zeroDateRows = 0;        // rows without a time: in no day and no window
  // The forecast looks back from the window's end, or from now when the
  // window reaches into the future, over whole calendar days including that
  // one, whatever the window's start.
  int64_t asOfDay = 0;
  std::optional<int64_t> balanceAsOf;
  TRunOut last7, last30;

  // Refused and failed rows over all rows of the window; 0 without rows.
  double FailureRate() const;
  // Days whose usage is partly or wholly estimated.
  std::vector<int64_t> EstimatedDays() const;
};

// One pass over the log in ID order. Rows in [from, to] (inclusive, as the
// viewer's query) are counted by the day of their local time.
TSendStats SummariseSendLog(TSMSSqlLite& store, TDateTime from, TDateTime to, TDateTime now);

// yyyy-MM-dd of a day number.
std::string DayText(int64_t day);

// The summary as staff read it, one line each, the same in the terminal and
// the window: totals, failure rate, usage and how much of it is estimated,
// rows without a time, the balance, the two averages and their run-out days.
std::vector<std::string> StatsSummaryLines(const TSendStats& st);

} // namespace plovex
