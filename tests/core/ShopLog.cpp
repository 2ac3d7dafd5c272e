#include "ShopLog.h"

#include "DB/Collations.h"
#include "DB/SQLLite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace plovex::test {

namespace {
void Require(bool ok) {
  if (!ok) throw std::runtime_error("writing the test send log failed");
}
} // namespace

void WriteStoredRows(const std::string& file, const std::vector<StoredRow>& rows) {
  { TSMSSqlLite create(file); }
  sqlite3* db = nullptr;
  Require(sqlite3_open(file.c_str(), &db) == SQLITE_OK);
  Require(RegisterLogCollations(db));
  sqlite3_stmt* s = nullptr;
  Require(sqlite3_prepare_v2(db,
                             "INSERT INTO SMSLog(phone,content,datetime,state,msg,totalAmount,sendAmount,amount,"
                             "lastSendDate) VALUES(?,'{}',?,?,?,?,?,?,'')",
                             -1, &s, nullptr) == SQLITE_OK);
  for (const auto& r : rows) {
    sqlite3_bind_text(s, 1, r.phone, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, r.datetime, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, r.state, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, r.msg, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 5, r.total);
    sqlite3_bind_int64(s, 6, r.sent);
    sqlite3_bind_int64(s, 7, r.remaining);
    Require(sqlite3_step(s) == SQLITE_DONE);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// Four days of a shop's log, counted by hand in tests/core/DB/StatisticsTest.cpp. Rows in ID order.
const std::vector<StoredRow> kShopLog = {
    // Before the window: the first counters, nothing earlier to compare with.
    {"2026-02-27T10:00:00", "OK", R"(正常:{"message":""})", 1000, 100, 900},
    {"2026-03-01T09:00:00", "OK", R"(正常:{"message":""})", 1000, 102, 898},            // 2 used (long text)
    {"2026-03-01T09:05:00", "FAIL", R"(处理失败:{"status":500,"error":"x"})", 0, 0, 0}, // refused
    {"2026-03-01T09:06:00", "FAIL", "处理失败:", 0, 0, 0},                              // failed, no answer
    {"2026-03-01T18:00:00", "OK", R"(网关记录核实:{"phone":"138"})", 0, 0, 0},          // settled: no counters
    // 2026-03-02: no rows.
    {"2026-03-03", "OK", "正常:{}", 0, 0, 0},                                 // midnight, no counters
    {"2026-03-03T12:00:00", "OK", R"(正常:{"message":""})", 1500, 105, 1395}, // top-up 500; 3 since 09:00
    {"", "OK", R"(正常:{"message":""})", 1500, 106, 1394},                    // zero date: in no day
    {"2026-03-04T08:00:00", "OK", R"(正常:{"message":""})", 1500, 110, 1390}, // 4 used (after the zero row)
    {"2026-03-04T09:00:00", "ok", R"(正常:{"message":""})", 200, 5, 195},     // other account: estimated 1
    {"2026-03-04T23:59:59", "FAIL", "处理失败:类型转换失败", 0, 0, 0},        // failed; the window's end
    {"2026-03-05T00:00:00", "OK", R"(正常:{"message":""})", 200, 6, 194},     // after the window
    {"2026-03-06T10:00:00", "OK", "正常:{}", 0, 0, 0},                        // no counters after it
    {"1899-12-30", "FAIL", "处理失败:", 0, 0, 0},                             // zero date
};

} // namespace plovex::test
