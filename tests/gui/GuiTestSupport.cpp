/*
 * Sets the process-wide state that the windows rely on for one test and puts it back afterwards:
 * program folder, configuration, user notifier and recorded message boxes. BeginWindowTest has to
 * run before UseGatewaySim, because it resets the configuration that the latter fills in. The
 * other helpers read texts from widgets and requests from the simulator, or click at a place on
 * the screen.
 */
#include "GuiTestSupport.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "GatewaySim.h"
#include "Platform/Paths.h"
#include "widgets/MessageBoxes.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTableView>
#include <QWindow>
#include <QtGlobal>
#include <QtTest>

namespace plovex::test {

namespace {

// The handler that was active before the filter; every message not dropped goes on to it.
QtMessageHandler g_defaultHandler = nullptr;

void QuietPlatformWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  g_defaultHandler(type, context, message);
}

} // namespace

void InstallQuietPlatformWarnings() { g_defaultHandler = qInstallMessageHandler(QuietPlatformWarnings); }

std::unique_ptr<TempDir> BeginWindowTest(GatewaySim& sim) {
  auto dir = std::make_unique<TempDir>();
  SetProgramDir(dir->Path());
  SMSConfig() = TSMSConfig{};
  sim.ClearFaults();
  sim.ClearRequests();
  TMessageBoxes::StartRecording();
  InstallMessageBoxNotifier();
  return dir;
}

void EndWindowTest(std::unique_ptr<TempDir>& dir) {
  TMessageBoxes::StopRecording();
  SetUserNotifier(nullptr);
  SMSConfig() = TSMSConfig{};
  // The program folder is unset before the directory is deleted, so the setting never names a
  // folder that is gone.
  SetProgramDir("");
  dir.reset();
}

QString ChannelName(const TempDir& dir) {
#ifdef _WIN32
  return QStringLiteral("PLOVEX_CLASS-") + QString::fromStdString(Utf8Path(U8Path(dir.Path()).filename()));
#else
  return QString::fromStdString(dir.File("PLOVEX_CLASS"));
#endif
}

QString BoxText(const QObject& form, const QString& name) { return Child<QPlainTextEdit>(form, name)->toPlainText(); }

QStringList SentPhones(GatewaySim& sim) {
  QStringList phones;
  for (const auto& request : sim.Requests())
    if (request["method"] == "POST" && request["path"] == "/sms/send")
      phones << QString::fromStdString(nlohmann::json::parse(request["body"].get<std::string>())["telphone"]);
  return phones;
}

void UseGatewaySim(const GatewaySim& sim, const std::string& user, const std::string& password, int pageSize) {
  TSMSConfig& cfg = SMSConfig();
  cfg.account = {user, password};
  cfg.pageSize = pageSize;
  // The two % stand for the account's user and the template id, as in /sms/template/demo/SMS_04.
  cfg.api = {sim.BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
}

void ClickOnScreen(const QPoint& global) {
  QWindow* target = nullptr;
  // Two passes: tool tips and pop-ups first, ordinary windows only if none of those lies under the
  // point.
  for (const bool above : {true, false}) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      const bool onTop = window->type() == Qt::ToolTip || window->type() == Qt::Popup;
      // A window that lets input through is skipped, so the click reaches what lies beneath it.
      if (onTop != above || !window->isVisible() || window->flags().testFlag(Qt::WindowTransparentForInput) ||
          !window->geometry().contains(global))
        continue;
      // Of the ordinary windows, the active one is in front.
      if (!target || window == QGuiApplication::focusWindow()) target = window;
    }
    if (target) break;
  }
  if (!target) qFatal("no window at %d,%d", global.x(), global.y());
  // The click goes to the native window in its own coordinates, and Qt then finds the control
  // there, as with a real mouse.
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(global));
}

QString CellText(const QTableView& grid, int row, int column) {
  const QAbstractItemModel* model = grid.model();
  return model->data(model->index(row, column)).toString();
}

QStringList ColumnTexts(const QTableView& grid, int column) {
  QStringList texts;
  for (int row = 0; row < grid.model()->rowCount(); ++row) texts << CellText(grid, row, column);
  return texts;
}

} // namespace plovex::test
