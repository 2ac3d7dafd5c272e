// The repeat guard's memory against bare SQLite calls on the same data.
//   build/plovex_bench_sent_memory [--benchmark_filter=...]
// Lookup: 5,000 recipients (half of them sent the same text within the day)
// against a memory of 1,000,000 sends over a week, 50 texts and 200,000
// phones; the bare case runs the same query with a prepared statement in one
// read transaction over a copy of the file. Open+Lookup adds what a batch
// does first: opening the file (forgetting nothing here). Record: one send
// noted, its own commit, as a batch does after each accepted send.

#include "Shell/Progress.h"
#include "Shell/SentMemory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace plovex;

constexpr int kSends = 1000000;
constexpr int kPhones = 200000;
constexpr int kTexts = 50;
constexpr int kBatch = 5000;
// Int arithmetic is enough here; the 64-bit type makes the week-long products further down 64-bit
// too.
constexpr int64_t kHourMs = 3600 * 1000;

// Wall-clock milliseconds, because they are stored as send times and compared with them; durations
// use the steady clock in MsSince.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Eleven digits as long as i stays below 90,000,000: Phone(0) is 13910000000.
std::string Phone(int i) { return "139" + std::to_string(10000000 + i); }
std::string Text(int i) { return "{\"sms_template_code\":\"SMS_" + std::to_string(i) + "\",\"code\":\"4321\"}"; }

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// Shared by the lookup benchmarks. now is taken once and every send time and cutoff is counted
// from it, so the number of matches does not depend on when a benchmark runs.
struct Data {
  std::string memory, bare;
  int64_t now = NowMs();
  std::vector<std::string> batch;
  std::string key = MessageKey(Text(0));
};

// Built once per run: a week of sends in time order; text 0 went to the
// even phones of the batch within the last day.
const Data& Memory() {
  // A function-local static: the first caller pays for the fill before its timed loop starts, and
  // later calls get the same files.
  static const Data data = [] {
    Data d;
    const auto dir = std::filesystem::temp_directory_path() / "plovex-bench-sent";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    d.memory = (dir / kSentMemoryFileName).string();
    d.bare = (dir / "bare.db3").string();
    { TSentMemory made(d.memory, d.now); }
    // The inserts need the sent table, which the TSentMemory just above has created; it is closed
    // again before this second connection opens.
    sqlite3* db = nullptr;
    sqlite3_open(d.memory.c_str(), &db);
    // One transaction for the whole fill; otherwise each of the million inserts would commit on
    // its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sent(key, phone, at) VALUES(?1, ?2, ?3)", -1, &s, nullptr);
    std::vector<std::string> keys;
    for (int t = 0; t < kTexts; ++t) keys.push_back(MessageKey(Text(t)));
    const int64_t start = d.now - 7 * 24 * kHourMs;
    for (int i = 0; i < kSends; ++i) {
      // Multiplying before dividing keeps the spacing of 604.8 ms exact to the millisecond; the
      // product stays near 6e14, well within 64 bits.
      const int64_t at = start + (7 * 24 * kHourMs) * int64_t(i) / kSends;
      // The last day's sends of text 0 go to the batch's even phones.
      const bool batchSend = at > d.now - 20 * kHourMs && i % 40 == 0;
      // Sends from i = 880,953 on fall in the last 20 hours, and 2,976 of them are multiples of
      // 40. Taken modulo 2,500 they reach each even phone from 0 to 4998 at least once. All other
      // sends use keys 1 to 49, so text 0 never matches an odd phone.
      const std::string& key = batchSend ? keys[0] : keys[1 + i % (kTexts - 1)];
      const std::string phone = batchSend ? Phone(2 * ((i / 40) % (kBatch / 2))) : Phone(i % kPhones);
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      // Bindings outlive the reset while phone dies with this pass, so SQLite takes its own copy;
      // the key lives on in keys and needs none.
      sqlite3_bind_text(s, 2, phone.data(), static_cast<int>(phone.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 3, at);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec(db, "COMMIT");
    // Moves whatever is in the write-ahead log into the main file, since the copy below takes that
    // file alone.
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    std::filesystem::copy_file(d.memory, d.bare);
    for (int k = 0; k < kBatch; ++k) d.batch.push_back(Phone(k));
    return d;
  }();
  return data;
}

// Mean milliseconds of the bare cases, left for the memory cases to divide by. They stay 0 when a
// filter skips the bare case, and then no ratio is reported.
double g_bareMs = 0, g_bareOpenMs = 0;

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Returns how many batch phones have a match, 2,500 with this data. Key and cutoff are bound once
// and survive each reset; only the phone changes.
std::size_t BareLookup(sqlite3* db, const Data& d) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sent WHERE key = ?1 AND phone = ?2 AND at >= ?3 LIMIT 1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, d.key.data(), static_cast<int>(d.key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(s, 3, d.now - 24 * kHourMs);
  std::set<std::string> found;
  Exec(db, "BEGIN");
  for (const std::string& phone : d.batch) {
    sqlite3_bind_text(s, 2, phone.data(), static_cast<int>(phone.size()), SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW) found.insert(phone);
    // A statement that has been stepped must be reset before its next bind, or SQLite refuses the
    // bind.
    sqlite3_reset(s);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(s);
  return found.size();
}

void BM_Guard_BareSQLite(benchmark::State& state) {
  const Data& d = Memory();
  sqlite3* db = nullptr;
  sqlite3_open(d.bare.c_str(), &db);
  std::size_t found = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    found = BareLookup(db, d);
    total += MsSince(t0);
  }
  sqlite3_close(db);
  g_bareMs = total / static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
}

void BM_Guard_Memory(benchmark::State& state) {
  const Data& d = Memory();
  // Opened outside the loop, like the bare connection, so only the lookup is timed.
  TSentMemory memory(d.memory, d.now);
  std::size_t found = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    found = memory.SentSince(d.key, d.batch, d.now - 24 * kHourMs).size();
    total += MsSince(t0);
  }
  state.counters["found"] = static_cast<double>(found);
  // 1.0 means equal speed; a mean of 12 ms against a bare 8 ms gives 1.5.
  if (g_bareMs > 0) state.counters["memory/bare"] = total / static_cast<double>(state.iterations()) / g_bareMs;
}

void BM_GuardOpen_BareSQLite(benchmark::State& state) {
  const Data& d = Memory();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(d.bare.c_str(), &db);
    benchmark::DoNotOptimize(BareLookup(db, d));
    sqlite3_close(db);
    total += MsSince(t0);
  }
  g_bareOpenMs = total / static_cast<double>(state.iterations());
}

void BM_GuardOpen_Memory(benchmark::State& state) {
  const Data& d = Memory();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto memory = TSentMemory::OpenExisting(d.memory, d.now);
    benchmark::DoNotOptimize(memory->SentSince(d.key, d.batch, d.now - 24 * kHourMs));
    // Closing counts towards the time, as sqlite3_close does on the bare side.
    memory.reset();
    total += MsSince(t0);
  }
  if (g_bareOpenMs > 0) state.counters["memory/bare"] = total / static_cast<double>(state.iterations()) / g_bareOpenMs;
}

void BM_Record(benchmark::State& state) {
  const auto path = (std::filesystem::temp_directory_path() / "plovex-bench-sent-record.db3").string();
  std::filesystem::remove(path);
  TSentMemory memory(path, NowMs());
  const std::string key = MessageKey(Text(0));
  int i = 0;
  // Each pass notes a phone not used before in this run, so the table grows by new recipients.
  for (auto _ : state) memory.Record(key, Phone(i++), NowMs());
  state.SetItemsProcessed(state.iterations());
}

// Each bare case is registered ahead of its memory case, because that one reads the mean it leaves
// behind.
BENCHMARK(BM_Guard_BareSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guard_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardOpen_BareSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardOpen_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
