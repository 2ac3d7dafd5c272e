#include "Shell/Journal.h"

#include "Platform/CodePage.h"
#include "Platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace plovex {

namespace {
std::mutex g_formatsMutex;
TDateTimeFormats g_formats;

std::string SystemErrorText(int error) { return std::strerror(error); }
} // namespace

void SetJournalFormats(const TDateTimeFormats& formats) {
  std::lock_guard lock(g_formatsMutex);
  g_formats = formats;
}

TDateTimeFormats JournalFormats() {
  std::lock_guard lock(g_formatsMutex);
  return g_formats;
}

std::string JournalPath() { return ProgramDir() + "smsLog.txt"; }

std::string JournalLine(TDateTime when, const std::string& text) {
  return FormatLocaleDateTime(when, JournalFormats()) + " Log: [" + text + "]";
}

void WriteJournal(const std::string& text) {
  const std::string bytes = Utf8ToLegacy(JournalLine(NowLocal(), text)) + "\r\n";
  const std::string path = JournalPath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw EInOutError("无法打开日志文件 " + path + ": " + SystemErrorText(errno));
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw EInOutError("写入日志文件 " + path + " 失败: " + SystemErrorText(error));
}

void TryWriteJournal(const std::string& text) {
  try {
    WriteJournal(text);
  } catch (const EInOutError&) {
  }
}

} // namespace plovex
