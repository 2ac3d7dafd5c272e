#pragma once

#include "Shell/ShellView.h"

#include <vector>

namespace plovex::test {

// The window's boxes for core tests: texts in memory, outcomes and pauses
// recorded.
class RecordingShellView final : public TTextShellView {
public:
  void ClearResult() override {
    TTextShellView::ClearResult();
    ++clears;
  }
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
  void AddResultLine(const std::string& line) override {
    TTextShellView::AddResultLine(line);
    if (!stopOnResultLine.empty() && line.rfind(stopOnResultLine, 0) == 0) stopNow = true;
  }
  // As a person pressing 停止 once this many recipients are done, or once a
  // result line begins with stopOnResultLine.
  bool StopRequested() override { return stopNow || doneIndexes.size() >= stopAfter; }

  bool realPauses = false;
  std::string stopOnResultLine;
  bool stopNow = false;
  std::size_t stopAfter = static_cast<std::size_t>(-1);
  int clears = 0, finished = 0;
  std::vector<std::size_t> started, doneIndexes;
  std::vector<TRecipientOutcome> outcomes;
  std::vector<std::chrono::milliseconds> pauses;
};

} // namespace plovex::test
