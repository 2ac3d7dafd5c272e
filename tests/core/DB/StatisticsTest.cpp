#include "DB/Statistics.h"

#include "DB/Collations.h"
#include "DB/SQLLite.h"
#include "ShopLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

namespace plovex {
namespace {

using test::kShopLog;
using test::StoredRow;
using test::WriteStoredRows;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime({y, mo, d, h, mi, s}); }
int64_t Day(int y, int mo, int d) { return DaysFromCivil(y, mo, d); }

// The summary line that begins so; empty when there is none.
std::string SummaryLine(const TSendStats& st, std::string_view start) {
  for (const std::string& line : StatsSummaryLines(st))
    if (line.starts_with(start)) return line;
  return {};
}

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
  EXPECT_EQ(st.days[0].accepted, 0);  // 08:00 and 09:00 are before the start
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
      // Centuries: only the days from the log's first time to its last,
      // 2026-02-27 .. 03-06; the zero date is no day of the log.
      {"pickers at their far ends", At(1752, 9, 14), At(9999, 12, 31, 23, 59, 59),
       static_cast<std::size_t>(Day(2026, 3, 6) - Day(2026, 2, 27) + 1), 12},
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
      {"difference smaller than the rows",
       {first, none, none, {"2026-03-01T10:00:00", "OK", "正常:{}", 100, 11, 89}},
       1,
       1},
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

// The journal of the shop log's days: the refused and failed recipients that
// left no row, beside lines that must not count (the FAIL rows' own lines,
// stopped recipients, whole batches that sent nothing, other outcomes, other
// days). Time stamps in the regional formats and in the program's defaults.
TEST_F(Statistics, JournalAddsRecipientsThatLeftNoRow) {
  WriteStoredRows(File(), kShopLog);
  const std::string journal = dir.File("smsLog.txt");
  const char* const lines[] = {
      "2026-03-01 09:05:00 Log: [发送短信: (失败) 类型转换失败 13800000000]",  // the FAIL row of 09:05
      "2026-03-01 09:06:01 Log: [发送短信: (失败) 类型转换失败 13800000000]",  // and of 09:06
      "2026-03-02 10:00:00 Log: [发送短信: (失败) 类型转换失败 13900000000]",  // its row was never written
      "2026/3/2 11:00:00 Log: [发送短信: (失败) 手机号码格式不正确: abc abc]", // refused, regional format
      "2026-03-03 08:00:00 Log: [发送短信: (失败) 无法连接短信网关 127.0.0.1:9 13800000001]",
      "2026-03-03 08:00:01 Log: [发送短信: (失败) 短信网关出错: HTTP/1.1 500 Internal Server Error 13800000002]",
      "2026-03-03 08:00:02 Log: [发送短信: (失败) 短信网关内部出错(HTTP 500), 请稍后再试; 一再出现请联系短信服务商 "
      "13800000012]",
      "2026-03-03 08:00:03 Log: [发送短信: (失败) 短信网关暂时无法使用(HTTP 503), 请稍后再试 13800000013]",
      // The gateway's own word, whatever it begins with.
      "2026-03-03 08:00:04 Log: [发送短信: (失败) 短信网关账户已冻结 13800000014]",
      // The gateway's error answer of a batch of one goes on over lines and names no phone.
      "2026-03-03 12:00:01 Log: [发送短信: (失败) 请求路径: /sms/send\r\n错误: Bad Request \r\n异常: x \r\n信息: "
      "模板不存在 ]",
      "2026-03-03 12:00:02 Log: [发送短信: (失败) 已停止 13800000003]",
      "2026-03-03 12:00:03 Log: [发送短信: (失败) 短信账号未配置]",
      "2026-03-03 12:00:04 Log: [发送短信: (失败) 另一个Plovex正在发送本文件夹的短信(/x/sms.lock被占用), "
      "本次什么也没有发送: "
      "请等它发完再试, 已发送的号码不会重发]",
      "2026-03-03 12:00:05 Log: [发送短信: (失败) 数据库 sms.db3: 磁盘已满 disk]",
      "2026-03-03 12:00:06 Log: [发送短信: (成功) 13800000005]",
      "2026-03-03 12:00:07 Log: [发送短信: (可能已发送) 短信网关10秒内没有应答 13800000006]",
      "2026-03-03 12:00:08 Log: [准备发送:13800000007]",
      "2026-03-04 Log: [发送短信: (失败) 找不到短信网关 sms.example:443 13800000004]", // midnight: the date alone
      "2026/3/4 8:30:00 Log: [发送短信: (失败) 余额不足 13800000008]",
      "2026-03-05 08:00:00 Log: [发送短信: (失败) 余额不足 13800000009]", // after the window
  };
  std::string bytes;
  for (const char* line : lines) bytes += test::ToGbk(line) + "\r\n";
  test::WriteAll(journal, bytes);
  TSMSSqlLite store(File());
  const TJournalSource source{journal, TDateTimeFormats{"yyyy/M/d", "H:mm:ss"}};
  const TSendStats st =
      SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12), &source);

  struct Expected {
    int refused, failed;
  };
  const Expected expected[] = {{1, 1}, {2, 0}, {2, 4}, {1, 2}}; // rows of 03-01 and 03-04 as before
  ASSERT_EQ(st.days.size(), std::size(expected));
  for (std::size_t i = 0; i < st.days.size(); ++i) {
    SCOPED_TRACE(DayText(st.days[i].day));
    EXPECT_EQ(st.days[i].refused, expected[i].refused);
    EXPECT_EQ(st.days[i].failed, expected[i].failed);
  }
  EXPECT_EQ(st.total.refused, 6);
  EXPECT_EQ(st.total.failed, 7);
  EXPECT_EQ(st.journalRecipients, 10);
  EXPECT_EQ(st.total.accepted, 6); // the rows alone
  EXPECT_DOUBLE_EQ(st.FailureRate(), 13.0 / 19);
  EXPECT_EQ(SummaryLine(st, "其中"), "其中 10 个被拒或失败的号码只记在日志 smsLog.txt 中 (sms.db3 没有它们的行)");

  // The command line reads with its defaults: the window's slashed stamps still count.
  const TJournalSource defaults{journal, {}};
  EXPECT_EQ(SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12), &defaults)
                .journalRecipients,
            10);

  // Regional formats with characters of their own in the time stamp.
  const std::string chinese = dir.File("chinese.txt");
  test::WriteAll(chinese, test::ToGbk("2026年3月2日 10:00:00 Log: [发送短信: (失败) 余额不足 13800000001]\r\n"));
  const TJournalSource regional{chinese, TDateTimeFormats{"yyyy年M月d日", "HH:mm:ss"}};
  const TSendStats own =
      SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12), &regional);
  EXPECT_EQ(own.journalRecipients, 1);
  EXPECT_EQ(own.days[1].refused, 1);

  // No journal, or none there: the rows alone.
  const TJournalSource missing{dir.File("none.txt"), {}};
  for (const TJournalSource* j : {static_cast<const TJournalSource*>(nullptr), &missing}) {
    const TSendStats rows = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12), j);
    EXPECT_EQ(rows.total.refused, 1);
    EXPECT_EQ(rows.total.failed, 2);
    EXPECT_EQ(rows.journalRecipients, 0);
  }
}

// A wrong password refuses the account, not the recipient: three such
// refusals of one phone (two with its phone, one of a batch of one that
// names none), then the batch sent when the password was put right. They
// are counted apart, outside the rows and the failure rate, and the phones
// stand beside the attempts.
TEST_F(Statistics, RefusalsOfTheAccountAreCountedApartFromTheRecipients) {
  WriteStoredRows(File(), {{"2026-03-01T10:00:00", "OK", R"(正常:{"message":""})", 100, 10, 90, "13800000001"},
                           {"2026-03-01T10:00:01", "OK", R"(正常:{"message":""})", 100, 11, 89, "13800000002"},
                           {"2026-03-01T10:00:02", "OK", R"(正常:{"message":""})", 100, 12, 88, "13800000003"},
                           {"2026-03-01T10:00:03", "FAIL", R"(处理失败:{"code":400})", 0, 0, 0, "13800000004"},
                           {"2026-03-01T10:10:00", "OK", R"(正常:{"message":""})", 100, 13, 87, "13800000004"}});
  const std::string journal = dir.File("smsLog.txt");
  test::WriteAll(journal, test::ToGbk("2026-03-01 09:00:00 Log: [发送短信: (失败) 用户名或密码错误 13800000001]\r\n"
                                      "2026-03-01 09:00:00 Log: [发送短信: (失败) 已停止 13800000002]\r\n"
                                      "2026-03-01 09:01:00 Log: [发送短信: (失败) 短信账号或密码不正确, "
                                      "请在短信账号设置中核对(网关: 用户名或密码错误) 13800000001]\r\n"
                                      "2026-03-01 09:02:00 Log: [发送短信: (失败) 用户名或密码错误]\r\n"
                                      "2026-03-01 10:00:03 Log: [发送短信: (失败) 类型转换失败 13800000004]\r\n"));
  TSMSSqlLite store(File());
  const TJournalSource source{journal, {}};
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23, 59, 59), At(2026, 3, 2), &source);
  EXPECT_EQ(st.total.accepted, 4);
  EXPECT_EQ(st.total.refused, 1);
  EXPECT_EQ(st.total.failed, 0);
  EXPECT_EQ(st.total.accountRefused, 3);
  EXPECT_EQ(st.days.at(0).accountRefused, 3);
  EXPECT_EQ(st.total.Rows(), 5);
  EXPECT_DOUBLE_EQ(st.FailureRate(), 1.0 / 5);
  EXPECT_EQ(st.journalRecipients, 0);
  EXPECT_EQ(st.phones.all, 4);
  EXPECT_EQ(st.phones.accepted, 4);
  EXPECT_EQ(st.phones.refused, 1);
  EXPECT_EQ(st.phones.failed, 0);
  EXPECT_EQ(st.phones.accountRefused, 1);
  EXPECT_EQ(st.withoutPhone, 1);
  EXPECT_EQ(SummaryLine(st, "合计"), "合计: 成功 4, 被拒 1, 失败 0, 共 5 条");
  EXPECT_EQ(SummaryLine(st, "失败率"), "失败率: 20.0% (被拒和失败占全部)");
  EXPECT_EQ(SummaryLine(st, "账号被拒"),
            "账号被拒: 3 次, 号码 1 个; 网关拒绝的是短信账号(如密码错误), 不是号码, 不计入合计和失败率");
  EXPECT_EQ(SummaryLine(st, "号码"),
            "号码: 共 4 个, 成功 4 个, 被拒 1 个, 失败 0 个, 账号被拒 1 个 (同一号码可在几项中); "
            "另有 1 次发送日志中没有号码");

  // Without the journal: the rows alone, no refusal of the account to speak of.
  const TSendStats rows = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23, 59, 59), At(2026, 3, 2));
  EXPECT_EQ(rows.total.accountRefused, 0);
  EXPECT_EQ(rows.phones.all, 4);
  EXPECT_EQ(rows.withoutPhone, 0);
  EXPECT_EQ(SummaryLine(rows, "账号被拒"), "");
  EXPECT_EQ(SummaryLine(rows, "号码"), "号码: 共 4 个, 成功 4 个, 被拒 1 个, 失败 0 个 (同一号码可在几项中)");
}

// A FAIL row stands for one journal line: a phone refused twice within a
// minute counts twice however many of its two rows were written, and a row
// is never taken for a line of another phone.
TEST_F(Statistics, EachFailRowStandsForOneJournalLine) {
  const StoredRow first = {"2026-03-01T10:00:00", "FAIL", R"(处理失败:{"code":400})", 0, 0, 0};
  const StoredRow second = {"2026-03-01T10:00:40", "FAIL", R"(处理失败:{"code":400})", 0, 0, 0};
  const std::string twice =
      "2026-03-01 10:00:00 Log: [发送短信: (失败) 类型转换失败 13800000000]\r\n"
      "2026-03-01 10:00:40 Log: [发送短信: (失败) 类型转换失败 13800000000]\r\n";
  struct Case {
    const char* name;
    std::vector<StoredRow> rows;
    std::string journal;
    int refused, fromJournal;
  };
  const Case cases[] = {
      {"both rows", {first, second}, twice, 2, 0},
      {"the first row alone", {first}, twice, 2, 1},
      {"the second row alone", {second}, twice, 2, 1},
      {"no rows", {}, twice, 2, 2},
      {"the row is another phone's",
       {first},
       "2026-03-01 10:00:00 Log: [发送短信: (失败) 类型转换失败 13800000009]\r\n",
       2,
       1},
  };
  const std::string journal = dir.File("smsLog.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(test::U8Path(File()));
    WriteStoredRows(File(), c.rows);
    test::WriteAll(journal, test::ToGbk(c.journal));
    TSMSSqlLite store(File());
    const TJournalSource source{journal, {}};
    const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23, 59, 59), At(2026, 3, 2), &source);
    EXPECT_EQ(st.total.refused, c.refused);
    EXPECT_EQ(st.journalRecipients, c.fromJournal);
    EXPECT_EQ(st.days.at(0).refused, c.refused);
  }
}

// A window longer than the listed days: an empty log lists at most
// kMaxListedDays (ending on the forecast's day), a long one its latest
// days, and the totals and the balance still take every row of the window.
TEST_F(Statistics, LongWindowsListBoundedDaysAndCountEveryRow) {
  {
    WriteStoredRows(File(), {});
    TSMSSqlLite store(File());
    const TSendStats st = SummariseSendLog(store, At(1752, 9, 14), At(9999, 12, 31, 23, 59, 59), At(2026, 6, 1, 12));
    ASSERT_EQ(st.days.size(), static_cast<std::size_t>(kMaxListedDays));
    EXPECT_EQ(st.days.back().day, Day(2026, 6, 1));
    EXPECT_EQ(st.daysLeftOut, Day(9999, 12, 31) - Day(1752, 9, 14) + 1 - kMaxListedDays);
  }
  std::filesystem::remove(test::U8Path(File()));
  WriteStoredRows(File(), {{"2000-01-01T09:00:00", "OK", R"(正常:{"message":""})", 1000, 10, 990},
                           {"2000-01-02T09:00:00", "FAIL", "处理失败:", 0, 0, 0},
                           {"2026-03-01T09:00:00", "OK", R"(正常:{"message":""})", 1000, 12, 988}});
  TSMSSqlLite store(File());
  const TSendStats st = SummariseSendLog(store, At(1900, 1, 1), At(2100, 1, 1), At(2026, 3, 2));
  ASSERT_EQ(st.days.size(), static_cast<std::size_t>(kMaxListedDays));
  EXPECT_EQ(st.days.back().day, Day(2026, 3, 1));
  EXPECT_EQ(st.days.front().balance, 990); // carried from the row of 2000, before the first listed day
  EXPECT_EQ(st.days.back().balance, 988);
  EXPECT_EQ(st.total.accepted, 2);
  EXPECT_EQ(st.total.failed, 1);
  EXPECT_EQ(st.total.usedCounted, 2);
  EXPECT_EQ(st.total.usedEstimated, 1);
  EXPECT_NE(SummaryLine(st, "按天只列出 "), "");
}

// A balance or a rate so large that the run-out day lies centuries ahead is
// not named (no day arithmetic overflows); one within the limit still is.
TEST_F(Statistics, RunOutFarAheadIsNotNamedAndNothingOverflows) {
  struct Case {
    const char* name;
    long long remaining;
    std::optional<int64_t> runsOut; // of the 7 days' rate: 1 a day
    bool beyond;
  };
  const Case cases[] = {
      {"a balance near 2^62", 4611686018427387904LL, std::nullopt, true},
      {"exactly at the limit", kMaxForecastDays, Day(2026, 3, 8) + kMaxForecastDays, false},
      {"a day past it", kMaxForecastDays + 1, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(test::U8Path(File()));
    const long long total = c.remaining + 1007; // one account: total less sent less remaining stays 0
    WriteStoredRows(File(), {{"2026-03-01T09:00:00", "OK", R"(正常:{"message":""})", total, 1000, c.remaining + 7},
                             {"2026-03-08T09:00:00", "OK", R"(正常:{"message":""})", total, 1007, c.remaining}});
    TSMSSqlLite store(File());
    const TSendStats st = SummariseSendLog(store, At(2026, 3, 8), At(2026, 3, 8, 23, 59, 59), At(2026, 3, 9));
    EXPECT_EQ(st.balanceAsOf, c.remaining);
    EXPECT_DOUBLE_EQ(st.last7.perDay, 1.0);
    EXPECT_EQ(st.last7.day, c.runsOut);
    EXPECT_EQ(st.last7.beyondLimit, c.beyond);
    const std::string line = SummaryLine(st, "近7天");
    if (c.beyond)
      EXPECT_NE(line.find("按此用量100年内不会用完"), std::string::npos) << line;
    else
      EXPECT_NE(line.find("预计 " + DayText(*c.runsOut) + " 用完"), std::string::npos) << line;
  }
}

// Two folders sending into one sms.db3 at once write the rows of one account
// out of the order of its send count; a row behind the count adds nothing,
// the row that overtook it covered it.
TEST_F(Statistics, InterleavedRowsOfOneAccountCountEachMessageOnce) {
  std::vector<StoredRow> rows = {{"2026-03-01T08:00:00", "OK", "正常:{}", 1000, 100, 900}};
  // 100 sends from two folders: 101..200, each pair written the wrong way round.
  static std::vector<std::string> times;
  times.clear();
  times.reserve(100);
  for (int k = 0; k < 100; ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-03-01T09:%02d:%02d", k / 60, k % 60);
    times.emplace_back(buf);
  }
  for (int k = 0; k < 100; k += 2) {
    const int sent = 101 + k;
    rows.push_back({times[k].c_str(), "OK", "正常:{}", 1000, sent + 1, 1000 - sent - 1});
    rows.push_back({times[k + 1].c_str(), "OK", "正常:{}", 1000, sent, 1000 - sent});
  }
  WriteStoredRows(File(), rows);
  TSMSSqlLite store(File());
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23, 59, 59), At(2026, 3, 2));
  EXPECT_EQ(st.total.accepted, 101);
  EXPECT_EQ(st.total.usedCounted, 100);
  EXPECT_EQ(st.total.usedEstimated, 1); // the first row: nothing before it
  EXPECT_EQ(st.days[0].balance, 800);   // the lowest remaining, not the last row's
}

// An account change is told by the counters' agreement, not only by a count
// that went back: another account with a higher send count (and a top-up
// that would have to come with thousands of messages in a moment) is not
// used messages; going back to the first account goes on from its counters.
TEST_F(Statistics, AnotherAccountIsToldByItsCountersAgreeing) {
  struct Case {
    const char* name;
    std::vector<StoredRow> rows;
    int64_t counted, estimated;
  };
  const StoredRow a1 = {"2026-03-01T08:00:00", "OK", "正常:{}", 1000, 100, 900};
  const StoredRow a2 = {"2026-03-01T08:01:00", "OK", "正常:{}", 1000, 101, 899};
  const Case cases[] = {
      {"higher count, higher total",
       {a1,
        a2,
        {"2026-03-01T09:00:00", "OK", "正常:{}", 10000, 5002, 4998},
        {"2026-03-01T09:01:00", "OK", "正常:{}", 10000, 5003, 4997}},
       2,
       2},
      {"higher count, another offset", {a1, a2, {"2026-03-01T09:00:00", "OK", "正常:{}", 1000, 4901, 50}}, 1, 2},
      {"and back to the first account",
       {a1,
        a2,
        {"2026-03-01T09:00:00", "OK", "正常:{}", 10000, 5002, 4998},
        {"2026-03-01T10:00:00", "OK", "正常:{}", 1000, 103, 897}},
       3,
       2},
      // The same account used elsewhere meanwhile: the counters agree, no top-up.
      {"same account, used elsewhere", {a1, a2, {"2026-03-01T09:00:00", "OK", "正常:{}", 1000, 301, 699}}, 201, 1},
      // A top-up with the few messages the rows since could take.
      {"same account, topped up", {a1, a2, {"2026-03-01T09:00:00", "OK", "正常:{}", 1500, 103, 1397}}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(test::U8Path(File()));
    WriteStoredRows(File(), c.rows);
    TSMSSqlLite store(File());
    const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 1, 23), At(2026, 3, 2));
    EXPECT_EQ(st.total.usedCounted, c.counted);
    EXPECT_EQ(st.total.usedEstimated, c.estimated);
  }
}

// The 7 days are 7: the only use, 70 messages on the 8th day back, is in the
// 30 days' average and not in the 7 days'.
TEST_F(Statistics, SevenDayAverageLeavesOutTheEighthDayBack) {
  WriteStoredRows(File(), {{"2026-01-01T09:00:00", "OK", "正常:{}", 1000, 100, 900},
                           {"2026-03-03T09:00:00", "OK", "正常:{}", 1000, 170, 830}});
  TSMSSqlLite store(File());
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 1), At(2026, 3, 10, 23, 59, 59), At(2026, 3, 11));
  ASSERT_EQ(st.asOfDay, Day(2026, 3, 10)); // 03-03 is 7 days before it: the 8th day counting back
  EXPECT_EQ(st.last7.perDay, 0);
  EXPECT_FALSE(st.last7.day);
  EXPECT_FALSE(st.last7.beyondLimit);
  EXPECT_DOUBLE_EQ(st.last30.perDay, 70.0 / 30);
  EXPECT_EQ(st.last30.day, Day(2026, 3, 10) + (830 * 30 + 69) / 70);
  EXPECT_EQ(SummaryLine(st, "近7天"), "近7天日均: 0.00 条, 按此用量不会用完");
}

// Rows without counters share the next difference only as far as it goes:
// a difference of 1 after two settled rows gives 1 to the first, 0 to the
// second and 0 to the counted row, never a day below 0.
TEST_F(Statistics, SettledRowsTakeNoMoreThanTheDifference) {
  WriteStoredRows(File(), {{"2026-03-01T09:00:00", "OK", "正常:{}", 1000, 100, 900},
                           {"2026-03-02T09:00:00", "OK", R"(网关记录核实:{"phone":"138"})", 0, 0, 0},
                           {"2026-03-03T09:00:00", "OK", R"(网关记录核实:{"phone":"138"})", 0, 0, 0},
                           {"2026-03-04T09:00:00", "OK", "正常:{}", 1000, 101, 899}});
  TSMSSqlLite store(File());
  const TSendStats st = SummariseSendLog(store, At(2026, 3, 2), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5));
  ASSERT_EQ(st.days.size(), 3u);
  std::vector<int64_t> used;
  for (const auto& d : st.days) used.push_back(d.Used());
  EXPECT_EQ(used, (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(st.total.usedEstimated, 0);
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
