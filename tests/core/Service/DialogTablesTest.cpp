/*
 * Checks the texts that table cells show for stored values: send dates kept as digit strings,
 * query outcomes, typed cells and rows of the send log. The formatting functions are called
 * directly with values built in memory and a formats object that sets the date and time patterns.
 * A date whose time of day is exactly midnight loses its time part wherever it is shown here.
 */
#include "Base/Exceptions.h"
#include "DB/SQLLite.h"
#include "Service/DialogTables.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(DialogTables, LastSendDateIsReadAsSecondsAndShownInUtcPlus8) {
  const TDateTimeFormats formats;
  struct Case {
    const char* stamp;
    const char* text;
  };
  const Case cases[] = {
      {"1716170400000", "2024-05-20 10:00:00"}, // milliseconds: first ten digits
      {"1716170400", "2024-05-20 10:00:00"},
      {"1716134400", "2024-05-20"}, // exactly midnight in UTC+8: the date alone
      {"", ""},
      {"0", "1970-01-01 08:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastSendDateDisplayText(c.stamp, formats), c.text) << c.stamp;
  // Text that is not a number is refused with an exception, while the empty string above passes
  // through as an empty text.
  EXPECT_THROW(LastSendDateDisplayText("2024-05-20", formats), EConvertError);
  EXPECT_EQ(LastSendDateDisplayText("1716170400", {"dd/MM/yy", "h:mm AP"}), "20/05/24 10:00 AM");
}

TEST(DialogTables, CellTexts) {
  const TDateTimeFormats f;
  // A missing value counts as a failed query, the same as false; only a stored true reads as
  // success.
  EXPECT_EQ(SuccessDisplayText(std::nullopt), "查询失败");
  EXPECT_EQ(SuccessDisplayText(TCellValue{false}), "查询失败");
  EXPECT_EQ(SuccessDisplayText(TCellValue{true}), "查询成功");
  EXPECT_EQ(CellDisplayText(std::nullopt, TFieldType::String, f), "");
  EXPECT_EQ(CellDisplayText(TCellValue{true}, TFieldType::Boolean, f), "是");
  EXPECT_EQ(CellDisplayText(TCellValue{false}, TFieldType::Boolean, f), "否");
  EXPECT_EQ(CellDisplayText(TCellValue{int64_t{-5}}, TFieldType::Integer, f), "-5");
  EXPECT_EQ(CellDisplayText(TCellValue{976.0}, TFieldType::Decimal, f), "976");
  EXPECT_EQ(CellDisplayText(TCellValue{12.25}, TFieldType::Decimal, f), "12.25");
  EXPECT_EQ(CellDisplayText(TCellValue{EncodeDateTime({2024, 5, 20, 0, 0, 0, 0})}, TFieldType::DateTime, f),
            "2024-05-20");
  EXPECT_EQ(CellDisplayText(TCellValue{EncodeDateTime({2024, 5, 20, 9, 5, 3, 0})}, TFieldType::DateTime, f),
            "2024-05-20 09:05:03");
}

TEST(DialogTables, SendLogRowsReadColumnByColumn) {
  TSQLSMSLog row;
  row.phone = "13800000001";
  row.content = R"({"sms_template_code":"SMS_01"})";
  row.datetime = EncodeDateTime({2019, 5, 1, 8, 30, 15, 0});
  row.state = "FAIL";
  row.msg = "处理失败:";
  row.totalAmount = 100;
  row.sendAmount = 3;
  row.amount = -97;
  // Zero is the first day of the TDateTime count, 1899-12-30, and has no time of day, so column 7
  // shows the bare date rather than a blank.
  row.lastSendDate = 0; // unknown

  const TDateTimeFormats iso;
  const std::vector<std::string> expected = {"13800000001", "2019-05-01 08:30:15", "FAIL",     "处理失败:", "100", "3",
                                             "-97",         "1899-12-30",          row.content};
  EXPECT_EQ(SMSLogCellTexts(row, iso), expected);
  ASSERT_EQ(SMSLogGridCaptions().size(), std::size_t(kSMSLogColumnCount));
  for (int c = 0; c < kSMSLogColumnCount; ++c) EXPECT_EQ(SMSLogCellText(row, c, iso), expected[c]) << c;
  // Columns run from 0 to kSMSLogColumnCount - 1, so the count itself is the first index refused.
  EXPECT_THROW(SMSLogCellText(row, kSMSLogColumnCount, iso), std::out_of_range);
  EXPECT_THROW(SMSLogCellText(row, -1, iso), std::out_of_range);

  // Other regional formats; a midnight stamp shows its date alone.
  row.lastSendDate = EncodeDateTime({2024, 5, 20});
  const TDateTimeFormats us{"M/d/yyyy", "h:mm:ss AP"};
  EXPECT_EQ(SMSLogCellText(row, 1, us), "5/1/2019 8:30:15 AM");
  EXPECT_EQ(SMSLogCellText(row, 7, us), "5/20/2024");
}

} // namespace
} // namespace plovex
