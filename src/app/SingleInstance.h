#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace plovex {

// The copy-data message of the hand-off: dwData, cbData and the data bytes.
// On the wire (a Unix stream socket): dwData as 8 bytes and cbData as 4 bytes
// (little-endian), then cbData bytes; the receiver answers with the 4-byte
// result 0 once handled.
struct TCopyData {
  quint64 dwData = 0;
  quint32 cbData = 0;
  QByteArray data;
};

// The hand-off payload: dwData 0x4A, cbData 16, "LoadMsg" in UTF-16LE with
// its terminator.
TCopyData LoadMsgCopyData();
// The same from an instance started with auto, which sends its batch itself:
// "AutoMsg" in its place, so that the running window does not offer that
// batch for sending a second time.
TCopyData AutoMsgCopyData();
QByteArray EncodeCopyData(const TCopyData& message);

// The channel's name: "PLOVEX_CLASS" in the user's runtime directory.
QString SingleInstanceServerName();

// Sends message to the running instance, if there is one, and waits until it
// has handled it (or has gone). True when an instance was found.
bool SendCopyData(const QString& serverName, const TCopyData& message);

// The first instance's end of the channel. Messages are handled on the
// user-interface thread when its event loop gets to them.
class TSingleInstanceServer : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<void(const TCopyData&)>;
  explicit TSingleInstanceServer(Handler handler, QObject* parent = nullptr);
  ~TSingleInstanceServer() override;

  // Takes the name; a name left behind by an instance that died is taken
  // over. False when another live instance holds it.
  bool Listen(const QString& serverName);

private:
  void Accept();
  void Close();

  Handler FHandler;
  int FListenFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  QByteArray FPath;
};

} // namespace plovex
