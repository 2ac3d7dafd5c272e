#pragma once

#include "HTTP/HttpDSSM.h"
#include "Shell/Resume.h"
#include "Shell/ShellView.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

class IShellView;

// Only this many characters of a phone-box line are used.
constexpr std::size_t kMaxPhoneLineChars = 4096;

// The recipients of a phone-box text: its lines (a last empty line does not
// count), each cut to kMaxPhoneLineChars, split at every ";".
std::vector<std::string> RecipientList(std::string_view phoneText);
// The recipients of one line: cut to kMaxPhoneLineChars, split at every ";".
void AppendLineRecipients(std::string_view line, std::vector<std::string>& list);

struct TBatchOptions {
  HttpLimits limits;
  std::chrono::milliseconds pause{10};
  // Keep a progress record, and take up the batch where a cut-short run of
  // it stopped.
  std::optional<TResumeOptions> resume;
  // The guard of a door that asks nobody (auto, send): a phone that got this
  // message accepted within this span, by any door from any folder, is
  // skipped (the memory of the program folder and sms.db3 tell). Zero: no
  // such guard.
  std::chrono::milliseconds repeatGuard{0};
  // A later listing of a phone that an earlier listing of the batch served,
  // or may have, is skipped: one phone, one message.
  bool skipRepeatListings = false;
};

// The guard's span as the set-up person chose it in SMS.json (0: off).
std::chrono::milliseconds ConfiguredRepeatGuard();

struct TBatchSummary {
  std::size_t total = 0;
  std::size_t accepted = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t sentNotRecorded = 0;
  std::size_t uncertain = 0;
  // Of the uncertain ones sent by this run: an answer came that could not
  // be read (the others had none).
  std::size_t unreadable = 0;
  std::size_t stopped = 0;
  // Nothing could be sent: no account, or the send log is unavailable.
  bool notSent = false;
  // A row could not be written to sms.db3: the batch stopped there.
  bool rowsLost = false;
  // A resumed run: sent by it, skipped as done before, settled, of which
  // `uncertain` are still open.
  bool resumed = false;
  std::size_t sentNow = 0;
  std::size_t skipped = 0;
  std::size_t settled = 0;
  // Not sent: they had this message within the guard's span, or from an
  // earlier listing (counted as accepted).
  std::size_t sentEarlier = 0;
  std::chrono::milliseconds elapsed{0};
  // One per recipient, in list order.
  std::vector<TRecipientOutcome> outcomes;
};

// Exit status of a batch run headlessly: 0 every recipient accepted (an
// empty batch too), 1 any other outcome, 2 nothing could be sent.
constexpr int kBatchAllAccepted = 0;
constexpr int kBatchSomeFailed = 1;
constexpr int kBatchNotSent = 2;
int BatchExitCode(const TBatchSummary& summary);

// The result box's last line, e.g. "完成: 成功 250, 拒绝 0, 失败 50, 用时 6.4秒";
// the rarer outcomes are named only when they occurred.
std::string BatchSummaryLine(const TBatchSummary& summary);
// A resumed run's second line, e.g. "续发: 本次发送 800, 上次已完成 1199, 核实 1, 仍不确定 0".
std::string ResumeSummaryLine(const TBatchSummary& summary);

// The recipients to send again: refused, failed and stopped ones, and the
// uncertain ones only when asked for; never one the gateway took.
std::vector<std::string> RetryRecipients(const TBatchSummary& summary, bool withUncertain);
// Those recipients as a phone-box text, one per line.
std::string RecipientLinesText(const std::vector<std::string>& recipients);

// Sends the message box's text to every recipient of the phone box, one
// gateway request each, and records each outcome in the process-wide send
// log, the journal and (for anything but an accepted send) the result box,
// which ends with the summary line. Errors of one recipient never stop the
// batch; the view may (StopRequested), and every recipient not sent then
// gets its lines; so does a refusal of the account (401), which would meet
// every later recipient too. Errors outside a recipient (the journal,
// creating the send service) propagate.
TBatchSummary SendBatch(IShellView& view, const TBatchOptions& options = {});

} // namespace plovex
