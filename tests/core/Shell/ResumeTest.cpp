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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kContent[] = "{\"sms_template_code\":\"SMS_01\",\"name\":\"李四\",\"amount\":\"5\",\"balance\":\"95\"}";
// Another shop's message, sent from another folder whose current folder is
// this one: its rows are in the same sms.db3.
constexpr char kOtherContent[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"551177\"}";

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

  // The record a run leaves when it is killed: marks, the marked requests
  // started (all of them, or those through begunThrough), and outcomes for some.
  void CutShortRun(const std::vector<std::pair<std::size_t, TProgressState>>& outcomes, std::size_t markedThrough,
                   int64_t markedAt, std::optional<std::size_t> begunThrough = std::nullopt) {
    TProgressLog log(progress, BatchKey(kContent, phones), phones, TProgressRecovery{}, markedAt, MessageKey(kContent));
    log.Mark(0, markedThrough, markedAt);
    for (std::size_t k = 0; k <= begunThrough.value_or(markedThrough); ++k) log.Begin(k, phones[k], markedAt);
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
  // A real send of the batch's message (or another) to one phone: the
  // gateway records it (and sms.db3 gets its row, unless dropped as a killed
  // run would lose it).
  void SendForReal(const std::string& phone, bool keepRow, const char* content = kContent) {
    test::RecordingShellView once;
    once.message = content;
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

// The gateway took a send whose row could not be written: the next run
// writes that row and its journal line and notes it in the record, so that
// it is written once, also when that run is killed right after the row.
// While the store still refuses it, the record keeps it as it was.
TEST_F(Resume, ASendWithoutItsRowIsRecordedOnceByTheNextRun) {
  view.phone = phones[0] + "\r\n" + phones[1] + "\r\n";
  phones.resize(2);
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(phones[0], true);
  SendForReal(phones[1], false);
  sim->ClearRequests();
  CutShortRun({{0, TProgressState::Accepted}, {1, TProgressState::SentNotRecorded}}, 1, markedAt);
  const std::string cutShort = test::ReadAll(progress);
  const auto renameTable = [this](const char* from, const char* to) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("sms.db3").c_str(), &other), SQLITE_OK);
    const std::string sql = std::string("ALTER TABLE ") + from + " RENAME TO " + to;
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  };

  // The store refuses the late row too: nothing changes.
  renameTable("SMSLog", "Away");
  TBatchSummary s = SendBatch(view, options);
  renameTable("Away", "SMSLog");
  EXPECT_EQ(s.sentNotRecorded, 1u);
  EXPECT_TRUE(Rows(phones[1]).empty());
  ASSERT_TRUE(FileExists(progress)) << "kept for the run that can write the row";

  view = test::RecordingShellView{};
  view.message = kContent;
  view.phone = phones[0] + "\r\n" + phones[1] + "\r\n";
  s = SendBatch(view, options);
  EXPECT_TRUE(SentPhones().empty()) << "nothing is sent again";
  EXPECT_EQ(s.accepted, 2u);
  EXPECT_EQ(BatchExitCode(s), kBatchAllAccepted);
  ASSERT_EQ(Rows(phones[1]).size(), 1u);
  EXPECT_EQ(Rows(phones[1])[0].state, "OK");
  EXPECT_EQ(Rows(phones[1])[0].content, kContent);
  EXPECT_EQ(Rows(phones[1])[0].msg.rfind("补记:", 0), 0u) << Rows(phones[1])[0].msg;
  const Lines journal = test::JournalTexts(dir.File("smsLog.txt"));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "发送短信: (成功) " + phones[1]), 2)
      << Joined(journal) << "one from the real send, one written late";
  EXPECT_FALSE(FileExists(progress));

  // Killed right after the row, before the record said so: the record is as
  // it was, the row is there, and it is not written again.
  test::WriteAll(progress, cutShort);
  s = SendBatch(view, options);
  EXPECT_TRUE(SentPhones().empty());
  EXPECT_EQ(s.accepted, 2u);
  EXPECT_EQ(Rows(phones[1]).size(), 1u) << "written once";
  EXPECT_EQ(Rows(phones[0]).size(), 1u);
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

// 重发失败号码 after a stop puts the stopped ones in the box: a batch of its
// own. Staff are told that only these go out and the others' outcomes
// stand, not that the batch starts over.
TEST_F(Resume, SendingOnlyTheStoppedOnesSaysSoAndSendsOnlyThem) {
  view.stopAfter = 2;
  ASSERT_EQ(SendBatch(view, options).stopped, 2u);
  ASSERT_TRUE(FileExists(progress));
  const std::string asidePath = progress + "." + BatchKey(kContent, phones).substr(0, 12);
  test::RecordingShellView retry;
  retry.message = kContent;
  retry.phone = phones[2] + "\r\n" + phones[3] + "\r\n";
  sim->ClearRequests();
  const TBatchSummary s = SendBatch(retry, options);
  EXPECT_EQ(SentPhones(), (Lines{phones[2], phones[3]}));
  EXPECT_EQ(s.accepted, 2u);
  const std::string said =
      "本批次的号码与上次未发完的批次不同: 只发送本批次的2个号码, "
      "上次批次的其他号码不再发送, 结果照旧; 上次的进度记录已另存为" +
      test::DisplayedPath(asidePath) + "(保留8天)";
  EXPECT_NE(Joined(retry.result).find(said), std::string::npos) << Joined(retry.result);
  const Lines journal = test::JournalTexts(dir.File("smsLog.txt"));
  EXPECT_NE(std::find(journal.begin(), journal.end(), "续发: " + said), journal.end()) << Joined(journal);
  for (const std::string& line : journal) {
    EXPECT_EQ(line.find("从头发送"), std::string::npos) << line;
    EXPECT_EQ(line.find("已被新批次替换"), std::string::npos) << "both stopped ones went out: " << line;
  }
  EXPECT_TRUE(FileExists(asidePath));
}

// Records set aside are kept eight days from the moment they were set
// aside, then the next run of a batch in the folder removes them and says so.
TEST_F(Resume, SetAsideRecordsAreRemovedAfterEightDays) {
  namespace fs = std::filesystem;
  const auto age = [](const std::string& path, std::chrono::hours hours) {
    fs::last_write_time(test::U8Path(path), fs::file_time_type::clock::now() - hours);
  };
  // Set aside now, from a record last written ten days ago: kept.
  CutShortRun({}, 0, NowMs() - 240LL * 3600 * 1000);
  age(progress, std::chrono::hours(240));
  view.phone = "13700000009\r\n";
  SendBatch(view, options);
  const std::string fresh = progress + "." + BatchKey(kContent, phones).substr(0, 12);
  ASSERT_TRUE(FileExists(fresh));
  const struct {
    std::string name;
    int hoursAgo;
    bool removed;
  } cases[] = {
      {"sms.progress.0123456789ab", 8 * 24 + 1, true},
      {"sms.progress.0123456789ab.1767225600000", 30 * 24, true},
      {"sms.progress.damaged", 9 * 24, true},
      {"sms.progress.abcdef012345", 8 * 24 - 1, false},
      {"sms.progress.0123456789ab.tmp", 30 * 24, false},
      {"sms.progress.notes", 30 * 24, false},
  };
  for (const auto& c : cases) {
    test::WriteAll(dir.File(c.name), "x\n");
    age(dir.File(c.name), std::chrono::hours(c.hoursAgo));
  }
  std::remove(dir.File("smsLog.txt").c_str());
  SendBatch(view, options);
  const Lines journal = test::JournalTexts(dir.File("smsLog.txt"));
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(dir.File(c.name)), !c.removed) << c.name;
    const std::string line = "续发: 另存超过8天的进度记录" + test::DisplayedPath(dir.File(c.name)) + "已删除";
    EXPECT_EQ(std::find(journal.begin(), journal.end(), line) != journal.end(), c.removed) << c.name << "\n"
                                                                                           << Joined(journal);
  }
  EXPECT_TRUE(FileExists(fresh)) << "its eight days count from when it was set aside";
}

// 停止 while the record is read again: the wait ends there, the recipient
// stays open and nobody after it is sent.
TEST_F(Resume, AStopWhileTheRecordIsReadAgainEndsTheWait) {
  sim->Seed({{"behaviour", {{"recordLagMs", 120000}}}, {"records", nlohmann::json::array()}});
  const int64_t markedAt = NowMs();
  SendForReal(phones[0], true);
  SendForReal(phones[1], false);
  sim->ClearRequests();
  CutShortRun({{0, TProgressState::Accepted}}, 1, markedAt);
  options.resume->settleWait = 60s;
  view.stopOnResultLine = "核实中:" + phones[1];
  const TBatchSummary s = SendBatch(view, options);
  ASSERT_GE(view.outcomes.size(), 2u) << Joined(view.result);
  EXPECT_EQ(view.outcomes[1].result, TRecipientResult::Uncertain);
  EXPECT_TRUE(SentPhones().empty()) << "stopped: nobody after it is sent";
  EXPECT_EQ(s.stopped, phones.size() - 2);
  // One reading of the record, not one a second for a minute.
  const int firstReading = RecordQueriesFor(phones[1]);
  EXPECT_GT(firstReading, 0);
  EXPECT_LE(firstReading, int(kRecordTypes.size()) + 1) << Joined(view.result);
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
// The host rewrote sms.txt after a run of the same message was cut short.
// What the old record says of each listing decides, whether or not this
// run's sms.db3 (another current folder's) holds the old run's rows.
class RewrittenBatch : public Resume {
protected:
  enum Old { Acc, NotRec, InFlightSent, InFlightLost, Refused, Stopped, Unstarted };
  using Listing = std::pair<std::size_t, Old>;

  // The old batch's record, its sends made for real; rows only if kept.
  void CutShortOldBatch(const std::vector<Listing>& listings, bool keepRows, bool olderBuild = false,
                        const std::string& content = kContent) {
    const int64_t start = NowMs() - 1000;
    Lines old;
    for (const auto& [i, _] : listings) old.push_back(pool[i]);
    for (const auto& [i, what] : listings) {
      if (what == Acc || what == NotRec || what == InFlightSent) SendForReal(pool[i], keepRows);
      if (what == Refused && keepRows) {
        // A refusal leaves a FAIL row.
        auto row = std::make_unique<TSQLSMSLog>();
        row->phone = pool[i];
        row->content = content;
        row->datetime = NowLocal();
        row->state = "FAIL";
        ASSERT_EQ(SMSLogStore()->AddSendSMSMessage(std::move(row)), kStoreWritten);
      }
    }
    TProgressLog log(progress, BatchKey(content, old), old, TProgressRecovery{}, start, MessageKey(content));
    log.Mark(0, old.size() - 1, start);
    for (std::size_t k = 0; k < old.size(); ++k) {
      const Old what = listings[k].second;
      if (what == Unstarted) continue;
      if (what != Stopped) log.Begin(k, old[k], start);
      const std::map<Old, TProgressState> outcome{{Acc, TProgressState::Accepted},
                                                  {NotRec, TProgressState::SentNotRecorded},
                                                  {Refused, TProgressState::Refused},
                                                  {Stopped, TProgressState::Stopped}};
      if (outcome.count(what)) log.Outcome(k, old[k], outcome.at(what), start + 10);
    }
    log.Close(false);
    if (olderBuild) {
      // Its record names only whom it started.
      std::string kept;
      std::istringstream lines(test::ReadAll(progress));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("P\t", 0) != 0) kept += line + "\n";
      test::WriteAll(progress, kept);
    }
  }
  void Reset() {
    sim->Seed(nlohmann::json::object());
    sim->ClearRequests();
    CloseSMSLogStore();
    std::remove(dir.File("sms.db3").c_str());
    std::remove(dir.File("smsLog.txt").c_str());
    OpenSMSLogStore(dir.File("sms.db3"));
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().filename().string().rfind(kProgressFileName, 0) == 0) records.push_back(entry.path());
    for (const auto& record : records) std::filesystem::remove(record);
  }
  std::string PhonesText(const std::vector<std::size_t>& listed) const {
    std::string text;
    for (const std::size_t i : listed) text += pool[i] + "\r\n";
    return text;
  }

  const Lines pool{"13700000010", "13700000011", "13700000012", "13700000013", "13700000014", "13700000015"};
};

TEST_F(RewrittenBatch, ARecipientTheOldRecordSentIsNotSentAgain) {
  using S = TOutcomeSource;
  const struct {
    const char* name;
    std::vector<Listing> old;
    bool keepRows;
    std::vector<std::size_t> now;
    std::vector<S> sources; // per listing of the new batch
  } cases[] = {
      {"reversed, another folder",
       {{0, Acc}, {1, NotRec}, {2, InFlightSent}, {3, Unstarted}, {4, Unstarted}},
       false,
       {4, 3, 2, 1, 0},
       {S::SentNow, S::SentNow, S::Settled, S::Skipped, S::Skipped}},
      {"reversed, the same folder",
       {{0, Acc}, {1, NotRec}, {2, InFlightSent}, {3, Unstarted}, {4, Unstarted}},
       true,
       {4, 3, 2, 1, 0},
       {S::SentNow, S::SentNow, S::Settled, S::Skipped, S::Skipped}},
      {"one appended, the one in flight never reached the gateway",
       {{0, Acc}, {1, Acc}, {2, InFlightLost}, {3, Unstarted}},
       false,
       {0, 1, 2, 3, 5},
       {S::Skipped, S::Skipped, S::SentNow, S::SentNow, S::SentNow}},
      {"refused and stopped ones are sent",
       {{0, Refused}, {1, Stopped}, {2, Acc}},
       false,
       {2, 1, 0},
       {S::Skipped, S::SentNow, S::SentNow}},
      {"refused and stopped ones are sent, the same folder",
       {{0, Refused}, {1, Stopped}, {2, Acc}},
       true,
       {2, 1, 0},
       {S::Skipped, S::SentNow, S::SentNow}},
      {"a phone listed twice counts its listings",
       {{0, Acc}, {0, Unstarted}, {1, Acc}, {1, Acc}, {2, InFlightSent}},
       false,
       {2, 1, 0, 0},
       {S::Settled, S::Skipped, S::Skipped, S::SentNow}},
  };
  for (const auto& c : cases) {
    Reset();
    CutShortOldBatch(c.old, c.keepRows);
    // Each phone ends with as many sends as the larger of its listings: no
    // send twice, and no listing lost.
    std::map<std::string, int> expected, oldSends, listings;
    for (const auto& [i, what] : c.old) oldSends[pool[i]] += what == Acc || what == NotRec || what == InFlightSent;
    for (const std::size_t i : c.now) ++listings[pool[i]];
    for (const auto& [phone, n] : listings) expected[phone] = std::max(n, oldSends[phone]);
    test::RecordingShellView again;
    again.message = kContent;
    again.phone = PhonesText(c.now);
    const TBatchSummary s = SendBatch(again, options);
    std::map<std::string, int> sent;
    for (const auto& [phone, n] : AcceptedAtTheGateway())
      if (std::find(pool.begin(), pool.end(), phone) != pool.end()) sent[phone] = n;
    EXPECT_EQ(sent, expected) << c.name << "\n" << Joined(again.result);
    std::vector<S> sources;
    for (const auto& o : again.outcomes) sources.push_back(o.source);
    EXPECT_EQ(sources, c.sources) << c.name << "\n" << Joined(again.result);
    for (const auto& o : again.outcomes)
      if (o.source == S::Skipped) EXPECT_EQ(o.detail.rfind("上次已发送", 0), 0u) << c.name << " " << o.detail;
    EXPECT_EQ(s.uncertain, 0u) << c.name;
    for (const auto& [i, what] : c.old)
      if ((what == InFlightSent && !c.keepRows) || what == InFlightLost) // a row here settles it too
        EXPECT_GT(RecordQueriesFor(pool[i]), 0) << c.name << ": settled before it is sent";
    EXPECT_FALSE(FileExists(progress)) << c.name << ": the new batch is over";
  }
}

// The old batch's recipients the new one does not take care of leave a line
// each in the result box and the journal, and a count.
TEST_F(RewrittenBatch, WhomTheReplacedBatchLeftBehindIsNamed) {
  const std::string other = "{\"sms_template_code\":\"SMS_01\",\"name\":\"王五\",\"amount\":\"7\",\"balance\":\"93\"}";
  const struct {
    const char* name;
    std::string message; // of the new batch
    bool olderBuild;     // the old record names only whom it started
    std::vector<std::size_t> now;
    Lines named;     // phones left behind, in the old batch's order
    int countOfLeft; // named ones and those the record has no phone for
    int unnamed;
  } cases[] = {
      {"the same message to some of them", kContent, false, {0, 3}, {pool[1], pool[2], pool[4], pool[5]}, 4, 0},
      {"the same message to all of them, reversed", kContent, false, {5, 4, 3, 2, 1, 0}, {}, 0, 0},
      {"another message", other, false, {1}, {pool[1], pool[2], pool[3], pool[4], pool[5]}, 5, 0},
      {"an older build's record, the same message to some", kContent, true, {0, 3}, {pool[1], pool[2]}, 4, 2},
      {"an older build's record, the same message to all", kContent, true, {5, 4, 3, 2, 1, 0}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    Reset();
    // 0 sent, 1 maybe sent, 2 stopped, 3 never reached the gateway; 4 and 5
    // never started (the record holds no phone for them).
    CutShortOldBatch({{0, Acc}, {1, InFlightSent}, {2, Stopped}, {3, InFlightLost}, {4, Unstarted}, {5, Unstarted}},
                     false, c.olderBuild);
    test::RecordingShellView again;
    again.message = c.message;
    again.phone = PhonesText(c.now);
    SendBatch(again, options);
    Lines shown, journal;
    const Lines all = test::JournalTexts(dir.File("smsLog.txt"));
    for (const std::string& line : again.result)
      if (line.find("已被新批次替换") != std::string::npos) shown.push_back(line);
    for (const std::string& line : all)
      if (line.find("已被新批次替换") != std::string::npos) journal.push_back(line);
    Lines expectShown, expectJournal;
    for (const std::string& phone : c.named) {
      expectShown.push_back("未发送:" + phone + " 已被新批次替换");
      expectJournal.push_back("发送短信: (未发送) 已被新批次替换 " + phone);
    }
    EXPECT_EQ(shown, expectShown) << c.name << "\n" << Joined(again.result);
    EXPECT_EQ(journal, expectJournal) << c.name << "\n" << Joined(all);
    const std::string count = "被替换的批次有" + std::to_string(c.countOfLeft) + "个号码没有发送或没有确认";
    const auto has = [&](const Lines& lines) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(count) != std::string::npos; });
    };
    EXPECT_EQ(has(again.result), c.countOfLeft > 0) << c.name << "\n" << Joined(again.result);
    EXPECT_EQ(has(all), c.countOfLeft > 0) << c.name << "\n" << Joined(all);
    const std::string unnamed = "其中" + std::to_string(c.unnamed) + "个从未发送";
    EXPECT_EQ(Joined(again.result).find(unnamed) != std::string::npos, c.unnamed > 0) << c.name << "\n"
                                                                                      << Joined(again.result);
    const bool setAside = std::any_of(all.begin(), all.end(), [&](const std::string& l) {
      return l.find("已另存为") != std::string::npos && l.find("上次批次的") != std::string::npos &&
             l.find("不再发送, 结果照旧") != std::string::npos &&
             l.find("发送本批次的" + std::to_string(c.now.size()) + "个号码") != std::string::npos;
    });
    EXPECT_TRUE(setAside) << c.name << ": the set-aside line says who goes out now\n" << Joined(all);
    // A skip is named when the old batch had sent one of the listed phones.
    const bool named0 = std::string(c.message) == kContent && std::count(c.now.begin(), c.now.end(), 0u) > 0;
    EXPECT_EQ(Joined(all).find("个号码(上次已发送的跳过)") != std::string::npos, named0) << c.name << "\n"
                                                                                         << Joined(all);
  }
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

// Recipient 1's request was out when the run was killed; meanwhile the
// other shop sent its own message to the same phone, so sms.db3 and the
// gateway both hold a send to it since the mark, of another text. That is
// not this batch's message: the recipient is never called sent on its
// strength (the customer would never get ours), but left open for staff, and
// sent when they ask for the uncertain ones.
TEST_F(Resume, AnotherMessagesRowDoesNotSettleARecipientAsSent) {
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(phones[0], true);
  SendForReal(phones[1], true, kOtherContent);
  sim->ClearRequests();
  CutShortRun({{0, TProgressState::Accepted}}, phones.size() - 1, markedAt, 1);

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
TEST_F(Resume, EveryoneAgainSendsTheCompletedOnesToo) {
  const int64_t markedAt = NowMs() - 1000;
  SendForReal(phones[0], true);
  SendForReal(phones[1], true);
  sim->ClearRequests();
  CutShortRun({{0, TProgressState::Accepted}, {1, TProgressState::Accepted}}, phones.size() - 1, markedAt, 2);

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
