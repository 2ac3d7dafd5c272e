#pragma once

#include "Platform/DateTime.h"

#include <stdexcept>
#include <string>

namespace plovex {

// A file of the program directory could not be read or written.
class EInOutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The date and time formats of the journal's time stamps. The window sets
// them from the regional settings at start-up; otherwise yyyy-MM-dd HH:mm:ss.
void SetJournalFormats(const TDateTimeFormats& formats);
TDateTimeFormats JournalFormats();

// smsLog.txt in the program directory.
std::string JournalPath();

// "<date time> Log: [<text>]", without the line end.
std::string JournalLine(TDateTime when, const std::string& text);

// Appends one line (CR LF, legacy code page) to the journal. Each line is one
// write to a file opened for appending, so lines of two instances never mix.
// Throws EInOutError.
void WriteJournal(const std::string& text);
// The same, for a line whose loss must not change what happened: a failure
// is swallowed (the result box already says it).
void TryWriteJournal(const std::string& text);

} // namespace plovex
