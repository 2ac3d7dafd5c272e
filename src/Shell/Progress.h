#pragma once

#include "Platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex {

// The progress record of a batch: "sms.progress" beside sms.txt, kept by
// every run of a batch, whichever door it came through, and removed when the
// batch is over. An append-only text log. Line 1 names the format, the batch
// and when it was first started; the lines written with it name every
// recipient ("P": a batch the host replaces can still name whom it never
// reached; a build before them takes one for damage and settles first);
// later lines reserve recipients ("S", synced
// to disk before any of them is sent), say a recipient's request is about to
// go out ("B", written, not synced) or give its outcome ("D"). Every line
// ends with the CRC-32C of the rest of it, so a torn or damaged line is told
// from a good one:
//   plovex-progress <TAB> 2 <TAB> key <TAB> count <TAB> unix-ms <TAB> boot <TAB> message-key <TAB> crc
//   P <TAB> index <TAB> phone <TAB> crc            (every recipient, once)
//   S <TAB> first-index <TAB> last-index <TAB> unix-ms <TAB> crc
//   B <TAB> index <TAB> phone <TAB> unix-ms <TAB> crc
//   D <TAB> index <TAB> phone <TAB> outcome <TAB> unix-ms <TAB> crc
// A "B" line survives a killed process (the system still holds it), not a
// power cut; the boot named in line 1 tells which: within the same boot a
// reserved recipient without one was never sent. Format 1 records (no "B"
// lines, no boot) are read as before: every reserved recipient may have gone.
constexpr int kProgressFormat = 2;
constexpr char kProgressFileName[] = "sms.progress";
// Held by the run that is sending from this folder.
constexpr char kProgressLockFileName[] = "sms.progress.lock";
// A record older than this is not taken up: the host may send the same text
// to the same list again next month.
constexpr int64_t kProgressMaxAgeMs = 24LL * 3600 * 1000;

// What the record says of one recipient.
enum class TProgressState {
  NeverStarted, // no mark: it was never sent
  Sending,      // marked, no outcome: it may have gone out
  Accepted,
  Refused,
  Failed,
  SentNotRecorded,
  Uncertain,   // the answer was lost: as Sending
  Stopped,     // not sent: as NeverStarted
  Settled,     // found in the gateway's record: sent
  SentEarlier, // not sent: staff skipped it, it had this text within a day
};

const char* ProgressStateWord(TProgressState state);
std::optional<TProgressState> ProgressStateFromWord(const std::string& word);
// An outcome that resuming keeps: the recipient is not sent again.
bool IsFinalProgressState(TProgressState state);

// A newer program wrote the record: it is left alone and nothing is sent.
class EProgressFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// The record cannot be read or written (full disk, no permission): nothing
// is sent unrecorded.
class EProgressWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The batch key: SHA-256 (hex) of the message text and every recipient, in
// order, each prefixed by its length so that no two batches share a key by
// moving a boundary.
std::string BatchKey(const std::string& message, const std::vector<std::string>& recipients);
// The message key: the same of the message text alone.
std::string MessageKey(const std::string& message);

// One recipient an aside record names (by a "B" or "D" line), and what the
// record says of it.
struct TAsideRecipient {
  std::string phone;
  TProgressState state = TProgressState::NeverStarted;
  int64_t at = 0;      // its latest line (Unix ms)
  int64_t begunAt = 0; // its request went out (Unix ms); 0 when the record does not say
};

// A record of another batch, or of this one too old or not to be taken up,
// that was moved aside. When it was young and of the same message, its
// outcomes settle the new batch's recipients (the host rewrote sms.txt after
// a kill): whom it sent to is not sent again, whom it may have been sending
// to is settled first.
struct TProgressAside {
  std::string path; // where it went
  int64_t startedAt = 0;
  bool sameMessage = false; // of this batch's message, and younger than a day
  bool otherBatch = false;  // of another batch: the host wrote a new one
  // Every phone may have gone (the record cannot say which): after a power
  // cut, a damaged record, an older format.
  bool allOpen = false;
  std::vector<std::string> openPhones; // started, no outcome
  // Recipients of its batch, and those its record names, in its order (a
  // record of an older build names only those it started).
  std::size_t count = 0;
  std::vector<TAsideRecipient> recipients;
};

// A record set aside is kept this long after it was set aside, as long as
// the memory of what was sent (sms.sent.db3): a reconcile of the past week
// still finds the phones it names; a batch taken up again after a rewrite
// of sms.txt reads it at once, when it is set aside. Then the next run of a
// batch in the folder removes it, so that a shop folder does not fill up
// with them.
constexpr int64_t kProgressAsideKeepMs = 8LL * 24 * 3600 * 1000;
constexpr int kProgressAsideKeepDays = static_cast<int>(kProgressAsideKeepMs / (24LL * 3600 * 1000));

// Removes the records of a folder set aside longer than keepMs before
// nowMs; their paths. Only names this program gives its set-aside records
// (sms.progress.<12 hex digits or "damaged">[.<digits>]) are touched.
std::vector<std::string> RemoveOldAsideRecords(const std::string& folder, int64_t nowMs,
                                               int64_t keepMs = kProgressAsideKeepMs);

// The phones named by the records set aside in a folder (sms.progress.*)
// with a line written between fromMs and toMs, each once.
std::vector<std::string> AsideRecordPhones(const std::string& folder, int64_t fromMs, int64_t toMs);

// What was read back, recipient by recipient.
struct TProgressRecovery {
  std::vector<TProgressState> states;
  // When each recipient was marked (Unix ms); for a recipient the record
  // cannot speak for, the earliest moment its send could have started.
  std::vector<int64_t> markedAt;
  // For a recipient with an outcome: when its request went out and when its
  // outcome was written (Unix ms); 0 when the record does not say. A send
  // accepted just before an open one shows whether the gateway's record is
  // current.
  std::vector<int64_t> begunAt, doneAt;
  // When the batch was first started (Unix ms); 0 without a record.
  int64_t startedAt = 0;
  // What staff should know about the record (damage, another batch); empty
  // when it was found whole or not at all.
  std::vector<std::string> notes;
  bool found = false; // a record of this batch was there
  // Every line good: only a cut exactly at a line's end can have taken lines
  // away, and only from its end.
  bool whole = false;
  std::size_t lines = 0;  // good lines after the first
  int64_t lastLineAt = 0; // the time of the latest of them
  std::optional<TProgressAside> aside;
};

// How a record found beside the batch is treated.
struct TProgressReadOptions {
  int64_t nowMs = 0;
  // False: a record of this batch is moved aside, not taken up (the whole
  // batch is sent again on purpose).
  bool takeUp = true;
  int64_t maxAgeMs = kProgressMaxAgeMs;
  // This boot (BootId()); a test may stand in another.
  std::string bootId;
  // MessageKey of this batch's message: an aside record of the same message
  // has its open phones settled.
  std::string messageKey;
};

// What a record of this batch holds, counted for staff, without changing
// anything on disk.
struct TProgressSummary {
  int64_t startedAt = 0;
  std::size_t done = 0;                 // an outcome that stands: not sent again
  std::size_t toSettle = 0;             // may have gone out: checked first
  std::size_t unsent = 0;               // never sent, or stopped
  bool tooOld = false;                  // older than a day: it would be set aside
  std::vector<std::size_t> openIndexes; // not done: to settle or unsent
  std::vector<std::size_t> unsentIndexes;
};
std::optional<TProgressSummary> PeekProgress(const std::string& path, const std::string& key,
                                             const std::vector<std::string>& phones,
                                             const TProgressReadOptions& options);

// Reads the record for this batch. A record of another batch, one older than
// a day, or one not to be taken up is moved aside (its name gets its key's
// first 12 digits) and does not count. A damaged record counts only as far
// as its good lines go: every recipient without a good outcome becomes
// Sending, so it is settled against the gateway, never sent blind. Throws
// EProgressFormatError for a record of a newer format, EProgressWriteError
// when it cannot be read or moved aside.
TProgressRecovery ReadProgress(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                               const TProgressReadOptions& options);
// The same, taking up a record of this boot.
TProgressRecovery ReadProgress(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
                               int64_t nowMs);

// Writes the record. It starts as a fresh file (atomically) holding what the
// recovery already knows, so a damaged record is never appended to. Marks
// go to disk (data, and the folder for the new file) before Mark returns: a
// send is never made before its mark is durable. Outcomes are written at
// once, so a killed process keeps them, and reach the disk with the next
// mark or at Close; one lost to a power cut leaves its recipient marked,
// and settling finds its row or its gateway record.
class TProgressLog {
public:
  // Throws EProgressWriteError.
  TProgressLog(const std::string& path, const std::string& key, const std::vector<std::string>& phones,
               const TProgressRecovery& known, int64_t nowMs, const std::string& messageKey = {},
               const std::string& bootId = BootId());
  ~TProgressLog();
  TProgressLog(const TProgressLog&) = delete;
  TProgressLog& operator=(const TProgressLog&) = delete;

  // Marks recipients first..last as being sent (those with an outcome keep
  // it). Throws EProgressWriteError.
  void Mark(std::size_t first, std::size_t last, int64_t nowMs);
  // The request of this recipient is about to go out: one write, no sync.
  // Throws EProgressWriteError.
  void Begin(std::size_t index, const std::string& phone, int64_t nowMs);
  // Never throws: an outcome that cannot be written leaves its mark.
  void Outcome(std::size_t index, const std::string& phone, TProgressState state, int64_t nowMs);
  // Flushes; with finished, removes the record.
  void Close(bool finished);

private:
  std::string FPath;
  int FFd = -1;
};

// A record line: the fields joined by TAB, then the checksum field.
std::string ProgressLine(const std::vector<std::string>& fields);

} // namespace plovex
