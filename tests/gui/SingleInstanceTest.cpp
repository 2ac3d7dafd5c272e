#include "app/SingleInstance.h"

#include "GuiTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#include <atomic>
#include <cstdio>
#include <thread>

using namespace plovex;

// The channel's Linux side: a Unix socket in a private runtime folder (its
// file, its lock, its folder's mode and owner). The Windows channel is
// another kind of object, with no such file to stand in for or to check.
#ifdef _WIN32
#define SKIP_ON_WINDOWS() QSKIP("the channel is a Unix socket in a private folder only on Linux")
#else
#define SKIP_ON_WINDOWS()
#endif

namespace {
// XDG_RUNTIME_DIR names the folder for the object's life.
class ScopedRuntime {
public:
  explicit ScopedRuntime(const test::TempDir& runtime) : FOld(qgetenv("XDG_RUNTIME_DIR")) {
#ifndef _WIN32
    ::chmod(runtime.Path().c_str(), 0700);
#endif
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));
  }
  ~ScopedRuntime() {
    if (FOld.isNull())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", FOld);
  }

private:
  QByteArray FOld;
};
} // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

private:
  QString Name() const { return test::ChannelName(dir); }
  test::TempDir dir;

private slots:
  void payloadIsLoadMsgInUtf16WithItsTerminator() {
    const TCopyData m = LoadMsgCopyData();
    QCOMPARE(m.dwData, quint64(0x4A));
    QCOMPARE(m.cbData, quint32(16));
    QCOMPARE(m.data, QByteArray("L\0o\0a\0d\0M\0s\0g\0\0\0", 16));
    QCOMPARE(EncodeCopyData(m), QByteArray("\x4A\0\0\0\0\0\0\0\x10\0\0\0", 12) + m.data);
  }

  void noRunningInstanceIsFoundWhenNobodyListens() { QVERIFY(!SendCopyData(Name(), LoadMsgCopyData())); }

  // The sender returns only once the receiver's event loop has handled the
  // message, however long that takes.
  void sendingWaitsUntilTheMessageIsHandled() {
    std::atomic<bool> handled{false}, returned{false}, handledBeforeReturn{false};
    TCopyData received;
    TSingleInstanceServer server([&](const TCopyData& m) {
      received = m;
      handled = true;
    });
    QVERIFY(server.Listen(Name()));
    std::thread sender([&] {
      const bool found = SendCopyData(Name(), LoadMsgCopyData());
      handledBeforeReturn = handled.load();
      returned = found;
    });
    // Busy, as during a batch: no events handled, so the sender must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QVERIFY(!returned);
    QVERIFY(!handled);
    QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
    sender.join();
    QVERIFY(handledBeforeReturn);
    QCOMPARE(received.dwData, quint64(0x4A));
    QCOMPARE(received.cbData, quint32(16));
    QCOMPARE(received.data, LoadMsgCopyData().data);
  }

  void otherSizesArriveAsTheyAreAndOversizedOnesAreDropped() {
    std::vector<quint32> sizes;
    TSingleInstanceServer server([&](const TCopyData& m) { sizes.push_back(m.cbData); });
    QVERIFY(server.Listen(Name()));
    // The last ones are larger than any real message: dropped. (Over a
    // socket a sender can claim a size it never sends; a copy-data message's
    // size is what the system copied.)
    const std::vector<TCopyData> messages = {TCopyData{1, 4, QByteArray("abcd")}, TCopyData{0x4A, 0, {}},
#ifndef _WIN32
                                             TCopyData{0x4A, 0x7FFFFFFF, QByteArray(16, 'x')},
#endif
                                             TCopyData{0x4A, 64 * 1024 + 1, QByteArray(64 * 1024 + 1, 'x')}};
    for (const TCopyData& m : messages) {
      std::atomic<bool> done{false};
      std::thread sender([&] {
        SendCopyData(Name(), m);
        done = true;
      });
      QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
      sender.join();
    }
    QCOMPARE(sizes, (std::vector<quint32>{4, 0}));
  }

  // A sender that wrote its message and left at once (one that stopped
  // waiting, say): the message is still handled; a cut one is not.
  void aMessageLeftByASenderThatWentIsHandled() {
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    std::vector<QByteArray> received;
    TSingleInstanceServer server([&](const TCopyData& m) { received.push_back(m.data); });
    QVERIFY(server.Listen(Name()));
    const QByteArray whole = EncodeCopyData(LoadMsgCopyData());
    for (const QByteArray& bytes : {whole, whole.left(20)}) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", QFile::encodeName(Name()).constData());
      QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      QCOMPARE(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
      ::close(fd);
      QTest::qWait(100);
    }
    QCOMPARE(received, std::vector<QByteArray>{LoadMsgCopyData().data});
#endif
  }

  // Accepts (the queue does) but never answers: the sender gives up in time.
  void aPeerThatNeverAnswersIsGivenUpOn() {
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Name().toUtf8().constData());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(fd, 4), 0);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(HandOff(Name(), LoadMsgCopyData(), std::chrono::milliseconds(300)), THandOff::NoAnswer);
    // It waited, and gave up in time: wide of the limit either way.
    QVERIFY2(timer.elapsed() >= 150 && timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    ::close(fd);
    ::unlink(addr.sun_path);
    QCOMPARE(HandOff(Name(), LoadMsgCopyData(), std::chrono::milliseconds(300)), THandOff::NoInstance);
#endif
  }

  // Two first instances at the same moment: the one that holds the claim
  // (here between its bind and its listen) keeps its socket; the other loses.
  void aClaimInProgressIsNeitherTakenOverNorUnlinked() {
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    const QByteArray path = Name().toUtf8();
    const int claim = ::open((path + ".lock").constData(), O_RDWR | O_CREAT, 0600);
    QVERIFY(claim >= 0);
    QCOMPARE(::flock(claim, LOCK_EX | LOCK_NB), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.constData());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0); // not listening yet
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);

    TSingleInstanceServer late([](const TCopyData&){});
    QVERIFY(!late.Listen(Name()));
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    // The claimant ends without listening: the name is free again.
    ::close(fd);
    ::close(claim);
    QVERIFY(late.Listen(Name()));
    TSingleInstanceServer third([](const TCopyData&){});
    QVERIFY(!third.Listen(Name()));
#endif
  }

  void privateFoldersOnly() {
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    test::TempDir base;
    const std::string ours = base.File("ours");
    QVERIFY(IsPrivateFolder(QString::fromStdString(ours))); // made so
    struct stat st {};
    QCOMPARE(::lstat(ours.c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QVERIFY(IsPrivateFolder(QString::fromStdString(ours))); // as it is

    const std::string open = base.File("open");
    QCOMPARE(::mkdir(open.c_str(), 0700), 0);
    QCOMPARE(::chmod(open.c_str(), 0755), 0);
    const std::string link = base.File("link");
    QCOMPARE(::symlink(ours.c_str(), link.c_str()), 0);
    const std::string file = base.File("file");
    test::WriteAll(file, "x");
    ::chmod(file.c_str(), 0700);
    for (const std::string& refused : {open, link, file})
      QVERIFY2(!IsPrivateFolder(QString::fromStdString(refused)), refused.c_str());
    if (::geteuid() == 0) { // another user's folder, mode right
      const std::string theirs = base.File("theirs");
      QCOMPARE(::mkdir(theirs.c_str(), 0700), 0);
      QCOMPARE(::chown(theirs.c_str(), 65534, 65534), 0);
      QVERIFY(!IsPrivateFolder(QString::fromStdString(theirs)));
    }
#endif
  }

  // The channel belongs to the program folder: one name however the folder
  // is written or reached (through a link too), another for any other
  // folder. A ".." after a link leads to the link target's parent.
  void theNameIsTheProgramFolders() {
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    test::TempDir runtime, base;
    ScopedRuntime useRuntime(runtime);
    const std::string shop = base.File("shop");
    for (const char* folder : {"shop", "other", "sub", "sub/real", "sub/shop"})
      QCOMPARE(::mkdir(base.File(folder).c_str(), 0700), 0);
    QCOMPARE(::symlink(base.File("sub/real").c_str(), base.File("link").c_str()), 0);
    const auto backHome = qScopeGuard([cwd = QDir::currentPath()] { QDir::setCurrent(cwd); });
    QVERIFY(QDir::setCurrent(QString::fromStdString(base.Path())));

    const QString name = SingleInstanceServerName(shop + "/");
    const QString prefix = QString::fromStdString(runtime.Path()) + "/PLOVEX_CLASS-";
    QVERIFY2(name.startsWith(prefix), qPrintable(name));
    QVERIFY2(QRegularExpression("^[0-9a-f]{16}$").match(name.mid(prefix.size())).hasMatch(), qPrintable(name));

    const struct {
      std::string folder;
      bool same;
    } cases[] = {
        {shop, true},
        {shop + "//", true},
        {base.Path() + "//shop", true},
        {base.Path() + "/./shop/.", true},
        {base.Path() + "/other/../shop", true},
        {base.Path() + "/missing/../shop", true}, // need not exist
        {base.Path() + "/sub/real/../../shop", true},
        {"/.." + shop, true},
        {"shop", true}, // against the current folder
        {"./other/../shop/", true},
        {base.Path() + "/other", false},
        {base.Path() + "/Shop", false},
        {base.Path() + "/shop2", false},
        {base.Path(), false},
        {base.Path() + "/link/../shop", false}, // that is sub/shop
        {base.Path() + "/link", false},         // that is sub/real
    };
    for (const auto& c : cases) {
      const QString other = SingleInstanceServerName(c.folder);
      QVERIFY2((other == name) == c.same, c.folder.c_str());
      QVERIFY2(other.startsWith(prefix), qPrintable(other));
    }
    QCOMPARE(SingleInstanceServerName(base.Path() + "/link"), SingleInstanceServerName(base.File("sub/real")));
    QCOMPARE(SingleInstanceServerName(base.Path() + "/link/../shop"), SingleInstanceServerName(base.File("sub/shop")));
#endif
  }

  // Two shops on one PC: each folder's window listens on its own channel
  // and gets only the starts of its own folder.
  void twoFoldersWindowsEachGetTheirOwnHandOff() {
    test::TempDir shopA, shopB;
    ScopedRuntime useRuntime(dir);
    const QString names[] = {SingleInstanceServerName(shopA.Path()), SingleInstanceServerName(shopB.Path())};
    QVERIFY(names[0] != names[1]);

    std::vector<QByteArray> received[2];
    TSingleInstanceServer windowA([&](const TCopyData& m) { received[0].push_back(m.data); });
    TSingleInstanceServer windowB([&](const TCopyData& m) { received[1].push_back(m.data); });
    QVERIFY(windowA.Listen(names[0]));
    QVERIFY(windowB.Listen(names[1]));
    // A second window for a folder still loses to the first.
    TSingleInstanceServer secondA([](const TCopyData&) {});
    QVERIFY(!secondA.Listen(names[0]));

    const struct {
      int folder;
      TCopyData message;
    } starts[] = {{1, AutoMsgCopyData()}, {0, LoadMsgCopyData()}, {1, LoadMsgCopyData()}};
    for (const auto& s : starts) {
      std::atomic<bool> done{false}, handled{false};
      std::thread sender([&] {
        handled = SendCopyData(names[s.folder], s.message);
        done = true;
      });
      QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
      sender.join();
      QVERIFY(handled);
    }
    QCOMPARE(received[0], std::vector<QByteArray>{LoadMsgCopyData().data});
    QCOMPARE(received[1], (std::vector<QByteArray>{AutoMsgCopyData().data, LoadMsgCopyData().data}));
  }

  // The host finds a window by its class name alone, which may be another
  // shop's: that window passes the message on to every other Plovex window,
  // marked, and none passes it on again. A message sent to a folder's window
  // by name goes no further.
  void aMessageByClassNameIsPassedOnOnce() {
#ifndef _WIN32
    QSKIP("only Windows finds a window by its class name alone");
#else
    // A desktop of the test's own: the channels of tests running beside it
    // are not on it, and messages sent within one thread arrive at once.
    const std::wstring desktopName = L"plovex-pass-on-" + std::to_wstring(GetCurrentProcessId());
    const HDESK desktop = CreateDesktopW(desktopName.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    QVERIFY(desktop);
    const auto closeDesktop = qScopeGuard([&] { CloseDesktop(desktop); });
    test::TempDir shopB;
    const QString names[] = {Name(), test::ChannelName(shopB)};
    struct TSeen {
      int window;
      TCopyData message;
    };
    std::vector<TSeen> seen;
    bool listening = false;
    std::thread onDesktop([&] {
      if (!SetThreadDesktop(desktop)) return;
      TSingleInstanceServer a([&](const TCopyData& m) { seen.push_back({0, m}); });
      TSingleInstanceServer b([&](const TCopyData& m) { seen.push_back({1, m}); });
      listening = a.Listen(names[0]) && b.Listen(names[1]);
      if (!listening) return;
      // As the host sends it, to a's window.
      const HWND toA = FindWindowW(L"PLOVEX_CLASS", names[0].toStdWString().c_str());
      const TCopyData loadMsg = LoadMsgCopyData();
      COPYDATASTRUCT data{};
      data.dwData = 0x4A;
      data.cbData = DWORD(loadMsg.data.size());
      data.lpData = const_cast<char*>(loadMsg.data.constData());
      SendMessageW(toA, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
      // A second start in b's folder.
      SendCopyData(names[1], LoadMsgCopyData());
    });
    onDesktop.join();
    QVERIFY(listening);
    QCOMPARE(seen.size(), std::size_t(3));
    const struct {
      int window;
      THandOffRoute route;
      bool otherWindows;
    } expected[] = {
        {0, THandOffRoute::ByClass, true}, {1, THandOffRoute::PassedOn, false}, {1, THandOffRoute::Addressed, false}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
      QCOMPARE(seen[i].window, expected[i].window);
      QCOMPARE(int(seen[i].message.route), int(expected[i].route));
      QCOMPARE(seen[i].message.otherWindows, expected[i].otherWindows);
      // The message itself arrives as the host sent it.
      QCOMPARE(seen[i].message.dwData, quint64(0x4A));
      QCOMPARE(seen[i].message.data, LoadMsgCopyData().data);
    }
#endif
  }

  void aLiveInstanceKeepsTheNameAndADeadOnesNameIsTakenOver() {
    {
      TSingleInstanceServer first([](const TCopyData&) {});
      QVERIFY(first.Listen(Name()));
      TSingleInstanceServer second([](const TCopyData&) {});
      QVERIFY(!second.Listen(Name()));
    }
    // A socket file nobody listens on, as a crash leaves it.
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Name().toUtf8().constData());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    QVERIFY(!SendCopyData(Name(), LoadMsgCopyData()));
    TSingleInstanceServer heir([](const TCopyData&){});
    QVERIFY(heir.Listen(Name()));
#endif
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
