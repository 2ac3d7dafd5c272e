#include "TestSupport.h"

#include "Platform/CodePage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plovex::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "plovex-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

ScopedRecorder::ScopedRecorder() : FRecorder(std::make_shared<RecordingNotifier>()) { SetUserNotifier(FRecorder); }
ScopedRecorder::~ScopedRecorder() { SetUserNotifier(nullptr); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> JournalTexts(const std::string& path) {
  std::vector<std::string> texts;
  const std::string text = LegacyToUtf8(ReadAll(path));
  constexpr std::string_view kOpen = " Log: [";
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    const std::size_t end = text.find("]\r\n", at);
    texts.push_back(text.substr(at + kOpen.size(), end - at - kOpen.size()));
    at = end;
  }
  return texts;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input, const std::string& workingDir,
                         int timeoutMs) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe(inPipe) || ::pipe(outPipe) || ::pipe(errPipe)) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) [[maybe_unused]]
    auto n = ::write(inPipe[1], input.data(), input.size());
  ::close(inPipe[1]);

  ProcessResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto waitMs = [&] {
    if (timeoutMs <= 0) return 30000;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  };
  while (open > 0 && ::poll(fds, 2, waitMs()) > 0) {
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      } else {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  if (timeoutMs > 0 && open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int k = 0; k < 2; ++k)
    if (fds[k].fd >= 0) ::close(fds[k].fd);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ScopedZone::ScopedZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) {
    FHadZone = true;
    FOld = old;
  }
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedZone::~ScopedZone() {
  if (FHadZone)
    ::setenv("TZ", FOld.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TSMSConfig GatewayConfig(const std::string& baseUri) {
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  cfg.pageSize = 20;
  cfg.api = {baseUri, "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  return cfg;
}

ProgramFolder::ProgramFolder(const std::string& program) {
  if (!program.empty()) std::filesystem::copy_file(program, Program());
}

void ProgramFolder::WriteConfig(const TSMSConfig& cfg) const { WriteAll(File("SMS.json"), cfg.ToJsonText()); }
void ProgramFolder::WriteIntake(const std::string& bytes) const { WriteAll(File("sms.txt"), bytes); }

std::vector<std::string> ProgramFolder::Journal() const {
  if (!std::filesystem::is_regular_file(File("smsLog.txt"))) return {};
  return JournalTexts(File("smsLog.txt"));
}

void UseHeadlessRuntime(const TempDir& runtime) {
  ::chmod(runtime.Path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
}

} // namespace plovex::test
