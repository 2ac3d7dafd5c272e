// plovex: the desktop program. With the single argument "auto" it sends the
// batch of sms.txt without showing a window and ends.

#include "app/MainFrm.h"
#include "app/MessageBoxes.h"
#include "app/RegionalFormats.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Log/Logger.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

namespace {

bool HasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

} // namespace

int main(int argc, char** argv) {
  using namespace plovex;
  const bool autoMode = IsAutoArgument(argc, argv);
  if (!HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    if (!autoMode) {
      std::cerr << "plovex: 没有图形显示 (DISPLAY); 无窗口发送请用 \"plovex auto\" 或 plovex-cli send" << std::endl;
      return kBatchNotSent;
    }
    // Headless auto mode: nothing is drawn, message boxes go to standard error.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  QApplication app(argc, argv);
  // The X11 window class of the main window, as the host software knows it.
  QApplication::setApplicationName(QStringLiteral("PLOVEX_CLASS"));
  InstallMessageBoxNotifier();
  ApplyRegionalJournalFormats();

  // Configuration first, then the send log; their problems are reported
  // before any window of the program exists.
  ReloadSMSConfig();
  try {
    OpenSMSLogStore("sms.db3");
  } catch (const std::exception& e) {
    TMessageBoxes::ShowError(QString::fromStdString(e.what()));
  }

  const QString serverName = SingleInstanceServerName();
  const bool handedOff = SendCopyData(serverName, autoMode ? AutoMsgCopyData() : LoadMsgCopyData());
  if (handedOff) RequestTermination(0);

  // As loaded at start-up: the diagnostic log, when SMS.json switches it on.
  if (GetSMSConfig().log) TSMSLogger::InitSynLog();

  int exitCode = 0;
  {
    TMainForm mainForm;
    // An auto instance never shows its window, so it cannot come to the
    // front: only a window the user can see takes the hand-off.
    TSingleInstanceServer server([&mainForm](const TCopyData& m) { mainForm.HandleCopyData(m); });
    if (!handedOff && !mainForm.IsAutoSend()) server.Listen(serverName);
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
