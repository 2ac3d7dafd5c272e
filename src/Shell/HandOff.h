#pragma once

#include <optional>
#include <string>

namespace plovex {

// How a hand-off message ("LoadMsg", "AutoMsg") reached a window.
enum class THandOffRoute {
  // Sent to the window of this shop folder: a second start or plovex auto
  // in the same folder.
  Addressed,
  // Found by the class name alone, as the host software does: the window
  // opened last, whichever shop it belongs to. It is passed on to every
  // other Plovex window.
  ByClass,
  // Passed on by the window the host's message reached; never passed on again.
  PassedOn,
};

// Whether sms.txt on disk holds another batch than the one the window shows:
// shown is the file's bytes as the window loaded it (nothing: there was no
// file). No file now is nothing new; a file that cannot be read counts as
// changed, so that its window comes forward and says what is wrong.
bool IntakeChanged(const std::optional<std::string>& shown);

// Whether a window comes to the front for a hand-off. A message addressed to
// it was someone asking for this window. One the host sent by class name
// reaches a window of another shop as readily as the right one: only a
// window whose batch changed comes forward, or the only window there is.
// otherWindows: other Plovex windows were open when it arrived.
bool ComesForward(THandOffRoute route, bool intakeChanged, bool otherWindows);

} // namespace plovex
