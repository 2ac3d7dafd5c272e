// Reading the progress record back: what it says of each recipient, a
// count for staff, setting aside a record not to be taken up, and the
// set-aside records of a folder.

#include "Shell/Progress.h"

#include "Base/EncodedConfig.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"
#include "Shell/ProgressFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

namespace plovex {

using progress_format::EscapePhone;
using progress_format::kMagic;
using progress_format::UnescapePhone;

namespace {

// Turns the text of a progress record back into a state for each phone of a batch, so that an
// interrupted run can go on without sending twice. Parse checks each line's checksum and folds the
// lines into one latest event per recipient; Resolve then turns those events into states, reading
// a bare reservation according to whether the record comes from the current boot. PeekProgress
// only counts, while ReadProgress either takes the record up or moves it to a set-aside name and
// reports what it held. The last two functions work on those set-aside files: one deletes old
// ones, the other lists phones they show as started or finished. Nothing is shared between calls
// except the files themselves.
constexpr std::size_t kMaxRecordBytes = 64u << 20;

// Keeps empty fields, so positions stay fixed: a line with two tabs in a row yields an empty
// string between them. Even an empty line yields one field.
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

// Takes plain digits only: an empty field, a sign or a space gives nothing. The index checks in
// Parse rely on this, since they test only the upper bound before casting to an unsigned type.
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
  // The checksum is whatever follows the last tab, and it covers all the text before that tab. It
  // is dropped from the returned fields, so the field counts tested in Parse leave it out: a line
  // of S, 0, 4, 1000 and a checksum comes back as four fields.
  const std::size_t tab = line.rfind('\t');
  if (tab == std::string::npos || line.size() - tab - 1 != 8) return std::nullopt;
  char crc[9];
  // Zero padding and lower case are part of the format, because the comparison is made on text.
  // The ninth byte of the buffer holds the terminator.
  std::snprintf(crc, sizeof crc, "%08x", encoded::Crc32c(std::string_view(line).substr(0, tab)));
  if (line.compare(tab + 1, 8, crc) != 0) return std::nullopt;
  return SplitTabs(line.substr(0, tab));
}

// A record larger than any batch could make is not one of ours.
constexpr std::size_t kMaxRecipients = 1u << 22;

// The last thing a record says of one recipient.
struct TEvents {
  enum Kind { None, Span, Begun, Outcome } kind = None;
  // Time of the line that last set kind. A reservation or begin that is passed over leaves it
  // alone.
  int64_t at = 0;
  // Time of the last begin taken, or 0 if there was none. It survives a later outcome, so the pair
  // begunAt and at spans the request.
  int64_t begunAt = 0;
  TProgressState outcome = TProgressState::NeverStarted;
  std::string phone; // as written (escaped), from a B or D line
};

// What the text says before any judgement on sending. A format above kProgressFormat fills only
// format and headerGood, leaving events empty, so callers must test the format before they use the
// rest.
struct TParsed {
  bool headerGood = false;
  int64_t format = 0;
  std::string key;
  std::size_t count = 0;
  int64_t startedAt = 0;
  std::string boot;
  std::string messageKey;
  bool damaged = false;
  // Counts the S, B and D lines taken. The header and P lines are left out.
  std::size_t lines = 0;
  // Both stay 0 until a line with a positive time is seen.
  int64_t earliest = 0;
  int64_t latest = 0;
  std::vector<TEvents> events;
};

// Reads the lines as they stand. `phones`, when given, are the batch's: an
// entry naming another phone at an index is damage.
TParsed Parse(const std::string& bytes, const std::vector<std::string>* phones) {
  TParsed p;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      p.damaged = true; // torn at the end: the file was cut short
      // The unfinished piece is still kept as a line, since it may have lost no more than its
      // newline; its checksum decides whether it is used. Text that ends in a newline adds no
      // empty last line.
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (!lines.empty()) {
    // Header fields in order are the magic word, format, batch key, recipient count and start
    // time, followed from format 2 on by the boot id and the message key.
    if (const auto h = GoodFields(lines.front()); h && h->size() >= 5 && (*h)[0] == kMagic) {
      const auto format = ParseInt((*h)[1]);
      const auto count = ParseInt((*h)[3]);
      const auto started = ParseInt((*h)[4]);
      // Stored even if the header is rejected below, because B and P lines are accepted by this
      // number alone.
      if (format) p.format = *format;
      if (format && *format > kProgressFormat) {
        p.headerGood = true; // said to be newer: the caller refuses it
        return p;
      }
      const bool shape = format && (*format == 1 ? h->size() == 5 : h->size() == 7);
      // The cap on the count bounds the allocation made for events when no phone list is given.
      if (shape && count && started && *count <= int64_t(kMaxRecipients)) {
        p.headerGood = true;
        p.key = (*h)[2];
        p.count = static_cast<std::size_t>(*count);
        p.startedAt = *started;
        if (*format >= 2) {
          p.boot = (*h)[5];
          p.messageKey = (*h)[6];
        }
      }
    }
  }
  if (phones && p.headerGood && p.count != phones->size()) p.damaged = true;
  // With a phone list the batch's own size rules, not the header's count, so indexes accepted
  // below always fit the caller's phones.
  const std::size_t n = phones ? phones->size() : p.count;
  p.events.resize(n);
  const auto seen = [&](int64_t t) {
    if (t <= 0) return;
    if (p.earliest == 0 || t < p.earliest) p.earliest = t;
    if (t > p.latest) p.latest = t;
  };
  // Indexes phones or events directly, so k must already be checked against n; the conditions
  // below test the range first and rely on short-circuiting. Without a batch to compare with, the
  // first phone read at an index becomes the one that later lines must match.
  const auto samePhone = [&](std::size_t k, const std::string& written) {
    if (phones) return written == EscapePhone((*phones)[k]);
    if (!p.events[k].phone.empty() && p.events[k].phone != written) return false;
    p.events[k].phone = written;
    return true;
  };
  // Starts after the header line whether or not it was good. A bad line sets damaged and is
  // skipped, and the good lines after it still count.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::optional<std::vector<std::string>> f = GoodFields(lines[i]);
    if (!f || f->empty()) {
      p.damaged = true;
      continue;
    }
    const std::vector<std::string>& v = *f;
    if (v[0] == "S" && v.size() == 4) {
      const auto first = ParseInt(v[1]), last = ParseInt(v[2]), t = ParseInt(v[3]);
      // Both ends of the range are included, so a last index equal to n is already out of bounds.
      if (!first || !last || !t || *first > *last || static_cast<std::size_t>(*last) >= n) {
        p.damaged = true;
        continue;
      }
      seen(*t);
      ++p.lines;
      for (auto k = static_cast<std::size_t>(*first); k <= static_cast<std::size_t>(*last); ++k) {
        TEvents& e = p.events[k];
        // A reservation must not hide stronger evidence. If recipient 1 was accepted and a later
        // line reserves 0 to 2, then 0 and 2 become Span and 1 stays accepted; only a stopped
        // recipient is reserved afresh.
        if (e.kind == TEvents::None || e.kind == TEvents::Span ||
            (e.kind == TEvents::Outcome && e.outcome == TProgressState::Stopped)) {
          e.kind = TEvents::Span;
          e.at = *t;
        }
      }
    } else if (v[0] == "B" && v.size() == 4 && p.format >= 2) {
      const auto k = ParseInt(v[1]);
      const auto t = ParseInt(v[3]);
      if (!k || static_cast<std::size_t>(*k) >= n || !t || !samePhone(static_cast<std::size_t>(*k), v[2])) {
        p.damaged = true;
        continue;
      }
      seen(*t);
      ++p.lines;
      TEvents& e = p.events[*k];
      // A begin after a final outcome counts as a line but does not reopen the recipient.
      if (e.kind == TEvents::Outcome && IsFinalProgressState(e.outcome)) continue;
      e.kind = TEvents::Begun;
      e.at = e.begunAt = *t;
    } else if (v[0] == "P" && v.size() == 3 && p.format >= 2) {
      // Names a recipient, so that a batch the host replaced can still name
      // whom it never reached.
      const auto k = ParseInt(v[1]);
      // Only the name is checked or stored. The kind stays as it was, so a recipient known from a
      // P line alone still reads as never started.
      if (!k || static_cast<std::size_t>(*k) >= n || !samePhone(static_cast<std::size_t>(*k), v[2])) p.damaged = true;
    } else if (v[0] == "D" && v.size() == 5) {
      const auto k = ParseInt(v[1]);
      const auto state = ProgressStateFromWord(v[3]);
      const auto t = ParseInt(v[4]);
      if (!k || static_cast<std::size_t>(*k) >= n || !state || !t || !samePhone(static_cast<std::size_t>(*k), v[2])) {
        p.damaged = true;
        continue;
      }
      seen(*t);
      ++p.lines;
      TEvents& e = p.events[*k];
      // The latest outcome wins over whatever came before it, and begunAt is left as the B line
      // set it.
      e.kind = TEvents::Outcome;
      e.outcome = *state;
      e.at = *t;
    } else {
      // Unknown words, wrong field counts, and B or P lines under a format below 2 all end here.
      p.damaged = true;
    }
  }
  return p;
}

// Within the boot that wrote it, a reserved recipient without a "B" line was
// never sent.
bool PreciseBegins(const TParsed& p, const std::string& bootId) {
  // An empty boot id matches nothing, not even an empty bootId. Format 1 records and those from
  // another boot therefore treat a reservation as a possible send.
  return p.format >= 2 && !p.boot.empty() && p.boot == bootId;
}

// Expects states and markedAt to be sized and filled with their defaults by the caller, since it
// writes only where an event says something. It sizes begunAt and doneAt itself.
void Resolve(const TParsed& p, bool precise, TProgressRecovery& r) {
  r.begunAt.assign(r.states.size(), 0);
  r.doneAt.assign(r.states.size(), 0);
  for (std::size_t k = 0; k < r.states.size() && k < p.events.size(); ++k) {
    const TEvents& e = p.events[k];
    switch (e.kind) {
      case TEvents::None: break;
      case TEvents::Span:
        // With precise begins the recipient keeps its default state and can be sent outright;
        // otherwise it becomes Sending and has to be settled first.
        if (!precise) {
          r.states[k] = TProgressState::Sending;
          r.markedAt[k] = e.at;
        }
        break;
      case TEvents::Begun:
        r.states[k] = TProgressState::Sending;
        r.markedAt[k] = e.at;
        break;
      case TEvents::Outcome:
        r.states[k] = e.outcome;
        r.begunAt[k] = e.begunAt;
        r.doneAt[k] = e.at;
        // A search for the send has to start no later than the request. With a begin at 1000 and
        // an uncertain outcome at 5000, the mark is 1000, and only without a begin is it 5000.
        if (e.outcome == TProgressState::Uncertain) r.markedAt[k] = e.begunAt ? e.begunAt : e.at;
        break;
    }
  }
}

int64_t FileTimeMs(const std::string& path, int64_t fallback) {
  const std::optional<int64_t> modified = FileModifiedUnixSeconds(path);
  return modified ? *modified * 1000 : fallback;
}

// Moves a record out of the way, kept under its key's first digits. Its
// time becomes the moment it was set aside, from which it is kept.
std::string MoveAside(const std::string& path, const std::string& key, int64_t startedAt) {
  // Key 0123456789abcdef gives the suffix .0123456789ab, and if that name is taken and the start
  // is 1000, .0123456789ab.1000. IsAsideName accepts this pattern and must change along with it.
  std::string aside = path + "." + (key.empty() ? std::string("damaged") : key.substr(0, 12));
  if (FileExists(aside)) aside += "." + std::to_string(startedAt);
  if (!RenameFile(path, aside))
    throw EProgressWriteError("进度记录" + DisplayPath(path) + "无法移开: " + LastSystemErrorText());
  std::error_code ec;
  // RemoveOldAsideRecords measures age by this time; with the old time kept, a record could be
  // deleted soon after being set aside. A failure here is ignored, as the move itself is done.
  std::filesystem::last_write_time(PathFromUtf8(aside), std::filesystem::file_time_type::clock::now(), ec);
  SyncFolderOf(path);
  return aside;
}

// A name this program gives a record it set aside.
bool IsAsideName(const std::string& name) {
  const std::string prefix = std::string(kProgressFileName) + ".";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = name.substr(prefix.size());
  // The tag runs to the next dot and must be twelve lower-case hex digits or the word damaged. A
  // suffix such as .lock fails that test and is left alone.
  std::string tag = rest.substr(0, rest.find('.'));
  const std::string tail = tag.size() < rest.size() ? rest.substr(tag.size() + 1) : std::string();
  const bool hexKey = tag.size() == 12 && std::all_of(tag.begin(), tag.end(), [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
                      });
  if (!hexKey && tag != "damaged") return false;
  if (tag.size() == rest.size()) return true;
  // A dot with nothing after it is refused.
  return !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string AgeText(int64_t ms) {
  // Rounds down: 47 hours stays in hours, while 48 and 71 hours both read as 2 days.
  const int64_t hours = ms / 3600000;
  return hours >= 48 ? std::to_string(hours / 24) + "天" : std::to_string(hours) + "小时";
}

} // namespace

// Neither moves nor changes the record. A missing or unreadable file, a newer format and another
// batch's key all give nothing, where ReadProgress would throw or set the record aside.
std::optional<TProgressSummary> PeekProgress(const std::string& path, const std::string& key,
                                             const std::vector<std::string>& phones,
                                             const TProgressReadOptions& options) {
  if (!FileExists(path)) return std::nullopt;
  const std::optional<std::string> bytes = ReadFileBytes(path, kMaxRecordBytes);
  if (!bytes) return std::nullopt;
  const TParsed p = Parse(*bytes, &phones);
  if (p.headerGood && (p.format > kProgressFormat || p.key != key)) return std::nullopt;
  TProgressSummary summary;
  TProgressRecovery r;
  r.states.assign(phones.size(), TProgressState::NeverStarted);
  r.markedAt.assign(phones.size(), 0);
  Resolve(p, PreciseBegins(p, options.bootId), r);
  summary.startedAt = p.headerGood ? p.startedAt : FileTimeMs(path, options.nowMs);
  // An age exactly at the limit is still accepted, matching the test in ReadProgress.
  summary.tooOld = options.nowMs - summary.startedAt > options.maxAgeMs;
  for (std::size_t k = 0; k < r.states.size(); ++k) {
    const TProgressState state = r.states[k];
    if (IsFinalProgressState(state)) {
      ++summary.done;
      continue;
    }
    summary.openIndexes.push_back(k);
    // Damage pulls in even recipients that look unstarted, because a lost line may have been the
    // one showing their send.
    if (state == TProgressState::Sending || state == TProgressState::Uncertain || !p.headerGood || p.damaged) {
      ++summary.toSettle;
    } else {
      ++summary.unsent;
      summary.unsentIndexes.push_back(k);
    }
  }
  return summary;
}

TProgressRecovery ReadProgress(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                               int64_t nowMs) {
  TProgressReadOptions options;
  options.nowMs = nowMs;
  options.bootId = BootId();
  return ReadProgress(path, key, phones, options);
}

// Ends in one of three ways: no file gives a fresh batch, a record that cannot be used is moved
// and described in aside, and a usable one sets found. begunAt and doneAt are sized only if
// Resolve runs, so callers must check their length before indexing.
TProgressRecovery ReadProgress(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                               const TProgressReadOptions& options) {
  const std::size_t n = phones.size();
  TProgressRecovery r;
  r.states.assign(n, TProgressState::NeverStarted);
  r.markedAt.assign(n, 0);
  if (!FileExists(path)) return r;
  const std::optional<std::string> bytes = ReadFileBytes(path, kMaxRecordBytes);
  // Going on as if there were no record would send the whole batch again, so an unreadable file
  // stops the run.
  if (!bytes) throw EProgressWriteError("进度记录" + DisplayPath(path) + "无法读取");

  TParsed p = Parse(*bytes, &phones);
  if (p.headerGood && p.format > kProgressFormat)
    throw EProgressFormatError("进度记录" + DisplayPath(path) + "由较新版本的程序写入(格式" + std::to_string(p.format) +
                               "), 本程序不能续发: 请用新版本续发, 或在确认后删除该文件");
  // A record without a good header has no key to compare and is treated as this batch's own.
  const bool ours = !p.headerGood || p.key == key;
  const int64_t startedAt = p.headerGood ? p.startedAt : FileTimeMs(path, options.nowMs) - kProgressMaxAgeMs;
  // Measured from the file time itself, not from startedAt above, which is already moved back by
  // kProgressMaxAgeMs and would make a freshly damaged record look too old.
  const int64_t age = options.nowMs - (p.headerGood ? p.startedAt : FileTimeMs(path, options.nowMs));
  const bool young = age <= options.maxAgeMs;
  if (!ours || !young || !options.takeUp) {
    // It cannot speak for this run; it is kept, not lost.
    if (!ours) p = Parse(*bytes, nullptr);
    // For another batch, p has by now been parsed again without this batch's phones, so its events
    // follow the old batch's length and its damage flag no longer reflects a mismatch with this
    // one.
    TProgressAside aside;
    aside.startedAt = startedAt;
    // Format 1 carries no message key, so such a record never counts as the same message.
    aside.sameMessage = young && p.headerGood && !p.messageKey.empty() && p.messageKey == options.messageKey;
    aside.otherBatch = !ours;
    aside.count = p.headerGood ? p.count : 0;
    const bool precise = PreciseBegins(p, options.bootId);
    for (std::size_t k = 0; k < p.events.size(); ++k) {
      const TEvents& e = p.events[k];
      // A record of this batch names its phones by index only.
      const std::string phone = ours ? (k < n ? phones[k] : std::string()) : UnescapePhone(e.phone);
      if (e.kind == TEvents::Begun || (e.kind == TEvents::Outcome && e.outcome == TProgressState::Uncertain))
        aside.openPhones.push_back(phone);
      else if (e.kind == TEvents::Span && !precise)
        aside.allOpen = true;
      if (phone.empty()) continue; // a record of an older build names only whom it started
      if (e.kind == TEvents::Begun || (e.kind == TEvents::Span && !precise))
        aside.recipients.push_back({phone, TProgressState::Sending, e.at, e.kind == TEvents::Begun ? e.at : 0});
      else if (e.kind == TEvents::Outcome)
        aside.recipients.push_back({phone, e.outcome, e.at, e.begunAt});
      else
        aside.recipients.push_back({phone, TProgressState::NeverStarted, 0});
    }
    // A lost line could have belonged to anyone, so damage opens the whole old batch.
    aside.allOpen = aside.allOpen || p.damaged;
    // Frees the original path for the new run's record. If the move fails it throws, and the
    // caller gets no recovery to start from.
    aside.path = MoveAside(path, p.key, startedAt);
    // In staff's words: who goes out now, and that the earlier batch's
    // outcomes stand (its phones are not sent again).
    const std::string kept =
        "已另存为" + DisplayPath(aside.path) + "(保留" + std::to_string(kProgressAsideKeepDays) + "天)";
    const std::string count = std::to_string(n) + "个号码";
    // Whether any of this batch's phones had the message from that batch:
    // only then is a skip worth naming.
    std::set<std::string> listed(phones.begin(), phones.end());
    const bool someSentBefore =
        std::any_of(aside.recipients.begin(), aside.recipients.end(), [&](const TAsideRecipient& a) {
          return listed.count(a.phone) && (a.state == TProgressState::Accepted || a.state == TProgressState::Settled ||
                                           a.state == TProgressState::SentNotRecorded);
        });
    // The order of the branches matters: another batch is named first, then age, so the last text
    // is reached only when the caller chose not to take the record up.
    std::string note;
    if (!ours && aside.sameMessage)
      note = "本批次的号码与上次未发完的批次不同: 只发送本批次的" + count +
             (someSentBefore ? "(上次已发送的跳过)" : "") + ", 上次批次的其他号码不再发送, 结果照旧; 上次的进度记录" +
             kept;
    else if (!ours)
      note = "本批次与上次未发完的批次不同: 发送本批次的" + count +
             ", 上次批次的号码不再发送, 结果照旧; 上次的进度记录" + kept;
    else if (!young)
      note = "进度记录已有" + AgeText(age) + "(超过24小时), 不再续发, " + kept + ", 本批次从头发送";
    else
      note = "上次中断的进度记录不续用, " + kept + ", 本批次全部重新发送";
    r.notes.push_back(note);
    // The states returned here are all still NeverStarted and found is false; what the old record
    // knew travels only in aside.
    r.aside = std::move(aside);
    return r;
  }
  r.found = true;
  r.startedAt = startedAt;
  r.lines = p.lines;
  r.lastLineAt = p.latest;

  // Resolve is skipped on this path, so even outcome lines with a good checksum do not spare a
  // recipient from being settled.
  if (!p.headerGood) {
    // Without its first line the record cannot say which batch it was, so
    // none of it is trusted: every recipient is settled.
    r.notes.push_back("进度记录" + DisplayPath(path) + "已损坏(首行无法读取), 所有号码先向网关核实, 未查到的才发送");
    // Nothing says when it began: the earliest good line, or a day before
    // the file was last written.
    const int64_t since = p.earliest ? p.earliest : startedAt;
    r.startedAt = since;
    for (std::size_t k = 0; k < n; ++k) {
      r.states[k] = TProgressState::Sending;
      r.markedAt[k] = since;
    }
    return r;
  }
  Resolve(p, PreciseBegins(p, options.bootId), r);
  if (p.damaged) {
    r.notes.push_back("进度记录" + DisplayPath(path) +
                      "有损坏的行(文件被截断或改动), 没有可信结果的号码先向网关核实, 未查到的才发送");
    for (std::size_t k = 0; k < n; ++k) {
      // A final outcome rests on a line that passed its own checksum, so damage elsewhere does not
      // undo it.
      if (IsFinalProgressState(r.states[k])) continue;
      // No usable mark exists for these, so the search goes back to the record's start. With a
      // start of 1000, an unstarted recipient is marked 1000, while one already marked 4000 keeps
      // its mark.
      if (r.states[k] == TProgressState::NeverStarted || r.states[k] == TProgressState::Stopped)
        r.markedAt[k] = r.startedAt;
      r.states[k] = TProgressState::Sending;
    }
  } else {
    // Means only that no damage was found. A file cut exactly at a line's end also passes, which
    // is why TResumeSession probes past the last line when this is set.
    r.whole = true;
  }
  return r;
}

// Returns the paths actually deleted, sorted. An error while walking the folder ends the loop and
// keeps what was gathered so far; an empty folder name means the current one.
std::vector<std::string> RemoveOldAsideRecords(const std::string& folder, int64_t nowMs, int64_t keepMs) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PathFromUtf8(folder.empty() ? "." : folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Never through a link: only a file of its own is removed.
    std::error_code kind;
    if (!IsAsideName(PathToUtf8(it->path().filename())) || !it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    const std::string path = PathToUtf8(it->path());
    const std::optional<int64_t> setAside = FileModifiedUnixSeconds(path);
    // A file whose time cannot be read is kept, and so is one exactly keepMs old.
    if (setAside && nowMs - *setAside * 1000 > keepMs && RemoveFile(path)) removed.push_back(path);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

// Lists each phone once, in order of record path and then of index. Unreadable files and bad
// headers are passed over, and a newer format adds nothing because its events are empty.
std::vector<std::string> AsideRecordPhones(const std::string& folder, int64_t fromMs, int64_t toMs) {
  const std::string prefix = std::string(kProgressFileName) + ".";
  std::vector<std::string> paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PathFromUtf8(folder.empty() ? "." : folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name != kProgressLockFileName &&
        it->is_regular_file(ec))
      paths.push_back(PathToUtf8(it->path()));
  }
  // Directory order is unspecified; sorting keeps the result the same from call to call.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> found;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const std::optional<std::string> bytes = ReadFileBytes(path, kMaxRecordBytes);
    if (!bytes) continue;
    const TParsed p = Parse(*bytes, nullptr);
    if (!p.headerGood) continue;
    for (const TEvents& e : p.events) {
      // A reservation does not show that a request began, so only begun recipients and those with
      // an outcome, refusals included, go on.
      if (e.phone.empty() || e.kind == TEvents::None || e.kind == TEvents::Span) continue;
      // Either end of the request may fall in the window, limits included. For 1000 to 2000, a
      // begin at 900 with an outcome at 1500 counts, and so does 1900 with 2500.
      const bool inWindow = (e.at >= fromMs && e.at <= toMs) || (e.begunAt >= fromMs && e.begunAt <= toMs);
      const std::string phone = UnescapePhone(e.phone);
      // The window is tested before the insert, so an entry outside it does not block a later one
      // for the same phone.
      if (inWindow && seen.insert(phone).second) found.push_back(phone);
    }
  }
  return found;
}

} // namespace plovex
