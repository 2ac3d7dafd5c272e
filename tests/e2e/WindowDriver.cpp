// plovex_window_driver: the window door as staff use it, in a process of its
// own so that a test can kill it mid-batch. It starts as the program does
// (configuration, sms.db3, the program folder from PLOVEX_DIR or its start
// path), opens the real main window, presses 发送短信 once and, when the
// batch that runs inside the click is over, prints the result box and the
// message boxes it raised, then ends with 0.
//
//   plovex_window_driver [--choices I,J,...] [--answer yes|no]
//
// --choices: the button indexes of the next multi-button questions, in turn
// (0 is the default button); --answer: the next question without choices
// (yes: its default button, no: its escape button). A question without a
// preset answer takes the escape button.
//
// Standard output:
//   --- result
//   <the result box>
//   --- box
//   <the text of one message box>        (one section per box)
//   --- end
// Exit status 3: a usage error or a window without its 发送短信 button.

#include "app/MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <iostream>
#include <optional>

namespace {

constexpr int kDriverFailed = 3;

bool ParseChoices(const char* text, QList<int>& choices) {
  for (const QString& part : QString::fromLocal8Bit(text).split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int index = part.trimmed().toInt(&ok);
    if (!ok || index < 0) return false;
    choices << index;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  using namespace plovex;
  UseUtf8ConsoleOutput(); // its report's bytes as written, as the program's
  QList<int> choices;
  std::optional<bool> answer;
  for (int k = 1; k < argc; ++k) {
    const bool hasValue = k + 1 < argc;
    if (std::strcmp(argv[k], "--choices") == 0 && hasValue && ParseChoices(argv[k + 1], choices)) {
      ++k;
    } else if (std::strcmp(argv[k], "--answer") == 0 && hasValue &&
               (std::strcmp(argv[k + 1], "yes") == 0 || std::strcmp(argv[k + 1], "no") == 0)) {
      answer = std::strcmp(argv[k + 1], "yes") == 0;
      ++k;
    } else {
      std::cerr << "usage: plovex_window_driver [--choices I,J,...] [--answer yes|no]" << std::endl;
      return kDriverFailed;
    }
  }
  if (const std::string problem = UseStartedProgramDir(argc > 0 ? argv[0] : nullptr); !problem.empty())
    std::cerr << "plovex_window_driver: " << problem << std::endl;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("PLOVEX_CLASS"));
  // Recorded from the start, so that a configuration or store problem shows
  // in the output too.
  TMessageBoxes::StartRecording();
  InstallMessageBoxNotifier();
  ApplyRegionalJournalFormats();
  ReloadSMSConfig();
  try {
    OpenSMSLogStore("sms.db3");
  } catch (const std::exception& e) {
    TMessageBoxes::ShowError(QString::fromStdString(e.what()));
  }

  int status = 0;
  {
    TMainForm form(QStringList{QStringLiteral("plovex")});
    form.show();
    auto* send = form.findChild<QToolButton*>(QStringLiteral("btnSendSMS"));
    auto* result = form.findChild<QPlainTextEdit*>(QStringLiteral("mmoResult"));
    if (!send || !result) {
      std::cerr << "plovex_window_driver: the window has no btnSendSMS or mmoResult" << std::endl;
      status = kDriverFailed;
    } else {
      // Questions raised while the window opened are not the button's.
      if (!choices.isEmpty()) TMessageBoxes::SetNextChoices(choices);
      if (answer) TMessageBoxes::SetNextAnswer(*answer);
      QTest::mouseClick(send, Qt::LeftButton);
      std::cout << "--- result\n" << result->toPlainText().toStdString() << '\n';
      for (const QString& text : TMessageBoxes::Recorded()) std::cout << "--- box\n" << text.toStdString() << '\n';
      std::cout << "--- end" << std::endl;
    }
  }
  CloseSMSLogStore();
  return status;
}
