// The Windows side of Platform/DateTime.h.
#ifdef _WIN32

#include "Platform/DateTime.h"

namespace plovex {

std::tm LocalCalendarTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

} // namespace plovex

#endif // _WIN32
