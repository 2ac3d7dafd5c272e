// The disk fills up in the middle of a batch, under plovex-cli send and
// plovex auto, with the shop folder (current folder and program folder) on
// a small file system of its own: the batch stops at the first send whose
// row cannot be written, and once there is room again the next run leaves
// every send the gateway took with a row, sends nobody twice, and `stats`
// counts what the gateway took.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

namespace plovex {
namespace {

using namespace std::chrono_literals;

constexpr int kRecipients = 200;
// The send whose answer the gateway holds while the disk is filled.
constexpr int kHeld = 60;

// Rows per phone and state, read with SQLite itself.
std::map<std::string, int> OkRowsPerPhone(const std::string& file) {
  std::map<std::string, int> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT phone, state FROM SMSLog", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW)
      if (std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))) == "OK")
        ++rows[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))];
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return rows;
}

// Accepted sends per phone in the gateway's own record.
std::map<std::string, int> AcceptedPerPhone(test::GatewaySim& sim) {
  std::map<std::string, int> sent;
  const nlohmann::json state = sim.State();
  for (const auto& record : state["records"])
    if (record.value("success", false)) ++sent[record.value("recNum", "")];
  return sent;
}

int SendRequests(test::GatewaySim& sim) {
  int n = 0;
  for (const auto& r : sim.Requests()) n += r["path"] == "/sms/send";
  return n;
}

// Writes until the file system is full.
void FillUp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const std::string chunk(4096, 'x');
  for (int k = 0; k < 1 << 20; ++k)
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size() || std::fflush(f) != 0) break;
  std::fclose(f);
}

std::string Day(std::time_t t) {
  const std::tm parts = test::LocalParts(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return buf;
}

class DiskFull : public ::testing::Test {
protected:
  void SetUp() override { test::UseHeadlessRuntime(runtime); }
  test::TempDir runtime;
};

TEST_F(DiskFull, MidBatchStopsAtTheFirstLostRowAndTheNextRunAccountsForEverySend) {
#ifdef _WIN32
  GTEST_SKIP() << "no small file system to mount on Windows";
#else
  for (const bool viaAuto : {false, true}) {
    SCOPED_TRACE(viaAuto ? "plovex auto" : "plovex-cli send");
    test::TempDir base;
    const std::string shop = base.File("shop");
    ::mkdir(shop.c_str(), 0755);
    if (::mount("tmpfs", shop.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
      GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    struct Unmount {
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{shop};

    test::GatewaySim sim;
    test::WriteAll(shop + "/SMS.json", test::GatewayConfig(sim.BaseUrl()).ToJsonText());
    std::vector<std::string> phones;
    std::string intake;
    for (int k = 0; k < kRecipients; ++k) {
      phones.push_back(std::to_string(13900000000ULL + k));
      intake += phones.back() + "\r\n";
    }
    test::WriteAll(shop + "/sms.txt", test::ToGbk(intake + "发送内容\r\n" + test::kSampleMessage + "\r\n"));

    const auto run = [&](bool fillMidway) {
      // Those before the held one are answered at once.
      if (fillMidway) {
        sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", kHeld}});
        sim.Fault({{"path", "/sms/send"}, {"delayMs", 3000}, {"hold", "after"}, {"times", 1}});
      }
      test::ProcessOptions options;
      options.workingDir = shop;
      std::vector<std::string> argv{PLOVEX_CLI_PATH, "--dir", shop, "send"};
      if (viaAuto) {
        argv = {PLOVEX_PROGRAM_PATH, "auto"};
        options.env = {{"PLOVEX_DIR", shop}};
      }
      test::ChildProcess program(argv, options);
      if (fillMidway) {
        // The held send has arrived: the disk fills up before its answer.
        for (int k = 0; k < 2000 && SendRequests(sim) <= kHeld; ++k) std::this_thread::sleep_for(10ms);
        FillUp(shop + "/filler");
      }
      return program.Wait(120000);
    };

    const test::ProcessResult first = run(true);
    ASSERT_FALSE(first.killed);
    EXPECT_EQ(first.exitCode, 1) << first.err;
    EXPECT_NE(first.err.find("发送记录无法写入sms.db3"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("请腾出磁盘空间"), std::string::npos) << first.err;
    // Stopped at the first row it could not write: the held one went out,
    // nobody after it.
    auto accepted = AcceptedPerPhone(sim);
    EXPECT_EQ(SendRequests(sim), kHeld + 1) << first.err;
    auto rows = OkRowsPerPhone(shop + "/sms.db3");
    for (int k = 0; k < kRecipients; ++k) {
      EXPECT_EQ(accepted.count(phones[k]), k <= kHeld ? 1u : 0u) << k;
      EXPECT_EQ(rows.count(phones[k]), k < kHeld ? 1u : 0u) << k;
    }

    std::filesystem::remove(shop + "/filler");
    const test::ProcessResult second = run(false);
    ASSERT_FALSE(second.killed);
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;

    accepted = AcceptedPerPhone(sim);
    rows = OkRowsPerPhone(shop + "/sms.db3");
    int taken = 0;
    for (int k = 0; k < kRecipients; ++k) {
      EXPECT_EQ(accepted[phones[k]], 1) << "sent once: " << phones[k];
      EXPECT_EQ(rows[phones[k]], 1) << "one row: " << phones[k];
      taken += accepted[phones[k]];
    }
    EXPECT_EQ(taken, kRecipients);

    // Whole lines only: none glued to another, whatever the full disk cut.
    const std::string journal = LegacyToUtf8(test::ReadAll(shop + "/smsLog.txt"));
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} Log: \[[^\r\n]*\])");
    std::size_t lines = 0;
    for (std::size_t at = 0; at < journal.size(); ++lines) {
      const std::size_t end = journal.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "the journal ends in a torn line: " << journal.substr(at);
      const std::string text = journal.substr(at, end - at);
      EXPECT_TRUE(std::regex_match(text, line)) << text;
      EXPECT_EQ(text.find(" Log: [", text.find(" Log: [") + 1), std::string::npos) << "glued: " << text;
      at = end + 2;
    }
    EXPECT_GT(lines, std::size_t(kRecipients));

    const std::time_t now = std::time(nullptr);
    const auto stats = test::RunProcess(
        {PLOVEX_CLI_PATH, "--dir", shop, "stats", "--json", "--from", Day(now - 86400), "--to", Day(now + 86400)}, "",
        shop);
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(nlohmann::json::parse(stats.out)["total"]["accepted"], taken) << stats.out;
  }
#endif
}

} // namespace
} // namespace plovex
