// The send-log store against the same work done with bare SQLite calls.
//   build/plovex_bench_store [--benchmark_filter=...]
// Writes: 10,000 single-row adds, each its own transaction, into a new file.
// Query: a window holding 1% of a 1,000,000-row log.
// Stats: the per-day summary of all 1,000,000 rows against a bare
// "GROUP BY day, state" count over the same column of the same file.
// Journal: the refusals without a row read from a 2,000,000-line smsLog.txt
// (5% of them refused recipients) against a bare pass over the same file
// that only finds each line's " Log: [" (BM_Journal_*; the store is empty).
// Guard: the duplicate lookup of 5,000 recipients in a 1,000,000-row log
// (BM_Guard_*; see there).

#include "DB/Collations.h"
#include "DB/SQLLite.h"
#include "DB/Statistics.h"
#include "Platform/CodePage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace plovex;

constexpr int kWriteRows = 10000;
constexpr int kLogRows = 1000000;

std::string BenchDir() {
  const auto dir = std::filesystem::temp_directory_path() / "plovex-bench";
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

TSQLSMSLog SampleRow(int i) {
  TSQLSMSLog r;
  r.phone = "138" + std::to_string(10000000 + i % 5000);
  r.content = R"({"sms_template_code":"SMS_01","name":"张三","amount":"88.00","balance":"512.50"})";
  // One row a minute from 2019-01-01 on.
  r.datetime = EncodeDateTime({2019, 1, 1}) + i / 1440.0;
  r.state = "OK";
  r.msg = R"(正常:{"message":"","totalAmount":1000,"sendAmount":24,"amount":976,"lastSendDate":1716170400000})";
  r.totalAmount = 1000;
  r.sendAmount = 24;
  r.amount = 976;
  r.lastSendDate = EncodeDateTime({2024, 5, 20, 10, 0, 0});
  return r;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// A bare connection with the store's settings and schema.
sqlite3* OpenBare(const std::string& file, bool exclusive) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  RegisterLogCollations(db);
  Exec(db, "PRAGMA page_size=4096");
  Exec(db, "PRAGMA cache_size=10000");
  if (exclusive) Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, (std::string(kCreateSMSLogTable) + "").c_str());
  return db;
}

void BindRow(sqlite3_stmt* s, const TSQLSMSLog& r) {
  const std::string dt = DateTimeToIso8601(r.datetime), last = DateTimeToIso8601(r.lastSendDate);
  sqlite3_bind_text(s, 1, r.phone.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, r.content.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, dt.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 4, r.state.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 5, r.msg.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 6, r.totalAmount);
  sqlite3_bind_int(s, 7, r.sendAmount);
  sqlite3_bind_int(s, 8, r.amount);
  sqlite3_bind_text(s, 9, last.c_str(), -1, SQLITE_TRANSIENT);
}

constexpr char kInsert[] =
    "INSERT INTO SMSLog(phone,content,datetime,state,msg,totalAmount,sendAmount,amount,lastSendDate) "
    "VALUES(?,?,?,?,?,?,?,?,?)";

void BM_Write_Store(benchmark::State& state) {
  const std::string file = BenchDir() + "write-store.db3";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
    TSMSSqlLite store(file);
    for (int i = 0; i < kWriteRows; ++i) {
      if (store.AddSendSMSMessage(std::make_unique<TSQLSMSLog>(SampleRow(i))) != kStoreWritten)
        state.SkipWithError("write failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}

void BareWrites(benchmark::State& state, bool exclusive) {
  const std::string file = BenchDir() + "write-bare.db3";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
    sqlite3* db = OpenBare(file, exclusive);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
    for (int i = 0; i < kWriteRows; ++i) {
      const TSQLSMSLog r = SampleRow(i);
      Exec(db, "BEGIN");
      BindRow(s, r);
      sqlite3_step(s);
      sqlite3_reset(s);
      Exec(db, "COMMIT");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kWriteRows);
}
void BM_Write_BareSQLite(benchmark::State& state) { BareWrites(state, false); }
void BM_Write_BareSQLite_Exclusive(benchmark::State& state) { BareWrites(state, true); }

// The 1,000,000-row log, made once and kept between runs.
const std::string& LogFile() {
  static const std::string file = [] {
    const std::string f = BenchDir() + "log-1m.db3";
    if (std::filesystem::exists(f)) return f;
    sqlite3* db = OpenBare(f + ".tmp", false);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
    Exec(db, "BEGIN");
    for (int i = 0; i < kLogRows; ++i) {
      BindRow(s, SampleRow(i));
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(s);
    sqlite3_close(db);
    std::filesystem::rename(f + ".tmp", f);
    return f;
  }();
  return file;
}

// 1% of the rows: 10,000 minutes from the middle of the log.
TDateTime WindowStart() { return EncodeDateTime({2019, 1, 1}) + 500000 / 1440.0; }
TDateTime WindowEnd() { return WindowStart() + (kLogRows / 100 - 1) / 1440.0; }

void BM_Query_Store(benchmark::State& state) {
  TSMSSqlLite store(LogFile());
  std::size_t rows = 0;
  for (auto _ : state) {
    auto got = store.GetSMSLogs(WindowStart(), WindowEnd(), "");
    rows = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Query_BareSQLite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(LogFile().c_str(), &db);
  RegisterLogCollations(db);
  Exec(db, "PRAGMA cache_size=10000");
  Exec(db, "PRAGMA synchronous=OFF");
  // The same select with BINARY comparisons, bounds in the stored form.
  const std::string start = DateTimeToIso8601(WindowStart()), end = DateTimeToIso8601(WindowEnd());
  std::size_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT * FROM SMSLog WHERE phone LIKE ? AND datetime >= ? COLLATE BINARY AND "
                       "datetime <= ? COLLATE BINARY",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, "%", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, start.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, end.c_str(), -1, SQLITE_STATIC);
    std::vector<TSQLSMSLog> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      TSQLSMSLog r;
      r.ID = sqlite3_column_int64(s, 0);
      r.phone = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      r.content = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
      r.datetime = Iso8601ToDateTime(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
      r.state = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
      r.msg = reinterpret_cast<const char*>(sqlite3_column_text(s, 5));
      r.totalAmount = sqlite3_column_int(s, 6);
      r.sendAmount = sqlite3_column_int(s, 7);
      r.amount = sqlite3_column_int(s, 8);
      r.lastSendDate = Iso8601ToDateTime(reinterpret_cast<const char*>(sqlite3_column_text(s, 9)));
      out.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}

void BM_Stats_Store(benchmark::State& state) {
  TSMSSqlLite store(LogFile());
  std::size_t rows = 0;
  for (auto _ : state) {
    const TSendStats st = SummariseSendLog(store, EncodeDateTime({2019, 1, 1}), EncodeDateTime({2021, 1, 1}),
                                           EncodeDateTime({2021, 1, 1}));
    rows = static_cast<std::size_t>(st.total.Rows());
    benchmark::DoNotOptimize(st);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Stats_BareGroupBy(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(LogFile().c_str(), &db);
  RegisterLogCollations(db); // state groups under its column's collation
  Exec(db, "PRAGMA cache_size=10000");
  std::size_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT substr(datetime,1,10), state, COUNT(*) FROM SMSLog GROUP BY 1, 2", -1, &s, nullptr);
    std::size_t counted = 0;
    while (sqlite3_step(s) == SQLITE_ROW) counted += static_cast<std::size_t>(sqlite3_column_int64(s, 2));
    sqlite3_finalize(s);
    rows = counted;
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}

// -- the journal ---------------------------------------------------------------

constexpr int kJournalLines = 2000000;

// One line every 30 seconds from 2024-01-01 on: half of them sends, most of
// the rest intake lines, every 20th a refusal. Made once and kept.
const std::string& JournalFile() {
  static const std::string file = [] {
    const std::string f = BenchDir() + "smsLog-2m.txt";
    if (std::filesystem::exists(f)) return f;
    std::FILE* out = std::fopen((f + ".tmp").c_str(), "wb");
    // The legacy forms of the texts once: a conversion per line is slow.
    const std::string refused = Utf8ToLegacy("发送短信: (失败) 手机号码不存在: ");
    const std::string intake = Utf8ToLegacy("准备发送:");
    const std::string sent = Utf8ToLegacy("发送短信: (成功) ");
    const TDateTime start = EncodeDateTime({2024, 1, 1, 9, 0, 0});
    std::string line;
    for (int i = 0; i < kJournalLines; ++i) {
      const std::string phone = "138" + std::to_string(10000000 + (7919LL * i) % 90000000);
      line = FormatDateTime(start + i * 30.0 / 86400.0, "yyyy-MM-dd HH:mm:ss") + " Log: [";
      if (i % 20 == 0)
        line += refused + phone + " " + phone;
      else if (i % 2 == 0)
        line += intake + phone;
      else
        line += sent + phone;
      line += "]\r\n";
      std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    std::filesystem::rename(f + ".tmp", f);
    return f;
  }();
  return file;
}

const std::string& EmptyLogFile() {
  static const std::string file = [] {
    const std::string f = BenchDir() + "log-empty.db3";
    std::filesystem::remove(f);
    { TSMSSqlLite create(f); }
    return f;
  }();
  return file;
}

void BM_Journal_Stats(benchmark::State& state) {
  TSMSSqlLite store(EmptyLogFile());
  const TJournalSource journal{JournalFile(), {}};
  int counted = 0;
  for (auto _ : state) {
    const TSendStats st = SummariseSendLog(store, EncodeDateTime({2024, 1, 1}), EncodeDateTime({2026, 12, 31}),
                                           EncodeDateTime({2026, 12, 31}), &journal);
    counted = st.journalRecipients;
    benchmark::DoNotOptimize(st);
  }
  state.counters["refusals"] = counted;
}

void BM_Journal_BareLines(benchmark::State& state) {
  const std::string& file = JournalFile();
  std::size_t marks = 0;
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::vector<char> chunk(1 << 20);
    std::string buffer;
    std::size_t got;
    marks = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
      buffer.append(chunk.data(), got);
      std::size_t begin = 0, nl;
      while ((nl = buffer.find('\n', begin)) != std::string::npos) {
        if (std::string_view(buffer).substr(begin, nl - begin).find(" Log: [") != std::string_view::npos) ++marks;
        begin = nl + 1;
      }
      buffer.erase(0, begin);
    }
    std::fclose(in);
    benchmark::DoNotOptimize(marks);
  }
  state.counters["lines"] = static_cast<double>(marks);
}

// -- the duplicate lookup -----------------------------------------------------
// 5,000 recipients against 1,000,000 rows: half with an accepted row of the
// content in the last 24 hours, a quarter with only old rows, a quarter with
// recent rows of other content or refused ones; every phone has about five
// rows of history over the year before. The store's AcceptedSince against a
// prepared statement looped over the phones on a plain table (no collations,
// a plain (phone, datetime) index) holding the same rows. The store's file
// starts as an old one without the index: opening it, the first lookup
// (which builds the index) and opening it again are timed too. Both files
// are made once per run in a temp folder and removed at exit.
// The store's plan (EXPLAIN QUERY PLAN of kAcceptedSinceQuery):
//   SEARCH SMSLog USING INDEX SMSLog_phone_datetime (phone=? AND datetime>?)

constexpr int kGuardPhones = 5000;
constexpr int kGuardHistoryPhones = 200000;
constexpr int kGuardOtherRecent = 20000; // accepted today for phones outside the batch
constexpr char kGuardContent[] = R"({"sms_template_code":"SMS_01","name":"张三","amount":"88.00","balance":"512.50"})";

TDateTime GuardNow() { return EncodeDateTime({2024, 6, 1, 12, 0, 0}); }
TDateTime GuardSince() { return GuardNow() - 1; }

std::string GuardPhone(int k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "138%08d", k);
  return buf;
}

std::string GuardContentOf(int templ) {
  if (templ == 0) return kGuardContent;
  return R"({"sms_template_code":"SMS_0)" + std::to_string(templ + 1) + R"(","name":"李四","amount":"12.00"})";
}

// Calls f for each of the 1,000,000 rows in insertion order.
template <typename F>
void ForEachGuardRow(F&& f) {
  TSQLSMSLog r = SampleRow(0);
  auto emit = [&](int phone, int templ, const char* state, TDateTime at) {
    r.phone = GuardPhone(phone);
    r.content = GuardContentOf(templ);
    r.state = state;
    r.datetime = at;
    f(r);
  };
  int recent = 0;
  for (int k = 0; k < kGuardPhones; ++k) recent += k % 2 == 0 ? 1 : k % 4 == 3 ? 2 : 0;
  recent += kGuardOtherRecent;
  const int history = kLogRows - recent;
  for (int i = 0; i < history; ++i)
    emit(i % kGuardHistoryPhones, i % 3, i % 10 == 9 ? "FAIL" : "OK",
         GuardSince() - 1.0 / 1440 - (history - 1 - i) * (365.0 / history));
  for (int k = 0; k < kGuardPhones; ++k) {
    const TDateTime at = GuardNow() - (k % 1440) / 1440.0;
    if (k % 2 == 0) {
      emit(k, 0, "OK", at);
    } else if (k % 4 == 3) {
      emit(k, 1, "OK", at);
      emit(k, 0, "FAIL", at);
    }
  }
  for (int k = kGuardPhones; k < kGuardPhones + kGuardOtherRecent; ++k)
    emit(k, 0, "OK", GuardNow() - (k % 1440) / 1440.0);
}

constexpr char kCreatePlainTable[] =
    "CREATE TABLE SMSLog(ID INTEGER PRIMARY KEY, phone TEXT, content TEXT, datetime TEXT, state TEXT, msg TEXT, "
    "totalAmount INTEGER, sendAmount INTEGER, amount INTEGER, lastSendDate TEXT)";
constexpr char kBareLookup[] =
    "SELECT 1 FROM SMSLog WHERE phone = ? AND datetime >= ? AND content = ? AND state = 'OK' LIMIT 1";

struct GuardFiles {
  std::string dir, store, plain;
  ~GuardFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void FillLog(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  Exec(db, "BEGIN");
  ForEachGuardRow([&](const TSQLSMSLog& r) {
    BindRow(s, r);
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(s);
  });
  Exec(db, "COMMIT");
  sqlite3_finalize(s);
}

const GuardFiles& Guard() {
  static const GuardFiles files = [] {
    GuardFiles g;
    std::string pattern = (std::filesystem::temp_directory_path() / "plovex-guard-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    g.dir = pattern;
    g.store = g.dir + "/sms.db3";
    g.plain = g.dir + "/plain.db3";
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = OpenBare(g.store, false); // the store's schema, no index: an old file
    FillLog(db);
    sqlite3_close(db);
    const auto t1 = std::chrono::steady_clock::now();
    sqlite3_open(g.plain.c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, kCreatePlainTable);
    FillLog(db);
    Exec(db, "CREATE INDEX plain_phone_datetime ON SMSLog(phone, datetime)");
    sqlite3_close(db);
    const auto t2 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "guard files: store schema %.1f s, plain table and index %.1f s, %.0f MB each\n",
                 std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                 static_cast<double>(std::filesystem::file_size(g.store)) / 1e6);
    return g;
  }();
  return files;
}

// The batch's recipients, in a fixed shuffled order.
const std::vector<std::string>& GuardBatch() {
  static const std::vector<std::string> phones = [] {
    std::vector<std::string> v;
    for (int k = 0; k < kGuardPhones; ++k) v.push_back(GuardPhone(k));
    std::shuffle(v.begin(), v.end(), std::mt19937(20240601));
    return v;
  }();
  return phones;
}

bool StoreFileHasIndex() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Guard().store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, kAcceptedIndexName, -1, SQLITE_STATIC);
  const bool has = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return has;
}

double g_bareLookupMs = 0; // mean of the bare case, for the ratio

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void OpenStore(benchmark::State& state, bool indexed) {
  if (StoreFileHasIndex() != indexed) {
    state.SkipWithError(indexed ? "no index yet: run the first lookup before" : "the file has the index already");
    return;
  }
  for (auto _ : state) {
    TSMSSqlLite store(Guard().store);
    benchmark::DoNotOptimize(store);
  }
}
void BM_Guard_OpenOldFile(benchmark::State& state) { OpenStore(state, false); }
void BM_Guard_OpenIndexedFile(benchmark::State& state) { OpenStore(state, true); }

// Once: the first lookup on the old file, index build included.
void BM_Guard_FirstLookupOnOldFile(benchmark::State& state) {
  if (StoreFileHasIndex()) {
    state.SkipWithError("the file has the index already");
    return;
  }
  TSMSSqlLite store(Guard().store);
  std::size_t found = 0;
  for (auto _ : state) {
    auto got = store.AcceptedSince(kGuardContent, GuardBatch(), GuardSince());
    if (!got) state.SkipWithError("lookup refused");
    found = got ? got->size() : 0;
  }
  state.counters["found"] = static_cast<double>(found);
}

void BM_Guard_BareSQLite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(Guard().plain.c_str(), &db);
  Exec(db, "PRAGMA cache_size=10000");
  const std::string since = DateTimeToIso8601(GuardSince()); // the stored form, compared as bytes
  std::size_t found = 0;
  double totalMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kBareLookup, -1, &s, nullptr);
    sqlite3_bind_text(s, 2, since.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, kGuardContent, -1, SQLITE_STATIC);
    std::vector<std::string> out;
    Exec(db, "BEGIN");
    for (const std::string& phone : GuardBatch()) {
      sqlite3_bind_text(s, 1, phone.data(), static_cast<int>(phone.size()), SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW) out.push_back(phone);
      sqlite3_reset(s);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(s);
    totalMs += MsSince(t0);
    found = out.size();
    benchmark::DoNotOptimize(out);
  }
  g_bareLookupMs = totalMs / static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
  sqlite3_close(db);
}

void BM_Guard_Store(benchmark::State& state) {
  TSMSSqlLite store(Guard().store);
  if (!store.AcceptedSince(kGuardContent, {GuardPhone(0)}, GuardSince())) { // makes the index when missing
    state.SkipWithError("lookup refused");
    return;
  }
  std::size_t found = 0;
  double totalMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto got = store.AcceptedSince(kGuardContent, GuardBatch(), GuardSince());
    totalMs += MsSince(t0);
    if (!got) state.SkipWithError("lookup refused");
    found = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  const double storeMs = totalMs / static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
  if (g_bareLookupMs > 0) {
    state.counters["bare_ms"] = g_bareLookupMs;
    state.counters["store/bare"] = storeMs / g_bareLookupMs;
  }
}

BENCHMARK(BM_Write_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_BareSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_BareSQLite_Exclusive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Query_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_BareSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats_BareGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Journal_Stats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Journal_BareLines)->Unit(benchmark::kMillisecond);
// In this order: the old file opened, its first lookup, then opened again.
BENCHMARK(BM_Guard_OpenOldFile)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Guard_FirstLookupOnOldFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Guard_OpenIndexedFile)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Guard_BareSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guard_Store)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
