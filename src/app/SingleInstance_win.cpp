// The hand-off on Windows, as the host software knows it: a top-level window
// of class "PLOVEX_CLASS" that takes WM_COPYDATA. Qt names its own windows'
// classes, so a hidden window of that class stands for the main window and
// passes each message on to it. Its title carries the shop folder's digest:
// a start in another shop's folder never hands its batch to this one, while
// the host's FindWindow("PLOVEX_CLASS", NULL) still finds it. That finds the
// window opened last, whichever shop it is: a message that came by class
// name alone is passed on to every other Plovex window, each of which looks
// at its own sms.txt. dwData tells the routes apart: the host's 0x4A as it
// is, with a mark for a message sent to this folder's window by title and
// another for one passed on, which is never passed on again.
#ifdef _WIN32
#include "app/SingleInstance.h"

#include "Platform/Files.h"
#include "Platform/Sha256.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include <cwchar>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace plovex {

namespace {
constexpr wchar_t kWindowClass[] = L"PLOVEX_CLASS";
// A copy-data message larger than this is not one of ours.
constexpr DWORD kMaxDataBytes = 64 * 1024;

std::wstring Wide(const QString& text) { return text.toStdWString(); }

constexpr ULONG_PTR kAddressedMark = 0x10000;
constexpr ULONG_PTR kPassedOnMark = 0x20000;
constexpr ULONG_PTR kRouteMarks = kAddressedMark | kPassedOnMark;
// How long one other window may take a message passed on; one that hangs
// is left out at once.
constexpr UINT kPassOnLimitMs = 1000;

bool IsChannelWindow(HWND window) {
  wchar_t name[32] = {};
  return GetClassNameW(window, name, int(std::size(name))) > 0 && std::wcscmp(name, kWindowClass) == 0;
}

// Every Plovex window on this desktop but self.
std::vector<HWND> OtherChannelWindows(HWND self) {
  struct TSearch {
    HWND self;
    std::vector<HWND> found;
  } search{self, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(param);
        if (window != s->self && IsChannelWindow(window)) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

THandOffRoute RouteOf(ULONG_PTR dwData) {
  switch (dwData & kRouteMarks) {
    case kAddressedMark: return THandOffRoute::Addressed;
    case kPassedOnMark: return THandOffRoute::PassedOn;
    default: return THandOffRoute::ByClass;
  }
}

LRESULT CALLBACK ChannelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* handler =
        reinterpret_cast<const TSingleInstanceServer::Handler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (handler && *handler && data && data->cbData <= kMaxDataBytes) {
      TCopyData copy;
      copy.dwData = data->dwData & ~kRouteMarks;
      copy.cbData = data->cbData;
      if (data->lpData && data->cbData > 0)
        copy.data = QByteArray(static_cast<const char*>(data->lpData), qsizetype(data->cbData));
      copy.route = RouteOf(data->dwData);
      const std::vector<HWND> others =
          copy.route == THandOffRoute::ByClass ? OtherChannelWindows(window) : std::vector<HWND>{};
      copy.otherWindows = !others.empty();
      (*handler)(copy);
      // Before the host has its answer, so that every window has looked at
      // its sms.txt by then. Marked: a window it is passed to keeps it.
      COPYDATASTRUCT passed = *data;
      passed.dwData = (data->dwData & ~kRouteMarks) | kPassedOnMark;
      for (HWND other : others) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(other, WM_COPYDATA, WPARAM(window), reinterpret_cast<LPARAM>(&passed),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kPassOnLimitMs, &result);
      }
    }
    return 0; // the message's result stays 0
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterChannelClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ChannelWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The program folder as the channel knows it: its real path (links on the
// way followed) when it can be found, absolute, with "." and ".." taken out
// and one kind of separator, in lower case, since Windows does not tell
// "D:\Shop" from "d:\shop\".
std::string ChannelFolder(const std::string& programDir) {
  const std::string real = RealFolderPath(programDir);
  QString path =
      QDir::cleanPath(QFileInfo(QString::fromStdString(real.empty() ? programDir : real)).absoluteFilePath());
  return QDir::toNativeSeparators(path).toLower().toStdString();
}
} // namespace

bool IsPrivateFolder(const QString& dir) {
  // Folder ownership and modes are not how Windows guards a user's folders
  // (the profile's access lists are): a folder that exists or can be made is
  // taken.
  return !dir.isEmpty() && QDir().mkpath(dir) && QFileInfo(dir).isDir();
}

QString SingleInstanceServerName(const std::string& programDir) {
  TSha256 sha;
  sha.Update(ChannelFolder(programDir));
  return QStringLiteral("PLOVEX_CLASS-") + QString::fromLatin1(sha.HexDigest().substr(0, 16));
}

THandOff HandOff(const QString& serverName, const TCopyData& message, std::chrono::milliseconds answerLimit) {
  const HWND window = FindWindowW(kWindowClass, Wide(serverName).c_str());
  if (!window) return THandOff::NoInstance;
  COPYDATASTRUCT data{};
  // Found by this folder's title: the window takes it as meant for itself.
  data.dwData = ULONG_PTR(message.dwData) | kAddressedMark;
  data.cbData = DWORD(message.data.size());
  data.lpData = const_cast<char*>(message.data.constData());
  DWORD_PTR result = 0;
  // Synchronous, as long as the other instance is merely busy; but a hung
  // one must not hold every start for good.
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          UINT(answerLimit.count()), &result) != 0)
    return THandOff::Handled;
  if (!IsWindow(window)) return THandOff::Handled; // it went away while we waited
  std::cerr << "plovex: 正在运行的Plovex在" << answerLimit.count() / 1000.0 << "秒内没有应答, 本程序自行运行"
            << std::endl;
  return THandOff::NoAnswer;
}

struct TSingleInstanceServer::TChannel {
  HANDLE claim = nullptr;
  HWND window = nullptr;
};

TSingleInstanceServer::TSingleInstanceServer(Handler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {}

TSingleInstanceServer::~TSingleInstanceServer() { Close(); }

bool TSingleInstanceServer::Listen(const QString& serverName) {
  Close();
  if (serverName.isEmpty() || !RegisterChannelClass()) return false;
  // The claim: the named mutex exists while its holder lives (the system
  // closes it when the process dies, however it dies), so two instances
  // starting together cannot both win and a dead one leaves nothing behind.
  const std::wstring claimName = L"Local\\" + Wide(serverName);
  HANDLE claim = CreateMutexW(nullptr, FALSE, claimName.c_str());
  if (!claim) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(claim);
    return false;
  }
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, Wide(serverName).c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    CloseHandle(claim);
    return false;
  }
  // Messages from a start with lower rights (the host software may run
  // elevated or not) still arrive.
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&FHandler));
  FChannel = std::make_unique<TChannel>();
  FChannel->claim = claim;
  FChannel->window = window;
  return true;
}

void TSingleInstanceServer::Close() {
  if (!FChannel) return;
  SetWindowLongPtrW(FChannel->window, GWLP_USERDATA, 0);
  DestroyWindow(FChannel->window);
  CloseHandle(FChannel->claim);
  FChannel.reset();
}

} // namespace plovex
#endif
