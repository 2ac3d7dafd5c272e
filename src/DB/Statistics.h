#pragma once

// What the send log says about a time window, day by day: rows accepted,
// refused and failed, messages used, the balance, and when it runs out.

#include "DB/JournalReader.h"
#include "Platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

class TSMSSqlLite;

// One local calendar day. Messages used come from the gateway's counters on
// the accepted rows, followed per account: the rise of a row's send count
// over the highest its account showed before is what was used since, so it
// covers any accepted rows without counters in between (counts 0, or a row
// settled from the gateway's record): those get one each of it on their own
// day and the row with counters the rest ("counted"). A row behind its
// account's highest count (two folders writing at once) adds nothing: the
// row that overtook it covered it. A row belongs to an account when its
// counters agree with the account's last ones: the same total less sent less
// remaining, a total that only grew, and no top-up together with more use
// than the rows since could take. When the send count went back and nothing
// agrees, the remaining amount, corrected by top-ups, decides (a reset count).
// "Estimated", one per row, is what no difference covers: accepted rows
// without counters after the last row with them, and a row whose counters
// agree with no earlier row's (the first, another account).
struct TDayStats {
  int64_t day = 0; // days since 1970-01-01
  int accepted = 0;
  // Recipients refused by the gateway: FAIL rows with its answer document,
  // and refusals the journal records without a row.
  int refused = 0;
  // Failed otherwise: FAIL rows without a readable answer, rows of another
  // state, and sends the journal records as failed without a row.
  int failed = 0;
  // Sends the gateway refused for the account (a wrong password), which the
  // journal alone records: no word on the recipient, so in neither the
  // rows nor the failure rate.
  int accountRefused = 0;
  int64_t usedCounted = 0;
  int64_t usedEstimated = 0;
  // The remaining amount after the day's last accepted row with counters,
  // else carried over from before; nothing while none is known.
  std::optional<int64_t> balance;

  int64_t Used() const { return usedCounted + usedEstimated; }
  int Rows() const { return accepted + refused + failed; }
};

// Run-out days further ahead than this are not named: "not within a
// century" says all there is to say, and day arithmetic stays in range.
constexpr int64_t kMaxForecastDays = 36525;

struct TRunOut {
  double perDay = 0;          // average use over the days
  std::optional<int64_t> day; // the day the balance reaches 0 at that rate
  bool beyondLimit = false;   // it would, but after kMaxForecastDays
};

// The longest run of days listed; a longer window lists its latest days and
// still counts all its rows in the totals.
constexpr int64_t kMaxListedDays = 3660;

// People beside attempts: the distinct phones of the window's rows and
// journal lines, in all and by outcome (a phone refused once and then
// accepted is in both).
struct TPhoneCounts {
  int all = 0;
  int accepted = 0;
  int refused = 0;
  int failed = 0;
  int accountRefused = 0;
};

struct TSendStats {
  TDateTime from = 0, to = 0;
  // Every day from `from` to `to`, empty ones too, within the log's first
  // and last day when the window is longer than kMaxListedDays, and at most
  // that many (the latest).
  std::vector<TDayStats> days;
  int64_t daysLeftOut = 0; // days of the window not listed
  TDayStats total;         // sums over the window; balance: the last one
  int zeroDateRows = 0;    // rows without a time: in no day and no window
  // Refused and failed recipients counted from the journal alone.
  int journalRecipients = 0;
  TPhoneCounts phones;
  // Attempts counted whose row or journal line names no phone (the journal
  // line of a batch of one): in no phone count.
  int withoutPhone = 0;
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
// viewer's query) are counted by the day of their local time. With a
// journal, its refused and failed recipients of the window that have no FAIL
// row are counted too, and its refusals of the account apart; a missing or
// unreadable journal adds nothing.
TSendStats SummariseSendLog(TSMSSqlLite& store, TDateTime from, TDateTime to, TDateTime now,
                            const TJournalSource* journal = nullptr);

// yyyy-MM-dd of a day number.
std::string DayText(int64_t day);

// The summary as staff read it, one line each, the same in the terminal and
// the window: totals, phones, refusals of the account, failure rate, usage
// and how much of it is estimated,
// rows without a time, the balance, the two averages and their run-out days.
std::vector<std::string> StatsSummaryLines(const TSendStats& st);

} // namespace plovex
