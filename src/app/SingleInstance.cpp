#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

#include <unistd.h>

namespace plovex {

namespace {
constexpr qsizetype kHeaderBytes = 12;
constexpr qsizetype kReplyBytes = 4;
// The hand-off carries 16 bytes; anything far beyond is not one of ours.
constexpr quint32 kMaxDataBytes = 64 * 1024;
constexpr int kConnectWaitMs = 2000;

// Reads one message from a connection as its bytes arrive; answers it once
// the handler has run.
void ServeConnection(QLocalSocket* socket, const TSingleInstanceServer::Handler& handler) {
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, handler] {
    buffer->append(socket->readAll());
    if (buffer->size() < kHeaderBytes) return;
    TCopyData message;
    message.dwData = qFromLittleEndian<quint64>(buffer->constData());
    message.cbData = qFromLittleEndian<quint32>(buffer->constData() + 8);
    if (message.cbData > kMaxDataBytes) {
      socket->abort();
      return;
    }
    if (buffer->size() < kHeaderBytes + qsizetype(message.cbData)) return;
    message.data = buffer->mid(kHeaderBytes, message.cbData);
    buffer->clear();
    handler(message);
    char reply[kReplyBytes] = {0, 0, 0, 0}; // the message's result stays 0
    socket->write(reply, kReplyBytes);
    socket->flush();
  });
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}
} // namespace

TCopyData LoadMsgCopyData() {
  TCopyData m;
  m.dwData = 0x4A;
  const QString text = QStringLiteral("LoadMsg");
  for (QChar c : text) {
    m.data.append(char(c.unicode() & 0xFF));
    m.data.append(char(c.unicode() >> 8));
  }
  m.data.append(2, '\0');
  m.cbData = quint32(m.data.size());
  return m;
}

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
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(kConnectWaitMs)) return false;
  socket.write(EncodeCopyData(message));
  socket.waitForBytesWritten(kConnectWaitMs);
  // Synchronous: wait for the answer however busy the other instance is; an
  // instance that goes away ends the wait.
  while (socket.bytesAvailable() < kReplyBytes)
    if (!socket.waitForReadyRead(-1)) break;
  return true;
}

TSingleInstanceServer::TSingleInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)), FServer(new QLocalServer(this)) {
  // Only the same user may signal this instance.
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer, &QLocalServer::newConnection, this, &TSingleInstanceServer::Accept);
}

TSingleInstanceServer::~TSingleInstanceServer() = default;

bool TSingleInstanceServer::Listen(const QString& serverName) {
  // Asked first: with access options Qt binds elsewhere and renames the
  // socket over the name, which would take it from a live instance.
  QLocalSocket probe;
  probe.connectToServer(serverName);
  if (probe.waitForConnected(kConnectWaitMs)) return false;
  QLocalServer::removeServer(serverName); // left by an instance that died
  return FServer->listen(serverName);
}

void TSingleInstanceServer::Accept() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) ServeConnection(socket, FHandler);
}

} // namespace plovex
