// The progress record: its words, keys and lines, and its writer. Reading
// it back is ProgressRead.cpp's.

#include "Shell/Progress.h"

#include "Base/EncodedConfig.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Sha256.h"
#include "Shell/ProgressFormat.h"

#include <cctype>
#include <cstdio>

namespace plovex {

using progress_format::EscapePhone;
using progress_format::kMagic;

namespace {

struct StateWord {
  TProgressState state;
  const char* word;
};
// The words stand in the files: after a change to one, "D" lines written with the old word count
// as damage.
constexpr StateWord kStateWords[] = {
    {TProgressState::NeverStarted, "new"},    {TProgressState::Sending, "sending"},
    {TProgressState::Accepted, "accepted"},   {TProgressState::Refused, "refused"},
    {TProgressState::Failed, "failed"},       {TProgressState::SentNotRecorded, "sent-not-recorded"},
    {TProgressState::Uncertain, "uncertain"}, {TProgressState::Stopped, "stopped"},
    {TProgressState::Settled, "settled"},     {TProgressState::SentEarlier, "earlier"},
};

} // namespace

std::string progress_format::EscapePhone(const std::string& phone) {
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

std::string progress_format::UnescapePhone(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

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

// Final means done for a resumed batch, even when refused or failed. NeverStarted, Sending,
// Uncertain and Stopped stay open.
bool IsFinalProgressState(TProgressState state) {
  switch (state) {
    case TProgressState::Accepted:
    case TProgressState::Refused:
    case TProgressState::Failed:
    case TProgressState::SentNotRecorded:
    case TProgressState::Settled:
    case TProgressState::SentEarlier: return true;
    default: return false;
  }
}

// Each text is hashed with its length in front, so moving characters between neighbours changes
// the key: "ab", "c" hashes "2:ab1:c", while "a", "bc" hashes "1:a2:bc". The order of recipients
// counts too, as the record names them by index.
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

std::string MessageKey(const std::string& message) { return BatchKey(message, {}); }

// Fields are not escaped here, so callers must keep TABs and line breaks out of them, as
// EscapePhone does for phones.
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

TProgressLog::TProgressLog(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                           const TProgressRecovery& known, int64_t nowMs, const std::string& messageKey,
                           const std::string& bootId)
    : FPath(path) {
  const int64_t started = known.startedAt ? known.startedAt : nowMs;
  // A record without a boot cannot vouch for a missing "B" line.
  const std::string boot = bootId.empty() ? "-" : bootId;
  std::string text = ProgressLine({kMagic, std::to_string(kProgressFormat), key, std::to_string(phones.size()),
                                   std::to_string(started), boot, messageKey.empty() ? "-" : messageKey});
  for (std::size_t k = 0; k < phones.size(); ++k)
    text += ProgressLine({"P", std::to_string(k), EscapePhone(phones[k])});
  for (std::size_t k = 0; k < known.states.size() && k < phones.size(); ++k) {
    const TProgressState state = known.states[k];
    if (state == TProgressState::Sending || state == TProgressState::Uncertain)
      text += ProgressLine({"B", std::to_string(k), EscapePhone(phones[k]), std::to_string(known.markedAt[k])});
    else if (IsFinalProgressState(state)) {
      // A send's own times outlive the rewrite: it may still vouch for the
      // gateway's record when a later recipient is settled.
      const int64_t begun = k < known.begunAt.size() ? known.begunAt[k] : 0;
      const int64_t done = k < known.doneAt.size() && known.doneAt[k] ? known.doneAt[k] : nowMs;
      if (begun && begun <= done)
        text += ProgressLine({"B", std::to_string(k), EscapePhone(phones[k]), std::to_string(begun)});
      text += ProgressLine(
          {"D", std::to_string(k), EscapePhone(phones[k]), ProgressStateWord(state), std::to_string(done)});
    }
  }
  // Fresh and whole, or the old one untouched.
  // Never through a link another user may have put there; for this user only.
  if (!WriteFileAtomically(path, text, {.newFileMode = 0600, .followLinks = false, .mode = 0600}))
    throw EProgressWriteError("进度记录" + DisplayPath(path) + "无法写入: " + LastSystemErrorText());
  FFd = OpenForAppend(path, {.create = false, .followLinks = false});
  if (FFd < 0) throw EProgressWriteError("进度记录" + DisplayPath(path) + "无法打开: " + LastSystemErrorText());
}

TProgressLog::~TProgressLog() {
  if (FFd >= 0) CloseFd(FFd);
}

void TProgressLog::Mark(std::size_t first, std::size_t last, int64_t nowMs) {
  const std::string line = ProgressLine({"S", std::to_string(first), std::to_string(last), std::to_string(nowMs)});
  if (FFd < 0 || !WriteAllToFd(FFd, line) || !SyncFileData(FFd))
    throw EProgressWriteError("进度记录" + DisplayPath(FPath) + "无法写入: " + LastSystemErrorText());
}

void TProgressLog::Begin(std::size_t index, const std::string& phone, int64_t nowMs) {
  const std::string line = ProgressLine({"B", std::to_string(index), EscapePhone(phone), std::to_string(nowMs)});
  if (FFd < 0 || !WriteAllToFd(FFd, line))
    throw EProgressWriteError("进度记录" + DisplayPath(FPath) + "无法写入: " + LastSystemErrorText());
}

// A failed write is passed over: the recipient's "B" line then still stands, so a later run finds
// it open and settles it. After Close this does nothing.
void TProgressLog::Outcome(std::size_t index, const std::string& phone, TProgressState state, int64_t nowMs) {
  if (FFd < 0) return;
  WriteAllToFd(FFd, ProgressLine({"D", std::to_string(index), EscapePhone(phone), ProgressStateWord(state),
                                  std::to_string(nowMs)}));
}

// A second call does nothing. An unfinished batch keeps its file to be taken up later; for a
// finished one the folder is synced after the removal, so that the record does not come back after
// a crash and look like a cut-short run.
void TProgressLog::Close(bool finished) {
  if (FFd < 0) return;
  SyncFileData(FFd);
  CloseFd(FFd);
  FFd = -1;
  if (finished && RemoveFile(FPath)) SyncFolderOf(FPath);
}

} // namespace plovex
