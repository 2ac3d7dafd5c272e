#include "DB/Statistics.h"

#include "DB/Collations.h"
#include "DB/SQLLite.h"
#include "ShopLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>

namespace plovex {
namespace {

using test::kShopLog;
using test::StoredRow;
using test::WriteStoredRows;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime({y, mo, d, h, mi, s}); }
int64_t Day(int y, int mo, int d) { return DaysFromCivil(y, mo, d); }

class Statistics : public ::testing::Test {
protected:
  std::string File() const { return dir.File("sms.db3"); }
  test::TempDir dir;
};

TEST_F(Statistics, DaysOfAShopLogMatchTheHandCount) {
  WriteStoredRows(File(), kShopLog);
  TSMSSqlLite store(File());
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));

  struct Expected {
    int64_t day;
    int accepted, refused, failed;
    int64_t counted, estimated;
    int64_t balance;
  };
  const Expected expected[] = {
      {Day(2026, 3, 1), 2, 1, 1, 3, 0, 898},  // 2, and 1 of 03-03's difference; balance of 09:00
      {Day(2026, 3, 2), 0, 0, 0, 0, 0, 898},  // carried
      {Day(2026, 3, 3), 2, 0, 0, 2, 0, 1395}, // 3 since 03-01 09:00: 1 to 03-01, 1 to midnight, 1 to noon
      {Day(2026, 3, 4), 2, 0, 1, 4, 1, 195},
  };
  ASSERT_EQ(st.days.size(), std::size(expected));
  for (std::size_t i = 0; i < st.days.size(); ++i) {
    SCOPED_TRACE(DayText(expected[i].day));
    const TDayStats& d = st.days[i];
    EXPECT_EQ(d.day, expected[i].day);
    EXPECT_EQ(d.accepted, expected[i].accepted);
    EXPECT_EQ(d.refused, expected[i].refused);
    EXPECT_EQ(d.failed, expected[i].failed);
    EXPECT_EQ(d.usedCounted, expected[i].counted);
    EXPECT_EQ(d.usedEstimated, expected[i].estimated);
    EXPECT_EQ(d.balance, expected[i].balance);
  }
  EXPECT_EQ(st.total.accepted, 6);
  EXPECT_EQ(st.total.refused, 1);
  EXPECT_EQ(st.total.failed, 2);
  EXPECT_EQ(st.total.usedCounted, 9);
  EXPECT_EQ(st.total.usedEstimated, 1);
  EXPECT_EQ(st.total.balance, 195);
  EXPECT_DOUBLE_EQ(st.FailureRate(), 3.0 / 9.0);
  EXPECT_EQ(st.zeroDateRows, 2);
  EXPECT_EQ(st.EstimatedDays(), (std::vector<int64_t>{Day(2026, 3, 4)}));

  // The window ended before now: the forecast looks back from 03-04 and sees
  // 02-27 too (1 + 3 + 2 + 4 + 1 = 11 messages), not 03-05.
  EXPECT_EQ(st.asOfDay, Day(2026, 3, 4));
  EXPECT_EQ(st.balanceAsOf, 195);
  EXPECT_DOUBLE_EQ(st.last7.perDay, 11.0 / 7);
  EXPECT_EQ(st.last7.day, Day(2026, 7, 7)); // 195 / (11/7) = 124.1: gone during the 125th day
  EXPECT_DOUBLE_EQ(st.last30.perDay, 11.0 / 30);
  EXPECT_EQ(st.last30.day, Day(2027, 8, 18)); // 531.8: 532 days
}

TEST_F(Statistics, WindowIntoTheFutureLooksBackFromNow) {
  WriteStoredRows(File(), kShopLog);
  TSMSSqlLite store(File());
  // Now is 03-05 06:00: the 03-05 row counts (1 used, balance 194), the
  // window's days run to 03-06 and the 7 days are 02-27 .. 03-05. The 03-06
  // row has no counters and none come after it: estimated, and after now.
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 4, 12), At(2026, 3, 6, 12), At(2026, 3, 5, 6));
  ASSERT_EQ(st.days.size(), 3u);
  EXPECT_EQ(st.days[0].failed, 1);
  EXPECT_EQ(st.days[0].accepted, 0); // 08:00 and 09:00 are before the start
  EXPECT_EQ(st.days[0].balance, 195); // from before the window
  EXPECT_EQ(st.days[1].accepted, 1);
  EXPECT_EQ(st.days[1].usedCounted, 1);
  EXPECT_EQ(st.days[2].accepted, 1);
  EXPECT_EQ(st.days[2].usedEstimated, 1);
  EXPECT_EQ(st.days[2].usedCounted, 0);
  EXPECT_EQ(st.days[2].balance, 194);
  EXPECT_EQ(st.asOfDay, Day(2026, 3, 5));
  EXPECT_EQ(st.balanceAsOf, 194);
  EXPECT_DOUBLE_EQ(st.last7.perDay, 12.0 / 7);
  EXPECT_EQ(st.last7.day, Day(2026, 3, 5) + 114); // 194 / (12/7) = 113.2
}

TEST_F(Statistics, EdgesOfTheWindowAndOfTheData) {
  WriteStoredRows(File(), kShopLog);
  TSMSSqlLite store(File());
  struct Case {
    const char* name;
    TDateTime from, to;
    std::size_t days;
    int rows;
  };
  const Case cases[] = {
      {"end inclusive to the second", At(2026, 3, 4, 23, 59, 59), At(2026, 3, 4, 23, 59, 59), 1, 1},
      {"start inclusive", At(2026, 3, 3), At(2026, 3, 3, 0, 0, 1), 1, 1},
      {"end before start", At(2026, 3, 4), At(2026, 3, 1), 0, 0},
      {"a window without rows", At(2026, 1, 1), At(2026, 1, 31, 23, 59, 59), 31, 0},
      // Centuries: only the days from the log's first time (the zero date's
      // 1899-12-30, as the collation orders it) to its last, 2026-03-06.
      {"pickers at their far ends", At(1752, 9, 14), At(9999, 12, 31, 23, 59, 59),
       static_cast<std::size_t>(Day(2026, 3, 6) - Day(1899, 12, 30) + 1), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSendStats st = SummariseSendLog(store, c.from, c.to, At(2026, 6, 1));
    EXPECT_EQ(st.days.size(), c.days);
    EXPECT_EQ(st.total.Rows(), c.rows);
    EXPECT_EQ(st.zeroDateRows, 2);
  }
  // Before any counters nothing is known of the balance, and no forecast.
  const TSendStats early = SummariseSendLog(store, At(2026, 1, 1), At(2026, 1, 2), At(2026, 6, 1));
  EXPECT_FALSE(early.total.balance);
  EXPECT_FALSE(early.balanceAsOf);
  EXPECT_FALSE(early.last7.day);
  EXPECT_EQ(early.last7.perDay, 0);
}

TEST_F(Statistics, EmptyLogAndNoUseGiveNoForecast) {
  WriteStoredRows(File(), {{"2026-01-01T09:00:00", "OK", R"(正常:{"message":""})", 100, 10, 90},
                 {"2026-03-02T09:00:00", "OK", R"(正常:{"message":""})", 100, 10, 90}});
  TSMSSqlLite store(File());
  // The first row has nothing to compare with (estimated 1); from then on
  // nothing was used, so the balance lasts for ever.
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 2), At(2026, 3, 2, 23), At(2026, 4, 1));
  EXPECT_EQ(st.total.usedCounted, 0);
  EXPECT_EQ(st.total.usedEstimated, 0);
  EXPECT_EQ(st.balanceAsOf, 90);
  EXPECT_EQ(st.last30.perDay, 0);
  EXPECT_FALSE(st.last30.day);
}

// Rows without counters between two rows with them share the later
// difference; when the difference cannot be read they are estimated.
TEST_F(Statistics, RowsWithoutCountersShareTheNextDifference) {
  struct Case {
    const char* name;
    std::vector<StoredRow> rows;
    int64_t counted, estimated;
  };
  const StoredRow first = {"2026-03-01T08:00:00", "OK", "正常:{}", 100, 10, 90};
  const StoredRow none = {"2026-03-01T09:00:00", "OK", "正常:{}", 0, 0, 0};
  const Case cases[] = {
      // 1 (first) estimated; 3 since: one to each row without counters, 1 left.
      {"difference covers them", {first, none, none, {"2026-03-01T10:00:00", "OK", "正常:{}", 100, 13, 87}}, 3, 1},
      // A difference of 1 for 2 rows without counters and the row itself.
      {"difference smaller than the rows", {first, none, none, {"2026-03-01T10:00:00", "OK", "正常:{}", 100, 11, 89}}, 1, 1},
      // The count went back and the remaining amount rose without a top-up.
      {"another account", {first, none, {"2026-03-01T10:00:00", "OK", "正常:{}", 50, 2, 95}}, 0, 3},
      // The send count went back, the remaining amount says 5 after a top-up of 100.
      {"count reset, remaining decides", {first, {"2026-03-01T10:00:00", "OK", "正常:{}", 200, 1, 185}}, 5, 1},
      {"nothing after them", {first, none, none}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(test::U8Path(File()));
    WriteStoredRows(File(), c.rows);
    TSMSSqlLite store(File());
    const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23), At(2026, 3, 2));
    EXPECT_EQ(st.total.accepted, static_cast<int>(c.rows.size()));
    EXPECT_EQ(st.total.usedCounted, c.counted);
    EXPECT_EQ(st.total.usedEstimated, c.estimated);
  }
}

// The days follow the local calendar across a daylight-saving change: the
// 23-hour and the 25-hour day are one day each, and the repeated hour stays
// in its day.
using TimeZone = test::ScopedZone;

TEST_F(Statistics, DaylightSavingChangesKeepWholeDays) {
  TimeZone newYork("America/New_York");
  WriteStoredRows(File(), {
                    {"2026-03-07T23:30:00", "OK", R"(正常:{"message":""})", 100, 10, 90},
                    {"2026-03-08T01:59:59", "OK", R"(正常:{"message":""})", 100, 11, 89},
                    {"2026-03-08T03:00:00", "OK", R"(正常:{"message":""})", 100, 12, 88}, // an hour later
                    {"2026-03-08T23:59:59", "FAIL", "处理失败:{}", 0, 0, 0},
                    {"2026-03-09T00:00:00", "OK", R"(正常:{"message":""})", 100, 14, 86},
                    {"2026-11-01T00:30:00", "OK", R"(正常:{"message":""})", 100, 15, 85},
                    {"2026-11-01T01:30:00", "OK", R"(正常:{"message":""})", 100, 16, 84},
                    {"2026-11-01T01:30:00", "OK", R"(正常:{"message":""})", 100, 17, 83}, // the hour again
                    {"2026-11-01T23:30:00", "OK", R"(正常:{"message":""})", 100, 18, 82},
                    {"2026-11-02T00:00:00", "OK", R"(正常:{"message":""})", 100, 19, 81},
                });
  TSMSSqlLite store(File());
  const TSendStats spring = SummariseSendLog(store, At(2026, 3, 7), At(2026, 3, 9, 23, 59, 59), At(2026, 3, 10));
  ASSERT_EQ(spring.days.size(), 3u);
  EXPECT_EQ(spring.days[0].day, Day(2026, 3, 7));
  EXPECT_EQ(spring.days[1].accepted, 2);
  EXPECT_EQ(spring.days[1].refused, 1);
  EXPECT_EQ(spring.days[1].usedCounted, 2);
  EXPECT_EQ(spring.days[2].usedCounted, 2); // 12 -> 14
  EXPECT_EQ(spring.days[2].balance, 86);

  const TSendStats autumn = SummariseSendLog(store, At(2026, 11, 1), At(2026, 11, 2, 12), At(2026, 11, 2, 12));
  ASSERT_EQ(autumn.days.size(), 2u);
  EXPECT_EQ(autumn.days[0].accepted, 4);
  EXPECT_EQ(autumn.days[0].usedCounted, 4); // 14 -> 18
  EXPECT_EQ(autumn.days[1].accepted, 1);
  EXPECT_EQ(autumn.days[1].balance, 81);
  // 03-08 .. 11-02: the 7 days 10-27 .. 11-02 used 5.
  EXPECT_DOUBLE_EQ(autumn.last7.perDay, 5.0 / 7);
  EXPECT_EQ(autumn.last7.day, Day(2026, 11, 2) + (81 * 7 + 4) / 5);
}

} // namespace
} // namespace plovex
