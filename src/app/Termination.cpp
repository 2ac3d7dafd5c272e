/*
 * Keeps the end request and exit status in process-wide globals; nothing clears them, and 2 then 0
 * stays 2.
 */
#include "app/Termination.h"

#include <algorithm>

namespace plovex {

namespace {
bool g_requested = false;
int g_exitCode = 0;
} // namespace

void RequestTermination(int exitCode) {
  g_requested = true;
  g_exitCode = std::max(g_exitCode, exitCode);
}

bool TerminationRequested() { return g_requested; }

int TerminationExitCode() { return g_exitCode; }

} // namespace plovex
