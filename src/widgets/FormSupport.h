#pragma once

#include <functional>

namespace plovex {

// A gateway exchange blocks the window; the wait cursor says so meanwhile.
class TBusyCursor {
public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Runs an event handler; an error escaping it goes to the standard error box
// and the window carries on.
void RunHandler(const std::function<void()>& handler);

} // namespace plovex
