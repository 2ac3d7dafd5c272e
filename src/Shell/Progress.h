#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex {

// The progress record of a batch sent with resume on: "sms.progress" beside
// sms.txt, an append-only text log. Line 1 names the format, the batch and
// when it was first started; each later line marks recipients as being sent
// ("S") or gives a recipient's outcome ("D"). Every line ends with the
// CRC-32C of the rest of it, so a torn or damaged line is told from a good
// one:
//   plovex-progress <TAB> 1 <TAB> key <TAB> count <TAB> unix-ms <TAB> crc
//   S <TAB> first-index <TAB> last-index <TAB> unix-ms <TAB> crc
//   D <TAB> index <TAB> phone <TAB> outcome <TAB> unix-ms <TAB> crc
constexpr int kProgressFormat = 1;
constexpr char kProgressFileName[] = "sms.progress";

// What the record says of one recipient.
enum class TProgressState {
  NeverStarted, // no mark: it was never sent
  Sending,      // marked, no outcome: it may have gone out
  Accepted,
  Refused,
  Failed,
  SentNotRecorded,
  Uncertain, // the answer was lost: as Sending
  Stopped,   // not sent: as NeverStarted
  Settled,   // found in the gateway's record: sent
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

// What was read back, recipient by recipient.
struct TProgressRecovery {
  std::vector<TProgressState> states;
  // When each recipient was marked (Unix ms); for a recipient the record
  // cannot speak for, the earliest moment its send could have started.
  std::vector<int64_t> markedAt;
  // When the batch was first started (Unix ms); 0 without a record.
  int64_t startedAt = 0;
  // What staff should know about the record (damage, another batch); empty
  // when it was found whole or not at all.
  std::vector<std::string> notes;
  bool found = false; // a record of this batch was there
};

// Reads the record for this batch. A record of another batch is moved aside
// (its name gets the other key's first 12 digits) and does not count. A
// damaged record counts only as far as its good lines go: every recipient
// without a good outcome becomes Sending, so it is settled against the
// gateway, never sent blind. Throws EProgressFormatError for a record of a
// newer format, EProgressWriteError when it cannot be read or moved aside.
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
               const TProgressRecovery& known, int64_t nowMs);
  ~TProgressLog();
  TProgressLog(const TProgressLog&) = delete;
  TProgressLog& operator=(const TProgressLog&) = delete;

  // Marks recipients first..last as being sent (those with an outcome keep
  // it). Throws EProgressWriteError.
  void Mark(std::size_t first, std::size_t last, int64_t nowMs);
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
