/*
 * Ties the wait cursor to an object's lifetime and shows any std::exception that leaves a handler
 * as an error box, its what() text first passed through StaffErrorText.
 */
#include "widgets/FormSupport.h"

#include "Service/StaffText.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>

#include <exception>

namespace plovex {

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

// Qt stacks override cursors, so a nested instance undoes only its own.
TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    TMessageBoxes::ShowError(QString::fromStdString(StaffErrorText(e.what())));
  }
}

} // namespace plovex
