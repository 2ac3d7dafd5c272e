#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>

#include "Gateway.h"

namespace plovex::sim {

// A canned answer that replaces the normal one for the next `times` requests.
struct Fault {
  std::string path;                  // exact request path, or a prefix ending in "*"
  std::optional<std::string> method; // any method when absent
  std::optional<int> status;         // absent: answer normally after the delay
  std::string body;
  std::optional<std::string> contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  long long delayMs = 0;
  long long times = 1; // -1: until cleared
  // The answer's body is cut after this many bytes and the connection reset.
  std::optional<long long> resetAfter;
  // The answer's body re-encoded from UTF-8 into this charset.
  std::optional<std::string> charset;
};

// Faults drawn at random for the gateway operations (paths under /sms/).
struct RandomFaults {
  double rate = 0; // share of requests faulted, 0..1
  unsigned long long seed = 1;
  std::vector<std::string> kinds; // a subset of randomFaultKinds()
};

// Every kind a random fault can take, in the order --help lists them.
const std::vector<std::string>& randomFaultKinds();
// The canned fault of one kind.
Fault faultOfKind(const std::string& kind);

// Parses the body of POST /__sim/fault; throws std::invalid_argument.
Fault parseFault(const Json& document);
Json faultToJson(const Fault& fault);

class SimServer {
public:
  // recordFile may be empty: requests are then kept in memory only.
  SimServer(Gateway& gateway, const std::string& recordFile);

  // Before bind(): faults drawn for a share of the gateway requests.
  void setRandomFaults(const RandomFaults& plan);

  // Binds 127.0.0.1; returns the port, or -1 when binding failed.
  int bind(int port);
  // Serves until stop(); false when serving could not start.
  bool run();
  // Safe from any thread; also cuts injected delays short.
  void stop();

private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  Reply route(const httplib::Request& req, const std::string& rawPath, const std::vector<std::string>& segments);
  Reply control(const httplib::Request& req, const std::string& rawPath, const std::vector<std::string>& segments);

  Json describeRequest(const httplib::Request& req, const std::string& path) const;
  void record(const Json& entry);
  std::optional<Fault> takeFault(const std::string& method, const std::string& path);
  std::optional<Fault> drawRandomFault(const std::string& path);
  Json randomFaultReport();
  // False when the server stopped during the wait.
  bool sleepFor(long long ms);

  Gateway& gateway_;
  httplib::Server server_;

  std::mutex logMutex_;
  std::vector<Json> requests_;
  std::ofstream recordStream_;

  std::mutex faultMutex_;
  std::deque<Fault> faults_;
  RandomFaults random_;
  std::mt19937_64 randomEngine_;
  long long randomSeen_ = 0;
  std::map<std::string, long long> randomInjected_;

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
};

} // namespace plovex::sim
