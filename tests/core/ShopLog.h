#pragma once

// A send log with known rows across days, for the statistics tests of the
// core, the command line and the window: the same rows, the same hand count.

#include <string>
#include <vector>

namespace plovex::test {

// A row as it lies in the file: the datetime text exactly as stored.
struct StoredRow {
  const char* datetime;
  const char* state;
  const char* msg;
  long long total, sent, remaining; // wide: a test may store any count
  const char* phone = "13800000000";
};

// Creates the store at `file` and appends the rows in order.
void WriteStoredRows(const std::string& file, const std::vector<StoredRow>& rows);

// Four days, 2026-03-01 .. 03-04, one of them without rows, and rows before,
// after and without a time; the hand count is in tests/core/DB/StatisticsTest.cpp.
extern const std::vector<StoredRow> kShopLog;

} // namespace plovex::test
