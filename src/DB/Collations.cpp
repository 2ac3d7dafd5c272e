#include "DB/Collations.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace plovex {

namespace {

// Upper case without accent for U+0000..U+00FF.
constexpr std::array<uint16_t, 256> MakeFoldTable() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint16_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint16_t>(c - 32);
  // Latin-1 lower case to upper case (not × and ÷, not ß and ÿ).
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint16_t>(c - 0x20);
  t[0xFF] = 'Y';
  // Letters with an accent lose it; Æ, Ð, Ø and Þ are letters of their own.
  for (int c = 0xC0; c <= 0xC5; ++c) t[c] = t[c + 0x20] = 'A';
  t[0xC7] = t[0xE7] = 'C';
  for (int c = 0xC8; c <= 0xCB; ++c) t[c] = t[c + 0x20] = 'E';
  for (int c = 0xCC; c <= 0xCF; ++c) t[c] = t[c + 0x20] = 'I';
  t[0xD1] = t[0xF1] = 'N';
  for (int c = 0xD2; c <= 0xD6; ++c) t[c] = t[c + 0x20] = 'O';
  for (int c = 0xD9; c <= 0xDC; ++c) t[c] = t[c + 0x20] = 'U';
  t[0xDD] = t[0xFD] = 'Y';
  return t;
}
constexpr auto kFold = MakeFoldTable();

// Where a byte that begins no valid UTF-8 sequence goes: past every code
// point, so that it never equals a character (the byte 0xA1 is not "!" and
// not U+00A1) and two different texts never decode alike.
constexpr uint32_t kStrayByteBase = 0x110000;

// Next code point of UTF-8 text. Only a well-formed sequence (shortest form,
// no surrogate, at most U+10FFFF) is decoded; otherwise the first byte stands
// for itself and the bytes after it are read afresh.
inline uint32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
  const uint32_t b0 = *p++;
  if (b0 < 0x80) return b0;
  int extra = 0;
  uint32_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kStrayByteBase + b0;
  }
  if (end - p < extra || p[0] < lo || p[0] > hi) return kStrayByteBase + b0;
  uint32_t cp = b0 & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kStrayByteBase + b0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  p += extra;
  return cp;
}

inline uint32_t Fold(uint32_t cp) { return cp < 0x100 ? kFold[cp] : cp; }

constexpr int kDaysInMonth[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

inline bool Digits(const char* s, int n, int& out) {
  out = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    out = out * 10 + static_cast<int>(d);
  }
  return true;
}

// hh[:]mm[:]ss[.fff] at s; the time of day in ms, or -1.
int64_t ReadTime(const char* s, const char* end) {
  int h = 0, m = 0, sec = 0;
  if (end - s < 2 || !Digits(s, 2, h) || h >= 24) return -1;
  s += 2;
  if (s < end && *s == ':') ++s;
  if (end - s < 2 || !Digits(s, 2, m) || m >= 60) return -1;
  s += 2;
  if (s < end && *s == ':') ++s;
  if (end - s < 2 || !Digits(s, 2, sec) || sec >= 60) return -1;
  s += 2;
  int ms = 0;
  if (s < end && *s == '.') {
    ++s;
    int scale = 100;
    for (int i = 0; i < 3 && s < end && *s >= '0' && *s <= '9'; ++i, ++s, scale /= 10) ms += (*s - '0') * scale;
  }
  return ((h * 60 + m) * 60 + sec) * 1000LL + ms;
}

constexpr int64_t kMsPerDayInt = 86400000;

} // namespace

int CompareSystemNoCase(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  const auto* ea = pa + a.size();
  const auto* eb = pb + b.size();
  while (pa < ea && pb < eb) {
    uint32_t ca, cb;
    if (*pa < 0x80 && *pb < 0x80) { // the common case
      ca = kFold[*pa++];
      cb = kFold[*pb++];
    } else {
      ca = Fold(NextCodePoint(pa, ea));
      cb = Fold(NextCodePoint(pb, eb));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (pa < ea) return 1;
  if (pb < eb) return -1;
  return 0;
}

int64_t Iso8601ToMilliseconds(std::string_view text) {
  const char* s = text.data();
  const char* end = s + text.size();
  if (s < end && *s == 'T') {
    const int64_t t = ReadTime(s + 1, end);
    return t < 0 ? 0 : t;
  }
  int y = 0, mo = 0, d = 0;
  if (end - s < 4 || !Digits(s, 4, y)) return 0;
  s += 4;
  if (s < end && (*s == '-' || *s == '/')) ++s;
  if (end - s < 2 || !Digits(s, 2, mo) || mo < 1 || mo > 12) return 0;
  s += 2;
  if (s < end && (*s == '-' || *s == '/')) ++s;
  if (end - s < 2 || !Digits(s, 2, d) || d < 1 || d > kDaysInMonth[mo]) return 0;
  s += 2;
  const int64_t days = DaysFromCivil(y, mo, d) + static_cast<int64_t>(kUnixEpochDays);
  int64_t ms = days * kMsPerDayInt;
  if (text.size() >= 15 && s < end && (*s == ' ' || *s == 'T')) {
    const int64_t t = ReadTime(s + 1, end);
    if (t >= 0) ms += t; // an invalid time part is ignored
  }
  return ms;
}

TDateTime Iso8601ToDateTime(std::string_view text) {
  const int64_t ms = Iso8601ToMilliseconds(text);
  // Whole days and the time of day apart, so that no rounding moves a time
  // across midnight; the milliseconds run straight on below 1899-12-30.
  const int64_t day = ms >= 0 ? ms / kMsPerDayInt : -((-ms + kMsPerDayInt - 1) / kMsPerDayInt);
  return FromLinearDays(static_cast<double>(day) + static_cast<double>(ms - day * kMsPerDayInt) / kMsPerDay);
}

int CompareIso8601(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 0;
  const int64_t ma = a.empty() ? 0 : Iso8601ToMilliseconds(a);
  const int64_t mb = b.empty() ? 0 : Iso8601ToMilliseconds(b);
  if (ma != 0 && mb != 0) return ma < mb ? -1 : ma > mb ? 1 : 0;
  return CompareSystemNoCase(a, b);
}

std::string DateTimeToIso8601(TDateTime value) {
  if (value == 0) return {};
  const CivilDateTime c = DecodeDateTime(value);
  char buf[32];
  if (c.hour == 0 && c.minute == 0 && c.second == 0 && c.millisecond == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string DateTimeToQueryText(TDateTime value) {
  const CivilDateTime c = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

namespace {
int SystemNoCaseCallback(void*, int na, const void* a, int nb, const void* b) {
  return CompareSystemNoCase({static_cast<const char*>(a), static_cast<std::size_t>(na)},
                             {static_cast<const char*>(b), static_cast<std::size_t>(nb)});
}
int Iso8601Callback(void*, int na, const void* a, int nb, const void* b) {
  return CompareIso8601({static_cast<const char*>(a), static_cast<std::size_t>(na)},
                        {static_cast<const char*>(b), static_cast<std::size_t>(nb)});
}
} // namespace

bool RegisterLogCollations(sqlite3* db) {
  return sqlite3_create_collation(db, "SYSTEMNOCASE", SQLITE_UTF8, nullptr, &SystemNoCaseCallback) == SQLITE_OK &&
         sqlite3_create_collation(db, "ISO8601", SQLITE_UTF8, nullptr, &Iso8601Callback) == SQLITE_OK;
}

} // namespace plovex
