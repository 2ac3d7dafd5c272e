// The Windows side of Platform/DateTime.h.
#ifdef _WIN32

#include "Platform/DateTime.h"

#include <stdlib.h>
#include <time.h>

namespace plovex {

namespace {
// The C runtime takes local time from TZ when it is set, Qt's local time with
// it, and reads only TZ's old POSIX form: "Asia/Shanghai", as a Unix tool may
// leave it, reads as UTC. The clock a shop's PC shows is the Windows time
// zone's, so the process forgets TZ before anything reads the local time:
// journal, rows and window then agree with it.
const bool kFollowsWindowsZone = [] {
  _wputenv_s(L"TZ", L""); // an empty value removes it
  _tzset();
  return true;
}();
} // namespace

std::tm LocalCalendarTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

} // namespace plovex

#endif // _WIN32
