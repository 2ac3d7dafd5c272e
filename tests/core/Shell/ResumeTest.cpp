#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Service/GatewayRecords.h"
#include "ServiceFixture.h"
#include "Shell/Batch.h"
#include "Shell/Progress.h"
#include "ShellTestView.h"
#include "TestSupport.h"

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kContent[] = "{\"sms_template_code\":\"SMS_01\",\"name\":\"李四\",\"amount\":\"5\",\"balance\":\"95\"}";

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A batch taken up again after a run of it was cut short. The cut-short run
// is written as its record would be, against the real gateway stand-in and
// a real sms.db3.
class Resume : public test::ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Another test's sends of the same text would be in the record.
    sim->Seed(nlohmann::json::object());
    SetProgramDir(dir.Path());
    OpenSMSLogStore(dir.File("sms.db3"));
    view.message = kContent;
    view.phone = "13700000000\r\n13700000001\r\n13700000002\r\n13700000003\r\n";
    phones = RecipientList(view.phone);
    options.resume = TResumeOptions{progress};
  }
  void TearDown() override {
    CloseSMSLogStore();
    SetProgramDir("");
    ServiceTest::TearDown();
  }

  // The record a run leaves when it is killed: marks, every marked request
  // started, and outcomes for some.
  void CutShortRun(const std::vector<std::pair<std::size_t, TProgressState>>& outcomes, std::size_t markedThrough,
                   int64_t markedAt) {
    TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, markedAt, MessageKey(kContent));
    log.Mark(0, markedThrough, markedAt);
    for (std::size_t k = 0; k <= markedThrough; ++k) log.Begin(k, phones[k], markedAt);
    for (const auto& [k, state] : outcomes) log.Outcome(k, phones[k], state, markedAt);
    log.Close(false);
  }
  // Accepted sends per phone in the gateway's own record.
  std::map<std::string, int> AcceptedAtTheGateway() const {
    std::map<std::string, int> sent;
    const nlohmann::json state = sim->State();
    for (const auto& record : state["records"])
      if (record.value("success", false)) ++sent[record.value("recNum", "")];
    return sent;
  }
  // A real send of the batch's message to one phone: the gateway records it
  // (and sms.db3 gets its row, unless dropped as a killed run would lose it).
  void SendForReal(const std::string& phone, bool keepRow) {
    test::RecordingShellView once;
    once.message = kContent;
    once.phone = phone;
    TBatchOptions plain{{2000ms, 2000ms}, 0ms};
    ASSERT_EQ(SendBatch(once, plain).accepted, 1u);
    if (!keepRow) DeleteLastRow();
  }
  // The row just written, as a run killed before writing it would leave it.
  // (By ID: the table's collations live in the program, not in sqlite3.)
  void DeleteLastRow() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("sms.db3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM SMSLog WHERE ID=(SELECT MAX(ID) FROM SMSLog)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  Lines SentPhones() const {
    Lines sent;
    for (const auto& r : Received())
      if (r["path"] == "/sms/send") sent.push_back(nlohmann::json::parse(r["body"].get<std::string>())["telphone"]);
    return sent;
  }
  int RecordQueriesFor(const std::string& phone) const {
    int n = 0;
    for (const auto& r : Received()) n += r["path"] == "/sms/listDetail" && r.dump().find(phone) != std::string::npos;
    return n;
  }
  std::vector<TSQLSMSLog> Rows(const std::string& phone) const {
    std::vector<TSQLSMSLog> rows;
    const auto all = SMSLogStore()->GetSMSLogs(1, 1e6, phone);
    for (const auto& row : *all)
      if (row.phone == phone) rows.push_back(row);
    return rows;
  }
  std::vector<TOutcomeSource> Sources() const {
    std::vector<TOutcomeSource> s;
    for (const auto& o : view.outcomes) s.push_back(o.source);
    return s;
  }

  test::TempDir dir;
  std::string progress = dir.File(kProgressFileName);
  test::RecordingShellView view;
  test::ScopedRecorder boxes;
  std::vector<std::string> phones;
  TBatchOptions options{{2000ms, 2000ms}, 0ms};
};

TEST_F(Resume, AWholeRunSendsEveryoneAndLeavesNoRecord) {
  const TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(s.accepted, 4u);
  EXPECT_EQ(SentPhones(), phones);
  EXPECT_FALSE(FileExists(progress));
  EXPECT_EQ(view.result.back().rfind("完成: 成功 4,", 0), 0u) << "no record was taken up: " << view.result.back();
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
}

TEST_F(Resume, SkipsDoneSettlesOpenAndSendsTheRest) {
  // 0 went out and was recorded; 1 went out, the run died before its row;
  // 2 was marked but its request never left; 3 was never reached.
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(phones[0], true);
  SendForReal(phones[1], false);
  sim->ClearRequests();
  CutShortRun({{0, TProgressState::Accepted}}, 2, markedAt);

  const TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]})) << "nothing twice, nothing left out";
  EXPECT_EQ(Sources(), (std::vector<TOutcomeSource>{TOutcomeSource::Skipped, TOutcomeSource::Settled,
                                                    TOutcomeSource::SentNow, TOutcomeSource::SentNow}));
  EXPECT_EQ(s.accepted, 4u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_EQ(view.result.back(), "续发: 本次发送 2, 上次已完成 1, 核实 1, 仍不确定 0");
  ASSERT_EQ(Rows(phones[1]).size(), 1u) << "the settled send gets its row";
  EXPECT_EQ(Rows(phones[1])[0].state, "OK");
  EXPECT_EQ(Rows(phones[1])[0].msg.rfind("网关记录核实:", 0), 0u) << Rows(phones[1])[0].msg;
  for (const auto& phone : phones) EXPECT_EQ(Rows(phone).size(), 1u) << phone;
  EXPECT_FALSE(FileExists(progress));
}

TEST_F(Resume, OurOwnRowSettlesWithoutAskingTheGateway) {
  SendForReal(phones[0], true); // killed after the row, before its outcome line
  sim->ClearRequests();
  CutShortRun({}, 0, NowMs() - 1000);
  SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[1], phones[2], phones[3]}));
  // Its record is read once (each type), only to vouch for the next one's
  // absence.
  EXPECT_EQ(RecordQueriesFor(phones[0]), static_cast<int>(kRecordTypes.size()));
  EXPECT_EQ(Rows(phones[0]).size(), 1u);
}

TEST_F(Resume, ARecordCutAtALineEndIsCaughtBySms_db3) {
  // The lines after the first outcome are lost, so the record calls 1 and 2
  // unstarted, but their rows show they went out.
  const int64_t markedAt = NowMs() - 1000;
  CutShortRun({{0, TProgressState::Accepted}}, 0, markedAt);
  SendForReal(phones[0], true);
  SendForReal(phones[1], true);
  SendForReal(phones[2], true);
  sim->ClearRequests();
  SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[3]}));
  for (const auto& phone : phones) EXPECT_EQ(Rows(phone).size(), 1u) << phone;
}

TEST_F(Resume, AnOlderSendOfTheSameTextDoesNotCount) {
  SendForReal(phones[0], false); // yesterday's batch, as far as the marks go
  sim->ClearRequests();
  CutShortRun({}, 0, NowMs() + 60 * 60 * 1000);
  SendBatch(view, options);
  EXPECT_EQ(SentPhones(), phones) << Joined(view.result);
}

TEST_F(Resume, ARefusalInTheGatewaysRecordIsNotRetried) {
  // The gateway took the request and refused it for want of balance; the
  // run died before the outcome line (a refusal leaves no row).
  sim->Seed({{"account", {{"amount", 0}}}});
  test::RecordingShellView once;
  once.message = kContent;
  once.phone = phones[0];
  EXPECT_EQ(SendBatch(once, TBatchOptions{{2000ms, 2000ms}, 0ms}).refused, 1u);
  sim->ClearRequests();
  CutShortRun({}, 0, NowMs() - 1000);

  const TBatchSummary s = SendBatch(view, options);
  ASSERT_FALSE(view.outcomes.empty());
  EXPECT_EQ(view.outcomes[0].source, TOutcomeSource::Settled);
  EXPECT_EQ(view.outcomes[0].result, TRecipientResult::Refused) << view.outcomes[0].detail;
  EXPECT_EQ(SentPhones(), (Lines{phones[1], phones[2], phones[3]})) << "the balance is still 0: refused again";
  EXPECT_EQ(s.refused, 4u);
  EXPECT_FALSE(FileExists(progress)) << "a refusal is an outcome: the batch is finished";
}

TEST_F(Resume, AnUnreadableRecordLeavesTheRecipientOpenUntilAskedToResend) {
  SendForReal(phones[0], false);
  sim->ClearRequests();
  CutShortRun({}, 0, NowMs() - 1000);
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 500}, {"body", "down"}, {"times", -1}});
  options.resume->settleWait = 300ms; // read again, but not for long

  TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[1], phones[2], phones[3]}));
  EXPECT_EQ(view.outcomes[0].result, TRecipientResult::Uncertain);
  EXPECT_EQ(view.outcomes[0].source, TOutcomeSource::NotSettled);
  EXPECT_EQ(BatchExitCode(s), kBatchSomeFailed);
  EXPECT_TRUE(FileExists(progress)) << "kept for the next run";

  // Run again: the three done are skipped, the open one is still open.
  sim->ClearRequests();
  view.outcomes.clear();
  s = SendBatch(view, options);
  EXPECT_TRUE(SentPhones().empty());
  EXPECT_EQ(s.skipped, 3u);
  EXPECT_EQ(s.uncertain, 1u);

  // Staff accept the risk: it goes out.
  options.resume->resendUncertain = true;
  sim->ClearRequests();
  s = SendBatch(view, options);
  sim->ClearFaults();
  EXPECT_EQ(SentPhones(), (Lines{phones[0]}));
  EXPECT_EQ(s.accepted, 4u);
  EXPECT_FALSE(FileExists(progress));
}

// A record that cannot show the open recipient's fate within the bound (it
// lags longer, the gateway keeps answering with an error, a page keeps
// losing its first entry): read again, said so, then left 可能已发送, never
// sent again.
TEST_F(Resume, ARecordNotShownCurrentWithinTheBoundLeavesTheRecipientUncertain) {
  const struct {
    const char* name;
    nlohmann::json behaviour;
    nlohmann::json fault;
  } cases[] = {
      {"record lags 30 s", {{"recordLagMs", 30000}}, nullptr},
      {"200 with code 500 系统繁忙",
       nlohmann::json::object(),
       {{"path", "/sms/listDetail"},
        {"status", 200},
        {"body", R"({"code":500,"msg":"系统繁忙","success":false,"sendMessageDTOS":{"content":[]}})"},
        {"times", -1}}},
      {"a page that loses its first entry",
       nlohmann::json::object(),
       {{"path", "/sms/listDetail"}, {"dropFirst", true}, {"times", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh record, a fresh sms.db3.
    sim->Seed({{"behaviour", c.behaviour}, {"records", nlohmann::json::array()}});
    std::remove(progress.c_str());
    CloseSMSLogStore();
    std::remove(dir.File("sms.db3").c_str());
    OpenSMSLogStore(dir.File("sms.db3"));
    // 0 was accepted; 1 was sent when the run died, before its row.
    const int64_t markedAt = NowMs();
    SendForReal(phones[0], true);
    SendForReal(phones[1], false);
    sim->ClearRequests();
    CutShortRun({{0, TProgressState::Accepted}}, 1, markedAt);
    if (!c.fault.is_null()) sim->Fault(c.fault);
    options.resume->settleWait = 1500ms;
    view.result.clear();
    view.outcomes.clear();

    SendBatch(view, options);
    sim->ClearFaults();
    EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]})) << Joined(view.result);
    ASSERT_GE(view.outcomes.size(), 2u);
    EXPECT_EQ(view.outcomes[1].result, TRecipientResult::Uncertain);
    bool told = false;
    for (const std::string& line : view.result) told = told || line.rfind("核实中:" + phones[1], 0) == 0;
    EXPECT_TRUE(told) << "the wait is said: " << Joined(view.result);
  }
}

TEST_F(Resume, ARecordItCannotTrustOrWriteSendsNothing) {
  const struct {
    const char* name;
    std::string path;
    std::string bytes;
  } cases[] = {
      {"newer format", progress, ProgressLine({"plovex-progress", "9", BatchKey(kContent, phones), "4", "1"})},
      {"folder missing", dir.File("gone/") + kProgressFileName, ""},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) std::ofstream(c.path, std::ios::binary) << c.bytes;
    options.resume->progressPath = c.path;
    sim->ClearRequests();
    view.result.clear();
    const TBatchSummary s = SendBatch(view, options);
    EXPECT_TRUE(s.notSent) << c.name;
    EXPECT_EQ(BatchExitCode(s), kBatchNotSent) << c.name;
    EXPECT_TRUE(SentPhones().empty()) << c.name;
    ASSERT_FALSE(view.result.empty()) << c.name;
    EXPECT_NE(view.result.front().find(c.path.substr(c.path.rfind('/') + 1)), std::string::npos)
        << c.name << ": " << view.result.front();
  }
}

TEST_F(Resume, StoppingKeepsTheRecordAndTheNextRunSendsOnlyTheRest) {
  view.stopAfter = 2;
  TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(s.stopped, 2u);
  EXPECT_TRUE(FileExists(progress));
  view.stopAfter = static_cast<std::size_t>(-1);
  view.outcomes.clear();
  view.doneIndexes.clear();
  sim->ClearRequests();
  s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]}));
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  EXPECT_FALSE(FileExists(progress));
}

// Killed while the gateway held an answer, and the record query down: only
// the recipient in flight stays open; those reserved but never started are
// known unsent and go out once.
TEST_F(Resume, OnlyTheRecipientInFlightStaysOpenWhenTheRecordCannotBeRead) {
  SendForReal(phones[0], true);
  SendForReal(phones[1], false);
  sim->ClearRequests();
  {
    TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, NowMs() - 1000,
                     MessageKey(kContent));
    log.Mark(0, 3, NowMs() - 1000);
    log.Begin(0, phones[0], NowMs() - 900);
    log.Outcome(0, phones[0], TProgressState::Accepted, NowMs() - 800);
    log.Begin(1, phones[1], NowMs() - 700);
    log.Close(false);
  }
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 500}, {"body", "down"}, {"times", -1}});
  options.resume->settleWait = 300ms; // read again, but not for long
  const TBatchSummary s = SendBatch(view, options);
  sim->ClearFaults();
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]}));
  EXPECT_EQ(s.uncertain, 1u);
  EXPECT_EQ(view.outcomes[1].result, TRecipientResult::Uncertain);
  auto sent = AcceptedAtTheGateway();
  for (const auto& phone : phones) EXPECT_EQ(sent[phone], 1) << phone;
}

// A real record of a killed run, cut at every byte: whatever is left, no
// phone the gateway already sent to gets a second message, and the one never
// reached still gets its first.
TEST_F(Resume, ARecordCutAnywhereNeverSendsTwice) {
  const int64_t start = NowMs() - 2000;
  SendForReal(phones[0], true);
  SendForReal(phones[1], true);
  SendForReal(phones[2], false); // in flight when killed: sent, no row
  {
    TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, start, MessageKey(kContent));
    log.Mark(0, 3, start);
    for (std::size_t k = 0; k < 2; ++k) {
      log.Begin(k, phones[k], start + 100 * int64_t(k));
      log.Outcome(k, phones[k], TProgressState::Accepted, start + 100 * int64_t(k) + 50);
    }
    log.Begin(2, phones[2], start + 200);
    log.Close(false);
  }
  const std::string whole = test::ReadAll(progress);
  const nlohmann::json records = sim->State()["records"];
  CloseSMSLogStore();
  const std::string db = test::ReadAll(dir.File("sms.db3"));
  int wrong = 0;
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    sim->Seed({{"records", records}});
    test::WriteAll(dir.File("sms.db3"), db);
    OpenSMSLogStore(dir.File("sms.db3"));
    test::WriteAll(progress, whole.substr(0, cut));
    test::RecordingShellView again;
    again.message = kContent;
    again.phone = view.phone;
    SendBatch(again, options);
    CloseSMSLogStore();
    const auto sent = AcceptedAtTheGateway();
    for (const std::string& phone : phones) {
      const auto at = sent.find(phone);
      const int n = at == sent.end() ? 0 : at->second;
      if (n != 1 && ++wrong <= 5) ADD_FAILURE() << "cut at " << cut << ": " << phone << " sent " << n << " times";
    }
    std::remove(progress.c_str());
  }
  EXPECT_EQ(wrong, 0);
  OpenSMSLogStore(dir.File("sms.db3"));
}

// The host rewrote sms.txt (one recipient more) after a run of the same
// message was cut short: those it served are settled, not sent again.
TEST_F(Resume, ARewrittenBatchIsSettledAgainstTheRecordItReplaced) {
  const int64_t start = NowMs() - 1000;
  const std::vector<std::string> first(phones.begin(), phones.begin() + 3);
  SendForReal(first[0], true);
  SendForReal(first[1], false); // in flight when killed
  {
    TProgressLog log(progress, BatchKey(kContent, first), first, TProgressRecovery{}, start, MessageKey(kContent));
    log.Mark(0, 2, start);
    log.Begin(0, first[0], start);
    log.Outcome(0, first[0], TProgressState::Accepted, start + 50);
    log.Begin(1, first[1], start + 60);
    log.Close(false);
  }
  sim->ClearRequests();
  const TBatchSummary s = SendBatch(view, options); // all four
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]}));
  EXPECT_EQ(s.settled, 2u);
  EXPECT_EQ(s.accepted, 4u);
  auto sent = AcceptedAtTheGateway();
  for (const auto& phone : phones) EXPECT_EQ(sent[phone], 1) << phone;
  EXPECT_TRUE(FileExists(progress + "." + BatchKey(kContent, first).substr(0, 12))) << "the old record is kept";
}

// Only one run sends from a folder at a time.
TEST_F(Resume, ASecondRunOfTheFolderSendsNothing) {
  const auto held = TExclusiveLock::TryTake(progress + ".lock");
  ASSERT_TRUE(held);
  const TBatchSummary s = SendBatch(view, options);
  EXPECT_TRUE(s.notSent);
  EXPECT_EQ(BatchExitCode(s), kBatchNotSent);
  EXPECT_TRUE(SentPhones().empty());
  ASSERT_FALSE(view.result.empty());
  EXPECT_NE(view.result.front().find("另一个Plovex正在发送"), std::string::npos) << view.result.front();
  EXPECT_FALSE(FileExists(progress)) << "the running batch's record is not replaced";
}

// A phone listed twice: each listing's send is its own; one row or gateway
// entry settles one listing only.
TEST_F(Resume, APhoneListedTwiceIsSettledPerListing) {
  view.phone = "13700000000\r\n13700000001\r\n13700000000\r\n";
  phones = RecipientList(view.phone);
  const struct {
    const char* name;
    bool secondWentOut;
    bool secondRowKept;
  } cases[] = {{"second listing never reached the gateway", false, false},
               {"second listing sent, its row lost", true, false},
               {"second listing sent and recorded, its outcome line lost", true, true}};
  for (const auto& c : cases) {
    sim->Seed(nlohmann::json::object());
    CloseSMSLogStore();
    std::remove(dir.File("sms.db3").c_str());
    OpenSMSLogStore(dir.File("sms.db3"));
    const int64_t start = NowMs() - 1000;
    SendForReal(phones[0], true);
    SendForReal(phones[1], true);
    if (c.secondWentOut) SendForReal(phones[2], c.secondRowKept);
    {
      TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, start, MessageKey(kContent));
      log.Mark(0, 2, start);
      for (std::size_t k = 0; k < 2; ++k) {
        log.Begin(k, phones[k], start);
        log.Outcome(k, phones[k], TProgressState::Accepted, start);
      }
      log.Begin(2, phones[2], start);
      log.Close(false);
    }
    test::RecordingShellView again;
    again.message = kContent;
    again.phone = view.phone;
    SendBatch(again, options);
    auto sent = AcceptedAtTheGateway();
    EXPECT_EQ(sent[phones[0]], 2) << c.name << ": once per listing\n" << Joined(again.result);
    EXPECT_EQ(sent[phones[1]], 1) << c.name;
    EXPECT_FALSE(FileExists(progress)) << c.name;
  }
}

// Staff chose to skip those who had this message within a day: they are
// not sent, and a later run of the batch does not send them either.
TEST_F(Resume, SkippedAsSentEarlierStaysSkipped) {
  options.resume->sentEarlier = {phones[1]};
  view.stopAfter = 3;
  TBatchSummary s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[0], phones[2]}));
  EXPECT_EQ(view.outcomes[1].source, TOutcomeSource::SentEarlier);
  EXPECT_EQ(view.outcomes[1].result, TRecipientResult::Accepted);
  view.stopAfter = static_cast<std::size_t>(-1);
  options.resume->sentEarlier.clear();
  sim->ClearRequests();
  s = SendBatch(view, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[3]}));
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
}

} // namespace
} // namespace plovex
