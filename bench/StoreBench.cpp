// The send-log store against the same work done with bare SQLite calls.
//   build/plovex_bench_store [--benchmark_filter=...]
// Writes: 10,000 single-row adds, each its own transaction, into a new file.
// Query: a window holding 1% of a 1,000,000-row log.
// Stats: the per-day summary of all 1,000,000 rows against a bare
// "GROUP BY day, state" count over the same column of the same file.

#include "DB/Collations.h"
#include "DB/SQLLite.h"
#include "DB/Statistics.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
    const TSendStats st =
        SummariseSendLog(store, EncodeDateTime({2019, 1, 1}), EncodeDateTime({2021, 1, 1}), EncodeDateTime({2021, 1, 1}));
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
    sqlite3_prepare_v2(db, "SELECT substr(datetime,1,10), state, COUNT(*) FROM SMSLog GROUP BY 1, 2", -1, &s,
                       nullptr);
    std::size_t counted = 0;
    while (sqlite3_step(s) == SQLITE_ROW) counted += static_cast<std::size_t>(sqlite3_column_int64(s, 2));
    sqlite3_finalize(s);
    rows = counted;
  }
  state.counters["rows"] = static_cast<double>(rows);
  sqlite3_close(db);
}

BENCHMARK(BM_Write_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_BareSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_BareSQLite_Exclusive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Query_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_BareSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stats_BareGroupBy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
