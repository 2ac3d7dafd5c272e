#pragma once

#include "Platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace plovex {

// SYSTEMNOCASE: characters below U+0100 folded to upper case without accent,
// the rest by code point; empty sorts first; a prefix sorts first.
int CompareSystemNoCase(std::string_view a, std::string_view b);

// ISO8601: both texts read as ISO-8601 date-times; two non-zero values
// compare as points in time (equal within the same millisecond), otherwise
// as SYSTEMNOCASE.
int CompareIso8601(std::string_view a, std::string_view b);

// The log's reading of an ISO-8601 text, in milliseconds since 1899-12-30;
// 0 when the text is not a valid date (or is a midnight time alone).
int64_t Iso8601ToMilliseconds(std::string_view text);
TDateTime Iso8601ToDateTime(std::string_view text);

// The stored form: "" for zero, "yyyy-mm-dd" at midnight, else
// "yyyy-mm-ddThh:mm:ss" (rounded to the millisecond, milliseconds dropped).
std::string DateTimeToIso8601(TDateTime value);
// "yyyy-mm-dd hh:mm:ss", milliseconds dropped: the form of query bounds.
std::string DateTimeToQueryText(TDateTime value);

// Registers both collations on a connection; false when SQLite refuses.
bool RegisterLogCollations(sqlite3* db);

} // namespace plovex
