// A gateway answer put into the dialogs' result tables, and the cell texts
// the dialogs show.
//
// Input: the response body. It fills three tables: the account view's (no
// root element), the send-record view's (root sendMessageDTOS.content) and one
// that declares every column type. Each table first holds one row from a good
// answer.
//
// Checked: a body that is not JSON, or whose root element is missing, fails
// with the fill error and leaves the table as it was; otherwise the rows are
// the array's elements (or the one value) and every cell has its column's
// type: integers within their range, text cut to its size in characters as a
// prefix of the member's text, members that are missing or null as null,
// JSON integers and Booleans taken as they are, a date column on a whole day,
// a simple date-time text on the day and time it spells. The display texts
// do not fail; the last-send-date text agrees with the C library's calendar.

#include "FuzzSupport.h"

#include "Base/Exceptions.h"
#include "Service/DialogTables.h"
#include "Service/ResultTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

using plovex::json;
using plovex::TCell;
using plovex::TColumnDef;
using plovex::TFieldType;
using plovex::TResultTable;
using plovex::TResultTableAdapter;
using plovex::fuzz::Show;

// One table layout to try a body on. The root is a dotted path to the value that supplies the
// rows, and an empty root means the document itself. A new case needs a good body that gives
// exactly one row, as FillOne checks this before it tries the fuzzed body.
struct TableCase {
  const char* what;
  std::vector<TColumnDef> tableColumns;
  std::string root;
  std::vector<TColumnDef> adapterColumns;
  const char* goodBody; // gives one row
};

const std::vector<TableCase>& Cases() {
  // Built on the first call and kept for the whole run, so the column lists are not rebuilt for
  // every input. In the third case the text column "s" has size 5 and "u" has size 0, which puts
  // both the cut and the uncut path of CheckCell to use.
  static const std::vector<TableCase> cases = {
      {"account", plovex::AccountInfoTableColumns(), "", plovex::AccountInfoAdapterColumns(),
       R"({"success":true,"msg":"ok","amount":1,"sendAmount":2,"totalAmount":3,"lastSendDate":1716170400000})"},
      {"records", plovex::SMSRecordTableColumns(), plovex::kSMSRecordRootElement, plovex::SMSRecordAdapterColumns(),
       R"({"sendMessageDTOS":{"content":[{"id":1,"recNum":"13800138000","success":true}]}})"},
      {"every type",
       {{"s", TFieldType::String, 5},
        {"i", TFieldType::Integer},
        {"l", TFieldType::LargeInt},
        {"d", TFieldType::Decimal},
        {"b", TFieldType::Boolean},
        {"day", TFieldType::Date},
        {"t", TFieldType::Time},
        {"dt", TFieldType::DateTime},
        {"u", TFieldType::String, 0}},
       "",
       {},
       R"({"s":"x","i":1,"l":2,"d":0.5,"b":false,"day":"2024-05-20","t":"10:30:00","dt":"2024-05-20T10:30:00"})"},
  };
  return cases;
}

std::size_t CodePoints(std::string_view s) {
  // Counts the bytes that are not continuation bytes (10xxxxxx). "é" is C3 A9: C3 masks to C0 and
  // counts, A9 masks to 80 and does not, giving 1. The count means characters only in well-formed
  // UTF-8, which CheckCell tests before it counts a cell's text.
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The month must be 1 to 12, as it indexes the table directly. 1900 gives 28 days for February,
// 2000 and 2024 give 29.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "yyyy-mm-ddThh:mm:ss" exactly, a real calendar day and time of day.
bool SimpleDateTime(const std::string& s, int f[6]) {
  // The length test comes first, so the fixed positions read here and in the loop lie within the
  // text.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  const int at[6] = {0, 5, 8, 11, 14, 17}, width[6] = {4, 2, 2, 2, 2, 2};
  for (int k = 0; k < 6; ++k) {
    f[k] = 0;
    for (int j = 0; j < width[k]; ++j) {
      const char c = s[at[k] + j];
      if (c < '0' || c > '9') return false;
      f[k] = f[k] * 10 + (c - '0');
    }
  }
  // The month range must be tested before DaysIn is called with it. "2024-02-30T10:00:00" has the
  // right shape but fails here, since DaysIn(2024, 2) is 29. The fields in f are meaningful only
  // when the result is true.
  return f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= DaysIn(f[0], f[1]) && f[3] < 24 && f[4] < 60 && f[5] < 60;
}

// The predicate for comparing whole rows in FillOne. Two null cells are equal; a null and a value
// are not.
bool SameCell(const TCell& a, const TCell& b) { return a == b; }

// A null pointer for the member means that the row has no such name, or is no object at all. It is
// held to the same rule as a JSON null.
void CheckCell(const TCell& cell, const TColumnDef& col, const json* member, const std::string& context) {
  const std::string where = context + " column " + col.name;
  if (!member || member->is_null()) {
    FUZZ_CHECK(!cell.has_value(), where + ": a missing or null member is not null");
    return;
  }
  // Must precede the switch, since every case there dereferences the cell.
  FUZZ_CHECK(cell.has_value(), where + ": a value became null");
  switch (col.type) {
    case TFieldType::String: {
      const auto* text = std::get_if<std::string>(&*cell);
      FUZZ_CHECK(text != nullptr, where + ": not a text");
      FUZZ_CHECK(plovex::fuzz::DecodeStrictUtf8(*text), where + ": not UTF-8: " + Show(*text));
      if (col.size > 0) FUZZ_CHECK(CodePoints(*text) <= std::size_t(col.size), where + ": longer than its size");
      if (member->is_string()) {
        const std::string& full = member->get_ref<const std::string&>();
        // The cell must hold exactly this many characters, so a cut that is too short fails as
        // well as one that is too long. With size 5, "héllo wörld" must give "héllo": 5 characters
        // but 6 bytes, which is why the prefix is compared by bytes and the length by characters.
        const std::size_t keep = col.size > 0 ? std::min<std::size_t>(col.size, CodePoints(full)) : CodePoints(full);
        FUZZ_CHECK(
            full.compare(0, text->size(), *text) == 0 && CodePoints(*text) == keep,
            where + ": " + Show(*text) + " is not the first " + std::to_string(keep) + " characters of " + Show(full));
      }
      break;
    }
    case TFieldType::Integer:
    case TFieldType::LargeInt: {
      const auto* v = std::get_if<int64_t>(&*cell);
      FUZZ_CHECK(v != nullptr, where + ": not an integer");
      // Both integer types keep their value as int64_t, so the narrower range of Integer has to be
      // tested on the value and cannot be seen from the stored type.
      if (col.type == TFieldType::Integer)
        FUZZ_CHECK(*v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max(),
                   where + ": beyond 32 bits");
      // The JSON library calls unsigned numbers integers too, and its parser stores non-negative
      // ones as unsigned. This line therefore covers the negative numbers and the next one the
      // rest.
      if (member->is_number_integer() && !member->is_number_unsigned()) FUZZ_CHECK(*v == member->get<int64_t>(), where);
      if (member->is_number_unsigned()) FUZZ_CHECK(static_cast<uint64_t>(*v) == member->get<uint64_t>(), where);
      if (member->is_boolean()) FUZZ_CHECK(*v == (member->get<bool>() ? 1 : 0), where);
      break;
    }
    case TFieldType::Decimal: {
      const auto* v = std::get_if<plovex::TDecimal>(&*cell);
      FUZZ_CHECK(v != nullptr, where + ": not a decimal");
      // Plain decimal text: -?(0|[1-9][0-9]*)(.[0-9]*[1-9])?
      const std::string& t = v->text;
      const std::size_t start = !t.empty() && t[0] == '-' ? 1 : 0;
      const std::size_t dot = t.find('.');
      const std::string whole = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      const std::string fraction = dot == std::string::npos ? std::string() : t.substr(dot + 1);
      const auto allDigits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      // "-12.50" splits into "12" and "50" and fails for its trailing zero; "007" fails for its
      // leading zeros, "1." for its empty fraction. "-0.5" passes although "-0" does not.
      FUZZ_CHECK(!whole.empty() && allDigits(whole) && (whole == "0" || whole[0] != '0') && allDigits(fraction) &&
                     (dot == std::string::npos || (!fraction.empty() && fraction.back() != '0')) && t != "-0",
                 where + ": not plain decimal text: " + Show(t));
      // Read back by the C library, it is the number the gateway sent.
      if (member->is_number()) FUZZ_CHECK(std::strtod(t.c_str(), nullptr) == member->get<double>(), where);
      break;
    }
    case TFieldType::Boolean: {
      const auto* v = std::get_if<bool>(&*cell);
      FUZZ_CHECK(v != nullptr, where + ": not a Boolean");
      if (member->is_boolean()) FUZZ_CHECK(*v == member->get<bool>(), where);
      break;
    }
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime: {
      const auto* v = std::get_if<double>(&*cell);
      FUZZ_CHECK(v != nullptr && std::isfinite(*v), where + ": not a date-time");
      // Date-times are counted in days, so a time of day alone is a fraction: 10:30:00 is 0.4375.
      if (col.type == TFieldType::Time) FUZZ_CHECK(*v >= 0 && *v < 1, where + ": a time of day outside a day");
      if (col.type == TFieldType::Date) FUZZ_CHECK(*v == std::trunc(*v), where + ": a date with a time");
      int f[6];
      if (member->is_string() && SimpleDateTime(member->get<std::string>(), f)) {
        const plovex::CivilDateTime c = plovex::DecodeDateTime(*v);
        const bool timeOk = c.hour == f[3] && c.minute == f[4] && c.second == f[5] && c.millisecond == 0;
        const bool dayOk = c.year == f[0] && c.month == f[1] && c.day == f[2];
        // A time column drops the day, and day 0 of this count decodes as 1899-12-30.
        // "2024-05-20T10:30:00" must thus read as 1899-12-30 10:30:00 in a time column, as
        // 2024-05-20 00:00:00 in a date column and in full in a date-time column.
        const bool ok = col.type == TFieldType::Time   ? timeOk && c.year == 1899 && c.month == 12 && c.day == 30
                        : col.type == TFieldType::Date ? dayOk && c.hour == 0 && c.minute == 0 && c.second == 0
                                                       : dayOk && timeOk;
        FUZZ_CHECK(ok, where + ": " + Show(member->get<std::string>()) + " read as " + std::to_string(c.year) + "-" +
                           std::to_string(c.month) + "-" + std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                           std::to_string(c.minute) + ":" + std::to_string(c.second));
      }
      break;
    }
  }
}

// The account view's date text: the first ten characters as Unix seconds,
// shown at UTC+8; here through the C library's calendar.
void CheckLastSendDate(const std::string& stamp) {
  // Left at its defaults, because the expected text below is spelled in that one fixed format.
  const plovex::TDateTimeFormats formats;
  std::string got;
  bool refused = false;
  try {
    got = plovex::LastSendDateDisplayText(stamp, formats);
  } catch (const plovex::EConvertError&) {
    refused = true;
  }
  // Empty text has its own rule: it is shown as empty, whereas other text without a leading
  // integer is refused.
  if (stamp.empty()) {
    FUZZ_CHECK(!refused && got.empty(), "empty last-send date");
    return;
  }
  // Ten characters turn a current millisecond stamp into seconds: "1716170400000" gives
  // 1716170400, which is 02:00:00 UTC and is shown as "2024-05-20 10:00:00".
  const std::string first = stamp.substr(0, 10);
  std::size_t digitsFrom = first[0] == '-' ? 1 : 0;
  // A lone "-" is no integer, as at least one digit must follow the sign. A leading "+" or blank
  // fails the digit test in the loop.
  bool integer = first.size() > digitsFrom;
  for (std::size_t k = digitsFrom; k < first.size(); ++k) integer = integer && first[k] >= '0' && first[k] <= '9';
  FUZZ_CHECK(refused == !integer, "last-send date " + Show(stamp) + (refused ? " refused" : " accepted"));
  if (!integer) return;
  // Ten characters at most cannot overflow the conversion, and they keep the year within four
  // digits. The eight hours are added here and the result is split as UTC, so the time zone of the
  // machine has no influence.
  const time_t at = static_cast<time_t>(std::stoll(first)) + 8 * 3600;
  std::tm tm{};
  FUZZ_CHECK(gmtime_r(&at, &tm) != nullptr, "gmtime");
  char want[64];
  // At midnight the time is left out: 1716134400 is shown as "2024-05-20" alone.
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  else
    std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  FUZZ_CHECK(got == want, "last-send date " + Show(stamp) + " shown as " + Show(got) + ", not " + want);
}

void FillOne(const TableCase& tc, const std::string& body) {
  TResultTable table(tc.tableColumns);
  TResultTableAdapter adapter(table, tc.root, tc.adapterColumns);
  // Gives the table known contents first; without them, a failed fill that cleared the table would
  // look like one that left it alone.
  adapter.Fill(tc.goodBody);
  FUZZ_CHECK(table.RowCount() == 1, std::string(tc.what) + ": the good answer gives one row");
  // A copy, since the next fill may replace the row.
  const std::vector<TCell> before = table.Row(0);

  // What the fill must find, read here; a text nested too deep for that is
  // only run.
  const bool deep = plovex::fuzz::JsonNesting(body) > plovex::fuzz::kOwnParseDepth;
  // Only the two expected exception types are caught here; another one still ends the run as a
  // finding.
  if (deep) {
    try {
      adapter.Fill(body);
    } catch (const plovex::ETableFillError&) {
    } catch (const plovex::EConvertError&) {
    }
    return;
  }
  const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Points into doc, or is null when the body yields no value. The checks below read null as "this
  // fill has to fail", except for the empty body, which they treat apart.
  const json* value = body.empty() || doc.is_discarded() ? nullptr : &doc;
  if (value && !tc.root.empty()) {
    std::string_view path = tc.root;
    // Follows the root one name at a time: "sendMessageDTOS.content" takes "sendMessageDTOS" from
    // the document, then "content" from that. A missing name or a value that is no object ends the
    // walk with null; arrays are not entered.
    while (value) {
      const auto dot = path.find('.');
      const std::string step(path.substr(0, dot));
      const auto it = value->is_object() ? value->find(step) : value->end();
      value = value->is_object() && it != value->end() ? &*it : nullptr;
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
  }

  const std::string context = std::string(tc.what) + " table, body " + Show(body, 1000);
  try {
    adapter.Fill(body);
  } catch (const plovex::ETableFillError& e) {
    // A nesting limit is the reader's to choose, down to a sane depth.
    FUZZ_CHECK(!body.empty() && (!value || plovex::fuzz::JsonNesting(body) > 64), context + ": fill error " + e.what());
    // A fill that fails this way must be all or nothing: still one row, with every cell as before.
    FUZZ_CHECK(table.RowCount() == 1 && std::equal(before.begin(), before.end(), table.Row(0).begin(), SameCell),
               context + ": a failed fill changed the table");
    return;
  } catch (const plovex::EConvertError&) {
    // Accepted only once the root was found, since a conversion can fail only on a value that is
    // there. The table's contents are not checked in this case.
    FUZZ_CHECK(value != nullptr, context + ": a conversion error for a body that gives no value");
    return;
  }
  // An empty body is no error but clears the table. It has to be handled before the next check,
  // because value is null here too.
  if (body.empty()) {
    FUZZ_CHECK(table.RowCount() == 0, context + ": an empty body leaves rows");
    return;
  }
  FUZZ_CHECK(value != nullptr, context + ": filled from a body that is not JSON or lacks its root");
  // An empty array gives no rows. A value that is no array gives one, even a bare number, whose
  // cells must then all be null.
  const std::size_t rows = value->is_array() ? value->size() : 1;
  FUZZ_CHECK(table.RowCount() == rows,
             context + ": " + std::to_string(table.RowCount()) + " rows, not " + std::to_string(rows));
  FUZZ_CHECK(table.CurrentRow() == (rows ? 0 : -1), context + ": current row");

  // The second set has another field order, separators and a 12-hour clock. Its texts are not
  // compared; they only have to be produced without an exception.
  const plovex::TDateTimeFormats iso, other{"d/M/yy", "h:mm:ss AP"};
  for (std::size_t r = 0; r < rows; ++r) {
    const json& rowValue = value->is_array() ? (*value)[r] : *value;
    const std::vector<TCell>& row = table.Row(r);
    FUZZ_CHECK(row.size() == table.Columns().size(), context + ": row width");
    for (std::size_t c = 0; c < row.size(); ++c) {
      const TColumnDef& col = table.Columns()[c];
      const json* member = nullptr;
      // An array element that is no object leaves member null, so each cell of its row is expected
      // to be null.
      if (rowValue.is_object()) {
        const auto it = rowValue.find(col.name);
        if (it != rowValue.end()) member = &*it;
      }
      CheckCell(row[c], col, member, context + " row " + std::to_string(r));
      const std::string shown = plovex::CellDisplayText(row[c], col.type, iso);
      (void)plovex::CellDisplayText(row[c], col.type, other);
      if (col.type == TFieldType::Date) FUZZ_CHECK(shown.find(' ') == std::string::npos, context + ": " + shown);
    }
    // The tables have different columns, so both dialog texts are tried only where their column
    // exists.
    if (table.ColumnIndex("success") >= 0) (void)plovex::SuccessDisplayText(table.Cell(r, "success"));
    if (table.ColumnIndex("lastSendDate") >= 0) {
      const TCell& stamp = table.Cell(r, "lastSendDate");
      // A null stamp has no text to check, and the display function takes text only.
      if (stamp && std::holds_alternative<std::string>(*stamp)) CheckLastSendDate(std::get<std::string>(*stamp));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // Each case builds its own table, so nothing carries over from one to the next or to the
  // following input.
  for (const TableCase& tc : Cases()) FillOne(tc, body);
  return 0;
}
