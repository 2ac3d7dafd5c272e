// Every window within the screen's free area, whatever the scale staff set
// (ctest runs this at 100 %, 150 % and 200 % on a 1366 x 768 screen, and at
// 100 % on 800 x 600), each control where the form puts it
// and each button within reach.
#include "app/MainFrm.h"
#include "forms/AccountInfoFrm.h"
#include "forms/GenParamFrm.h"
#include "forms/SMSLogFrm.h"
#include "forms/SMSRecordFrm.h"
#include "forms/StatsFrm.h"

#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "ShopLog.h"
#include "widgets/BaseFrm.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

using namespace plovex;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::TempDir;

namespace {

std::unique_ptr<TBaseForm> MakeWindow(const QString& name) {
  if (name == "TMainForm") return std::make_unique<TMainForm>(QStringList{"plovex"});
  if (name == "TAccountInfoForm") return std::make_unique<TAccountInfoForm>();
  if (name == "TGenParamForm") return std::make_unique<TGenParamForm>();
  if (name == "TSMSLogForm") return std::make_unique<TSMSLogForm>();
  if (name == "TSMSRecordForm") return std::make_unique<TSMSRecordForm>();
  const TDateTime now = NowLocal();
  return std::make_unique<TStatsForm>(now - 7, now, now);
}

// Where each control the form places by position sits in its parent (Qt's
// own parts of a control and the scrolling area left out).
std::map<QString, QRect> PlacedControls(const QWidget& form) {
  std::map<QString, QRect> placed;
  for (const QWidget* control : form.findChildren<QWidget*>()) {
    const QWidget* parent = control->parentWidget();
    if (control->isWindow() || !parent || parent->layout()) continue;
    const QString name = control->objectName();
    if (name.isEmpty() || name.startsWith("qt_") || name == "FitContent" || parent->objectName().startsWith("qt_") ||
        qobject_cast<const QTabBar*>(parent))
      continue;
    placed[name] = control->geometry();
  }
  return placed;
}

// Controls placed by position that share a parent and overlap, or that
// reach outside their parent: none in a window laid out anew.
QStringList ClashingControls(const QWidget& form) {
  QStringList clashes;
  std::vector<const QWidget*> placed;
  for (const QWidget* control : form.findChildren<QWidget*>()) {
    const QWidget* parent = control->parentWidget();
    if (control->isWindow() || !parent || parent->layout() || control->isHidden() || control->objectName().isEmpty() ||
        control->objectName().startsWith("qt_") || parent->objectName().startsWith("qt_"))
      continue;
    if (!parent->rect().contains(control->geometry())) clashes << control->objectName() + " outside";
    for (const QWidget* other : placed)
      if (other->parentWidget() == parent && other->geometry().intersects(control->geometry()))
        clashes << other->objectName() + " over " + control->objectName();
    placed.push_back(control);
  }
  return clashes;
}

// The part of the window's inside that shows, in screen coordinates.
QRect ShownArea(const QWidget& control) {
  QRect shown(control.mapToGlobal(QPoint(0, 0)), control.size());
  for (const QWidget* up = control.parentWidget(); up; up = up->parentWidget())
    shown &= QRect(up->mapToGlobal(QPoint(0, 0)), up->size());
  return shown;
}

// Scrolls every area that holds the control until it shows, as a person would.
void ScrollTo(QWidget* control) {
  for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(control, 0, 0);
}

} // namespace

class WindowFitTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init() { dir = test::BeginWindowTest(*sim); }
  void cleanup() { test::EndWindowTest(dir); }

  void everyWindowFits_data();
  void everyWindowFits();
  void logViewerClosesByItsButton();
  void phoneBoxScrollsSideways();
  void mainWindowWholeWithoutScrolling();
  void qtFileDialogFitsToo();

private:
  std::unique_ptr<GatewaySim> sim;
  std::unique_ptr<TempDir> storeDir;
  std::unique_ptr<TempDir> dir;
};

void WindowFitTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
  storeDir = std::make_unique<TempDir>();
  test::WriteStoredRows(storeDir->File("sms.db3"), test::kShopLog);
  OpenSMSLogStore(storeDir->File("sms.db3"));
  QVERIFY(SMSLogStore());
#ifdef PLOVEX_CHARTS_MODULE
  TStatsForm::SetChartsModulePath(PLOVEX_CHARTS_MODULE);
#endif
  qInfo("screen %dx%d free, scale %s", QGuiApplication::primaryScreen()->availableGeometry().width(),
        QGuiApplication::primaryScreen()->availableGeometry().height(), qgetenv("QT_SCALE_FACTOR").constData());
}

void WindowFitTest::cleanupTestCase() {
  CloseSMSLogStore();
  storeDir.reset();
  sim.reset();
}

void WindowFitTest::everyWindowFits_data() {
  QTest::addColumn<QString>("window");
  for (const char* name :
       {"TMainForm", "TAccountInfoForm", "TGenParamForm", "TSMSLogForm", "TSMSRecordForm", "TStatsForm"})
    QTest::newRow(name) << QString(name);
}

void WindowFitTest::everyWindowFits() {
  QFETCH(QString, window);
  test::UseGatewaySim(*sim);
  const std::unique_ptr<TBaseForm> designed = MakeWindow(window);
  const std::unique_ptr<TBaseForm> form = MakeWindow(window);
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QCoreApplication::processEvents();

  const QRect area = form->screen()->availableGeometry();
  QVERIFY2(area.contains(form->frameGeometry()), qPrintable(QString("%1,%2 %3x%4")
                                                                .arg(form->frameGeometry().x())
                                                                .arg(form->frameGeometry().y())
                                                                .arg(form->frameGeometry().width())
                                                                .arg(form->frameGeometry().height())));
  // Laid out as designed, only perhaps seen through a scrolling area; or
  // laid out anew for the room, nothing over anything.
  if (form->ControlsRefitted())
    QCOMPARE(ClashingControls(*form), QStringList());
  else
    QCOMPARE(PlacedControls(*form), PlacedControls(*designed));
  // A window that fits as designed keeps its size and its controls.
  const QMargins frame = form->windowHandle()->frameMargins();
  if (area.size().grownBy(-frame).expandedTo(designed->size()) == area.size().grownBy(-frame)) {
    QCOMPARE(form->size(), designed->size());
    QVERIFY(!form->FitScroller());
  }

  // Every button can be brought into view and pressed.
  const QList<QAbstractButton*> buttons = form->findChildren<QAbstractButton*>();
  QVERIFY(!buttons.isEmpty());
  for (QAbstractButton* button : buttons) {
    if (!button->isVisibleTo(form.get()) || button->objectName().isEmpty()) continue;
    ScrollTo(button);
    const QRect shown = ShownArea(*button);
    QVERIFY2(shown.size() == button->size(), qPrintable(button->objectName()));
    QVERIFY2(area.contains(shown), qPrintable(button->objectName()));
  }
}

// The log viewer's 关闭 sits at its far right: a click there closes it.
void WindowFitTest::logViewerClosesByItsButton() {
  TSMSLogForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Only the row of pickers and buttons scrolls: the grid, which scrolls by
  // itself, is whole in the window.
  auto* grid = Child<QWidget>(form, "StringGrid1");
  QCOMPARE(ShownArea(*grid).size(), grid->size());
  auto* close = Child<QAbstractButton>(form, "BitBtn1");
  ScrollTo(close);
  const QPoint onClose = close->mapToGlobal(close->rect().center());
  QVERIFY(form.screen()->availableGeometry().contains(onClose));
  test::ClickOnScreen(onClose);
  QTRY_VERIFY(!form.isVisible());
  QCOMPARE(form.result(), int(QDialog::Rejected));
}

// A phone line with a long note runs past the box: the box scrolls to it.
void WindowFitTest::phoneBoxScrollsSideways() {
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* phone = Child<QPlainTextEdit>(form, "mmoPhone");
  phone->setPlainText("13800000001 张三 会员卡号 8800012345 积分 12000 生日 05-20 门店 人民路店");
  QCoreApplication::processEvents();
  QScrollBar* sideways = phone->horizontalScrollBar();
  QVERIFY(sideways->maximum() > 0);
  QVERIFY(sideways->isVisible());
  phone->moveCursor(QTextCursor::End);
  QVERIFY(sideways->value() > 0);
}

// At 200 % on a laptop the main window's row of buttons used to run past the
// screen's edge: 关闭, 停止 and 重发失败号码 were reached only by scrolling
// the whole window sideways. Every button is whole as the window opens.
void WindowFitTest::mainWindowWholeWithoutScrolling() {
  const QString twoPhones = "13900000002;13900000003";
  TMainForm form(QStringList{"plovex"});
  Child<QPlainTextEdit>(form, "mmoPhone")->setPlainText("13800000001\n" + twoPhones + "\n");
  // The strip of a batch: 停止 while it runs, 重发失败号码 after; both at once
  // take the most room.
  for (const char* name : {"pnlBatch", "pbSend", "btnStop", "btnRetryFailed"}) Child<QWidget>(form, name)->show();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCoreApplication::processEvents();

  QVERIFY(!form.FitScroller());
  const QRect area = form.screen()->availableGeometry();
  QVERIFY(area.contains(form.frameGeometry()));
  QStringList cut;
  for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(&form) || button->objectName().isEmpty()) continue;
    const QRect shown = ShownArea(*button);
    if (shown.size() != button->size() || !area.contains(shown)) cut << button->objectName();
  }
  QCOMPARE(cut, QStringList());
  for (const char* name : {"btnStop", "btnRetryFailed"}) {
    auto* button = Child<QAbstractButton>(form, name);
    QVERIFY2(button->width() >= button->sizeHint().width(), name);
  }

  // A phone number is never cut in the middle; where the window was laid out
  // for the room, a line of two numbers shows whole.
  auto* phone = Child<QPlainTextEdit>(form, "mmoPhone");
  const QFontMetrics metrics(phone->font());
  QVERIFY(phone->viewport()->width() > metrics.horizontalAdvance("13800000001"));
  if (form.ControlsRefitted()) QCOMPARE(phone->horizontalScrollBar()->maximum(), 0);
}

// Qt's own file dialog, as 保存图片 opens it: 保存 and 取消 on screen.
void WindowFitTest::qtFileDialogFitsToo() {
  InstallScreenFit();
  QFileDialog dialog(nullptr, "保存图片", QString(), "PNG 图片 (*.png)");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  const QRect area = dialog.screen()->availableGeometry();
  QVERIFY(area.contains(dialog.frameGeometry()));
  auto* box = dialog.findChild<QDialogButtonBox*>();
  QVERIFY(box);
  for (QAbstractButton* button : box->buttons()) {
    QVERIFY2(area.contains(ShownArea(*button)), qPrintable(button->text()));
    QCOMPARE(ShownArea(*button).size(), button->size());
  }
}

QTEST_MAIN(WindowFitTest)
#include "WindowFitTest.moc"
