// plovex-cli send names each recipient's fate in one word, which the host's
// scripts and the set-up person read: a message the gateway took, or may
// have taken, is never FAIL, and one not sent now says why.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace plovex {
namespace {

constexpr char kMessage[] = "{\"sms_template_code\":\"SMS_02\",\"code\":\"7788\"}";

// A program folder pointed at a test gateway; sms.txt lists the phones.
class SendFolder {
public:
  explicit SendFolder(const test::GatewaySim& sim) {
    test::WriteAll(dir.File("SMS.json"), test::GatewayConfig(sim.BaseUrl()).ToJsonText());
  }
  void List(const std::vector<std::string>& phones) const {
    std::string text;
    for (const std::string& phone : phones) text += phone + "\r\n";
    test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy(text + "发送内容\r\n" + kMessage + "\r\n"));
  }
  test::ProcessResult Send() const {
    return test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path(), 120000);
  }
  // A send killed once the gateway has received `requests` sends.
  void SendKilledAfter(test::GatewaySim& sim, std::size_t requests) const {
    test::ChildProcess run({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, {.workingDir = dir.Path()});
    for (int polls = 0; polls < 6000 && run.Running() && SendRequests(sim) < requests; ++polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(SendRequests(sim), requests) << run.Err();
    EXPECT_EQ(run.Kill().exitCode, -1);
  }
  static std::size_t SendRequests(test::GatewaySim& sim) {
    std::size_t n = 0;
    for (const auto& r : sim.Requests()) n += r["path"] == "/sms/send";
    return n;
  }
  // Runs SQL on sms.db3 as another program would.
  void Sql(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("sms.db3").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  test::TempDir dir;
};

// The word printed for a phone ("" when it has no line), from lines
// "PHONE<TAB>WORD<TAB>detail".
std::string WordOf(const std::string& out, const std::string& phone) {
  const std::string head = phone + '\t';
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(head, 0) == 0) return line.substr(head.size(), line.find('\t', head.size()) - head.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

TEST(CliSendWords, OneWordPerOutcome) {
  const std::string phone = "13800000711", first = "13800000710";
  // The run before was killed while the gateway held its answer to the send
  // to `phone`, which the gateway's record then shows; `first` it had done.
  const auto killedWhileHeld = [&](test::GatewaySim& sim, SendFolder& folder) {
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", 1}}); // answered as ever
    sim.Fault({{"path", "/sms/send"}, {"delayMs", 30000}, {"hold", "after"}, {"times", 1}});
    folder.SendKilledAfter(sim, 2);
    ASSERT_FALSE(test::ReadAll(folder.dir.File(kProgressFileName)).empty());
    sim.ClearFaults();
  };
  const struct {
    const char* word;
    std::string target; // whose line is read
    std::vector<std::string> listed;
    // Sets the scene (an earlier run, a fault, the store) before the run
    // that is read.
    std::function<void(test::GatewaySim&, SendFolder&)> before;
    int exitCode;
  } cases[] = {
      {"OK", phone, {phone}, [](test::GatewaySim&, SendFolder&) {}, 0},
      {"FAIL",
       phone,
       {phone},
       [](test::GatewaySim& sim, SendFolder&) {
         sim.Seed({{"account", {{"amount", 0}}}}); // no balance: the gateway refuses it
       },
       1},
      // The gateway took it; sms.db3 would not take its row.
      {"未记录",
       phone,
       {phone},
       [&](test::GatewaySim&, SendFolder& folder) {
         folder.List({});
         ASSERT_EQ(folder.Send().exitCode, 0); // makes sms.db3
         folder.Sql("CREATE TRIGGER refuse BEFORE INSERT ON SMSLog BEGIN SELECT RAISE(ABORT, 'disk full'); END");
         folder.List({phone});
       },
       1},
      // A proxy's error after the gateway may have taken it.
      {"可能已发送",
       phone,
       {phone},
       [](test::GatewaySim& sim, SendFolder&) {
         sim.Fault({{"path", "/sms/send"}, {"status", 502}, {"body", "Bad Gateway"}, {"times", 1}});
       },
       1},
      // Sent by a run that finished: not again within the day.
      {"跳过", phone, {phone}, [&](test::GatewaySim&, SendFolder& folder) { ASSERT_EQ(folder.Send().exitCode, 0); }, 0},
      // Done before the cut: the record says so.
      {"跳过", first, {first, phone}, killedWhileHeld, 0},
      {"核实", phone, {first, phone}, killedWhileHeld, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.target);
    test::GatewaySim sim;
    SendFolder folder(sim);
    folder.List(c.listed);
    c.before(sim, folder);
    if (::testing::Test::HasFatalFailure()) return;
    const test::ProcessResult r = folder.Send();
    EXPECT_EQ(WordOf(r.out, c.target), c.word) << r.out << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  }
}

} // namespace
} // namespace plovex
