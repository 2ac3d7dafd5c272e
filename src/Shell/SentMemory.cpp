/*
 * Logs each accepted send in a small SQLite table and answers which of a list of phones already
 * got a given message since some moment. Opening the log sets up the schema, drops expired rows
 * and prepares the insert and lookup statements, which later calls reuse on the same connection.
 * SQLite failures there surface as ESentMemoryError through one helper. The free functions at the
 * end read the guard window from the configuration and merge the log's answer with the rows of the
 * message store.
 */
#include "Shell/SentMemory.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/DateTime.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Shell/Progress.h"

#include <sqlite3.h>

#include <cctype>

#include <nlohmann/json.hpp>

namespace plovex {

namespace {

// Nothing here is unique: sending the same message to a phone twice leaves two rows. The index
// holds all three columns in the order kLookup tests them, so a lookup needs no table scan.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sent(key TEXT NOT NULL, phone TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS sent_key_phone_at ON sent(key, phone, at);";
constexpr char kFirstKept[] = "SELECT rowid FROM sent WHERE at >= ?1 ORDER BY rowid LIMIT 1";
constexpr char kForgetBelow[] = "DELETE FROM sent WHERE rowid < ?1";
constexpr char kForgetAll[] = "DELETE FROM sent";
constexpr char kInsert[] = "INSERT INTO sent(key, phone, at) VALUES(?1, ?2, ?3)";
constexpr char kLookup[] = "SELECT 1 FROM sent WHERE key = ?1 AND phone = ?2 AND at >= ?3 LIMIT 1";
// Another door may be writing its own send at the same moment.
constexpr int kBusyMs = 5000;

// Both strings must end together, so neither a prefix nor a longer key matches. The casts matter
// because std::tolower is undefined for negative char values, which UTF-8 bytes can be.
bool SameAsciiIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

} // namespace

// Existence is checked only after opening fails, so a missing file gives null while a file that is
// there but cannot be opened still throws.
std::unique_ptr<TSentMemory> TSentMemory::OpenExisting(const std::string& path, int64_t nowMs) {
  try {
    return std::make_unique<TSentMemory>(path, nowMs, false);
  } catch (const ESentMemoryError&) {
    if (!FileExists(path)) return nullptr;
    throw;
  }
}

TSentMemory::TSentMemory(const std::string& path, int64_t nowMs, bool create) : FPath(path) {
  // The shop's phones, like its progress record: for the owner only (SQLite
  // gives its -wal and -shm files the same mode), never through a link.
  if (create && !FileExists(path)) WriteNewFile(path, "", 0600);
  int rc = sqlite3_open_v2(path.c_str(), &FDb,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed. Nulling
    // it keeps Fail from asking a closed connection for its message.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    Fail("无法打开", rc);
  }
  try {
    sqlite3_busy_timeout(FDb, kBusyMs);
    // WAL with NORMAL sync: a commit is in the file when the call returns
    // (a kill keeps it) without a disk sync per send.
    rc = sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail("无法打开", rc);
    rc = sqlite3_exec(FDb, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail("无法建立", rc);
    Forget(nowMs - kSentMemoryKeepMs);
    // Preparing needs the table to exist, so this must come after the schema.
    if ((rc = sqlite3_prepare_v2(FDb, kInsert, -1, &FInsert, nullptr)) != SQLITE_OK) Fail("无法读写", rc);
    if ((rc = sqlite3_prepare_v2(FDb, kLookup, -1, &FLookup, nullptr)) != SQLITE_OK) Fail("无法读写", rc);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FLookup);
    sqlite3_close_v2(FDb);
    throw;
  }
}

TSentMemory::~TSentMemory() {
  sqlite3_finalize(FInsert);
  sqlite3_finalize(FLookup);
  sqlite3_close_v2(FDb);
}

// Finds the first row, in rowid order, that is young enough and deletes those below it. If rows 1
// to 4 are too old and row 5 is not, rowids under 5 go; if no row is young enough, the table is
// emptied. An old row noted after a younger one, as when the clock was set back, stays until the
// younger one expires; SentSince filters by time itself, so it does not affect answers.
void TSentMemory::Forget(int64_t beforeMs) {
  sqlite3_stmt* first = nullptr;
  int rc = sqlite3_prepare_v2(FDb, kFirstKept, -1, &first, nullptr);
  if (rc != SQLITE_OK) Fail("无法整理", rc);
  sqlite3_bind_int64(first, 1, beforeMs);
  rc = sqlite3_step(first);
  const bool keepSome = rc == SQLITE_ROW;
  const int64_t firstKept = keepSome ? sqlite3_column_int64(first, 0) : 0;
  sqlite3_finalize(first);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("无法整理", rc);
  // Rowids start at 1 here, so nothing lies below and the open costs no write.
  if (keepSome && firstKept <= 1) return;
  sqlite3_stmt* forget = nullptr;
  rc = sqlite3_prepare_v2(FDb, keepSome ? kForgetBelow : kForgetAll, -1, &forget, nullptr);
  if (rc != SQLITE_OK) Fail("无法整理", rc);
  if (keepSome) sqlite3_bind_int64(forget, 1, firstKept);
  rc = sqlite3_step(forget);
  sqlite3_finalize(forget);
  if (rc != SQLITE_DONE) Fail("无法整理", rc);
}

// Takes rc separately because a later call, such as the ROLLBACK in SentSince, may already have
// replaced the connection's own error.
void TSentMemory::Fail(const char* what, int rc) const {
  std::string why = "发送记忆" + DisplayPath(FPath) + what + "(" + sqlite3_errstr(rc) + ")";
  if (FDb && sqlite3_errcode(FDb) != SQLITE_OK) why += ": " + std::string(sqlite3_errmsg(FDb));
  throw ESentMemoryError(why);
}

void TSentMemory::Record(const std::string& messageKey, const std::string& phone, int64_t atMs) {
  sqlite3_reset(FInsert);
  sqlite3_bind_text(FInsert, 1, messageKey.data(), static_cast<int>(messageKey.size()), SQLITE_STATIC);
  sqlite3_bind_text(FInsert, 2, phone.data(), static_cast<int>(phone.size()), SQLITE_STATIC);
  sqlite3_bind_int64(FInsert, 3, atMs);
  const int rc = sqlite3_step(FInsert);
  // SQLITE_STATIC makes SQLite keep pointers into the caller's strings, so the bindings are
  // dropped before returning. The result of the step is kept in rc and checked only after this
  // clean-up.
  sqlite3_reset(FInsert);
  sqlite3_clear_bindings(FInsert);
  if (rc != SQLITE_DONE) Fail("写入失败", rc);
}

std::set<std::string> TSentMemory::SentSince(const std::string& messageKey, const std::vector<std::string>& phones,
                                             int64_t sinceMs) {
  std::set<std::string> found;
  // One read transaction: the answer is one moment of the file.
  int rc = sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail("读取失败", rc);
  sqlite3_reset(FLookup);
  sqlite3_bind_text(FLookup, 1, messageKey.data(), static_cast<int>(messageKey.size()), SQLITE_STATIC);
  sqlite3_bind_int64(FLookup, 3, sinceMs);
  // Resetting a statement keeps its bindings, so only the phone changes per round. Repeated phones
  // collapse in the set.
  for (const std::string& phone : phones) {
    sqlite3_bind_text(FLookup, 2, phone.data(), static_cast<int>(phone.size()), SQLITE_STATIC);
    rc = sqlite3_step(FLookup);
    sqlite3_reset(FLookup);
    if (rc == SQLITE_ROW) {
      found.insert(phone);
    } else if (rc != SQLITE_DONE) {
      // The transaction must end before the throw: left open, it would make the next BEGIN fail
      // and keep later Record calls uncommitted.
      sqlite3_clear_bindings(FLookup);
      sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      Fail("读取失败", rc);
    }
  }
  sqlite3_clear_bindings(FLookup);
  sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  return found;
}

std::string SentMemoryPath() { return ProgramDir() + kSentMemoryFileName; }

int RepeatGuardHours(const std::string& configPath) {
  std::string text;
  if (!ReadConfigFileText(configPath.empty() ? DefaultConfigPath() : configPath, text) || IsEncodedConfigText(text))
    return kRepeatGuardDefaultHours;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return kRepeatGuardDefaultHours;
  // Keys are visited in sorted order, so if two spellings differ only in case, the one sorting
  // first decides.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!SameAsciiIgnoringCase(it.key(), "repeatGuardHours")) continue;
    if (!it->is_number()) return kRepeatGuardDefaultHours;
    const double hours = it->get<double>();
    if (hours <= 0) return 0;
    // The cap is tested before the cast because converting a double too large for int is
    // undefined.
    return hours >= kRepeatGuardMaxHours ? kRepeatGuardMaxHours : static_cast<int>(hours + 0.5);
  }
  return kRepeatGuardDefaultHours;
}

// Either source may be null and then adds nothing. The memory is asked by message key, the store
// by the content itself, and a phone found in both appears once.
std::set<std::string> AcceptedEarlier(TSentMemory* memory, TSMSSqlLite* store, const std::string& content,
                                      const std::vector<std::string>& phones, int64_t sinceMs, int64_t nowMs) {
  std::set<std::string> found;
  if (memory) found = memory->SentSince(MessageKey(content), phones, sinceMs);
  if (store) {
    // sms.db3 rows hold local wall-clock time: go back from now by the span.
    const TDateTime since = NowLocal() - double(nowMs - sinceMs) / kMsPerDay;
    if (const auto rows = store->AcceptedSince(content, phones, since)) found.insert(rows->begin(), rows->end());
  }
  return found;
}

} // namespace plovex
