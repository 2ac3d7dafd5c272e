#pragma once

#include "Shell/ShellView.h"

#include <string>
#include <vector>

namespace plovex::test {

// The window's boxes for core tests: texts in memory, outcomes and pauses
// recorded.
class RecordingShellView final : public IShellView {
public:
  void AppendPhoneLine(const std::string& line) override { phone += line + "\r\n"; }
  void SetMessageText(const std::string& text) override { message = text; }
  std::string PhoneText() const override { return phone; }
  std::string MessageText() const override { return message; }
  void ClearResult() override {
    result.clear();
    ++clears;
  }
  void AddResultLine(const std::string& line) override { result.push_back(line); }
  void BatchStarted(std::size_t total) override { started.push_back(total); }
  void RecipientDone(std::size_t index, std::size_t, const TRecipientOutcome& outcome) override {
    doneIndexes.push_back(index);
    outcomes.push_back(outcome);
  }
  void BatchFinished() override { ++finished; }
  void Pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    if (realPauses) IShellView::Pause(duration);
  }

  std::string phone, message;
  std::vector<std::string> result;
  bool realPauses = false;
  int clears = 0, finished = 0;
  std::vector<std::size_t> started, doneIndexes;
  std::vector<TRecipientOutcome> outcomes;
  std::vector<std::chrono::milliseconds> pauses;
};

} // namespace plovex::test
