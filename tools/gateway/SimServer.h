#pragma once

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "Gateway.h"
#include "SimFaults.h"

namespace plovex::sim {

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
  enum class Wait { Elapsed, Stopped, ClientLeft };

  void dispatch(const httplib::Request& req, httplib::Response& res);
  // The gateway operations and the helper endpoints (SimRoutes.cpp).
  Reply route(const httplib::Request& req, const std::string& rawPath, const std::vector<std::string>& segments);
  // The control endpoints, never faulted or recorded (SimRoutes.cpp).
  Reply control(const httplib::Request& req, const std::string& rawPath, const std::vector<std::string>& segments);
  static bool isControl(const std::vector<std::string>& segments);

  Json describeRequest(const httplib::Request& req, const std::string& path) const;
  void record(const Json& entry);
  // False when the server stopped during the wait.
  bool sleepFor(long long ms);
  // Like sleepFor, but also ends as soon as the client closes the connection.
  Wait holdFor(const httplib::Request& req, long long ms);

  Gateway& gateway_;
  httplib::Server server_;
  FaultPlan faults_;

  std::mutex logMutex_;
  std::vector<Json> requests_;
  std::ofstream recordStream_;

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
};

} // namespace plovex::sim
