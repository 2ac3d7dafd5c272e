#pragma once

#include "Shell/HandOff.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace plovex {

// The copy-data message of the hand-off: dwData, cbData and the data bytes.
// On Windows it is a WM_COPYDATA message to the window of class
// "PLOVEX_CLASS". On Linux, on the wire (a Unix stream socket): dwData as 8
// bytes and cbData as 4 bytes (little-endian), then cbData bytes; the
// receiver answers with the 4-byte result 0 once handled.
struct TCopyData {
  quint64 dwData = 0;
  quint32 cbData = 0;
  QByteArray data;
  // How it reached this window, and whether other Plovex windows were open
  // then; not part of the message. On Linux every message is addressed.
  THandOffRoute route = THandOffRoute::Addressed;
  bool otherWindows = false;
};

// The hand-off payload: dwData 0x4A, cbData 16, "LoadMsg" in UTF-16LE with
// its terminator.
TCopyData LoadMsgCopyData();
// The same from an instance started with auto, which sends its batch itself:
// "AutoMsg" in its place, so that the running window does not offer that
// batch for sending a second time.
TCopyData AutoMsgCopyData();
QByteArray EncodeCopyData(const TCopyData& message);

// The channel's name for the program folder programDir: "PLOVEX_CLASS-"
// and the first 16 hex digits of the SHA-256 of the folder's path, in the
// user's runtime directory. One window per program folder: a start in
// another shop's folder never hands its batch to this one. Empty (no
// hand-off at all) when there is no folder only this user controls.
QString SingleInstanceServerName(const std::string& programDir);

// Whether dir is a folder only this user controls: a real folder (not a
// link), owned by us, mode 0700. Created so when it does not exist.
bool IsPrivateFolder(const QString& dir);

// How long a sender waits for the running instance to take the message.
constexpr std::chrono::milliseconds kHandOffAnswerLimit{3000};

enum class THandOff {
  NoInstance, // nobody listens on the name
  Handled,    // the running instance took the message
  NoAnswer    // something listens but did not answer in time
};

// Sends message to the running instance, if there is one, and waits until it
// has handled it, it has gone, or answerLimit has passed (said on standard
// error: the caller goes on as the first instance).
THandOff HandOff(const QString& serverName, const TCopyData& message,
                 std::chrono::milliseconds answerLimit = kHandOffAnswerLimit);
// True when an instance was found and took the message.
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
  // over. False when another live instance holds it, or is taking it at this
  // moment: the claim is a lock file beside the socket, held for the
  // server's life, so two instances starting together cannot both win.
  bool Listen(const QString& serverName);

private:
  void Close();

  Handler FHandler;
  // The listening end and the claim on the name: a socket and a lock file on
  // Linux, a window of class "PLOVEX_CLASS" and a named mutex on Windows.
  struct TChannel;
  std::unique_ptr<TChannel> FChannel;
};

} // namespace plovex
