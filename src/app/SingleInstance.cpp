#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace plovex {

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

// A connected socket to the name, or -1 when nobody listens there.
int ConnectTo(const QByteArray& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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
    for (;;) {
      const ssize_t n = ::read(FFd, chunk, sizeof chunk);
      if (n > 0) {
        FBuffer.append(chunk, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return Finish(); // the sender went away
    }
    if (FBuffer.size() < kHeaderBytes) return;
    TCopyData message;
    message.dwData = qFromLittleEndian<quint64>(FBuffer.constData());
    message.cbData = qFromLittleEndian<quint32>(FBuffer.constData() + 8);
    if (message.cbData > kMaxDataBytes) return Finish();
    if (FBuffer.size() < kHeaderBytes + qsizetype(message.cbData)) return;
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
TCopyData CopyDataOf(const QString& text) {
  TCopyData m;
  m.dwData = 0x4A;
  for (QChar c : text) {
    m.data.append(char(c.unicode() & 0xFF));
    m.data.append(char(c.unicode() >> 8));
  }
  m.data.append(2, '\0');
  m.cbData = quint32(m.data.size());
  return m;
}
} // namespace

TCopyData LoadMsgCopyData() { return CopyDataOf(QStringLiteral("LoadMsg")); }

TCopyData AutoMsgCopyData() { return CopyDataOf(QStringLiteral("AutoMsg")); }

QByteArray EncodeCopyData(const TCopyData& message) {
  QByteArray bytes(kHeaderBytes, '\0');
  qToLittleEndian<quint64>(message.dwData, bytes.data());
  qToLittleEndian<quint32>(message.cbData, bytes.data() + 8);
  return bytes + message.data;
}

QString SingleInstanceServerName() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/plovex-%1").arg(::getuid());
  QDir().mkpath(dir);
  return dir + QStringLiteral("/PLOVEX_CLASS");
}

bool SendCopyData(const QString& serverName, const TCopyData& message) {
  const int fd = ConnectTo(QFile::encodeName(serverName));
  if (fd < 0) return false;
  const QByteArray bytes = EncodeCopyData(message);
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  // Synchronous: wait for the answer however busy the other instance is; an
  // instance that goes away ends the wait.
  char reply[kReplyBytes];
  for (qsizetype got = 0; got < kReplyBytes;) {
    const ssize_t n = ::read(fd, reply + got, kReplyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  return true;
}

TSingleInstanceServer::TSingleInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {}

TSingleInstanceServer::~TSingleInstanceServer() { Close(); }

bool TSingleInstanceServer::Listen(const QString& serverName) {
  Close();
  const QByteArray path = QFile::encodeName(serverName);
  if (const int live = ConnectTo(path); live >= 0) {
    ::close(live);
    return false; // a live instance holds the name
  }
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return false;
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
    return false;
  }
  FListenFd = fd;
  FPath = path;
  FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TSingleInstanceServer::Accept);
  return true;
}

void TSingleInstanceServer::Accept() {
  for (;;) {
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    new TConnection(fd, FHandler, this);
  }
}

void TSingleInstanceServer::Close() {
  if (FListenFd < 0) return;
  delete FNotifier;
  FNotifier = nullptr;
  ::close(FListenFd);
  FListenFd = -1;
  ::unlink(FPath.constData());
}

} // namespace plovex
