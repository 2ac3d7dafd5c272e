#include "Shell/Journal.h"

#include "Platform/CodePage.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"

#include <mutex>
#include <optional>

namespace plovex {

namespace {
std::mutex g_formatsMutex;
TDateTimeFormats g_formats;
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
  std::string bytes = Utf8ToLegacy(JournalLine(NowLocal(), text)) + "\r\n";
  const std::string path = JournalPath();
  // The host software may read or append to it meanwhile; never through a
  // link, which could lead the lines into another file of this user's.
  const int fd = OpenForAppend(path, {.create = true, .followLinks = false, .newFileMode = 0644, .readable = true});
  if (fd < 0) throw EInOutError("无法打开日志文件 " + DisplayPath(path) + ": " + LastSystemErrorText());
  // A line torn by a crash is left as it is; this one starts afresh.
  const std::optional<std::string> tail = ReadFdTail(fd, 2);
  if (tail && !tail->empty() && *tail != "\r\n") bytes.insert(0, "\r\n");
  std::string problem;
  // All of the line or none of it: a full disk never leaves half a line for
  // the next one to be glued to.
  if (!AppendWholeToFd(fd, bytes)) problem = LastSystemErrorText();
  if (!CloseFd(fd) && problem.empty()) problem = LastSystemErrorText();
  if (!problem.empty()) throw EInOutError("写入日志文件 " + DisplayPath(path) + " 失败: " + problem);
}

void TryWriteJournal(const std::string& text) {
  try {
    WriteJournal(text);
  } catch (const EInOutError&) {
  }
}

} // namespace plovex
