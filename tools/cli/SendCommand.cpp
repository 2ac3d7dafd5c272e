// plovex-cli send: the batch of sms.txt, sent as the program's auto mode
// sends it, with one line per recipient on standard output.

#include "CliCommon.h"

#include "DB/SQLLite.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"
#include "Shell/ShellView.h"

#include <iostream>

namespace plovex::cli {

namespace {

// The window's boxes in memory; outcomes are printed as they come.
class TerminalShellView final : public TTextShellView {
public:
  // Result lines are the failures: they go where problems go.
  void AddResultLine(const std::string& line) override { std::cerr << line << std::endl; }
  // The counts are the report, not a problem.
  void AddSummaryLine(const std::string& line) override { std::cout << line << std::endl; }
  void RecipientDone(std::size_t, std::size_t, const TRecipientOutcome& outcome) override {
    std::cout << outcome.phone << '\t' << OutcomeWord(outcome.result) << '\t' << outcome.detail << std::endl;
  }

private:
  // A message the gateway took, or may have taken, is never called FAIL.
  static const char* OutcomeWord(TRecipientResult result) {
    switch (result) {
      case TRecipientResult::Accepted: return "OK";
      case TRecipientResult::SentNotRecorded: return "未记录";
      case TRecipientResult::Uncertain: return "可能已发送";
      default: return "FAIL";
    }
  }
};

} // namespace

int RunSendCommand(Args args) {
  if (!args.empty()) return UsageError("send: unexpected '" + args.front() + "'");
  // A configuration that cannot be read sends nothing, as without an account.
  if (!LoadProcessConfig()) return kBatchNotSent;
  try {
    OpenSMSLogStore("sms.db3");
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl; // SendBatch records it as the batch's failure
  }
  try {
    TerminalShellView view;
    LoadIntakeFile(view);
    const TBatchSummary summary = SendBatch(view);
    CloseSMSLogStore();
    return BatchExitCode(summary);
  } catch (const std::exception& e) {
    CloseSMSLogStore();
    std::cerr << e.what() << std::endl;
    return kBatchNotSent;
  }
}

} // namespace plovex::cli
