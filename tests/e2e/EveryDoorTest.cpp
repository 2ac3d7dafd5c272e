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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace plovex {
namespace {

enum class Door { Window, Auto, Send };

// Paths as the messages print them, "/" or "\\" alike: the separator is the
// system's affair, the folder and name are what a test checks.
std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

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

  // workingDir: the current folder (and with it sms.db3); the program
  // folder by default.
  std::unique_ptr<Child> Start(Door door, const std::vector<std::string>& flags = {},
                               const std::string& workingDir = {}) {
    std::vector<std::string> argv;
    switch (door) {
      case Door::Window: argv = {PLOVEX_WINDOW_DRIVER_PATH, "--choices", "0,0"}; break;
      case Door::Auto: argv = {Program(), "auto"}; break;
      case Door::Send: argv = {PLOVEX_CLI_PATH, "--dir", Path(), "send"}; break;
    }
    argv.insert(argv.end(), flags.begin(), flags.end());
    test::ProcessOptions options;
    options.workingDir = workingDir.empty() ? Path() : workingDir;
    options.env = {{"PLOVEX_DIR", Path()},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_RUNTIME_DIR", runtime.Path()},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    return std::make_unique<Child>(argv, options);
  }

  test::ProcessResult Run(Door door, const std::vector<std::string>& flags = {}, const std::string& workingDir = {}) {
    const auto r = Start(door, flags, workingDir)->Wait();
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
  void ExpectEachSentAsListed(test::GatewaySim& sim, const std::vector<std::string>& phones,
                              bool oncePerPhone = false) const {
    std::map<std::string, int> listed;
    for (const std::string& phone : phones) listed[phone] = oncePerPhone ? 1 : listed[phone] + 1;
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
// SMS.json with one comma missing: the account is read, the address is not.
// No door tries anyone with what was read; each names the file and why.

TEST(EveryDoorBatch, AnUnreadableConfigurationIsRefusedAtEveryDoor) {
  test::GatewaySim sim;
  const auto phones = Numbers(13750000000ULL, 3);
  DoorFolder folder(sim, phones);
  std::string text = test::GatewayConfig(sim.BaseUrl()).ToJsonText();
  const auto api = text.find("\"api\"");
  ASSERT_NE(api, std::string::npos);
  text.erase(text.rfind(',', api), 1);
  test::WriteAll(folder.File("SMS.json"), text);
  const std::string problem = Slashed("短信配置文件无法读取: " + folder.File("SMS.json"));
  for (const Door door : {Door::Window, Door::Auto, Door::Send}) {
    const auto r = folder.Run(door);
    const std::string said = Slashed(r.out + r.err);
    SCOPED_TRACE(Tail(said));
    if (door == Door::Window) {
      EXPECT_NE(said.find("--- box\n" + problem + "\n"), std::string::npos);
      EXPECT_NE(r.out.find("没有发送任何短信"), std::string::npos);
    } else {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(said.find(Slashed(folder.File("SMS.json"))), std::string::npos);
    }
    EXPECT_NE(said.find("可能缺少“,”"), std::string::npos);
    EXPECT_EQ(said.find("网关地址无效"), std::string::npos);
  }
  const auto check = test::RunProcess({PLOVEX_CLI_PATH, "--dir", folder.Path(), "check"}, "", folder.Path());
  EXPECT_EQ(check.exitCode, 2) << check.err;
  EXPECT_NE(Slashed(check.err).find(Slashed("读取短信配置失败: " + folder.File("SMS.json"))), std::string::npos)
      << check.err;
  EXPECT_TRUE(sim.Requests().empty()) << sim.Requests().dump();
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

// Killed at recipient 6 of 10 while the gateway holds its answer; the host
// rewrites sms.txt and the next run starts from another current folder,
// whose sms.db3 has none of the first run's rows: the set-aside record's
// own outcomes keep everyone it served from a second send, the one in
// flight is settled, and whom the new batch leaves behind is named.
TEST(EveryDoorBatch, ARewrittenBatchFromAnotherFolderSendsNoPhoneTwice) {
  enum class Rewrite { Reversed, Appended, FirstHalf };
  const struct {
    const char* name;
    Door first, next;
    Rewrite rewrite;
  } cases[] = {
      {"auto, reversed, then send", Door::Auto, Door::Send, Rewrite::Reversed},
      {"send, one appended, then auto", Door::Send, Door::Auto, Rewrite::Appended},
      {"window, reversed, then auto", Door::Window, Door::Auto, Rewrite::Reversed},
      {"auto, the first half, then auto", Door::Auto, Door::Auto, Rewrite::FirstHalf},
      {"auto, the first half, then send", Door::Auto, Door::Send, Rewrite::FirstHalf},
      {"send, the first half, then the window", Door::Send, Door::Window, Rewrite::FirstHalf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::GatewaySim sim;
    const auto old = Numbers(13730000000ULL, 10);
    DoorFolder folder(sim, old);
    // Five answered, the sixth taken by the gateway, its answer held.
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", 5}});
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", -1}});
    const auto killed = folder.RunKilled(c.first, sim, 6, 300);
    ASSERT_EQ(killed.exitCode, -1) << Tail(killed.out) << killed.err;
    ASSERT_EQ(SendsSeen(sim), 6u);
    sim.ClearFaults();

    std::vector<std::string> now;
    switch (c.rewrite) {
      case Rewrite::Reversed: now.assign(old.rbegin(), old.rend()); break;
      case Rewrite::Appended:
        now = old;
        now.push_back("13739999999");
        break;
      case Rewrite::FirstHalf: now.assign(old.begin(), old.begin() + 5); break;
    }
    folder.WriteBatch(now);
    const test::TempDir elsewhere;
    const auto r = folder.Run(c.next, {}, elsewhere.Path());
    // Where staff read it: the result box, or standard error for the host.
    const std::string& said = c.next == Door::Window ? r.out : r.err;
    const auto accepted = AcceptedPerPhone(sim);
    for (const std::string& phone : old)
      EXPECT_LE(accepted.count(phone) ? accepted.at(phone) : 0, 1) << phone << " sent twice\n" << Tail(said);
    for (const std::string& phone : now)
      EXPECT_EQ(accepted.count(phone) ? accepted.at(phone) : 0, 1) << phone << "\n" << Tail(said);

    const std::vector<std::string> journal = folder.Journal();
    std::string journalText;
    for (const std::string& line : journal) journalText += line + "\n";
    const auto inJournal = [&](const std::string& text) { return std::count(journal.begin(), journal.end(), text); };
    const std::string count = "被替换的批次有5个号码没有发送或没有确认";
    if (c.rewrite == Rewrite::FirstHalf) {
      // The sixth may have gone; the last four never did.
      for (std::size_t k = 5; k < old.size(); ++k) {
        EXPECT_EQ(inJournal("发送短信: (未发送) 已被新批次替换 " + old[k]), 1) << journalText;
        EXPECT_NE(said.find("未发送:" + old[k] + " 已被新批次替换"), std::string::npos) << said;
      }
      EXPECT_NE(said.find(count), std::string::npos) << said;
      EXPECT_NE(journalText.find(count), std::string::npos) << journalText;

      // reconcile asks the gateway about the set-aside record's phones: the
      // sixth's send has no row anywhere.
      const auto rec =
          test::RunProcess({PLOVEX_CLI_PATH, "--dir", folder.Path(), "reconcile", "--pace", "0"}, "", folder.Path());
      const std::size_t at = rec.out.find("网关有记录但本地无记录");
      ASSERT_NE(at, std::string::npos) << rec.out << rec.err;
      EXPECT_NE(rec.out.find(old[5], at), std::string::npos) << rec.out << rec.err;
      EXPECT_EQ(rec.exitCode, 1) << rec.out << rec.err;
    } else {
      EXPECT_EQ(journalText.find("已被新批次替换"), std::string::npos) << "the new batch takes care of them\n"
                                                                       << journalText;
      EXPECT_EQ(said.find("已被新批次替换"), std::string::npos) << said;
    }
  }
}

// A phone listed twice is one recipient: it gets the message once, however
// a kill falls around its two listings.
TEST(EveryDoorBatch, APhoneListedTwiceIsSentOnce) {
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
    folder.ExpectEachSentAsListed(sim, phones, true);
    const auto journal = folder.Journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "发送短信: (跳过) 24小时内已发送相同内容 " + twice),
              journal.end());
  }
}

// ---------------------------------------------------------------------------
// A batch that ran to its end, run again through any door, from any current
// folder: nobody who got it gets it again; one refused recipient is.

struct RunAgainCase {
  const char* name;
  Door first;
  Door next;
  bool firstElsewhere; // the first run's current folder (and sms.db3) is another folder
  bool refuseOne;      // the gateway refuses the first recipient of the first run
};

void PrintTo(const RunAgainCase& c, std::ostream* os) { *os << c.name; }

class RunAgain : public ::testing::TestWithParam<RunAgainCase> {};

TEST_P(RunAgain, SendsOnlyToWhoDidNotGetIt) {
  const RunAgainCase& c = GetParam();
  test::GatewaySim sim;
  const auto phones = Numbers(13740000000ULL, 4);
  DoorFolder folder(sim, phones);
  test::TempDir elsewhere;
  if (c.refuseOne) sim.Fault({{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}});
  const auto first = folder.Run(c.first, {}, c.firstElsewhere ? elsewhere.Path() : "");
  if (c.first != Door::Window) EXPECT_EQ(first.exitCode, c.refuseOne ? 1 : 0) << Tail(first.out) << first.err;
  ASSERT_EQ(SendsSeen(sim), phones.size());

  sim.ClearRequests();
  const auto next = folder.Run(c.next);
  EXPECT_EQ(next.exitCode, 0) << Tail(next.out) << next.err;
  const auto requests = sim.Requests();
  ASSERT_EQ(SendsSeen(sim), c.refuseOne ? 1u : 0u) << requests.dump();
  if (c.refuseOne) EXPECT_NE(requests.back()["body"].get<std::string>().find(phones[0]), std::string::npos);
  if (c.next == Door::Window) {
    // Staff are asked, and the default skips them.
    const std::string asked = "--- box\n以下 " + std::to_string(phones.size() - (c.refuseOne ? 1 : 0)) +
                              " 个号码在24小时内已成功发送过相同内容";
    EXPECT_NE(next.out.find(asked), std::string::npos) << Tail(next.out);
  }
  const auto accepted = AcceptedPerPhone(sim);
  for (const std::string& phone : phones) EXPECT_EQ(accepted.count(phone) ? accepted.at(phone) : 0, 1) << phone;
  EXPECT_FALSE(folder.HasProgressRecord());
}

const RunAgainCase kRunAgainCases[] = {
    {"AutoThenAuto", Door::Auto, Door::Auto, false, false},
    {"SendThenSend", Door::Send, Door::Send, false, false},
    {"AutoRefusedOneThenAuto", Door::Auto, Door::Auto, false, true},
    {"SendRefusedOneThenSend", Door::Send, Door::Send, false, true},
    {"AutoElsewhereThenSend", Door::Auto, Door::Send, true, false},
    {"AutoElsewhereThenAuto", Door::Auto, Door::Auto, true, true},
    {"AutoElsewhereThenWindow", Door::Auto, Door::Window, true, false},
    {"SendRefusedOneThenWindow", Door::Send, Door::Window, false, true},
    {"WindowThenAuto", Door::Window, Door::Auto, false, false},
};

INSTANTIATE_TEST_SUITE_P(FinishedBatch, RunAgain, ::testing::ValuesIn(kRunAgainCases),
                         [](const ::testing::TestParamInfo<RunAgainCase>& info) { return info.param.name; });

} // namespace
} // namespace plovex
