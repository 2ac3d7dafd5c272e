#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plovex::test {

// The test gateway (plovex-gateway-sim) as a child process on a free port of
// 127.0.0.1. It stops when this object goes (its standard input closes).
// The gateway is a Linux program: a Windows test asks the sim host
// (tests/windows/sim-host.py, at PLOVEX_SIM_HOST) to start and stop it.
class GatewaySim {
public:
  explicit GatewaySim(const std::vector<std::string>& extraArgs = {});
  ~GatewaySim();
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  // Answers the next `times` requests to path with a canned answer.
  void Fault(const nlohmann::json& fault);
  void ClearFaults();
  // The requests the gateway received, oldest first.
  nlohmann::json Requests();
  void ClearRequests();
  nlohmann::json State();
  // Back to the start-up state with the seed's sections on top.
  void Seed(const nlohmann::json& seed);
  // Adds or replaces templates, records and all else kept.
  void PutTemplates(const nlohmann::json& templates);
  // The send records of a phone, oldest first, each with its "unixMs" (on
  // the gateway's clock); with sinceMs only those at or after it.
  nlohmann::json SendRecords(const std::string& phone, std::optional<int64_t> sinceMs = std::nullopt);

private:
  httplib::Client& Control();

  int FPid = -1;       // Linux: the child
  int FStdin = -1;     // Linux: its standard input
  std::string FHostId; // Windows: the sim host's name for it
  int FPort = 0;
  std::unique_ptr<httplib::Client> FControl;
};

#ifdef _WIN32
// The sim host at PLOVEX_SIM_HOST ("127.0.0.1:<port>", set by
// tests/windows/run-suites.sh), which starts the Linux programs for a test
// under Wine.
httplib::Client SimHost();
// Asks the sim host to start a program (route "/spawn", "/spawn-proxy");
// sets its host name and port.
void SpawnOnSimHost(const char* route, const nlohmann::json& request, const char* what, std::string& hostId, int& port);
#else
// Starts a test program of ours that prints "PORT <n>" first and ends when
// its standard input closes; sets its pid, that input and the port.
void SpawnPortPrinter(std::vector<std::string> args, const char* what, int& pid, int& stdinFd, int& port);
#endif

} // namespace plovex::test
