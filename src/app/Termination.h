#pragma once

namespace plovex {

// The termination request of the start-up (the hand-off, auto mode): the
// program ends instead of running its event loop, with the highest exit
// status requested. Kept as a flag rather than a queued quit, because the
// batch's own event processing would swallow a queued quit.
void RequestTermination(int exitCode = 0);
bool TerminationRequested();
int TerminationExitCode();

} // namespace plovex
