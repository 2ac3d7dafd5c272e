#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plovex {

class TSMSSqlLite;

// The memory of what the shop sent: one small SQLite file in the program
// folder, whatever the current folder and whichever door sends, so that
// every door's repeat guard sees every send made for the shop. It holds
// (message key, phone, time) per accepted send, nothing else, and forgets
// what is older than kSentMemoryKeepMs.
constexpr char kSentMemoryFileName[] = "sms.sent.db3";
constexpr int64_t kSentMemoryKeepMs = 8LL * 24 * 3600 * 1000;
// The longest repeat-guard window the setting may ask for (a week).
constexpr int kRepeatGuardMaxHours = 7 * 24;
constexpr int kRepeatGuardDefaultHours = 24;

// The memory cannot be opened, read or written.
class ESentMemoryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSentMemory {
public:
  // Opens the file, creating it only when asked; forgets sends older than
  // kSentMemoryKeepMs before nowMs. Throws ESentMemoryError.
  TSentMemory(const std::string& path, int64_t nowMs, bool create = true);
  // The memory when its file exists (nothing was sent yet otherwise): a
  // batch that sends nothing, or a full disk, gets no new file from a look.
  static std::unique_ptr<TSentMemory> OpenExisting(const std::string& path, int64_t nowMs);
  ~TSentMemory();
  TSentMemory(const TSentMemory&) = delete;
  TSentMemory& operator=(const TSentMemory&) = delete;

  // Notes one accepted send (Unix ms). Committed at once, not synced: a
  // killed process keeps it; a power cut may lose the last ones, which the
  // progress record's synced marks still cover. Throws ESentMemoryError.
  void Record(const std::string& messageKey, const std::string& phone, int64_t atMs);
  // The phones among `phones` with a send of the key at or after sinceMs.
  // Throws ESentMemoryError.
  std::set<std::string> SentSince(const std::string& messageKey, const std::vector<std::string>& phones,
                                  int64_t sinceMs);

private:
  // Sends are noted in time order: the old ones are the lowest rowids, so
  // forgetting costs what is forgotten, with no index on time to keep up.
  void Forget(int64_t beforeMs);
  [[noreturn]] void Fail(const char* what, int rc) const;

  std::string FPath;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FLookup = nullptr;
};

// ProgramDir() + kSentMemoryFileName.
std::string SentMemoryPath();

// The repeat-guard window the set-up person chose: SMS.json's root member
// "repeatGuardHours" (0 turns the guard off, at most kRepeatGuardMaxHours),
// kRepeatGuardDefaultHours when the file has none or is in the encoded form.
int RepeatGuardHours(const std::string& configPath);

// The phones among `phones` that got the content accepted since sinceMs by
// any door: the memory's (when there is one) and the rows of this folder's
// sms.db3, which hold the sends made before the memory existed. Throws
// ESentMemoryError when the memory cannot be read.
std::set<std::string> AcceptedEarlier(TSentMemory* memory, TSMSSqlLite* store, const std::string& content,
                                      const std::vector<std::string>& phones, int64_t sinceMs, int64_t nowMs);

} // namespace plovex
