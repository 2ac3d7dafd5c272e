// The hand-off on Linux: a Unix stream socket in the user's runtime folder
// stands for the window class.
#ifndef _WIN32
#include "app/SingleInstance.h"

#include "Platform/Files.h"
#include "Platform/Sha256.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace plovex {

namespace fs = std::filesystem;

namespace {
constexpr qsizetype kHeaderBytes = 12;
constexpr qsizetype kReplyBytes = 4;
// The hand-off carries 16 bytes; anything far beyond is not one of ours.
constexpr quint32 kMaxDataBytes = 64 * 1024;

bool MakeAddress(const QByteArray& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.isEmpty() || path.size() >= qsizetype(sizeof addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.constData(), path.size());
  return true;
}

// A connected, non-blocking socket to the name, or -1 when nobody listens
// there. `busy` is set when a listener exists but takes no more connections
// (its queue is full): alive, and not answering.
int ConnectTo(const QByteArray& path, bool* busy = nullptr) {
  if (busy) *busy = false;
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (busy) *busy = errno == EAGAIN;
    ::close(fd);
    return -1;
  }
  return fd;
}

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes; false on the latter.
bool WaitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true; // let the read or write report it
  }
}

// One message from one connection, read as its bytes arrive on the
// user-interface thread; answered once the handler has run.
class TConnection : public QObject {
public:
  TConnection(int fd, const TSingleInstanceServer::Handler& handler, QObject* parent)
      : QObject(parent), FFd(fd), FHandler(handler), FNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(FNotifier, &QSocketNotifier::activated, this, &TConnection::Read);
  }
  ~TConnection() override { ::close(FFd); }

private:
  void Read() {
    char chunk[4096];
    bool ended = false;
    for (;;) {
      const ssize_t n = ::read(FFd, chunk, sizeof chunk);
      if (n > 0) {
        FBuffer.append(chunk, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The sender went away; a whole message it left is still handled (a
      // start that stopped waiting still asked for the window).
      ended = true;
      break;
    }
    if (FBuffer.size() < kHeaderBytes) return ended ? Finish() : void();
    TCopyData message;
    message.dwData = qFromLittleEndian<quint64>(FBuffer.constData());
    message.cbData = qFromLittleEndian<quint32>(FBuffer.constData() + 8);
    if (message.cbData > kMaxDataBytes) return Finish();
    if (FBuffer.size() < kHeaderBytes + qsizetype(message.cbData)) return ended ? Finish() : void();
    message.data = FBuffer.mid(kHeaderBytes, message.cbData);
    FNotifier->setEnabled(false);
    FHandler(message);
    const char reply[kReplyBytes] = {0, 0, 0, 0}; // the message's result stays 0
    [[maybe_unused]] const ssize_t written = ::send(FFd, reply, kReplyBytes, MSG_NOSIGNAL);
    Finish();
  }
  void Finish() {
    FNotifier->setEnabled(false);
    deleteLater();
  }

  int FFd;
  TSingleInstanceServer::Handler FHandler;
  QSocketNotifier* FNotifier;
  QByteArray FBuffer;
};
} // namespace

namespace {
// The program folder as the channel knows it: its real path, every link on
// the way followed, so that a start through a link to the folder reaches the
// folder's window, and two folders never share one. A folder that cannot be
// found (it need not exist to be named) is written out instead: absolute,
// without "." parts, repeated or trailing slashes; a ".." is taken back only
// after a part that is no link, since after a link it leads elsewhere than
// the text says.
std::string ChannelFolder(const std::string& programDir) {
  if (std::string real = RealFolderPath(programDir); !real.empty()) return real;
  std::error_code ec;
  const fs::path absolute = fs::absolute(programDir, ec);
  std::vector<std::string> parts;
  const auto joined = [&parts] {
    std::string path;
    for (const std::string& part : parts) path += '/' + part;
    return path.empty() ? std::string("/") : path;
  };
  for (const fs::path& element : (ec ? fs::path(programDir) : absolute).relative_path()) {
    const std::string part = element.string();
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
      continue;
    }
    if (parts.empty()) continue; // "/.." is "/"
    struct stat st {};
    if (parts.back() != ".." && !(::lstat(joined().c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      parts.pop_back();
    else
      parts.push_back(part);
  }
  return joined();
}

} // namespace

bool IsPrivateFolder(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir);
  if (path.isEmpty()) return false;
  if (::mkdir(path.constData(), 0700) == 0) {
    ::chmod(path.constData(), 0700); // whatever the umask took away
  } else if (errno != EEXIST) {
    return false;
  }
  // Another user who owns the path (or a link to elsewhere) could stand in
  // for the running instance and never answer.
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

QString SingleInstanceServerName(const std::string& programDir) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    // A folder under the shared temporary folder, whoever made it.
    if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/plovex-%1").arg(::geteuid());
    if (!IsPrivateFolder(dir)) {
      std::cerr << "plovex: 文件夹 " << QFile::encodeName(dir).constData()
                << " 不是本用户专用的 (所有者或权限不对), 本次不与已运行的Plovex联系" << std::endl;
      return {};
    }
  } else {
    QDir().mkpath(dir);
  }
  TSha256 sha;
  sha.Update(ChannelFolder(programDir));
  return dir + QStringLiteral("/PLOVEX_CLASS-") + QString::fromLatin1(sha.HexDigest().substr(0, 16));
}

THandOff HandOff(const QString& serverName, const TCopyData& message, std::chrono::milliseconds answerLimit) {
  bool busy = false;
  const int fd = ConnectTo(QFile::encodeName(serverName), &busy);
  const auto noAnswer = [&] {
    std::cerr << "plovex: 正在运行的Plovex在" << answerLimit.count() / 1000.0 << "秒内没有应答, 本程序自行运行"
              << std::endl;
    return THandOff::NoAnswer;
  };
  if (fd < 0) return busy ? noAnswer() : THandOff::NoInstance;
  // Synchronous, as long as the other instance is merely busy; but a peer
  // that accepts and never answers must not hold every start for good.
  const Clock::time_point deadline = Clock::now() + answerLimit;
  const QByteArray bytes = EncodeCopyData(message);
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitUntil(fd, POLLOUT, deadline)) continue;
      ::close(fd);
      return noAnswer();
    }
    break; // the other instance went away
  }
  // An instance that goes away ends the wait as well.
  char reply[kReplyBytes];
  for (qsizetype got = 0; got < kReplyBytes;) {
    const ssize_t n = ::read(fd, reply + got, kReplyBytes - got);
    if (n > 0) {
      got += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitUntil(fd, POLLIN, deadline)) continue;
      ::close(fd);
      return noAnswer();
    }
    break;
  }
  ::close(fd);
  return THandOff::Handled;
}

struct TSingleInstanceServer::TChannel {
  int listenFd = -1;
  int lockFd = -1;
  QSocketNotifier* notifier = nullptr;
  QByteArray path;
};

TSingleInstanceServer::TSingleInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {}

TSingleInstanceServer::~TSingleInstanceServer() { Close(); }

bool TSingleInstanceServer::Listen(const QString& serverName) {
  Close();
  const QByteArray path = QFile::encodeName(serverName);
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return false;
  // The claim: whoever holds the lock owns the name, so the test below and
  // the unlink cannot interleave with another instance's.
  const QByteArray lockPath = path + ".lock";
  const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return false; // a live instance holds or is taking the name
  }
  bool busy = false;
  if (const int live = ConnectTo(path, &busy); live >= 0 || busy) {
    if (live >= 0) ::close(live);
    ::close(lock);
    return false; // a live instance holds the name (one that took no lock)
  }
  ::unlink(path.constData()); // left by an instance that died
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only the same user may signal this instance (the runtime folder is the
  // user's own as well).
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 16) != 0) {
    ::close(fd);
    ::close(lock);
    return false;
  }
  FChannel = std::make_unique<TChannel>();
  FChannel->listenFd = fd;
  FChannel->lockFd = lock;
  FChannel->path = path;
  FChannel->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(FChannel->notifier, &QSocketNotifier::activated, this, [this] {
    for (;;) {
      const int client = ::accept4(FChannel->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      new TConnection(client, FHandler, this);
    }
  });
  return true;
}

void TSingleInstanceServer::Close() {
  if (!FChannel) return;
  delete FChannel->notifier;
  ::close(FChannel->listenFd);
  ::unlink(FChannel->path.constData());
  // The lock file stays: removing it would let a newcomer lock a fresh file
  // while another still waits on this one.
  ::close(FChannel->lockFd);
  FChannel.reset();
}

} // namespace plovex

#endif
