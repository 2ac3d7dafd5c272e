// The POSIX side of Platform/ThrowHook.h.
#ifndef _WIN32

#include "Platform/ThrowHook.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

namespace plovex {

namespace {
std::atomic<TThrowObserver> g_observer{nullptr};
} // namespace

bool ObserveThrows(TThrowObserver observer) {
  g_observer = observer;
  return true;
}

std::optional<std::string> ModuleNameAt(void* address) {
  Dl_info where{};
  if (!::dladdr(address, &where) || !where.dli_fname) return std::nullopt;
  return std::filesystem::path(where.dli_fname).filename().string();
}

} // namespace plovex

// Every throw of the process passes here first, so an error is logged where it
// is raised, handled or not, in any thread. Defining the runtime's own entry
// point in the program (found before libstdc++'s by the dynamic linker) also
// catches throws made inside shared libraries, which a link-time --wrap
// would miss.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (const plovex::TThrowObserver observer = plovex::g_observer.load())
    observer(object, type, __builtin_return_address(0));
  real(object, type, destroy);
  __builtin_unreachable();
}
} // namespace __cxxabiv1

#endif // !_WIN32
