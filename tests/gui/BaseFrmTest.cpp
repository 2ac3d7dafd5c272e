/*
 * Shows real windows under Qt Test and checks when the balloon hint appears, where it points and
 * when it leaves, plus how pixel heights become fonts and which texts Qt's own save dialog
 * carries. A test builds a form, shows it, waits until it is exposed, calls ShowBalloonHint and
 * then reads the form's single balloon object. That balloon is first pending, then showing, then
 * hidden, and timers drive the changes, so the tests poll with QTRY macros that keep the event
 * loop running. Functions ending in _data supply rows, and the test of the same name runs once per
 * row.
 */
#include "widgets/BaseFrm.h"
#include "widgets/QtTranslations.h"

#include "GuiTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace std::chrono_literals;
using plovex::TBalloonHint;
using plovex::TBaseForm;

namespace {

// A window with two controls to point at.
class TwoControlForm : public TBaseForm {
public:
  // Fixed positions let the tests work out where a balloon must land: the edit ends at y 52 (30 +
  // 22) and the button at y 230 (200 + 30), both inside the 635 x 299 form.
  TwoControlForm() {
    edit = new QLineEdit(this);
    edit->setGeometry(20, 30, 160, 22);
    button = new QPushButton("确定", this);
    button->setGeometry(300, 200, 90, 30);
  }
  QLineEdit* edit;
  QPushButton* button;
};

// The point a balloon aims at when the caller gives none. For the 90 x 30 button it is local (45,
// 30), one pixel below the last row, because rows run from 0 to 29.
QPoint BottomMiddle(const QWidget* control) {
  return control->mapToGlobal(QPoint(control->width() / 2, control->height()));
}

// Searches the whole application rather than one form, so a balloon left behind by a closed or
// deleted window is counted too.
int VisibleBalloons() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<TBalloonHint*>(widget) && widget->isVisible()) ++count;
  return count;
}

} // namespace

class BaseFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { plovex::test::InstallQuietPlatformWarnings(); }
  void designSettings();
  void pixelHeightsBecomeFontSizes();
  void nullControlShowsNothing();
  void titleIsTheShortHint_data();
  void titleIsTheShortHint();
  void stemPointsAtTheControl_data();
  void stemPointsAtTheControl();
  void secondCallReplacesTheFirst_data();
  void secondCallReplacesTheFirst();
  void hidesItselfAndOnClick();
  void goesWithItsWindow_data();
  void goesWithItsWindow();
  void neverTakesFocus();
  void qtDialogsSpeakChinese();
};

// The form is never shown here: a fresh balloon must be idle, neither pending nor showing.
void BaseFrmTest::designSettings() {
  TBaseForm form;
  QCOMPARE(form.windowTitle(), QString("BaseForm"));
  QCOMPARE(form.size(), QSize(635, 299));
  QCOMPARE(form.font().family(), QString("Tahoma"));
  QCOMPARE(form.font().pixelSize(), 11);
  QVERIFY(form.BalloonHint1());
  QCOMPARE(form.BalloonHint1()->objectName(), QString("BalloonHint1"));
  // Other tests wait twice this delay to prove that no balloon turns up, so those waits follow the
  // constant if it changes.
  QCOMPARE(TBalloonHint::Delay, 500ms);
  QCOMPARE(TBalloonHint::HideAfter, 2000ms);
  QVERIFY(!form.BalloonHint1()->IsShowing());
  QVERIFY(!form.BalloonHint1()->IsPending());
}

// A widget without a usable pixelHeight takes the size of its nearest ancestor that has one: the
// nested label gets 16 from its parent, the plain one gets 13 from the root.
void BaseFrmTest::pixelHeightsBecomeFontSizes() {
  QWidget root;
  QFont tahoma("Tahoma");
  root.setFont(tahoma);
  root.setProperty("pixelHeight", 13);
  auto* inherits = new QLabel("继承", &root);
  auto* own = new QLabel("自己", &root);
  QFont bold("Tahoma");
  // Bold is set so the test can tell that the size is changed inside the existing font, not by
  // putting a new font in its place.
  bold.setBold(true);
  own->setFont(bold);
  own->setProperty("pixelHeight", 16);
  auto* nested = new QLabel("嵌套", own);
  auto* broken = new QLabel("无效", &root);
  // Text that is no number counts as no height at all, so this label ends up with the root's 13.
  broken->setProperty("pixelHeight", "large");

  plovex::ApplyPixelHeights(&root);

  QCOMPARE(root.font().pixelSize(), 13);
  QCOMPARE(inherits->font().pixelSize(), 13);
  QCOMPARE(own->font().pixelSize(), 16);
  QVERIFY(own->font().bold());
  QCOMPARE(own->font().family(), QString("Tahoma"));
  QCOMPARE(nested->font().pixelSize(), 16);
  QCOMPARE(broken->font().pixelSize(), 13);
  // A null root must be accepted; getting past this call is the whole check.
  plovex::ApplyPixelHeights(nullptr);
}

void BaseFrmTest::nullControlShowsNothing() {
  TwoControlForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.ShowBalloonHint(nullptr, "不应出现");
  QVERIFY(!form.BalloonHint1()->IsPending());
  QVERIFY(!form.BalloonHint1()->IsShowing());
  // The text must not be stored either: a null control leaves the balloon as if nothing had been
  // asked.
  QCOMPARE(form.BalloonHint1()->Description(), QString());
  // Twice the 500 ms delay, with events processed meanwhile, so a timer started by mistake would
  // have fired before the count.
  QTest::qWait(static_cast<int>((TBalloonHint::Delay * 2).count()));
  QCOMPARE(VisibleBalloons(), 0);
}

// The title is the part of the tool tip before the first bar: "甲|乙|丙" gives "甲", and a bar in
// first place gives an empty title.
void BaseFrmTest::titleIsTheShortHint_data() {
  QTest::addColumn<QString>("hint");
  QTest::addColumn<QString>("title");
  QTest::newRow("no hint") << ""
                           << "";
  QTest::newRow("hint without bar") << "电话号码"
                                    << "电话号码";
  QTest::newRow("short and long hint") << "电话号码|请输入11位手机号"
                                       << "电话号码";
  QTest::newRow("bar first") << "|只有长提示"
                             << "";
  QTest::newRow("two bars") << "甲|乙|丙"
                            << "甲";
}

void BaseFrmTest::titleIsTheShortHint() {
  QFETCH(QString, hint);
  QFETCH(QString, title);
  TwoControlForm form;
  form.edit->setToolTip(hint);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  form.ShowBalloonHint(form.edit, "手机号不能为空");
  TBalloonHint* balloon = form.BalloonHint1();
  // No events run between the call and this check, so the balloon has to be waiting for its delay
  // still.
  QVERIFY(balloon->IsPending());
  QVERIFY(!balloon->IsShowing());
  QTRY_VERIFY(balloon->IsShowing());
  QVERIFY(balloon->isVisible());
  QCOMPARE(balloon->Title(), title);
  QCOMPARE(balloon->Description(), QString("手机号不能为空"));

  auto* titleLabel = balloon->findChild<QLabel*>("lblBalloonTitle");
  auto* textLabel = balloon->findChild<QLabel*>("lblBalloonText");
  QVERIFY(titleLabel && textLabel);
  // An empty title hides its label instead of leaving a blank line above the text.
  QCOMPARE(titleLabel->isVisible(), !title.isEmpty());
  QCOMPARE(titleLabel->text(), title);
  QVERIFY(titleLabel->font().bold());
  QCOMPARE(textLabel->text(), QString("手机号不能为空"));
  if (!title.isEmpty()) QVERIFY(titleLabel->geometry().bottom() < textLabel->geometry().top());
}

// The balloon goes to the asked side unless the screen ends there, then to the other. stemAtTop
// means that it hangs below its target point.
void BaseFrmTest::stemPointsAtTheControl_data() {
  QTest::addColumn<bool>("above");       // asked for above the control
  QTest::addColumn<bool>("nearTheEdge"); // the screen ends on the asked side
  QTest::addColumn<bool>("stemAtTop");
  QTest::newRow("room below: balloon under the control") << false << false << true;
  QTest::newRow("screen ends below: balloon above the control") << false << true << false;
  QTest::newRow("asked above, room above") << true << false << false;
  QTest::newRow("asked above, screen ends above: under the control") << true << true << true;
}

void BaseFrmTest::stemPointsAtTheControl() {
  QFETCH(bool, above);
  QFETCH(bool, nearTheEdge);
  QFETCH(bool, stemAtTop);
  TwoControlForm form;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The window ends just under the button, so that all of it is on screen
  // (a window reaching past the screen's end is moved up as it shows).
  form.resize(form.width(), form.button->geometry().bottom() + 1 + 4);
  // With a screen ending at y 1079, the near-edge case below puts the window at 839 (1079 - 10 -
  // 230) and the button's lower edge at 1069, too close to the end for a balloon beneath.
  if (above && nearTheEdge) {
    // The button at the window's top, the window at the screen's.
    form.button->move(form.button->x(), 0);
    form.move(area.left() + 40, area.top());
  } else {
    // The button's bottom lands 10 pixels above the end of the screen.
    form.move(area.left() + 40,
              nearTheEdge ? area.bottom() - 10 - (form.button->geometry().bottom() + 1) : area.top() + 40);
  }
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  // The button's upper edge when asked above, its lower edge otherwise.
  const QPoint at(form.button->width() / 2, above ? 0 : form.button->height());
  form.ShowBalloonHint(form.button, "已复制到剪贴板", at, above);
  TBalloonHint* balloon = form.BalloonHint1();
  QTRY_VERIFY(balloon->IsShowing());
  const QPoint target = form.button->mapToGlobal(at);
  // The tip stays on the asked point even when the balloon changes sides. In the last row it still
  // marks the button's upper edge, so the balloon hangs down over the button.
  QCOMPARE(balloon->StemTip(), target);
  QCOMPARE(balloon->StemAtTop(), stemAtTop);
  const QRect box = balloon->geometry();
  QVERIFY2(area.contains(box), "the balloon stays on the screen");
  // The stem is part of the widget's geometry, so the box itself begins or ends exactly at the
  // target.
  if (stemAtTop)
    QCOMPARE(box.top(), target.y());
  else
    QCOMPARE(box.bottom(), target.y());
  QVERIFY(box.left() <= target.x() && target.x() <= box.right());
  // The stem's tip belongs to the balloon's shape, its far corners do not.
  const QPoint tip = balloon->mapFromGlobal(target);
  // Looks two pixels inward from the tip, down or up depending on the stem's side, to keep off the
  // outline itself.
  QVERIFY(balloon->mask().contains(tip + QPoint(0, stemAtTop ? 2 : -2)));
  QVERIFY(!balloon->mask().contains(QPoint(0, stemAtTop ? 0 : balloon->height() - 1)));
}

void BaseFrmTest::secondCallReplacesTheFirst_data() {
  QTest::addColumn<bool>("firstOnScreen");
  QTest::newRow("first still waiting for its delay") << false;
  QTest::newRow("first already on screen") << true;
}

void BaseFrmTest::secondCallReplacesTheFirst() {
  QFETCH(bool, firstOnScreen);
  TwoControlForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TBalloonHint* balloon = form.BalloonHint1();

  form.ShowBalloonHint(form.edit, "第一条");
  // Without this wait the second call arrives while the first is still pending.
  if (firstOnScreen) QTRY_VERIFY(balloon->IsShowing());
  form.ShowBalloonHint(form.button, "第二条");
  QTRY_VERIFY(balloon->IsShowing());

  QCOMPARE(balloon->Description(), QString("第二条"));
  QCOMPARE(balloon->findChild<QLabel*>("lblBalloonText")->text(), QString("第二条"));
  QCOMPARE(balloon->StemTip(), BottomMiddle(form.button));
  // Both calls go through the same balloon object, so the first text must not linger in a second
  // window.
  QCOMPARE(VisibleBalloons(), 1);
}

void BaseFrmTest::hidesItselfAndOnClick() {
  TwoControlForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TBalloonHint* balloon = form.BalloonHint1();

  form.ShowBalloonHint(form.edit, "稍后消失");
  QTRY_VERIFY(balloon->IsShowing());
  // The balloon stays for 2 s, so the limit is well above QTRY's usual 5 s to leave room on a slow
  // machine.
  QTRY_VERIFY_WITH_TIMEOUT(!balloon->IsShowing(), 10000);
  QVERIFY(!balloon->isVisible());

  // A click on the balloon is a click on what lies beneath: it reaches the
  // control there, and the balloon goes.
  auto* under = new QPushButton("下面", &form);
  // The edit's balloon points at (100, 52) in the form and hangs down from there; this button's
  // centre is (99, 81), so the balloon covers it.
  under->setGeometry(20, 62, 160, 40);
  // A child added to a window already on screen stays hidden until it is shown itself.
  under->show();
  int clicks = 0;
  connect(under, &QPushButton::clicked, &form, [&clicks] { ++clicks; });
  form.ShowBalloonHint(form.edit, "点击消失");
  QTRY_VERIFY(balloon->IsShowing());
  const QPoint onBoth = under->mapToGlobal(under->rect().center());
  QVERIFY(balloon->frameGeometry().contains(onBoth));
  plovex::test::ClickOnScreen(onBoth);
  // Read without waiting: the click must have reached the button and hidden the balloon by now,
  // and must count once.
  QCOMPARE(clicks, 1);
  QVERIFY(!balloon->IsShowing());
  QVERIFY(!balloon->isVisible());
}

void BaseFrmTest::goesWithItsWindow_data() {
  QTest::addColumn<bool>("onScreen");
  QTest::addColumn<bool>("destroy");
  QTest::newRow("close while showing") << true << false;
  QTest::newRow("close while waiting") << false << false;
  QTest::newRow("destroy while showing") << true << true;
}

void BaseFrmTest::goesWithItsWindow() {
  QFETCH(bool, onScreen);
  QFETCH(bool, destroy);
  // Created on the heap because one row deletes the form in the middle of the test.
  auto* form = new TwoControlForm;
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form));
  // Turns null when the balloon is destroyed, which proves that the form takes its balloon with
  // it.
  QPointer<TBalloonHint> balloon = form->BalloonHint1();

  form->ShowBalloonHint(form->edit, "窗口关闭");
  if (onScreen) QTRY_VERIFY(balloon->IsShowing());
  QVERIFY(onScreen ? balloon->isVisible() : balloon->IsPending());

  if (destroy) {
    delete form;
    QVERIFY(balloon.isNull());
  } else {
    form->close();
    QVERIFY(!balloon->IsShowing());
    QVERIFY(!balloon->IsPending());
    QVERIFY(!balloon->isVisible());
  }
  QCOMPARE(VisibleBalloons(), 0);
  // Nothing turns up later either.
  QTest::qWait(static_cast<int>((TBalloonHint::Delay * 2).count()));
  QCOMPARE(VisibleBalloons(), 0);
  // Closing leaves the form object alive, so those rows free it here, after the last look for
  // balloons.
  if (!destroy) delete form;
}

void BaseFrmTest::neverTakesFocus() {
  TwoControlForm form;
  form.show();
  form.activateWindow();
  // Focus is reported for the active window, so activation has to be complete before the edit's
  // focus can be checked.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.edit->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), form.edit);

  form.ShowBalloonHint(form.edit, "请输入手机号");
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  // Gives the window system time to report a late change of activation caused by the balloon.
  QTest::qWait(50);
  QCOMPARE(QApplication::focusWidget(), form.edit);
  QCOMPARE(QApplication::activeWindow(), &form);
  QVERIFY(!form.BalloonHint1()->isActiveWindow());
  QTest::keyClicks(form.edit, "138");
  QCOMPARE(form.edit->text(), QString("138"));
  // Typing into the control must not dismiss the hint about it.
  QVERIFY(form.BalloonHint1()->IsShowing());
}

// Qt's own file dialog, as 保存图片 opens it, in the staff's language.
void BaseFrmTest::qtDialogsSpeakChinese() {
  // Must come before the dialog is built, since its labels and buttons take their texts at
  // creation.
  QVERIFY(!plovex::InstallQtTranslations().isEmpty());
  QFileDialog dialog(nullptr, "保存图片", QString(), "PNG 图片 (*.png)");
  // A native dialog would have no Qt labels or buttons to search.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QStringList labels;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
  QVERIFY2(labels.contains("查找范围："), qPrintable(labels.join('|')));     // Look in:
  QVERIFY2(labels.contains("文件名称(&N)："), qPrintable(labels.join('|'))); // File name:
  auto* box = dialog.findChild<QDialogButtonBox*>();
  QVERIFY(box);
  QStringList buttons;
  for (const QAbstractButton* button : box->buttons()) buttons << button->text();
  // Button texts include the mnemonic marker, so the shortcut letter is checked along with the
  // word.
  QVERIFY2(buttons.contains("保存(&S)") && buttons.contains("取消"), qPrintable(buttons.join('|')));
}

QTEST_MAIN(BaseFrmTest)
#include "BaseFrmTest.moc"
