#pragma once

// Reading the send journal smsLog.txt that Shell/Journal writes: the
// recipients it records as refused or failed, for the send log's statistics.
// It sits here, below the shell, because the statistics read it and the
// shell uses the store.

#include "Platform/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plovex {

// The journal and the formats of its time stamps (the program's defaults and
// year/month/day with slashes are tried too).
struct TJournalSource {
  std::string path;
  TDateTimeFormats formats;
};

// Refused: the gateway would not send to the recipient (its own word).
// AccountRefused: it refused the account (a wrong password), which says
// nothing of the recipient. Failed: no answer to go by.
enum class TJournalVerdict { Refused, AccountRefused, Failed };

// A send the journal says was refused or failed.
struct TJournalFailure {
  int64_t when = 0;  // the line's local time, in seconds since 1970-01-01 00:00 of the same wall clock
  std::string phone; // empty when the line names none (a batch of one)
  TJournalVerdict verdict = TJournalVerdict::Failed;
  bool rowLine = false; // goes with a FAIL row
};

// The journal's refused and failed recipients stamped within [fromSeconds,
// toSeconds], oldest first. Only entries that begin with the failure text
// are decoded. A missing or unreadable journal has none.
std::vector<TJournalFailure> ReadJournalFailures(const TJournalSource& src, int64_t fromSeconds, int64_t toSeconds);

} // namespace plovex
