// The Windows side of Platform/ThrowHook.h.
#ifdef _WIN32

#include "Platform/ThrowHook.h"

#include "Platform/FsPath.h"
#include "Platform/Wide_win.h"

#include <windows.h>

#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>

namespace plovex {

namespace {

std::atomic<TThrowObserver> g_observer{nullptr};

// What the GCC runtime raises for a C++ throw on Windows (a user-defined
// status "GCC" of type 0); its one parameter is the _Unwind_Exception.
constexpr DWORD kGccThrow = 0x20474343;
// The exception class of a C++ exception of GCC's runtime; a rethrown
// exception_ptr carries the dependent class ("...\x01") instead.
constexpr std::uint64_t kGnuCxxPrimary = 0x474e5543432b2b00ULL; // "GNUCC++\0"

// The header the C++ ABI puts before every thrown object, ending in the
// unwinder's own part (the Itanium C++ ABI's __cxa_exception).
struct CxaException {
  std::type_info* exceptionType;
  void (*exceptionDestructor)(void*);
  std::terminate_handler unexpectedHandler;
  std::terminate_handler terminateHandler;
  CxaException* nextException;
  int handlerCount;
  int handlerSwitchValue;
  const unsigned char* actionRecord;
  const unsigned char* languageSpecificData;
  void* catchTemp;
  void* adjustedPtr;
  _Unwind_Exception unwindHeader;
};

HMODULE ModuleOf(DWORD64 address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(address), &module);
  return module;
}

// The caller of __cxa_throw: the raise's context unwound through the system
// and the unwinder up to the first frame of the C++ runtime (the throw
// itself), then once more. Nothing when the stack cannot be walked.
void* ThrowSite(const CONTEXT& raised) {
  const HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
  if (!runtime) return nullptr;
  CONTEXT context = raised;
  bool inThrow = false;
  for (int frame = 0; frame < 32 && context.Rip; ++frame) {
    const bool inRuntime = ModuleOf(context.Rip) == runtime;
    if (inThrow && !inRuntime) return nullptr; // not the shape of a throw
    if (inThrow) return reinterpret_cast<void*>(context.Rip);
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
    if (inRuntime) inThrow = true;
    if (!function) { // a leaf: the return address is on top of the stack
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
    } else {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData, &establisher, nullptr);
    }
  }
  return nullptr;
}

// Sees every exception raised in the process before any handler does; a
// fresh C++ throw (not a rethrow, not a rethrown exception_ptr) goes to the
// observer. Never handles anything.
LONG CALLBACK OnRaise(PEXCEPTION_POINTERS pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const TThrowObserver observer = g_observer.load();
  if (!observer || record->ExceptionCode != kGccThrow || record->NumberParameters < 1) return EXCEPTION_CONTINUE_SEARCH;
  auto* unwind = reinterpret_cast<_Unwind_Exception*>(record->ExceptionInformation[0]);
  if (!unwind || unwind->exception_class != kGnuCxxPrimary) return EXCEPTION_CONTINUE_SEARCH;
  CxaException* header = reinterpret_cast<CxaException*>(unwind + 1) - 1;
  if (header->handlerCount != 0) return EXCEPTION_CONTINUE_SEARCH; // "throw;" of a caught one
  observer(header + 1, header->exceptionType, ThrowSite(*pointers->ContextRecord));
  return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

bool ObserveThrows(TThrowObserver observer) {
  g_observer = observer;
  static const PVOID handler = AddVectoredExceptionHandler(1, &OnRaise);
  return handler != nullptr;
}

std::optional<std::string> ModuleNameAt(void* address) {
  if (!address) return std::nullopt;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return std::nullopt;
  const std::wstring name = ModuleFileName(module);
  if (name.empty()) return std::nullopt;
  return PathToUtf8(std::filesystem::path(name).filename());
}

} // namespace plovex

#endif // _WIN32
