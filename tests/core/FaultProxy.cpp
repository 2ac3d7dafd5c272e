/*
 * Ties the life of a proxy process to a C++ object. The constructor hands the gateway's port and
 * the fault list to a spawn helper from GatewaySim.cpp, which fills in the port and the handle
 * that the destructor needs: a host id under Wine, a pid and an input pipe elsewhere.
 */
#include "FaultProxy.h"

#include "GatewaySim.h"

#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace plovex::test {

#ifdef _WIN32

// Under Wine the sim host starts it on the Linux side, as it does the gateway.
FaultProxy::FaultProxy(int upstreamPort, const std::vector<std::string>& faults) {
  SpawnOnSimHost("/spawn-proxy", {{"upstream", upstreamPort}, {"faults", faults}}, "fault proxy", FHostId, FPort);
}

FaultProxy::~FaultProxy() {
  if (!FHostId.empty()) SimHost().Post("/stop", nlohmann::json{{"id", FHostId}}.dump(), "application/json");
}

#else

FaultProxy::FaultProxy(int upstreamPort, const std::vector<std::string>& faults) {
  std::vector<std::string> args{PLOVEX_FAULT_PROXY_PATH, "--port",     "0",
                                "--exit-on-stdin-eof",   "--upstream", std::to_string(upstreamPort)};
  // Each fault gets its own flag, in order: {"a", "b"} becomes --fault a --fault b.
  for (const std::string& f : faults) {
    args.push_back("--fault");
    args.push_back(f);
  }
  SpawnPortPrinter(std::move(args), "fault proxy", FPid, FStdin, FPort);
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
