#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plovex::sim::test {

// The simulator binary as a child process with its standard streams on pipes.
class SimProcess {
public:
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Reads the first stdout line; empty when none came within the limit.
  std::string readLine(std::chrono::milliseconds limit);
  // Everything still to come on stdout and stderr until both close.
  std::string drainStdout(std::chrono::milliseconds limit);
  std::string drainStderr(std::chrono::milliseconds limit);

  void closeStdin();
  void signal(int sig);
  // Exit status once the process ended within the limit; -1 for a signal death.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  bool reaped_ = false;
  std::string pendingOut_;
};

// A simulator started on --port 0 that ends with the test's process.
class RunningSim {
public:
  explicit RunningSim(std::vector<std::string> extraArgs = {});
  int port() const { return port_; }
  SimProcess& process() { return process_; }
  const std::string& portLine() const { return portLine_; }

private:
  SimProcess process_;
  std::string portLine_;
  int port_ = 0;
};

struct RunResult {
  std::optional<int> exitStatus;
  std::string out;
  std::string err;
};

// Runs the simulator to its end, e.g. for --help or a usage error.
RunResult runToEnd(const std::vector<std::string>& args);

} // namespace plovex::sim::test
