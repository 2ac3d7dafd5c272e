#pragma once

#include <string>
#include <vector>

namespace plovex::cli {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

// Removes a flag ("--show-password") from args; true when it was there.
bool TakeFlag(Args& args, const std::string& flag);
// Removes "--name VALUE" from args; false (and a usage message) when the
// value is missing.
bool TakeOption(Args& args, const std::string& name, std::string& value, bool& present);

int UsageError(const std::string& message);

int RunConfigCommand(Args args);

} // namespace plovex::cli
