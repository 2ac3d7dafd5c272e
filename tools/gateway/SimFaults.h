#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Gateway.h"

namespace plovex::sim {

// When a delayed request is handled, relative to its delay.
enum class Hold {
  Before, // handled when the delay ends, and not at all if the client left meanwhile
  After,  // handled at once; only the answer waits
};

// A canned answer that replaces the normal one for the next `times` requests.
struct Fault {
  std::string path;                  // exact request path, or a prefix ending in "*"
  std::optional<std::string> method; // any method when absent
  std::optional<int> status;         // absent: answer normally after the delay
  std::string body;
  std::optional<std::string> contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  long long delayMs = 0;
  // Absent: the request is handled when the delay ends, client or not.
  std::optional<Hold> hold;
  long long times = 1; // -1: until cleared
  // The answer's body is cut after this many bytes and the connection reset.
  std::optional<long long> resetAfter;
  // The answer's body re-encoded from UTF-8 into this charset.
  std::optional<std::string> charset;
  // The normal answer's first record-list entry (sendMessageDTOS.content)
  // is left out, every other member as it was.
  bool dropFirst = false;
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

// The queued faults and the random plan, shared by the server's workers.
class FaultPlan {
public:
  void setRandom(const RandomFaults& plan);

  // Returns how many faults are now pending.
  std::size_t add(Fault fault);
  // Returns how many were cleared.
  std::size_t clear();
  Json pending();

  // The first queued fault matching the request, counted down.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  // A random fault for a gateway request, or none.
  std::optional<Fault> draw(const std::string& path);
  Json randomReport();

private:
  std::mutex mutex_;
  std::deque<Fault> queued_;
  RandomFaults random_;
  std::mt19937_64 engine_;
  long long seen_ = 0;
  std::map<std::string, long long> injected_;
};

} // namespace plovex::sim
