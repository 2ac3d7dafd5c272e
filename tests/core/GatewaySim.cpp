/*
 * Starts a test gateway, controls it over HTTP while a test runs, and ends it again. The port
 * comes back from the started program, through a pipe on Linux or in the sim host's JSON answer
 * under Wine, and both BaseUrl() and the control client are built on it. The test's calls go to
 * the gateway's /__sim/ routes through one client per object. On destruction the exit code is
 * checked, and a bad one ends the whole test process. The spawn helpers know nothing of the
 * gateway, so FaultProxy shares them.
 */
#include "GatewaySim.h"

#include "TestSupport.h"

#ifdef _WIN32
#include "Platform/Wide_win.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
extern char** environ;
#endif

namespace plovex::test {

namespace {

// The gateway ends with 0 on end of input or SIGTERM; anything else is a
// crash or a sanitizer finding, which must fail the test that started it.
[[noreturn]] void EndedAbnormally(const std::string& how) {
  std::fprintf(stderr, "plovex-gateway-sim ended abnormally (%s)\n", how.c_str());
  // _Exit runs no destructors or exit handlers and need not flush streams, so the output is
  // flushed first. An exception is no alternative: the callers are destructors, and one leaving
  // them would end in std::terminate.
  std::fflush(nullptr);
  std::_Exit(3);
}

} // namespace

#ifdef _WIN32

httplib::Client SimHost() {
  StartSockets();
  const std::optional<std::string> address = GetEnv("PLOVEX_SIM_HOST");
  const std::size_t colon = address ? address->rfind(':') : std::string::npos;
  if (colon == std::string::npos)
    throw std::runtime_error("PLOVEX_SIM_HOST is not set: run the suites through tests/windows/run-suites.sh");
  httplib::Client host(address->substr(0, colon), std::stoi(address->substr(colon + 1)));
  host.set_connection_timeout(10, 0);
  host.set_read_timeout(60, 0); // a stop waits for the gateway to end
  return host;
}

namespace {

// The test gateway runs on the Linux side: a file named to it goes by its
// Unix name, as Wine translates it.
std::string UnixFileName(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this function and that of Windows itself does not, so there the
  // pointer is null and the next line throws.
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) throw std::runtime_error("the test gateway's files need Wine's path translation");
  char* name = toUnix(plovex::Wide(windowsPath).c_str());
  if (!name) throw std::runtime_error("no Unix name for " + windowsPath);
  std::string result(name);
  // Wine allocates the name on the process heap and leaves freeing it to the caller; result
  // already holds a copy.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

} // namespace

void SpawnOnSimHost(const char* route, const nlohmann::json& request, const char* what, std::string& hostId,
                    int& port) {
  auto r = SimHost().Post(route, request.dump(), "application/json");
  // No result means that no HTTP answer came; a status other than 200 means the host did answer,
  // and its body goes into the message.
  if (!r) throw std::runtime_error("the sim host did not answer: " + httplib::to_string(r.error()));
  if (r->status != 200) throw std::runtime_error(std::string(what) + " did not start: " + r->body);
  const auto answer = nlohmann::json::parse(r->body);
  hostId = answer.at("id").get<std::string>();
  port = answer.at("port").get<int>();
}

GatewaySim::GatewaySim(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = extraArgs;
  // Only the value after one of these two flags is a path. Starting at 1 keeps args[k - 1] valid,
  // and an empty list skips the loop.
  for (std::size_t k = 1; k < args.size(); ++k)
    if (args[k - 1] == "--seed" || args[k - 1] == "--record") args[k] = UnixFileName(args[k]);
  SpawnOnSimHost("/spawn", nlohmann::json(args), "test gateway", FHostId, FPort);
}

GatewaySim::~GatewaySim() {
  FControl.reset();
  if (FHostId.empty()) return;
  auto r = SimHost().Post("/stop", nlohmann::json{{"id", FHostId}}.dump(), "application/json");
  if (!r) EndedAbnormally("the sim host did not answer the stop: " + httplib::to_string(r.error()));
  // With false as the last argument, a body that is not JSON gives a discarded value instead of an
  // exception, and is_object() then rejects it.
  const auto answer = nlohmann::json::parse(r->body, nullptr, false);
  if (r->status != 200 || !answer.is_object()) EndedAbnormally("the sim host said " + r->body);
  // {"exitCode": n, "signal": null} or, killed by a signal, {"exitCode": null, "signal": n}.
  const auto code = answer.find("exitCode");
  if (code == answer.end() || !code->is_number_integer() || code->get<int>() != 0) EndedAbnormally(answer.dump());
}

#else

void SpawnPortPrinter(std::vector<std::string> args, const char* what, int& pid, int& stdinFd, int& port) {
  int in[2], out[2];
  // O_CLOEXEC keeps these descriptors out of the child, while the copies made below as 0 and 1
  // stay open there. A child that inherited in[1] would hold its own input open and never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  // Once this side's copy of out[1] is closed, a child that dies early shows as end of file in the
  // loop below, not as a full timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdinFd = in[1];
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("cannot start the ") + what);
  }
  pid = child;

  // First line: "PORT <n>".
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // The 10 seconds apply to each wait, not to the whole loop. A timeout, end of file or read error
  // leaves with what has arrived, and the prefix check judges it.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Searching back from position 0 matches only at the start. For "PORT 40123\n", substr(5) is
  // "40123\n" and stoi stops at the line end.
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error(std::string(what) + " did not start: " + line);
  port = std::stoi(line.substr(5));
}

GatewaySim::GatewaySim(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args{PLOVEX_GATEWAY_SIM_PATH, "--port", "0", "--exit-on-stdin-eof"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  SpawnPortPrinter(std::move(args), "test gateway", FPid, FStdin, FPort);
}

GatewaySim::~GatewaySim() {
  if (FStdin >= 0) ::close(FStdin);
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // A death by signal fails the first test, a nonzero exit code the second. The number is the
    // raw status: on Linux, exit code 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) EndedAbnormally("wait status " + std::to_string(status));
  }
}

#endif

std::string GatewaySim::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

httplib::Client& GatewaySim::Control() {
  // Made on first use, when the constructor has already set FPort, and then kept for later calls.
  if (!FControl) {
    FControl = std::make_unique<httplib::Client>("127.0.0.1", FPort);
    FControl->set_read_timeout(10, 0);
  }
  return *FControl;
}

void GatewaySim::Fault(const nlohmann::json& fault) {
  auto r = Control().Post("/__sim/fault", fault.dump(), "application/json");
  if (!r || r->status != 200) throw std::runtime_error("setting a fault failed");
}

void GatewaySim::ClearFaults() { Control().Delete("/__sim/fault"); }

nlohmann::json GatewaySim::Requests() {
  auto r = Control().Get("/__sim/requests");
  if (!r) throw std::runtime_error("reading the request record failed");
  return nlohmann::json::parse(r->body);
}

void GatewaySim::ClearRequests() { Control().Delete("/__sim/requests"); }

nlohmann::json GatewaySim::State() {
  auto r = Control().Get("/__sim/state");
  if (!r) throw std::runtime_error("reading the state failed");
  return nlohmann::json::parse(r->body);
}

void GatewaySim::Seed(const nlohmann::json& seed) {
  auto r = Control().Post("/__sim/state", seed.dump(), "application/json");
  if (!r || r->status != 200) throw std::runtime_error("seeding the test gateway failed");
}

void GatewaySim::PutTemplates(const nlohmann::json& templates) {
  auto r = Control().Post("/__sim/templates", templates.dump(), "application/json");
  if (!r || r->status != 200) throw std::runtime_error("changing the test gateway's templates failed");
}

nlohmann::json GatewaySim::SendRecords(const std::string& phone, std::optional<int64_t> sinceMs) {
  std::string target = "/__sim/records?phone=" + phone;
  // Phone 138 with sinceMs 5 gives "/__sim/records?phone=138&since=5"; without sinceMs the gateway
  // gets no lower bound.
  if (sinceMs) target += "&since=" + std::to_string(*sinceMs);
  auto r = Control().Get(target);
  if (!r || r->status != 200) throw std::runtime_error("reading the send records failed");
  return nlohmann::json::parse(r->body);
}

} // namespace plovex::test
