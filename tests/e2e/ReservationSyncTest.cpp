// A group of recipients is reserved in the progress record, and that line is
// on the disk before the group's first request leaves: after a power cut the
// record then names every recipient that may have gone out. Watched for real:
// a preloaded library posts each sync of sms.progress, with what the file
// held, to the test gateway, whose request log then shows the order.

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>

namespace plovex {
namespace {

// The recipients the "S" lines of a record's text reserve.
std::set<std::size_t> Reserved(const std::string& record) {
  std::set<std::size_t> reserved;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("S\t", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::size_t first = 0, last = 0;
    if (fields >> first >> last)
      for (std::size_t k = first; k <= last; ++k) reserved.insert(k);
  }
  return reserved;
}

TEST(ReservationSync, EachGroupIsOnDiskBeforeItsFirstRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "the syncs are watched through LD_PRELOAD, which Windows lacks";
#else
  test::GatewaySim sim;
  test::TempDir dir;
  test::WriteAll(dir.File("SMS.json"), test::GatewayConfig(sim.BaseUrl()).ToJsonText());
  // Two groups of reservations: sixteen recipients are reserved per sync.
  std::map<std::string, std::size_t> indexOf;
  std::string text;
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string phone = std::to_string(13500000000ULL + k);
    indexOf[phone] = k;
    text += phone + "\r\n";
  }
  test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy(text + "发送内容\r\n" + test::kSampleMessage + "\r\n"));

  const std::string asan = test::GetEnv("ASAN_OPTIONS").value_or("");
  const test::ProcessResult r =
      test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "send"}, "", dir.Path(), 120000,
                       {{"LD_PRELOAD", PLOVEX_SYNC_PROBE_PATH},
                        {"PLOVEX_SYNC_LOG", dir.File("syncs.log")},
                        {"PLOVEX_SYNC_MARK_PORT", std::to_string(sim.Port())},
                        {"PLOVEX_SYNC_MARK_NAME", kProgressFileName},
                        // A sanitized build's runtime would want to be loaded first.
                        {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::set<std::size_t> durable; // reserved by a line that had reached the disk
  std::size_t sends = 0, marks = 0;
  std::vector<std::size_t> early; // sent before their reservation was synced
  for (const auto& request : sim.Requests()) {
    const std::string path = request["path"];
    if (path.rfind("/__synced/", 0) == 0) {
      ++marks;
      for (const std::size_t k : Reserved(request["body"].get<std::string>())) durable.insert(k);
    } else if (path == "/sms/send") {
      ++sends;
      const std::string phone = nlohmann::json::parse(request["body"].get<std::string>())["telphone"];
      ASSERT_TRUE(indexOf.count(phone)) << phone;
      if (!durable.count(indexOf[phone])) early.push_back(indexOf[phone]);
    }
  }
  EXPECT_EQ(early, std::vector<std::size_t>{}) << "sent before a sync of their reservation; the syncs:\n"
                                               << test::ReadAll(dir.File("syncs.log"));
  EXPECT_EQ(sends, 20u);
  EXPECT_GE(marks, 2u) << "one sync per group at least\n" << test::ReadAll(dir.File("syncs.log"));
#endif
}

} // namespace
} // namespace plovex
