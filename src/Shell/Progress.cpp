#include "Shell/Progress.h"

#include "Base/EncodedConfig.h"
#include "Platform/Files.h"
#include "Platform/Sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plovex {

namespace {

constexpr char kMagic[] = "plovex-progress";
constexpr std::size_t kMaxRecordBytes = 64u << 20;

struct StateWord {
  TProgressState state;
  const char* word;
};
constexpr StateWord kStateWords[] = {
    {TProgressState::NeverStarted, "new"},       {TProgressState::Sending, "sending"},
    {TProgressState::Accepted, "accepted"},      {TProgressState::Refused, "refused"},
    {TProgressState::Failed, "failed"},          {TProgressState::SentNotRecorded, "sent-not-recorded"},
    {TProgressState::Uncertain, "uncertain"},    {TProgressState::Stopped, "stopped"},
    {TProgressState::Settled, "settled"},
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

std::optional<int64_t> ParseInt(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The fields of a good line; nothing for a torn or damaged one.
std::optional<std::vector<std::string>> GoodFields(const std::string& line) {
  const std::size_t tab = line.rfind('\t');
  if (tab == std::string::npos || line.size() - tab - 1 != 8) return std::nullopt;
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", encoded::Crc32c(std::string_view(line).substr(0, tab)));
  if (line.compare(tab + 1, 8, crc) != 0) return std::nullopt;
  return SplitTabs(line.substr(0, tab));
}

// Phones are the host's text: a TAB or line break in one must not make a
// line of its own.
std::string EscapePhone(const std::string& phone) {
  std::string out;
  for (const unsigned char c : phone) {
    if (c < 0x21 || c == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string ErrnoText() { return std::strerror(errno); }

} // namespace

const char* ProgressStateWord(TProgressState state) {
  for (const StateWord& w : kStateWords)
    if (w.state == state) return w.word;
  return "new";
}

std::optional<TProgressState> ProgressStateFromWord(const std::string& word) {
  for (const StateWord& w : kStateWords)
    if (word == w.word) return w.state;
  return std::nullopt;
}

bool IsFinalProgressState(TProgressState state) {
  switch (state) {
    case TProgressState::Accepted:
    case TProgressState::Refused:
    case TProgressState::Failed:
    case TProgressState::SentNotRecorded:
    case TProgressState::Settled: return true;
    default: return false;
  }
}

std::string BatchKey(const std::string& message, const std::vector<std::string>& recipients) {
  TSha256 sha;
  const auto add = [&sha](const std::string& text) {
    sha.Update(std::to_string(text.size()) + ":");
    sha.Update(text);
  };
  add(message);
  for (const std::string& phone : recipients) add(phone);
  return sha.HexDigest();
}

std::string ProgressLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += fields[i];
  }
  char crc[10];
  std::snprintf(crc, sizeof crc, "\t%08x", encoded::Crc32c(line));
  return line + crc + "\n";
}

TProgressRecovery ReadProgress(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                               int64_t nowMs) {
  const std::size_t n = phones.size();
  TProgressRecovery r;
  r.states.assign(n, TProgressState::NeverStarted);
  r.markedAt.assign(n, 0);
  if (!FileExists(path)) return r;
  const std::optional<std::string> bytes = ReadFileBytes(path, kMaxRecordBytes);
  if (!bytes) throw EProgressWriteError("进度记录" + path + "无法读取");

  std::vector<std::string> lines;
  bool damaged = false;
  {
    std::size_t at = 0;
    while (at < bytes->size()) {
      const std::size_t end = bytes->find('\n', at);
      if (end == std::string::npos) {
        damaged = true; // torn at the end: the file was cut short
        lines.push_back(bytes->substr(at));
        break;
      }
      lines.push_back(bytes->substr(at, end - at));
      at = end + 1;
    }
  }

  std::optional<std::vector<std::string>> header;
  if (!lines.empty()) header = GoodFields(lines.front());
  const bool headerGood = header && header->size() == 5 && (*header)[0] == kMagic;
  if (headerGood) {
    const std::optional<int64_t> format = ParseInt((*header)[1]);
    if (!format) {
      damaged = true;
    } else if (*format > kProgressFormat) {
      throw EProgressFormatError("进度记录" + path + "由较新版本的程序写入(格式" + (*header)[1] +
                                 "), 本程序不能续发: 请用新版本续发, 或在确认后删除该文件");
    } else if ((*header)[2] != key) {
      // Another batch: it cannot speak for this one, and it is kept, not lost.
      const std::string aside = path + "." + (*header)[2].substr(0, 12);
      if (std::rename(path.c_str(), aside.c_str()) != 0)
        throw EProgressWriteError("另一批次的进度记录" + path + "无法移开: " + ErrnoText());
      SyncFolderOf(path);
      r.notes.push_back("进度记录属于另一批次(号码或内容不同), 已另存为" + aside + ", 本批次从头发送");
      return r;
    }
  }
  r.found = true;
  if (headerGood && !damaged) r.startedAt = ParseInt((*header)[4]).value_or(0);

  int64_t earliest = 0;
  const auto seen = [&](int64_t t) {
    if (t > 0 && (earliest == 0 || t < earliest)) earliest = t;
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::optional<std::vector<std::string>> f = GoodFields(lines[i]);
    if (!f || f->empty()) {
      damaged = true;
      continue;
    }
    const std::vector<std::string>& v = *f;
    if (v[0] == "S" && v.size() == 4) {
      const auto first = ParseInt(v[1]), last = ParseInt(v[2]), t = ParseInt(v[3]);
      if (!first || !last || !t || *first > *last || static_cast<std::size_t>(*last) >= n) {
        damaged = true;
        continue;
      }
      seen(*t);
      for (auto k = static_cast<std::size_t>(*first); k <= static_cast<std::size_t>(*last); ++k) {
        if (r.states[k] == TProgressState::NeverStarted || r.states[k] == TProgressState::Stopped) {
          r.states[k] = TProgressState::Sending;
          r.markedAt[k] = *t;
        }
      }
    } else if (v[0] == "D" && v.size() == 5) {
      const auto k = ParseInt(v[1]);
      const auto state = ProgressStateFromWord(v[3]);
      const auto t = ParseInt(v[4]);
      if (!k || static_cast<std::size_t>(*k) >= n || v[2] != EscapePhone(phones[*k]) || !state || !t) {
        damaged = true;
        continue;
      }
      seen(*t);
      r.states[*k] = *state;
      if (*state == TProgressState::Uncertain && r.markedAt[*k] == 0) r.markedAt[*k] = *t;
    } else {
      damaged = true;
    }
  }
  if (headerGood && r.startedAt == 0) r.startedAt = ParseInt((*header)[4]).value_or(0);

  if (!headerGood) {
    // Without its first line the record cannot say which batch it was, so
    // none of it is trusted: every recipient is settled.
    r.notes.push_back("进度记录" + path + "已损坏(首行无法读取), 所有号码先向网关核实, 未查到的才发送");
    struct stat st{};
    const int64_t fileTime = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) * 1000 : nowMs;
    // Nothing says when it began: the earliest good line, or a day before
    // the file was last written.
    const int64_t since = earliest ? earliest : fileTime - 24LL * 3600 * 1000;
    r.startedAt = since;
    for (std::size_t k = 0; k < n; ++k) {
      r.states[k] = TProgressState::Sending;
      r.markedAt[k] = since;
    }
    return r;
  }
  if (damaged) {
    r.notes.push_back("进度记录" + path + "有损坏的行(文件被截断或改动), 没有可信结果的号码先向网关核实, 未查到的才发送");
    for (std::size_t k = 0; k < n; ++k) {
      if (IsFinalProgressState(r.states[k])) continue;
      if (r.states[k] == TProgressState::NeverStarted || r.states[k] == TProgressState::Stopped)
        r.markedAt[k] = r.startedAt;
      r.states[k] = TProgressState::Sending;
    }
  }
  return r;
}

TProgressLog::TProgressLog(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                           const TProgressRecovery& known, int64_t nowMs)
    : FPath(path) {
  const int64_t started = known.startedAt ? known.startedAt : nowMs;
  std::string text = ProgressLine({kMagic, std::to_string(kProgressFormat), key, std::to_string(phones.size()),
                                   std::to_string(started)});
  for (std::size_t k = 0; k < known.states.size() && k < phones.size(); ++k) {
    const TProgressState state = known.states[k];
    if (state == TProgressState::Sending || state == TProgressState::Uncertain)
      text += ProgressLine({"S", std::to_string(k), std::to_string(k), std::to_string(known.markedAt[k])});
    else if (IsFinalProgressState(state))
      text += ProgressLine({"D", std::to_string(k), EscapePhone(phones[k]), ProgressStateWord(state),
                            std::to_string(nowMs)});
  }
  // Fresh and whole, or the old one untouched.
  if (!WriteFileAtomically(path, text, 0644))
    throw EProgressWriteError("进度记录" + path + "无法写入: " + ErrnoText());
  FFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (FFd < 0) throw EProgressWriteError("进度记录" + path + "无法打开: " + ErrnoText());
}

TProgressLog::~TProgressLog() {
  if (FFd >= 0) ::close(FFd);
}

void TProgressLog::Mark(std::size_t first, std::size_t last, int64_t nowMs) {
  const std::string line = ProgressLine({"S", std::to_string(first), std::to_string(last), std::to_string(nowMs)});
  if (FFd < 0 || !WriteAllToFd(FFd, line) || ::fdatasync(FFd) != 0)
    throw EProgressWriteError("进度记录" + FPath + "无法写入: " + ErrnoText());
}

void TProgressLog::Outcome(std::size_t index, const std::string& phone, TProgressState state, int64_t nowMs) {
  if (FFd < 0) return;
  WriteAllToFd(FFd, ProgressLine({"D", std::to_string(index), EscapePhone(phone), ProgressStateWord(state),
                              std::to_string(nowMs)}));
}

void TProgressLog::Close(bool finished) {
  if (FFd < 0) return;
  ::fdatasync(FFd);
  ::close(FFd);
  FFd = -1;
  if (finished && ::unlink(FPath.c_str()) == 0) SyncFolderOf(FPath);
}

} // namespace plovex
