/*
 * Fills a table from the JSON text of a response, turning each value into the type of its column.
 * Fill checks and parses the body, follows the root path to the data and converts all cells before
 * it touches the table. ConvertValue settles nulls and booleans itself and sends the rest as text
 * to ConvertText, so a JSON number and a string with the same digits are read alike. The parsers
 * report failure as an empty optional, which ConvertText turns into an EConvertError; an empty
 * optional in a finished cell means null.
 */
#include "Service/ResultTable.h"

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "Base/Text.h"
#include "Platform/Unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace plovex {

// The comparison is exact, case included, and the first of two equal names wins.
int TResultTable::ColumnIndex(const std::string& name) const {
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i].name == name) return static_cast<int>(i);
  return -1;
}

// An unknown column and a row number past the end both throw std::out_of_range, the latter through
// at().
const TCell& TResultTable::Cell(std::size_t row, const std::string& column) const {
  const int c = ColumnIndex(column);
  if (c < 0) throw std::out_of_range("no column " + column);
  return FRows.at(row).at(static_cast<std::size_t>(c));
}

namespace {

// Reads exactly count digits. On failure pos stays where it was, though out may hold a partial
// number, so callers give up at once.
bool ReadDigits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// hh:mm[:ss[.fff]] then an optional zone; adds the time to `days`.
bool ReadTimeAndZone(std::string_view s, std::size_t& pos, double& days, bool& hasZone, int& zoneMinutes) {
  int h = 0, m = 0, sec = 0;
  if (!ReadDigits(s, pos, 2, h)) return false;
  if (pos < s.size() && s[pos] == ':') ++pos;
  if (!ReadDigits(s, pos, 2, m)) return false;
  double frac = 0;
  if (pos < s.size() && (s[pos] == ':' || (s[pos] >= '0' && s[pos] <= '9'))) {
    if (s[pos] == ':') ++pos;
    if (!ReadDigits(s, pos, 2, sec)) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      // Each digit weighs a tenth of the one before, so .25 adds 2 * 0.1 + 5 * 0.01. The fraction
      // may have any length.
      double scale = 0.1;
      if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        frac += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
    }
  }
  // Hour 24 and second 60 are let through and carried by the arithmetic: 24:00 adds one whole day.
  if (h > 24 || m > 59 || sec > 60) return false;
  days += ((h * 60.0 + m) * 60.0 + sec + frac) / 86400.0;
  hasZone = false;
  zoneMinutes = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    hasZone = true;
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // The offset becomes signed minutes: +05:30 and +0530 give 330, -08 gives -480. Whatever
    // follows the zone is left unread, and the caller refuses it by comparing pos with the size.
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int zh = 0, zm = 0;
    if (!ReadDigits(s, pos, 2, zh)) return false;
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (pos < s.size() && !ReadDigits(s, pos, 2, zm)) return false;
    hasZone = true;
    zoneMinutes = sign * (zh * 60 + zm);
  }
  return true;
}

// Date-time text that is not ISO 8601: "yyyy-M-d[ H:mm[:ss]]" with "-", "/"
// or "." between the date parts.
std::optional<TDateTime> ParseLooseDateTime(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  std::string t = TrimLow(text);
  int consumed = 0;
  // sscanf does not count %n in its result, so five conversions mean a complete date; consumed
  // then marks where the time part starts.
  const int n = std::sscanf(t.c_str(), "%4d%c%2d%c%2d%n", &y, &sep1, &mo, &sep2, &d, &consumed);
  if (n < 5 || sep1 != sep2 || (sep1 != '-' && sep1 != '/' && sep1 != '.')) return std::nullopt;
  std::string_view rest = std::string_view(t).substr(static_cast<std::size_t>(consumed));
  if (!rest.empty()) {
    int c2 = 0;
    const std::string r(rest);
    // c2 is written after the minutes and again if seconds follow. For " 9:07:30" it is 5, then 8,
    // the full length; for " 9:07:" it stays 5 of 6 and the text is refused.
    const int k = std::sscanf(r.c_str(), " %2d:%2d%n:%2d%n", &h, &mi, &c2, &s, &c2);
    if (k < 2 || static_cast<std::size_t>(c2) != r.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// A size of zero or less means no limit. With size 2, the letter a, an emoji and the letter b are
// four UTF-16 units; the cut falls after unit 3 and keeps the emoji whole. Text that fits is
// returned as it came, without the round trip through UTF-16.
std::string CutToChars(const std::string& text, int size) {
  if (size <= 0) return text;
  const std::u16string units = Utf8ToUtf16(text);
  // Count characters, not UTF-16 units: never split a surrogate pair.
  std::size_t i = 0;
  int chars = 0;
  while (i < units.size() && chars < size) {
    i += (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) ? 2 : 1;
    ++chars;
  }
  if (i >= units.size()) return text;
  return Utf16ToUtf8(std::u16string_view(units).substr(0, i));
}

[[noreturn]] void CannotConvert(const std::string& text, const TColumnDef& col, const char* kind) {
  throw EConvertError("'" + text + "' is not a valid " + kind + " value for column " + col.name);
}

TCell ConvertText(const std::string& text, const TColumnDef& col) {
  switch (col.type) {
    case TFieldType::String: return CutToChars(text, col.size);
    case TFieldType::Integer:
    case TFieldType::LargeInt: {
      int64_t v = 0;
      const std::string t = TrimLow(text);
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text must be digits with an optional minus, so empty text and 5.0 are errors
      // rather than null or 5. Reading in 64 bits first lets 3000000000 pass for LargeInt and fail
      // the Integer range.
      if (ec != std::errc() || end != t.data() + t.size() ||
          (col.type == TFieldType::Integer && (v < INT32_MIN || v > INT32_MAX)))
        CannotConvert(text, col, "integer");
      return v;
    }
    case TFieldType::Decimal: {
      std::optional<TDecimal> v = ParseDecimal(TrimLow(text));
      if (!v) CannotConvert(text, col, "decimal");
      return *std::move(v);
    }
    case TFieldType::Boolean: {
      std::string t = TrimLow(text);
      // tolower is undefined for negative values, which bytes above 127 can be where char is
      // signed; hence the cast.
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (t == "true" || t == "1") return true;
      if (t == "false" || t == "0") return false;
      CannotConvert(text, col, "Boolean");
    }
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime: {
      // The strict form is tried first; 2024-3-5 fails there for its one-digit month and is picked
      // up by the loose reader.
      std::optional<TDateTime> v = ParseIso8601(text);
      if (!v) v = ParseLooseDateTime(text);
      if (!v) CannotConvert(text, col, "date and time");
      // The whole days are the date and the fraction the time of day, also
      // below zero, where the time counts away from zero.
      if (col.type == TFieldType::Date) return std::trunc(*v);
      // For -1.25 the date is -1 and the time 0.25, six in the morning.
      if (col.type == TFieldType::Time) return std::fabs(*v - std::trunc(*v));
      return *v;
    }
  }
  return std::nullopt;
}

// A JSON null gives a null cell for every column type. Booleans are handled before the text route
// because a String column gets True or False, capitalised, unlike the JSON spelling.
TCell ConvertValue(const json& v, const TColumnDef& col) {
  if (v.is_null()) return std::nullopt;
  if (v.is_boolean()) {
    const bool b = v.get<bool>();
    switch (col.type) {
      case TFieldType::Boolean: return b;
      case TFieldType::String: return std::string(b ? "True" : "False");
      case TFieldType::Integer:
      case TFieldType::LargeInt: return int64_t{b ? 1 : 0};
      case TFieldType::Decimal: return TDecimal{b ? "1" : "0"};
      default: CannotConvert(b ? "true" : "false", col, "date and time");
    }
  }
  if (v.is_string()) return ConvertText(v.get<std::string>(), col);
  if (v.is_number()) {
    // A number goes in as its JSON text; a date-time column cannot take it.
    if (col.type == TFieldType::Date || col.type == TFieldType::Time || col.type == TFieldType::DateTime)
      CannotConvert(v.dump(), col, "date and time");
    // In a Boolean column the number 1 therefore becomes true and 0 false, while 2 or 1.0 is
    // refused.
    return ConvertText(v.dump(), col);
  }
  // This text starts with a brace or bracket, so only a String column can take it; the other types
  // throw.
  return ConvertText(ToCompactJson(v), col); // object or array
}

} // namespace

// Collects the digits without the point, tracks where the point belongs and writes plain notation
// with no exponent or spare zeros. For -12.50e-3 the digits are 1250 and point is 2, then -1 after
// the exponent; the fraction becomes 01250, and the result is -0.0125.
std::optional<TDecimal> ParseDecimal(std::string_view text) {
  // Which texts are numbers stays as the double reading decides (range
  // included); only the value is taken from the digits themselves.
  double check = 0;
  const auto [checkEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), check);
  if (ec != std::errc() || checkEnd != text.data() + text.size() || !std::isfinite(check)) return std::nullopt;

  std::size_t pos = 0;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  std::string digits;
  long long point = 0; // digits before the decimal point
  bool seenPoint = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (!seenPoint) ++point;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (pos < text.size()) { // the exponent; anything else the check above refused
    if (text[pos] != 'e' && text[pos] != 'E') return std::nullopt;
    long long exponent = 0;
    std::string_view e = text.substr(pos + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    const auto [end, eec] = std::from_chars(e.data(), e.data() + e.size(), exponent);
    if (eec != std::errc() || end != e.data() + e.size()) return std::nullopt;
    // Zero is settled before the exponent limit, since no exponent changes it. The limit itself
    // keeps the exponent from asking for huge runs of zeros below.
    if (digits.find_first_not_of('0') == std::string::npos) return TDecimal{"0"};
    if (exponent > 100000 || exponent < -100000) return std::nullopt; // a finite double never needs these
    point += exponent;
  }
  // Leading zeros out of the digits, the point moving with them.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return TDecimal{"0"};
  // For 0.05 the digits are 005 with point 1; dropping two zeros leaves 5 with point -1, which
  // puts one zero back behind the decimal point. A text of zeros alone has already returned 0,
  // losing any minus sign.
  digits.erase(0, first);
  point -= static_cast<long long>(first);
  std::string whole, fraction;
  if (point <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<long long>(digits.size())) {
    whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  const std::size_t last = fraction.find_last_not_of('0');
  // An empty or all-zero fraction is erased completely, so 1.000 ends as 1 without a point.
  fraction.erase(last == std::string::npos ? 0 : last + 1);
  return TDecimal{(negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction)};
}

std::optional<TDateTime> ParseIso8601(std::string_view text) {
  const std::string t = TrimLow(text);
  const std::string_view s(t);
  std::size_t pos = 0;
  double days = 0;
  bool hasZone = false;
  int zone = 0;
  int y = 0, mo = 1, d = 1;
  // Only a colon in third place marks a time alone. A time written 0930 is taken for a year and
  // then fails for want of a month.
  if (s.size() >= 3 && s[2] == ':') { // a time alone
    if (!ReadTimeAndZone(s, pos, days, hasZone, zone) || pos != s.size()) return std::nullopt;
  } else {
    if (!ReadDigits(s, pos, 4, y)) return std::nullopt;
    // The first separator decides for both: 20240305 and 2024-03-05 pass, 2024-0305 does not.
    const bool dashed = pos < s.size() && s[pos] == '-';
    if (dashed) ++pos;
    if (!ReadDigits(s, pos, 2, mo)) return std::nullopt;
    if (dashed && (pos >= s.size() || s[pos] != '-')) return std::nullopt;
    if (dashed) ++pos;
    if (!ReadDigits(s, pos, 2, d)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    // Midnight is a whole number, so it can serve as the start to which the time is added, even
    // for days below zero.
    days = EncodeDateTime({y, mo, d, 0, 0, 0, 0});
    if (pos < s.size()) {
      if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
      ++pos;
      if (!ReadTimeAndZone(s, pos, days, hasZone, zone) || pos != s.size()) return std::nullopt;
    }
  }
  // `days` has run straight on so far (time and zone added to the day's start).
  if (hasZone) days -= zone / 1440.0;
  // A zone moves the result to UTC: 08:00+08:00 loses 480 / 1440 of a day and becomes 00:00. The
  // conversion matters below zero, where six in the morning of day -1 is -0.75 when counted
  // straight on but -1.25 as a TDateTime.
  return FromLinearDays(days);
}

TResultTableAdapter::TResultTableAdapter(TResultTable& table, std::string rootElement, std::vector<TColumnDef> columns)
    : FTable(table), FRootElement(std::move(rootElement)), FColumns(std::move(columns)) {
  // Columns the table already has take precedence, and Fill converts by the table's columns, not
  // by the ones passed here.
  if (FTable.Columns().empty()) FTable.SetColumns(FColumns);
}

// Without a response the body is empty, and Fill then just clears the table.
void TResultTableAdapter::Rebuild() { Fill(FResponse ? FResponse->Content : std::string()); }

void TResultTableAdapter::Fill(const std::string& body) {
  if (body.empty()) {
    FTable.Clear();
    return;
  }
  if (!JsonDepthWithin(body))
    throw ETableFillError("Response content is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw ETableFillError("Response content is not valid JSON");

  const json* value = &doc;
  if (!FRootElement.empty()) {
    std::string_view path = FRootElement;
    while (value) {
      // The path data.items is walked as data, then items. Each step needs an object, so a path
      // cannot lead through an array.
      const auto dot = path.find('.');
      const std::string step(path.substr(0, dot));
      if (!value->is_object()) {
        value = nullptr;
        break;
      }
      const auto it = value->find(step);
      // A member that is present but null still counts as found; it later gives one row of null
      // cells.
      value = it == value->end() ? nullptr : &*it;
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
    if (!value)
      throw ETableFillError("Adapter RootElement, \"" + FRootElement + "\", is not a valid path for the response JSON");
  }

  // Convert everything first, so that a conversion error leaves the table as it was.
  std::vector<std::vector<TCell>> rows;
  // Makes one row in the table's column order. A missing member, or a row value that is not an
  // object, gives null cells instead of an error.
  auto addRow = [&](const json& rowValue) {
    std::vector<TCell> row;
    for (const TColumnDef& col : FTable.Columns()) {
      const auto it = rowValue.is_object() ? rowValue.find(col.name) : rowValue.end();
      row.push_back(rowValue.is_object() && it != rowValue.end() ? ConvertValue(*it, col) : std::nullopt);
    }
    rows.push_back(std::move(row));
  };
  if (value->is_array())
    for (const json& e : *value) addRow(e);
  else
    addRow(*value);

  // Nothing from here on converts or checks the response, so the old rows go only once all the new
  // ones are ready.
  FTable.Clear();
  for (auto& r : rows) FTable.AppendRow(std::move(r));
  FTable.First();
}

} // namespace plovex
