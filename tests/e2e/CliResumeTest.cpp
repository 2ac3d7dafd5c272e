#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "HTTP/Url.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace plovex {
namespace {

constexpr char kMessage[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"4321\"}";

// A program folder for plovex-cli pointed at a stand-in gateway, with a
// batch of `count` recipients in sms.txt.
class ResumeFolder {
public:
  ResumeFolder(const test::GatewaySim& sim, std::size_t count) {
    TSMSConfig cfg;
    cfg.account = {"demo", "demo123"};
    cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
      phones.push_back(std::to_string(13600000000ULL + k));
      text += phones.back() + "\r\n";
    }
    test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy(text + "发送内容\r\n" + kMessage + "\r\n"));
  }

  test::ProcessResult Send(std::vector<std::string> flags, int killAfterMs = 0) const {
    std::vector<std::string> argv{PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return test::RunProcess(argv, "", dir.Path(), killAfterMs);
  }
  std::string Progress() const { return dir.File(kProgressFileName); }

  // Rows of sms.db3 per phone.
  std::map<std::string, int> RowsPerPhone() const {
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir.File("sms.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* q = nullptr;
    // Counted here: the table's collations live in the program, not in sqlite3.
    sqlite3_prepare_v2(db, "SELECT phone FROM SMSLog", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) ++rows[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))];
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
  }

  test::TempDir dir;
  std::vector<std::string> phones;
};

// Accepted sends per phone in the gateway's own record.
std::map<std::string, int> AcceptedPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> sent;
  const nlohmann::json state = sim.State();
  for (const auto& record : state["records"])
    if (record.value("success", false)) ++sent[record.value("recNum", "")];
  return sent;
}

// Send requests the gateway received since the last clear.
std::size_t SendRequests(test::GatewaySim& sim) {
  std::size_t n = 0;
  for (const auto& r : sim.Requests())
    if (r["path"] == "/sms/send") ++n;
  return n;
}

// The set-up person's repeat-guard window in SMS.json, every other member kept.
void SetRepeatGuardHours(const ResumeFolder& folder, int hours) {
  auto doc = nlohmann::ordered_json::parse(test::ReadAll(folder.dir.File("SMS.json")));
  doc["repeatGuardHours"] = hours;
  test::WriteAll(folder.dir.File("SMS.json"), doc.dump(1, '\t'));
}

// A run that took nothing up is a plain run: no "续发" line, not resumed.
// Run again, a finished batch goes to nobody who got it (the host may run
// it again after any exit), unless sent again on purpose.
TEST(CliResume, AFinishedBatchRunAgainIsSentOnlyOnPurpose) {
  const struct {
    const char* name;
    std::vector<std::string> flags;
    int guardHours; // -1: SMS.json names none
    std::size_t resent;
  } cases[] = {
      {"plain", {"--json"}, -1, 0},
      {"--repeat", {"--json", "--repeat"}, -1, 3},
      {"setting 0", {"--json"}, 0, 3},
      {"setting 48", {"--json"}, 48, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::GatewaySim sim;
    ResumeFolder folder(sim, 3);
    if (c.guardHours >= 0) SetRepeatGuardHours(folder, c.guardHours);
    auto r = folder.Send({"--resume"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(folder.phones[2] + "\tOK\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n完成: 成功 3, 拒绝 0, 失败 0, 用时"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("续发"), std::string::npos) << r.out;
    EXPECT_FALSE(test::ReadAll(folder.Progress()).size());

    sim.ClearRequests();
    r = folder.Send(c.flags);
    EXPECT_EQ(r.exitCode, 0) << r.err; // a skip is not a failure
    EXPECT_EQ(SendRequests(sim), c.resent);
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["sentNow"], c.resent);
    EXPECT_EQ(doc["sentEarlier"], 3 - c.resent);
    EXPECT_EQ(doc["resumed"], false);
    ASSERT_EQ(doc["recipients"].size(), 3u);
    EXPECT_EQ(doc["recipients"][1]["result"], "accepted");
    EXPECT_EQ(doc["recipients"][1]["source"], c.resent ? "sentNow" : "sentEarlier");
    EXPECT_EQ(AcceptedPerPhone(sim)[folder.phones[0]], c.resent ? 2 : 1);
    EXPECT_EQ(folder.RowsPerPhone()[folder.phones[0]], c.resent ? 2 : 1); // a skip leaves no row
    const std::string journal = LegacyToUtf8(test::ReadAll(folder.dir.File("smsLog.txt")));
    EXPECT_EQ(journal.find("发送短信: (跳过) 24小时内已发送相同内容 " + folder.phones[0]) != std::string::npos,
              c.resent == 0 && c.guardHours < 0);
    EXPECT_FALSE(test::ReadAll(folder.Progress()).size());
  }
}

// Exit 1 for one refused recipient; the host's next run tries only that one
// again, and the one after that sends nothing.
TEST(CliResume, ARunAgainAfterExitOneTriesOnlyTheRefusedRecipient) {
  test::GatewaySim sim;
  ResumeFolder folder(sim, 4);
  sim.Fault({{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}});
  auto r = folder.Send({});
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(folder.phones[0] + "\tFAIL"), std::string::npos) << r.out;
  EXPECT_EQ(SendRequests(sim), 4u);

  sim.ClearRequests();
  r = folder.Send({"--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto requests = sim.Requests();
  ASSERT_EQ(SendRequests(sim), 1u) << requests.dump();
  EXPECT_NE(requests.back()["body"].get<std::string>().find(folder.phones[0]), std::string::npos);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["sentEarlier"], 3);
  for (const std::string& phone : folder.phones) EXPECT_EQ(AcceptedPerPhone(sim)[phone], 1) << phone;

  sim.ClearRequests();
  r = folder.Send({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SendRequests(sim), 0u);
  EXPECT_NE(r.out.find("跳过已发送 4"), std::string::npos) << r.out;
}

// Taking up is the default, so --resend-uncertain stands alone; --resume and
// --no-resume together ask for both and send nothing.
TEST(CliResume, UsageAndHelp) {
  test::GatewaySim sim;
  ResumeFolder folder(sim, 1);
  const auto both = folder.Send({"--resume", "--no-resume"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("--no-resume"), std::string::npos) << both.err;
  EXPECT_EQ(AcceptedPerPhone(sim).count(folder.phones[0]), 0u);

  const auto alone = folder.Send({"--resend-uncertain"});
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(AcceptedPerPhone(sim)[folder.phones[0]], 1);

  const auto help = test::RunProcess({PLOVEX_CLI_PATH, "--help"});
  for (const char* item : {"--no-resume", "--resend-uncertain", "reconcile"})
    EXPECT_NE(help.out.find(item), std::string::npos) << item;
}

// --no-resume is the deliberate whole resend: a cut-short record is set
// aside and everyone is sent again, those done before included.
TEST(CliResume, NoResumeSendsTheWholeBatchAgain) {
  test::GatewaySim sim;
  ResumeFolder folder(sim, 3);
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", 1}});
  ASSERT_EQ(folder.Send({}, 1500).exitCode, -1);
  ASSERT_FALSE(test::ReadAll(folder.Progress()).empty());

  const auto r = folder.Send({"--no-resume"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("\t跳过\t"), std::string::npos) << r.out;
  auto accepted = AcceptedPerPhone(sim);
  EXPECT_EQ(accepted[folder.phones[0]], 2);
  EXPECT_EQ(accepted[folder.phones[1]], 1);
  EXPECT_EQ(accepted[folder.phones[2]], 1);
  EXPECT_TRUE(test::ReadAll(folder.Progress()).empty());
}

// The answer is held while the client is killed: resuming asks the gateway's
// record, and sends again only what the gateway never processed.
TEST(CliResume, AHeldAnswerIsSettledBothWays) {
  const struct {
    const char* hold;
    int expectedSends;
    const char* counts;
  } cases[] = {{"after", 1, "续发: 本次发送 0, 上次已完成 0, 核实 1, 仍不确定 0"},
               {"before", 1, "续发: 本次发送 1, 上次已完成 0, 核实 0, 仍不确定 0"}};
  for (const auto& c : cases) {
    test::GatewaySim sim;
    ResumeFolder folder(sim, 1);
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", c.hold}, {"times", 1}});
    const auto killed = folder.Send({"--resume"}, 1500);
    EXPECT_EQ(killed.exitCode, -1) << c.hold << ": the run was to be killed while waiting";
    EXPECT_FALSE(test::ReadAll(folder.Progress()).empty()) << c.hold;

    const auto r = folder.Send({"--resume"});
    EXPECT_EQ(r.exitCode, 0) << c.hold << ": " << r.err;
    const char* word = std::string(c.hold) == "after" ? "\t核实\t" : "\tOK\t";
    EXPECT_NE(r.out.find(folder.phones[0] + word), std::string::npos) << c.hold << ": " << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + c.counts + "\n"), std::string::npos) << c.hold << ": " << r.out;
    EXPECT_EQ(AcceptedPerPhone(sim)[folder.phones[0]], c.expectedSends) << c.hold;
    EXPECT_EQ(folder.RowsPerPhone()[folder.phones[0]], 1) << c.hold;
    EXPECT_TRUE(test::ReadAll(folder.Progress()).empty()) << c.hold;
  }
}

// Send requests per phone, as the gateway received them.
std::map<std::string, int> SendRequestsPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> seen;
  for (const auto& request : sim.Requests())
    if (request.value("path", "") == "/sms/send")
      ++seen[nlohmann::json::parse(request.value("body", "{}")).value("telphone", "")];
  return seen;
}

// "Sent, not recorded" is final: the message went out, only its row is
// missing. The next run writes that row (once) and its journal line; each
// resume writes the record afresh, one cut short too, and none sends it
// again.
TEST(CliResume, SentNotRecordedOutlivesAResumeThatIsCutShortToo) {
  test::GatewaySim sim;
  ResumeFolder folder(sim, 3);
  // The first answer has no counters: accepted, but no row can be made.
  sim.Fault({{"path", "/sms/send"}, {"status", 200}, {"body", R"({"message":""})"}, {"times", 1}});
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", 1}});
  const auto first = folder.Send({"--resume"}, 1500);
  ASSERT_EQ(first.exitCode, -1) << "the run was to be killed while the second answer was held";
  ASSERT_EQ(SendRequestsPerPhone(sim)[folder.phones[0]], 1);

  // The second send is settled from the gateway's record; the third is held
  // and this run is cut short as well.
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", 1}});
  const auto second = folder.Send({"--resume"}, 1500);
  ASSERT_EQ(second.exitCode, -1) << second.out << second.err;
  ASSERT_EQ(SendRequestsPerPhone(sim)[folder.phones[2]], 1) << second.out << second.err;

  const auto last = folder.Send({"--resume"});
  EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
  EXPECT_NE(last.out.find(folder.phones[0] + "	"), std::string::npos) << last.out;
  const auto seen = SendRequestsPerPhone(sim);
  for (const std::string& phone : folder.phones) EXPECT_EQ(seen.at(phone), 1) << phone << "\n" << last.out;
  EXPECT_EQ(folder.RowsPerPhone()[folder.phones[0]], 1) << "its row, written late, once";
  const std::string journal = LegacyToUtf8(test::ReadAll(folder.dir.File("smsLog.txt")));
  std::size_t okLines = 0;
  for (std::size_t at = 0; (at = journal.find("发送短信: (成功) " + folder.phones[0] + "]", at)) != std::string::npos;
       ++at)
    ++okLines;
  EXPECT_EQ(okLines, 1u) << journal;
  EXPECT_TRUE(test::ReadAll(folder.Progress()).empty()) << last.out;
}

// A gateway whose error answer quotes the record query it was sent: the
// query holds the password, which reaches neither the terminal nor the
// journal, whether a resume settles with it or staff look the records up.
TEST(CliResume, AGatewayErrorQuotingTheQueryNeverShowsThePassword) {
  test::GatewaySim sim;
  const std::string password = "p&w=1 x";
  const std::string encoded = url::EncodeUriComponent(password);
  sim.Seed({{"account", {{"password", password}}}});
  ResumeFolder folder(sim, 1);
  TSMSConfig cfg;
  cfg.account = {"demo", password};
  cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  test::WriteAll(folder.dir.File("SMS.json"), cfg.ToJsonText());
  // Cut short while the gateway holds the answer: the resume must ask the record.
  sim.Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", 1}});
  ASSERT_EQ(folder.Send({"--resume"}, 1500).exitCode, -1);

  const std::string query = "/sms/listDetail?username=demo&password=" + encoded + "&recNum=" + folder.phones[0];
  const nlohmann::json answer = {{"path", query},
                                 {"error", "Bad Request"},
                                 {"exception", "查询参数 password=" + password + " 无效"},
                                 {"message", "bad query " + query}};
  sim.Fault({{"path", "/sms/listDetail*"}, {"status", 400}, {"body", answer.dump()}, {"times", -1}});
  const auto resumed = folder.Send({"--resume"});
  const auto looked = test::RunProcess({PLOVEX_CLI_PATH, "--dir", folder.dir.Path(), "records", folder.phones[0]});
  EXPECT_EQ(looked.exitCode, 1) << looked.err;

  // The fixture quotes the query as the client really sends it.
  bool quoted = false;
  for (const auto& request : sim.Requests())
    quoted = quoted || request.value("target", "").find("password=" + encoded) != std::string::npos;
  ASSERT_TRUE(quoted) << sim.Requests().dump();

  const std::string journal = LegacyToUtf8(test::ReadAll(folder.dir.File("smsLog.txt")));
  const std::pair<const char*, std::string> shown[] = {
      {"resume, terminal", resumed.out + resumed.err},
      {"journal", journal},
      {"records, terminal", looked.out + looked.err},
  };
  for (const auto& [where, text] : shown) {
    EXPECT_EQ(text.find(password), std::string::npos) << where << ": " << text;
    EXPECT_EQ(text.find(encoded), std::string::npos) << where << ": " << text;
    EXPECT_NE(text.find("password=******"), std::string::npos) << where << ": " << text;
  }
  EXPECT_NE((resumed.out + resumed.err).find("可能已发送"), std::string::npos) << resumed.out << resumed.err;
  EXPECT_EQ(AcceptedPerPhone(sim)[folder.phones[0]], 1);
}

// SIGKILL at random moments of a 200-recipient batch (before a request,
// while the gateway holds its answer, after it, while the row is written),
// resumed each time: in the end every recipient was sent exactly once and
// has exactly one row.
TEST(CliResume, KilledTwentyTimesEveryRecipientIsSentExactlyOnce) {
  test::GatewaySim sim;
  ResumeFolder folder(sim, 200);
  int killed = 0, settled = 0;
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const auto sendRequests = [&sim] {
    std::size_t n = 0;
    for (const auto& request : sim.Requests()) n += request["path"] == "/sms/send";
    return n;
  };
  // Each kill counts from the run's first request at the gateway, not from
  // its start: a loaded machine or an emulator may take seconds to start,
  // and a kill before the first send would test nothing.
  unsigned seed = 1;
  for (; seed <= 20 || (settled == 0 && seed <= 40); ++seed) {
    std::mt19937 random(seed);
    sim.ClearFaults();
    // Every answer is held, after the gateway took the request or before,
    // so that kills land inside exchanges too.
    const char* hold = random() % 2 ? "after" : "before";
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 60}, {"hold", hold}, {"times", -1}});
    const std::size_t before = sendRequests();
    test::ChildProcess run({PLOVEX_CLI_PATH, "--dir", folder.dir.Path(), "send", "--resume"},
                           {.workingDir = folder.dir.Path()});
    for (int polls = 0; polls < 6000 && run.Running() && sendRequests() == before; ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    const auto r = run.Kill();
    ASSERT_NE(r.exitCode, 2) << "seed " << seed << ": " << r.err;
    killed += r.exitCode == -1;
    settled += count(r.out, "\t核实\t");
  }
  // Each answer takes 60 ms: no run can get through 200 recipients before
  // its kill, and a run killed inside a held answer leaves one to settle.
  EXPECT_EQ(killed, static_cast<int>(seed - 1));
  EXPECT_GT(settled, 0);
  sim.ClearFaults();
  const auto last = folder.Send({"--resume"});
  EXPECT_EQ(last.exitCode, 0) << last.err << last.out.substr(last.out.size() > 400 ? last.out.size() - 400 : 0);

  const auto accepted = AcceptedPerPhone(sim);
  const auto rows = folder.RowsPerPhone();
  int wrong = 0;
  for (const std::string& phone : folder.phones) {
    const auto a = accepted.find(phone);
    const auto w = rows.find(phone);
    const int sent = a == accepted.end() ? 0 : a->second;
    const int kept = w == rows.end() ? 0 : w->second;
    if ((sent != 1 || kept != 1) && ++wrong <= 5)
      ADD_FAILURE() << phone << ": sent " << sent << " times, " << kept << " rows";
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(test::ReadAll(folder.Progress()).empty());
}

} // namespace
} // namespace plovex
