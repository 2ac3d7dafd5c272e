#pragma once

#include "Platform/DateTime.h"
#include "Shell/Batch.h"
#include "Shell/Progress.h"
#include "Shell/ShellView.h"
#include "widgets/BaseFrm.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace Ui {
class TMainForm;
}

namespace plovex {

struct TCopyData;

// The program's window: the batch from the intake file, sending, preview and
// the doors to every dialog. Target of the single-instance hand-off. Layout
// and handlers are in MainFrm.cpp; the batch flow (its questions, progress,
// stop and retry) in MainFrmBatch.cpp.
class TMainForm : public TBaseForm, public IShellView {
  Q_OBJECT
public:
  // Runs FormCreate with the command line before returning.
  explicit TMainForm(const QStringList& arguments = QCoreApplication::arguments(), QWidget* parent = nullptr);
  ~TMainForm() override;

  bool IsAutoSend() const { return FIsAutoSend; }
  // False in auto mode: the window does its work in FormCreate and stays hidden.
  bool ShowOnStart() const { return FShowOnStart; }

  // The hand-off: a payload of 16 bytes brings the window to the front (one
  // the host may have meant for another shop's window only when this
  // window's sms.txt changed) and offers a new batch of sms.txt.
  void HandleCopyData(const TCopyData& m);
  void BringToFront();

  void LoadIntakeFile();
  void WriteJournal(const QString& text);
  // Every batch keeps its progress record; by default an interrupted record
  // of the same batch is taken up.
  TBatchSummary SendBatch(const TResumeOptions& resume, bool skipRepeatListings = false);
  TBatchSummary SendBatch();
  // Asks to stop the running batch after its current recipient.
  void StopBatch();
  // Puts the last batch's refused, failed and stopped recipients into the
  // phone box (the uncertain ones only when the person confirms).
  void btnRetryFailedClick();
  // After a hand-off: when sms.txt is no longer what the window loaded, ask
  // whether to load the new batch. takenByAuto: the other instance sends it.
  void CheckIntakeReplaced(bool takenByAuto);

  // Ctrl+F12 / Ctrl+F11 on release convert SMS.json; true when the key was one of them.
  bool FormKeyUp(int key, Qt::KeyboardModifiers shift);

  // IShellView: texts in UTF-8 with CR LF line ends.
  void AppendPhoneLine(const std::string& line) override;
  void SetMessageText(const std::string& text) override;
  std::string PhoneText() const override;
  std::string MessageText() const override;
  void ClearResult() override;
  void AddResultLine(const std::string& line) override;
  void AddNoticeLine(const std::string& line) override;
  void BatchStarted(std::size_t total) override;
  void RecipientDone(std::size_t index, std::size_t total, const TRecipientOutcome& outcome) override;
  void BatchFinished() override;
  void Pause(std::chrono::milliseconds duration) override;
  bool StopRequested() override { return FStopRequested; }

protected:
  // On a small screen or at a large scale the row of buttons and both
  // columns are laid out to the room: every button whole, nothing to scroll.
  std::optional<QSize> FitControls(const QSize& room) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void FormCreate(const QStringList& arguments);
  void btnAccountSettingClick();
  void btnLogClick();
  void btnCheckAccountClick();
  void btnGenParamClick();
  void btnSendSMSClick();
  void btnTestSMSClick();
  void btnCloseClick();

  // False (after telling the person) when no account user name is configured.
  bool AccountGuard();
  TResumeOptions BatchResumeOptions() const;
  // The progress record of the batch in the boxes, when it was cut short
  // less than a day ago.
  std::optional<TProgressSummary> InterruptedRecord() const;
  void ShowInterruptedRecord();
  // Asks how to go on with an interrupted batch; false: send nothing.
  bool AskTakeUp(const TProgressSummary& record, TResumeOptions& resume, std::vector<std::string>& fresh,
                 std::set<std::string>& confirmedAgain);
  // Asks about recipients who had this message within a day; false: send nothing.
  bool AskDuplicates(const std::vector<std::string>& fresh, TResumeOptions& resume, bool& skipRepeatListings,
                     const std::set<std::string>& confirmedAgain = {});
  // The recipients of the boxes' batch not sent or not confirmed yet.
  std::vector<std::string> OpenRecipients() const;
  // Journals each as left behind by the batch that replaced them.
  void JournalReplaced(const std::vector<std::string>& phones);
  // The strip under the result box: progress, 停止 and 重发失败号码.
  void MakeBatchStrip();
  // During a batch: whether the event is taken (and the filter's answer).
  std::optional<bool> FilterDuringBatch(QObject* watched, QEvent* event);
  void CloseRequestedDuringBatch();
  void EndBatchView();
  void LoadGlyphs();
  // Moves the window, as it first shows, to its shop's own place near the centre.
  void PlaceForShop();
  bool IsBatchInput(QObject* watched, QEvent* event) const;

  void ReplaceBatchFromIntake(const std::string& bytes);
  // A replaced-intake check put off by a batch or a question: run it now.
  void AskPendingIntakeQuestion();
  template <typename Fill>
  void WithBulkPhoneLines(Fill fill);

  std::unique_ptr<Ui::TMainForm> ui;
  QMenu* pm;
  // Characters and messages per recipient of the last preview.
  QLabel* lblPreviewCount;
  // Under the result box: progress and 停止 during a batch, 重发失败号码 after.
  QWidget* pnlBatch;
  QProgressBar* pbSend;
  QPushButton* btnStop;
  QPushButton* btnRetryFailed;
  bool FIsAutoSend = false;
  bool FShowOnStart = true;
  bool FBatchRunning = false;
  bool FStopRequested = false;
  bool FGlyphsLoaded = false;
  bool FPlacedForShop = false;
  // sms.txt as the window loaded it; nothing when there was none.
  std::optional<std::string> FIntakeBytes;
  bool FIntakeCheckPending = false;
  bool FAskingIntake = false;
  bool FAskingClose = false;
  bool FCloseAfterBatch = false;
  // The outcome of the last batch, for 重发失败号码, and the boxes it was sent from.
  TBatchSummary FLastBatch;
  std::string FLastBatchPhone;
  std::string FLastBatchMessage;
  // Phones of a replaced batch journalled as 已被新批次替换 when the new one
  // was loaded: the next batch's run does not journal them again.
  std::set<std::string> FReplacedJournalled;
  // The places the form gives the window's own controls, for FitControls.
  std::vector<std::pair<QWidget*, QRect>> FDesignPlaces;
  // Phone lines of the intake, put into the box in one go when it ends.
  std::optional<QString> FIntakePhoneLines;
};

} // namespace plovex
