#include "app/MainFrm.h"

#include "ui_MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Service/Preview.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"
#include "Shell/Journal.h"
#include "Shell/Progress.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "forms/AccountInfoFrm.h"
#include "forms/GenParamFrm.h"
#include "forms/SMSLogFrm.h"
#include "forms/SMSRecordFrm.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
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
        const TBatchSummary summary = SendBatch();
        // Nobody sees the result box: why nothing went out goes where the
        // host can read it.
        if (summary.notSent && !ui->mmoResult->toPlainText().isEmpty())
          std::cerr << ui->mmoResult->toPlainText().toStdString() << std::endl;
        RequestTermination(BatchExitCode(summary));
      } catch (const std::exception& e) {
        // Nobody may be watching; the program must end all the same.
        std::cerr << e.what() << std::endl;
        RequestTermination(kBatchNotSent);
      }
    }

    setWindowTitle(windowTitle() + " " + PLOVEX_FILE_VERSION);
    if (!FIsAutoSend) ShowInterruptedRecord();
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

TResumeOptions TMainForm::BatchResumeOptions() const {
  TResumeOptions resume;
  resume.progressPath = ProgramDir() + kProgressFileName;
  return resume;
}

namespace {
// Another run is sending from this folder now: its record is not an
// interrupted one.
bool FolderBusy() {
  try {
    return !TExclusiveLock::TryTake(ProgramDir() + kProgressFileName + ".lock");
  } catch (const std::exception&) {
    return false; // the batch itself says what is wrong with the folder
  }
}
} // namespace

std::optional<TProgressSummary> TMainForm::InterruptedRecord() const {
  const std::vector<std::string> phones = RecipientList(PhoneText());
  if (phones.empty() || FolderBusy()) return std::nullopt;
  TProgressReadOptions read;
  read.nowMs = QDateTime::currentMSecsSinceEpoch();
  read.bootId = BootId();
  auto record = PeekProgress(ProgramDir() + kProgressFileName, BatchKey(MessageText(), phones), phones, read);
  if (!record || record->tooOld || record->openIndexes.empty()) return std::nullopt;
  return record;
}

namespace {
QString RecordText(const TProgressSummary& record) {
  return QStringLiteral("本批次上次发送时中断 (%1): 已完成 %2, 待核实 %3, 未发送 %4")
      .arg(QDateTime::fromMSecsSinceEpoch(record.startedAt).toString("yyyy-MM-dd HH:mm:ss"))
      .arg(record.done)
      .arg(record.toSettle)
      .arg(record.unsent);
}

// At most this many phones are named in a question; the rest are counted.
constexpr int kPhonesNamed = 12;
} // namespace

void TMainForm::ShowInterruptedRecord() {
  if (const auto record = InterruptedRecord())
    AddResultLine(
        (RecordText(*record) + QStringLiteral("。按「发送短信」只发送未完成的号码, 已发送的不会再发。")).toStdString());
}

bool TMainForm::AskTakeUp(const TProgressSummary& record, TResumeOptions& resume, std::vector<std::string>& fresh) {
  const int choice = TMessageBoxes::Choose(
      "询问",
      RecordText(record) + QStringLiteral(" — 只发送未完成的号码?\n\n待核实的号码先向网关查询, 查到已发送的不再发。"),
      {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)"), QStringLiteral("全部重新发送…")}, 0, 1);
  if (choice == 1) return false;
  if (choice == 2) {
    // Everyone again: those done before get a second message, so it is asked twice.
    if (!TMessageBoxes::AskYesNo("询问",
                                 QStringLiteral("将向全部%1个号码重新发送, 上次已完成的%2个号码会再收到一条短信。\n"
                                                "确定全部重新发送?")
                                     .arg(fresh.size())
                                     .arg(record.done)))
      return false;
    resume.takeUp = false;
    return true;
  }
  std::vector<std::string> unsent;
  for (const std::size_t k : record.unsentIndexes) unsent.push_back(fresh[k]);
  fresh = std::move(unsent);
  return true;
}

bool TMainForm::AskDuplicates(const std::vector<std::string>& fresh, TResumeOptions& resume) {
  TSMSSqlLite* store = EnsureSMSLogStore();
  if (!store || fresh.empty()) return true; // the batch itself says what is wrong with the store
  std::optional<std::vector<std::string>> earlier;
  {
    TBusyCursor busy;
    earlier = store->AcceptedSince(MessageText(), fresh, NowLocal() - 1.0);
  }
  if (!earlier || earlier->empty()) return true;
  QStringList named;
  for (const std::string& phone : *earlier) {
    if (named.size() == kPhonesNamed) break;
    named << QString::fromStdString(phone);
  }
  QString list = named.join(QStringLiteral(", "));
  if (earlier->size() > std::size_t(kPhonesNamed)) list += QStringLiteral(" 等");
  const int choice = TMessageBoxes::Choose(
      "询问",
      QStringLiteral("以下 %1 个号码在24小时内已成功发送过相同内容:\n%2\n\n再发他们会收到两条相同的短信。")
          .arg(earlier->size())
          .arg(list),
      {QStringLiteral("跳过这些号码"), QStringLiteral("仍然发送"), QStringLiteral("取消")}, 0, 2);
  if (choice == 2) return false;
  if (choice == 0) resume.sentEarlier.insert(earlier->begin(), earlier->end());
  return true;
}

void TMainForm::btnSendSMSClick() {
  TResumeOptions resume = BatchResumeOptions();
  std::vector<std::string> fresh = RecipientList(PhoneText());
  // Without an account or recipients the batch only says so.
  if (!fresh.empty() && !GetSMSConfig().account.username.empty()) {
    if (const auto record = InterruptedRecord(); record && !AskTakeUp(*record, resume, fresh)) return;
    // Whoever had this very message within a day: staff edited the box,
    // reopened the window, or plovex auto sent it meanwhile.
    if (!AskDuplicates(fresh, resume)) return;
  }
  SendBatch(resume);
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
  ShowInterruptedRecord();
}

std::vector<std::string> TMainForm::OpenRecipients() const {
  if (MessageText().empty()) return {};
  if (FLastBatch.total > 0 && PhoneText() == FLastBatchPhone && MessageText() == FLastBatchMessage)
    return RetryRecipients(FLastBatch, true);
  std::vector<std::string> phones = RecipientList(PhoneText());
  if (const auto record = InterruptedRecord()) {
    std::vector<std::string> open;
    for (const std::size_t k : record->openIndexes) open.push_back(phones[k]);
    return open;
  }
  return phones;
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
  const std::vector<std::string> open = OpenRecipients();
  QString question = QStringLiteral("发送文件sms.txt已有新的号码和消息。\n是否载入? (窗口中现有的号码和消息将被替换)");
  if (!open.empty())
    question += QStringLiteral("\n\n现有批次还有 %1 个号码没有发送或没有确认; 载入后它们不再发送, 日志中逐个记下。")
                    .arg(open.size());
  const bool load = TMessageBoxes::AskYesNo("询问", question, true);
  FAskingIntake = false;
  if (load) {
    // Each keeps a trace in the journal.
    for (const std::string& phone : open) TryWriteJournal("发送短信: (未发送) 已被新批次替换 " + phone);
    ReplaceBatchFromIntake(*now);
  } else {
    FIntakeBytes = now; // asked once per new file
  }
  AskPendingIntakeQuestion();
}

void TMainForm::WriteJournal(const QString& text) { plovex::WriteJournal(text.toStdString()); }

TBatchSummary TMainForm::SendBatch() { return SendBatch(BatchResumeOptions()); }

TBatchSummary TMainForm::SendBatch(const TResumeOptions& resume) {
  TBatchOptions options;
  // The window repaints and takes 停止 while the gateway is being waited for.
  options.limits.idle = [] { QCoreApplication::processEvents(); };
  options.resume = resume;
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
  if (FCloseAfterBatch) {
    QTimer::singleShot(0, this, [this] { close(); });
    return summary;
  }
  AskPendingIntakeQuestion(); // a hand-off that came during the batch
  return summary;
}

void TMainForm::CloseRequestedDuringBatch() {
  if (FAskingClose || FCloseAfterBatch) return;
  FAskingClose = true;
  // Not a modal wait: the batch goes on while the question is open.
  TMessageBoxes::AskYesNoLater(this, "询问",
                               QStringLiteral("正在发送短信。是否停止发送并关闭窗口?\n"
                                              "当前号码发完后停止, 没有发送的号码记为已停止, 下次可以接着发送。"),
                               [this](bool yes) {
                                 FAskingClose = false;
                                 if (!yes) return;
                                 FCloseAfterBatch = true;
                                 if (FBatchRunning)
                                   StopBatch();
                                 else
                                   close();
                               });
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
  // 停止 and 关闭 are the controls that work during a batch; closing asks first.
  if (FBatchRunning && (watched == btnStop || watched == ui->btnClose)) return TBaseForm::eventFilter(watched, event);
  if (FBatchRunning && watched == this && event->type() == QEvent::Close) {
    event->ignore();
    CloseRequestedDuringBatch();
    return true;
  }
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
