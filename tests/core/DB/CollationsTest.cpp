#include "DB/Collations.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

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

// Below U+0100 a character compares as its upper-case form without accent;
// Æ, Ð, Ø and Þ keep their own letter, ß and × ÷ have no upper-case form.
TEST(SystemNoCase, LatinOneFolding) {
  struct Case {
    const char* letters; // each folds to `to`
    const char* to;
  };
  const Case cases[] = {
      {"ÀÁÂÃÄÅàáâãäå", "A"}, {"Çç", "C"}, {"ÈÉÊËèéêë", "E"}, {"ÌÍÎÏìíîï", "I"}, {"Ññ", "N"},
      {"ÒÓÔÕÖòóôõö", "O"},   {"ÙÚÛÜùúûü", "U"}, {"ÝýÿY", "Y"}, {"Ææ", "Æ"}, {"Ðð", "Ð"},
      {"Øø", "Ø"},           {"Þþ", "Þ"},
  };
  for (const auto& c : cases) {
    const std::string all = c.letters;
    for (std::size_t i = 0; i < all.size();) {
      const std::size_t n = static_cast<unsigned char>(all[i]) < 0x80 ? 1 : 2;
      const std::string one = all.substr(i, n);
      EXPECT_EQ(CompareSystemNoCase(one, c.to), 0) << one << " should fold to " << c.to;
      i += n;
    }
  }
  // Letters of their own stay apart from the plain letters they look like.
  for (const auto& [a, b] : {std::pair{"Æ", "A"}, {"æ", "AE"}, {"Ø", "O"}, {"Ð", "D"}, {"Þ", "P"}, {"ß", "S"}}) {
    EXPECT_GT(CompareSystemNoCase(a, b), 0) << a << " vs " << b;
    EXPECT_LT(CompareSystemNoCase(b, a), 0) << b << " vs " << a;
  }
  EXPECT_NE(CompareSystemNoCase("×", "÷"), 0);
}

// Bytes that begin no valid UTF-8 sequence stand for themselves: they never
// equal a character, and different texts never compare equal unless they
// differ only in letter case or accents.
TEST(SystemNoCase, StrayBytesStandForThemselves) {
  const std::pair<std::string, std::string> differ[] = {
      {"\xA1", "!"},              // a continuation byte alone once read as 0x21
      {"\xA1", "\xC2\xA1"},       // and is not U+00A1 either
      {"\xC1\x81", "A"},          // an overlong form of "A"
      {"\xE0\x81\x81", "A"},      // an overlong three-byte form
      {"\xED\xA0\x80", "\xEE\x80\x80"}, // an encoded surrogate is not a character
      {"\xE4\xB8", "\xE4"},       // a cut sequence keeps its bytes
      {"\xE4\xB8" "a", "\xE4\xB8" "b"},
      {"\xFF", "\xFE"},
      {"\xF4\x90\x80\x80", "\xF0\x90\x80\x80"}, // past U+10FFFF
  };
  for (const auto& [a, b] : differ) {
    const int ab = CompareSystemNoCase(a, b);
    EXPECT_NE(ab, 0) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    EXPECT_EQ(Sign(CompareSystemNoCase(b, a)), -Sign(ab));
  }
  // Valid text around stray bytes still folds.
  EXPECT_EQ(CompareSystemNoCase("\xA1" "abc\xFF", "\xA1" "ABC\xFF"), 0);
  EXPECT_EQ(CompareSystemNoCase("\xE4\xB8" "é", "\xE4\xB8" "E"), 0);

  // Texts of bytes that never fold: equal exactly when the bytes are equal,
  // and the order is antisymmetric and transitive.
  std::mt19937 rng(11);
  const std::string pool = "!\x80\xA1\xBF\xC2\xC3\xE4\xB8\xAD\xF0\x9F\xFF";
  auto random = [&] {
    std::string t;
    for (std::size_t n = rng() % 5; n > 0; --n) t += pool[rng() % pool.size()];
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random(), b = random(), c = random();
    const int ab = Sign(CompareSystemNoCase(a, b));
    bool foldsAlike = false; // valid Latin-1 pairs like C3 A1 may fold together
    for (const std::string* t : {&a, &b})
      foldsAlike = foldsAlike || t->find('\xC3') != std::string::npos;
    if (!foldsAlike) {
      ASSERT_EQ(ab == 0, a == b) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
    ASSERT_EQ(Sign(CompareSystemNoCase(b, a)), -ab);
    if (ab <= 0 && Sign(CompareSystemNoCase(b, c)) <= 0) {
      ASSERT_LE(CompareSystemNoCase(a, c), 0)
          << testing::PrintToString(a) << " " << testing::PrintToString(b) << " " << testing::PrintToString(c);
    }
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
  // Read and written again, a stored text is the same, before 1899-12-30 too.
  for (const char* text : {"1899-12-29T06:00:00", "1103-05-20T10:00:00", "1899-12-29", "0001-01-01T23:59:59",
                           "1899-12-30T00:00:01", "2019-05-01T08:30:15"})
    EXPECT_EQ(DateTimeToIso8601(Iso8601ToDateTime(text)), text);
}

} // namespace
} // namespace plovex
