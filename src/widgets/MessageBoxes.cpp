/*
 * Shows messages and questions in Qt boxes, or diverts them when a box is unwanted or nobody could
 * see it. Questions first take any preset answer, then look at recording, then at the display, and
 * open a box only when none of these settles the matter. Presets and recorded texts are file-level
 * state shared by the static methods. A preset waits until a question uses it, another replaces it
 * or StopRecording drops it; StartRecording leaves presets alone, so they may be set before or
 * after it.
 */
#include "widgets/MessageBoxes.h"

#include "Base/UserNotifier.h"
#include "Platform/Paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

namespace plovex {

namespace {
// Used from the user-interface thread only.
bool g_recording = false;
QStringList g_recorded;
QStringList g_recordedCaptions;
// Empty means no preset, which is different from a preset No.
std::optional<bool> g_nextAnswer;
QList<int> g_nextChoices;

// Both lists grow together, so a text and a caption at the same index belong to one box.
void Record(const QString& caption, const QString& text) {
  g_recorded.append(text);
  g_recordedCaptions.append(caption);
}

void WriteToStandardError(const QString& text) { std::cerr << text.toStdString() << std::endl; }

// Uses the preset up, so it settles one question only. Without one, answer stays as the caller set
// it; the callers start from false, which makes No the fallback.
bool TakeNextAnswer(bool& answer) {
  if (!g_nextAnswer) return false;
  answer = *g_nextAnswer;
  g_nextAnswer.reset();
  return true;
}

int ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
  box.setDefaultButton(defaultButton);
  MakeRoomForCaption(box);
  // The program speaks Chinese whatever the system's language.
  const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
      {QMessageBox::Ok, "确定"}, {QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"}};
  // button() gives null for a button the box lacks, so one table serves both the OK and the Yes/No
  // boxes.
  for (const auto& [button, caption] : captions)
    if (QAbstractButton* b = box.button(button)) b->setText(QString::fromUtf8(caption));
  return box.exec();
}

void ShowPlain(QMessageBox::Icon icon, const QString& text) {
  if (g_recording) return Record(ProgramTitle(), text);
  if (!TMessageBoxes::HasDisplay()) return WriteToStandardError(text);
  ShowBox(icon, ProgramTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

// Sends core messages through Show, so recording and the standard error fallback cover them too.
class TMessageBoxNotifier final : public IUserNotifier {
public:
  void ShowMessage(const std::string& text) override { TMessageBoxes::Show(QString::fromStdString(text)); }
};
} // namespace

QString ShopFolderName() {
  const QString dir = QString::fromStdString(ProgramDir());
  qsizetype end = dir.size();
  while (end > 0 && (dir.at(end - 1) == '/' || dir.at(end - 1) == '\\')) --end;
  // The later of the two separators counts, as a path may use either. For "C:\shop\" end is 7 and
  // the last separator before it is at 2, so start is 3 and the name is "shop". With no separator
  // both searches give -1 and start is 0.
  const qsizetype start = std::max(dir.lastIndexOf('/', end - 1), dir.lastIndexOf('\\', end - 1)) + 1;
  const QString name = dir.mid(start, end - start);
  // A root ("/", "C:\\") has no name of its own: itself, one separator kept.
  return name.isEmpty() || name.endsWith(':') ? dir.left(end + 1) : name;
}

QString ProgramTitle() { return ShopFolderName() + QStringLiteral(" - Plovex"); }

// With two shops' windows open, a question says whose it is.
QString QuestionTitle(const QString& caption) { return caption + QStringLiteral(" - ") + ShopFolderName(); }

void MakeRoomForCaption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // The window system's caption font is not Qt's to know: the bold
  // application font, and room for the icon and the caption's buttons.
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + 4 * 28;
  // An empty row across all columns forces the minimum width without adding height of its own: a
  // caption 150 pixels wide asks for 262. The title must be set before this, as it is measured
  // once.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

bool TMessageBoxes::HasDisplay() {
  // Boxes are widgets, so a plain QCoreApplication, or no application at all, cannot show them.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  // These platforms draw on no screen, so a modal box would wait for a click that cannot come.
  if (platform == "offscreen" || platform == "minimal") return false;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void TMessageBoxes::Show(const QString& text) { ShowPlain(QMessageBox::NoIcon, text); }

void TMessageBoxes::ShowError(const QString& text) { ShowPlain(QMessageBox::Critical, text); }

bool TMessageBoxes::AskYesNo(const QString& caption, const QString& text, bool yesIsDefault) {
  bool answer = false;
  const bool preset = TakeNextAnswer(answer);
  if (g_recording) {
    Record(QuestionTitle(caption), text);
    return answer;
  }
  if (preset) return answer;
  if (!HasDisplay()) {
    WriteToStandardError(text);
    return false;
  }
  return ShowBox(QMessageBox::Question, QuestionTitle(caption), text, QMessageBox::Yes | QMessageBox::No,
                 yesIsDefault ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

int TMessageBoxes::Choose(const QString& caption, const QString& text, const QStringList& buttons, int defaultIndex,
                          int escapeIndex) {
  std::optional<int> preset;
  // Queued indexes go before the single yes/no preset, which then stays for a later question.
  if (!g_nextChoices.isEmpty()) {
    preset = g_nextChoices.takeFirst();
  } else if (bool yes = false; TakeNextAnswer(yes)) {
    // With defaultIndex 0 and escapeIndex 2, a preset yes gives 0 and a preset no gives 2.
    preset = yes ? defaultIndex : escapeIndex;
  }
  if (g_recording) {
    Record(QuestionTitle(caption), text);
    return preset.value_or(escapeIndex);
  }
  if (preset) return *preset;
  if (!HasDisplay()) {
    WriteToStandardError(text);
    return escapeIndex;
  }
  QMessageBox box(QMessageBox::Question, QuestionTitle(caption), text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  // Kept in the order of buttons, so that a clicked button's position here is the index to return.
  QList<QAbstractButton*> made;
  for (int k = 0; k < buttons.size(); ++k)
    made.append(box.addButton(buttons[k], k == escapeIndex ? QMessageBox::RejectRole : QMessageBox::ActionRole));
  if (defaultIndex >= 0 && defaultIndex < made.size())
    box.setDefaultButton(qobject_cast<QPushButton*>(made[defaultIndex]));
  if (escapeIndex >= 0 && escapeIndex < made.size()) box.setEscapeButton(made[escapeIndex]);
  MakeRoomForCaption(box);
  box.exec();
  // A missing or unlisted clicked button gives -1, which counts as the escape choice.
  const int chosen = int(made.indexOf(box.clickedButton()));
  return chosen < 0 ? escapeIndex : chosen;
}

void TMessageBoxes::AskYesNoLater(QWidget* parent, const QString& caption, const QString& text,
                                  std::function<void(bool)> then) {
  bool answer = false;
  const bool preset = TakeNextAnswer(answer);
  if (g_recording || preset || !HasDisplay()) {
    if (g_recording) Record(QuestionTitle(caption), text);
    if (!g_recording && !preset) WriteToStandardError(text);
    // Deferred to the event loop, so then never runs inside this call, just as with a real box.
    // With parent as context, it is not called once parent is gone.
    QTimer::singleShot(0, parent, [then, answer] { then(answer); });
    return;
  }
  auto* box =
      new QMessageBox(QMessageBox::Question, QuestionTitle(caption), text, QMessageBox::Yes | QMessageBox::No, parent);
  // open() returns at once, so the box lives on the heap and deletes itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setDefaultButton(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
  box->button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  MakeRoomForCaption(*box);
  QObject::connect(box, &QMessageBox::finished, parent, [then](int result) { then(result == QMessageBox::Yes); });
  box->open();
}

void TMessageBoxes::SetNextAnswer(bool yes) { g_nextAnswer = yes; }

void TMessageBoxes::SetNextChoices(const QList<int>& indexes) { g_nextChoices = indexes; }

void TMessageBoxes::StartRecording() {
  g_recording = true;
  g_recorded.clear();
  g_recordedCaptions.clear();
}

QStringList TMessageBoxes::Recorded() { return g_recorded; }

QStringList TMessageBoxes::RecordedCaptions() { return g_recordedCaptions; }

// The recorded texts stay readable until the next StartRecording.
void TMessageBoxes::StopRecording() {
  g_recording = false;
  g_nextAnswer.reset();
  g_nextChoices.clear();
}

void InstallMessageBoxNotifier() { SetUserNotifier(std::make_shared<TMessageBoxNotifier>()); }

} // namespace plovex
