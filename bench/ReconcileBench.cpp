// Reconcile at scale: N phones, one row each in sms.db3 and a history of
// sends a day apart at the test gateway, against a bare libcurl loop that
// GETs the same record queries (one per phone and type, the first page) on
// one keep-alive handle: the gateway's own answer rate is the anchor.
//   build/plovex_bench_reconcile [--phones N] [--history H] [--reps R] [--quick]
// Defaults: 10,000 phones, 6 records each (the last on the window's day),
// page size 5, all three types, 1 repetition of each side.
// --quick (or PLOVEX_BENCH_QUICK=1): 1,000 phones.
// Three figures a repetition: the bare loop, Reconcile() in this process
// (the core, no pause), and "plovex-cli reconcile" as a person runs it
// (its own process, progress lines to a pipe); each must find every row
// matched, so the work is the real one.

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "Platform/DateTime.h"
#include "SMS/InquiryDTO.h"
#include "Service/AccountCheck.h"
#include "Service/GatewayRecords.h"
#include "Service/Preview.h"
#include "Service/Reconcile.h"
#include "TestSupport.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace plovex;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kPageSize = 5;
const char* const kFrom = "2024-05-20 00:00:00";
const char* const kTo = "2024-05-20 23:59:59";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Phone(int i) { return std::to_string(13700000000LL + i); }
std::string Content(int i) {
  return R"({"sms_template_code":"SMS_02","code":")" + std::to_string(100000 + i % 900000) + "\"}";
}

TDateTime At(int seconds) { return EncodeDateTime({2024, 5, 20, 10, 0, 0}) + seconds / 86400.0; }

std::string UtcDate(TDateTime local) {
  const int64_t ms = LocalDateTimeToUnixMs(local);
  return FormatDateTime(UnixSecondsToDateTime(ms / 1000), "yyyy-MM-dd'T'HH:mm:ss") + "Z";
}

TSMSConfig Config(const std::string& baseUrl) {
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  cfg.pageSize = kPageSize;
  cfg.api = {baseUrl, "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  return cfg;
}

// Rows and records of N phones: today's send of each matches its record;
// the older records lie before the window.
void Fill(test::GatewaySim& sim, TSMSSqlLite& store, int phones, int history) {
  const std::string tpl = sim.State()["templates"]["SMS_02"]["content"].get<std::string>();
  std::vector<std::unique_ptr<TSQLSMSLog>> rows;
  std::vector<TSQLSMSLog*> batch;
  json records = json::array();
  for (int i = 0; i < phones; ++i) {
    const int second = i % 40000;
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = Phone(i);
    r->datetime = At(second);
    r->state = "OK";
    r->content = Content(i);
    r->msg = "正常:{}";
    batch.push_back(r.get());
    rows.push_back(std::move(r));
    const std::string text = TPlovexPreview::Fill(tpl, Content(i));
    for (int day = history - 1; day >= 0; --day)
      records.push_back({{"date", UtcDate(At(second - 1) - day)},
                         {"type", "通知"},
                         {"success", true},
                         {"content", text},
                         {"totalAmount", 1},
                         {"recNum", Phone(i)}});
  }
  if (store.AddSendSMSMessage(batch) != kStoreWritten) throw std::runtime_error("the rows were not written");
  sim.Seed({{"records", records}});
}

size_t Discard(char*, size_t size, size_t n, void* bytes) {
  *static_cast<std::size_t*>(bytes) += size * n;
  return size * n;
}

// The floor: what the gateway takes to answer the same first-page queries.
double RunBare(const std::string& baseUrl, int phones) {
  CURL* h = curl_easy_init();
  std::size_t bytes = 0;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  int failed = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < phones; ++i)
    for (const char* type : kRecordTypes) {
      const std::string url =
          baseUrl + "/sms/listDetail" + ToQueryString(AccountRecordInquiry(Phone(i), type, 1, kPageSize));
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      long code = 0;
      if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
          code != 200)
        ++failed;
    }
  const double s = Seconds(Clock::now() - t0);
  curl_easy_cleanup(h);
  if (failed) throw std::runtime_error("bare loop: " + std::to_string(failed) + " requests failed");
  return s;
}

double RunCore(TSMSSqlLite& store, int phones) {
  TGatewayRecordReader reader({}, std::chrono::milliseconds(0));
  const TReconcileWindow window{At(-36000), At(50399), {kRecordTypes.begin(), kRecordTypes.end()}};
  const auto t0 = Clock::now();
  const TReconcileReport r = Reconcile(store, window, reader);
  const double s = Seconds(Clock::now() - t0);
  if (r.rows != static_cast<std::size_t>(phones) || !r.Clean() || r.records != r.rows)
    throw std::runtime_error("reconcile: " + std::to_string(r.rows) + " rows, " + std::to_string(r.records) +
                             " records, clean " + std::to_string(r.Clean()));
  return s;
}

double RunCli(const std::string& dir) {
  const auto t0 = Clock::now();
  const auto r = test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir, "reconcile", "--from", kFrom, "--to", kTo}, "", dir,
                                  30 * 60 * 1000);
  const double s = Seconds(Clock::now() - t0);
  if (r.exitCode != 0)
    throw std::runtime_error("plovex-cli reconcile: exit " + std::to_string(r.exitCode) + "\n" + r.err);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  int phones = 10000, history = 6, reps = 1;
  bool quick = std::getenv("PLOVEX_BENCH_QUICK") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick")
      quick = true;
    else if (a == "--phones" && i + 1 < argc)
      phones = std::atoi(argv[++i]);
    else if (a == "--history" && i + 1 < argc)
      history = std::atoi(argv[++i]);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--phones N] [--history H] [--reps R] [--quick]\n", argv[0]);
      return 2;
    }
  }
  if (quick) phones = 1000;
  if (phones < 1 || history < 1 || reps < 1) return 2;
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::GatewaySim sim;
    test::TempDir dir;
    const TSMSConfig cfg = Config(sim.BaseUrl());
    SMSConfig() = cfg;
    test::WriteAll(dir.File("SMS.json"), cfg.ToJsonText());
    auto store = std::make_unique<TSMSSqlLite>(dir.File("sms.db3"));
    const auto f0 = Clock::now();
    Fill(sim, *store, phones, history);
    std::printf("%d phones, %d records each (page size %d), 3 types: %d first-page queries; filled in %.1f s\n", phones,
                history, kPageSize, 3 * phones, Seconds(Clock::now() - f0));
    std::fflush(stdout);
    for (int rep = 1; rep <= reps; ++rep) {
      sim.ClearRequests();
      const double bare = RunBare(sim.BaseUrl(), phones);
      sim.ClearRequests();
      const double core = RunCore(*store, phones);
      const std::size_t coreRequests = sim.Requests().size();
      sim.ClearRequests();
      store.reset(); // the command opens the file itself
      const double cli = RunCli(dir.Path());
      store = std::make_unique<TSMSSqlLite>(dir.File("sms.db3"));
      std::printf(
          "rep %d: bare libcurl %.2f s (%.0f req/s) | Reconcile() %.2f s, %zu requests, %.2fx bare | "
          "plovex-cli reconcile %.2f s, %.2fx bare\n",
          rep, bare, 3 * phones / bare, core, coreRequests, core / bare, cli, cli / bare);
      std::fflush(stdout);
    }
    curl_global_cleanup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
