// The POSIX side of Platform/DateTime.h.
#ifndef _WIN32

#include "Platform/DateTime.h"

namespace plovex {

std::tm LocalCalendarTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

} // namespace plovex

#endif // !_WIN32
