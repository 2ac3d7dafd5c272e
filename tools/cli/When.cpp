// The time window of the commands that read the local send log.

#include "CliCommon.h"

#include <cstdio>
#include <tuple>

namespace plovex::cli {

namespace {

// The month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

// Returns false with an empty problem for a wrong format, and with a text for a date that does not
// exist; TakeWindow words its message by that. The value is written on success alone.
bool ParseWhen(const std::string& text, TDateTime& value, std::string& problem, bool* dateOnly) {
  CivilDateTime c;
  int dateEnd = -1, end = -1;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d:%2d%n", &c.year, &c.month, &c.day, &dateEnd, &c.hour,
                            &c.minute, &c.second, &end);
  // %n stores the position reached and is not counted in n. "2026-11-21" gives n = 3 and dateEnd =
  // 10; with " 10:30" added n is 5, which is refused.
  const bool whole =
      (n == 3 && dateEnd == static_cast<int>(text.size())) || (n == 6 && end == static_cast<int>(text.size()));
  if (!whole) return false;
  // The month is tested first, so DaysInMonth never sees one outside its table.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59) {
    problem = "日期或时间不存在: " + text;
    if (c.month >= 1 && c.month <= 12 && c.day > DaysInMonth(c.year, c.month))
      problem += " (" + std::to_string(c.year) + "年" + std::to_string(c.month) + "月只有" +
                 std::to_string(DaysInMonth(c.year, c.month)) + "天)";
    return false;
  }
  value = EncodeDateTime(c);
  if (dateOnly) *dateOnly = n == 3;
  return true;
}

bool TakeWindow(Args& args, TDateTime& start, TDateTime& end) {
  std::string from, to;
  bool hasFrom = false, hasTo = false;
  if (!TakeOption(args, "--from", from, hasFrom) || !TakeOption(args, "--to", to, hasTo)) return false;
  const TDateTime now = NowLocal();
  // A TDateTime counts days, so this is 24 hours back.
  start = now - 1;
  end = now + 1;
  bool toDateOnly = false;
  for (const auto& [name, text, has, value, dateOnly] :
       {std::tuple{"--from", &from, hasFrom, &start, static_cast<bool*>(nullptr)},
        std::tuple{"--to", &to, hasTo, &end, &toDateOnly}}) {
    std::string problem;
    if (has && !ParseWhen(*text, *value, problem, dateOnly)) {
      UsageError(std::string(name) + (problem.empty() ? " needs \"yyyy-MM-dd HH:mm:ss\"" : ": " + problem));
      return false;
    }
  }
  // "--to 2026-11-21" asks for that day too: its last second, as the times
  // are stored to the second.
  if (hasTo && toDateOnly) {
    // ParseWhen has stored the day itself, so just the time of day is replaced.
    CivilDateTime c = DecodeDateTime(end);
    c.hour = 23;
    c.minute = 59;
    c.second = 59;
    end = EncodeDateTime(c);
  }
  return true;
}

} // namespace plovex::cli
