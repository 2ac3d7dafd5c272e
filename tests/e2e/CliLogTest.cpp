/*
 * Fills an sms.db3 through TSMSSqlLite, then runs the log command in that folder and compares the
 * printed table or CSV with the exact text expected. The store is closed before the program opens
 * the same file. Rows carry fixed times in 2019, so --from, --to and --phone decide which of them
 * appear, and the default window shows none.
 */
#include "DB/SQLLite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

class CliLog : public ::testing::Test {
protected:
  void SetUp() override {
    TSMSSqlLite store(dir.File("sms.db3"));
    // ASSERT_EQ leaves just the lambda, so after a failed write the remaining rows are still
    // added.
    auto add = [&](const std::string& phone, CivilDateTime at, const std::string& msg) {
      auto r = std::make_unique<TSQLSMSLog>();
      r->phone = phone;
      r->content = R"({"sms_template_code":"SMS_01","name":"张三"})";
      r->datetime = EncodeDateTime(at);
      r->state = "OK";
      r->msg = msg;
      r->totalAmount = 100;
      r->sendAmount = 3;
      r->amount = 97;
      ASSERT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
    };
    add("13800138000", {2019, 5, 1, 8, 30, 15}, "正常:{}");
    add("13900000000", {2019, 5, 1, 9, 0, 0}, "处理失败:{\"message\":\"a, \\\"b\\\"\"}");
    add("13800000001", {2019, 5, 3, 0, 0, 0}, "正常:{}");
  }
  test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PLOVEX_CLI_PATH);
    return test::RunProcess(args, "", dir.Path());
  }
  test::TempDir dir;
};

TEST_F(CliLog, AlignedTableOfTheWindow) {
  // The end of the window is inclusive: the first row lies exactly at 08:30:15. The other two, at
  // 09:00:00 and on 3 May, fall outside. --phone accepts part of a number.
  const auto r = Run({"log", "--from", "2019-05-01 00:00:00", "--to", "2019-05-01 08:30:15", "--phone", "138"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Columns are padded by display width, a Chinese character taking two cells: 手机号 is 6 wide and
  // gets 7 spaces, the 11 digits get 2, so both reach 13. 上次发送 was not set in SetUp and shows the
  // zero TDateTime, 1899-12-30.
  EXPECT_EQ(r.out,
            "手机号       时间                 状态  消息     总充值  发送数  余量  上次发送    内容\n"
            "13800138000  2019-05-01 08:30:15  OK    正常:{}  100     3       97    1899-12-30  "
            "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\"}\n");
}

TEST_F(CliLog, CsvHasAHeaderAndQuotedFields) {
  const auto r = Run({"log", "--from", "2019-05-01", "--to", "2019-05-31", "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Lines end in CRLF and quotes inside a field are doubled. The last row lies at midnight, which
  // prints as the date alone.
  EXPECT_EQ(r.out,
            "手机号,时间,状态,消息,总充值,发送数,余量,上次发送,内容\r\n"
            "13800138000,2019-05-01 08:30:15,OK,正常:{},100,3,97,1899-12-30,"
            "\"{\"\"sms_template_code\"\":\"\"SMS_01\"\",\"\"name\"\":\"\"张三\"\"}\"\r\n"
            "13900000000,2019-05-01 09:00:00,OK,\"处理失败:{\"\"message\"\":\"\"a, \\\"\"b\\\"\"\"\"}\",100,3,97,"
            "1899-12-30,\"{\"\"sms_template_code\"\":\"\"SMS_01\"\",\"\"name\"\":\"\"张三\"\"}\"\r\n"
            "13800000001,2019-05-03,OK,正常:{},100,3,97,1899-12-30,"
            "\"{\"\"sms_template_code\"\":\"\"SMS_01\"\",\"\"name\"\":\"\"张三\"\"}\"\r\n");
}

// Fields are quoted as RFC 4180 asks: a line break of any kind, a comma or a
// double quote. Expected fields are those of Python's csv.writer.
TEST_F(CliLog, CsvQuotesLineBreaksCommasAndQuotes) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"a\r\nb", "\"a\r\nb\""},
      {"line\n", "\"line\n\""},
      {"\n", "\"\n\""},
      {"x,y", "\"x,y\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"tab\there", "tab\there"},
      {"plain", "plain"},
  };
  std::string expected = "手机号,时间,状态,消息,总充值,发送数,余量,上次发送,内容\r\n";
  {
    TSMSSqlLite store(dir.File("sms.db3"));
    int second = 0;
    for (const auto& c : cases) {
      auto r = std::make_unique<TSQLSMSLog>();
      // second is also the last digit of the phone and of the time, so it must stay a single
      // digit: 0 to 8 here, which leaves space for one more case.
      r->phone = "1770000000" + std::to_string(second);
      r->datetime = EncodeDateTime({2019, 6, 1, 10, 0, second});
      r->state = "OK";
      r->msg = r->content = c.text; // a middle column and the last one
      r->totalAmount = 100;
      r->sendAmount = 3;
      r->amount = 97;
      ASSERT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
      expected += "1770000000" + std::to_string(second) + ",2019-06-01 10:00:0" + std::to_string(second) + ",OK," +
                  c.field + ",100,3,97,1899-12-30," + c.field + "\r\n";
      ++second;
    }
  }
  // The June window keeps out the three May rows that SetUp wrote.
  const auto r = Run({"log", "--from", "2019-06-01", "--to", "2019-06-30", "--phone", "177", "--csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST_F(CliLog, DefaultWindowAndErrors) {
  auto r = Run({"log"}); // a day around now: the rows of 2019 are outside
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The first line break is also the last character, so the output is the header alone; finding no
  // rows is not an error.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;

  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"log", "--from", "yesterday"}, {"log", "--to"}, {"log", "extra"}, {"log", "--to", "2019-13-01"}})
    EXPECT_EQ(Run(bad).exitCode, 2);

  // Days a month does not have are refused, not rolled into the next month;
  // leap years by the Gregorian rule (every 4th year, not centuries, but every 400th).
  const struct {
    const char* when;
    int exitCode;
  } days[] = {{"2019-02-31 00:00:00", 2}, {"2019-02-29", 2},     {"1900-02-29 12:00:00", 2}, {"2019-04-31", 2},
              {"2019-06-31 23:59:59", 2}, {"2019-05-01junk", 2}, {"2019-02-28 23:59:59", 0}, {"2020-02-29", 0},
              {"2000-02-29 00:00:00", 0}, {"2019-12-31", 0}};
  // Each date is tried at both ends of the window, with the other end left at its default.
  for (const auto& d : days) {
    const auto from = Run({"log", "--from", d.when});
    EXPECT_EQ(from.exitCode, d.exitCode) << d.when << "\n" << from.err;
    const auto to = Run({"log", "--to", d.when});
    EXPECT_EQ(to.exitCode, d.exitCode) << d.when << "\n" << to.err;
  }
  r = Run({"log", "--from", "2019-02-31 00:00:00"});
  EXPECT_NE(r.err.find("--from: 日期或时间不存在: 2019-02-31 00:00:00 (2019年2月只有28天)"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;

  std::remove(dir.File("sms.db3").c_str());
  r = Run({"log"});
  // A missing log is a failed run and exits 1, unlike the usage errors above.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.err.empty());
}

} // namespace
} // namespace plovex
