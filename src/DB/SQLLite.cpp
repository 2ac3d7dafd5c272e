/*
 * Keeps the log of sent messages in the SQLite table SMSLog: it turns a gateway answer into a row,
 * writes rows in transactions, reads them back by phone and time, and finds which phones already
 * have a given text. A store registers its collations and brings the table up to date while it is
 * being constructed, so the other methods can rely on both. Construction reports trouble by
 * throwing, while writing returns a status code and the two lookups return nullopt. The functions
 * at the end hold one store for the whole process and remember its file name, so that a failed
 * opening can be tried again later.
 */
#include "DB/SQLLite.h"

#include "Base/Exceptions.h"
#include "DB/Collations.h"
#include "HTTP/SmsHttp.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace plovex {

namespace {

// Long writes are cut into transactions of this size, which frees the write lock for other
// instances in between: 25,000 rows are committed as 10,000, 10,000 and 5,000.
constexpr std::size_t kRowsPerCommit = 10000;

// Both texts go into an ALTER TABLE statement as they stand, so they must be valid SQL without
// quoting.
struct Field {
  const char* name;
  const char* type;
};
// The persistent fields in column order, with their column types.
constexpr Field kFields[] = {
    {"phone", "TEXT COLLATE SYSTEMNOCASE"},
    {"content", "TEXT COLLATE SYSTEMNOCASE"},
    {"datetime", "TEXT COLLATE ISO8601"},
    {"state", "TEXT COLLATE SYSTEMNOCASE"},
    {"msg", "TEXT COLLATE SYSTEMNOCASE"},
    {"totalAmount", "INTEGER"},
    {"sendAmount", "INTEGER"},
    {"amount", "INTEGER"},
    {"lastSendDate", "TEXT COLLATE ISO8601"},
};

// Owns one prepared statement. Copying is barred because two owners would finalize the same
// handle; finalizing the null left by a failed prepare does nothing.
class Statement {
public:
  Statement(sqlite3* db, const char* sql) { FRc = sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr); }
  ~Statement() { sqlite3_finalize(FStmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // SQLite reports success with a null statement for SQL that holds no statement, so both are
  // checked.
  bool Ok() const { return FRc == SQLITE_OK && FStmt; }
  sqlite3_stmt* get() const { return FStmt; }

private:
  sqlite3_stmt* FStmt = nullptr;
  int FRc;
};

// Inner quotes are doubled, as SQL wants: a"b becomes "a""b".
std::string Quoted(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The text must be asked for before its length, because that call may convert the value and the
// length then counts the converted bytes. NULL reads as an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The message test: a missing or empty `message` passes; a non-empty text
// fails with it; any other kind cannot be read as text.
std::optional<std::string> FailedMessage(const TJsonValue& doc) {
  if (!doc.IsAssigned()) return std::nullopt;
  const json* m = FindMemberIgnoringCase(doc.Json(), "message");
  if (!m) return std::nullopt;
  if (!m->is_string()) throw EConvertError("网关应答的message不是文本: " + ToCompactJson(*m));
  const std::string& text = m->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes an integer, a float without a fraction or a decimal string, each within 32 bits, and
// throws for the rest: 3, 3.0 and "3" all give 3, while 3.5, "3 " and 3000000000 throw.
int32_t CountMember(const TJsonValue& doc, const char* name) {
  if (!doc.IsAssigned()) throw EConvertError(std::string("网关没有返回JSON应答, 缺少") + name);
  const json* m = FindMemberIgnoringCase(doc.Json(), name);
  if (!m || m->is_null()) throw EConvertError(std::string("网关应答缺少") + name);
  if (m->is_number_integer()) {
    // Unsigned values are fetched as such: 18446744073709551615 read as int64_t would turn into -1
    // and pass the range check.
    const auto v = m->is_number_unsigned() ? static_cast<long double>(m->get<uint64_t>())
                                           : static_cast<long double>(m->get<int64_t>());
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(v);
  } else if (m->is_number_float()) {
    const double d = m->get<double>();
    // The range is tested before the cast, which is undefined for a double that does not fit. NaN
    // fails the first comparison and infinity the range.
    if (std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(d);
  } else if (m->is_string()) {
    const std::string& s = m->get_ref<const std::string&>();
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Requiring the end of the text refuses trailing characters such as "12a", which from_chars
    // alone would accept as 12.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return v;
  }
  throw EConvertError(std::string("网关应答的") + name + "不是整数: " + ToCompactJson(*m));
}

} // namespace

// A gateway message means no row in either state, but the exception type differs:
// EPlovexHTTPException for FAIL, std::runtime_error otherwise. A FAIL row leaves the counts and
// lastSendDate as the row type sets them, since only the other path reads them from the answer.
std::unique_ptr<TSQLSMSLog> TSQLSMSLog::GenBySMSMessage(const TSMSMessage& pvSMSMessage, const std::string& pvState,
                                                        const std::string& pvMsg, const TJsonValue& pvSmsInfoDTO) {
  auto create = [&] {
    auto row = std::make_unique<TSQLSMSLog>();
    row->phone = pvSMSMessage.PhoneNum;
    row->content = pvSMSMessage.Content;
    row->datetime = NowLocal();
    row->state = pvState;
    row->msg = pvMsg + ":" + SendOutcomeText(pvSmsInfoDTO);
    return row;
  };
  if (pvState == "FAIL") {
    auto row = create();
    if (auto failed = FailedMessage(pvSmsInfoDTO)) throw EPlovexHTTPException(*failed);
    return row;
  }
  if (auto failed = FailedMessage(pvSmsInfoDTO)) throw std::runtime_error(*failed);
  auto row = create();
  row->totalAmount = CountMember(pvSmsInfoDTO, "totalAmount");
  row->sendAmount = CountMember(pvSmsInfoDTO, "sendAmount");
  row->amount = CountMember(pvSmsInfoDTO, "amount");
  const json* last = FindMemberIgnoringCase(pvSmsInfoDTO.Json(), "lastSendDate");
  if (last && !last->is_null()) {
    // Ten digits are kept, which cuts a present-day time in milliseconds down to seconds:
    // 1700000000123 becomes 1700000000. A ten-digit value in seconds passes unchanged.
    const std::string text = JsonValueText(*last).substr(0, 10);
    int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      throw EConvertError("'" + text + "' is not a valid integer value");
    // 480 of a day's 1440 minutes, a fixed shift of eight hours that does not depend on the
    // machine's time zone.
    row->lastSendDate = UnixSecondsToDateTime(seconds) + 480.0 / 1440.0;
  }
  return row;
}

std::string StoreOpenFailureText(int code, const std::string& sqliteText) {
  // The low byte of an extended result code is its primary code: SQLITE_IOERR_READ is 266, and 266
  // & 0xFF gives 10, SQLITE_IOERR.
  switch (code & 0xFF) {
    case SQLITE_CANTOPEN: return "无法打开或创建数据库文件";
    case SQLITE_READONLY: return "数据库文件只读, 无法写入";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "数据库被其他程序锁定";
    case SQLITE_NOTADB: return "不是有效的数据库文件";
    case SQLITE_CORRUPT: return "数据库文件已损坏";
    case SQLITE_FULL: return "磁盘已满";
    case SQLITE_IOERR: return "读写数据库文件出错";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "没有访问数据库文件的权限";
    case SQLITE_NOMEM: return "内存不足";
    default: return "数据库出错(" + sqliteText + ")";
  }
}

// Keeps the insert compiled between calls. It stays empty until the first write and is emptied
// again when preparing fails, so the next write makes a new attempt.
struct TSMSSqlLite::Batch {
  std::unique_ptr<Statement> insert;
};

TSMSSqlLite::TSMSSqlLite(const std::string& fileName, std::chrono::milliseconds busyTimeout) {
  // The destructor does not run for a constructor that throws, so the connection is closed here.
  // SQLite hands out a handle even when opening fails, except when it lacks the memory for one,
  // which is why failWithCode tests db.
  auto fail = [&](const std::string& what) {
    std::string message = "数据库 " + fileName + ": " + what;
    sqlite3_close_v2(db);
    db = nullptr;
    throw EDatabaseError(message);
  };
  // Staff read this in the result box: say the cause in their words.
  auto failWithCode = [&] { fail(db ? StoreOpenFailureText(sqlite3_errcode(db), sqlite3_errmsg(db)) : "内存不足"); };
  if (sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    failWithCode();
  // SQLite may open a write-protected file for reading and still report success, so this has to be
  // asked separately.
  if (sqlite3_db_readonly(db, "main") == 1) fail(StoreOpenFailureText(SQLITE_READONLY, ""));
  // Every write needs a journal file beside the database.
  const std::string folder = FolderPartOf(fileName);
  if (!FolderIsWritable(folder)) fail("所在文件夹 " + DisplayPath(folder) + " 不可写");
  // Collations belong to the connection, not to the file, and the table's columns name them. They
  // must be registered before a statement compares or indexes those columns.
  if (!RegisterLogCollations(db)) failWithCode();
  // Wait for another instance's short write transactions instead of failing.
  sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
  // The page size takes effect on a database that has no content yet. At 4096 bytes a page, the
  // cache may grow to about 40 MB. With synchronous=OFF a commit does not wait for the disk.
  for (const char* pragma : {"PRAGMA page_size=4096", "PRAGMA cache_size=10000", "PRAGMA synchronous=OFF"})
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) failWithCode();
  try {
    BringTableUpToDate();
  } catch (const EDatabaseError& e) {
    // OK and the general SQLITE_ERROR name no cause, so the exception's own text is used for them.
    // The rollback in BringTableUpToDate may have set the code back to OK, but that text was taken
    // before it.
    if (db && sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_ERROR) failWithCode();
    fail(e.what());
  }
  batch = std::make_unique<Batch>();
}

TSMSSqlLite::~TSMSSqlLite() {
  // Members are destroyed after this body, so without the reset the insert statement would outlive
  // the close call.
  batch.reset();
  sqlite3_close_v2(db);
}

// Lists the missing pieces and carries them out in one transaction, so the file gets all of them
// or none.
void TSMSSqlLite::BringTableUpToDate() {
  auto exec = [&](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw EDatabaseError(sqlite3_errmsg(db));
  };
  // The statements that would bring the file up to date, given what it has.
  auto pending = [&] {
    std::vector<std::string> changes;
    std::string table;
    {
      Statement tables(db, "SELECT name FROM sqlite_master WHERE type='table'");
      if (!tables.Ok()) throw EDatabaseError(sqlite3_errmsg(db));
      int rc;
      while ((rc = sqlite3_step(tables.get())) == SQLITE_ROW)
        if (SameNameIgnoringAsciiCase(ColumnText(tables.get(), 0), "SMSLog")) table = ColumnText(tables.get(), 0);
      if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(db));
    }
    // A new table is not compared with kFields in this run, so a column added there must also be
    // added to kCreateSMSLogTable.
    if (table.empty()) return std::vector<std::string>{kCreateSMSLogTable};
    std::vector<std::string> columns;
    Statement info(db, ("PRAGMA table_info(" + Quoted(table) + ")").c_str());
    if (!info.Ok()) throw EDatabaseError(sqlite3_errmsg(db));
    while (sqlite3_step(info.get()) == SQLITE_ROW) columns.push_back(ColumnText(info.get(), 1));
    for (const Field& f : kFields) {
      bool present = false;
      for (const auto& c : columns) present = present || SameNameIgnoringAsciiCase(c, f.name);
      // Columns are only added; one that exists with another type stays as it is. Older rows hold
      // NULL in the new column, which GetSMSLogs reads as zero or empty text.
      if (!present) changes.push_back("ALTER TABLE " + table + " ADD COLUMN " + f.name + " " + f.type + ";");
    }
    return changes;
  };
  // A file that is up to date is left here without asking for the write lock.
  if (pending().empty()) return;
  // Another instance may be doing the same: decide again under the write lock.
  exec("BEGIN IMMEDIATE");
  try {
    for (const auto& sql : pending()) exec(sql);
    exec("COMMIT");
  } catch (...) {
    // Called directly rather than through exec, so that a failing rollback cannot replace the
    // error being rethrown.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The row stays owned by smsLog until the call returns; the vector merely borrows it. It must not
// be null.
int TSMSSqlLite::AddSendSMSMessage(std::unique_ptr<TSQLSMSLog> smsLog) {
  return AddSendSMSMessage(std::vector<TSQLSMSLog*>{smsLog.get()});
}

int TSMSSqlLite::AddSendSMSMessage(const std::vector<TSQLSMSLog*>& smsLogArr) {
  if (smsLogArr.empty()) return kStoreWritten;
  if (!batch->insert) {
    batch->insert = std::make_unique<Statement>(
        db,
        "INSERT INTO SMSLog(phone,content,datetime,state,msg,totalAmount,sendAmount,amount,lastSendDate) "
        "VALUES(?,?,?,?,?,?,?,?,?)");
    if (!batch->insert->Ok()) {
      batch->insert.reset();
      return kStoreNotPrepared;
    }
  }
  sqlite3_stmt* s = batch->insert->get();
  auto text = [&](int i, const std::string& v) {
    // SQLite has to copy the text: the date strings are temporaries, gone before the statement
    // runs.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  // Takes the write lock at once, so waiting for another instance happens here and not at the
  // first insert.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return kStoreWriteFailed;
  std::size_t inTransaction = 0;
  for (const TSQLSMSLog* row : smsLogArr) {
    text(1, row->phone);
    text(2, row->content);
    text(3, DateTimeToIso8601(row->datetime));
    text(4, row->state);
    text(5, row->msg);
    sqlite3_bind_int(s, 6, row->totalAmount);
    sqlite3_bind_int(s, 7, row->sendAmount);
    sqlite3_bind_int(s, 8, row->amount);
    text(9, DateTimeToIso8601(row->lastSendDate));
    const int rc = sqlite3_step(s);
    // The statement must be reset before new values can be bound for the next row.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    bool ok = rc == SQLITE_DONE;
    // A new transaction follows each full one, so the COMMIT after the loop has one to close even
    // when the count is an exact multiple: after 10,000 rows it commits an empty one.
    if (ok && ++inTransaction == kRowsPerCommit) {
      ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      inTransaction = 0;
    }
    if (!ok) {
      // Undoes the current transaction alone. If row 12,000 fails, the first 10,000 stay in the
      // log, so kStoreWriteFailed does not mean that nothing was written.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return kStoreWriteFailed;
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A COMMIT refused because the file is busy leaves the transaction open, and the next BEGIN on
    // this connection would then fail.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return kStoreWriteFailed;
  }
  return kStoreWritten;
}

// Both time bounds are inclusive, and the rows come in no promised order. pvPhone is a prefix in
// which % and _ act as wildcards; an empty one matches any phone that is not NULL. No match gives
// an empty vector, a database error nullopt.
std::optional<std::vector<TSQLSMSLog>> TSMSSqlLite::GetSMSLogs(TDateTime pvStartTime, TDateTime pvEndTime,
                                                               const std::string& pvPhone) {
  Statement q(db, "SELECT * FROM SMSLog WHERE phone LIKE ? AND datetime>= ? AND datetime<=?");
  if (!q.Ok()) return std::nullopt;
  sqlite3_stmt* s = q.get();
  const std::string like = pvPhone + "%";
  const std::string start = DateTimeToQueryText(pvStartTime);
  const std::string end = DateTimeToQueryText(pvEndTime);
  // SQLITE_STATIC hands over the pointers without a copy, so the three strings must stay unchanged
  // until the last step.
  sqlite3_bind_text(s, 1, like.data(), static_cast<int>(like.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, start.data(), static_cast<int>(start.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 3, end.data(), static_cast<int>(end.size()), SQLITE_STATIC);

  // Column positions by name, found once.
  enum Col { kId, kPhone, kContent, kDatetime, kState, kMsg, kTotal, kSend, kAmount, kLast, kCount };
  // The names must stand in the order of Col. Positions are looked up because SELECT * follows the
  // file's own order, where columns added by ALTER TABLE come last; a column the table lacks keeps
  // -1 and reads as zero or empty.
  const char* names[kCount] = {"ID",  "phone",       "content",    "datetime", "state",
                               "msg", "totalAmount", "sendAmount", "amount",   "lastSendDate"};
  int at[kCount];
  for (int k = 0; k < kCount; ++k) {
    at[k] = -1;
    for (int c = 0; c < sqlite3_column_count(s); ++c)
      if (SameNameIgnoringAsciiCase(sqlite3_column_name(s, c), names[k])) at[k] = c;
  }
  auto txt = [&](int k) { return at[k] < 0 ? std::string() : ColumnText(s, at[k]); };
  auto num = [&](int k) { return at[k] < 0 ? 0 : sqlite3_column_int(s, at[k]); };

  std::vector<TSQLSMSLog> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    TSQLSMSLog r;
    r.ID = at[kId] < 0 ? 0 : sqlite3_column_int64(s, at[kId]);
    r.phone = txt(kPhone);
    r.content = txt(kContent);
    r.datetime = Iso8601ToDateTime(txt(kDatetime));
    r.state = txt(kState);
    r.msg = txt(kMsg);
    r.totalAmount = num(kTotal);
    r.sendAmount = num(kSend);
    r.amount = num(kAmount);
    r.lastSendDate = Iso8601ToDateTime(txt(kLast));
    rows.push_back(std::move(r));
  }
  // An error partway drops the rows already read, so a caller does not take a partial list for the
  // whole.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

// A failure is not remembered: the flag stays false and the next call tries again.
bool TSMSSqlLite::EnsureAcceptedIndex() {
  // Made here rather than at opening: over a large old log it takes more than
  // a second (1,000,000 rows), and most starts never run the lookup.
  if (!acceptedIndexReady)
    acceptedIndexReady = sqlite3_exec(db, kCreateAcceptedIndex, nullptr, nullptr, nullptr) == SQLITE_OK;
  return acceptedIndexReady;
}

// Gives the phones for which the query finds a row, without repeats and in the order of the input.
// nullopt means that the log could not be asked, which differs from an empty list.
std::optional<std::vector<std::string>> TSMSSqlLite::AcceptedSince(const std::string& content,
                                                                   const std::vector<std::string>& phones,
                                                                   TDateTime since) {
  if (!acceptedIndexReady) {
    // An empty log has nothing to find: no index (its pages) for it yet.
    Statement any(db, "SELECT 1 FROM SMSLog LIMIT 1");
    // DONE on the first step means there is no row at all. An error here falls through to the
    // index step below.
    if (any.Ok() && sqlite3_step(any.get()) == SQLITE_DONE) return std::vector<std::string>{};
  }
  if (!EnsureAcceptedIndex()) return std::nullopt;
  Statement q(db, kAcceptedSinceQuery);
  if (!q.Ok()) {
    acceptedIndexReady = false; // another program may have dropped it
    return std::nullopt;
  }
  sqlite3_stmt* s = q.get();
  const std::string bound = DateTimeToQueryText(since);
  // The date part of the bound: "2024-03-05 14:30:00" gives "2024-03-05".
  const std::string day = bound.substr(0, 10);
  sqlite3_bind_text(s, 2, day.data(), static_cast<int>(day.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 3, bound.data(), static_cast<int>(bound.size()), SQLITE_STATIC);
  // Parameters 2 to 4 are bound once, since sqlite3_reset keeps bindings; the loop changes just
  // the phone.
  sqlite3_bind_text(s, 4, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);

  // One read transaction: one lock for all the phones, and one state of the log.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
  // The views point into phones, which must not change while the set is in use.
  std::unordered_set<std::string_view> seen;
  seen.reserve(phones.size());
  std::vector<std::string> found;
  for (const std::string& phone : phones) {
    if (!seen.insert(phone).second) continue;
    sqlite3_bind_text(s, 1, phone.data(), static_cast<int>(phone.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    // One step is enough, as only the existence of a row counts. Resetting ends the read, which
    // would otherwise still be open at COMMIT.
    sqlite3_reset(s);
    if (rc == SQLITE_ROW) {
      found.push_back(phone);
    } else if (rc != SQLITE_DONE) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return std::nullopt;
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  return found;
}

// Opens the message test to other code, including its EConvertError for a message that is not
// text.
std::optional<std::string> GatewayRefusalMessage(const TJsonValue& doc) { return FailedMessage(doc); }

// GenBySMSMessage puts this after the colon in msg: nothing when there is no document, fixed words
// for a JSON null, else the document itself. JournalReader's kRowLine has the same fixed words
// with a blank after them.
std::string SendOutcomeText(const TJsonValue& doc) {
  if (!doc.IsAssigned()) return {};
  if (doc.IsNull()) return "类型转换失败";
  return doc.ToCompactJson();
}

namespace {
std::unique_ptr<TSMSSqlLite> g_store;
std::string g_storeError;
std::optional<std::string> g_storeFile; // what OpenSMSLogStore was last asked for
} // namespace

// The pointer is borrowed and becomes invalid when the store is opened again or closed. Null means
// no store is open.
TSMSSqlLite* SMSLogStore() { return g_store.get(); }
const std::string& SMSLogStoreError() { return g_storeError; }

void OpenSMSLogStore(const std::string& fileName) {
  // The old store is closed first, so a failed opening leaves none, even if the previous one
  // worked.
  g_store.reset();
  g_storeError.clear();
  // Set before the attempt, so that EnsureSMSLogStore can repeat a failed one. That function
  // passes g_storeFile's own string as fileName, so g_storeFile must not be reset ahead of this
  // line.
  g_storeFile = fileName;
  try {
    g_store = std::make_unique<TSMSSqlLite>(fileName);
  } catch (const std::exception& e) {
    g_storeError = e.what();
    throw;
  }
}

TSMSSqlLite* EnsureSMSLogStore() {
  // Without a remembered file there is nothing to open, and the result is null.
  if (g_store || !g_storeFile) return g_store.get();
  try {
    OpenSMSLogStore(*g_storeFile);
  } catch (const std::exception&) {
    // SMSLogStoreError() says why; the next caller tries again.
  }
  return g_store.get();
}

void CloseSMSLogStore() {
  g_store.reset();
  // Forgetting the file keeps EnsureSMSLogStore from reopening a store that was closed on purpose.
  // The last error text stays until the next opening.
  g_storeFile.reset();
}

} // namespace plovex
