#include "Platform/DateTime.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Unicode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plovex {
namespace {

TEST(Unicode, RoundTripsAndRepairs) {
  const std::string text = "ascii 汉字 😀 \x7f";
  const std::u16string units = Utf8ToUtf16(text);
  EXPECT_EQ(units.size(), 6u + 2u + 1u + 2u + 2u); // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(units), text);
  EXPECT_TRUE(IsValidUtf8(text));

  for (const std::string& bad : {std::string("\xB5\xEA"), std::string("\xE6\xB1"), std::string("\xC0\x80"),
                                 std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
    EXPECT_FALSE(IsValidUtf8(bad));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(bad)).find("\xEF\xBF\xBD"), 0u);
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'a'}),
            "\xEF\xBF\xBD"
            "a"); // lone surrogate
}

TEST(DateTime, DayCountsMatchTheConvention) {
  struct Case {
    CivilDateTime civil;
    double value;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},    {{2024, 2, 29, 12, 0, 0, 0}, 45351.5},
      {{2026, 12, 14, 6, 0, 0, 0}, 46370.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.civil), c.value);
    const CivilDateTime back = DecodeDateTime(c.value);
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
  }
  const CivilDateTime t = DecodeDateTime(EncodeDateTime({2025, 3, 1, 8, 30, 15, 999}));
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.millisecond, 999);
  const CivilDateTime rounded = DecodeDateTime(EncodeDateTime({2025, 3, 1, 23, 59, 59, 0}) + 0.9996 / 86400.0);
  EXPECT_EQ(rounded.day, 2); // 23:59:59.9996 rounds to the next midnight
  EXPECT_EQ(rounded.hour, 0);
  EXPECT_EQ(UnixSecondsToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnixSeconds(UnixSecondsToDateTime(1700000000)), 1700000000);
}

TEST(Paths, ProgramDirDefaultsToTheExecutableDir) {
  SetProgramDir("");
  EXPECT_EQ(ProgramDir(), ExecutableDir());
  EXPECT_EQ(ExecutableDir().back(), '/');
  // The same folder, whichever separator each writes.
  const auto generic = [](const std::filesystem::path& path) {
    return test::Utf8Path(std::filesystem::path(path.lexically_normal().generic_u8string()));
  };
  EXPECT_EQ(generic(test::U8Path(test::SelfExecutable()).parent_path() / ""), generic(test::U8Path(ExecutableDir())));
  SetProgramDir("/tmp/x");
  EXPECT_EQ(ProgramDir(), "/tmp/x/");
  SetProgramDir("");
}

TEST(Files, AtomicWriteAndBoundedRead) {
  test::TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFileAtomically(path, "one", 0600));
  ASSERT_TRUE(WriteFileAtomically(path, "two", 0644));
  EXPECT_EQ(ReadFileBytes(path, 10), "two");
  EXPECT_FALSE(ReadFileBytes(path, 2));
  EXPECT_FALSE(ReadFileBytes(dir.File("missing"), 10));
  EXPECT_FALSE(ReadFileBytes(dir.Path(), 10));
  EXPECT_FALSE(WriteFileAtomically(dir.Path(), "x", 0600));
}

// One holder at a time; the file goes with the holder, and one left behind
// by a holder that died is taken over.
TEST(Files, ExclusiveLockIsHeldOnceAndLeavesNoFile) {
  test::TempDir dir;
  const std::string path = dir.File("x.lock");
  {
    const auto first = TExclusiveLock::TryTake(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(TExclusiveLock::TryTake(path)) << "a second holder";
    EXPECT_TRUE(FileExists(path));
  }
  EXPECT_FALSE(FileExists(path));
  test::WriteAll(path, ""); // left by a holder that was killed
  EXPECT_TRUE(TExclusiveLock::TryTake(path));
  EXPECT_THROW(TExclusiveLock::TryTake(dir.File("missing/x.lock")), std::runtime_error);
  EXPECT_FALSE(BootId().empty());
}

} // namespace
} // namespace plovex

#include "Platform/CodePage.h"

namespace plovex {
namespace {

#ifdef _WIN32
// The shops' legacy files are GBK, which on Windows is the ANSI code page
// 936: the suites' runner (tests/windows/run-suites.sh) starts Wine in a
// Chinese locale for that, as a shop's PC is set up.
TEST(CodePage, TheAnsiCodePageIsGbk) {
  EXPECT_EQ(::GetACP(), 936u) << "run the suites through tests/windows/run-suites.sh";
  EXPECT_EQ(Utf8ToLegacy("短信"), "\xB6\xCC\xD0\xC5");
}
#endif

#ifdef _WIN32
// Local time is the Windows time zone's, as the clock on the taskbar shows
// it, whatever TZ the process was started with (the suites' runner starts
// Wine with TZ=America/New_York, which the C runtime would read as another
// zone): journal, rows and window all take it from here.
TEST(LocalTime, IsTheWindowsTimeZones) {
  // Winter and summer of a year, and now.
  for (const std::time_t t : {std::time_t(1767268800), std::time_t(1782993600), std::time(nullptr)}) {
    // Seconds since 1601 in 100 ns steps.
    const ULONGLONG ticks = (ULONGLONG(t) + 11644473600ULL) * 10000000ULL;
    const FILETIME utcFile{DWORD(ticks), DWORD(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    ASSERT_TRUE(FileTimeToSystemTime(&utcFile, &utc));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)); // the zone Windows is set to
    const std::tm got = LocalCalendarTime(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(got.tm_year + 1900, local.wYear);
    EXPECT_EQ(got.tm_mon + 1, local.wMonth);
    EXPECT_EQ(got.tm_mday, local.wDay);
    EXPECT_EQ(got.tm_hour, local.wHour);
    EXPECT_EQ(got.tm_min, local.wMinute);
  }
}
#endif

TEST(CodePage, LegacyIsGbkWithOneQuestionMarkPerUnmappableCharacter) {
  EXPECT_EQ(Utf8ToLegacy("短信ok"), "\xB6\xCC\xD0\xC5ok");
  EXPECT_EQ(Utf8ToLegacy("a😀b\xE2\x82\xA9"), "a?b?"); // an emoji (surrogate pair) and ₩ are not in GBK
  EXPECT_EQ(LegacyToUtf8("\xB6\xCC\xD0\xC5ok"), "短信ok");
  EXPECT_EQ(LegacyToUtf8("\xB6"), "\xEF\xBF\xBD"); // a cut-off double byte
  EXPECT_EQ(CharsetToUtf8("\xB6\xCC", "GB18030"), "短");
  EXPECT_FALSE(CharsetToUtf8("x", "no-such-charset"));
}

// A byte that cannot start or finish a GBK character becomes one U+FFFD and
// the byte after it is read on its own. Expected texts are those of Python's
// bytes.decode("gbk", "replace"); 0x80 is left out, where glibc and Python
// disagree (glibc reads it as the euro sign).
TEST(CodePage, BadGbkBytesAreReplacedOneByOne) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string gbk, utf8;
  };
  const Case cases[] = {
      {"\x81 ", bad + " "}, // a lead byte before a blank
      {"\x81\n", bad + "\n"},
      {"\x81\x7F", bad + "\x7F"},
      {"\xFE\x30x", bad + "0x"},
      {"\x81\xFF", bad + bad}, // both bytes bad
      {"\xFF ", bad + " "},
      {"\xB6\xCC\xFF\xD0\xC5ok", "短" + bad + "信ok"},
      {"\x81\x81\xB6\xCC", "\xE4\xBA\x96短"}, // valid: U+4E96
      {"a\x81", "a" + bad},                   // cut off at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LegacyToUtf8(c.gbk), c.utf8) << testing::PrintToString(c.gbk);
    EXPECT_EQ(CharsetToUtf8(c.gbk, "GBK"), c.utf8) << testing::PrintToString(c.gbk);
  }
}

} // namespace
} // namespace plovex
