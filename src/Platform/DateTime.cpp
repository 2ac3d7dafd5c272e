/*
 * Converts between calendar fields, the TDateTime day count and Unix time, and prints the results
 * by pattern. EncodeDateTime and DecodeDateTime meet in the middle at whole days since 1970,
 * worked out by DaysFromCivil and CivilFromDays, and handle the time of day as milliseconds. Both
 * formatters decode the value first, so they print it rounded to the millisecond. No state is kept
 * between calls.
 */
#include "Platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace plovex {

int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Integer division cuts toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399, keeping yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months count from March (0) to February (11), which puts the leap day last in the year, where
  // it moves no other month's start.
  const int64_t mp = (month + 9) % 12;
  // The fraction yields the days before each month, 0, 31, 61, 92 and so on, without a table.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // The terms take out the leap days so that 365 divides evenly. On the last day of an era, doe
  // 146096, the sum is 145999 and the year 399; without the final term it would be 146000 and give
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: doy 306 gives mp 10, hence January, day 1, and the year goes up by
  // one below.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The fields are not range-checked. 1899-12-29 06:00 has day count -1 and becomes -1.25.
TDateTime EncodeDateTime(const CivilDateTime& c) {
  const double days = static_cast<double>(DaysFromCivil(c.year, c.month, c.day)) + kUnixEpochDays;
  const double ms = ((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.millisecond;
  // Before 1899-12-30 the day count is negative while the time of day still
  // counts forward, as the day-count convention has it.
  if (days < 0) return days - ms / kMsPerDay;
  return days + ms / kMsPerDay;
}

TDateTime FromLinearDays(double linearDays) {
  // Floor, not truncation, keeps the fraction counting forward from midnight: -1.75 splits into -2
  // and 0.25 and returns as -2.25.
  const double whole = std::floor(linearDays);
  const double frac = linearDays - whole;
  return whole < 0 ? whole - frac : whole + frac;
}

CivilDateTime DecodeDateTime(TDateTime value) {
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  auto ms = static_cast<int64_t>(std::llround(frac * kMsPerDay));
  if (ms >= static_cast<int64_t>(kMsPerDay)) {
    ms -= static_cast<int64_t>(kMsPerDay);
    whole += value < 0 ? -1 : 1;
  }
  CivilDateTime c;
  CivilFromDays(static_cast<int64_t>(whole - kUnixEpochDays), c.year, c.month, c.day);
  c.millisecond = static_cast<int>(ms % 1000);
  const int64_t secs = ms / 1000;
  c.second = static_cast<int>(secs % 60);
  c.minute = static_cast<int>((secs / 60) % 60);
  c.hour = static_cast<int>(secs / 3600);
  return c;
}

TDateTime UnixSecondsToDateTime(int64_t seconds) { return kUnixEpochDays + static_cast<double>(seconds) / 86400.0; }

int64_t DateTimeToUnixSeconds(TDateTime value) { return std::llround((value - kUnixEpochDays) * 86400.0); }

std::string FormatDateTime(TDateTime value, const std::string& pattern) {
  const CivilDateTime c = DecodeDateTime(value);
  std::string out;
  auto pad = [&](int v, std::size_t width) {
    std::string s = std::to_string(v);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    out += s;
  };
  std::size_t i = 0;
  auto run = [&](char ch) {
    std::size_t n = 0;
    while (i + n < pattern.size() && pattern[i + n] == ch) ++n;
    return n;
  };
  while (i < pattern.size()) {
    const char ch = pattern[i];
    if (ch == '\'') {
      // A quote left open makes the rest of the pattern literal.
      const auto end = pattern.find('\'', i + 1);
      out += pattern.substr(i + 1, (end == std::string::npos ? pattern.size() : end) - i - 1);
      i = end == std::string::npos ? pattern.size() : end + 1;
      continue;
    }
    if (pattern.compare(i, 2, "AP") == 0 || pattern.compare(i, 2, "ap") == 0) {
      const bool upper = ch == 'A';
      out += c.hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 2;
      continue;
    }
    // A run of one letter is a single field whose length picks the width; it is at least 1, so the
    // loop always advances.
    const std::size_t n = run(ch);
    switch (ch) {
      case 'y': n >= 4 ? pad(c.year, 4) : pad(c.year % 100, 2); break;
      case 'M': pad(c.month, n >= 2 ? 2 : 1); break;
      case 'd': pad(c.day, n >= 2 ? 2 : 1); break;
      case 'H': pad(c.hour, n >= 2 ? 2 : 1); break;
      // Twelve-hour clock whether or not the pattern has AP: 0 and 12 print as 12, 13 as 1.
      case 'h': pad(c.hour % 12 == 0 ? 12 : c.hour % 12, n >= 2 ? 2 : 1); break;
      case 'm': pad(c.minute, n >= 2 ? 2 : 1); break;
      case 's': pad(c.second, n >= 2 ? 2 : 1); break;
      case 'z': pad(c.millisecond, 3); break;
      default: out.append(n, ch); break;
    }
    i += n;
  }
  return out;
}

std::string FormatLocaleDateTime(TDateTime value, const TDateTimeFormats& formats) {
  const CivilDateTime c = DecodeDateTime(value);
  std::string out = FormatDateTime(value, formats.shortDate);
  // Milliseconds count here even if longTime doesn't show them: half a second past midnight still
  // prints a time.
  if (c.hour || c.minute || c.second || c.millisecond) out += " " + FormatDateTime(value, formats.longTime);
  return out;
}

int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TDateTime NowLocal() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds come from one clock reading, so they can't disagree across a second's
  // turn.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  const std::tm local = LocalCalendarTime(secs);
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec, static_cast<int>(ms % 1000)});
}

} // namespace plovex
