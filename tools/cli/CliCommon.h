#pragma once

#include "Platform/DateTime.h"

#include <functional>
#include <string>
#include <vector>

namespace plovex::cli {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// SMS.json missing or unreadable: nothing was asked of the gateway.
constexpr int kExitNoConfig = 2;

using Args = std::vector<std::string>;

// Removes a flag ("--show-password") from args; true when it was there.
bool TakeFlag(Args& args, const std::string& flag);
// Removes "--name VALUE" from args; false (and a usage message) when the
// value is missing.
bool TakeOption(Args& args, const std::string& name, std::string& value, bool& present);

int UsageError(const std::string& message);

// The message for a missing sms.db3, naming the folder it was looked for in.
std::string NoSendLogText();

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" as a local date-time. A day the month
// does not have is refused, not rolled into the next month. False with an
// empty `problem`: not the form at all. `dateOnly`: whether it had no time.
bool ParseWhen(const std::string& text, TDateTime& value, std::string& problem, bool* dateOnly = nullptr);
// Removes "--from T" and "--to T" (default: a day ago to a day ahead, as the
// log viewer opens); false after a usage message. A date alone is the
// start of that day for --from and its end (23:59:59) for --to.
bool TakeWindow(Args& args, TDateTime& start, TDateTime& end);

// Loads SMS.json into the process-wide record; problems go to standard
// error. False when the file is missing or unreadable.
bool LoadProcessConfig();

// Runs a gateway operation: an exception's message goes to standard error
// and gives exit status 1.
int ReportFailures(const std::function<int()>& operation);

int RunConfigCommand(Args args);
int RunAccountCommand(Args args);
int RunRecordsCommand(Args args);
int RunTemplateCommand(Args args);
int RunPreviewCommand(Args args);
int RunLogCommand(Args args);
int RunSendCommand(Args args);
int RunCheckCommand(Args args);
int RunReconcileCommand(Args args);
int RunStatsCommand(Args args);
int RunInitCommand(Args args);

} // namespace plovex::cli
