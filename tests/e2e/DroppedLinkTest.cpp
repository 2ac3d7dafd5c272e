// A network that misbehaves after the gateway took a send: the fault proxy
// forwards the second send of a batch of four and then closes or resets the
// connection, or answers 502/503/504 in the gateway's stead. Through
// plovex-cli send and plovex auto, each phone reaches the gateway once; the
// one in doubt is 可能已发送 (never 失败, no row), its record kept, and the
// next run settles it against the gateway's record instead of sending again.

#include "Base/JSONConfig.h"
#include "FaultProxy.h"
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

#include <filesystem>
#include <map>

namespace plovex {
namespace {

enum class Door { Auto, Send };

// Send requests the gateway received per phone.
std::map<std::string, int> SendsPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> sends;
  for (const auto& r : sim.Requests()) {
    if (r.value("path", "") != "/sms/send") continue;
    const auto body = nlohmann::json::parse(r.value("body", ""), nullptr, false);
    if (body.is_object()) ++sends[body.value("telphone", "")];
  }
  return sends;
}

// A shop's program folder whose SMS.json names the proxy, with the batch in
// sms.txt, and its two doors without a display.
class ProxiedFolder : public test::ProgramFolder {
public:
  ProxiedFolder(const std::string& baseUrl, const std::vector<std::string>& phones)
      : test::ProgramFolder(PLOVEX_PROGRAM_PATH) {
    WriteConfig(test::GatewayConfig(baseUrl));
    std::string text;
    for (const std::string& phone : phones) text += phone + "\r\n";
    WriteIntake(Utf8ToLegacy(text + "发送内容\r\n" + test::kSampleMessage + "\r\n"));
#ifndef _WIN32
    ::chmod(runtime.Path().c_str(), 0700);
#endif
  }

  test::ProcessResult Run(Door door) const {
    std::vector<std::string> argv = door == Door::Auto
                                        ? std::vector<std::string>{Program(), "auto"}
                                        : std::vector<std::string>{PLOVEX_CLI_PATH, "--dir", Path(), "send"};
    return test::RunProcess(argv, "", Path(), 60000,
                            {{"PLOVEX_DIR", Path()},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"XDG_RUNTIME_DIR", runtime.Path()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt}});
  }

  // sms.db3's rows per phone and state ("13800000001 OK").
  std::map<std::string, int> Rows() const {
    std::map<std::string, int> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(File("sms.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "SELECT phone, state FROM SMSLog", -1, &q, nullptr);
      while (q && sqlite3_step(q) == SQLITE_ROW)
        ++rows[std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) + " " +
               reinterpret_cast<const char*>(sqlite3_column_text(q, 1))];
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return rows;
  }

  bool HasProgressRecord() const { return std::filesystem::exists(test::U8Path(File(kProgressFileName))); }

  test::TempDir runtime;
};

struct DropCase {
  const char* name;
  const char* mode; // the proxy's, after forwarding the second send
  Door door;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedLink : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedLink, TheSendInDoubtGoesOutOnceAndIsSettledNext) {
  const DropCase& c = GetParam();
  test::GatewaySim sim;
  test::FaultProxy proxy(sim.Port(), {std::string("/sms/send,2,") + c.mode});
  const std::vector<std::string> phones{"13740000001", "13740000002", "13740000003", "13740000004"};
  ProxiedFolder folder(proxy.BaseUrl(), phones);
  const std::string& doubt = phones[1];

  const auto first = folder.Run(c.door);
  const std::string said = first.out + first.err;
  EXPECT_EQ(first.exitCode, 1) << said;
  const std::map<std::string, int> once{{phones[0], 1}, {phones[1], 1}, {phones[2], 1}, {phones[3], 1}};
  EXPECT_EQ(SendsPerPhone(sim), once) << said;
  // In doubt: no row at all, a 可能已发送 line, no 失败 one; the others as usual.
  const std::map<std::string, int> rows{{phones[0] + " OK", 1}, {phones[2] + " OK", 1}, {phones[3] + " OK", 1}};
  EXPECT_EQ(folder.Rows(), rows);
  const auto journal = folder.Journal();
  int uncertainLines = 0;
  for (const std::string& line : journal) {
    if (line.find(doubt) == std::string::npos) continue;
    EXPECT_EQ(line.find("(失败)"), std::string::npos) << line;
    if (line.rfind("发送短信: (可能已发送) ", 0) == 0) ++uncertainLines;
  }
  EXPECT_EQ(uncertainLines, 1) << testing::PrintToString(journal);
  if (c.door == Door::Send) {
    EXPECT_NE(first.out.find(doubt + "\t可能已发送\t"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("完成: 成功 3, 拒绝 0, 失败 0, 可能已发送 1"), std::string::npos) << first.out;
  }
  ASSERT_TRUE(folder.HasProgressRecord()) << "the record is kept for the next run to settle";

  // The next run (the proxy lets everything through now) asks the gateway's
  // record, finds the send and sends nobody again.
  const auto next = folder.Run(c.door);
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(SendsPerPhone(sim), once) << next.out << next.err;
  EXPECT_EQ(folder.Rows().count(doubt + " OK"), 1u);
  EXPECT_FALSE(folder.HasProgressRecord());
  bool settledLine = false;
  for (const std::string& line : folder.Journal())
    settledLine = settledLine || line == "发送短信: (网关记录核实, 已发送) " + doubt;
  EXPECT_TRUE(settledLine) << testing::PrintToString(folder.Journal());
}

const DropCase kDropCases[] = {
    {"SendClosed", "close", Door::Send},   {"SendReset", "reset", Door::Send},    {"Send502", "status=502", Door::Send},
    {"Send503", "status=503", Door::Send}, {"Send504", "status=504", Door::Send}, {"AutoClosed", "close", Door::Auto},
    {"AutoReset", "reset", Door::Auto},    {"Auto502", "status=502", Door::Auto}, {"Auto503", "status=503", Door::Auto},
    {"Auto504", "status=504", Door::Auto},
};

INSTANTIATE_TEST_SUITE_P(AfterTheGatewayTookIt, DroppedLink, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// A gateway that cannot be reached at all was never given the message: that
// stays 失败, and the next run sends it.
TEST(DroppedLinkBatch, NoConnectionAtAllStaysFailed) {
  const test::RefusingPort refusing;
  const std::vector<std::string> phones{"13740000011"};
  ProxiedFolder folder("http://127.0.0.1:" + std::to_string(refusing.Port()), phones);
  const auto r = folder.Run(Door::Send);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(phones[0] + "\tFAIL\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("完成: 成功 0, 拒绝 0, 失败 1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("可能已发送"), std::string::npos) << r.out;
}

} // namespace
} // namespace plovex
