#include "DB/SQLLite.h"
#include "Platform/CodePage.h"
#include "Platform/Paths.h"
#include "ServiceFixture.h"
#include "Shell/Batch.h"
#include "Shell/Journal.h"
#include "Shell/Progress.h"
#include "Shell/SentMemory.h"
#include "ShellTestView.h"
#include "TestSupport.h"

#include "Platform/Files.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <regex>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kContent[] = "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"amount\":\"10\",\"balance\":\"90\"}";

TEST(RecipientList, LinesAndSemicolonPieces) {
  // 4090 digits and the semicolon take 4091 of the 4096 characters, so five are left for the next
  // piece: "12345". In the second text the first piece uses up the limit, and the semicolon beyond
  // it does not even produce an empty recipient.
  const std::string longLine = std::string(4090, '9') + ";1234567890;next";
  const std::string longer = std::string(4096, '8') + ";beyond";
  const struct {
    std::string text;
    Lines expected;
  } cases[] = {
      {"", {}},
      {"138", {"138"}},
      {"138\r\n", {"138"}},               // a last empty line does not count
      {"1;2;\r\n", {"1", "2", ""}},       // two numbers each followed by ";"
      {";\r\n", {"", ""}},                // a single ";"
      {"1\r\n\r\n2\r\n", {"1", "", "2"}}, // an empty line between two lines
      {"1\n\n2", {"1", "", "2"}},         // LF alone
      {"\r\n", {""}},
      {" 1 ; 2 \r\n", {" 1 ", " 2 "}},                                    // blanks kept
      {longLine, {std::string(4090, '9'), "12345"}},                      // cut at the 4096th character
      {longer, {std::string(4096, '8')}},                                 // pieces beyond the limit are not sent
      {std::string(4095, 'x') + "张三", {std::string(4095, 'x') + "张"}}, // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(RecipientList(c.text), c.expected) << c.text.substr(0, 40);
}

// Adds to the gateway fixture what a batch needs around it: a program folder, an open send log, a
// view that records calls and a recorder for message boxes.
class Batch : public test::ServiceTest {
protected:
  // The base part comes first because it resets the configuration and the gateway. The program
  // folder is set to the temporary one, where Journal() expects smsLog.txt.
  void SetUp() override {
    ServiceTest::SetUp();
    SetProgramDir(dir.Path());
    OpenSMSLogStore(dir.File("sms.db3"));
    view.message = kContent;
  }
  // Undoes the setup in reverse. The log is closed while its folder still exists, since dir is
  // destroyed only after TearDown.
  void TearDown() override {
    CloseSMSLogStore();
    SetProgramDir("");
    ServiceTest::TearDown();
  }

  // The view lives as long as the test, so a test with several runs has to clear whatever
  // recordings it wants to count per run.
  TBatchSummary Run(const std::string& phone) {
    view.phone = phone;
    return SendBatch(view, options);
  }
  Lines Journal() const { return test::JournalTexts(dir.File("smsLog.txt")); }
  // The result box without its last line, which must be the summary.
  Lines ResultLines() const {
    EXPECT_FALSE(view.result.empty());
    // The expectation above does not end the function, and end() - 1 on an empty vector would be
    // undefined.
    if (view.result.empty()) return {};
    return Lines(view.result.begin(), view.result.end() - 1);
  }
  // The summary line without the time it names.
  std::string Summary() const {
    // Missing parts come back as a text in brackets, so the comparison in the test fails and shows
    // what was there.
    if (view.result.empty()) return "(no result line)";
    // Anchored at the end and limited to one decimal, so a time in another format or place is
    // reported instead of being cut off.
    static const std::regex time(", 用时 [0-9]+\\.[0-9]秒$");
    const std::string& last = view.result.back();
    if (!std::regex_search(last, time)) return "(no time in) " + last;
    return std::regex_replace(last, time, "");
  }
  // Asks for one page large enough for all rows of a test. The store must be open, as the pointer
  // is not checked.
  std::vector<TSQLSMSLog> Rows() const { return *SMSLogStore()->GetSMSLogs(1, 1e6, ""); }
  // Read from the bodies the gateway received, in order of arrival. A refused send counts too; a
  // recipient whose request did not arrive is missing.
  Lines SentPhones() const {
    Lines phones;
    for (const auto& r : Received())
      if (r["path"] == "/sms/send") phones.push_back(nlohmann::json::parse(r["body"].get<std::string>())["telphone"]);
    return phones;
  }
  // Faults wait in line: each covers the given number of sends, and once they are used up the
  // gateway answers normally again.
  void FaultSend(int status, const std::string& body, int times = 1) {
    sim->Fault({{"path", "/sms/send"}, {"status", status}, {"body", body}, {"times", times}});
  }

  test::TempDir dir;
  test::RecordingShellView view;
  test::ScopedRecorder boxes;
  // The two limits are far above what the local gateway needs; the 10ms is the pause after a
  // recipient, kept short so the tests run quickly.
  TBatchOptions options{{2000ms, 2000ms}, 10ms};
};

TEST_F(Batch, AcceptedRecipientsGetARowAndAJournalLineEach) {
  // This line has to be gone after the run, which shows that the batch clears the result box
  // before it writes.
  view.result = {"old line"};
  const TBatchSummary s = Run("13800000001\r\n13800000002;13800000003\r\n");
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(s.accepted, 3u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_EQ(view.clears, 1);
  // An accepted recipient leaves nothing in the result box; only the summary line is there.
  EXPECT_TRUE(ResultLines().empty());
  EXPECT_EQ(Summary(), "完成: 成功 3, 拒绝 0, 失败 0");
  EXPECT_EQ(SentPhones(), (Lines{"13800000001", "13800000002", "13800000003"}));
  EXPECT_EQ(Journal(),
            (Lines{"发送短信: (成功) 13800000001", "发送短信: (成功) 13800000002", "发送短信: (成功) 13800000003"}));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rows[k].phone, SentPhones()[k]);
    EXPECT_EQ(rows[k].state, "OK");
    EXPECT_EQ(rows[k].content, kContent);
    // rfind with position 0 tests for a prefix: the rest of the stored answer holds counts that
    // differ from row to row.
    EXPECT_EQ(rows[k].msg.rfind("正常:{\"message\":\"\"", 0), 0u) << rows[k].msg;
  }
  // The sim counts down from 976.
  EXPECT_EQ(rows[2].amount, 973);
  EXPECT_EQ(view.started, (std::vector<std::size_t>{3}));
  EXPECT_EQ(view.doneIndexes, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(view.finished, 1);
  // Three pauses for three recipients, so the batch also pauses after the last one.
  EXPECT_EQ(view.pauses, (std::vector<std::chrono::milliseconds>(3, 10ms)));
  EXPECT_TRUE(boxes.Messages().empty());
}

TEST_F(Batch, RefusedSendsAreRecordedInAllThreePlaces) {
  FaultSend(400, "null");
  sim->Fault({{"path", "/sms/send"},
              {"status", 502},
              {"body", "<html>bad gateway</html>"},
              {"contentType", "text/html"},
              {"times", 1}});
  FaultSend(400, "{\"code\":7}");
  const TBatchSummary s = Run("13800000001\r\n13800000002\r\n13800000003\r\n13800000004\r\n");
  EXPECT_EQ(s.accepted, 1u);
  EXPECT_EQ(s.refused, 2u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.uncertain, 1u);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  // 502 is at or above 500: the wrapper raises instead of handing back an
  // answer. A proxy may have said it after the gateway took the message.
  EXPECT_EQ(ResultLines(),
            (Lines{"发送失败:{}", "可能已发送:13800000002 短信网关应答出错(HTTP 502), 无法确定是否已发出",
                   "发送失败:{\"code\":7}"}));
  EXPECT_EQ(Summary(), "完成: 成功 1, 拒绝 2, 失败 0, 可能已发送 1");
  const Lines journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0], "发送短信: (失败) 类型转换失败 13800000001");
  EXPECT_EQ(journal[1], "发送短信: (可能已发送) 短信网关应答出错(HTTP 502), 无法确定是否已发出 13800000002");
  EXPECT_EQ(journal[2], "发送短信: (失败) 类型转换失败 13800000003");
  EXPECT_EQ(journal[3], "发送短信: (成功) 13800000004");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, "FAIL");
  EXPECT_EQ(rows[0].msg, "处理失败:{}");
  EXPECT_EQ(rows[1].msg, "处理失败:{\"code\":7}");
  EXPECT_EQ(rows[2].state, "OK");
}

TEST_F(Batch, AnAnswerThatIsNotJsonLeavesAnEmptyResultText) {
  FaultSend(400, "<html>nope</html>");
  const TBatchSummary s = Run("13800000001");
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(ResultLines(), (Lines{"发送失败:"}));
  // The refusal still gets its row although there is no document to put behind the colon.
  EXPECT_EQ(Rows().at(0).msg, "处理失败:");
}

TEST_F(Batch, GatewayErrorOfALoneRecipientIsShownAndJournalledWithoutARow) {
  // The gateway refuses a phone that is not digits with its JSON error shape.
  const TBatchSummary s = Run("abc");
  EXPECT_EQ(s.refused, 1u);
  // With a single recipient the gateway's error goes to a message box instead of a result line, so
  // ResultLines() is empty below.
  ASSERT_EQ(boxes.Messages().size(), 1u);
  const std::string& error = boxes.Messages()[0];
  EXPECT_EQ(error, "手机号码格式不正确: abc"); // the gateway's own message
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) " + error}));
  EXPECT_TRUE(ResultLines().empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
}

// The counterpart to the lone recipient: with several, no box may interrupt the batch, so the
// error goes to the result box and the second number is still sent.
TEST_F(Batch, GatewayErrorAmongSeveralLeavesAResultAndJournalLineAndTheOthersGoOn) {
  const TBatchSummary s = Run("abc;13800000001\r\n");
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.accepted, 1u);
  EXPECT_TRUE(boxes.Messages().empty());
  ASSERT_EQ(view.result.size(), 2u);
  EXPECT_EQ(view.result[0].rfind("发送失败:abc ", 0), 0u) << view.result[0];
  const std::string error = view.result[0].substr(std::string("发送失败:abc ").size());
  // The gateway's message ends with the phone: each line names it once,
  // first in the result line and last in the journal line.
  EXPECT_EQ(error, "手机号码格式不正确");
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) 手机号码格式不正确: abc", "发送短信: (成功) 13800000001"}));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].phone, "13800000001");
}

TEST_F(Batch, AGatewayMessageEndingInThePhoneAfterAColonLeavesThePhoneAfterABlank) {
  // The message has no blank between colon and phone. The result line must still drop the phone at
  // the end, as it already begins with it, and the journal line must put a blank before it.
  FaultSend(400, R"({"message":"手机号码格式不正确:13800000002"})");
  const TBatchSummary s = Run("13800000002;13800000001");
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(ResultLines(), (Lines{"发送失败:13800000002 手机号码格式不正确"}));
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) 手机号码格式不正确: 13800000002", "发送短信: (成功) 13800000001"}));
}

TEST_F(Batch, ConnectionFailuresAreRecordedPerRecipientEvenAlone) {
  // Nothing is expected to listen on port 1, so the connection itself fails. Unlike a refusal by
  // the gateway, this is written per recipient even when there is just one, and no box appears.
  SMSConfig().api.baseUri = "http://127.0.0.1:1";
  for (const std::string phones : {"13800000001", "13800000001;13800000002"}) {
    view.result.clear();
    // The journal is appended to, so the file is removed to count the lines of one run.
    std::remove(dir.File("smsLog.txt").c_str());
    const TBatchSummary s = Run(phones);
    EXPECT_EQ(s.failed, s.total);
    const Lines result = ResultLines();
    ASSERT_EQ(result.size(), s.total);
    EXPECT_EQ(result[0], "发送失败:13800000001 无法连接短信网关 127.0.0.1:1");
    const Lines journal = Journal();
    ASSERT_EQ(journal.size(), s.total);
    EXPECT_EQ(journal[0], "发送短信: (失败) 无法连接短信网关 127.0.0.1:1 13800000001");
  }
  EXPECT_TRUE(boxes.Messages().empty());
  EXPECT_TRUE(Rows().empty());
}

// Failures before the request left: nothing can have been sent, so each is
// a plain failure that a retry may send again.
TEST_F(Batch, TransportFailuresReadInChineseWithTheirCause) {
  const struct {
    std::string baseUri;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:1", "无法连接短信网关 127.0.0.1:1"},
      {"https://127.0.0.1:1/gw/", "无法连接短信网关 127.0.0.1:1"},
      {"http://127.0.0.1", "无法连接短信网关 127.0.0.1:80"}, // the port the address leaves to its scheme
      {"ftp://127.0.0.1:1", "网关地址无效"},
      {"", "网关地址无效: SMS.json的api.baseUri为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseUri);
    SMSConfig().api.baseUri = c.baseUri;
    const TBatchSummary s = Run("13800000001");
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(ResultLines(), Lines{"发送失败:13800000001 " + c.error});
    // Passing false leaves out uncertain recipients; these are still listed because they count as
    // plain failures.
    EXPECT_EQ(RetryRecipients(s, false), Lines{"13800000001"});
  }
}

TEST_F(Batch, NoAccountShowsOneBoxWritesOneLineAndSendsNothing) {
  SMSConfig().account.username.clear();
  // Without an account the batch gives up before it touches the result box, so this line survives,
  // in contrast to the empty phone box below.
  view.result = {"kept"};
  const TBatchSummary s = Run("13800000001\r\n");
  EXPECT_TRUE(s.notSent);
  EXPECT_EQ(BatchExitCode(s), kBatchNotSent);
  EXPECT_EQ(boxes.Messages(), (Lines{"短信账号未配置"}));
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) 短信账号未配置"}));
  EXPECT_EQ(view.result, (Lines{"kept"}));
  EXPECT_TRUE(SentPhones().empty());
}

// An empty box is a batch of zero recipients: it counts as fully accepted, and neither a summary
// line nor a journal file is written.
TEST_F(Batch, EmptyPhoneBoxClearsTheResultAndDoesNothingElse) {
  view.result = {"old"};
  const TBatchSummary s = Run("");
  EXPECT_EQ(s.total, 0u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_TRUE(view.result.empty());
  EXPECT_FALSE(FileExists(dir.File("smsLog.txt")));
  EXPECT_TRUE(view.started.empty());
  EXPECT_TRUE(SentPhones().empty());
}

TEST_F(Batch, WithoutTheSendLogNothingIsSentUntilItCanBeOpenedAgain) {
  CloseSMSLogStore();
  // A folder under the file's name makes opening the database fail. The failed open has to be
  // remembered, because SMSLogStoreError() supplies the text the batch shows and journals.
  test::MakeFolder(dir.File("bad.db3"));
  EXPECT_THROW(OpenSMSLogStore(dir.File("bad.db3")), EDatabaseError);
  const TBatchSummary s = Run("13800000001\r\n");
  // Without a log a sent message would leave no row, so the batch refuses to begin instead of
  // sending and failing afterwards.
  EXPECT_TRUE(s.notSent);
  EXPECT_EQ(BatchExitCode(s), kBatchNotSent);
  EXPECT_TRUE(SentPhones().empty());
  ASSERT_EQ(view.result.size(), 1u);
  EXPECT_EQ(view.result[0], "发送短信: (失败) " + SMSLogStoreError());
  EXPECT_NE(SMSLogStoreError().find("bad.db3"), std::string::npos) << SMSLogStoreError();
  EXPECT_EQ(Journal(), view.result);

  // The folder in the file's place goes: the next batch opens the store by
  // itself, without a restart.
  ASSERT_EQ(::rmdir(dir.File("bad.db3").c_str()), 0);
  const TBatchSummary again = Run("13800000001\r\n");
  EXPECT_FALSE(again.notSent);
  EXPECT_EQ(again.accepted, 1u);
  EXPECT_EQ(SentPhones(), Lines{"13800000001"});
  ASSERT_NE(SMSLogStore(), nullptr);
  EXPECT_EQ(Rows().size(), 1u);
  // The path now holds the database file that the second batch created where the folder was.
  EXPECT_TRUE(FileExists(dir.File("bad.db3")));
}

// A row that cannot be written stops the batch at once: the next sends
// would have none either. The one the gateway took stays 已发送未记录 (never
// sent again by a retry); a refusal stays a refusal.
TEST_F(Batch, ARowThatCannotBeWrittenStopsTheBatch) {
  const std::string kWhy =
      "发送记录无法写入sms.db3(磁盘已满、文件只读或被其他程序长时间占用), 其余 2 个号码已停止, "
      "没有发送。请腾出磁盘空间, 检查sms.db3是否只读或被其他程序打开, 然后再发送本批次: "
      "已发送的号码不会重发, 未记录的会补记。";
  const struct {
    const char* name;
    int status; // of the first answer; 0: the sim's own
    std::string resultLine;
    std::string journalLine;
    std::string summary;
  } cases[] = {
      {"accepted", 0, "已发送未记录:13800000001 发送记录写入sms.db3失败(500)",
       "发送短信: (已发送, 未记录) 发送记录写入sms.db3失败(500) 13800000001",
       "完成: 成功 0, 拒绝 0, 失败 0, 已发送未记录 1, 已停止 2"},
      {"refused", 400, "发送失败:13800000001 发送记录写入sms.db3失败(500)", "发送短信: (失败) 类型转换失败 13800000001",
       "完成: 成功 0, 拒绝 1, 失败 0, 已停止 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir here;
    CloseSMSLogStore();
    SetProgramDir(here.Path());
    OpenSMSLogStore(here.File("sms.db3"));
    sim->ClearRequests();
    sim->ClearFaults();
    view = test::RecordingShellView{};
    view.message = kContent;
    if (c.status) FaultSend(c.status, "null");
    // Another connection takes the table away after the store opened.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(here.File("sms.db3").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE SMSLog RENAME TO Gone", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const TBatchSummary s = Run("13800000001\r\n13800000002\r\n13800000003\r\n");
    EXPECT_EQ(s.sentNotRecorded, c.status ? 0u : 1u);
    EXPECT_EQ(s.stopped, 2u);
    EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
    EXPECT_EQ(SentPhones(), (Lines{"13800000001"}));
    const Lines result = ResultLines();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(std::count(result.begin(), result.end(), c.resultLine), 1);
    EXPECT_EQ(result.back(), kWhy);
    EXPECT_EQ(test::JournalTexts(here.File("smsLog.txt")),
              (Lines{c.journalLine, "发送短信: (失败) 已停止 13800000002", "发送短信: (失败) 已停止 13800000003",
                     "发送短信: " + kWhy}));
    EXPECT_EQ(Summary(), c.summary);
    // Never sent again by a retry, whatever the person says about uncertain ones.
    EXPECT_EQ(RetryRecipients(s, true).size(), c.status ? 3u : 2u);
  }
}

// A 200 answer is a send only when its message is empty and it has the
// gateway's shape; each other kind keeps the trace that says what it was.
TEST_F(Batch, OkAnswersThatCannotBecomeARow) {
  // An empty resultLine or journal means that the text is not compared for that case, though the
  // number of lines still is. A non-empty message is a refusal in spite of status 200; an empty
  // one with missing or unusable counts was sent but cannot become a row; without a text message
  // nothing is known.
  const struct {
    std::string name;
    std::string body;
    std::string contentType;
    TRecipientResult result;
    std::string resultLine;
    std::string journal;
  } cases[] = {
      {"balance ran out",
       R"({"message":"短信余额不足","totalAmount":1000,"sendAmount":1000,"amount":0,"lastSendDate":null})", "",
       TRecipientResult::Refused, "发送失败:13800000001 短信余额不足", "发送短信: (失败) 短信余额不足 13800000001"},
      {"counts missing", R"({"message":""})", "", TRecipientResult::SentNotRecorded,
       "已发送未记录:13800000001 发送记录无法生成(网关应答缺少totalAmount)",
       "发送短信: (已发送, 未记录) 发送记录无法生成(网关应答缺少totalAmount) 13800000001"},
      {"count not a number", R"({"message":"","totalAmount":"many","sendAmount":1,"amount":1})", "",
       TRecipientResult::SentNotRecorded, "", ""},
      {"not JSON", "OK", "text/plain", TRecipientResult::Uncertain,
       "可能已发送:13800000001 网关应答无法识别, 无法确定是否已发出, "
       "请先查看发送记录再决定是否重发(网关没有返回JSON应答, "
       "缺少totalAmount)",
       "发送短信: (可能已发送) 网关应答无法识别, 无法确定是否已发出, "
       "请先查看发送记录再决定是否重发(网关没有返回JSON应答, "
       "缺少totalAmount) 13800000001"},
      {"null", "null", "", TRecipientResult::Uncertain, "", ""},
      {"no message member", R"({"totalAmount":1,"sendAmount":1})", "", TRecipientResult::Uncertain, "", ""},
      {"an array", R"([{"message":""}])", "", TRecipientResult::Uncertain, "", ""},
      {"message not text", R"({"message":5,"totalAmount":1,"sendAmount":1,"amount":1})", "",
       TRecipientResult::Uncertain, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.File("smsLog.txt").c_str());
    nlohmann::json fault = {{"path", "/sms/send"}, {"status", 200}, {"body", c.body}, {"times", 1}};
    // Added only where a case names one, so the others keep the gateway's usual content type.
    if (!c.contentType.empty()) fault["contentType"] = c.contentType;
    sim->Fault(fault);
    const TBatchSummary s = Run("13800000001");
    ASSERT_EQ(s.outcomes.size(), 1u);
    EXPECT_EQ(s.outcomes[0].result, c.result) << s.outcomes[0].detail;
    EXPECT_TRUE(boxes.Messages().empty());
    EXPECT_TRUE(Rows().empty());
    const Lines result = ResultLines();
    ASSERT_EQ(result.size(), 1u);
    if (!c.resultLine.empty()) {
      EXPECT_EQ(result[0], c.resultLine);
    }
    const Lines journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    if (!c.journal.empty()) {
      EXPECT_EQ(journal[0], c.journal);
    }
    EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
    // An answer came: the retry question must not say none did.
    EXPECT_EQ(s.unreadable, c.result == TRecipientResult::Uncertain ? 1u : 0u);
    // Only what the gateway refused goes back by itself.
    EXPECT_EQ(RetryRecipients(s, false).size(), c.result == TRecipientResult::Refused ? 1u : 0u);
    // Saying yes to uncertain ones adds them to the refused ones, but a message known to be sent
    // stays out: one entry for each kind except SentNotRecorded.
    EXPECT_EQ(RetryRecipients(s, true).size(), c.result == TRecipientResult::SentNotRecorded ? 0u : 1u);
  }
}

// The request went out and no whole answer came back: the gateway may have
// sent it, so it is neither a failure nor a send.
TEST_F(Batch, AnAnswerThatNeverCompletesIsUncertain) {
  // Shorter than the 1500ms delay of the first case, so the wait runs out before the answer comes.
  // The limit appears in the message as 0.3秒.
  options.limits.answer = 300ms;
  const struct {
    std::string name;
    nlohmann::json fault;
    std::string error;
  } cases[] = {
      {"silent past the answer limit",
       {{"path", "/sms/send"}, {"delayMs", 1500}, {"times", 1}},
       "短信网关0.3秒内没有应答"},
      {"reset mid-answer",
       {{"path", "/sms/send"}, {"resetAfter", 16}, {"times", 1}},
       "短信网关的应答中断, 没有收到完整应答"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.File("smsLog.txt").c_str());
    sim->Fault(c.fault);
    // The fault covers one send, so the second number is accepted, which shows that an uncertain
    // recipient does not end the batch.
    const TBatchSummary s = Run("13800000001;13800000002");
    EXPECT_EQ(s.uncertain, 1u);
    EXPECT_EQ(s.accepted, 1u);
    EXPECT_EQ(ResultLines(), Lines{"可能已发送:13800000001 " + c.error});
    const Lines journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], "发送短信: (可能已发送) " + c.error + " 13800000001");
    EXPECT_EQ(Summary(), "完成: 成功 1, 拒绝 0, 失败 0, 可能已发送 1");
    EXPECT_EQ(s.unreadable, 0u); // no answer at all
    EXPECT_TRUE(RetryRecipients(s, false).empty());
    EXPECT_EQ(RetryRecipients(s, true), Lines{"13800000001"});
  }
}

TEST_F(Batch, AStopEndsTheBatchAfterTheCurrentRecipientAndTracesTheRest) {
  view.stopAfter = 2;
  // The third line begins with a semicolon and so yields an empty recipient before 13800000005.
  // That makes five in all, and the empty one has to keep its place in the traces and in the retry
  // list.
  const TBatchSummary s = Run("13800000001;13800000002\r\n13800000003\r\n;13800000005\r\n");
  EXPECT_EQ(SentPhones(), (Lines{"13800000001", "13800000002"}));
  EXPECT_EQ(s.total, 5u);
  EXPECT_EQ(s.accepted, 2u);
  EXPECT_EQ(s.stopped, 3u);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  // Stopped recipients use the same failure prefix as the others; the empty one shows as a blank
  // after the colon.
  EXPECT_EQ(ResultLines(), (Lines{"发送失败:13800000003 已停止", "发送失败: 已停止", "发送失败:13800000005 已停止"}));
  EXPECT_EQ(Journal(), (Lines{"发送短信: (成功) 13800000001", "发送短信: (成功) 13800000002",
                              "发送短信: (失败) 已停止 13800000003", "发送短信: (失败) 已停止 ",
                              "发送短信: (失败) 已停止 13800000005"}));
  EXPECT_EQ(Summary(), "完成: 成功 2, 拒绝 0, 失败 0, 已停止 3");
  // Every recipient is reported, but nobody waits after the stop.
  EXPECT_EQ(view.doneIndexes, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(view.pauses.size(), 2u);
  EXPECT_EQ(view.finished, 1);
  EXPECT_EQ(RetryRecipients(s, false), (Lines{"13800000003", "", "13800000005"}));
}

// A wrong password: every later recipient would meet the same refusal, so
// the batch stops there, and keeps them all (the refused one too) for a
// resume once the account is put right.
TEST_F(Batch, ARefusedAccountStopsTheBatchAndKeepsTheRestForLater) {
  // With a progress file the batch remembers its state between runs, which the second run below
  // depends on.
  options.resume = TResumeOptions{dir.File(kProgressFileName)};
  const std::string phones = "13800000001;13800000002\r\n13800000003\r\n";
  SMSConfig().account.password = "wrong";
  TBatchSummary s = Run(phones);
  EXPECT_EQ(SentPhones(), Lines{"13800000001"});
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.stopped, 2u);
  EXPECT_EQ(s.accepted, 0u);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  EXPECT_TRUE(boxes.Messages().empty());
  EXPECT_TRUE(Rows().empty());
  // The count names the two recipients left over, not the refused one. The same sentence closes
  // the result lines and the journal, there behind its own prefix.
  const std::string why =
      "网关拒绝了短信账号(用户名或密码错误), 其余 2 个号码已停止, 没有发送。请在「账号设置」中检查账号和密码后重发。";
  EXPECT_EQ(ResultLines(), (Lines{"发送失败:13800000001 用户名或密码错误", "发送失败:13800000002 已停止",
                                  "发送失败:13800000003 已停止", why}));
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) 用户名或密码错误 13800000001", "发送短信: (失败) 已停止 13800000002",
                              "发送短信: (失败) 已停止 13800000003", "发送短信: " + why}));
  EXPECT_EQ(Summary(), "完成: 成功 0, 拒绝 1, 失败 0, 已停止 2");
  // The refused number comes first, ahead of the stopped ones, so a retry goes through the whole
  // list in its original order.
  EXPECT_EQ(RetryRecipients(s, false), (Lines{"13800000001", "13800000002", "13800000003"}));

  SMSConfig().account.password = "demo123";
  // Without this SentPhones() would still hold the refused first attempt and show four numbers.
  sim->ClearRequests();
  // The same phone text is what lets the run recognise the unfinished batch. The refused number is
  // sent again, since the gateway had not taken it.
  s = Run(phones);
  EXPECT_TRUE(s.resumed);
  EXPECT_EQ(SentPhones(), (Lines{"13800000001", "13800000002", "13800000003"}));
  EXPECT_EQ(s.accepted, 3u);
  // Once nobody is left to send or settle, the progress file goes, so a later batch with the same
  // numbers starts afresh.
  EXPECT_FALSE(FileExists(dir.File(kProgressFileName)));

  // Alone, the refusal is the gateway error box, as before.
  SMSConfig().account.password = "wrong";
  s = Run("13800000009");
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(boxes.Messages(), Lines{"用户名或密码错误"});
}

// A run taking up a batch is stopped before recipients an earlier run sent
// or may have sent: they keep that outcome, never 已停止; a retry leaves the
// sent ones alone, and the next run settles the uncertain one before
// anything goes out again.
TEST_F(Batch, AStopInATakenUpRunKeepsWhatTheEarlierRunSent) {
  options.resume = TResumeOptions{dir.File(kProgressFileName)};
  const std::string phones = "13800000001;13800000002;13800000003\r\n";
  // The first answer is cut off after 16 bytes, which makes that recipient uncertain; the other
  // two are accepted normally.
  sim->Fault({{"path", "/sms/send"}, {"resetAfter", 16}, {"times", 1}});
  TBatchSummary s = Run(phones);
  ASSERT_EQ(s.uncertain, 1u);
  ASSERT_EQ(s.accepted, 2u);

  // The cases build on each other. The first stops at once and must leave the progress as it was,
  // 2 accepted and 1 uncertain; the second starts from there and settles the uncertain one, giving
  // 3 and 0.
  const struct {
    std::size_t stopAfter;
    std::size_t accepted, uncertain;
  } cases[] = {
      {0, 2, 1}, // 停止 before the uncertain one is settled
      {1, 3, 0}, // after it is settled: only sent ones follow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAfter);
    view.stopAfter = c.stopAfter;
    view.doneIndexes.clear();
    sim->ClearRequests();
    s = Run(phones);
    // Nothing counts as stopped, even in the first case: the recipients not reached already have
    // an outcome from the earlier run, and that one is reported.
    EXPECT_EQ(s.stopped, 0u);
    EXPECT_EQ(s.accepted, c.accepted);
    EXPECT_EQ(s.uncertain, c.uncertain);
    EXPECT_TRUE(RetryRecipients(s, false).empty());
    for (const std::string& line : view.result) EXPECT_EQ(line.find("已停止"), std::string::npos) << line;
    // Neither run sends anything, so the uncertain recipient is settled without posting the
    // message again.
    EXPECT_TRUE(SentPhones().empty());
  }
  EXPECT_FALSE(FileExists(dir.File(kProgressFileName)));
  EXPECT_EQ(Rows().size(), 3u); // the cut-off one settled from the gateway's record
}

int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What another door sent from another folder is in the program folder's
// memory: the guard skips it, and a phone's later listing, with a journal
// line each, no row, and counts the skips as done.
TEST_F(Batch, TheRepeatGuardSkipsWhatTheMemoryHoldsAndALaterListing) {
  {
    TSentMemory memory(SentMemoryPath(), NowUnixMs());
    memory.Record(MessageKey(kContent), "13800000001", NowUnixMs() - 3600 * 1000);
    memory.Record(MessageKey(kContent), "13800000002", NowUnixMs() - 25 * 3600 * 1000); // outside the span
    memory.Record(MessageKey("other"), "13800000003", NowUnixMs());
  }
  options.repeatGuard = 24h;
  options.skipRepeatListings = true;
  const TBatchSummary s = Run("13800000001\r\n13800000002;13800000003\r\n13800000002\r\n");
  EXPECT_EQ(SentPhones(), (Lines{"13800000002", "13800000003"}));
  EXPECT_EQ(Summary(), "完成: 成功 2, 拒绝 0, 失败 0, 跳过已发送 2");
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_EQ(Journal(), (Lines{"发送短信: (跳过) 24小时内已发送相同内容 13800000001", "发送短信: (成功) 13800000002",
                              "发送短信: (成功) 13800000003", "发送短信: (跳过) 24小时内已发送相同内容 13800000002"}));
  EXPECT_EQ(Rows().size(), 2u);
  ASSERT_EQ(s.outcomes.size(), 4u);
  EXPECT_EQ(s.outcomes[3].source, TOutcomeSource::SentEarlier);
  // Its own sends are in the memory before the batch ends.
  TSentMemory memory(SentMemoryPath(), NowUnixMs());
  EXPECT_EQ(memory.SentSince(MessageKey(kContent), {"13800000002", "13800000003"}, NowUnixMs() - 60000),
            (std::set<std::string>{"13800000002", "13800000003"}));
}

// Taking up a stopped batch: what the record holds as done keeps its
// outcome; only the rest meet the guard.
TEST_F(Batch, ATakenUpBatchKeepsItsRecordAndGuardsOnlyTheRest) {
  options.resume = TResumeOptions{dir.File(kProgressFileName)};
  const std::string phones = "13800000001;13800000002;13800000003\r\n";
  view.stopAfter = 1;
  TBatchSummary s = Run(phones);
  ASSERT_EQ(s.stopped, 2u);
  // Meanwhile another door sent the third from another folder.
  TSentMemory(SentMemoryPath(), NowUnixMs()).Record(MessageKey(kContent), "13800000003", NowUnixMs());

  view.stopAfter = static_cast<std::size_t>(-1);
  sim->ClearRequests();
  options.repeatGuard = 24h;
  options.skipRepeatListings = true;
  s = Run(phones);
  EXPECT_EQ(SentPhones(), (Lines{"13800000002"}));
  ASSERT_EQ(s.outcomes.size(), 3u);
  EXPECT_EQ(s.outcomes[0].source, TOutcomeSource::Skipped);
  EXPECT_EQ(s.outcomes[1].source, TOutcomeSource::SentNow);
  EXPECT_EQ(s.outcomes[2].source, TOutcomeSource::SentEarlier);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_FALSE(FileExists(dir.File(kProgressFileName)));
}

// A memory that cannot be written does not stop the batch (each send still
// has its row and its progress mark), and staff are told once.
TEST_F(Batch, AMemoryThatCannotBeWrittenIsSaidOnce) {
  ASSERT_TRUE(std::filesystem::create_directory(test::U8Path(SentMemoryPath())));
  const TBatchSummary s = Run("13800000001;13800000002\r\n");
  EXPECT_EQ(s.accepted, 2u);
  const Lines said = ResultLines();
  ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
  EXPECT_NE(said[0].find(kSentMemoryFileName), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("重发保护只能查看本文件夹的sms.db3和进度记录"), std::string::npos) << said[0];
  EXPECT_EQ(Journal().size(), 3u);
}

TEST_F(Batch, PausesAtLeastTenMillisecondsAfterEveryRecipient) {
  // The plain pause sleeps; the gateway's record shows the spacing.
  view.realPauses = true;
  Run("13800000001;13800000002;13800000003;13800000004");
  const auto received = Received();
  ASSERT_EQ(received.size(), 4u);
  std::vector<int64_t> times;
  for (const auto& r : received) times.push_back(r["time"].get<int64_t>());
  EXPECT_EQ(test::MissingPauses(times, 10), "");
}

TEST(BatchSummaryLine, CountsAndTimeInTenths) {
  // The arguments follow the order of the counts in the line. total is their sum, so the made-up
  // summary is consistent.
  const auto make = [](std::size_t ok, std::size_t refused, std::size_t failed, std::size_t notRecorded,
                       std::size_t uncertain, std::size_t stopped, long long ms) {
    TBatchSummary s;
    s.accepted = ok;
    s.refused = refused;
    s.failed = failed;
    s.sentNotRecorded = notRecorded;
    s.uncertain = uncertain;
    s.stopped = stopped;
    s.total = ok + refused + failed + notRecorded + uncertain + stopped;
    s.elapsed = std::chrono::milliseconds(ms);
    return s;
  };
  // Accepted, refused and failed are named even at zero, the other three only when they are not.
  // The time is rounded half up to a tenth: 49ms gives 0.0, 50ms gives 0.1 and 9999ms gives 10.0.
  const struct {
    TBatchSummary summary;
    std::string line;
  } cases[] = {
      {make(250, 0, 50, 0, 0, 0, 6400), "完成: 成功 250, 拒绝 0, 失败 50, 用时 6.4秒"},
      {make(0, 0, 0, 0, 0, 0, 0), "完成: 成功 0, 拒绝 0, 失败 0, 用时 0.0秒"},
      {make(1, 2, 3, 4, 5, 6, 12345),
       "完成: 成功 1, 拒绝 2, 失败 3, 已发送未记录 4, 可能已发送 5, 已停止 6, 用时 12.3秒"},
      {make(1, 0, 0, 0, 0, 0, 49), "完成: 成功 1, 拒绝 0, 失败 0, 用时 0.0秒"},
      {make(1, 0, 0, 0, 0, 0, 50), "完成: 成功 1, 拒绝 0, 失败 0, 用时 0.1秒"},
      {make(1, 0, 0, 0, 0, 0, 9999), "完成: 成功 1, 拒绝 0, 失败 0, 用时 10.0秒"},
      {make(0, 0, 0, 0, 2, 0, 30020), "完成: 成功 0, 拒绝 0, 失败 0, 可能已发送 2, 用时 30.0秒"},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchSummaryLine(c.summary), c.line);
}

TEST(RetryRecipients, OnlyWhatTheGatewayDidNotTake) {
  // Holds each kind of outcome, an empty phone and the number 2 twice. The retry list keeps the
  // order and both entries of 2, as duplicates are separate recipients.
  TBatchSummary s;
  s.outcomes = {{"1", TRecipientResult::Accepted, ""},  {"2", TRecipientResult::Refused, ""},
                {"3", TRecipientResult::Failed, ""},    {"4", TRecipientResult::SentNotRecorded, ""},
                {"5", TRecipientResult::Uncertain, ""}, {"", TRecipientResult::Failed, ""},
                {"7", TRecipientResult::Stopped, ""},   {"2", TRecipientResult::Refused, ""}};
  EXPECT_EQ(RetryRecipients(s, false), (Lines{"2", "3", "", "7", "2"}));
  EXPECT_EQ(RetryRecipients(s, true), (Lines{"2", "3", "5", "", "7", "2"}));
  // As phone-box lines, the empty recipient stays one, in its place.
  const std::string text = RecipientLinesText(RetryRecipients(s, false));
  EXPECT_EQ(text, "2\r\n3\r\n\r\n7\r\n2\r\n");
  // Text and list must convert into each other without loss, because a retry passes through the
  // phone box.
  EXPECT_EQ(RecipientList(text), RetryRecipients(s, false));
  // An empty recipient at the end is the delicate case: the text is "9\r\n\r\n", and only the
  // empty rest after the last line break is dropped.
  EXPECT_EQ(RecipientList(RecipientLinesText({"9", ""})), (Lines{"9", ""}));
}

TEST(BatchExitCode, ZeroOnlyWhenEveryRecipientWasAccepted) {
  // Builds a batch of two in which one recipient is accepted and the other has the outcome under
  // test, so a single one that is not accepted has to be enough to change the code.
  const auto with = [](TRecipientResult r) {
    TBatchSummary s;
    s.total = 2;
    s.accepted = 1;
    switch (r) {
      case TRecipientResult::Accepted: ++s.accepted; break;
      case TRecipientResult::Refused: ++s.refused; break;
      case TRecipientResult::Failed: ++s.failed; break;
      case TRecipientResult::SentNotRecorded: ++s.sentNotRecorded; break;
      case TRecipientResult::Uncertain: ++s.uncertain; break;
      case TRecipientResult::Stopped: ++s.stopped; break;
    }
    return s;
  };
  EXPECT_EQ(BatchExitCode(with(TRecipientResult::Accepted)), kBatchAllAccepted);
  for (TRecipientResult r : {TRecipientResult::Refused, TRecipientResult::Failed, TRecipientResult::SentNotRecorded,
                             TRecipientResult::Uncertain, TRecipientResult::Stopped})
    EXPECT_EQ(BatchExitCode(with(r)), kBatchSomeFailed) << static_cast<int>(r);
  TBatchSummary nothing;
  // All counts are zero here, just as in the empty batch below, so the flag alone has to separate
  // a batch that could not start from one with nothing to do.
  nothing.notSent = true;
  EXPECT_EQ(BatchExitCode(nothing), kBatchNotSent);
  EXPECT_EQ(BatchExitCode(TBatchSummary{}), kBatchAllAccepted); // an empty batch
}

} // namespace
} // namespace plovex
