// One batch, three doors (the window's 发送短信, plovex auto, plovex-cli
// send), killed (SIGKILL, on Windows TerminateProcess) while the gateway
// holds its answers and taken up through another door: every recipient
// reaches the gateway exactly once.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace plovex {
namespace {

enum class Door { Window, Auto, Send };

std::vector<std::string> Numbers(unsigned long long first, std::size_t count) {
  std::vector<std::string> phones;
  for (std::size_t k = 0; k < count; ++k) phones.push_back(std::to_string(first + k));
  return phones;
}

// A door started in the background.
class Child {
public:
  Child(const std::vector<std::string>& argv, const test::ProcessOptions& options) : FProcess(argv, options) {}

  bool Running() { return FProcess.Running(); }
  test::ProcessResult Kill() { return FProcess.Kill(); }
  // Bounded: a door that hangs is killed and fails its test (exit -1).
  test::ProcessResult Wait(int timeoutMs = 60000) {
    const bool wasRunning = FProcess.Running();
    test::ProcessResult r = FProcess.Wait(timeoutMs);
    if (wasRunning && r.killed) r.err += "\n[did not end in time: killed]";
    return r;
  }

private:
  test::ChildProcess FProcess;
};

// Send requests the gateway has received so far.
std::size_t SendsSeen(test::GatewaySim& sim) {
  std::size_t n = 0;
  for (const auto& r : sim.Requests())
    if (r.value("path", "") == "/sms/send") ++n;
  return n;
}

// Accepted sends per phone in the gateway's own record.
std::map<std::string, int> AcceptedPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> sent;
  const nlohmann::json state = sim.State(); // kept: the loop reads into it
  for (const auto& record : state["records"])
    if (record.value("success", false)) ++sent[record.value("recNum", "")];
  return sent;
}

// The end of a long output, for a failure message.
std::string Tail(const std::string& text, std::size_t size = 1500) {
  return text.size() > size ? "…" + text.substr(text.size() - size) : text;
}

// A shop's program folder (plovex copied in, SMS.json for the test gateway,
// a GBK sms.txt) and its three doors, each started with the folder as
// current directory and PLOVEX_DIR, without a display, with a runtime folder
// of the test's own.
class DoorFolder : public test::ProgramFolder {
public:
  DoorFolder(const test::GatewaySim& sim, const std::vector<std::string>& phones)
      : test::ProgramFolder(PLOVEX_PROGRAM_PATH) {
    WriteConfig(test::GatewayConfig(sim.BaseUrl()));
    WriteBatch(phones);
#ifndef _WIN32
    ::chmod(runtime.Path().c_str(), 0700);
#endif
  }

  void WriteBatch(const std::vector<std::string>& phones) const {
    std::string text;
    for (const std::string& phone : phones) text += phone + "\r\n";
    WriteIntake(Utf8ToLegacy(text + "发送内容\r\n" + test::kSampleMessage + "\r\n"));
  }

  std::unique_ptr<Child> Start(Door door, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> argv;
    switch (door) {
      case Door::Window: argv = {PLOVEX_WINDOW_DRIVER_PATH, "--choices", "0,0"}; break;
      case Door::Auto: argv = {Program(), "auto"}; break;
      case Door::Send: argv = {PLOVEX_CLI_PATH, "--dir", Path(), "send"}; break;
    }
    argv.insert(argv.end(), flags.begin(), flags.end());
    test::ProcessOptions options;
    options.workingDir = Path();
    options.env = {{"PLOVEX_DIR", Path()},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_RUNTIME_DIR", runtime.Path()},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    return std::make_unique<Child>(argv, options);
  }

  test::ProcessResult Run(Door door, const std::vector<std::string>& flags = {}) {
    const auto r = Start(door, flags)->Wait();
    said += r.out + r.err;
    return r;
  }

  // Started, then killed once the gateway has received `sends` more send
  // requests and another extraMs have passed.
  test::ProcessResult RunKilled(Door door, test::GatewaySim& sim, std::size_t sends, int extraMs,
                                const std::vector<std::string>& flags = {}) {
    const std::size_t base = SendsSeen(sim);
    auto child = Start(door, flags);
    for (int polls = 0; polls < 3000 && child->Running() && SendsSeen(sim) < base + sends; ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(extraMs));
    const auto r = child->Kill();
    said += r.out + r.err;
    return r;
  }

  // Rows of sms.db3 per phone.
  std::map<std::string, int> RowsPerPhone() const {
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(File("sms.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT phone FROM SMSLog", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) ++rows[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))];
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
  }

  bool HasProgressRecord() const { return std::filesystem::exists(test::U8Path(File(kProgressFileName))); }

  // Whether any run said that this phone was sent but not recorded.
  bool SaidNotRecorded(const std::string& phone) const {
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
      if (line.find(phone) != std::string::npos && line.find("未记录") != std::string::npos) return true;
    return false;
  }

  // Every phone accepted by the gateway exactly as often as it is listed,
  // with as many rows in sms.db3 (fewer only where a run said 未记录), and
  // no progress record left.
  void ExpectEachSentAsListed(test::GatewaySim& sim, const std::vector<std::string>& phones) const {
    std::map<std::string, int> listed;
    for (const std::string& phone : phones) ++listed[phone];
    const auto accepted = AcceptedPerPhone(sim);
    const auto rows = RowsPerPhone();
    int wrong = 0;
    for (const auto& [phone, times] : listed) {
      const auto a = accepted.find(phone);
      const auto w = rows.find(phone);
      const int sent = a == accepted.end() ? 0 : a->second;
      const int kept = w == rows.end() ? 0 : w->second;
      const bool rowsFit = kept == times || (kept < times && SaidNotRecorded(phone));
      if ((sent != times || !rowsFit) && ++wrong <= 8)
        ADD_FAILURE() << phone << " listed " << times << "×: the gateway took it " << sent << "×, sms.db3 has " << kept
                      << " rows";
    }
    EXPECT_EQ(wrong, 0) << "what the runs said:\n" << Tail(said, 4000);
    EXPECT_FALSE(HasProgressRecord()) << test::ReadAll(File(kProgressFileName));
  }

  test::TempDir runtime;
  std::string said; // every run's output, in order
};

// The last run reports the whole batch accepted, as its door reports it.
void ExpectAllAccepted(Door door, const test::ProcessResult& r, std::size_t total) {
  if (door == Door::Window) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string summary = "完成: 成功 " + std::to_string(total) + ", 拒绝 0, 失败 0, 用时";
    EXPECT_NE(r.out.find(summary), std::string::npos) << Tail(r.out) << r.err;
  } else {
    EXPECT_EQ(r.exitCode, 0) << Tail(r.out) << r.err;
  }
}

// ---------------------------------------------------------------------------
// Killed through one door, taken up through another.

struct DoorCase {
  const char* name;
  Door first;
  Door next;
  std::vector<std::string> nextFlags;
  const char* hold;    // "after": taken at once; "before": taken when the hold ends, if the client is still there
  bool secondKill;     // the next door is killed once too before it runs to its end
  bool autoResumeFile; // sms.resume beside sms.txt, as shops had it
  unsigned seed;
};

void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.name; }

class EveryDoor : public ::testing::TestWithParam<DoorCase> {};

TEST_P(EveryDoor, KilledMidBatchThenTakenUpSendsEachRecipientOnce) {
  const DoorCase& c = GetParam();
  constexpr std::size_t kRecipients = 40;
  std::mt19937 random(c.seed);
  test::GatewaySim sim;
  const auto phones = Numbers(13700000000ULL + 1000ULL * c.seed, kRecipients);
  DoorFolder folder(sim, phones);
  if (c.autoResumeFile) test::WriteAll(folder.File("sms.resume"), "");

  // Every answer held: a kill lands inside an exchange (the gateway has the
  // request) or between two (the row being written, the pause).
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 40}, {"hold", c.hold}, {"times", -1}});
  const std::size_t firstSends = 1 + random() % 15;
  const int firstExtra = static_cast<int>(random() % 60);
  SCOPED_TRACE("seed " + std::to_string(c.seed) + ": first kill after " + std::to_string(firstSends) + " sends + " +
               std::to_string(firstExtra) + " ms");
  const auto killed = folder.RunKilled(c.first, sim, firstSends, firstExtra);
  ASSERT_EQ(killed.exitCode, -1) << "the first run was to be killed mid-batch\n" << Tail(killed.out) << killed.err;
  ASSERT_TRUE(folder.HasProgressRecord()) << "a killed run leaves its record";

  if (c.secondKill) {
    const std::size_t sends = 1 + random() % 8;
    const int extra = static_cast<int>(random() % 60);
    SCOPED_TRACE("second kill after " + std::to_string(sends) + " sends + " + std::to_string(extra) + " ms");
    const auto again = folder.RunKilled(c.next, sim, sends, extra, c.nextFlags);
    ASSERT_EQ(again.exitCode, -1) << "the second run was to be killed mid-batch\n" << Tail(again.out) << again.err;
  }

  sim.ClearFaults();
  const auto last = folder.Run(c.next, c.nextFlags);
  ExpectAllAccepted(c.next, last, kRecipients);
  if (c.next == Door::Window) {
    // Staff are asked first, and the default takes up the batch.
    EXPECT_NE(last.out.find("--- box\n本批次上次发送时中断"), std::string::npos) << Tail(last.out);
  }
  folder.ExpectEachSentAsListed(sim, phones);
}

const DoorCase kDoorCases[] = {
    {"WindowThenWindow", Door::Window, Door::Window, {}, "after", true, false, 1},
    {"WindowThenSendResume", Door::Window, Door::Send, {"--resume"}, "after", false, false, 2},
    {"WindowThenAutoWithResumeFile", Door::Window, Door::Auto, {}, "before", false, true, 3},
    {"AutoThenAuto", Door::Auto, Door::Auto, {}, "after", false, false, 4},
    {"AutoWithResumeFileThenWindow", Door::Auto, Door::Window, {}, "after", false, true, 5},
    {"SendThenSend", Door::Send, Door::Send, {}, "before", true, false, 6},
    {"SendThenAuto", Door::Send, Door::Auto, {}, "after", false, false, 7},
    {"AutoThenSend", Door::Auto, Door::Send, {}, "after", true, false, 8},
};

INSTANTIATE_TEST_SUITE_P(KilledThenNext, EveryDoor, ::testing::ValuesIn(kDoorCases),
                         [](const ::testing::TestParamInfo<DoorCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Two runs of one batch at once: the second sends nothing and says why.

struct TwoRunsCase {
  const char* name;
  Door first;
  Door second;
};

void PrintTo(const TwoRunsCase& c, std::ostream* os) { *os << c.name; }

class TwoRunsAtOnce : public ::testing::TestWithParam<TwoRunsCase> {};

TEST_P(TwoRunsAtOnce, TheSecondSendsNothing) {
  const TwoRunsCase& c = GetParam();
  constexpr std::size_t kRecipients = 20;
  test::GatewaySim sim;
  const auto phones = Numbers(13710000000ULL, kRecipients);
  DoorFolder folder(sim, phones);
  // Long enough that the first is still sending when the second has started
  // and ended, on a loaded machine or under an emulator too (18 s); the rest
  // goes quickly once the second is done.
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 1000}, {"hold", "after"}, {"times", -1}});
  auto first = folder.Start(c.first);
  for (int polls = 0; polls < 3000 && first->Running() && SendsSeen(sim) < 2; ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(first->Running()) << "the first run was to be still sending";

  const auto second = folder.Run(c.second);
  const bool stillSending = first->Running();
  constexpr char kBusy[] = "另一个Plovex正在发送本文件夹的短信";
  if (c.second == Door::Window) {
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The result box, not a question before the batch.
    const std::size_t result = second.out.find("--- result\n");
    const std::size_t boxes = second.out.find("\n--- box\n");
    ASSERT_NE(result, std::string::npos) << second.out << second.err;
    const std::string resultBox =
        second.out.substr(result, boxes == std::string::npos ? std::string::npos : boxes - result);
    EXPECT_NE(resultBox.find(kBusy), std::string::npos) << second.out;
  } else {
    EXPECT_EQ(second.exitCode, 2) << second.out << second.err;
    EXPECT_NE(second.err.find(kBusy), std::string::npos) << second.err;
  }
  EXPECT_TRUE(stillSending) << "the second run ended after the first: it proves nothing";

  sim.ClearFaults();
  const auto r = first->Wait();
  EXPECT_EQ(r.exitCode, 0) << Tail(r.out) << r.err;
  folder.said += r.out + r.err;
  folder.ExpectEachSentAsListed(sim, phones);
}

const TwoRunsCase kTwoRunsCases[] = {
    {"SendWhileSend", Door::Send, Door::Send},
    {"AutoWhileAuto", Door::Auto, Door::Auto},
    {"WindowWhileSend", Door::Send, Door::Window},
};

INSTANTIATE_TEST_SUITE_P(OneFolder, TwoRunsAtOnce, ::testing::ValuesIn(kTwoRunsCases),
                         [](const ::testing::TestParamInfo<TwoRunsCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The host rewrites sms.txt after a killed run: one recipient appended makes
// another batch, yet the people of the cut-short one are not sent again.

TEST(EveryDoorBatch, ARewrittenBatchAfterAKillSendsEveryoneOnce) {
  for (const char* hold : {"after", "before"}) {
    SCOPED_TRACE(hold);
    test::GatewaySim sim;
    auto phones = Numbers(13720000000ULL, 20);
    DoorFolder folder(sim, phones);
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 40}, {"hold", hold}, {"times", -1}});
    const auto killed = folder.RunKilled(Door::Auto, sim, 7, 15);
    ASSERT_EQ(killed.exitCode, -1) << killed.err;

    phones.push_back("13729999999");
    folder.WriteBatch(phones);
    sim.ClearFaults();
    const auto r = folder.Run(Door::Auto);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    folder.ExpectEachSentAsListed(sim, phones);
  }
}

// A phone listed twice gets the message twice, once per listing, however a
// kill falls around its two listings.
TEST(EveryDoorBatch, APhoneListedTwiceIsSentOncePerListing) {
  const struct {
    std::size_t killAfterSends; // inside the answer of this send
    const char* hold;
  } cases[] = {{3, "after"}, {9, "after"}, {9, "before"}, {6, "after"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hold) + ", killed inside send " + std::to_string(c.killAfterSends));
    test::GatewaySim sim;
    auto phones = Numbers(13730000000ULL, 14);
    // Listed third and ninth.
    const std::string twice = phones[2];
    phones.insert(phones.begin() + 8, twice);
    DoorFolder folder(sim, phones);
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 40}, {"hold", c.hold}, {"times", -1}});
    const auto killed = folder.RunKilled(Door::Send, sim, c.killAfterSends, 15);
    ASSERT_EQ(killed.exitCode, -1) << killed.err;

    sim.ClearFaults();
    const auto r = folder.Run(Door::Auto);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    folder.ExpectEachSentAsListed(sim, phones);
  }
}

} // namespace
} // namespace plovex
