// A preloaded library (LD_PRELOAD) that watches a program's syncs to disk.
// Each fsync and fdatasync is passed on, then logged with its number in the
// process, the monotonic clock and the path of its file descriptor to
// PLOVEX_SYNC_LOG (when set). With PLOVEX_SYNC_MARK_PORT and
// PLOVEX_SYNC_MARK_NAME set, a successful sync of a file of that name is
// also posted, with what the file holds, as "POST /__synced/<n>" to
// 127.0.0.1:<port> and its answer waited for before the sync returns: a
// gateway stand-in on that port then has, in its own request log, which
// content was on disk before which of the program's requests.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<unsigned long> gCount{0};

std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What the file holds now, read through a descriptor of its own.
std::string Content(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int own = ::open(link, O_RDONLY | O_CLOEXEC);
  if (own < 0) return {};
  std::string bytes;
  char buffer[8192];
  for (ssize_t n; (n = ::read(own, buffer, sizeof buffer)) > 0 && bytes.size() < (1u << 20);)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(own);
  return bytes;
}

// One request, its whole answer read: the stand-in has recorded it by then.
void PostMark(int port, unsigned long n, const std::string& path, const std::string& body) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string head = "POST /__synced/" + std::to_string(n) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                             "X-Synced-Path: " +
                             path + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (WriteAll(s, head.data(), head.size()) && WriteAll(s, body.data(), body.size())) {
      char buffer[4096];
      while (::read(s, buffer, sizeof buffer) > 0) {
      }
    }
  }
  ::close(s);
}

void Observe(const char* what, int fd, int rc) {
  const int savedErrno = errno;
  const unsigned long n = ++gCount;
  const std::string path = FdPath(fd);
  if (const char* log = std::getenv("PLOVEX_SYNC_LOG")) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string line = std::to_string(n) + '\t' + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + '\t' +
                             what + '\t' + path + '\t' + std::to_string(rc) + '\n';
    const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      WriteAll(out, line.data(), line.size());
      ::close(out);
    }
  }
  const char* port = std::getenv("PLOVEX_SYNC_MARK_PORT");
  const char* name = std::getenv("PLOVEX_SYNC_MARK_NAME");
  if (rc == 0 && port && name) {
    const std::size_t slash = path.rfind('/');
    if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0)
      PostMark(std::atoi(port), n, path, Content(fd));
  }
  errno = savedErrno;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const int rc = real(fd);
  Observe("fsync", fd, rc);
  return rc;
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  Observe("fdatasync", fd, rc);
  return rc;
}
