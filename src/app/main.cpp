// plovex: the desktop program. With the single argument "auto" it sends the
// batch of sms.txt without showing a window and ends; "--help" and
// "--version" as the first argument print and end.

#include "app/MainFrm.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "widgets/MessageBoxes.h"
#include "widgets/QtTranslations.h"
#include "widgets/RegionalFormats.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Log/Logger.h"
#include "Platform/Arguments.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"
#include "Shell/ShellView.h"

#include <QApplication>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace {

#ifdef _WIN32
// A Windows session always has its desktop.
bool HasDisplay() { return true; }
#else
bool HasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }
#endif

constexpr char kHelp[] = R"(Usage: plovex          the main window, with the batch of sms.txt
       plovex auto     send the batch of sms.txt without a window, then end
       plovex --help   this text
       plovex --version

"auto" counts as the first argument only, in any letter case; every other
argument opens the window. Exit status of auto: 0 every recipient accepted,
1 any other outcome, 2 nothing could be sent (no account, an SMS.json that
cannot be read, no sms.txt: standard error names the path looked at).

Program folder (SMS.json, sms.txt, smsLog.txt, sms.progress, sms.sent.db3):
PLOVEX_DIR when set; otherwise the folder of the path plovex was started by, a
symbolic link not followed (a shop folder made by "plovex-cli init DIR" holds
a link to the installed program); started by its bare name through PATH, as
the desktop menu does: $XDG_DATA_HOME/plovex (~/.local/share/plovex), which it
creates and works in. sms.db3 and the diagnostic log folder log/ are in the
current folder. Both folders must be the operator's own: one others can
change is refused (exit status 2).
)";

// Decided on the raw first argument before anything else, so that neither
// a display nor a file is needed; every other first argument keeps the
// auto rule as it is.
std::optional<int> PrintInformation(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::cout << kHelp;
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::cout << "plovex " << PLOVEX_VERSION << '\n';
    return 0;
  }
  return std::nullopt;
}

const char kNoDisplayHint[] = "无窗口发送请用 \"plovex auto\" 或 plovex-cli send";

// The display plug-ins to try, in Qt's own order, then offscreen: a display
// that is named but cannot be opened (a stale DISPLAY in a service's
// environment) must not abort the program before sms.txt is read. Qt tries
// the list itself, so a reachable display costs nothing more than before.
QByteArray PlatformsWithFallback() {
  QByteArray platforms;
#ifdef _WIN32
  platforms += "windows;";
#endif
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") == "wayland")
    platforms += "wayland;";
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) platforms += "xcb;";
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !platforms.contains("wayland")) platforms += "wayland;";
  return platforms + "offscreen";
}

// The command line as given: QApplication takes its own options (-reverse,
// -style …) out of argv, and the auto rule is about the first argument typed.
QStringList RawArguments(const std::vector<std::string>& words) {
  QStringList arguments;
  for (const std::string& word : words)
#ifdef _WIN32
    arguments << QString::fromStdString(word); // UTF-8 from the wide command line
#else
    arguments << QString::fromLocal8Bit(word.c_str());
#endif
  return arguments;
}

// Auto mode with an sms.txt that names no recipient: the batch sends nothing
// and nothing is shown, so it runs against plain texts instead of the window,
// whose widgets and fonts would be most of the start-up. What the window's
// own run would do (account and store checks, their message boxes and journal
// lines, the exit status) is the same; false leaves everything to the window:
// a batch with recipients, or an intake it has to report.
bool RunEmptyAutoBatch() {
  using namespace plovex;
  std::optional<TIntakeContent> intake;
  try {
    intake = ReadIntakeFile();
  } catch (const std::exception&) {
    return false;
  }
  if (intake && !intake->recipientLines.empty()) return false;
  TTextShellView view;
  if (intake && !intake->messageLines.empty()) view.SetMessageText(intake->MessageText());
  try {
    const int code = BatchExitCode(SendBatch(view, TBatchOptions{}));
    // No sms.txt: the host wrote its batch elsewhere, which nothing else says.
    if (!intake) std::cerr << MissingIntakeText() << std::endl;
    RequestTermination(intake ? code : kBatchNotSent);
  } catch (const std::exception& e) {
    // Nobody may be watching; the program must end all the same.
    std::cerr << e.what() << std::endl;
    RequestTermination(kBatchNotSent);
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  using namespace plovex;
  UseUtf8ConsoleOutput();
  if (const auto printed = PrintInformation(argc, argv)) return *printed;
  const std::vector<std::string> words = Utf8Arguments(argc, argv);
  if (const std::string problem = UseStartedProgramDir(words.empty() ? nullptr : words.front().c_str());
      !problem.empty())
    std::cerr << "plovex: " << problem << std::endl;
  const bool autoMode = IsAutoArgument(argc, argv);
  const QStringList rawArguments = RawArguments(words);
  const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (!platformChosen) {
    if (!HasDisplay()) {
      if (!autoMode) {
        std::cerr << "plovex: 没有图形显示 (DISPLAY); " << kNoDisplayHint << std::endl;
        return kBatchNotSent;
      }
      // Headless auto mode: nothing is drawn, message boxes go to standard error.
      qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
      qputenv("QT_QPA_PLATFORM", PlatformsWithFallback());
    }
  }

  QApplication app(argc, argv);
  if (!platformChosen && HasDisplay()) {
    qunsetenv("QT_QPA_PLATFORM"); // programs started from here choose for themselves
    if (!autoMode && QGuiApplication::platformName() == QLatin1String("offscreen")) {
      std::cerr << "plovex: 无法打开图形显示 (DISPLAY=" << qgetenv("DISPLAY").constData() << "); " << kNoDisplayHint
                << std::endl;
      return kBatchNotSent;
    }
  }
  // The X11 window class of the main window, as the host software knows it.
  QApplication::setApplicationName(QStringLiteral("PLOVEX_CLASS"));
  InstallMessageBoxNotifier();
  // Files are written there by name: a folder others can change is refused
  // before anything is read or written.
  // So are sms.db3 and log/ in the current folder, whichever door opened it.
  for (const std::string& problem : {ProgramFolderProblem(ProgramDir()), CurrentFolderProblem()})
    if (!problem.empty()) {
      TMessageBoxes::ShowError(QString::fromStdString(problem));
      return kBatchNotSent;
    }
  ApplyRegionalJournalFormats();

  // Configuration first, then the send log; their problems are reported
  // before any window of the program exists.
  ReloadSMSConfig();
  try {
    OpenSMSLogStore("sms.db3");
  } catch (const std::exception& e) {
    TMessageBoxes::ShowError(QString::fromStdString(e.what()));
  }

  // One window per program folder: two shops on one PC each keep their own.
  const QString serverName = SingleInstanceServerName(ProgramDir());
  const THandOff handOff = serverName.isEmpty() ? THandOff::NoInstance
                                                : HandOff(serverName, autoMode ? AutoMsgCopyData() : LoadMsgCopyData());
  const bool handedOff = handOff == THandOff::Handled;
  if (handedOff && !autoMode) {
    // The window that took the hand-off loads sms.txt itself once asked, and
    // journals what it loads: this start loads nothing.
    CloseSMSLogStore();
    return 0;
  }
  if (handedOff) RequestTermination(0);

  // As loaded at start-up: the diagnostic log, when SMS.json switches it on.
  if (GetSMSConfig().log) TSMSLogger::InitSynLog();

  int exitCode = 0;
  if (autoMode && RunEmptyAutoBatch()) {
    QApplication::processEvents(); // the loop's first turn, as below
    exitCode = TerminationExitCode();
  } else {
    // Before the first window: a window that is drawn speaks Chinese throughout.
    InstallQtTranslations();
    InstallScreenFit();
    TMainForm mainForm(rawArguments);
    // An auto instance never shows its window, so it cannot come to the
    // front: only a window the user can see takes the hand-off.
    TSingleInstanceServer server([&mainForm](const TCopyData& m) { mainForm.HandleCopyData(m); });
    if (handOff == THandOff::NoInstance && !mainForm.IsAutoSend() && !serverName.isEmpty() &&
        !server.Listen(serverName)) {
      // Another instance claimed the channel at the same moment: it is the
      // window; this one hands off to it once it listens, as a later start would.
      for (int attempt = 0; attempt < 50; ++attempt) {
        const THandOff h = HandOff(serverName, LoadMsgCopyData());
        if (h == THandOff::Handled) RequestTermination(0);
        if (h != THandOff::NoInstance) break;
        QThread::msleep(20);
      }
    }
    if (mainForm.ShowOnStart()) mainForm.show();
    if (TerminationRequested()) {
      // The loop's first turn, then the end.
      QApplication::processEvents();
      exitCode = TerminationExitCode();
    } else {
      exitCode = app.exec();
    }
  }
  CloseSMSLogStore();
  TSMSLogger::Finish(); // archives old log files
  return exitCode;
}
