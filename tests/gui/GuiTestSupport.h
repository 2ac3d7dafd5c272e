#pragma once

#include "TestSupport.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class QTableView;

namespace plovex::test {

class GatewaySim;

// Drops the offscreen platform's "This plugin does not support" warnings (it
// cannot fade, mask, raise or set the opacity of windows); others pass on.
void InstallQuietPlatformWarnings();

// The named child of a window; a test cannot go on without it.
template <class T>
T* Child(const QObject& form, const QString& name) {
  T* child = form.findChild<T*>(name);
  if (!child) qFatal("no child %s", qPrintable(name));
  return child;
}

// Each window test starts in a fresh program folder with the default
// configuration, a gateway without faults or requests, and message boxes
// recorded instead of shown; returns the folder.
std::unique_ptr<TempDir> BeginWindowTest(GatewaySim& sim);
// Undoes BeginWindowTest and removes the folder.
void EndWindowTest(std::unique_ptr<TempDir>& dir);

// A single-instance channel name of the test's own, under dir: a socket
// path on Linux; on Windows a name without a folder (the channel is a
// window's title and a named mutex, which take no backslash).
QString ChannelName(const TempDir& dir);

// Points the configuration's account and gateway at the simulator.
void UseGatewaySim(const GatewaySim& sim, const std::string& user = "demo", const std::string& password = "demo123",
                   int pageSize = 20);

// The text of the window's named multi-line box.
QString BoxText(const QObject& form, const QString& name);
// The phone numbers of the sends the gateway received, oldest first.
QStringList SentPhones(GatewaySim& sim);

// A left click at a point of the screen, delivered as the window system
// delivers it: to the topmost window there that takes input (tool tips and
// pop-ups above the others), at the control under the point.
void ClickOnScreen(const QPoint& global);

// A grid cell's text, and a column's texts from top to bottom.
QString CellText(const QTableView& grid, int row, int column);
QStringList ColumnTexts(const QTableView& grid, int column);

} // namespace plovex::test
