#pragma once

#include "Base/JsonValue.h"
#include "Platform/DateTime.h"
#include "SMS/SendDTO.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace plovex {

struct TSendStats;
struct TJournalSource;

// The database cannot be opened, read or written.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One row of the local send log.
struct TSQLSMSLog {
  int64_t ID = 0;
  std::string phone;
  std::string content;
  TDateTime datetime = 0;
  std::string state; // "OK" or "FAIL"
  std::string msg;   // label ":" answer document
  int32_t totalAmount = 0;
  int32_t sendAmount = 0;
  int32_t amount = 0;
  TDateTime lastSendDate = 0; // UTC+8; 0 when unknown

  // The row of one send. For "FAIL" a non-empty gateway message raises
  // EPlovexHTTPException; otherwise it raises a general error, and the
  // counts must be integers (EConvertError).
  static std::unique_ptr<TSQLSMSLog> GenBySMSMessage(const TSMSMessage& pvSMSMessage, const std::string& pvState,
                                                     const std::string& pvMsg, const TJsonValue& pvSmsInfoDTO);
};

constexpr int kStoreWritten = 200;
constexpr int kStoreNotPrepared = 400;
constexpr int kStoreWriteFailed = 500;

// The send log in sms.db3. Several processes may have the file open at once:
// each write is one short transaction that waits for the others' locks.
class TSMSSqlLite {
public:
  // Opens or creates the file (relative names are taken from the current
  // directory) and brings its table up to date. Throws EDatabaseError.
  explicit TSMSSqlLite(const std::string& fileName = "sms.db3",
                       std::chrono::milliseconds busyTimeout = std::chrono::seconds(10));
  ~TSMSSqlLite();
  TSMSSqlLite(const TSMSSqlLite&) = delete;
  TSMSSqlLite& operator=(const TSMSSqlLite&) = delete;

  // Writes one row; returns 200, 400 or 500.
  int AddSendSMSMessage(std::unique_ptr<TSQLSMSLog> smsLog);
  // Writes the rows in order in one flush (committing every 10000 rows).
  int AddSendSMSMessage(const std::vector<TSQLSMSLog*>& smsLogArr);

  // Rows with datetime in [start, end] (inclusive) and phone LIKE phone%, in
  // ID order; nothing when the database rejects the query.
  std::optional<std::vector<TSQLSMSLog>> GetSMSLogs(TDateTime pvStartTime, TDateTime pvEndTime,
                                                    const std::string& pvPhone);

  // The phones among `phones` that have an accepted ("OK") row of exactly this content at or after `since`
  // (a local TDateTime as the rows hold it), each once, in the order of `phones`. Nothing when the store
  // cannot be queried (as the other queries report failure). Phones, content and state compare byte for
  // byte, not under the columns' collations. The first call on a file without kCreateAcceptedIndex makes
  // that index (a one-time cost that grows with the log); opening the store never does.
  std::optional<std::vector<std::string>> AcceptedSince(const std::string& content,
                                                        const std::vector<std::string>& phones, TDateTime since);

private:
  friend TSendStats SummariseSendLog(TSMSSqlLite& store, TDateTime from, TDateTime to, TDateTime now,
                                     const TJournalSource* journal);
  void BringTableUpToDate();
  bool EnsureAcceptedIndex();

  sqlite3* db = nullptr;
  struct Batch;
  std::unique_ptr<Batch> batch;
  bool acceptedIndexReady = false; // this connection has seen the index
};

constexpr char kCreateSMSLogTable[] =
    "CREATE TABLE SMSLog(ID INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT COLLATE SYSTEMNOCASE, content TEXT "
    "COLLATE SYSTEMNOCASE, datetime TEXT COLLATE ISO8601, state TEXT COLLATE SYSTEMNOCASE, msg TEXT COLLATE "
    "SYSTEMNOCASE, totalAmount INTEGER, sendAmount INTEGER, amount INTEGER, lastSendDate TEXT COLLATE ISO8601);";

// The index the duplicate lookup runs on. BINARY on both columns: phones
// match byte for byte, the stored date-time forms sort in time order as
// bytes, and a program without our collations can still write the table.
constexpr char kAcceptedIndexName[] = "SMSLog_phone_datetime";
constexpr char kCreateAcceptedIndex[] =
    "CREATE INDEX IF NOT EXISTS SMSLog_phone_datetime ON SMSLog(phone COLLATE BINARY, datetime COLLATE BINARY)";

// One phone's lookup: ?1 phone, ?2 the day of the bound as "yyyy-mm-dd"
// (no valid date-time text of that day or later sorts below it as bytes),
// ?3 the bound in query form, compared as a point in time by the column's
// ISO8601 collation, ?4 content. INDEXED BY: no silent full scan per phone.
constexpr char kAcceptedSinceQuery[] =
    "SELECT 1 FROM SMSLog INDEXED BY SMSLog_phone_datetime WHERE phone = ?1 COLLATE BINARY AND "
    "datetime >= ?2 COLLATE BINARY AND datetime >= ?3 AND content = ?4 COLLATE BINARY AND "
    "state = 'OK' COLLATE BINARY LIMIT 1";

// The gateway's refusal in a send's answer: its non-empty `message` text.
// Nothing when the member is missing or empty; EConvertError when it is not
// text.
std::optional<std::string> GatewayRefusalMessage(const TJsonValue& doc);

// Why the store could not be opened, for staff: a SQLite result code in
// words; sqliteText only for a code without them.
std::string StoreOpenFailureText(int code, const std::string& sqliteText);

// The text form of a send's answer document, as rows and result lines show
// it: compact JSON, "类型转换失败" for null, empty when there is none.
std::string SendOutcomeText(const TJsonValue& doc);

// The process-wide store, opened at start-up. While it is not open,
// SMSLogStore() is null and SMSLogStoreError() says why.
TSMSSqlLite* SMSLogStore();
const std::string& SMSLogStoreError();
void OpenSMSLogStore(const std::string& fileName = "sms.db3");
// The process-wide store, opened again when the last attempt failed: the
// cause (a locked, read-only or misplaced file) may be gone by now. Null,
// with SMSLogStoreError() saying why, when it still cannot be opened.
TSMSSqlLite* EnsureSMSLogStore();
void CloseSMSLogStore();

} // namespace plovex
