/*
 * Drives the program's main window, TMainForm, through Qt Test and checks what a user, a second
 * program start or an unattended run would see. A gateway simulator and an SMS log store last for
 * the whole run, while a new folder for sms.txt, SMS.json and smsLog.txt is set up before each
 * test function or data row. A form reads sms.txt in its constructor, so files and account
 * settings must be in place before it is built. Message boxes are recorded instead of shown, and
 * modal dialogs or menus are closed by timers started before the click that opens them. The auto
 * mode tests come last because a termination request stays for the rest of the process.
 */
#include "app/MainFrm.h"
#include "widgets/RegionalFormats.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Platform/CodePage.h"
#include "Platform/Paths.h"
#include "TestSupport.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "widgets/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

using namespace plovex;
using plovex::test::BoxText;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::ReadAll;
using plovex::test::SentPhones;
using plovex::test::TempDir;
using plovex::test::WriteAll;

namespace {

// The preview test expects a request for template SMS_02 and then kPreviewText, which carries the
// same code 402913. Change both constants together.
constexpr char kPreviewContent[] = R"({"sms_template_code":"SMS_02","code":"402913"})";
constexpr char kPreviewText[] = "您的验证码是402913，5分钟内有效，请勿泄露给他人。";
// Names template SMS_01 and gives its fields. The tests that send a batch, or try to, use it as
// the message.
constexpr char kSendContent[] = R"({"sms_template_code":"SMS_01","name":"张三","amount":"10","balance":"90"})";
// Boxes and the window say which shop: the program folder's own name first.
QString ShopCaption() {
  // ProgramDir() ends in a separator, so the last character is cut off before the search:
  // "/tmp/shop/" becomes "/tmp/shop" and yields "shop". With no separator left, npos + 1 wraps to
  // 0 and the whole string is kept. The name is worked out here without ShopFolderName(), so
  // comparisons check the program against a separate calculation.
  const std::string dir = ProgramDir().substr(0, ProgramDir().size() - 1);
  return QString::fromStdString(dir.substr(dir.find_last_of("/\\") + 1)) + " - Plovex";
}
// Expected window caption once the form's constructor has run all its steps. After a failed intake
// only ShopCaption() is shown, see errorInFormCreate.
QString VersionCaption() { return ShopCaption() + " " + PLOVEX_FILE_VERSION; }

// Closes the first dialog that opens while it lives and keeps its caption.
class DialogCloser {
public:
  // A modal dialog keeps the calling test inside its own event loop, so the closing has to come
  // from a timer that fires in that loop. Create the object before the click that opens the
  // dialog.
  DialogCloser() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // Message boxes are dialogs too but are left alone, so one of them can never be taken for
      // the dialog a test waits for.
      if (!dialog || qobject_cast<QMessageBox*>(dialog)) return;
      opened = dialog->windowTitle();
      // Stopping before reject() limits each object to one dialog. A second dialog would stay open
      // and hold up the test.
      FTimer.stop();
      dialog->reject();
    });
    FTimer.start(10);
  }
  // Stays empty when no dialog was seen, and the accountGuard rows use that to say that no dialog
  // may open.
  QString opened;

private:
  // The lambda holds a bare this pointer. That holds because the timer is a member: its connection
  // ends together with the object.
  QTimer FTimer;
};

// Returns only after the handler of the click has finished, including any modal dialog it ran.
void Click(const QObject& form, const QString& name) {
  QTest::mouseClick(Child<QToolButton>(form, name), Qt::LeftButton);
}

// The journal is written in the legacy code page, so it is converted before it is compared with
// the UTF-8 literals of the tests.
QString Journal(const TempDir& dir) { return QString::fromStdString(LegacyToUtf8(ReadAll(dir.File("smsLog.txt")))); }

// The cast gives QCOMPARE an int on both sides, since it needs equal types and count() may return
// a wider one.
int CountOf(const QString& text, const QString& what) { return static_cast<int>(text.count(what)); }

// What lies on disk as SMS.json: no readable file, plain JSON, or the encoded form.
enum class ConfigForm { None, Json, Encoded };

// Account and page size are fixed values for the file alone. configKeys writes this record to disk
// while the simulator's settings are in memory, so a reload of the file would show up as a changed
// record.
TSMSConfig FileConfig() {
  TSMSConfig cfg;
  cfg.account = {"filer", "secret"};
  cfg.pageSize = 30;
  cfg.api.baseUri = "http://127.0.0.1:9";
  return cfg;
}

// Tells the form from the content, not from the name. A missing file and one that cannot be read
// both give None.
ConfigForm FormOf(const std::string& path) {
  if (!std::filesystem::exists(test::U8Path(path))) return ConfigForm::None;
  std::string text;
  if (!ReadConfigFileText(path, text)) return ConfigForm::None;
  return IsEncodedConfigText(text) ? ConfigForm::Encoded : ConfigForm::Json;
}

} // namespace

// Own types need this before they can be columns of a data table. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ConfigForm)
Q_DECLARE_METATYPE(plovex::THandOffRoute)

class MainFrmTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls these four by name: the first two once around the whole run, init and cleanup
  // around each test function and, where there is a data table, around each of its rows.
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  // Test functions run in the order they are declared here. One ending in _data fills the table
  // for the function of the same name, which then runs once per row.
  void windowDesign();
  void controls_data();
  void controls();
  void tabOrder();
  void splitButton();
  void accountGuard_data();
  void accountGuard();
  void preview_data();
  void preview();
  void configKeys_data();
  void configKeys();
  void escDoesNotClose();
  void copyData_data();
  void copyData();
  void handOffByClassName_data();
  void handOffByClassName();
  void sendBatch();
  void sendWithoutAccount();
  void intakeFileFillsTheBoxes();
  void errorInFormCreate();
  void messageBoxSeam();
  void shopFolderName_data();
  void shopFolderName();
  void twoShopsWindowsAreToldApart();
  void boxCaptionShowsWhole();
  void regionalFormats_data();
  void regionalFormats();
  // Requests termination, which lasts for the process: keep it last.
  void autoMode();
  // Must stay behind autoMode, which starts by checking that no termination has been requested
  // yet.
  void autoModeEndsWhenTheIntakeFails();

private:
  // Puts the simulator and the given user into the settings in memory. Without this call a test
  // runs with no account, as sendWithoutAccount does; an empty name has the same effect.
  void UseSim(const std::string& user = "demo");

  // One simulator serves all tests.
  std::unique_ptr<GatewaySim> sim;
  // Holds the database of the log store and is kept apart from dir, because the store stays open
  // over all tests while dir changes.
  std::unique_ptr<TempDir> storeDir;
  // Folder of the current test. The form looks for its files here, so tests put sms.txt or
  // SMS.json into it before they build one.
  std::unique_ptr<TempDir> dir;
};

void MainFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
  storeDir = std::make_unique<TempDir>();
  OpenSMSLogStore(storeDir->File("sms.db3"));
}

void MainFrmTest::cleanupTestCase() {
  // The store is closed here, while storeDir still exists. That folder goes only with the test
  // object.
  CloseSMSLogStore();
  sim.reset();
}

void MainFrmTest::init() { dir = test::BeginWindowTest(*sim); }

void MainFrmTest::cleanup() { test::EndWindowTest(dir); }

void MainFrmTest::UseSim(const std::string& user) { test::UseGatewaySim(*sim, user); }

void MainFrmTest::windowDesign() {
  // The first argument is the program's name, so this is a start without options. The constructor
  // already does the intake and sets the caption, with no show() needed.
  TMainForm form(QStringList{"plovex"});
  QCOMPARE(form.windowTitle(), VersionCaption());
  QCOMPARE(form.size(), QSize(721, 355));
  // Minimum and maximum equal the size, so the user cannot resize the window. The maximise button
  // is present in the flags all the same.
  QCOMPARE(form.minimumSize(), QSize(721, 355));
  QCOMPARE(form.maximumSize(), QSize(721, 355));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowMaximizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QCOMPARE(form.font().family(), QString("Tahoma"));
  QCOMPARE(form.font().pixelSize(), 11);
  QVERIFY(!form.IsAutoSend());
  QVERIFY(form.ShowOnStart());
  for (const char* box : {"mmoPhone", "mmoMessage", "mmoResult"}) {
    // With no sms.txt in the folder the three boxes start empty. They are editable, and Tab leaves
    // them instead of typing a tab, which the walk in tabOrder relies on.
    QCOMPARE(BoxText(form, box), QString());
    QVERIFY(!Child<QPlainTextEdit>(form, box)->isReadOnly());
    QVERIFY(Child<QPlainTextEdit>(form, box)->tabChangesFocus());
  }
  // isHidden() and not isVisible(), because the window has not been shown yet and isVisible()
  // would be false for every child.
  QVERIFY(Child<QProgressBar>(form, "pbSend")->isHidden());

  auto* phone = Child<QPlainTextEdit>(form, "mmoPhone");
  QCOMPARE(phone->frameShape(), QFrame::NoFrame);
  QCOMPARE(phone->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(phone->lineWrapMode(), QPlainTextEdit::NoWrap);
  QVERIFY(phone->font().bold());

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Near the centre: each shop's window a few steps off it, so that two
  // shops' windows do not open one over the other.
  const QRect screen = form.screen()->availableGeometry();
  // Allows 3 * 36 + 1 = 109 pixels sideways and, in the next check, 3 * 26 + 1 = 79 up or down. A
  // larger cascade step in the form needs these bounds changed too.
  QVERIFY(qAbs(form.frameGeometry().center().x() - screen.center().x()) <= 3 * 36 + 1);
  QVERIFY(qAbs(form.frameGeometry().center().y() - screen.center().y()) <= 3 * 26 + 1);
}

void MainFrmTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  // QRect() is null, and controls() then measures the widget against its parent and not against
  // fixed numbers.
  QTest::addColumn<QRect>("geometry"); // null: fills its parent
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("pixelHeight");

  // The fixed rectangles add up to the window's 721 by 355: this group takes the full height,
  // GroupBox2 and GroupBox3 end at 231 + 490 = 721, and GroupBox3 ends at 203 + 152 = 355. Moving
  // one control usually means changing its neighbours' rows as well.
  QTest::newRow("GroupBox1") << "GroupBox1"
                             << "TMainForm" << QRect(0, 0, 217, 355) << "手机号" << 16;
  // The caption of the three text box rows is left empty and not compared, since only group boxes
  // and tool buttons have theirs checked.
  QTest::newRow("mmoPhone") << "mmoPhone"
                            << "GroupBox1" << QRect() << "" << 16;
  QTest::newRow("GroupBox2") << "GroupBox2"
                             << "TMainForm" << QRect(231, 0, 490, 137) << "消息" << 13;
  QTest::newRow("mmoMessage") << "mmoMessage"
                              << "GroupBox2" << QRect() << "" << 13;
  QTest::newRow("btnAccountSetting") << "btnAccountSetting"
                                     << "TMainForm" << QRect(231, 151, 74, 41) << "账号设置" << 13;
  QTest::newRow("Button1") << "Button1"
                           << "TMainForm" << QRect(308, 151, 81, 41) << "查询" << 13;
  QTest::newRow("btnGenParam") << "btnGenParam"
                               << "TMainForm" << QRect(391, 151, 74, 41) << "参数生成" << 13;
  QTest::newRow("btnSendSMS") << "btnSendSMS"
                              << "TMainForm" << QRect(471, 151, 74, 41) << "发送短信" << 13;
  QTest::newRow("btnTestSMS") << "btnTestSMS"
                              << "TMainForm" << QRect(551, 151, 74, 41) << "预览短信" << 13;
  QTest::newRow("btnClose") << "btnClose"
                            << "TMainForm" << QRect(631, 151, 76, 41) << "关闭" << 13;
  QTest::newRow("GroupBox3") << "GroupBox3"
                             << "TMainForm" << QRect(231, 203, 490, 152) << "结果" << 13;
  QTest::newRow("mmoResult") << "mmoResult"
                             << "GroupBox3" << QRect() << "" << 13;
}

void MainFrmTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  QFETCH(int, pixelHeight);
  TMainForm form(QStringList{"plovex"});
  // The group boxes' contents get their final geometry when the window is laid out, so the form is
  // shown before anything is measured.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  auto* widget = Child<QWidget>(form, name);
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->font().pixelSize(), pixelHeight);
  QCOMPARE(widget->font().family(), QString("Tahoma"));
  if (geometry.isNull()) {
    // contentsRect() and the child's geometry() are both in the parent's coordinates and can be
    // compared directly. The child must lie inside and may be up to 4 pixels smaller in each
    // direction, which leaves room for a frame or margin.
    const QRect inside = widget->parentWidget()->contentsRect();
    QVERIFY2(inside.contains(widget->geometry()), "inside its group box");
    QVERIFY2(widget->width() >= inside.width() - 4 && widget->height() >= inside.height() - 4, "fills it");
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  // The casts pick the checks by the widget's real type, so one table serves group boxes, buttons
  // and text boxes.
  if (auto* group = qobject_cast<QGroupBox*>(widget)) QCOMPARE(group->title(), caption);
  if (auto* button = qobject_cast<QToolButton*>(widget)) {
    QCOMPARE(button->text(), caption);
    QVERIFY(!button->icon().isNull());
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // Glyph and caption fit: nothing is cut off.
    QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(QString::number(button->sizeHint().width())));
    QVERIFY2(button->sizeHint().height() <= button->height(), qPrintable(QString::number(button->sizeHint().height())));
  }
}

void MainFrmTest::tabOrder() {
  TMainForm form(QStringList{"plovex"});
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  Child<QWidget>(form, "btnAccountSetting")->setFocus();
  // Focus only takes effect in an active window and may arrive a little later, so it is awaited.
  // The walk below uses focusWidget() without testing it for null.
  QTRY_VERIFY(QApplication::focusWidget());

  // Nine controls, with the first one named again at the end: nine presses of Tab must lead back
  // to the start, which shows that the order is a closed ring with nothing else in it.
  const QStringList expected{"btnAccountSetting", "mmoPhone",  "btnSendSMS", "btnTestSMS", "btnGenParam",
                             "mmoMessage",        "mmoResult", "Button1",    "btnClose",   "btnAccountSetting"};
  QStringList visited{QApplication::focusWidget()->objectName()};
  for (int i = 1; i < expected.size(); ++i) {
    // Each key goes to the widget that has the focus now, so one wrong step shifts all later names
    // and the comparison shows where the order broke.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(visited, expected);
}

void MainFrmTest::splitButton() {
  // An account is needed, because without one 日志查询 would give a box and not the viewer.
  UseSim();
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* button = Child<QToolButton>(form, "Button1");
  auto* pm = Child<QMenu>(form, "pm");
  // MenuButtonPopup splits the button into a main part and an arrow. Qt opens the menu for the
  // arrow itself, while the main part needs a click handler of the form, hence the two halves of
  // this test.
  QCOMPARE(button->popupMode(), QToolButton::MenuButtonPopup);
  QCOMPARE(button->menu(), pm);
  QCOMPARE(pm->actions().size(), 2);
  QCOMPARE(pm->actions().at(0)->objectName(), QString("N1"));
  QCOMPARE(pm->actions().at(0)->text(), QString("日志查询"));
  QCOMPARE(pm->actions().at(1)->objectName(), QString("N2"));
  QCOMPARE(pm->actions().at(1)->text(), QString("账号查询"));

  // The main part drops the same menu down; Esc closes it, choosing nothing.
  QWidget* fromMainPart = nullptr;
  // An open menu can hold the click call until it closes, so the timer that closes it is started
  // before the click.
  QTimer closeIt;
  connect(&closeIt, &QTimer::timeout, this, [&] {
    if (!QApplication::activePopupWidget()) return;
    closeIt.stop();
    fromMainPart = QApplication::activePopupWidget();
    QTest::keyClick(fromMainPart, Qt::Key_Escape);
  });
  closeIt.start(10);
  // 10 pixels from the left edge is inside the main part. The arrow is reached further down at 4
  // pixels from the right edge.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, button->height() / 2));
  QTRY_VERIFY(fromMainPart);
  QCOMPARE(fromMainPart, pm);
  QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  // The arrow: the menu drops down; choosing 日志查询 opens the viewer.
  DialogCloser closer;
  // Same pattern as above, but the keys now choose an entry: Down moves to the first one, N1, and
  // Return triggers it. The closer created above then ends the viewer that opens.
  QWidget* popup = nullptr;
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    if (!QApplication::activePopupWidget()) return;
    poll.stop();
    popup = QApplication::activePopupWidget();
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  poll.start(10);
  // A press alone opens the menu at the arrow. The matching release follows at the end, so that
  // the button is not left pressed.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - 4, button->height() / 2));
  QTRY_VERIFY(popup);
  QCOMPARE(popup, pm);
  QTRY_COMPARE(closer.opened, QString("日志记录"));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - 4, button->height() / 2));
}

void MainFrmTest::accountGuard_data() {
  // Each row names a control, a user, the boxes and the dialog expected. Without a user every
  // control except 账号设置 gives one box and opens nothing; 账号设置 has to work then, as the account is
  // entered there.
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<QString>("dialog");
  const QStringList noAccount{"短信账号未配置"};
  QTest::newRow("日志查询 without account") << "N1"
                                            << "" << noAccount << "";
  QTest::newRow("账号查询 without account") << "N2"
                                            << "" << noAccount << "";
  QTest::newRow("参数生成 without account") << "btnGenParam"
                                            << "" << noAccount << "";
  QTest::newRow("预览短信 without account") << "btnTestSMS"
                                            << "" << noAccount << "";
  QTest::newRow("账号设置 without account") << "btnAccountSetting"
                                            << "" << QStringList() << "短信账号";
  QTest::newRow("日志查询 with account") << "N1"
                                         << "demo" << QStringList() << "日志记录";
  QTest::newRow("账号查询 with account") << "N2"
                                         << "demo" << QStringList() << "发送记录查询";
  QTest::newRow("参数生成 with account") << "btnGenParam"
                                         << "demo" << QStringList() << "模板管理";
  QTest::newRow("账号设置 with account") << "btnAccountSetting"
                                         << "demo" << QStringList() << "短信账号";
}

void MainFrmTest::accountGuard() {
  QFETCH(QString, control);
  QFETCH(QString, user);
  QFETCH(QStringList, boxes);
  QFETCH(QString, dialog);
  // An empty user in the row means that no account is set.
  UseSim(user.toStdString());
  // Rows with a user must still open their dialog although the password is empty.
  SMSConfig().account.password.clear(); // only the user name counts
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // A message is set because 预览短信 does nothing at all with an empty one, and its row expects the
  // account box.
  form.SetMessageText(kPreviewContent);
  // Marks the result box: a refused action and an opened dialog must both leave this line as it
  // is.
  form.AddResultLine("旧结果");

  DialogCloser closer;
  // Menu entries have names starting with N and are triggered as actions, while the other controls
  // in the table are tool buttons and are clicked.
  if (control.startsWith('N'))
    Child<QAction>(form, control)->trigger();
  else
    Click(form, control);

  // Can be compared at once, since the trigger or click returns only after the closer has rejected
  // the dialog.
  QCOMPARE(closer.opened, dialog);
  QCOMPARE(TMessageBoxes::Recorded(), boxes);
  // Builds the expected list with one caption per box, so it is empty in rows that expect no box.
  QCOMPARE(TMessageBoxes::RecordedCaptions(), QStringList(boxes.size(), ShopCaption()));
  QCOMPARE(BoxText(form, "mmoResult"), QString("旧结果\n"));
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
  // Opening and closing these dialogs must not send anything to the gateway.
  QVERIFY(sim->Requests().empty());
}

void MainFrmTest::preview_data() {
  QTest::addColumn<QString>("phone");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("result");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<int>("requests");
  // Result lines end in a line break. A full preview is "»»»»", the first line of the phone box, a
  // break, and then this text.
  const QString filled = QString(kPreviewText) + "\n";
  QTest::newRow("first phone line and the filled template")
      << "13800000001\n13800000002\n"
      << kPreviewContent << "»»»»13800000001\n" + filled << QStringList() << 1;
  QTest::newRow("empty phone box") << "" << kPreviewContent << "»»»»\n" + filled << QStringList() << 1;
  QTest::newRow("first line with several numbers")
      << "1;2;3" << kPreviewContent << "»»»»1;2;3\n" + filled << QStringList() << 1;
  // The first line has 4096 nines and an 8, so 4097 characters. The result keeps the nines and
  // drops the 8.
  QTest::newRow("phone line cut at 4096 characters")
      << QString(4096, '9') + "8\n"
      << kPreviewContent << "»»»»" + QString(4096, '9') + "\n" + filled << QStringList() << 1;
  // An empty message ends the preview before the result box is cleared, so the old line stays. The
  // next row has a message that cannot be read: there the old line is gone, the phone line is
  // written, and a box replaces the request.
  QTest::newRow("empty message changes nothing") << "13800000001\n"
                                                 << ""
                                                 << "旧结果\n"
                                                 << QStringList() << 0;
  QTest::newRow("content that is no document") << "13800000001\n"
                                               << "word"
                                               << "»»»»13800000001\n"
                                               << QStringList{"信息无效"} << 0;
}

void MainFrmTest::preview() {
  QFETCH(QString, phone);
  QFETCH(QString, message);
  QFETCH(QString, result);
  QFETCH(QStringList, boxes);
  QFETCH(int, requests);
  UseSim();
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Child<QPlainTextEdit>(form, "mmoPhone")->setPlainText(phone);
  Child<QPlainTextEdit>(form, "mmoMessage")->setPlainText(message);
  form.AddResultLine("旧结果");

  Click(form, "btnTestSMS");

  QCOMPARE(BoxText(form, "mmoResult"), result);
  QCOMPARE(TMessageBoxes::Recorded(), boxes);
  const nlohmann::json received = sim->Requests();
  QCOMPARE(static_cast<int>(received.size()), requests);
  // The element is only read when the row expects a request. The comparison above has by then
  // returned on a wrong count, so received[0] exists.
  if (requests) QCOMPARE(received[0]["target"].get<std::string>(), std::string("/sms/template/demo/SMS_02"));
  // The wait cursor has to be taken back on every path, including the rows that end early.
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void MainFrmTest::configKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<QString>("target");
  QTest::addColumn<ConfigForm>("before");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<ConfigForm>("after");
  const QString decode = "是否解码配置?";
  const QString encode = "是否编码配置?";
  // The column holds the flags type, not the single enum value, so a lone modifier is wrapped
  // before it is streamed into a row.
  const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
  // The boxes column lists the question first and the outcome second. F12 decodes and F11 encodes
  // as long as Ctrl is held; Shift or Alt on top change nothing, and it does not matter whether
  // the window or one of its controls has the focus.
  QTest::newRow("Ctrl+F12 decodes") << int(Qt::Key_F12) << ctrl << "TMainForm" << ConfigForm::Encoded << true
                                    << QStringList{decode, "已解码"} << ConfigForm::Json;
  QTest::newRow("Ctrl+Shift+F12 in the phone box")
      << int(Qt::Key_F12) << (Qt::ControlModifier | Qt::ShiftModifier) << "mmoPhone" << ConfigForm::Encoded << true
      << QStringList{decode, "已解码"} << ConfigForm::Json;
  QTest::newRow("Ctrl+Alt+F11 in the message box encodes")
      << int(Qt::Key_F11) << (Qt::ControlModifier | Qt::AltModifier) << "mmoMessage" << ConfigForm::Json << true
      << QStringList{encode, "已编码"} << ConfigForm::Encoded;
  // Answering No ends it after the question: no second box, and the file stays encoded.
  QTest::newRow("Ctrl+F12 answered No") << int(Qt::Key_F12) << ctrl << "TMainForm" << ConfigForm::Encoded << false
                                        << QStringList{decode} << ConfigForm::Encoded;
  // The question comes before the file is looked at, so it appears even when there is none. Only
  // the second box reports the failure, and no file may be created.
  QTest::newRow("Ctrl+F12 without SMS.json") << int(Qt::Key_F12) << ctrl << "btnSendSMS" << ConfigForm::None << true
                                             << QStringList{decode, "解码失败"} << ConfigForm::None;
  // Encoding is refused for a file that is already encoded, and the file must come through
  // unchanged.
  QTest::newRow("Ctrl+F11 on an encoded file") << int(Qt::Key_F11) << ctrl << "TMainForm" << ConfigForm::Encoded << true
                                               << QStringList{encode, "编码失败"} << ConfigForm::Encoded;
  QTest::newRow("F12 alone") << int(Qt::Key_F12) << Qt::KeyboardModifiers() << "TMainForm" << ConfigForm::Encoded
                             << true << QStringList() << ConfigForm::Encoded;
  QTest::newRow("Shift+F11 without Ctrl") << int(Qt::Key_F11) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "mmoPhone"
                                          << ConfigForm::Json << true << QStringList() << ConfigForm::Json;
  QTest::newRow("Ctrl+F10") << int(Qt::Key_F10) << ctrl << "TMainForm" << ConfigForm::Json << true << QStringList()
                            << ConfigForm::Json;
}

void MainFrmTest::configKeys() {
  QFETCH(int, key);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(QString, target);
  QFETCH(ConfigForm, before);
  QFETCH(bool, answer);
  QFETCH(QStringList, boxes);
  QFETCH(ConfigForm, after);
  const std::string path = dir->File("SMS.json");
  if (before == ConfigForm::Json) WriteAll(path, FileConfig().ToJsonText());
  if (before == ConfigForm::Encoded) WriteAll(path, FileConfig().ToEncodedText());
  // Confirms the starting state, so that a row cannot pass merely because the file was never
  // written in the intended form.
  QCOMPARE(FormOf(path), before);
  UseSim();
  // A copy taken before the key press, compared at the end with the record then in memory.
  const TSMSConfig inMemory = GetSMSConfig();

  TMainForm form(QStringList{"plovex"});
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QWidget* receiver = target == "TMainForm" ? static_cast<QWidget*>(&form) : Child<QWidget>(form, target);
  receiver->setFocus();
  // Set before the key press, because the question is asked and answered while the key is being
  // handled.
  TMessageBoxes::SetNextAnswer(answer);

  QTest::keyClick(receiver, Qt::Key(key), modifiers);

  QCOMPARE(TMessageBoxes::Recorded(), boxes);
  // The question carries its own title followed by the shop, the outcome box the plain shop
  // caption. Rows without boxes have no first caption to read, hence the guard.
  if (!boxes.isEmpty()) QCOMPARE(TMessageBoxes::RecordedCaptions().first(), "询问 - " + ShopFolderName());
  if (boxes.size() > 1) QCOMPARE(TMessageBoxes::RecordedCaptions().at(1), ShopCaption());
  QCOMPARE(FormOf(path), after);
  if (after != ConfigForm::None) {
    TSMSConfig reread;
    std::string text;
    QVERIFY(ReadConfigFileText(path, text));
    // The file is read back with the reader that fits its expected form and must equal what was
    // written, so neither converting nor refusing may lose a field.
    QVERIFY(after == ConfigForm::Json ? reread.ReadJsonText(text) : reread.ReadEncodedText(text));
    QVERIFY(reread == FileConfig());
  }
  QVERIFY2(GetSMSConfig() == inMemory, "the record in memory is not reloaded");
}

void MainFrmTest::escDoesNotClose() {
  TMainForm form(QStringList{"plovex"});
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  // Covers the window itself, a text box and a button, since each may treat Esc in its own way
  // before it reaches the window.
  for (const char* target : {"TMainForm", "mmoPhone", "btnClose"}) {
    QWidget* receiver = QString(target) == "TMainForm" ? static_cast<QWidget*>(&form) : Child<QWidget>(form, target);
    receiver->setFocus();
    QTest::keyClick(receiver, Qt::Key_Escape);
    QVERIFY2(form.isVisible(), target);
  }
  // The close button still closes it.
  Click(form, "btnClose");
  QVERIFY(!form.isVisible());
}

void MainFrmTest::copyData_data() {
  QTest::addColumn<quint32>("cbData");
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<bool>("restored");
  // The genuine message gives the first row, and its bytes are cut or repeated for the rows with a
  // wrong size.
  const TCopyData loadMsg = LoadMsgCopyData();
  QTest::newRow("LoadMsg") << loadMsg.cbData << loadMsg.data << true;
  // Only the stated size of 16 counts: other bytes, or none at all, restore the window just the
  // same, while 0, 15, 17 and 32 are ignored.
  QTest::newRow("16 bytes of anything") << quint32(16) << QByteArray(16, 'x') << true;
  QTest::newRow("size 16, no data") << quint32(16) << QByteArray() << true;
  QTest::newRow("size 0") << quint32(0) << QByteArray() << false;
  QTest::newRow("size 15") << quint32(15) << loadMsg.data.left(15) << false;
  QTest::newRow("size 17") << quint32(17) << loadMsg.data + 'x' << false;
  QTest::newRow("size 32") << quint32(32) << loadMsg.data + loadMsg.data << false;
}

void MainFrmTest::copyData() {
  QFETCH(quint32, cbData);
  QFETCH(QByteArray, data);
  QFETCH(bool, restored);
  TMainForm form(QStringList{"plovex"});
  // Stands in the message box to show that the bytes received are not put into the window.
  form.SetMessageText("保持不变");
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.showMinimized();
  QTRY_VERIFY(form.isMinimized());

  form.HandleCopyData(TCopyData{0x4A, cbData, data});

  if (restored) {
    QTRY_VERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), &form);
  } else {
    // There is no event to wait for when nothing should happen, so the test gives the window 20 ms
    // to react and then checks that it has not.
    QTest::qWait(20);
    QVERIFY(form.isMinimized());
  }
  QCOMPARE(form.MessageText(), std::string("保持不变"));

  // A normal window comes forward; a maximised one keeps its state.
  for (const Qt::WindowState state : {Qt::WindowNoState, Qt::WindowMaximized}) {
    form.setWindowState(state);
    // Qt may add WindowActive to the state when the window has the focus, so that bit is masked
    // out and only normal or maximised is compared.
    QTRY_COMPARE(form.windowState() & ~Qt::WindowActive, Qt::WindowStates(state));
    form.HandleCopyData(LoadMsgCopyData());
    QTRY_COMPARE(QApplication::activeWindow(), &form);
    QCOMPARE(form.windowState() & ~Qt::WindowActive, Qt::WindowStates(state));
  }
}

void MainFrmTest::handOffByClassName_data() {
  QTest::addColumn<THandOffRoute>("route");
  QTest::addColumn<bool>("changed");
  QTest::addColumn<bool>("otherWindows");
  QTest::addColumn<bool>("comesForward");
  // Another shop's host reached this window, or this one was passed the
  // message: it stays where it is unless its own sms.txt changed.
  QTest::newRow("by class, unchanged, other windows") << THandOffRoute::ByClass << false << true << false;
  QTest::newRow("by class, changed, other windows") << THandOffRoute::ByClass << true << true << true;
  QTest::newRow("by class, unchanged, alone") << THandOffRoute::ByClass << false << false << true;
  QTest::newRow("passed on, unchanged") << THandOffRoute::PassedOn << false << true << false;
  QTest::newRow("passed on, changed") << THandOffRoute::PassedOn << true << true << true;
  QTest::newRow("addressed, unchanged") << THandOffRoute::Addressed << false << true << true;
}

void MainFrmTest::handOffByClassName() {
  QFETCH(THandOffRoute, route);
  QFETCH(bool, changed);
  QFETCH(bool, otherWindows);
  QFETCH(bool, comesForward);
  // Written before the form is built, so this is the batch the window knows. A later change is
  // measured against it.
  WriteAll(dir->File("sms.txt"), Utf8ToLegacy("13800000001\r\n发送内容\r\n门店甲\r\n"));
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.showMinimized();
  QTRY_VERIFY(form.isMinimized());
  if (changed) {
    // Only the phone number differs from the first batch, which is enough to count as changed.
    WriteAll(dir->File("sms.txt"), Utf8ToLegacy("13800000002\r\n发送内容\r\n门店甲\r\n"));
    // Declines the question that a changed batch brings up, so the window must keep its first
    // phone number, as the last line checks.
    TMessageBoxes::SetNextAnswer(false);
  }

  TCopyData m = LoadMsgCopyData();
  m.route = route;
  m.otherWindows = otherWindows;
  form.HandleCopyData(m);

  if (comesForward) {
    QTRY_VERIFY(!form.isMinimized());
  } else {
    // Nothing may happen in this case, so a fixed wait takes the place of waiting for a state.
    QTest::qWait(50);
    QVERIFY(form.isMinimized());
  }
  // Only a window whose batch changed asks.
  QTRY_COMPARE(TMessageBoxes::Recorded().size(), changed ? 1 : 0);
  QCOMPARE(form.PhoneText(), std::string("13800000001\r\n"));
}

void MainFrmTest::sendBatch() {
  UseSim();
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.AppendPhoneLine("13800000001");
  // One line with two recipients split at the semicolon makes a batch of three. The simulator
  // refuses "abc", which gives the batch one failure to report.
  form.AppendPhoneLine("13800000002;abc");
  form.SetMessageText(kSendContent);
  form.AddResultLine("上次的结果");
  auto* progress = Child<QProgressBar>(form, "pbSend");
  auto* send = Child<QToolButton>(form, "btnSendSMS");

  // What the window shows while the batch runs; timers still fire then.
  QStringList seen;
  bool busyCursor = false;
  // An interval of 0 fires whenever the event loop is run, so the timer takes samples during the
  // batch itself. It skips the time when the progress bar is not visible.
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    if (!progress->isVisible()) return;
    seen << progress->text();
    busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });
  watch.start(0);
  // Input queued during the batch is dropped, not run afterwards: a second
  // press on the send button and a close request.
  const QPoint centre = send->rect().center();
  // Posted and not sent, so these events wait in the queue until the running batch handles events.
  // Qt takes ownership and deletes them, which is why they are made with new.
  QCoreApplication::postEvent(send, new QMouseEvent(QEvent::MouseButtonPress, centre, send->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(send, new QMouseEvent(QEvent::MouseButtonRelease, centre, send->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  QCoreApplication::postEvent(&form, new QCloseEvent);

  QTest::mouseClick(send, Qt::LeftButton);
  watch.stop();
  // Handles whatever is still queued before the checks. If the extra press had survived, a second
  // batch would start here and the list of recipients would be longer.
  QCoreApplication::processEvents();

  // The numbers reach the gateway in the order of the box, with the semicolon line split. The
  // refused one was sent as well.
  QCOMPARE(SentPhones(*sim), (QStringList{"13800000001", "13800000002", "abc"}));
  QVERIFY(form.isVisible());
  QVERIFY(!seen.isEmpty());
  // The count starts at 0/3 before the first recipient and ends at 3/3, with the refused one
  // counted as done.
  QCOMPARE(seen.first(), QString("正在发送 0/3"));
  QCOMPARE(seen.last(), QString("正在发送 3/3"));
  QVERIFY(busyCursor);
  QVERIFY(progress->isHidden());
  QCOMPARE(QApplication::overrideCursor(), nullptr);

  // The refused recipient alone leaves a result line, then the summary; the
  // old lines are gone.
  const QStringList result = BoxText(form, "mmoResult").split('\n');
  // Two lines, each ending in a break, split into three parts with the last one empty.
  QCOMPARE(result.size(), 3);
  QVERIFY2(result[0].startsWith("发送失败:abc "), qPrintable(result[0]));
  QVERIFY2(result[1].startsWith("完成: 成功 2, 拒绝 1, 失败 0, 用时 "), qPrintable(result[1]));
  QCOMPARE(result[2], QString());
  const QString journal = Journal(*dir);
  // Exactly one success entry per number also shows that the batch did not run twice.
  QCOMPARE(CountOf(journal, "发送短信: (成功) 13800000001]"), 1);
  QCOMPARE(CountOf(journal, "发送短信: (成功) 13800000002]"), 1);
  // The close request asked first; No (the default) left the batch and the window alone.
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded()[0].contains("是否停止发送并关闭窗口"), qPrintable(TMessageBoxes::Recorded()[0]));

  // The window takes input again.
  sim->ClearRequests();
  // A second batch must start normally, which would fail if the block on input outlasted the first
  // one.
  Child<QPlainTextEdit>(form, "mmoPhone")->setPlainText("13800000003");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), QStringList{"13800000003"});
}

void MainFrmTest::sendWithoutAccount() {
  // UseSim is not called, so there is no account. The refusal must come before the result box is
  // cleared and before anything is sent, but it still leaves an entry in the journal.
  TMainForm form(QStringList{"plovex"});
  form.AppendPhoneLine("13800000001");
  form.SetMessageText(kSendContent);
  form.AddResultLine("上次的结果");
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  Click(form, "btnSendSMS");

  QCOMPARE(TMessageBoxes::Recorded(), QStringList{"短信账号未配置"});
  QCOMPARE(BoxText(form, "mmoResult"), QString("上次的结果\n"));
  QCOMPARE(CountOf(Journal(*dir), "发送短信: (失败) 短信账号未配置]"), 1);
  QVERIFY(SentPhones(*sim).isEmpty());
}

void MainFrmTest::intakeFileFillsTheBoxes() {
  // Phone lines stand before the line 发送内容 and the message after it. The second phone line starts
  // with a tab and a blank, and both parts contain an empty line, to show what the intake trims.
  WriteAll(dir->File("sms.txt"),
           Utf8ToLegacy("13800000001\r\n\t 13800000002;13800000003 \r\n\r\n发送内容\r\n第一行\r\n\r\n第二行\r\n"));
  TMainForm form(QStringList{"plovex"});

  // Leading blanks are removed, the trailing one is kept and the empty line is skipped. The text
  // uses "\\r\\n" when read through the form, while the box itself holds "\\n".
  QCOMPARE(form.PhoneText(), std::string("13800000001\r\n13800000002;13800000003 \r\n"));
  QCOMPARE(BoxText(form, "mmoPhone"), QString("13800000001\n13800000002;13800000003 \n"));
  // The empty line in the message is dropped as well, and no break is left after the last line.
  QCOMPARE(form.MessageText(), std::string("第一行\r\n第二行"));
  QCOMPARE(BoxText(form, "mmoMessage"), QString("第一行\n第二行"));
  const QString journal = Journal(*dir);
  // The journal gets one entry per phone line, not per number, so the line with two numbers is a
  // single entry and the file has two lines in all.
  QCOMPARE(CountOf(journal, " Log: [准备发送:13800000001]\r\n"), 1);
  QCOMPARE(CountOf(journal, " Log: [准备发送:13800000002;13800000003 ]\r\n"), 1);
  QCOMPARE(CountOf(journal, "\r\n"), 2);
  QCOMPARE(form.windowTitle(), VersionCaption());
  QVERIFY(!form.IsAutoSend());
  QVERIFY(form.ShowOnStart());
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  // Appending goes on after the last line, as the intake leaves it.
  form.AppendPhoneLine("13800000004");
  QCOMPARE(form.PhoneText(), std::string("13800000001\r\n13800000002;13800000003 \r\n13800000004\r\n"));
  // The box ends without a line break here. AddResultLine must first finish that line, or both
  // texts would run together.
  Child<QPlainTextEdit>(form, "mmoResult")->setPlainText("未结束的一行");
  form.AddResultLine("新行");
  QCOMPARE(BoxText(form, "mmoResult"), QString("未结束的一行\n新行\n"));
}

void MainFrmTest::errorInFormCreate() {
  UseSim();
  // Two numbers, so that the test can see where the intake stopped.
  WriteAll(dir->File("sms.txt"), Utf8ToLegacy("13800000001\r\n13800000002\r\n发送内容\r\n") + kSendContent);
  // The journal cannot be written: the intake stops at its first line.
  std::filesystem::create_directory(test::U8Path(dir->File("smsLog.txt")));

  {
    // The inner block destroys the form before the last check, so that nothing is sent on closing
    // either.
    TMainForm form(QStringList{"plovex"});
    QCOMPARE(TMessageBoxes::Recorded().size(), 1);
    QVERIFY(!TMessageBoxes::Recorded().first().isEmpty());
    // A number goes into the box before its journal entry is written. The first is therefore
    // present, while the second is never reached.
    QCOMPARE(form.PhoneText(), std::string("13800000001\r\n"));
    // The remaining steps are skipped: no version in the caption, the shop all the same.
    QVERIFY(form.ShowOnStart());
    QVERIFY(!TerminationRequested());
    // The version is added to the caption in a later step than the shop's name, so only the name
    // is there after a failure.
    QCOMPARE(form.windowTitle(), ShopCaption());
  }
  QVERIFY(SentPhones(*sim).isEmpty());
}

void MainFrmTest::messageBoxSeam() {
  TMessageBoxes::Show("普通");
  TMessageBoxes::ShowError("错误");
  // With no answer set, a question counts as No.
  QVERIFY(!TMessageBoxes::AskYesNo("询问", "默认?"));
  TMessageBoxes::SetNextAnswer(true);
  // An answer set beforehand serves one question only; the next one falls back to No.
  QVERIFY(TMessageBoxes::AskYesNo("询问", "是?"));
  QVERIFY(!TMessageBoxes::AskYesNo("询问", "只答一次?"));
  // Messages from the core part of the program arrive in the same list as the window's own boxes
  // and carry the same caption.
  ShowUserMessage("核心消息");
  QCOMPARE(TMessageBoxes::Recorded(), (QStringList{"普通", "错误", "默认?", "是?", "只答一次?", "核心消息"}));
  QCOMPARE(TMessageBoxes::RecordedCaptions(),
           (QStringList{ShopCaption(), ShopCaption(), "询问 - " + ShopFolderName(), "询问 - " + ShopFolderName(),
                        "询问 - " + ShopFolderName(), ShopCaption()}));

  // Without a display the boxes become lines on standard error.
  TMessageBoxes::StopRecording();
  // A precondition for the rest: with a display, real boxes would open and wait for a click. The
  // check returns before that can happen.
  QVERIFY(!TMessageBoxes::HasDisplay());
  const std::string errFile = dir->File("stderr.txt");
  // Text still buffered would otherwise be written into the capture file and spoil the comparison.
  std::fflush(stderr);
  // Keeps a second descriptor of the real standard error, without which it could not be restored.
  const int saved = dup(STDERR_FILENO);
  FILE* capture = std::fopen(errFile.c_str(), "wb"); // as the program writes: no "\r" added
  dup2(fileno(capture), STDERR_FILENO);
  TMessageBoxes::Show("无显示");
  ShowUserMessage("核心无显示");
  // The answers are stored and checked only after standard error is back. A failing QVERIFY
  // returns at once and would leave the output going to the file.
  const bool answered = TMessageBoxes::AskYesNo("询问", "无人回答?");
  TMessageBoxes::SetNextAnswer(true);
  const bool preset = TMessageBoxes::AskYesNo("询问", "预设回答?");
  // Flushed again before switching back, so that the last lines end up in the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(capture);
  QVERIFY(!answered);
  QVERIFY(preset);
  // Three lines for four calls: a question with a preset answer is not printed, while one nobody
  // can answer is, and it counts as No.
  QCOMPARE(QString::fromStdString(ReadAll(errFile)), QString("无显示\n核心无显示\n无人回答?\n"));
  // Switches recording on again, so that boxes are once more collected and not printed.
  TMessageBoxes::StartRecording();
}

void MainFrmTest::regionalFormats_data() {
  // The expected patterns rest on the locale data that comes with Qt, so a different Qt release
  // may require new values in this table.
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QString>("date");
  QTest::addColumn<QString>("time");
  // Qt's own patterns, the time zone token left out.
  QTest::newRow("C") << QLocale::c() << "yyyy-MM-dd"
                     << "HH:mm:ss";
  QTest::newRow("zh_CN") << QLocale("zh_CN") << "yyyy/M/d"
                         << "HH:mm:ss";
  QTest::newRow("en_US") << QLocale("en_US") << "M/d/yy"
                         << "h:mm:ss AP";
  QTest::newRow("de_DE") << QLocale("de_DE") << "dd.MM.yy"
                         << "HH:mm:ss";
}

void MainFrmTest::regionalFormats() {
  QFETCH(QLocale, locale);
  QFETCH(QString, date);
  QFETCH(QString, time);
  const TDateTimeFormats formats = RegionalDateTimeFormats(locale);
  QCOMPARE(QString::fromStdString(formats.shortDate), date);
  QCOMPARE(QString::fromStdString(formats.longTime), time);
}

void MainFrmTest::autoMode() {
  UseSim();
  WriteAll(dir->File("sms.txt"), Utf8ToLegacy("13800000001\r\n13800000002\r\n发送内容\r\n") + kSendContent);
  // Holds only because no earlier test requests termination. A new test that does so has to be
  // declared after this one.
  QVERIFY(!TerminationRequested());

  // The word auto is accepted in any mix of upper and lower case, and the argument after it has no
  // effect. The whole batch runs inside the constructor, so everything can be checked on the next
  // line without showing the window.
  TMainForm form(QStringList{"plovex", "AuTo", "ignored"});

  QVERIFY(form.IsAutoSend());
  QVERIFY(!form.ShowOnStart());
  QVERIFY(!form.isVisible());
  QVERIFY(TerminationRequested());
  QCOMPARE(SentPhones(*sim), (QStringList{"13800000001", "13800000002"}));
  QCOMPARE(form.windowTitle(), VersionCaption());
  QCOMPARE(CountOf(Journal(*dir), "发送短信: (成功) "), 2);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void MainFrmTest::shopFolderName_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("name");
  // Both kinds of separator are understood on every platform, mixed ones included, and blanks in
  // the path do no harm. A root has no folder name, so it stands for itself.
  QTest::newRow("Linux") << "/home/shop/门店一号/"
                         << "门店一号";
  QTest::newRow("Windows, a blank in the path") << "C:\\会员 收银\\门店一号\\"
                                                << "门店一号";
  QTest::newRow("Windows, mixed") << "C:/会员 收银\\门店二号/"
                                  << "门店二号";
  QTest::newRow("a drive's root") << "D:\\"
                                  << "D:\\";
  QTest::newRow("the root") << "/"
                            << "/";
}

void MainFrmTest::shopFolderName() {
  QFETCH(QString, folder);
  QFETCH(QString, name);
  // The folders in the table need not exist, because the name is taken from the text of the path
  // alone.
  SetProgramDir(folder.toStdString());
  // A root keeps one separator, in the spelling the program folder has here.
  QCOMPARE(ShopFolderName().replace('\\', '/'), QString(name).replace('\\', '/'));
  QCOMPARE(ProgramTitle(), ShopFolderName() + " - Plovex");
}

// Two shops' windows had the same caption and opened one exactly over the
// other: each says its shop, in the window's caption and in its boxes.
void MainFrmTest::twoShopsWindowsAreToldApart() {
  // Collects one position per shop. The form of the first shop is gone before the second is built,
  // so a difference can only come from the shop's folder and not from a window already open.
  std::map<QString, QPoint> places;
  for (const char* shop : {"门店甲", "门店乙"}) {
    const std::string folder = dir->File(shop);
    std::filesystem::create_directory(test::U8Path(folder));
    // The program folder is given with its closing separator, as ShopCaption() expects too when it
    // cuts off the last character.
    SetProgramDir(folder + "/");
    TMainForm form(QStringList{"plovex"});
    QCOMPARE(form.windowTitle(), QString(shop) + " - Plovex " + PLOVEX_FILE_VERSION);
    Click(form, "btnSendSMS"); // an empty phone box: a box says so
    QCOMPARE(TMessageBoxes::RecordedCaptions().last(), QString(shop) + " - Plovex");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Read after the window is on screen, since the position may not be final before that.
    places[shop] = form.pos();
    QVERIFY(form.screen()->availableGeometry().contains(form.frameGeometry()));
  }
  // Cascaded: the one behind shows its caption above or below the other's.
  QVERIFY2(places["门店甲"].x() != places["门店乙"].x() && places["门店甲"].y() != places["门店乙"].y(),
           "one window over the other's caption");
}

// A box with a short text was narrower than its caption: the window system
// cut the caption to "P…". It is as wide as its caption needs.
void MainFrmTest::boxCaptionShowsWhole() {
  // The last folder of this path, 门店一号, becomes the first part of the box's title.
  SetProgramDir("C:\\会员 收银\\门店一号\\");
  QMessageBox box(QMessageBox::NoIcon, ProgramTitle(), "短信账号未配置", QMessageBox::Ok);
  // Called before show(), so the box already has the needed width when it first appears.
  MakeRoomForCaption(box);
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  // The caption is measured in the box's own font made bold, as an estimate of the title bar's
  // font. The box must be wider than that by more than 3 * 20 = 60 pixels.
  QFont bold = box.font();
  bold.setBold(true);
  QVERIFY2(box.width() > QFontMetrics(bold).horizontalAdvance("门店一号 - Plovex") + 3 * 20,
           qPrintable(QString::number(box.width())));
}

// Runs after autoMode: the termination request cannot be taken back.
void MainFrmTest::autoModeEndsWhenTheIntakeFails() {
  UseSim();
  // A complete batch with one number, so that only the journal, blocked by a folder of the same
  // name, keeps it from being sent.
  WriteAll(dir->File("sms.txt"), Utf8ToLegacy("13800000001\r\n发送内容\r\n") + kSendContent);
  std::filesystem::create_directory(test::U8Path(dir->File("smsLog.txt")));

  // Headless, a failed intake must end the run with nothing sent rather than
  // leave a window nobody sees waiting for ever.
  TMainForm form(QStringList{"plovex", "auto"});
  // The same failure in errorInFormCreate brings up a box, but in auto mode nobody could close it,
  // so none may appear.
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QVERIFY(!form.ShowOnStart());
  QVERIFY(TerminationRequested());
  QCOMPARE(TerminationExitCode(), kBatchNotSent);
  QVERIFY(SentPhones(*sim).isEmpty());
}

// Supplies main() with a QApplication and runs the slots. The generated .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainFrmTest)
#include "MainFrmTest.moc"
