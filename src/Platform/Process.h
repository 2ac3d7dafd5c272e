#pragma once

#include <string>

namespace plovex {

int CurrentProcessId();

// An environment variable's value in UTF-8; empty when it is not set.
std::string EnvironmentText(const char* name);

// Standard output and error carry UTF-8 bytes exactly as written (no line
// ending translation); a console shows them as UTF-8 while the program runs.
void UseUtf8ConsoleOutput();

// Standard error is a terminal (a console), where a line can be redrawn in
// place; not a file or a pipe.
bool StandardErrorIsTerminal();

} // namespace plovex
