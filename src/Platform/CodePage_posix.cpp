// The POSIX side of Platform/CodePage.h: iconv, GBK (CP936) as the legacy
// code page.
#ifndef _WIN32

#include "Platform/CodePage.h"

#include "Platform/Unicode.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>

namespace plovex {

namespace {

class Iconv {
public:
  Iconv(const char* to, const char* from) : FHandle(::iconv_open(to, from)) {}
  ~Iconv() {
    if (Valid()) ::iconv_close(FHandle);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle() const { return FHandle; }

  // Converts as much as possible; on a sequence it cannot convert, calls
  // onBad(out) and skips badBytes input bytes.
  template <typename OnBad>
  std::string Convert(std::string_view in, std::size_t badBytes, OnBad onBad) {
    std::string out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
      char* dst = buf;
      std::size_t dstLeft = sizeof buf;
      const std::size_t r = ::iconv(FHandle, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (r != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated at the end): replace and go on.
      onBad(out);
      const std::size_t skip = std::min(badBytes, srcLeft);
      src += skip;
      srcLeft -= skip;
      ::iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

private:
  iconv_t FHandle;
};

} // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset) {
  Iconv cv("UTF-8", charset.c_str());
  if (!cv.Valid()) return std::nullopt;
  return cv.Convert(bytes, 1, [](std::string& out) { AppendUtf8(out, 0xFFFD); });
}

std::string Utf8ToLegacy(std::string_view utf8) {
  // Go through UTF-16 so that one unmappable character is skipped whole,
  // whatever its length, and becomes exactly one "?".
  const std::u16string units = Utf8ToUtf16(utf8);
  std::string in(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  std::string out;
  Iconv cv("GBK", "UTF-16LE");
  std::size_t i = 0;
  while (i < units.size()) {
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                      units[i + 1] <= 0xDFFF;
    const std::size_t n = pair ? 2 : 1;
    char* src = in.data() + 2 * i;
    std::size_t srcLeft = 2 * n;
    char buf[8];
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    if (::iconv(cv.Handle(), &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      ::iconv(cv.Handle(), nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buf, static_cast<std::size_t>(dst - buf));
    }
    i += n;
  }
  return out;
}

std::string LegacyToUtf8(std::string_view legacy) {
  Iconv cv("UTF-8", "GBK");
  return cv.Convert(legacy, 1, [](std::string& out) { AppendUtf8(out, 0xFFFD); });
}

} // namespace plovex

#endif // !_WIN32
