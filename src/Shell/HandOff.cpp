#include "Shell/HandOff.h"

#include "Shell/Intake.h"
#include "Shell/Journal.h"

namespace plovex {

bool IntakeChanged(const std::optional<std::string>& shown) {
  try {
    const std::optional<std::string> now = ReadIntakeBytes();
    return now && now != shown;
  } catch (const EInOutError&) {
    return true;
  }
}

bool ComesForward(THandOffRoute route, bool intakeChanged, bool otherWindows) {
  switch (route) {
    case THandOffRoute::Addressed: return true;
    case THandOffRoute::ByClass: return intakeChanged || !otherWindows;
    case THandOffRoute::PassedOn: return intakeChanged;
  }
  return true;
}

} // namespace plovex
