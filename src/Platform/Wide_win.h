#pragma once
// Helpers of the Windows side of the platform layer only: the core's UTF-8
// text to and from the UTF-16 of the wide Windows API.

#include "Platform/Unicode.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace plovex {

// Invalid UTF-8 becomes U+FFFD rather than failing.
inline std::wstring Wide(std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string Utf8FromWide(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// A path for the wide API. Both separators work there, so the core's "/"
// stays as it is.
inline std::wstring WidePath(const std::string& utf8) { return Wide(utf8); }

// Without the "\\?\" prefix the system adds to some names, which ordinary
// paths built on by appending "/name" must not carry.
inline std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The full file name of a loaded module (nullptr: the executable); empty on
// failure.
inline std::wstring ModuleFileName(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return WithoutLongPrefix(name);
    }
    name.resize(name.size() * 2); // cut off: try a larger buffer
  }
}

// The system's own words for an error code, in UTF-8.
inline std::string WindowsErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(code) : Utf8FromWide(message);
}

} // namespace plovex
