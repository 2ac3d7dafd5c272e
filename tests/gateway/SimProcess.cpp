/*
 * Runs the simulator binary as a child process and talks to it through three pipes. SimProcess
 * spawns it, collects its output against deadlines and, when destroyed, stops it and turns an
 * unclean end into a test failure. An unfinished line waits in pendingOut_ for the next read, and
 * reaped_ keeps a pid that is already gone from being signalled. RunningSim builds on this for a
 * server that reports its port, runToEnd for a run that ends by itself.
 */
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace plovex::sim::test {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is available until EOF or the deadline.
std::string drain(int& fd, std::string pending, Clock::time_point deadline) {
  while (fd >= 0 && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A remainder under a millisecond rounds to 0, which would make the loop spin, so the wait is
    // at least 1 ms. A poll that times out or is interrupted goes round again; the deadline ends
    // it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      closeFd(fd);
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  return pending;
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child: if it inherited in[1], closing stdin
  // here would never give it an EOF. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argvText{PLOVEX_GATEWAY_SIM_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argvText is complete, as growing it could move the strings.
  for (auto& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, PLOVEX_GATEWAY_SIM_PATH, &actions, nullptr, argv.data(), environ);
  // The child's ends are closed here whatever rc says: while this process held a write end, drain
  // would never see EOF.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " PLOVEX_GATEWAY_SIM_PATH);
  }
}

SimProcess::~SimProcess() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    // A stop request ends the simulator with 0; anything else is a crash or a
    // sanitizer finding, which must fail the test.
    const auto status = waitExit(std::chrono::seconds(10));
    if (!status) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ADD_FAILURE() << "the simulator did not stop on SIGTERM";
    } else if (*status != 0) {
      ADD_FAILURE() << "the simulator ended with " << *status << ": " << drainStderr(std::chrono::seconds(2));
    }
  }
  closeFd(stdin_);
  closeFd(stdout_);
  closeFd(stderr_);
}

std::string SimProcess::readLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (pendingOut_.find('\n') == std::string::npos && stdout_ >= 0 && Clock::now() < deadline) {
    pollfd p{stdout_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c;
    // One byte at a time, so nothing behind the newline leaves the pipe.
    const ssize_t got = ::read(stdout_, &c, 1);
    if (got <= 0) {
      closeFd(stdout_);
      break;
    }
    pendingOut_.push_back(c);
  }
  const auto newline = pendingOut_.find('\n');
  if (newline == std::string::npos) return {};
  std::string line = pendingOut_.substr(0, newline + 1);
  pendingOut_.erase(0, newline + 1);
  return line;
}

std::string SimProcess::drainStdout(std::chrono::milliseconds limit) {
  std::string all = drain(stdout_, std::move(pendingOut_), Clock::now() + limit);
  pendingOut_.clear();
  return all;
}

std::string SimProcess::drainStderr(std::chrono::milliseconds limit) {
  return drain(stderr_, {}, Clock::now() + limit);
}

void SimProcess::closeStdin() { closeFd(stdin_); }

void SimProcess::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// Looks at least once, even with a limit of 0. The status is handed out once: after that reaped_
// is set and the answer is nullopt, as on a timeout.
std::optional<int> SimProcess::waitExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

RunningSim::RunningSim(std::vector<std::string> extraArgs)
    : process_([&] {
        std::vector<std::string> args{"--port", "0", "--exit-on-stdin-eof"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
      }()) {
  portLine_ = process_.readLine(std::chrono::seconds(10));
  // Throwing here still stops the child, since process_ is complete and gets destroyed.
  if (portLine_.rfind("PORT ", 0) != 0)
    throw std::runtime_error("the simulator printed no PORT line: " + portLine_ +
                             process_.drainStderr(std::chrono::seconds(1)));
  // "PORT 40213\n" gives 40213: five characters are skipped and stoi stops at the newline.
  port_ = std::stoi(portLine_.substr(5));
}

RunResult runToEnd(const std::vector<std::string>& args) {
  SimProcess process(args);
  process.closeStdin();
  RunResult result;
  // Output is drained before the wait, because a child blocked on a full pipe would never exit.
  result.out = process.drainStdout(std::chrono::seconds(10));
  result.err = process.drainStderr(std::chrono::seconds(2));
  result.exitStatus = process.waitExit(std::chrono::seconds(5));
  return result;
}

} // namespace plovex::sim::test
