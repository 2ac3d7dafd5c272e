#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace plovex {

// The one way the windows talk to the person in a box. Tests record the boxes
// and pre-set answers; without a display the text goes to standard error.
class TMessageBoxes {
public:
  // A plain box captioned with the program's name.
  static void Show(const QString& text);
  // A question with Yes and No, No the default unless yesIsDefault; true for Yes.
  static bool AskYesNo(const QString& caption, const QString& text, bool yesIsDefault = false);
  // A question with buttons of its own; the index of the one chosen. Esc and
  // the window's close button choose escapeIndex.
  static int Choose(const QString& caption, const QString& text, const QStringList& buttons, int defaultIndex,
                    int escapeIndex);
  // A Yes/No question that does not wait: the answer comes to `then` when
  // the person gives it (a running batch goes on meanwhile). No is the
  // default.
  static void AskYesNoLater(QWidget* parent, const QString& caption, const QString& text,
                            std::function<void(bool)> then);
  // The standard box for an error that escaped a handler.
  static void ShowError(const QString& text);

  // The next question is answered with this, without being shown (for
  // Choose: yes the default button, no the escape one).
  static void SetNextAnswer(bool yes);
  // The next Choose questions take these buttons, in turn.
  static void SetNextChoices(const QList<int>& indexes);

  // While recording nothing is shown: texts (and captions) are collected, a
  // question takes the pre-set answer, No when there is none.
  static void StartRecording();
  static QStringList Recorded();
  static QStringList RecordedCaptions();
  static void StopRecording();

  // Whether boxes can be shown to someone at all.
  static bool HasDisplay();
};

// The program folder's own name ("门店一号" for C:\会员 收银\门店一号\), or
// the whole folder when it has no name of its own (a drive's root).
QString ShopFolderName();
// The caption of the boxes and the start of the main window's: the shop
// first, so that two shops' windows and boxes are told apart even where the
// window system shortens a caption ("门店一号 - Plovex").
QString ProgramTitle();
// A question's caption with the shop it comes from: "询问 - 门店一号".
QString QuestionTitle(const QString& caption);

// Widens a box so that its caption shows whole: a short text makes a box
// narrower than its caption, which the window system then cuts ("P…").
void MakeRoomForCaption(QMessageBox& box);

// Core messages (configuration problems, a refused one-recipient batch) go to
// TMessageBoxes::Show.
void InstallMessageBoxNotifier();

} // namespace plovex
