#pragma once

#include "HTTP/HttpDSSM.h"
#include "Shell/Progress.h"
#include "Shell/ShellView.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex {

class TSMSSqlLite;
class TGatewayRecordReader;
struct TRecordWitness;

// How long an open recipient's gateway record is read again while it cannot
// prove the send either way: a record that lags behind the sends by seconds
// is waited for, one a minute behind is not.
inline constexpr std::chrono::milliseconds kSettleWait{60 * 1000};

// Every run of a batch keeps its progress record, so that any door can take
// it up where a cut-short run stopped.
struct TResumeOptions {
  std::string progressPath;
  // Take up an interrupted record of this batch; false sends the whole batch
  // again (the record is set aside).
  bool takeUp = true;
  // Send a recipient whose fate the gateway's record cannot tell.
  bool resendUncertain = false;
  // Recipients reserved per trip to the disk: one sync covers this many
  // sends; after a power cut at most this many are left to settle.
  std::size_t markAhead = 16;
  // Phones staff chose not to send to: they had this message within a day.
  std::set<std::string> sentEarlier;
  // Phones of a replaced batch already journalled as 已被新批次替换 (the
  // window does so when it loads the new batch): a record of that batch
  // set aside now does not name them again.
  std::set<std::string> replacedJournalled;
  int64_t maxAgeMs = kProgressMaxAgeMs;
  // How long the gateway's record is read again while it cannot yet prove
  // whether an open recipient was sent; after it the recipient is left
  // 可能已发送.
  std::chrono::milliseconds settleWait = kSettleWait;
  // This boot; a test may stand in another (a power cut).
  std::string bootId = BootId();
};

// Another run is sending from this folder: this one sends nothing.
class EBatchBusy : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What became of a recipient the record left open.
enum class TSettleVerdict {
  Sent,    // in sms.db3 or the gateway's record: sent
  Refused, // the gateway recorded it as not sent
  NotSent, // nowhere: it never went out
  Unknown, // the gateway's record cannot be read
};
struct TSettlement {
  TSettleVerdict verdict = TSettleVerdict::Unknown;
  std::string detail;
  // The gateway's entry that settled it, as compact JSON; empty when sms.db3
  // already had the row.
  std::string recordJson;
};

// Settles recipients against sms.db3 first (our own rows, our own clock)
// and then the gateway's send record (one connection for the whole batch).
class TSettler {
public:
  // While the record cannot prove a recipient's fate it is read again, for
  // at most `wait`, each wait told on `view` (none: told nobody).
  TSettler(TSMSSqlLite& store, std::string content, HttpLimits limits, IShellView* view = nullptr,
           std::chrono::milliseconds wait = kSettleWait);
  ~TSettler();

  // Whether a send of the content to the phone was made at or after
  // markedAtMs (Unix ms). priorRows / priorSends: other listings of the
  // phone in the batch that the record holds as sent since batchStartMs, with
  // a row / at all; that many rows and gateway entries are theirs, not this
  // listing's. witness: a recipient of the batch accepted before this one's
  // request went out; without one (or the account's counter) the record
  // cannot show the send absent, so it is never NotSent.
  TSettlement Settle(const std::string& phone, int64_t markedAtMs, int64_t nowMs, std::size_t priorRows = 0,
                     std::size_t priorSends = 0, int64_t batchStartMs = 0, const TRecordWitness* witness = nullptr);
  // True when sms.db3 has an unclaimed row of this content for the phone
  // at or after sinceMs.
  bool HasLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs);
  // The row just written for a settled send is not another listing's proof.
  void ClaimRowJustWritten(const std::string& phone, int64_t nowMs);

private:
  // Takes (so that one row speaks for one recipient) the row; its state.
  std::optional<std::string> TakeLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs, bool take);

  TSMSSqlLite& FStore;
  std::string FContent;
  HttpLimits FLimits;
  IShellView* FView;
  std::chrono::milliseconds FWait;
  std::unique_ptr<TGatewayRecordReader> FReader;
  std::vector<int64_t> FTakenRows;
  std::set<std::string> FClaimedRecords;
  std::set<std::string> FPreclaimed; // phones whose earlier listings took theirs
};

// One resumed run of a batch: what to skip, settle or send, and the record
// kept while it runs.
class TResumeSession {
public:
  // Takes the folder's sending lock, reads (and starts writing) the record;
  // its notes go to the view and the journal. Throws EBatchBusy,
  // EProgressFormatError, EProgressWriteError: then nothing may be sent.
  TResumeSession(const TResumeOptions& options, IShellView& view, TSMSSqlLite& store, const std::string& content,
                 const std::vector<std::string>& phones, HttpLimits limits);
  ~TResumeSession();

  // The outcome of a recipient that is not to be sent now (done before, or
  // settled); nothing when it is to be sent, its mark then on disk. Throws
  // EProgressWriteError when the mark cannot be written.
  std::optional<TRecipientOutcome> Before(std::size_t index);
  // The outcome an earlier run recorded for good, asking nobody; nothing
  // when the recipient is still open.
  std::optional<TRecipientOutcome> Recorded(std::size_t index) const;
  // For a run that is stopping: what it must not call 已停止 — a recorded
  // outcome, or one an earlier run may have sent (left uncertain, its mark
  // kept for the next run to settle). Nothing: never sent, so stopped.
  std::optional<TRecipientOutcome> KeptOnStop(std::size_t index) const;
  // The outcome of a recipient sent (or stopped) now.
  void After(std::size_t index, const TRecipientOutcome& outcome);
  // Keeps the record while anything is left open, removes it otherwise.
  void Finish(const std::vector<TRecipientOutcome>& outcomes);
  // A record of this batch was taken up.
  bool TookUp() const { return FKnown.found; }

private:
  void SettleAside(const TProgressAside& aside, int64_t now);
  void ReportReplaced(const TProgressAside& aside);
  void ProbeAfterLastLine(const std::vector<bool>& evidence);
  std::size_t PriorSends(std::size_t index, bool withRowOnly) const;
  TRecipientOutcome RecordLate(std::size_t index);
  // The recipient accepted last before this one's request went out, with
  // the times its record gives; none when there is no such one.
  std::optional<std::size_t> WitnessOf(std::size_t index) const;
  // When a recipient's request went out and its outcome came (0: unchanged).
  void KeepTimes(std::size_t index, int64_t begunAt, int64_t doneAt);

  // For a recipient the replaced batch may have been sending to: the send
  // that batch had accepted last, which shows whether the record is current.
  std::unique_ptr<TRecordWitness> FAsideWitness;
  std::unique_ptr<TExclusiveLock> FLock;
  TResumeOptions FOptions;
  IShellView& FView;
  TSMSSqlLite& FStore;
  std::string FContent;
  std::vector<std::string> FPhones;
  TProgressRecovery FKnown;
  std::unique_ptr<TProgressLog> FLog;
  TSettler FSettler;
  std::set<int64_t> FLateRows; // late rows that already speak for a listing
  std::size_t FMarkedEnd = 0;  // recipients below this are marked
  // A recipient after the record's last line that a cut may have hidden; a
  // send found for it makes the next one such a recipient too.
  std::size_t FProbe = static_cast<std::size_t>(-1);
};

// The progress state an outcome leaves in the record.
TProgressState ProgressStateOf(const TRecipientOutcome& outcome);

} // namespace plovex
