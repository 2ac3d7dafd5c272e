#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace plovex {

// What became of one recipient of a batch.
//   Accepted        the gateway took it, and its row was written
//   Refused         the gateway answered and did not send it
//   Failed          it never reached the gateway
//   SentNotRecorded the gateway took it, but its row could not be written
//   Uncertain       the request went out and no whole answer came back, or
//                   one of 500 and up (the gateway's or a proxy's)
//   Stopped         not sent: the batch was stopped before it
enum class TRecipientResult { Accepted, Refused, Failed, SentNotRecorded, Uncertain, Stopped };

// Where an outcome comes from when a batch is resumed:
//   SentNow     this run sent it (or stopped before it)
//   Skipped     an earlier run of the batch recorded it
//   Settled     an earlier run may have sent it: sms.db3 or the gateway's
//               record told
//   NotSettled  an earlier run may have sent it and nothing could tell
//   SentEarlier not sent: staff chose to skip it, it had this message within
//               a day
enum class TOutcomeSource { SentNow, Skipped, Settled, NotSettled, SentEarlier };

// detail: the gateway's answer for an accepted or refused send, the error's
// message otherwise.
struct TRecipientOutcome {
  std::string phone;
  TRecipientResult result = TRecipientResult::Failed;
  std::string detail;
  TOutcomeSource source = TOutcomeSource::SentNow;
};

// The main window's phone, message and result boxes as the shell sees them:
// the window, plovex-cli send and the tests each provide one. Texts are UTF-8;
// box texts use CR LF between lines, as the intake file leaves them.
class IShellView {
public:
  virtual ~IShellView() = default;

  // Intake: one recipient line appended to the phone box; the whole message.
  virtual void AppendPhoneLine(const std::string& line) = 0;
  virtual void SetMessageText(const std::string& text) = 0;

  virtual std::string PhoneText() const = 0;
  virtual std::string MessageText() const = 0;
  virtual void ClearResult() = 0;
  virtual void AddResultLine(const std::string& line) = 0;
  // A result line staff must see even where nobody watches the result box
  // (a window sending for the host also puts it on standard error).
  virtual void AddNoticeLine(const std::string& line) { AddResultLine(line); }

  // Progress of a batch, for a window that repaints or a terminal that prints.
  virtual void BatchStarted(std::size_t /*total*/) {}
  virtual void RecipientDone(std::size_t /*index*/, std::size_t /*total*/, const TRecipientOutcome& /*outcome*/) {}
  virtual void BatchFinished() {}
  // The pause after each recipient; at least `duration` must pass.
  virtual void Pause(std::chrono::milliseconds duration);
  // The batch's closing line; the window puts it in the result box.
  virtual void AddSummaryLine(const std::string& line) { AddResultLine(line); }
  // Asked before each recipient: true ends the batch there.
  virtual bool StopRequested() { return false; }
};

// The three boxes as plain texts, for front ends without a window.
class TTextShellView : public IShellView {
public:
  void AppendPhoneLine(const std::string& line) override { phone += line + "\r\n"; }
  void SetMessageText(const std::string& text) override { message = text; }
  std::string PhoneText() const override { return phone; }
  std::string MessageText() const override { return message; }
  void ClearResult() override { result.clear(); }
  void AddResultLine(const std::string& line) override { result.push_back(line); }

  std::string phone;
  std::string message;
  std::vector<std::string> result;
};

} // namespace plovex
