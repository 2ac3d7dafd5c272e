#include "DB/Collations.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(SystemNoCase, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"", "", 0},         {"", "a", -1},
      {"abc", "ABC", 0},   {"a", "á", 0},
      {"Á", "a", 0},       {"æ", "Æ", 0},
      {"ab", "abc", -1},   {"abd", "ABC", 1},
      {"é", "f", -1},      {"ÿ", "Y", 0},
      {"ß", "S", 1},       {"ñ", "N", 0},
      {"ø", "Ø", 0},       {"Ø", "O", 1},
      {"短信", "短信", 0}, {"短", "信", Sign(0x77ED - 0x4FE1)},
      {"a短", "A短", 0},   {"Ā", "ā", Sign(0x100 - 0x101)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareSystemNoCase(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareSystemNoCase(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Iso8601Collation, ReadsTheLogsForms) {
  const int64_t day = 86400000;
  const int64_t may1 = (DaysFromCivil(2019, 5, 1) + 25569) * day;
  struct Case {
    const char* text;
    int64_t ms;
  };
  const Case cases[] = {
      {"2019-05-01", may1},
      {"2019-05-01T08:30:15", may1 + (8 * 3600 + 30 * 60 + 15) * 1000},
      {"2019-05-01 08:30:15", may1 + (8 * 3600 + 30 * 60 + 15) * 1000},
      {"20190501T083015", may1 + (8 * 3600 + 30 * 60 + 15) * 1000},
      {"2019/05/01 08:30:15.25", may1 + (8 * 3600 + 30 * 60 + 15) * 1000 + 250},
      {"2019-05-01T08:30", may1},                                // time without seconds is invalid: date alone
      {"2019-05-01T25:00:00", may1},                             // invalid hour: date alone
      {"2019-02-29", (DaysFromCivil(2019, 3, 1) + 25569) * day}, // 29 always allowed: runs on into March
      {"2019-02-30", 0},
      {"2019-13-01", 0},
      {"T08:30:15", (8 * 3600 + 30 * 60 + 15) * 1000},
      {"yesterday", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Iso8601ToMilliseconds(c.text), c.ms) << c.text;
}

TEST(Iso8601Collation, Comparison) {
  EXPECT_EQ(CompareIso8601("2019-05-01T08:30:15", "2019-05-01 08:30:15"), 0);
  EXPECT_LT(CompareIso8601("2019-05-01T08:30:15", "2019-05-01 08:30:16"), 0);
  EXPECT_GT(CompareIso8601("2019-05-02", "2019-05-01 23:59:59"), 0);
  EXPECT_EQ(CompareIso8601("2019-05-01T08:30:15.000", "2019-05-01 08:30:15"), 0);
  EXPECT_LT(CompareIso8601("2019-05-01T08:30:15.000", "2019-05-01 08:30:15.001"), 0);
  EXPECT_EQ(CompareIso8601("", ""), 0);
  EXPECT_LT(CompareIso8601("", "2019-05-01"), 0);
  EXPECT_EQ(CompareIso8601("abc", "ABC"), 0); // not dates: as SYSTEMNOCASE
}

TEST(Iso8601Collation, StoredForms) {
  struct Case {
    CivilDateTime at;
    double extraMs;
    const char* text;
  };
  const Case cases[] = {
      {{2019, 5, 1, 8, 30, 15, 600}, 0, "2019-05-01T08:30:15"},
      {{2019, 5, 1, 8, 30, 15, 999}, 0.6, "2019-05-01T08:30:16"},
      {{2019, 5, 1, 0, 0, 0, 0}, 0, "2019-05-01"},
      {{2019, 5, 1, 23, 59, 59, 999}, 0.7, "2019-05-02"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateTimeToIso8601(EncodeDateTime(c.at) + c.extraMs / kMsPerDay), c.text) << c.text;
  EXPECT_EQ(DateTimeToIso8601(0), "");
  EXPECT_EQ(DateTimeToQueryText(EncodeDateTime({2019, 5, 1, 8, 30, 15, 600})), "2019-05-01 08:30:15");
  EXPECT_EQ(Iso8601ToDateTime(""), 0);
  EXPECT_DOUBLE_EQ(Iso8601ToDateTime("2019-05-01T08:30:15"), EncodeDateTime({2019, 5, 1, 8, 30, 15, 0}));
}

} // namespace
} // namespace plovex
