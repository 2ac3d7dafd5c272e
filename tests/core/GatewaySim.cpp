#include "GatewaySim.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace plovex::test {

GatewaySim::GatewaySim(const std::vector<std::string>& extraArgs) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args{PLOVEX_GATEWAY_SIM_PATH, "--port", "0", "--exit-on-stdin-eof"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, PLOVEX_GATEWAY_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  FStdin = in[1];
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the test gateway");
  }
  FPid = pid;

  // First line: "PORT <n>".
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("test gateway did not start: " + line);
  FPort = std::stoi(line.substr(5));
}

GatewaySim::~GatewaySim() {
  if (FStdin >= 0) ::close(FStdin);
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // The gateway ends with 0 on end of input or SIGTERM; anything else is a
    // crash or a sanitizer finding, which must fail the test that started it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "plovex-gateway-sim ended abnormally (wait status %d)\n", status);
      std::fflush(nullptr);
      std::_Exit(3);
    }
  }
}

std::string GatewaySim::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

httplib::Client& GatewaySim::Control() {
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
  if (sinceMs) target += "&since=" + std::to_string(*sinceMs);
  auto r = Control().Get(target);
  if (!r || r->status != 200) throw std::runtime_error("reading the send records failed");
  return nlohmann::json::parse(r->body);
}

} // namespace plovex::test
