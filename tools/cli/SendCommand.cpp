// plovex-cli send: the batch of sms.txt, sent as the program's auto mode
// sends it, with one line per recipient on standard output.

#include "CliCommon.h"

#include "DB/SQLLite.h"
#include "Platform/Paths.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"
#include "Shell/ShellView.h"

#include <iostream>

#include <nlohmann/json.hpp>

namespace plovex::cli {

namespace {

// The window's boxes in memory; outcomes are printed as they come, or, with
// --json, as one document at the end.
class TerminalShellView final : public TTextShellView {
public:
  explicit TerminalShellView(bool json) : FJson(json) {}

  // Result lines are the failures: they go where problems go.
  void AddResultLine(const std::string& line) override { std::cerr << line << std::endl; }
  // The counts are the report, not a problem.
  void AddSummaryLine(const std::string& line) override {
    if (!FJson) std::cout << line << std::endl;
  }
  void RecipientDone(std::size_t, std::size_t, const TRecipientOutcome& outcome) override {
    if (!FJson) std::cout << outcome.phone << '\t' << OutcomeWord(outcome) << '\t' << outcome.detail << std::endl;
  }

  // A message the gateway took, or may have taken, is never called FAIL;
  // one a resumed run did not send says why.
  static const char* OutcomeWord(const TRecipientOutcome& outcome) {
    if (outcome.source == TOutcomeSource::Skipped || outcome.source == TOutcomeSource::SentEarlier) return "跳过";
    if (outcome.source == TOutcomeSource::Settled) return "核实";
    switch (outcome.result) {
      case TRecipientResult::Accepted: return "OK";
      case TRecipientResult::SentNotRecorded: return "未记录";
      case TRecipientResult::Uncertain: return "可能已发送";
      default: return "FAIL";
    }
  }

private:
  bool FJson;
};

const char* ResultName(TRecipientResult result) {
  switch (result) {
    case TRecipientResult::Accepted: return "accepted";
    case TRecipientResult::Refused: return "refused";
    case TRecipientResult::Failed: return "failed";
    case TRecipientResult::SentNotRecorded: return "sentNotRecorded";
    case TRecipientResult::Uncertain: return "uncertain";
    case TRecipientResult::Stopped: return "stopped";
  }
  return "failed";
}

const char* SourceName(TOutcomeSource source) {
  switch (source) {
    case TOutcomeSource::SentNow: return "sentNow";
    case TOutcomeSource::Skipped: return "skipped";
    case TOutcomeSource::Settled: return "settled";
    case TOutcomeSource::NotSettled: return "notSettled";
    case TOutcomeSource::SentEarlier: return "sentEarlier";
  }
  return "sentNow";
}

nlohmann::ordered_json SummaryJson(const TBatchSummary& summary, int exitCode) {
  nlohmann::ordered_json recipients = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < summary.outcomes.size(); ++k) {
    const TRecipientOutcome& o = summary.outcomes[k];
    recipients.push_back({{"index", k},
                          {"phone", o.phone},
                          {"result", ResultName(o.result)},
                          {"source", SourceName(o.source)},
                          {"detail", o.detail}});
  }
  return {{"total", summary.total},
          {"accepted", summary.accepted},
          {"refused", summary.refused},
          {"failed", summary.failed},
          {"sentNotRecorded", summary.sentNotRecorded},
          {"uncertain", summary.uncertain},
          {"stopped", summary.stopped},
          {"resumed", summary.resumed},
          {"sentNow", summary.sentNow},
          {"skipped", summary.skipped},
          {"settled", summary.settled},
          {"sentEarlier", summary.sentEarlier},
          {"notSent", summary.notSent},
          {"elapsedMs", summary.elapsed.count()},
          {"exitCode", exitCode},
          {"recipients", std::move(recipients)}};
}

} // namespace

int RunSendCommand(Args args) {
  // Taking up an interrupted batch is the default; --resume stays accepted.
  const bool resume = TakeFlag(args, "--resume");
  const bool noResume = TakeFlag(args, "--no-resume");
  const bool resendUncertain = TakeFlag(args, "--resend-uncertain");
  const bool json = TakeFlag(args, "--json");
  const bool repeat = TakeFlag(args, "--repeat");
  if (!args.empty()) return UsageError("send: unexpected '" + args.front() + "'");
  if (resume && noResume) return UsageError("send: --resume and --no-resume exclude each other");
  if (resendUncertain && noResume) return UsageError("send: --resend-uncertain takes up a batch; not with --no-resume");
  // A configuration that cannot be read sends nothing, as without an account.
  if (!LoadProcessConfig()) return kExitNoConfig;
  try {
    OpenSMSLogStore("sms.db3");
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl; // SendBatch records it as the batch's failure
  }
  try {
    TerminalShellView view(json);
    const bool intake = LoadIntakeFile(view).has_value();
    TBatchOptions options;
    options.resume = TResumeOptions{ProgramDir() + kProgressFileName};
    options.resume->takeUp = !noResume;
    options.resume->resendUncertain = resendUncertain;
    // Sending again on purpose: --repeat, or the set-up person's window of 0.
    if (!repeat) {
      options.repeatGuard = ConfiguredRepeatGuard();
      options.skipRepeatListings = options.repeatGuard.count() > 0;
    }
    const TBatchSummary summary = SendBatch(view, options);
    CloseSMSLogStore();
    // The checks above still speak (account, send log); then the host's
    // batch that is not where it should be.
    if (!intake) std::cerr << MissingIntakeText() << std::endl;
    const int code = intake ? BatchExitCode(summary) : kBatchNotSent;
    if (json) std::cout << SummaryJson(summary, code).dump(2) << std::endl;
    return code;
  } catch (const std::exception& e) {
    CloseSMSLogStore();
    std::cerr << e.what() << std::endl;
    return kBatchNotSent;
  }
}

} // namespace plovex::cli
