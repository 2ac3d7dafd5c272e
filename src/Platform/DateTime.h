#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace plovex {

// Day count since 1899-12-30 00:00, the time of day as the fraction; 0 means
// "no value". Calendar values here carry no time zone.
using TDateTime = double;

constexpr double kMsPerDay = 86400000.0;
// Days between 1899-12-30 and 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// A point on a straight day scale (days since 1899-12-30 plus the fraction of
// the day since its midnight, running on below zero) in the TDateTime
// convention, where before that date the time of day counts away from zero.
TDateTime FromLinearDays(double linearDays);

TDateTime EncodeDateTime(const CivilDateTime& c);
// Rounds to the nearest millisecond first.
CivilDateTime DecodeDateTime(TDateTime value);

TDateTime UnixSecondsToDateTime(int64_t seconds);
int64_t DateTimeToUnixSeconds(TDateTime value);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// The user's regional formats, as patterns in the Qt/Delphi style: yyyy yy
// MM M dd d HH H hh h mm m ss s zzz AP ap; text in single quotes is literal.
struct TDateTimeFormats {
  std::string shortDate = "yyyy-MM-dd";
  std::string longTime = "HH:mm:ss";
};

std::string FormatDateTime(TDateTime value, const std::string& pattern);
// Short date, a blank, long time; the date alone at exactly midnight.
std::string FormatLocaleDateTime(TDateTime value, const TDateTimeFormats& formats);

// The current local date and time, to the millisecond.
TDateTime NowLocal();
// The current time as Unix milliseconds.
int64_t NowUnixMs();

// A calendar time in the local time zone (localtime_r, thread-safe).
std::tm LocalCalendarTime(std::time_t t);

} // namespace plovex
