/*
 * Gives views a default pause between recipients.
 */
#include "Shell/ShellView.h"

#include <thread>

namespace plovex {

// Blocks the calling thread; a view with an event loop overrides it.
void IShellView::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

} // namespace plovex
