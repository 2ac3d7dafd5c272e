/*
 * Checks how a JSON response becomes typed table rows. An adapter is bound to a table and a root
 * path; each Fill parses the body, walks to the root, converts the members to the column types and
 * replaces the table's rows. A body that cannot be converted throws and leaves the earlier rows in
 * place, so the tests reuse one table over several fills. Dates are held as a double day count,
 * with ParseIso8601 tested on its own at the end.
 */
#include "Base/Exceptions.h"
#include "Service/ResultTable.h"

#include <gtest/gtest.h>

#include <tuple>

#include <cmath>

namespace plovex {
namespace {

// The types are picked for their limits: recNum is cut at five characters, id must fit 32 bits
// where big need not, and day and at each keep one half of a date and time.
TResultTable RecordTable() {
  return TResultTable({{"id", TFieldType::Integer},
                       {"recNum", TFieldType::String, 5},
                       {"date", TFieldType::DateTime},
                       {"success", TFieldType::Boolean},
                       {"amount", TFieldType::Decimal},
                       {"big", TFieldType::LargeInt},
                       {"day", TFieldType::Date},
                       {"at", TFieldType::Time}});
}

TEST(ResultTable, ObjectWithoutRootGivesOneRowAndTableTypesWin) {
  TResultTable t = RecordTable();
  // The adapter's own definitions differ; the table's declarations decide.
  TResultTableAdapter a(t, "", {{"id", TFieldType::String, 50}, {"model", TFieldType::String, 20}});
  a.Fill(R"({"id": 7, "recNum": "13800138000", "success": true, "amount": 12.5, "model": "API", "big": 4294967296,
             "date": "2024-05-20T10:00:00+08:00", "day": "2024-05-20T23:59:00", "at": "2024-05-20T10:30:00Z"})");
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.CurrentRow(), 0);
  // The adapter defines model, but the table has no such column, so the member is dropped and no
  // column is added.
  EXPECT_EQ(t.ColumnIndex("model"), -1);
  EXPECT_EQ(std::get<int64_t>(*t.Cell(0, "id")), 7);
  EXPECT_EQ(std::get<std::string>(*t.Cell(0, "recNum")), "13800");
  EXPECT_TRUE(std::get<bool>(*t.Cell(0, "success")));
  EXPECT_EQ(std::get<TDecimal>(*t.Cell(0, "amount")).text, "12.5");
  // This is 2 to the power 32, one more than an unsigned 32-bit value can hold.
  EXPECT_EQ(std::get<int64_t>(*t.Cell(0, "big")), 4294967296);
  const CivilDateTime d = DecodeDateTime(std::get<double>(*t.Cell(0, "date")));
  EXPECT_EQ(d.hour, 2); // brought to UTC
  EXPECT_EQ(d.day, 20);
  EXPECT_DOUBLE_EQ(std::get<double>(*t.Cell(0, "day")), EncodeDateTime({2024, 5, 20}));
  // A time is stored as a fraction of a day: 10:30 is 10.5 / 24 = 0.4375.
  EXPECT_NEAR(std::get<double>(*t.Cell(0, "at")), 10.5 / 24, 1e-9);
}

// Before 1899-12-30 the day count is negative and the time of day counts
// away from zero: the date column keeps the day, the time column the time.
TEST(ResultTable, DateAndTimeColumnsBeforeTheDayCountsStart) {
  TResultTable t = RecordTable();
  TResultTableAdapter a(t, "", {});
  // 1899-12-29T06:00 is stored as -1.25: day -1, then a quarter of a day away from zero. Rounding
  // down would give day -2 and a time of 0.75, so both columns have to cut toward zero.
  a.Fill(R"({"day": "1012-05-20T23:59:00", "at": "1899-12-29T06:00:00", "date": "1103-05-20T10:00:00"})");
  ASSERT_EQ(t.RowCount(), 1u);
  const CivilDateTime day = DecodeDateTime(std::get<double>(*t.Cell(0, "day")));
  EXPECT_EQ(std::tie(day.year, day.month, day.day, day.hour, day.minute), std::make_tuple(1012, 5, 20, 0, 0));
  EXPECT_NEAR(std::get<double>(*t.Cell(0, "at")), 0.25, 1e-9);
  const CivilDateTime at = DecodeDateTime(std::get<double>(*t.Cell(0, "date")));
  EXPECT_EQ(std::tie(at.year, at.month, at.day, at.hour), std::make_tuple(1103, 5, 20, 10));
}

TEST(ResultTable, ArrayUnderRootGivesRowsInOrderAndMissingMembersAreNull) {
  TResultTable t = RecordTable();
  TResultTableAdapter a(t, "sendMessageDTOS.content", {});
  // An explicit null gives the same empty cell as a missing member, and the bare 5 still takes up
  // a row, so row numbers keep following the array's positions.
  a.Fill(R"({"sendMessageDTOS": {"content": [{"id": 1, "recNum": "短信测试号码"}, {"id": 2, "success": null}, 5]}})");
  ASSERT_EQ(t.RowCount(), 3u);
  EXPECT_EQ(std::get<int64_t>(*t.Cell(0, "id")), 1);
  // The width counts characters, not bytes: these five take 15 bytes in UTF-8.
  EXPECT_EQ(std::get<std::string>(*t.Cell(0, "recNum")), "短信测试号"); // five characters
  EXPECT_EQ(std::get<int64_t>(*t.Cell(1, "id")), 2);
  EXPECT_FALSE(t.Cell(1, "success").has_value());
  EXPECT_FALSE(t.Cell(1, "recNum").has_value());
  EXPECT_FALSE(t.Cell(2, "id").has_value()); // not an object

  // An empty array is a valid result and clears the three earlier rows, unlike a missing root,
  // which is an error.
  a.Fill(R"({"sendMessageDTOS": {"content": []}})");
  EXPECT_EQ(t.RowCount(), 0u);
}

TEST(ResultTable, Failures) {
  TResultTable t = RecordTable();
  TResultTableAdapter a(t, "sendMessageDTOS.content", {});
  // Leaves one row in the table, so that each failing fill below can be seen to have kept it.
  a.Fill(R"({"sendMessageDTOS": {"content": [{"id": 1}]}})");
  struct Case {
    const char* body;
    const char* message; // nullptr: a conversion error
  };
  // Two kinds of failure are told apart: a body or root path that cannot be used gives
  // ETableFillError with a fixed text, and a value that does not fit its column gives
  // EConvertError. Path names are case-sensitive, so SendMessageDTOS is not found. A date must be
  // ISO text; a number of milliseconds is refused.
  const Case cases[] = {
      {"<html>", "Response content is not valid JSON"},
      {"{\"a\":", "Response content is not valid JSON"},
      {R"({"sendMessageDTOS": {}})",
       R"(Adapter RootElement, "sendMessageDTOS.content", is not a valid path for the response JSON)"},
      {R"({"SendMessageDTOS": {"content": []}})",
       R"(Adapter RootElement, "sendMessageDTOS.content", is not a valid path for the response JSON)"},
      {R"({"sendMessageDTOS": {"content": [{"date": 1716170400000}]}})", nullptr},
      {R"({"sendMessageDTOS": {"content": [{"date": "yesterday"}]}})", nullptr},
      {R"({"sendMessageDTOS": {"content": [{"id": "x"}]}})", nullptr},
      {R"({"sendMessageDTOS": {"content": [{"id": 4294967296}]}})", nullptr},
  };
  for (const auto& c : cases) {
    if (c.message) {
      try {
        a.Fill(c.body);
        ADD_FAILURE() << "no error for " << c.body;
      } catch (const ETableFillError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    } else {
      EXPECT_THROW(a.Fill(c.body), EConvertError) << c.body;
    }
    EXPECT_EQ(t.RowCount(), 1u) << "a failed fill keeps the table: " << c.body;
  }
  // An empty body is not treated as broken JSON: it raises nothing and empties the table.
  a.Fill("");
  EXPECT_EQ(t.RowCount(), 0u);
}

TEST(ResultTable, ValueKinds) {
  TResultTable t({{"s", TFieldType::String, 100}, {"b", TFieldType::Boolean}, {"n", TFieldType::Decimal}});
  TResultTableAdapter a(t, "", {});
  // A nested object in a string column is kept as compact JSON text, and Boolean text is accepted
  // in capitals.
  a.Fill(R"({"s": {"x": [1, "y"]}, "b": "TRUE", "n": "-3.25"})");
  EXPECT_EQ(std::get<std::string>(*t.Cell(0, "s")), R"({"x":[1,"y"]})");
  EXPECT_TRUE(std::get<bool>(*t.Cell(0, "b")));
  EXPECT_EQ(std::get<TDecimal>(*t.Cell(0, "n")).text, "-3.25");
  // A JSON true becomes the text "True" with a capital in a string column, and the number 0 reads
  // as false.
  a.Fill(R"({"s": true, "b": 0, "n": 7})");
  EXPECT_EQ(std::get<std::string>(*t.Cell(0, "s")), "True");
  EXPECT_FALSE(std::get<bool>(*t.Cell(0, "b")));
}

// Decimal cells keep every digit: the text a person reads is the number the
// gateway sent, never rounded to a double's 15 digits or put in exponent form.
TEST(ResultTable, DecimalCellsAreExactPlainDecimalText) {
  // Exponents are written out by moving the point: 1.5e-7 moves it seven places left to
  // 0.00000015, and -2.5E+2 two places right to -250. Surplus zeros go at both ends, so 0010.500
  // becomes 10.5, and zero loses its sign.
  const struct {
    const char* json; // the member's value as the gateway writes it
    const char* text;
  } cases[] = {{"12345678901234567", "12345678901234567"},
               {"\"12345678901234567\"", "12345678901234567"},
               {"-9223372036854775808", "-9223372036854775808"},
               {"976", "976"},
               {"12.25", "12.25"},
               {"12.50", "12.5"},
               {"\"0010.500\"", "10.5"},
               {"1e3", "1000"},
               {"1.5e-7", "0.00000015"},
               {"\"-2.5E+2\"", "-250"},
               {"0", "0"},
               {"-0.0", "0"},
               {"\"0.000\"", "0"},
               {"true", "1"}};
  for (const auto& c : cases) {
    TResultTable t({{"n", TFieldType::Decimal}});
    TResultTableAdapter a(t, "", {});
    a.Fill(std::string(R"({"n": )") + c.json + "}");
    ASSERT_EQ(t.RowCount(), 1u) << c.json;
    EXPECT_EQ(std::get<TDecimal>(*t.Cell(0, "n")).text, c.text) << c.json;
  }
  // 1e999 is well-formed but still refused, as are a leading plus and an empty string, so a cell
  // never holds text that is not a plain number.
  for (const char* bad : {"\"12abc\"", "\"1e999\"", "\"inf\"", "\"nan\"", "\"\"", "\"+5\"", "\"1.2.3\""}) {
    TResultTable t({{"n", TFieldType::Decimal}});
    TResultTableAdapter a(t, "", {});
    EXPECT_THROW(a.Fill(std::string(R"({"n": )") + bad + "}"), EConvertError) << bad;
  }
}

TEST(Iso8601, Forms) {
  struct Case {
    const char* text;
    bool ok;
    CivilDateTime utc;
  };
  // Text without an offset is taken as UTC already. Otherwise the offset is subtracted: 01:00 at
  // -02:30 becomes 03:30, and 00:30 at +01:00 becomes 23:30 of the day before, here crossing from
  // day 0 to a negative day count.
  const Case cases[] = {
      {"2024-05-20T10:00:00", true, {2024, 5, 20, 10, 0, 0, 0}},
      {"2024-05-20 10:00:00.250", true, {2024, 5, 20, 10, 0, 0, 250}},
      {"20240520T100000Z", true, {2024, 5, 20, 10, 0, 0, 0}},
      {"2024-05-20T01:00:00-02:30", true, {2024, 5, 20, 3, 30, 0, 0}},
      {"2024-05-20", true, {2024, 5, 20, 0, 0, 0, 0}},
      // Before 1899-12-30 the time of day still counts forward from midnight.
      {"1103-05-20T10:00:00", true, {1103, 5, 20, 10, 0, 0, 0}},
      {"1899-12-29T06:00:00", true, {1899, 12, 29, 6, 0, 0, 0}},
      {"1899-12-30T00:30:00+01:00", true, {1899, 12, 29, 23, 30, 0, 0}},
      {"2024-13-01", false, {}},
      {"2024-05-20T25:00", false, {}},
      {"2024/05/20", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto v = ParseIso8601(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    // Comparing decoded fields rather than the raw double avoids rounding in the day fraction and
    // checks that parsing and decoding agree on negative counts.
    const CivilDateTime d = DecodeDateTime(*v);
    EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second, d.millisecond),
              std::tie(c.utc.year, c.utc.month, c.utc.day, c.utc.hour, c.utc.minute, c.utc.second, c.utc.millisecond))
        << c.text;
  }
}

} // namespace
} // namespace plovex
