// Batch overhead: SendBatch against plovex-gateway-sim, next to a bare
// libcurl loop that POSTs the same bodies with the same pauses, and the
// batch with a progress record (resume on) next to the batch without.
//   build/plovex_bench_batch [--recipients N] [--reps R] [--quick]
// Defaults: 1,000 recipients, 3 repetitions of each side (about 10 s a run).
// --quick (or PLOVEX_BENCH_QUICK=1): 100 recipients, 2 repetitions.
// The batch side is the real thing: store file and journal in a temp dir,
// the view's default pause (a 10 ms sleep) after every recipient.
//   build/plovex_bench_batch --sends N [--reps R]
// One send alone: N sends through the service a batch uses (one service,
// one content, a new phone each) against the bare handle POSTing the same
// bodies, no pause, no store; the two sides alternate in rounds of N.

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "Platform/Paths.h"
#include "Service/SendMessage.h"
#include "Shell/Batch.h"
#include "Shell/Progress.h"
#include "Shell/ShellView.h"
#include "TestSupport.h"

#include <curl/curl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plovex;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kContent[] = R"({"sms_template_code":"SMS_01","name":"张三","amount":"10","balance":"90"})";
// Enough balance that no send of any run hits "短信余额不足".
constexpr char kSeed[] = R"({"account":{"amount":100000000,"sendAmount":0,"totalAmount":100000000}})";
constexpr auto kPause = 10ms;

struct RunTimes {
  double totalMs = 0;
  double pausedMs = 0; // time spent inside the pauses
};

// The window's boxes, nothing recorded; pauses timed, the default sleep kept.
class BenchView final : public TTextShellView {
public:
  void Pause(std::chrono::milliseconds duration) override {
    const auto t0 = Clock::now();
    IShellView::Pause(duration);
    paused += Clock::now() - t0;
  }

  Clock::duration paused{};
};

std::string Phone(int i) { return std::to_string(13800000000LL + i); }

std::string PhoneText(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += Phone(i) + "\r\n";
  return text;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Back to a fresh account and an empty request record, so both sides meet
// the same server state.
void ResetSim(httplib::Client& control) {
  auto r = control.Post("/__sim/state", kSeed, "application/json");
  if (!r || r->status != 200) throw std::runtime_error("resetting the test gateway failed");
  control.Delete("/__sim/requests");
}

void PointConfigAt(const std::string& baseUrl) {
  TSMSConfig& cfg = SMSConfig();
  cfg = TSMSConfig{};
  cfg.account = {"demo", "demo123"};
  cfg.pageSize = 20;
  cfg.api = {baseUrl, "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
}

RunTimes RunBatch(int n, std::chrono::milliseconds pause, bool resume = false) {
  test::TempDir dir;
  SetProgramDir(dir.Path());
  OpenSMSLogStore(dir.File("sms.db3"));
  if (!SMSLogStore()) throw std::runtime_error("store did not open: " + SMSLogStoreError());
  BenchView view;
  view.phone = PhoneText(n);
  view.message = kContent;
  TBatchOptions options;
  options.pause = pause;
  if (resume) options.resume = TResumeOptions{dir.File(kProgressFileName)};

  const auto t0 = Clock::now();
  const TBatchSummary s = SendBatch(view, options);
  const auto t1 = Clock::now();

  CloseSMSLogStore();
  SetProgramDir("");
  if (s.total != static_cast<std::size_t>(n) || s.accepted != s.total)
    throw std::runtime_error("batch: " + std::to_string(s.accepted) + " of " + std::to_string(n) + " accepted");
  return {Ms(t1 - t0), Ms(view.paused)};
}

size_t CollectBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The floor: one keep-alive handle, the client's headers, the recorded
// bodies, the same pause; the answer is only checked for acceptance.
RunTimes RunBare(const std::string& url, const std::vector<std::string>& bodies, std::chrono::milliseconds pause) {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept: application/json, text/plain; q=0.9, text/html;q=0.8,",
                           "Accept-Charset: UTF-8, *;q=0.8", "Expect:", "Content-Type: application/json"})
    headers = curl_slist_append(headers, line);
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Plovex/0.1 (SMS gateway client)");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

  int refused = 0;
  Clock::duration paused{};
  const auto t0 = Clock::now();
  for (const std::string& body : bodies) {
    answer.clear();
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    long code = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        code != 200 || answer.find(R"("message":"")") == std::string::npos)
      ++refused;
    const auto p0 = Clock::now();
    std::this_thread::sleep_for(pause); // what IShellView::Pause does
    paused += Clock::now() - p0;
  }
  const auto t1 = Clock::now();

  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (refused) throw std::runtime_error("bare loop: " + std::to_string(refused) + " requests not accepted");
  return {Ms(t1 - t0), Ms(paused)};
}

// The bodies the batch put on the wire, in order, from the gateway's record.
std::vector<std::string> RecordedBodies(httplib::Client& control, int n) {
  auto r = control.Get("/__sim/requests");
  if (!r || r->status != 200) throw std::runtime_error("reading the request record failed");
  std::vector<std::string> bodies;
  for (const auto& req : nlohmann::json::parse(r->body))
    if (req.value("path", "") == "/sms/send") bodies.push_back(req.at("body").get<std::string>());
  if (static_cast<int>(bodies.size()) != n) throw std::runtime_error("unexpected number of recorded sends");
  return bodies;
}

struct Stats {
  double mean = 0, min = 0, max = 0;
};
Stats Summarise(const std::vector<double>& v) {
  Stats s{0, *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}

// The test gateway with an account that never runs short, and the
// configuration pointed at it.
struct FundedSim {
  FundedSim() {
    test::WriteAll(seedDir.File("seed.json"), kSeed);
    sim = std::make_unique<test::GatewaySim>(std::vector<std::string>{"--seed", seedDir.File("seed.json")});
    control = std::make_unique<httplib::Client>("127.0.0.1", sim->Port());
    control->set_read_timeout(30, 0);
    PointConfigAt(sim->BaseUrl());
    url = sim->BaseUrl() + "/sms/send";
  }

  test::TempDir seedDir;
  std::unique_ptr<test::GatewaySim> sim;
  std::unique_ptr<httplib::Client> control;
  std::string url;
};

int Run(int n, int reps) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FundedSim funded;
  httplib::Client& control = *funded.control;
  const std::string& url = funded.url;

  // Warm-up without pauses; its record gives the bare loop the batch's exact bodies.
  ResetSim(control);
  const RunTimes warmBatch = RunBatch(n, 0ms);
  const std::vector<std::string> bodies = RecordedBodies(control, n);
  ResetSim(control);
  const RunTimes warmBare = RunBare(url, bodies, 0ms);

  std::printf("recipients %d, pause %lld ms, repetitions %d (alternating order)\n", n,
              static_cast<long long>(kPause.count()), reps);
  std::printf("warm-up without pauses: batch %.4f ms, bare %.4f ms per recipient\n\n", warmBatch.totalMs / n,
              warmBare.totalMs / n);
  std::printf("%-4s %-6s %12s %12s %16s\n", "rep", "side", "total ms", "paused ms", "work ms/recip");
  std::vector<double> batchTotal, bareTotal, batchWork, bareWork, resumeTotal;
  for (int r = 0; r < reps; ++r) {
    // Rotate which side goes first, so drift hits them alike.
    for (int turn = 0; turn < 3; ++turn) {
      const int side = (turn + r) % 3; // 0 batch, 1 bare, 2 batch with resume on
      ResetSim(control);
      const RunTimes t = side == 1 ? RunBare(url, bodies, kPause) : RunBatch(n, kPause, side == 2);
      if (side == 2) {
        resumeTotal.push_back(t.totalMs);
      } else {
        (side == 0 ? batchTotal : bareTotal).push_back(t.totalMs);
        (side == 0 ? batchWork : bareWork).push_back((t.totalMs - t.pausedMs) / n);
      }
      std::printf("%-4d %-6s %12.1f %12.1f %16.4f\n", r + 1, side == 0 ? "batch" : side == 1 ? "bare" : "resume",
                  t.totalMs, t.pausedMs, (t.totalMs - t.pausedMs) / n);
      std::fflush(stdout);
    }
  }

  const Stats b = Summarise(batchTotal), f = Summarise(bareTotal);
  const Stats bw = Summarise(batchWork), fw = Summarise(bareWork);
  std::printf("\nbatch total   mean %.1f ms (min %.1f, max %.1f)\n", b.mean, b.min, b.max);
  std::printf("bare  total   mean %.1f ms (min %.1f, max %.1f)\n", f.mean, f.min, f.max);
  std::printf("per recipient: batch %.4f ms, bare %.4f ms\n", b.mean / n, f.mean / n);
  std::printf("overhead above the bare loop: %.4f ms per recipient (means), %.4f ms (mins)\n", (b.mean - f.mean) / n,
              (b.min - f.min) / n);
  std::printf("ratio batch/bare (total time): %.4f\n", b.mean / f.mean);
  std::printf("outside the pauses: batch %.4f ms, bare %.4f ms per recipient (ratio %.2f)\n", bw.mean, fw.mean,
              bw.mean / fw.mean);
  std::printf("aim: overhead <= 0.5 ms per recipient -> %s\n", (b.mean - f.mean) / n <= 0.5 ? "met" : "NOT met");
  const Stats rs = Summarise(resumeTotal);
  std::printf("\nresume total  mean %.1f ms (min %.1f, max %.1f)\n", rs.mean, rs.min, rs.max);
  std::printf("progress record above the batch: %.4f ms per recipient (means), %.4f ms (mins); ratio %.4f\n",
              (rs.mean - b.mean) / n, (rs.min - b.min) / n, rs.mean / b.mean);
  std::printf("aim: progress record <= 1 ms per recipient -> %s\n", (rs.mean - b.mean) / n <= 1.0 ? "met" : "NOT met");

  // What the start line before each request adds: one unsynced write, timed
  // alone (the batch totals above move by more than that with the load).
  {
    test::TempDir lines;
    std::vector<std::string> phones;
    for (int i = 0; i < n; ++i) phones.push_back(Phone(i));
    const std::string path = lines.File(kProgressFileName);
    TProgressLog log(path, BatchKey(kContent, phones), phones, TProgressRecovery{}, 1, MessageKey(kContent));
    std::vector<double> perLine;
    for (int r = 0; r < reps; ++r) {
      const auto t0 = Clock::now();
      for (int i = 0; i < n; ++i) log.Begin(static_cast<std::size_t>(i), phones[static_cast<std::size_t>(i)], 1);
      perLine.push_back(Ms(Clock::now() - t0) / n);
    }
    log.Close(false);
    const double line = *std::min_element(perLine.begin(), perLine.end());
    const double bareWorkMs = Summarise(bareWork).mean;
    std::printf("\nstart line before each request: %.4f ms (best of %d rounds of %d); ratio to the bare request's "
                "work %.4f\n",
                line, reps, n, line / bareWorkMs);
    std::printf("aim: start line <= 0.05 ms per recipient -> %s\n", line <= 0.05 ? "met" : "NOT met");
  }
  curl_global_cleanup();
  return 0;
}


// N sends through the batch's service, one content, a new phone each.
double RunServiceSends(int n) {
  const std::shared_ptr<ISendMessage> service = CreateSendMessage();
  TSMSMessage message;
  message.Content = kContent;
  std::vector<std::string> phones;
  for (int i = 0; i < n; ++i) phones.push_back(Phone(i));
  int refused = 0;
  const auto t0 = Clock::now();
  for (const std::string& phone : phones) {
    message.PhoneNum = phone;
    TJsonValue answer;
    if (!service->Send(message, answer) || !answer.IsAssigned()) ++refused;
  }
  const auto t1 = Clock::now();
  if (refused) throw std::runtime_error("service: " + std::to_string(refused) + " sends not accepted");
  return Ms(t1 - t0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int RunSends(int n, int reps) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FundedSim funded;
  httplib::Client& control = *funded.control;
  const std::string& url = funded.url;

  // Warm-up; its record gives the bare loop the service's exact bodies.
  ResetSim(control);
  RunServiceSends(n);
  const std::vector<std::string> bodies = RecordedBodies(control, n);
  ResetSim(control);
  RunBare(url, bodies, 0ms);

  std::printf("one send: %d sends a round, %d rounds of each side (alternating order)\n", n, reps);
  std::printf("%-5s %16s %16s %8s\n", "round", "service us/send", "bare us/send", "ratio");
  std::vector<double> service, bare, ratio;
  for (int r = 0; r < reps; ++r) {
    double t[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool svc = (side == 0) == (r % 2 == 0);
      ResetSim(control);
      t[svc ? 0 : 1] = (svc ? RunServiceSends(n) : RunBare(url, bodies, 0ms).totalMs) * 1000.0 / n;
    }
    service.push_back(t[0]);
    bare.push_back(t[1]);
    ratio.push_back(t[0] / t[1]);
    std::printf("%-5d %16.2f %16.2f %8.3f\n", r + 1, t[0], t[1], t[0] / t[1]);
    std::fflush(stdout);
  }
  std::printf("\nmedian: service %.2f us, bare %.2f us per send; ratio service/bare %.3f (pairwise median; min %.3f)\n",
              Median(service), Median(bare), Median(ratio), *std::min_element(ratio.begin(), ratio.end()));
  std::printf("aim: ratio <= 1.15 -> %s\n", Median(ratio) <= 1.15 ? "met" : "NOT met");
  curl_global_cleanup();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  int n = 1000, reps = 3, sends = 0;
  const char* quickEnv = std::getenv("PLOVEX_BENCH_QUICK");
  if (quickEnv && *quickEnv && std::strcmp(quickEnv, "0") != 0) n = 100, reps = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick")
      n = 100, reps = 2;
    else if (a == "--recipients" && i + 1 < argc)
      n = std::atoi(argv[++i]);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else if (a == "--sends" && i + 1 < argc)
      sends = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--recipients N] [--reps R] [--quick] | --sends N [--reps R]\n", argv[0]);
      return 2;
    }
  }
  // Bounded: each run is at least n pauses long; rounds of sends have none.
  if (n < 1 || n > 100000 || reps < 1 || reps > (sends ? 500 : 20)) {
    std::fprintf(stderr, "recipients must be 1..100000 and reps 1..20 (1..500 with --sends)\n");
    return 2;
  }
  if (sends < 0 || sends > 100000) {
    std::fprintf(stderr, "sends must be 1..100000\n");
    return 2;
  }
  try {
    return sends ? RunSends(sends, reps) : Run(n, reps);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plovex_bench_batch: %s\n", e.what());
    return 1;
  }
}
