#pragma once

#include <optional>
#include <string>
#include <typeinfo>

namespace plovex {

// Called with every C++ exception the process throws, in the throwing
// thread, before the exception leaves the throw; `site` is the throwing
// code's address.
using TThrowObserver = void (*)(void* object, std::type_info* type, void* site);

// Sets the observer. False where throws cannot be observed.
bool ObserveThrows(TThrowObserver observer);

// The file name (no folder) of the executable or library holding the code
// at address; nothing when unknown.
std::optional<std::string> ModuleNameAt(void* address);

} // namespace plovex
