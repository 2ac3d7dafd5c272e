#include "DB/Statistics.h"

#include "Base/JsonValue.h"
#include "DB/Collations.h"
#include "DB/JournalReader.h"
#include "DB/SQLLite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

namespace plovex {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The label of a row settled from the gateway's record: its counters are 0
// because that record carries none.
constexpr std::string_view kSettledLabel = "网关记录核实:";

// A local time as seconds since 1970-01-01 00:00 of the same wall clock: the
// day part is the calendar day whatever the time zone and its changes.
struct Clock {
  int64_t key = 0;
  int64_t Day() const { return key >= 0 ? key / kSecondsPerDay : -((-key + kSecondsPerDay - 1) / kSecondsPerDay); }
};

Clock ClockOf(TDateTime value) {
  const CivilDateTime c = DecodeDateTime(value);
  return {DaysFromCivil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second};
}

bool Digits(const char* p, int n, int& out) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  out = v;
  return true;
}

// Reads the stored datetime column. The store writes "yyyy-MM-dd" or
// "yyyy-MM-ddTHH:mm:ss"; these are read here directly (a million rows), any
// other form through the collation's reader. Nothing for a zero time.
class TimeReader {
public:
  std::optional<Clock> Read(const char* text, int n) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    const bool dated = (n == 10 || (n == 19 && text[10] == 'T' && text[13] == ':' && text[16] == ':' &&
                                    Digits(text + 11, 2, h) && Digits(text + 14, 2, mi) && Digits(text + 17, 2, s))) &&
                       text[4] == '-' && text[7] == '-' && Digits(text, 4, y) && Digits(text + 5, 2, mo) &&
                       Digits(text + 8, 2, d) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 &&
                       s < 60;
    if (!dated) {
      const TDateTime v = Iso8601ToDateTime(std::string_view(text, static_cast<std::size_t>(n)));
      if (v == 0) return std::nullopt;
      return ClockOf(v);
    }
    // Consecutive rows mostly share their day.
    if (std::memcmp(text, FDate, 10) != 0) {
      std::memcpy(FDate, text, 10);
      FDay = DaysFromCivil(y, mo, d);
    }
    const Clock c{FDay * kSecondsPerDay + h * 3600 + mi * 60 + s};
    if (c.key == kZeroKey) return std::nullopt; // 1899-12-30 is the zero date-time
    return c;
  }

private:
  static constexpr int64_t kZeroKey = -25569 * kSecondsPerDay;
  char FDate[10] = {};
  int64_t FDay = 0;
};

bool IsState(const char* s, int n, std::string_view want) {
  return s && SameNameIgnoringAsciiCase(std::string_view(s, static_cast<std::size_t>(n)), want);
}

// A FAIL row was refused when it holds the gateway's answer document after
// its label; with none (no answer, or one that was not JSON) the send failed
// for another reason and the row only records that.
bool HoldsAnswerDocument(const char* msg, int n) {
  if (!msg) return false;
  const void* colon = std::memchr(msg, ':', static_cast<std::size_t>(n));
  if (!colon) return false;
  const char* p = static_cast<const char*>(colon) + 1;
  return p < msg + n && (*p == '{' || *p == '[');
}

// Wide enough for sums and products of any two stored counts.
__extension__ typedef __int128 Wide;

struct Counters {
  int64_t total = 0, sent = 0, remaining = 0;
  // Constant for one account: a send moves one from remaining to sent, a
  // top-up adds to total and remaining alike. Wide, so no stored value
  // overflows it.
  Wide Offset() const { return static_cast<Wide>(total) - sent - remaining; }
};

// More than any one text is billed: a top-up between two rows that comes
// with more use than this per row since is another account's counters.
constexpr int64_t kMaxMessagesPerRow = 16;
// How far a row of one account may trail its highest send count when two
// folders write into one log at once.
constexpr int64_t kMaxTrail = 1000;
// Accounts followed at once; the one unused longest is dropped.
constexpr std::size_t kMaxAccounts = 8;

// One account as the rows show it: its highest counters so far, and the
// number of accepted rows seen when they came.
struct Account {
  Counters front;
  int64_t rowsAtFront = 0;
};

enum class Step { Forward, Behind, None };

// Whether counters `c`, at accepted row number `rows`, continue the account.
Step StepOf(const Account& a, const Counters& c, int64_t rows, int64_t& used) {
  const Counters& f = a.front;
  if (c.Offset() != f.Offset()) return Step::None;
  if (c.sent >= f.sent) {
    if (c.total < f.total) return Step::None;
    const Wide rise = static_cast<Wide>(c.sent) - f.sent;
    if (rise > INT64_MAX) return Step::None;
    if (c.total > f.total && rise > static_cast<Wide>(kMaxMessagesPerRow) * (rows - a.rowsAtFront)) return Step::None;
    used = static_cast<int64_t>(rise);
    return Step::Forward;
  }
  if (c.total != f.total || static_cast<Wide>(f.sent) - c.sent > kMaxTrail) return Step::None;
  used = 0;
  return Step::Behind;
}

// Sums of counter differences stop at the largest value rather than wrap.
void AddTo(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum)) sum = v > 0 ? INT64_MAX : INT64_MIN;
}

// A send count that went back with nothing else agreeing: a reset count,
// when the remaining amount, corrected by any top-up, says what was used.
std::optional<int64_t> UseByRemaining(const Counters& now, const Counters& before) {
  const Wide used = static_cast<Wide>(before.remaining) + (static_cast<Wide>(now.total) - before.total) - now.remaining;
  if (now.sent >= before.sent || used < 0 || used > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(used);
}

// Whole days until the balance is used up at the average rate, counted in
// integers so that an exact quotient stays exact, and wide enough for any
// stored balance.
TRunOut RunOut(int64_t used, int days, std::optional<int64_t> balance, int64_t asOfDay) {
  TRunOut r;
  r.perDay = static_cast<double>(used) / days;
  if (!balance) return r;
  if (*balance <= 0) {
    r.day = asOfDay;
  } else if (used > 0) {
    const Wide ahead = (static_cast<Wide>(*balance) * days + used - 1) / used;
    if (ahead > kMaxForecastDays)
      r.beyondLimit = true;
    else
      r.day = asOfDay + static_cast<int64_t>(ahead);
  }
  return r;
}

// The first and the last day the log has a time for.
std::optional<std::pair<int64_t, int64_t>> LoggedDays(sqlite3* db);

} // namespace

double TSendStats::FailureRate() const {
  const int rows = total.Rows();
  return rows == 0 ? 0.0 : static_cast<double>(total.refused + total.failed) / rows;
}

std::vector<int64_t> TSendStats::EstimatedDays() const {
  std::vector<int64_t> out;
  for (const auto& d : days)
    if (d.usedEstimated > 0) out.push_back(d.day);
  return out;
}

std::string DayText(int64_t day) {
  int y, m, d;
  CivilFromDays(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::vector<std::string> StatsSummaryLines(const TSendStats& st) {
  auto fixed = [](double v, int places) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    return std::string(buf);
  };
  const TDayStats& t = st.total;
  std::vector<std::string> lines;
  lines.push_back("合计: 成功 " + std::to_string(t.accepted) + ", 被拒 " + std::to_string(t.refused) + ", 失败 " +
                  std::to_string(t.failed) + ", 共 " + std::to_string(t.Rows()) + " 条");
  lines.push_back("失败率: " + fixed(st.FailureRate() * 100, 1) + "% (被拒和失败占全部)");
  if (st.journalRecipients > 0)
    lines.push_back("其中 " + std::to_string(st.journalRecipients) +
                    " 个被拒或失败的号码只记在日志 smsLog.txt 中 (sms.db3 没有它们的行)");
  const TPhoneCounts& p = st.phones;
  if (t.accountRefused > 0)
    lines.push_back("账号被拒: " + std::to_string(t.accountRefused) + " 次, 号码 " + std::to_string(p.accountRefused) +
                    " 个; 网关拒绝的是短信账号(如密码错误), 不是号码, 不计入合计和失败率");
  if (p.all > 0 || st.withoutPhone > 0) {
    std::string line = "号码: 共 " + std::to_string(p.all) + " 个, 成功 " + std::to_string(p.accepted) + " 个, 被拒 " +
                       std::to_string(p.refused) + " 个, 失败 " + std::to_string(p.failed) + " 个";
    if (t.accountRefused > 0) line += ", 账号被拒 " + std::to_string(p.accountRefused) + " 个";
    line += " (同一号码可在几项中)";
    if (st.withoutPhone > 0) line += "; 另有 " + std::to_string(st.withoutPhone) + " 次发送日志中没有号码";
    lines.push_back(line);
  }
  std::string used = "用量: " + std::to_string(t.Used()) + " 条 (网关计数 " + std::to_string(t.usedCounted) +
                     ", 估计 " + std::to_string(t.usedEstimated) + ")";
  const auto estimated = st.EstimatedDays();
  if (!estimated.empty()) {
    used += "; 估计: 没有网关计数的成功行按每行 1 条, 见于";
    for (std::size_t i = 0; i < estimated.size(); ++i) {
      if (i == 3 && estimated.size() > 4) {
        used += " 等 " + std::to_string(estimated.size()) + " 天";
        break;
      }
      used += " " + DayText(estimated[i]);
    }
  }
  lines.push_back(used);
  if (st.daysLeftOut > 0 && !st.days.empty())
    lines.push_back("按天只列出 " + DayText(st.days.front().day) + " 至 " + DayText(st.days.back().day) + " (" +
                    std::to_string(st.days.size()) + " 天), 合计含整个时间段");
  if (st.zeroDateRows > 0) lines.push_back("没有时间的行: " + std::to_string(st.zeroDateRows) + " (不计入任何一天)");
  lines.push_back("余量: " + (st.balanceAsOf ? std::to_string(*st.balanceAsOf) : std::string("未知")) + " (截至 " +
                  DayText(st.asOfDay) + ")");
  for (const auto& [name, r] : {std::pair{"近7天", &st.last7}, std::pair{"近30天", &st.last30}}) {
    std::string line = std::string(name) + "日均: " + fixed(r->perDay, 2) + " 条, ";
    if (r->day)
      line += "预计 " + DayText(*r->day) + " 用完";
    else if (r->beyondLimit)
      line += "按此用量100年内不会用完";
    else
      line += st.balanceAsOf ? "按此用量不会用完" : "余量未知, 无法预计";
    lines.push_back(line);
  }
  return lines;
}

namespace {

std::optional<std::pair<int64_t, int64_t>> LoggedDays(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  // The zero date-time is no day of the log.
  if (sqlite3_prepare_v2(db,
                         "SELECT min(datetime), max(datetime) FROM SMSLog WHERE datetime<>'' AND "
                         "substr(datetime,1,10)<>'1899-12-30'",
                         -1, &s, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<std::pair<int64_t, int64_t>> span;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
    auto day = [&](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return ClockOf(Iso8601ToDateTime(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))))
          .Day();
    };
    span = std::pair{day(0), day(1)};
  }
  sqlite3_finalize(s);
  return span;
}

// A FAIL row and its journal line are written within moments; a journal
// without seconds in its time stamps still falls inside.
constexpr int64_t kRowLineSeconds = 120;

// The outcomes a phone had in the window, one bit each.
enum PhoneOutcome : unsigned char { kPhoneAccepted = 1, kPhoneRefused = 2, kPhoneFailed = 4, kPhoneAccountRefused = 8 };

// The distinct phones of the window and what each had.
class PhoneOutcomes {
public:
  void Add(std::string_view phone, unsigned char outcome, int& withoutPhone) {
    if (phone.empty()) {
      ++withoutPhone;
      return;
    }
    FPhones[std::string(phone)] |= outcome;
  }
  TPhoneCounts Counts() const {
    TPhoneCounts c;
    c.all = static_cast<int>(FPhones.size());
    for (const auto& [phone, outcomes] : FPhones) {
      c.accepted += (outcomes & kPhoneAccepted) != 0;
      c.refused += (outcomes & kPhoneRefused) != 0;
      c.failed += (outcomes & kPhoneFailed) != 0;
      c.accountRefused += (outcomes & kPhoneAccountRefused) != 0;
    }
    return c;
  }

private:
  std::unordered_map<std::string, unsigned char> FPhones;
};

std::string_view ColumnText(sqlite3_stmt* s, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string_view();
}

} // namespace

TSendStats SummariseSendLog(TSMSSqlLite& store, TDateTime from, TDateTime to, TDateTime now,
                            const TJournalSource* journal) {
  TSendStats st;
  st.from = from;
  st.to = to;
  const Clock fromClock = ClockOf(from), toClock = ClockOf(to);
  const Clock asOf = ClockOf(std::min(to, now));
  st.asOfDay = asOf.Day();
  if (fromClock.key <= toClock.key) {
    const int64_t windowDays = toClock.Day() - fromClock.Day() + 1;
    int64_t first = fromClock.Day(), last = toClock.Day();
    // A window of centuries (a picker left at its far end) would make
    // millions of empty days: keep those between the log's first and last,
    // and at most the latest kMaxListedDays of them.
    if (last - first >= kMaxListedDays) {
      if (const auto span = LoggedDays(store.db)) {
        first = std::max(first, span->first);
        last = std::min(last, span->second);
      } else {
        last = std::max(first, std::min(last, st.asOfDay));
      }
      first = std::max(first, last - kMaxListedDays + 1);
    }
    for (int64_t d = first; d <= last; ++d) st.days.push_back(TDayStats{d});
    st.daysLeftOut = windowDays - static_cast<int64_t>(st.days.size());
  }
  const int64_t firstDay = st.days.empty() ? 0 : st.days.front().day;
  // Rows before this moment give the balance the first listed day starts with.
  const int64_t firstListedKey = std::max(fromClock.key, firstDay * kSecondsPerDay);
  // Usage of the 30 days up to the forecast's day, index 0 that day.
  std::array<int64_t, 30> recent{};
  std::vector<std::optional<int64_t>> ownBalance(st.days.size());
  std::optional<int64_t> balanceBefore;
  // FAIL rows of the window by phone, for the journal lines that go with them.
  std::multimap<std::string, int64_t> failRows;
  PhoneOutcomes phones;

  sqlite3_stmt* s = nullptr;
  // ID order is the order the rows were written in, which the counters need.
  if (sqlite3_prepare_v2(store.db,
                         "SELECT datetime,state,msg,totalAmount,sendAmount,amount,phone FROM SMSLog ORDER BY ID", -1,
                         &s, nullptr) != SQLITE_OK)
    throw EDatabaseError(sqlite3_errmsg(store.db));
  // Where one row's usage goes: its day in the window, the window's total
  // and its place among the recent days, any or none.
  struct Target {
    TDayStats* day = nullptr;
    bool inWindow = false;
    int64_t* recent = nullptr;
  };
  auto add = [&st](const Target& t, int64_t counted, int64_t estimated) {
    if (t.day) {
      AddTo(t.day->usedCounted, counted);
      AddTo(t.day->usedEstimated, estimated);
    }
    if (t.inWindow) {
      AddTo(st.total.usedCounted, counted);
      AddTo(st.total.usedEstimated, estimated);
    }
    if (t.recent) AddTo(*t.recent, counted + estimated);
  };
  // Accepted rows without counters since the last row with them. The next
  // row with counters covers them: its difference includes their messages,
  // so they get one each from it (on their own days) and it keeps the rest.
  // Only when no later difference covers them are they estimated at one.
  std::vector<Target> uncovered;
  auto estimateUncovered = [&] {
    for (const Target& t : uncovered) add(t, 0, 1);
    uncovered.clear();
  };
  // The accounts seen, the one last used at the back.
  std::vector<Account> accounts;
  int64_t acceptedRows = 0;
  TimeReader times;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* dt = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const auto when = times.Read(dt ? dt : "", sqlite3_column_bytes(s, 0));
    const auto* state = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const int stateLen = sqlite3_column_bytes(s, 1);
    const bool ok = IsState(state, stateLen, "OK");
    const bool inWindow = when && when->key >= fromClock.key && when->key <= toClock.key;
    TDayStats* day = nullptr;
    if (inWindow && when->Day() >= firstDay && when->Day() < firstDay + static_cast<int64_t>(st.days.size()))
      day = &st.days[static_cast<std::size_t>(when->Day() - firstDay)];
    if (!when) ++st.zeroDateRows;
    if (!ok) {
      if (inWindow) {
        const bool fail = IsState(state, stateLen, "FAIL");
        const bool answered = fail && HoldsAnswerDocument(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                                          sqlite3_column_bytes(s, 2));
        ++(answered ? st.total.refused : st.total.failed);
        if (day) ++(answered ? day->refused : day->failed);
        const std::string_view phone = ColumnText(s, 6);
        phones.Add(phone, answered ? kPhoneRefused : kPhoneFailed, st.withoutPhone);
        if (fail && journal) failRows.emplace(std::string(phone), when->key);
      }
      continue;
    }
    ++acceptedRows;
    if (inWindow) {
      ++st.total.accepted;
      phones.Add(ColumnText(s, 6), kPhoneAccepted, st.withoutPhone);
    }
    if (day) ++day->accepted;
    Target target{day, inWindow, nullptr};
    if (when && when->key <= asOf.key && when->Day() > st.asOfDay - 30)
      target.recent = &recent[static_cast<std::size_t>(st.asOfDay - when->Day())];

    const Counters c{sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4), sqlite3_column_int64(s, 5)};
    const auto* msg = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    const bool settled =
        msg && std::string_view(msg, static_cast<std::size_t>(sqlite3_column_bytes(s, 2))).starts_with(kSettledLabel);
    // Counters of 0 are what a row without the gateway's counts holds.
    if (settled || (c.sent == 0 && c.remaining == 0)) {
      uncovered.push_back(target);
      continue;
    }
    // The account these counters continue, the last used first.
    std::optional<int64_t> used;
    Step step = Step::None;
    auto account = accounts.rend();
    for (auto it = accounts.rbegin(); it != accounts.rend() && step == Step::None; ++it) {
      int64_t u = 0;
      step = StepOf(*it, c, acceptedRows, u);
      if (step != Step::None) {
        account = it;
        used = u;
      }
    }
    if (step == Step::None && !accounts.empty()) {
      if ((used = UseByRemaining(c, accounts.back().front))) {
        step = Step::Forward;
        account = accounts.rbegin();
      }
    }
    // A row behind its account's count shows a balance already passed.
    const int64_t remaining = step == Step::Behind ? account->front.remaining : c.remaining;
    if (step == Step::Behind) {
      // Its messages are in the difference of the row that overtook it.
      add(target, 0, 0);
    } else if (step == Step::Forward) {
      int64_t left = *used;
      for (const Target& t : uncovered) {
        const int64_t share = left > 0 ? 1 : 0;
        add(t, share, 0);
        left -= share;
      }
      uncovered.clear();
      add(target, left, 0);
      account->front = c;
      account->rowsAtFront = acceptedRows;
    } else {
      estimateUncovered();
      add(target, 0, 1);
    }
    if (step == Step::None) {
      if (accounts.size() == kMaxAccounts) accounts.erase(accounts.begin());
      accounts.push_back(Account{c, acceptedRows});
    } else {
      // The last used goes to the back.
      std::rotate(account.base() - 1, account.base(), accounts.end());
    }
    if (when) {
      if (when->key < firstListedKey) balanceBefore = remaining;
      if (when->key <= asOf.key) st.balanceAsOf = remaining;
      if (day) ownBalance[static_cast<std::size_t>(day - st.days.data())] = remaining;
    }
  }
  estimateUncovered();
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(store.db));

  if (journal) {
    for (const TJournalFailure& f : ReadJournalFailures(*journal, fromClock.key, toClock.key)) {
      const int64_t d = Clock{f.when}.Day();
      TDayStats* day = d >= firstDay && d < firstDay + static_cast<int64_t>(st.days.size())
                           ? &st.days[static_cast<std::size_t>(d - firstDay)]
                           : nullptr;
      if (f.verdict == TJournalVerdict::AccountRefused) {
        ++st.total.accountRefused;
        if (day) ++day->accountRefused;
        phones.Add(f.phone, kPhoneAccountRefused, st.withoutPhone);
        continue;
      }
      if (f.rowLine) {
        // The FAIL row counted it, unless that row was never written.
        auto [lo, hi] = failRows.equal_range(f.phone);
        auto row = std::find_if(lo, hi, [&](const auto& r) {
          return r.second >= f.when - kRowLineSeconds && r.second <= f.when + kRowLineSeconds;
        });
        if (row != hi) {
          failRows.erase(row);
          continue;
        }
      }
      const bool refused = f.verdict == TJournalVerdict::Refused;
      ++st.journalRecipients;
      ++(refused ? st.total.refused : st.total.failed);
      if (day) ++(refused ? day->refused : day->failed);
      phones.Add(f.phone, refused ? kPhoneRefused : kPhoneFailed, st.withoutPhone);
    }
  }
  st.phones = phones.Counts();

  std::optional<int64_t> balance = balanceBefore;
  for (std::size_t i = 0; i < st.days.size(); ++i) {
    if (ownBalance[i]) balance = ownBalance[i];
    st.days[i].balance = balance;
  }
  st.total.balance = balance;
  int64_t used7 = 0, used30 = 0;
  for (std::size_t i = 0; i < recent.size(); ++i) {
    if (i < 7) AddTo(used7, recent[i]);
    AddTo(used30, recent[i]);
  }
  st.last7 = RunOut(used7, 7, st.balanceAsOf, st.asOfDay);
  st.last30 = RunOut(used30, 30, st.balanceAsOf, st.asOfDay);
  return st;
}

} // namespace plovex
