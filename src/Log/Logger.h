#pragma once

#include <string>

namespace plovex {

// The levels the diagnostic log keeps.
enum class TLogLevel { Info, Error, Enter, Leave, Exception, OSException };

// The optional diagnostic log (SMS.json "log": true): one file per run under
// ./log/plovex of the current directory, created with the run's first line;
// errors are written where they are raised, in every thread.
class TSMSLogger {
public:
  // Sets the log up; from here on exceptions are logged as they are thrown.
  static void InitSynLog();
  // The current file's full name (the name it will get, before the first line).
  static std::string GetCurLogFileName();

  static bool Enabled();
  static void Log(TLogLevel level, const std::string& text);
  // At the end of the run: old files go, compressed, to the archive folder.
  static void Finish();

  // InitSynLog with the log and archive folders given (tests).
  static void InitForFolders(const std::string& logDir, const std::string& archiveRoot);
};

// Moves every "*.log" of logDir whose file date is at least `days` days old
// into archiveRoot/YYYYMM/ (the month of the first one) as LZ4 frame files
// named "<name>.synlz". A file that cannot be archived stays. Returns how
// many were archived.
int ArchiveOldLogFiles(const std::string& logDir, const std::string& archiveRoot, int days = 7);

// The file name for a run begun at the given local time:
// "<program> YYYYMMDD HHMMSS.log", the time part left out at exactly midnight.
std::string LogFileName(const std::string& program, int year, int month, int day, int hour, int minute, int second);

} // namespace plovex
