#include "app/MainFrm.h"

#include "ui_MainFrm.h"

#include "Base/JSONConfig.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Service/Preview.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"
#include "Shell/Journal.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "forms/AccountInfoFrm.h"
#include "forms/GenParamFrm.h"
#include "forms/SMSLogFrm.h"
#include "forms/SMSRecordFrm.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <iostream>
#include <thread>
#include <vector>

namespace plovex {

namespace {
constexpr int kProgressHeight = 18;

// The view's texts use CR LF; the boxes hold "\n".
QString FromViewText(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

QString BoxText(const QPlainTextEdit* box) {
  // toPlainText() would turn no-break spaces into blanks.
  QString text = box->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, '\n');
  text.replace(QChar::LineSeparator, '\n');
  return text;
}

std::string ToViewText(const QPlainTextEdit* box) { return BoxText(box).replace("\n", "\r\n").toStdString(); }

// As a memo's Lines.Add: the line and a line break after it, starting a new
// line first when the last one is not ended yet.
void AppendLine(QPlainTextEdit* box, const QString& line) {
  QTextCursor cursor(box->document());
  cursor.movePosition(QTextCursor::End);
  QString text = line;
  text.replace("\r\n", "\n");
  if (!cursor.atBlockStart()) text.prepend('\n');
  cursor.insertText(text + '\n');
}

// The first `limit` characters, a surrogate pair counting as one, as the
// batch counts them.
QString FirstChars(const QString& text, std::size_t limit) {
  qsizetype end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < limit; ++chars)
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
  return text.left(end);
}

bool IsConfigKey(int key, Qt::KeyboardModifiers shift) {
  return (shift & Qt::ControlModifier) && (key == Qt::Key_F12 || key == Qt::Key_F11);
}

// A gateway exchange blocks the window; say so with the cursor.
} // namespace

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent)
    : TBaseForm(parent), ui(std::make_unique<Ui::TMainForm>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(721, 355);

  pm = new QMenu(this);
  pm->setObjectName("pm");
  pm->addAction(ui->N1);
  pm->addAction(ui->N2);
  ui->Button1->setMenu(pm);

  // A strip under the result box, so that nothing covers a result line.
  pnlBatch = new QWidget(ui->GroupBox3);
  pnlBatch->setObjectName("pnlBatch");
  auto* strip = new QHBoxLayout(pnlBatch);
  strip->setContentsMargins(0, 3, 0, 0);
  strip->setSpacing(6);
  pbSend = new QProgressBar(pnlBatch);
  pbSend->setObjectName("pbSend");
  pbSend->setAlignment(Qt::AlignCenter);
  pbSend->setFocusPolicy(Qt::NoFocus);
  pbSend->setFixedHeight(kProgressHeight);
  btnStop = new QPushButton(QStringLiteral("停止"), pnlBatch);
  btnStop->setObjectName("btnStop");
  btnStop->setFocusPolicy(Qt::NoFocus);
  btnStop->setToolTip(QStringLiteral("发完当前号码后停止 (Esc)"));
  btnRetryFailed = new QPushButton(QStringLiteral("重发失败号码"), pnlBatch);
  btnRetryFailed->setObjectName("btnRetryFailed");
  btnRetryFailed->setToolTip(QStringLiteral("把上次被拒绝、失败或停止的号码放入手机号框, 已发送的号码不会再发"));
  strip->addWidget(pbSend, 1);
  strip->addWidget(btnStop);
  strip->addStretch(0);
  strip->addWidget(btnRetryFailed);
  ui->GroupBox3Layout->addWidget(pnlBatch);
  pbSend->hide();
  btnStop->hide();
  btnRetryFailed->hide();
  pnlBatch->hide();
  connect(btnStop, &QPushButton::clicked, this, [this] { StopBatch(); });
  connect(btnRetryFailed, &QPushButton::clicked, this, [this] { RunHandler([this] { btnRetryFailedClick(); }); });

  connect(ui->btnAccountSetting, &QToolButton::clicked, this,
          [this] { RunHandler([this] { btnAccountSettingClick(); }); });
  connect(ui->N1, &QAction::triggered, this, [this] { RunHandler([this] { btnLogClick(); }); });
  connect(ui->N2, &QAction::triggered, this, [this] { RunHandler([this] { btnCheckAccountClick(); }); });
  connect(ui->btnGenParam, &QToolButton::clicked, this, [this] { RunHandler([this] { btnGenParamClick(); }); });
  connect(ui->btnSendSMS, &QToolButton::clicked, this, [this] { RunHandler([this] { btnSendSMSClick(); }); });
  connect(ui->btnTestSMS, &QToolButton::clicked, this, [this] { RunHandler([this] { btnTestSMSClick(); }); });
  connect(ui->btnClose, &QToolButton::clicked, this, [this] { RunHandler([this] { btnCloseClick(); }); });
  // Staff press the big part of 查询 and expect its two choices.
  connect(ui->Button1, &QToolButton::clicked, ui->Button1, &QToolButton::showMenu);

  // Key preview, and the input block of a running batch.
  QCoreApplication::instance()->installEventFilter(this);

  FormCreate(arguments);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(const QStringList& arguments) {
  // Decided before anything can fail, so that a headless run whose intake
  // fails still ends instead of waiting on a window nobody sees.
  std::vector<QByteArray> utf8;
  for (const QString& argument : arguments) utf8.push_back(argument.toUtf8());
  std::vector<const char*> argv;
  for (const QByteArray& argument : utf8) argv.push_back(argument.constData());
  const bool autoArgument = IsAutoArgument(static_cast<int>(argv.size()), argv.data());
  try {
    LoadIntakeFile();

    FIsAutoSend = autoArgument;
    if (FIsAutoSend) {
      FShowOnStart = false;
      try {
        RequestTermination(BatchExitCode(SendBatch()));
      } catch (const std::exception& e) {
        // Nobody may be watching; the program must end all the same.
        std::cerr << e.what() << std::endl;
        RequestTermination(kBatchNotSent);
      }
    }

    setWindowTitle(windowTitle() + " " + PLOVEX_FILE_VERSION);
  } catch (const std::exception& e) {
    if (autoArgument) {
      std::cerr << e.what() << std::endl;
      FShowOnStart = false;
      RequestTermination(kBatchNotSent);
      return;
    }
    TMessageBoxes::ShowError(QString::fromStdString(e.what()));
  }
}

bool TMainForm::AccountGuard() {
  if (!GetSMSConfig().account.username.empty()) return true;
  TMessageBoxes::Show("短信账号未配置");
  return false;
}

namespace {
// Each dialog is made when it opens and gone when it closes.
template <typename Dialog>
void OpenDialog(QWidget* owner) {
  Dialog dialog(owner);
  dialog.exec();
}
} // namespace

void TMainForm::btnAccountSettingClick() { OpenDialog<TAccountInfoForm>(this); }

void TMainForm::btnLogClick() {
  if (AccountGuard()) OpenDialog<TSMSLogForm>(this);
}

void TMainForm::btnCheckAccountClick() {
  if (AccountGuard()) OpenDialog<TSMSRecordForm>(this);
}

void TMainForm::btnGenParamClick() {
  if (AccountGuard()) OpenDialog<TGenParamForm>(this);
}

void TMainForm::btnSendSMSClick() {
  // The same batch again right after it went out, in part or whole: those
  // already served would get it twice. 重发失败号码 is the way for the rest.
  const std::size_t served = FLastBatch.accepted + FLastBatch.sentNotRecorded + FLastBatch.uncertain;
  if (served > 0 && PhoneText() == FLastBatchPhone && MessageText() == FLastBatchMessage &&
      !TMessageBoxes::AskYesNo("询问", QStringLiteral("这批号码中已有%1个刚刚发送过, 再发一次他们会收到两条短信。\n"
                                                      "只重发失败的号码请按「重发失败号码」。\n是否仍然全部再发一次?")
                                           .arg(served)))
    return;
  SendBatch();
}

void TMainForm::btnTestSMSClick() {
  if (!AccountGuard()) return;
  const std::string message = MessageText();
  if (message.empty()) return;
  ClearResult();
  const QString firstLine = FirstChars(BoxText(ui->mmoPhone).section('\n', 0, 0), kMaxPhoneLineChars);
  AppendLine(ui->mmoResult, QStringLiteral("»»»»") + firstLine);
  std::string preview;
  {
    TBusyCursor busy;
    preview = TPlovexPreview::GetPreviewStr(message);
  }
  AppendLine(ui->mmoResult, QString::fromStdString(preview));
}

void TMainForm::btnCloseClick() { close(); }

// One insertion for all lines: thousands of single insertions cost the box
// far more memory (a text block and an undo step each) and time.
template <typename Fill>
void TMainForm::WithBulkPhoneLines(Fill fill) {
  FIntakePhoneLines.emplace();
  struct PutIntoTheBox {
    TMainForm* form;
    ~PutIntoTheBox() {
      QString lines = std::move(*form->FIntakePhoneLines);
      form->FIntakePhoneLines.reset();
      if (lines.isEmpty()) return;
      lines.chop(1); // AppendLine ends the last line itself
      AppendLine(form->ui->mmoPhone, lines);
    }
  } putIntoTheBox{this}; // also when the intake fails part-way
  fill();
}

void TMainForm::LoadIntakeFile() {
  WithBulkPhoneLines([this] { FIntakeBytes = plovex::LoadIntakeFile(*this); });
}

void TMainForm::ReplaceBatchFromIntake(const std::string& bytes) {
  ui->mmoPhone->clear();
  ui->mmoMessage->clear();
  ClearResult();
  FLastBatch = {};
  btnRetryFailed->hide();
  pnlBatch->hide();
  FIntakeBytes = bytes;
  WithBulkPhoneLines([&] { PutIntakeIntoView(*this, bytes); });
}

void TMainForm::AskPendingIntakeQuestion() {
  if (!FIntakeCheckPending) return;
  FIntakeCheckPending = false;
  QTimer::singleShot(0, this, [this] { RunHandler([this] { CheckIntakeReplaced(false); }); });
}

void TMainForm::CheckIntakeReplaced(bool takenByAuto) {
  if (FBatchRunning || FAskingIntake) {
    FIntakeCheckPending = true; // once the batch or the question is over
    return;
  }
  const std::optional<std::string> now = ReadIntakeBytes();
  // No file: nothing new to load; the same file: as before, nothing to ask.
  if (!now || now == FIntakeBytes) return;
  if (takenByAuto) {
    // That instance sends this batch itself; offering it here would send it twice.
    FIntakeBytes = now;
    return;
  }
  FAskingIntake = true;
  const bool load = TMessageBoxes::AskYesNo(
      "询问", "发送文件sms.txt已有新的号码和消息。\n是否载入? (窗口中现有的号码和消息将被替换)", true);
  FAskingIntake = false;
  if (load) {
    ReplaceBatchFromIntake(*now);
  } else {
    FIntakeBytes = now; // asked once per new file
  }
  AskPendingIntakeQuestion();
}

void TMainForm::WriteJournal(const QString& text) { plovex::WriteJournal(text.toStdString()); }

TBatchSummary TMainForm::SendBatch() {
  TBatchOptions options;
  // The window repaints and takes 停止 while the gateway is being waited for.
  options.limits.idle = [] { QCoreApplication::processEvents(); };
  // A shop turns resuming on for the host's batches by putting the file
  // beside sms.txt; staff sending by hand get the window's own behaviour.
  if (FIsAutoSend && FileExists(ProgramDir() + kAutoResumeFileName))
    options.resume = TResumeOptions{ProgramDir() + kProgressFileName};
  TBatchSummary summary;
  try {
    summary = plovex::SendBatch(*this, options);
  } catch (...) {
    EndBatchView();
    throw;
  }
  EndBatchView();
  if (summary.total > 0) {
    FLastBatch = summary;
    FLastBatchPhone = PhoneText();
    FLastBatchMessage = MessageText();
    const bool retryable = !RetryRecipients(summary, true).empty();
    btnRetryFailed->setVisible(retryable);
    pnlBatch->setVisible(retryable);
  }
  AskPendingIntakeQuestion(); // a hand-off that came during the batch
  return summary;
}

void TMainForm::StopBatch() {
  if (!FBatchRunning || FStopRequested) return;
  FStopRequested = true;
  btnStop->setEnabled(false);
  btnStop->setText(QStringLiteral("正在停止"));
  pbSend->setFormat(QStringLiteral("正在停止… %v/%m"));
}

void TMainForm::btnRetryFailedClick() {
  bool withUncertain = false;
  if (FLastBatch.uncertain > 0)
    withUncertain = TMessageBoxes::AskYesNo(
        "询问", QStringLiteral("有%1个号码没有收到网关的应答, 短信可能已经发出。\n是否也重发这些号码?")
                    .arg(FLastBatch.uncertain));
  const std::vector<std::string> phones = RetryRecipients(FLastBatch, withUncertain);
  if (phones.empty()) {
    ShowBalloonHint(btnRetryFailed, QStringLiteral("没有需要重发的号码"));
    return;
  }
  ui->mmoPhone->setPlainText(FromViewText(RecipientLinesText(phones)));
  FLastBatch = {};
  btnRetryFailed->hide();
  pnlBatch->hide();
  AddResultLine("已放入重发号码: " + std::to_string(phones.size()) + "个");
  ShowBalloonHint(ui->mmoPhone, QStringLiteral("请检查号码后按发送短信"));
}

bool TMainForm::FormKeyUp(int key, Qt::KeyboardModifiers shift) {
  if (!IsConfigKey(key, shift)) return false;
  if (key == Qt::Key_F12) {
    if (TMessageBoxes::AskYesNo("询问", "是否解码配置?"))
      TMessageBoxes::Show(SMSConfig().DecodeFile("") ? "已解码" : "解码失败");
  } else {
    if (TMessageBoxes::AskYesNo("询问", "是否编码配置?"))
      TMessageBoxes::Show(SMSConfig().EncodeFile("") ? "已编码" : "编码失败");
  }
  return true;
}

void TMainForm::HandleCopyData(const TCopyData& m) {
  if (m.cbData != 16) return;
  BringToFront();
  const bool takenByAuto = m.data == AutoMsgCopyData().data;
  // Asked once the other instance has its answer: it must not wait on a person.
  QTimer::singleShot(0, this,
                     [this, takenByAuto] { RunHandler([this, takenByAuto] { CheckIntakeReplaced(takenByAuto); }); });
}

void TMainForm::BringToFront() {
  if (isMinimized()) {
    // Back to the state it had before, maximised included.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
  }
  // A maximised window keeps its state but still comes forward: the second
  // start was the person asking for it.
  raise();
  activateWindow();
}

void TMainForm::AppendPhoneLine(const std::string& line) {
  if (FIntakePhoneLines) {
    *FIntakePhoneLines += QString::fromStdString(line).replace("\r\n", "\n") + '\n';
    return;
  }
  AppendLine(ui->mmoPhone, QString::fromStdString(line));
}

void TMainForm::SetMessageText(const std::string& text) { ui->mmoMessage->setPlainText(FromViewText(text)); }

std::string TMainForm::PhoneText() const { return ToViewText(ui->mmoPhone); }

std::string TMainForm::MessageText() const { return ToViewText(ui->mmoMessage); }

void TMainForm::ClearResult() { ui->mmoResult->clear(); }

void TMainForm::AddResultLine(const std::string& line) {
  AppendLine(ui->mmoResult, QString::fromStdString(line));
  // The newest line, and at the end the summary, in sight.
  ui->mmoResult->verticalScrollBar()->setValue(ui->mmoResult->verticalScrollBar()->maximum());
}

void TMainForm::BatchStarted(std::size_t total) {
  if (!FBatchRunning) {
    FBatchRunning = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  FStopRequested = false;
  pbSend->setFormat(QStringLiteral("正在发送 %v/%m"));
  pbSend->setRange(0, static_cast<int>(total));
  pbSend->setValue(0);
  btnStop->setText(QStringLiteral("停止"));
  btnStop->setEnabled(true);
  btnRetryFailed->hide();
  pbSend->show();
  btnStop->show();
  pnlBatch->show();
  QCoreApplication::processEvents();
}

void TMainForm::RecipientDone(std::size_t index, std::size_t total, const TRecipientOutcome&) {
  pbSend->setMaximum(static_cast<int>(total));
  pbSend->setValue(static_cast<int>(index + 1));
  QCoreApplication::processEvents();
}

void TMainForm::BatchFinished() { EndBatchView(); }

void TMainForm::Pause(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  // A second instance's hand-off is answered at once (its wait is bounded);
  // what it asks of the person waits for the end of the batch.
  QCoreApplication::processEvents();
  const auto rest = duration - std::chrono::milliseconds(clock.elapsed());
  if (rest.count() > 0) std::this_thread::sleep_for(rest);
}

void TMainForm::EndBatchView() {
  if (!FBatchRunning) return;
  // Input that arrived during the batch is dropped here, not run afterwards.
  QCoreApplication::processEvents();
  FBatchRunning = false;
  FStopRequested = false;
  pbSend->hide();
  btnStop->hide();
  pnlBatch->hide();
  QApplication::restoreOverrideCursor();
}

bool TMainForm::IsBatchInput(QObject* watched, QEvent* event) const {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease: {
      // Message boxes raised during the batch stay usable.
      const auto* widget = qobject_cast<const QWidget*>(watched);
      return widget && widget->window() == this;
    }
    case QEvent::Close: return watched == this;
    default: return false;
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (FBatchRunning && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget && widget->window() == this) {
      StopBatch();
      return true;
    }
  }
  // 停止 is the one control that works during a batch.
  if (FBatchRunning && watched == btnStop) return TBaseForm::eventFilter(watched, event);
  if (FBatchRunning && IsBatchInput(watched, event)) {
    event->ignore(); // a close request is refused, not carried out
    return true;
  }
  if (event->type() == QEvent::KeyRelease) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Taken at the first receiver, so the release reaches FormKeyUp once.
    if (widget && widget->window() == this && !key->isAutoRepeat() && IsConfigKey(key->key(), key->modifiers())) {
      const int code = key->key();
      const Qt::KeyboardModifiers shift = key->modifiers();
      RunHandler([&] { FormKeyUp(code, shift); });
      return true;
    }
  }
  return TBaseForm::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
  LoadGlyphs();
  TBaseForm::showEvent(event);
}

// On first show: loading the icons loads image plugins, which a window that
// is never shown (auto mode) need not pay for at start-up.
void TMainForm::LoadGlyphs() {
  if (FGlyphsLoaded) return;
  FGlyphsLoaded = true;
  const std::pair<QToolButton*, QStyle::StandardPixmap> glyphs[] = {
      {ui->btnAccountSetting, QStyle::SP_DirHomeIcon},      {ui->Button1, QStyle::SP_FileDialogInfoView},
      {ui->btnGenParam, QStyle::SP_FileDialogDetailedView}, {ui->btnSendSMS, QStyle::SP_ArrowForward},
      {ui->btnTestSMS, QStyle::SP_FileDialogContentsView},  {ui->btnClose, QStyle::SP_DialogCloseButton},
  };
  // 14 pixels leave the Chinese captions their full line height in 41.
  for (const auto& [button, pixmap] : glyphs) {
    button->setIcon(style()->standardIcon(pixmap, nullptr, button));
    button->setIconSize(QSize(14, 14));
  }
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // A dialog closes on Esc; the program's window must not.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  TBaseForm::keyPressEvent(event);
}

} // namespace plovex
