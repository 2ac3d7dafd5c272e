#pragma once

#include <memory>
#include <string>

namespace plovex {

// How core code tells the person something (a configuration problem, a
// refused send of a one-recipient batch). The GUI shows a message box; tests
// record; front ends without a screen write to standard error. Never blocks
// the core on anything but the implementation itself.
class IUserNotifier {
public:
  virtual ~IUserNotifier() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

// Installs the process-wide notifier; nullptr restores the default, which
// writes each message as a line to standard error.
void SetUserNotifier(std::shared_ptr<IUserNotifier> notifier);
std::shared_ptr<IUserNotifier> GetUserNotifier();

void ShowUserMessage(const std::string& text);

} // namespace plovex
