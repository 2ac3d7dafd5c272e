#pragma once

#include "HTTP/HttpDSSM.h"
#include "Shell/Progress.h"
#include "Shell/ShellView.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

class TSMSSqlLite;
class TGatewayRecordReader;

// A batch run that can be taken up again after it was cut short.
struct TResumeOptions {
  std::string progressPath;
  // Send a recipient whose fate the gateway's record cannot tell.
  bool resendUncertain = false;
  // Recipients marked per trip to the disk: one sync covers this many sends,
  // and a crash leaves at most this many to settle.
  std::size_t markAhead = 16;
};

// The file whose presence turns resuming on for "plovex auto".
constexpr char kAutoResumeFileName[] = "sms.resume";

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
  TSettler(TSMSSqlLite& store, std::string content, HttpLimits limits);
  ~TSettler();

  // Whether a send of the content to the phone was made at or after
  // markedAtMs (Unix ms).
  TSettlement Settle(const std::string& phone, int64_t markedAtMs, int64_t nowMs);
  // True when sms.db3 has an unclaimed row of this content for the phone
  // at or after sinceMs.
  bool HasLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs);

private:
  // Takes (so that one row speaks for one recipient) the row; its state.
  std::optional<std::string> TakeLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs, bool take);

  TSMSSqlLite& FStore;
  std::string FContent;
  HttpLimits FLimits;
  std::unique_ptr<TGatewayRecordReader> FReader;
  std::vector<int64_t> FTakenRows;
};

// One resumed run of a batch: what to skip, settle or send, and the record
// kept while it runs.
class TResumeSession {
public:
  // Reads (and starts writing) the record; its notes go to the view and the
  // journal. Throws EProgressFormatError / EProgressWriteError: then nothing
  // may be sent.
  TResumeSession(const TResumeOptions& options, IShellView& view, TSMSSqlLite& store, const std::string& content,
                 const std::vector<std::string>& phones, HttpLimits limits);
  ~TResumeSession();

  // The outcome of a recipient that is not to be sent now (done before, or
  // settled); nothing when it is to be sent, its mark then on disk. Throws
  // EProgressWriteError when the mark cannot be written.
  std::optional<TRecipientOutcome> Before(std::size_t index);
  // The outcome of a recipient sent (or stopped) now.
  void After(std::size_t index, const TRecipientOutcome& outcome);
  // Keeps the record while anything is left open, removes it otherwise.
  void Finish(const std::vector<TRecipientOutcome>& outcomes);

private:
  TResumeOptions FOptions;
  IShellView& FView;
  TSMSSqlLite& FStore;
  std::string FContent;
  std::vector<std::string> FPhones;
  TProgressRecovery FKnown;
  std::unique_ptr<TProgressLog> FLog;
  TSettler FSettler;
  std::size_t FMarkedEnd = 0; // recipients below this are marked
};

// The progress state an outcome leaves in the record.
TProgressState ProgressStateOf(const TRecipientOutcome& outcome);

} // namespace plovex
