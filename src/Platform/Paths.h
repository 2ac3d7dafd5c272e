#pragma once

#include <string>

namespace plovex {

// Directory of the running executable, with a trailing "/".
std::string ExecutableDir();

// Directory holding SMS.json, sms.txt and smsLog.txt: the executable's
// directory unless a front end (plovex-cli --dir, tests) chose another.
std::string ProgramDir();
void SetProgramDir(const std::string& dir);

} // namespace plovex
