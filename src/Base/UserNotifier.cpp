/*
 * Holds the process-wide receiver of messages for the person, with standard error as the fallback
 * when none is set.
 */
#include "Base/UserNotifier.h"

#include <iostream>
#include <mutex>

namespace plovex {

namespace {
class StderrNotifier final : public IUserNotifier {
public:
  void ShowMessage(const std::string& text) override { std::cerr << text << std::endl; }
};

std::mutex g_notifierMutex;
std::shared_ptr<IUserNotifier> g_notifier;
} // namespace

void SetUserNotifier(std::shared_ptr<IUserNotifier> notifier) {
  std::lock_guard lock(g_notifierMutex);
  g_notifier = std::move(notifier);
}

std::shared_ptr<IUserNotifier> GetUserNotifier() {
  std::lock_guard lock(g_notifierMutex);
  if (!g_notifier) g_notifier = std::make_shared<StderrNotifier>();
  return g_notifier;
}

// The returned shared_ptr keeps the notifier alive through the call, which runs after the mutex is
// released.
void ShowUserMessage(const std::string& text) { GetUserNotifier()->ShowMessage(text); }

} // namespace plovex
