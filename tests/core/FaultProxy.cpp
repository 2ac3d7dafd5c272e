#include "FaultProxy.h"

#include "GatewaySim.h"

#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

extern char** environ;
#endif

namespace plovex::test {

#ifdef _WIN32

// Under Wine the sim host starts it on the Linux side, as it does the gateway.
FaultProxy::FaultProxy(int upstreamPort, const std::vector<std::string>& faults) {
  const nlohmann::json request{{"upstream", upstreamPort}, {"faults", faults}};
  auto r = SimHost().Post("/spawn-proxy", request.dump(), "application/json");
  if (!r) throw std::runtime_error("the sim host did not answer: " + httplib::to_string(r.error()));
  if (r->status != 200) throw std::runtime_error("fault proxy did not start: " + r->body);
  const auto answer = nlohmann::json::parse(r->body);
  FHostId = answer.at("id").get<std::string>();
  FPort = answer.at("port").get<int>();
}

FaultProxy::~FaultProxy() {
  if (!FHostId.empty()) SimHost().Post("/stop", nlohmann::json{{"id", FHostId}}.dump(), "application/json");
}

#else

FaultProxy::FaultProxy(int upstreamPort, const std::vector<std::string>& faults) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args{PLOVEX_FAULT_PROXY_PATH, "--port",     "0",
                                "--exit-on-stdin-eof",   "--upstream", std::to_string(upstreamPort)};
  for (const std::string& f : faults) {
    args.push_back("--fault");
    args.push_back(f);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, PLOVEX_FAULT_PROXY_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  FStdin = in[1];
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the fault proxy");
  }
  FPid = pid;
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("fault proxy did not start: " + line);
  FPort = std::stoi(line.substr(5));
}

FaultProxy::~FaultProxy() {
  if (FStdin >= 0) ::close(FStdin);
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
}

#endif

std::string FaultProxy::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

} // namespace plovex::test
