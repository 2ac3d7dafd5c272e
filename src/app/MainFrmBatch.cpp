// The main window's batch: the questions before it, its progress strip with
// 停止, the input block while it runs, and sending again what failed.

#include "app/MainFrm.h"

#include "ui_MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Shell/Batch.h"
#include "Shell/Journal.h"
#include "Shell/Progress.h"
#include "Shell/SentMemory.h"
#include "app/MainFrmText.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <set>

#include <thread>
#include <vector>

namespace plovex {

using namespace boxes;

namespace {
constexpr int kProgressHeight = 18;
} // namespace

void TMainForm::MakeBatchStrip() {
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
}

TResumeOptions TMainForm::BatchResumeOptions() const {
  TResumeOptions resume;
  resume.progressPath = ProgramDir() + kProgressFileName;
  resume.replacedJournalled = FReplacedJournalled;
  return resume;
}

void TMainForm::JournalReplaced(const std::vector<std::string>& phones) {
  for (const std::string& phone : phones) {
    TryWriteJournal("发送短信: (未发送) 已被新批次替换 " + phone);
    FReplacedJournalled.insert(phone);
  }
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

// Why the uncertain ones may have been sent: no answer came, or one came
// that could not be read.
QString UncertainQuestion(const TBatchSummary& batch) {
  const std::size_t unreadable = batch.unreadable;
  const std::size_t unanswered = batch.uncertain - std::min(unreadable, batch.uncertain);
  QString why;
  if (unreadable == 0)
    why = QStringLiteral("有%1个号码没有收到网关的应答").arg(batch.uncertain);
  else if (unanswered == 0)
    why = QStringLiteral("有%1个号码收到了网关的应答, 但应答无法识别").arg(batch.uncertain);
  else
    why = QStringLiteral("有%1个号码不能确定结果 (%2个没有收到网关的应答, %3个收到的应答无法识别)")
              .arg(batch.uncertain)
              .arg(unanswered)
              .arg(unreadable);
  return why + QStringLiteral(", 短信可能已经发出。\n是否也重发这些号码?");
}

// At most this many phones are named in a question; the rest are counted.
constexpr int kPhonesNamed = 12;
} // namespace

void TMainForm::ShowInterruptedRecord() {
  if (const auto record = InterruptedRecord())
    AddResultLine(
        (RecordText(*record) + QStringLiteral("。按「发送短信」只发送未完成的号码, 已发送的不会再发。")).toStdString());
}

bool TMainForm::AskTakeUp(const TProgressSummary& record, TResumeOptions& resume, std::vector<std::string>& fresh,
                          std::set<std::string>& confirmedAgain) {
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
    // Staff have just said yes to these getting it again: the repeat guard
    // does not ask about them a second time.
    std::set<std::size_t> open(record.openIndexes.begin(), record.openIndexes.end());
    for (std::size_t k = 0; k < fresh.size(); ++k)
      if (!open.count(k)) confirmedAgain.insert(fresh[k]);
    return true;
  }
  std::vector<std::string> unsent;
  for (const std::size_t k : record.unsentIndexes) unsent.push_back(fresh[k]);
  fresh = std::move(unsent);
  return true;
}

namespace {
// The first kPhonesNamed of the phones, the rest counted with 等.
QString NamedPhones(const std::vector<std::string>& phones) {
  QStringList named;
  for (const std::string& phone : phones) {
    if (named.size() == kPhonesNamed) break;
    named << QString::fromStdString(phone);
  }
  QString list = named.join(QStringLiteral(", "));
  if (phones.size() > std::size_t(kPhonesNamed)) list += QStringLiteral(" 等");
  return list;
}
} // namespace

bool TMainForm::AskDuplicates(const std::vector<std::string>& fresh, TResumeOptions& resume, bool& skipRepeatListings,
                              const std::set<std::string>& confirmedAgain) {
  if (fresh.empty()) return true;
  // Whoever sent it, from whichever folder: the program folder's memory,
  // and this folder's sms.db3 for what was sent before the memory existed.
  std::set<std::string> found;
  {
    TBusyCursor busy;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const int64_t since = now - int64_t(kRepeatGuardDefaultHours) * 3600 * 1000;
    TSMSSqlLite* store = EnsureSMSLogStore();
    std::unique_ptr<TSentMemory> memory;
    try {
      memory = TSentMemory::OpenExisting(SentMemoryPath(), now);
      found = AcceptedEarlier(memory.get(), store, MessageText(), fresh, since, now);
    } catch (const std::exception& e) {
      AddResultLine(e.what());
      found = AcceptedEarlier(nullptr, store, MessageText(), fresh, since, now);
    }
  }
  std::vector<std::string> earlier, repeated;
  std::set<std::string> seen;
  for (const std::string& phone : fresh) {
    if (!seen.insert(phone).second) {
      if (!found.count(phone) && std::find(repeated.begin(), repeated.end(), phone) == repeated.end())
        repeated.push_back(phone);
    } else if (found.count(phone) && !confirmedAgain.count(phone)) {
      earlier.push_back(phone);
    }
  }
  if (earlier.empty() && repeated.empty()) return true;
  QStringList parts;
  if (!earlier.empty())
    parts << QStringLiteral("以下 %1 个号码在24小时内已成功发送过相同内容:\n%2")
                 .arg(earlier.size())
                 .arg(NamedPhones(earlier));
  if (!repeated.empty())
    parts << QStringLiteral("以下 %1 个号码在本批次中列出了不止一次:\n%2")
                 .arg(repeated.size())
                 .arg(NamedPhones(repeated));
  const int choice = TMessageBoxes::Choose(
      "询问", parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n再发他们会收到两条相同的短信。"),
      {QStringLiteral("跳过这些号码"), QStringLiteral("仍然发送"), QStringLiteral("取消")}, 0, 2);
  if (choice == 2) return false;
  skipRepeatListings = choice == 0;
  if (choice == 0) resume.sentEarlier.insert(earlier.begin(), earlier.end());
  return true;
}

void TMainForm::btnSendSMSClick() {
  TResumeOptions resume = BatchResumeOptions();
  std::vector<std::string> fresh = RecipientList(PhoneText());
  bool skipRepeatListings = false;
  // An empty phone box is the first thing to mend, whatever else is missing:
  // said first, and the account after it when that is missing too.
  if (fresh.empty()) {
    QString text = QStringLiteral("没有收件人: 手机号框是空的");
    if (GetSMSConfig().account.username.empty()) text += QStringLiteral("\n另外短信账号未配置, 请在「账号设置」中填写");
    TMessageBoxes::Show(text);
    return;
  }
  // Without an account the batch only says so.
  if (!GetSMSConfig().account.username.empty()) {
    std::set<std::string> confirmedAgain;
    if (const auto record = InterruptedRecord(); record && !AskTakeUp(*record, resume, fresh, confirmedAgain)) return;
    // Whoever had this very message within a day: staff edited the box,
    // reopened the window, or plovex auto sent it meanwhile.
    if (!AskDuplicates(fresh, resume, skipRepeatListings, confirmedAgain)) return;
  }
  SendBatch(resume, skipRepeatListings);
}

std::vector<std::string> TMainForm::OpenRecipients() const {
  if (MessageText().empty()) return {};
  std::vector<std::string> open;
  if (FLastBatch.total > 0 && PhoneText() == FLastBatchPhone && MessageText() == FLastBatchMessage) {
    open = RetryRecipients(FLastBatch, true);
  } else {
    std::vector<std::string> phones = RecipientList(PhoneText());
    if (const auto record = InterruptedRecord()) {
      for (const std::size_t k : record->openIndexes) open.push_back(phones[k]);
    } else {
      open = std::move(phones);
    }
  }
  // Another door (plovex auto, plovex-cli send) may have sent the boxes'
  // batch meanwhile, or before the window loaded it: whoever got this very
  // message within the guard's day was sent, not left behind.
  if (open.empty()) return open;
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  const int64_t since = now - int64_t(kRepeatGuardDefaultHours) * 3600 * 1000;
  std::set<std::string> sent;
  try {
    const std::unique_ptr<TSentMemory> memory = TSentMemory::OpenExisting(SentMemoryPath(), now);
    sent = AcceptedEarlier(memory.get(), EnsureSMSLogStore(), MessageText(), open, since, now);
  } catch (const std::exception&) {
    // Without the memory, this folder's sms.db3 still knows its own sends.
    try {
      sent = AcceptedEarlier(nullptr, EnsureSMSLogStore(), MessageText(), open, since, now);
    } catch (const std::exception&) {
      return open; // nothing tells: each keeps its line
    }
  }
  open.erase(std::remove_if(open.begin(), open.end(), [&](const std::string& phone) { return sent.count(phone) > 0; }),
             open.end());
  return open;
}

TBatchSummary TMainForm::SendBatch() { return SendBatch(BatchResumeOptions()); }

TBatchSummary TMainForm::SendBatch(const TResumeOptions& resume, bool skipRepeatListings) {
  TBatchOptions options;
  // The window repaints and takes 停止 while the gateway is being waited for.
  options.limits.idle = [] { QCoreApplication::processEvents(); };
  options.resume = resume;
  options.skipRepeatListings = skipRepeatListings;
  // Nobody is asked in auto mode: the guard decides as in plovex-cli send.
  if (FIsAutoSend) {
    options.repeatGuard = ConfiguredRepeatGuard();
    options.skipRepeatListings = options.repeatGuard.count() > 0;
  }
  TBatchSummary summary;
  try {
    summary = plovex::SendBatch(*this, options);
  } catch (...) {
    EndBatchView();
    throw;
  }
  EndBatchView();
  // The replaced batch's record was set aside by this run, if it had one.
  if (summary.total > 0 && !summary.notSent) FReplacedJournalled.clear();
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
  if (FLastBatch.uncertain > 0) withUncertain = TMessageBoxes::AskYesNo("询问", UncertainQuestion(FLastBatch));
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
  // Clicks on it are dropped during the batch anyway; greyed, it does not
  // look like a second send waiting to happen.
  ui->btnSendSMS->setEnabled(false);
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
  ui->btnSendSMS->setEnabled(true);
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

std::optional<bool> TMainForm::FilterDuringBatch(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget && widget->window() == this) {
      StopBatch();
      return true;
    }
  }
  // 停止 and 关闭 are the controls that work during a batch; closing asks first.
  if (watched == btnStop || watched == ui->btnClose) return TBaseForm::eventFilter(watched, event);
  if (watched == this && event->type() == QEvent::Close) {
    event->ignore();
    CloseRequestedDuringBatch();
    return true;
  }
  if (IsBatchInput(watched, event)) {
    event->ignore(); // a close request is refused, not carried out
    return true;
  }
  return std::nullopt;
}

} // namespace plovex
