#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace plovex::test {

// The test gateway (plovex-gateway-sim) as a child process on a free port of
// 127.0.0.1. It stops when this object goes (its standard input closes).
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

private:
  httplib::Client& Control();

  int FPid = -1;
  int FStdin = -1;
  int FPort = 0;
  std::unique_ptr<httplib::Client> FControl;
};

} // namespace plovex::test
