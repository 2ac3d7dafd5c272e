#include "DB/SQLLite.h"
#include "Platform/CodePage.h"
#include "Platform/Paths.h"
#include "ServiceFixture.h"
#include "Shell/Batch.h"
#include "Shell/Journal.h"
#include "ShellTestView.h"
#include "TestSupport.h"

#include "Platform/Files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kContent[] = "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"amount\":\"10\",\"balance\":\"90\"}";

TEST(RecipientList, LinesAndSemicolonPieces) {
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

class Batch : public test::ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    SetProgramDir(dir.Path());
    OpenSMSLogStore(dir.File("sms.db3"));
    view.message = kContent;
  }
  void TearDown() override {
    CloseSMSLogStore();
    SetProgramDir("");
    ServiceTest::TearDown();
  }

  TBatchSummary Run(const std::string& phone) {
    view.phone = phone;
    return SendBatch(view, options);
  }
  Lines Journal() const { return test::JournalTexts(dir.File("smsLog.txt")); }
  std::vector<TSQLSMSLog> Rows() const { return *SMSLogStore()->GetSMSLogs(1, 1e6, ""); }
  Lines SentPhones() const {
    Lines phones;
    for (const auto& r : Received())
      if (r["path"] == "/sms/send") phones.push_back(nlohmann::json::parse(r["body"].get<std::string>())["telphone"]);
    return phones;
  }
  void FaultSend(int status, const std::string& body, int times = 1) {
    sim->Fault({{"path", "/sms/send"}, {"status", status}, {"body", body}, {"times", times}});
  }

  test::TempDir dir;
  test::RecordingShellView view;
  test::ScopedRecorder boxes;
  TBatchOptions options{{2000ms, 2000ms}, 10ms};
};

TEST_F(Batch, AcceptedRecipientsGetARowAndAJournalLineEach) {
  view.result = {"old line"};
  const TBatchSummary s = Run("13800000001\r\n13800000002;13800000003\r\n");
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(s.accepted, 3u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_EQ(view.clears, 1);
  EXPECT_TRUE(view.result.empty());
  EXPECT_EQ(SentPhones(), (Lines{"13800000001", "13800000002", "13800000003"}));
  EXPECT_EQ(Journal(),
            (Lines{"发送短信: (成功) 13800000001", "发送短信: (成功) 13800000002", "发送短信: (成功) 13800000003"}));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rows[k].phone, SentPhones()[k]);
    EXPECT_EQ(rows[k].state, "OK");
    EXPECT_EQ(rows[k].content, kContent);
    EXPECT_EQ(rows[k].msg.rfind("正常:{\"message\":\"\"", 0), 0u) << rows[k].msg;
  }
  // The sim counts down from 976.
  EXPECT_EQ(rows[2].amount, 973);
  EXPECT_EQ(view.started, (std::vector<std::size_t>{3}));
  EXPECT_EQ(view.doneIndexes, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(view.finished, 1);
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
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  // 502 is at or above 500: the wrapper raises instead of handing back an answer.
  ASSERT_EQ(view.result.size(), 3u);
  EXPECT_EQ(view.result[0], "发送失败:{}");
  EXPECT_EQ(view.result[1].rfind("发送失败:13800000002 ", 0), 0u) << view.result[1];
  EXPECT_EQ(view.result[2], "发送失败:{\"code\":7}");
  const Lines journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0], "发送短信: (失败) 类型转换失败 13800000001");
  EXPECT_EQ(journal[1].rfind("发送短信: (失败) ", 0), 0u);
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
  EXPECT_EQ(view.result, (Lines{"发送失败:"}));
  EXPECT_EQ(Rows().at(0).msg, "处理失败:");
}

TEST_F(Batch, GatewayErrorOfALoneRecipientIsShownAndJournalledWithoutARow) {
  // The gateway refuses a phone that is not digits with its JSON error shape.
  const TBatchSummary s = Run("abc");
  EXPECT_EQ(s.failed, 1u);
  ASSERT_EQ(boxes.Messages().size(), 1u);
  const std::string& error = boxes.Messages()[0];
  EXPECT_EQ(error, "手机号码格式不正确: abc"); // the gateway's own message
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) " + error}));
  EXPECT_TRUE(view.result.empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
}

TEST_F(Batch, GatewayErrorAmongSeveralLeavesAResultAndJournalLineAndTheOthersGoOn) {
  const TBatchSummary s = Run("abc;13800000001\r\n");
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.accepted, 1u);
  EXPECT_TRUE(boxes.Messages().empty());
  ASSERT_EQ(view.result.size(), 1u);
  EXPECT_EQ(view.result[0].rfind("发送失败:abc ", 0), 0u) << view.result[0];
  const std::string error = view.result[0].substr(std::string("发送失败:abc ").size());
  EXPECT_EQ(error, "手机号码格式不正确: abc");
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) " + error + " abc", "发送短信: (成功) 13800000001"}));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].phone, "13800000001");
}

TEST_F(Batch, ConnectionFailuresAreRecordedPerRecipientEvenAlone) {
  SMSConfig().api.baseUri = "http://127.0.0.1:1";
  for (const std::string phones : {"13800000001", "13800000001;13800000002"}) {
    view.result.clear();
    std::remove(dir.File("smsLog.txt").c_str());
    const TBatchSummary s = Run(phones);
    EXPECT_EQ(s.failed, s.total);
    EXPECT_EQ(view.result.size(), s.total);
    for (const auto& line : view.result) EXPECT_NE(line.find(" REST request failed: "), std::string::npos) << line;
    const Lines journal = Journal();
    ASSERT_EQ(journal.size(), s.total);
    EXPECT_EQ(journal[0].rfind("发送短信: (失败) REST request failed: ", 0), 0u) << journal[0];
    EXPECT_NE(journal[0].find(" 13800000001"), std::string::npos);
  }
  EXPECT_TRUE(boxes.Messages().empty());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(Batch, NoAccountShowsOneBoxWritesOneLineAndSendsNothing) {
  SMSConfig().account.username.clear();
  view.result = {"kept"};
  const TBatchSummary s = Run("13800000001\r\n");
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(BatchExitCode(s), kBatchNotSent);
  EXPECT_EQ(boxes.Messages(), (Lines{"短信账号未配置"}));
  EXPECT_EQ(Journal(), (Lines{"发送短信: (失败) 短信账号未配置"}));
  EXPECT_EQ(view.result, (Lines{"kept"}));
  EXPECT_TRUE(SentPhones().empty());
}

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

TEST_F(Batch, WithoutTheSendLogNothingIsSent) {
  CloseSMSLogStore();
  ::mkdir(dir.File("bad.db3").c_str(), 0755);
  EXPECT_THROW(OpenSMSLogStore(dir.File("bad.db3")), EDatabaseError);
  const TBatchSummary s = Run("13800000001\r\n");
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(BatchExitCode(s), kBatchNotSent);
  EXPECT_TRUE(SentPhones().empty());
  ASSERT_EQ(view.result.size(), 1u);
  EXPECT_EQ(view.result[0], "发送短信: (失败) " + SMSLogStoreError());
  EXPECT_NE(SMSLogStoreError().find("bad.db3"), std::string::npos) << SMSLogStoreError();
  EXPECT_EQ(Journal(), view.result);
  OpenSMSLogStore(dir.File("sms.db3")); // for TearDown's symmetry
}

TEST_F(Batch, AFailedRowWriteIsReportedWithThePhone) {
  // Another connection takes the table away after the store opened.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("sms.db3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE SMSLog RENAME TO Gone", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  const TBatchSummary s = Run("13800000001\r\n");
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(SentPhones(), (Lines{"13800000001"}));
  ASSERT_EQ(view.result.size(), 1u);
  EXPECT_EQ(view.result[0].rfind("发送失败:13800000001 短信已发送, 但发送记录写入sms.db3失败(", 0), 0u)
      << view.result[0];
  const Lines journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].rfind("发送短信: (失败) 短信已发送, 但发送记录写入sms.db3失败(", 0), 0u) << journal[0];
  EXPECT_NE(journal[0].find(") 13800000001"), std::string::npos);
}

TEST_F(Batch, PausesAtLeastTenMillisecondsAfterEveryRecipient) {
  // The plain pause sleeps; the gateway's record shows the spacing.
  view.realPauses = true;
  Run("13800000001;13800000002;13800000003;13800000004");
  const auto received = Received();
  ASSERT_EQ(received.size(), 4u);
  for (std::size_t k = 1; k < received.size(); ++k)
    EXPECT_GE(received[k]["time"].get<int64_t>() - received[k - 1]["time"].get<int64_t>(), 10);
}

} // namespace
} // namespace plovex
