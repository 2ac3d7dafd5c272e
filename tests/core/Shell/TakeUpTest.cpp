// What a later run of a cut-short batch counts as sent: only its own
// message's sends, and nothing at all when staff asked for everyone again.

#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "ServiceFixture.h"
#include "Shell/Batch.h"
#include "Shell/Progress.h"
#include "ShellTestView.h"
#include "TestSupport.h"

#include <chrono>
#include <map>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kContent[] = "{\"sms_template_code\":\"SMS_01\",\"name\":\"王五\",\"amount\":\"7\",\"balance\":\"93\"}";
// Another shop's message, sent from another folder whose current folder is
// this one: its rows are in the same sms.db3.
constexpr char kOtherContent[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"551177\"}";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TakeUp : public test::ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    sim->Seed(nlohmann::json::object());
    SetProgramDir(dir.Path());
    OpenSMSLogStore(dir.File("sms.db3"));
    view.message = kContent;
    view.phone = "13710000000\r\n13710000001\r\n13710000002\r\n13710000003\r\n";
    phones = RecipientList(view.phone);
    options.resume = TResumeOptions{progress};
  }
  void TearDown() override {
    CloseSMSLogStore();
    SetProgramDir("");
    ServiceTest::TearDown();
  }

  // A real send of one message to one phone, with its row in sms.db3.
  void SendForReal(const char* content, const std::string& phone) {
    test::RecordingShellView once;
    once.message = content;
    once.phone = phone;
    ASSERT_EQ(SendBatch(once, TBatchOptions{{2000ms, 2000ms}, 0ms}).accepted, 1u);
  }
  // The record of a run killed while recipients 0..begunThrough were out:
  // those in `accepted` have their outcome, the others none.
  void CutShortRun(std::size_t begunThrough, std::size_t accepted, int64_t at) {
    TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, at, MessageKey(kContent));
    log.Mark(0, phones.size() - 1, at);
    for (std::size_t k = 0; k <= begunThrough; ++k) log.Begin(k, phones[k], at);
    for (std::size_t k = 0; k < accepted; ++k) log.Outcome(k, phones[k], TProgressState::Accepted, at);
    log.Close(false);
  }
  Lines SentPhones() const {
    Lines sent;
    for (const auto& r : Received())
      if (r["path"] == "/sms/send") sent.push_back(nlohmann::json::parse(r["body"].get<std::string>())["telphone"]);
    return sent;
  }
  std::map<std::string, int> AcceptedAtTheGateway() const {
    std::map<std::string, int> sent;
    const nlohmann::json state = sim->State();
    for (const auto& record : state["records"])
      if (record.value("success", false)) ++sent[record.value("recNum", "")];
    return sent;
  }

  test::TempDir dir;
  std::string progress = dir.File(kProgressFileName);
  test::RecordingShellView view;
  test::ScopedRecorder boxes;
  std::vector<std::string> phones;
  TBatchOptions options{{2000ms, 2000ms}, 0ms};
};

// Recipient 1's request was out when the run was killed; meanwhile the
// other shop sent its own message to the same phone, so sms.db3 and the
// gateway both hold a send to it since the mark, of another text. That is
// not this batch's message: the recipient is never called sent on its
// strength (the customer would never get ours), but left open for staff, and
// sent when they ask for the uncertain ones.
TEST_F(TakeUp, AnotherMessagesRowDoesNotSettleARecipientAsSent) {
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(kContent, phones[0]);
  SendForReal(kOtherContent, phones[1]);
  sim->ClearRequests();
  CutShortRun(1, 1, markedAt);

  TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]}));
  ASSERT_EQ(view.outcomes.size(), 4u);
  EXPECT_EQ(view.outcomes[0].source, TOutcomeSource::Skipped);
  EXPECT_EQ(view.outcomes[1].source, TOutcomeSource::NotSettled) << view.outcomes[1].detail;
  EXPECT_EQ(view.outcomes[1].result, TRecipientResult::Uncertain) << view.outcomes[1].detail;
  EXPECT_EQ(s.settled, 0u);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  ASSERT_TRUE(FileExists(progress)) << "kept for the open one";

  sim->ClearRequests();
  view = test::RecordingShellView{};
  view.message = kContent;
  view.phone = RecipientLinesText(phones);
  options.resume->resendUncertain = true;
  s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[1]}));
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  // The other shop's send stays its own, this batch's is there once.
  std::size_t ours = 0, theirs = 0;
  const auto rows = SMSLogStore()->GetSMSLogs(1, 1e6, phones[1]);
  ASSERT_TRUE(rows);
  for (const TSQLSMSLog& row : *rows) {
    if (row.phone != phones[1]) continue;
    ours += row.content == kContent;
    theirs += row.content == kOtherContent;
  }
  EXPECT_EQ(ours, 1u);
  EXPECT_EQ(theirs, 1u);
}

// 全部重新发送 (--no-resume): the run before completed two recipients and
// was killed on the third; everyone gets the message again, those two
// included, and the record of that run is kept aside, not taken up.
TEST_F(TakeUp, EveryoneAgainSendsTheCompletedOnesToo) {
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(kContent, phones[0]);
  SendForReal(kContent, phones[1]);
  sim->ClearRequests();
  CutShortRun(2, 2, markedAt);

  options.resume->takeUp = false;
  const TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), phones);
  for (const TRecipientOutcome& o : view.outcomes) EXPECT_EQ(o.source, TOutcomeSource::SentNow) << o.phone;
  EXPECT_FALSE(s.resumed);
  EXPECT_EQ(s.sentNow, 4u);
  const auto accepted = AcceptedAtTheGateway();
  EXPECT_EQ(accepted.at(phones[0]), 2);
  EXPECT_EQ(accepted.at(phones[1]), 2);
  EXPECT_EQ(accepted.at(phones[3]), 1);
  EXPECT_FALSE(FileExists(progress)) << "the whole batch went out";
  EXPECT_EQ(AsideRecordPhones(dir.Path(), markedAt - 1, NowMs()).size(), 3u) << "the old record is kept aside";
}

} // namespace
} // namespace plovex
