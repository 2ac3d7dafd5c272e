/*
 * Drives the SMS account dialog through its real widgets against a simulated gateway, and checks
 * its layout, saving, account check and error reporting. A test usually fills the in-memory
 * configuration with UseSim, may write it to SMS.json with WriteConfigFile, and only then builds
 * the form, because the form takes account and gateway address from memory when it is made. It
 * then types and clicks, and compares the labels, the recorded message boxes, the file on disk and
 * the requests the gateway received. The configuration, the box record and the program folder are
 * process-wide, so init and cleanup bracket every test.
 */
#include "forms/AccountInfoFrm.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Log/Logger.h"
#include "Platform/DateTime.h"
#include "Platform/Paths.h"
#include "TestSupport.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <memory>
#include <stdexcept>

using namespace plovex;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::ReadAll;
using plovex::test::TempDir;
using plovex::test::WriteAll;

namespace {

QLineEdit* Edit(const QObject& form, const QString& name) { return Child<QLineEdit>(form, name); }
// n counts from 1, matching the object names DBText1 to DBText6.
QString Value(const QObject& form, int n) { return Child<QLabel>(form, QString("DBText%1").arg(n))->text(); }
// The order is the one the expected lists use: balance, last send time, sent count, total bought,
// check status, message.
QStringList Values(const QObject& form) {
  QStringList values;
  for (int n = 1; n <= 6; ++n) values << Value(form, n);
  return values;
}
// Hands the mouse event straight to the button, so it works on a form that was never shown and
// ignores windows lying over the button. Use ClickOnScreen where what lies on top matters.
void Click(const QObject& form, const QString& name) {
  QTest::mouseClick(Child<QPushButton>(form, name), Qt::LeftButton);
}

// What the dialog shows for a moment given in UTC+8.
QString LocalText(int year, int month, int day, int hour, int minute, int second) {
  // Formats with the system locale, as a fixed string would match on some machines only.
  return QString::fromStdString(FormatLocaleDateTime(EncodeDateTime({year, month, day, hour, minute, second, 0}),
                                                     RegionalDateTimeFormats(QLocale::system())));
}

// The gateway's account-check answer, as given.
nlohmann::json CheckAnswer(const std::string& body) {
  // The body is a string, not nested JSON, so a row can send nulls, odd number forms or missing
  // members exactly as written. Status 200 makes the dialog judge the body rather than report a
  // failed request.
  return {{"path", "/sms/check"}, {"method", "POST"}, {"status", 200}, {"body", body}, {"times", 1}};
}

// The user names sent in account checks, oldest first, other requests being skipped. Requests pile
// up within a test, so a second check gives a list of two; an empty list proves that nothing was
// sent.
QStringList CheckedUsers(GatewaySim& sim) {
  QStringList users;
  for (const auto& request : sim.Requests())
    if (request["path"] == "/sms/check")
      users << QString::fromStdString(nlohmann::json::parse(request["body"].get<std::string>())["username"]);
  return users;
}

// The box of a start without SMS.json, naming the folder looked in.
QString MissingConfig() {
  // Reads ProgramDir when called, so a test that moves the program folder must do so before
  // building its expectation.
  return QString::fromStdString("短信配置文件SMS.json不存在\n查找的文件夹: " +
                                plovex::test::DisplayedPath(ProgramDir()));
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row, with init and cleanup around each
// row. A new test must be declared here as a slot, or it is never run.
class AccountInfoFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void windowDesign();
  void controls_data();
  void controls();
  void startsFromTheConfiguration();
  void saveWithBlanks_data();
  void saveWithBlanks();
  void saveTrimsWritesAndReloads();
  void saveThenCheck();
  void saysWhatTheCheckUses_data();
  void saysWhatTheCheckUses();
  void aSavedPasswordNeverReachesTheDiagnosticLog();
  void saveKeepsTheFileAsItIsNow_data();
  void saveKeepsTheFileAsItIsNow();
  void failedSaveIsSaid();
  void saveOverAnUnreadableFileKeepsACopyAndSaysSo();
  void displays_data();
  void displays();
  void failedCheckKeepsTheValues_data();
  void failedCheckKeepsTheValues();
  void unreadableStampIsReported();
  void checkWithoutAccountSendsNothing();
  void savedBalloonLetsTheNextClickThrough();
  void captionsLineUpBesideTheirValues();

private:
  // Sets the configuration in memory only; SMS.json is untouched until WriteConfigFile or a save.
  void UseSim(const std::string& user, const std::string& password);
  // The configuration as SMS.json in the JSON form, loaded.
  void WriteConfigFile();

  // One gateway for the whole run, made in initTestCase, so its faults and recorded requests are
  // shared state between tests.
  std::unique_ptr<GatewaySim> sim;
  // A folder for the current test only, replaced by init.
  std::unique_ptr<TempDir> dir;
};

void AccountInfoFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
}

void AccountInfoFrmTest::cleanupTestCase() { sim.reset(); }

// Tests compare the whole box record and the whole request list, so each one counts on both being
// empty at its start.
void AccountInfoFrmTest::init() { dir = test::BeginWindowTest(*sim); }

// Takes the pointer by reference, so the helper can release the folder itself.
void AccountInfoFrmTest::cleanup() { test::EndWindowTest(dir); }

void AccountInfoFrmTest::UseSim(const std::string& user, const std::string& password) {
  test::UseGatewaySim(*sim, user, password);
}

void AccountInfoFrmTest::WriteConfigFile() {
  // Writes what is in memory now, so UseSim and other changes to SMSConfig() must come first. The
  // three leading bytes are the UTF-8 byte order mark, which the reader has to accept. The reload
  // then makes memory come from the file, as after a normal start.
  WriteAll(dir->File("SMS.json"), "\xEF\xBB\xBF" + SMSConfig().ToJsonText());
  ReloadSMSConfig();
}

void AccountInfoFrmTest::windowDesign() {
  TAccountInfoForm form;
  QCOMPARE(form.windowTitle(), QString("短信账号"));
  QCOMPARE(form.size(), QSize(371, 335));
  // Equal limits mean the user cannot resize the window, which the fixed positions in
  // controls_data depend on.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
  QVERIFY(!(form.windowFlags() & Qt::WindowContextHelpButtonHint));
  QCOMPARE(form.font().pixelSize(), 11);
  QCOMPARE(Edit(form, "lePassword")->echoMode(), QLineEdit::Password);
  // The masking character comes from the widget's style, not from the line edit, so the style is
  // asked for it.
  QCOMPARE(Edit(form, "lePassword")->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), int('*'));
  QCOMPARE(Edit(form, "leUser")->echoMode(), QLineEdit::Normal);
  QCOMPARE(Child<QLabel>(form, "DBText1")->palette().color(QPalette::WindowText), QColor(Qt::blue));
  QCOMPARE(Child<QLabel>(form, "leUserLabel")->buddy(), Edit(form, "leUser"));
  QCOMPARE(Child<QLabel>(form, "lePasswordLabel")->buddy(), Edit(form, "lePassword"));

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Tab order: the two boxes, then the two buttons.
  Edit(form, "leUser")->setFocus();
  // Each Tab goes to whichever widget has the focus now, so a wrong stop fails at the first name
  // that differs.
  for (const char* next : {"lePassword", "btnSave", "btnCheckAccount"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString(next));
  }
}

// One row per control: object name, parent's name, geometry within that parent, and visible text.
// For an edit box the caption is that of its separate label.
void AccountInfoFrmTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");

  QTest::newRow("GroupBox1") << "GroupBox1"
                             << "TAccountInfoForm" << QRect(8, 8, 345, 105) << "账号";
  QTest::newRow("leUser") << "leUser"
                          << "GroupBox1" << QRect(80, 26, 153, 24) << "用户名";
  QTest::newRow("lePassword") << "lePassword"
                              << "GroupBox1" << QRect(80, 59, 153, 24) << "密码";
  QTest::newRow("btnSave") << "btnSave"
                           << "GroupBox1" << QRect(256, 26, 75, 24) << "保存";
  QTest::newRow("btnCheckAccount") << "btnCheckAccount"
                                   << "GroupBox1" << QRect(256, 59, 75, 24) << "查询";
  QTest::newRow("GroupBox2") << "GroupBox2"
                             << "TAccountInfoForm" << QRect(8, 128, 345, 185) << "账号信息";
  // Four parallel arrays, one entry per line of the lower box. Index 2, for example, gives Label3
  // at (71, 74) reading 已发条数 and DBText3 at (145, 73), 177 by 17 and empty.
  const char* labels[] = {"短信余额", "最后一次发送时间", "已发条数", "总充值条数", "查询状态", "信息"};
  const int lefts[] = {71, 11, 71, 56, 71, 101};
  const int labelTops[] = {24, 50, 74, 104, 130, 156};
  const int valueTops[] = {24, 50, 73, 104, 130, 156};
  for (int i = 0; i < 6; ++i) {
    const QString label = QString("Label%1").arg(i + 1), value = QString("DBText%1").arg(i + 1);
    // A size of -1 tells controls() to compare the position only, since the width of a caption
    // follows from its text and font.
    QTest::newRow(qPrintable(label)) << label << "GroupBox2" << QRect(lefts[i], labelTops[i], -1, -1) << labels[i];
    QTest::newRow(qPrintable(value)) << value << "GroupBox2" << QRect(145, valueTops[i], 177, 17) << "";
  }
}

// Shows the form first, so that layout and fonts are settled before anything is measured.
void AccountInfoFrmTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  TAccountInfoForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  auto* widget = Child<QWidget>(form, name);
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->font().pixelSize(), 13);
  QCOMPARE(widget->font().family(), QString("Tahoma"));
  if (geometry.width() < 0) {
    QCOMPARE(widget->pos(), geometry.topLeft());
  } else {
    QCOMPARE(widget->geometry(), geometry);
  }
  // The widget is at most one of the four kinds below, so a single cast succeeds and sets the text
  // to compare.
  QString text;
  if (auto* box = qobject_cast<QGroupBox*>(widget)) text = box->title();
  if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    text = label->text();
    // Nothing cut off: the caption fits its label and ends left of the value.
    QVERIFY(label->sizeHint().width() <= label->width());
    // Allows two pixels: the value labels are a fixed 17 high, and the font's preferred height may
    // be slightly more.
    QVERIFY(label->sizeHint().height() <= label->height() + 2);
    // 145 is the left edge of the value column in controls_data; the two must change together. The
    // DBText labels start there themselves and are left out by the name test.
    if (name.startsWith("Label")) QVERIFY(label->geometry().right() < 145);
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Found by name: leUser belongs with leUserLabel. The label must end left of the box and share
    // its vertical centre.
    auto* label = Child<QLabel>(form, name + "Label");
    text = label->text();
    QVERIFY(label->geometry().right() < edit->x());
    QCOMPARE(label->geometry().center().y(), edit->geometry().center().y());
    QVERIFY(label->sizeHint().width() <= label->width());
  }
  QCOMPARE(text, caption);
}

// Building the form copies the account from memory and does nothing else: no request, no box, no
// row and six empty values. The space inside the password must survive.
void AccountInfoFrmTest::startsFromTheConfiguration() {
  UseSim("演示账号", "pa ss");
  TAccountInfoForm form;
  QCOMPARE(Edit(form, "leUser")->text(), QString("演示账号"));
  QCOMPARE(Edit(form, "lePassword")->text(), QString("pa ss"));
  QCOMPARE(Values(form), QStringList(6, QString()));
  QCOMPARE(form.SmsInfo().RowCount(), std::size_t(0));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QCOMPARE(sim->Requests().size(), std::size_t(0));
}

// Tabs and spaces count as blank just as an empty string does, in either box.
void AccountInfoFrmTest::saveWithBlanks_data() {
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::newRow("empty user") << ""
                              << "demo123";
  QTest::newRow("blank user") << " \t "
                              << "demo123";
  QTest::newRow("empty password") << "demo"
                                  << "";
  QTest::newRow("password of spaces") << "demo"
                                      << "   ";
  QTest::newRow("both blank") << " "
                              << "\t";
}

// A refused save must leave no trace: one box, the file byte for byte as before, and the account
// in memory unchanged.
void AccountInfoFrmTest::saveWithBlanks() {
  QFETCH(QString, user);
  QFETCH(QString, password);
  UseSim("saved", "savedpw");
  WriteConfigFile();
  const std::string before = ReadAll(dir->File("SMS.json"));
  TAccountInfoForm form;
  Edit(form, "leUser")->setText(user);
  Edit(form, "lePassword")->setText(password);
  Click(form, "btnSave");
  QCOMPARE(TMessageBoxes::Recorded(), QStringList{"用户名/密码 为空!"});
  QCOMPARE(ReadAll(dir->File("SMS.json")), before);
  QCOMPARE(QString::fromStdString(SMSConfig().account.username), QString("saved"));
  QCOMPARE(QString::fromStdString(SMSConfig().account.password), QString("savedpw"));
  // The boxes keep what was typed; the dialog is still usable.
  QCOMPARE(Edit(form, "leUser")->text(), user);
  QVERIFY(Child<QPushButton>(form, "btnSave")->isEnabled());
}

void AccountInfoFrmTest::saveTrimsWritesAndReloads() {
  UseSim("old", "oldpw");
  // Added before WriteConfigFile, which writes memory to disk. It is the setting that shows a save
  // carries over more than the account.
  SMSConfig().params = {{"cardid", "卡号", "CardNo", "会员", ""}};
  WriteConfigFile();
  TAccountInfoForm form;
  Edit(form, "leUser")->setText("  新用户\t");
  // Only the ends are trimmed: the space between the two words stays, while the outer spaces and
  // the line break go.
  Edit(form, "lePassword")->setText(" secret pw \r\n");
  Click(form, "btnSave");
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  QCOMPARE(Edit(form, "leUser")->text(), QString("新用户"));
  QCOMPARE(Edit(form, "lePassword")->text(), QString("secret pw"));
  // Written in the file's own (JSON) form, the rest of the settings kept.
  std::string text;
  QVERIFY(ReadConfigFileText(dir->File("SMS.json"), text));
  QVERIFY(!IsEncodedConfigText(text));
  TSMSConfig fromFile;
  QVERIFY(fromFile.ReadJsonText(text));
  QCOMPARE(QString::fromStdString(fromFile.account.username), QString("新用户"));
  QCOMPARE(QString::fromStdString(fromFile.account.password), QString("secret pw"));
  QCOMPARE(fromFile.api.baseUri, sim->BaseUrl());
  QCOMPARE(fromFile.params.size(), std::size_t(1));
  // Memory and file must agree after a save, or later work would run on settings other than those
  // stored.
  QCOMPARE(GetSMSConfig(), fromFile);
}

// The log started with the old password; the one typed and saved in the
// dialog is masked from then on as well.
void AccountInfoFrmTest::aSavedPasswordNeverReachesTheDiagnosticLog() {
  UseSim("demo", "old&pw");
  WriteConfigFile();
  // Started while the old password is the configured one, so the new one can only be masked if the
  // save passes it on to the running logger.
  TSMSLogger::InitForFolders(dir->File("log"), dir->File("archive"));
  {
    TAccountInfoForm form;
    Edit(form, "lePassword")->setText("typed&new#pw");
    Click(form, "btnSave");
    QVERIFY(TMessageBoxes::Recorded().isEmpty());
  }
  try {
    // Caught at once, yet its text is expected in the log, so throwing is enough to have it
    // recorded. The message holds the password twice, plain and percent-encoded, where & is %26
    // and # is %23; both forms must be masked.
    throw std::runtime_error("request with typed&new#pw / typed%26new%23pw");
  } catch (const std::exception&) {
  }
  // Ends the logger before its files are read, so that the text is complete.
  TSMSLogger::Finish();
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(test::U8Path(dir->File("log"))))
    text += ReadAll(test::Utf8Path(e.path()));
  // Checked first, because an empty log would also pass the next line, which only looks for the
  // absence of the password.
  QVERIFY2(text.find("request with ****** / ******") != std::string::npos, text.c_str());
  QVERIFY2(text.find("typed") == std::string::npos, text.c_str());
}

// The same typed account is checked before and after saving. The first check must use the stored
// nobody, the second the saved demo.
void AccountInfoFrmTest::saveThenCheck() {
  UseSim("nobody", "wrong");
  WriteConfigFile();
  TAccountInfoForm form;
  Edit(form, "leUser")->setText("demo");
  Edit(form, "lePassword")->setText("demo123");

  // Not saved yet: the stored account is checked.
  Click(form, "btnCheckAccount");
  QCOMPARE(CheckedUsers(*sim), QStringList{"nobody"});
  QCOMPARE(Value(form, 5), QString("查询失败"));
  QCOMPARE(Value(form, 6), QString("用户名或密码错误"));
  // The refused check leaves the time empty instead of showing a made-up date.
  QCOMPARE(Value(form, 2), QString());

  Click(form, "btnSave");
  Click(form, "btnCheckAccount");
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as another
  // macro argument.
  QCOMPARE(CheckedUsers(*sim), (QStringList{"nobody", "demo"}));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  // The figures are those of the gateway's demo account: 976 left and 24 sent make the 1000
  // bought.
  const QStringList expected{"976", LocalText(2024, 5, 20, 10, 0, 0), "24", "1000", "查询成功", "查询成功"};
  QCOMPARE(Values(form), expected);
}

void AccountInfoFrmTest::saysWhatTheCheckUses_data() {
  QTest::addColumn<QString>("gateway"); // "sim": the test gateway's address
  QTest::addColumn<QString>("shown");
  QTest::newRow("the gateway") << "sim"
                               << "sim";
  QTest::newRow("none") << ""
                        << "短信网关: 未配置 (SMS.json的api.baseUri)";
  // 152 characters, far more than the line can hold, so the label has to shorten it with an
  // ellipsis.
  const QString longOne = "https://sms-gateway.example.com/" + QString(120, 'x');
  QTest::newRow("too long for the line") << longOne << "…";
}

// 查询 asks the gateway shown under the boxes with the saved account, as the
// line under the buttons says: typing a new password and pressing 查询 used
// to show 查询失败 with no word why.
void AccountInfoFrmTest::saysWhatTheCheckUses() {
  QFETCH(QString, gateway);
  QFETCH(QString, shown);
  UseSim("demo", "demo123");
  // Changed before the form is built, which is when the address is taken.
  if (gateway != "sim") SMSConfig().api.baseUri = gateway.toStdString();
  const QString uri = QString::fromStdString(GetSMSConfig().api.baseUri);
  TAccountInfoForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  auto* line = Child<QLabel>(form, "lblGateway");
  if (shown == "sim")
    QCOMPARE(line->text(), "短信网关: " + uri);
  else if (shown == "…")
    QVERIFY2(line->text().startsWith("短信网关: https://sms-gateway") && line->text().contains(shown),
             qPrintable(line->text()));
  else
    QCOMPARE(line->text(), shown);
  // The tooltip carries the full address even when the line is shortened, and is empty when no
  // gateway is set.
  QCOMPARE(line->toolTip(), uri);
  auto* note = Child<QLabel>(form, "lblCheckNote");
  QCOMPARE(note->text(), QString("查询使用已保存的账号, 修改后请先按「保存」"));
  // Both whole in the window, the note under 查询 within the account box.
  for (QLabel* label : {line, note}) {
    QVERIFY2(label->isVisible(), qPrintable(label->objectName()));
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
    QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
  }
  auto* check = Child<QPushButton>(form, "btnCheckAccount");
  QCOMPARE(note->parentWidget(), check->parentWidget());
  QVERIFY(note->geometry().top() >= check->geometry().bottom());
  QVERIFY(line->geometry().top() > Child<QWidget>(form, "GroupBox2")->geometry().bottom());
  // The other rows name no gateway that could answer, so only the sim row goes on to press 查询.
  if (gateway != "sim") return;

  // As it says: the saved account is checked, not the boxes' text.
  Edit(form, "lePassword")->setText("typed-but-not-saved");
  Click(form, "btnCheckAccount");
  QCOMPARE(CheckedUsers(*sim), QStringList{"demo"});
  QCOMPARE(Value(form, 5), QString("查询成功"));
}

void AccountInfoFrmTest::saveKeepsTheFileAsItIsNow_data() {
  QTest::addColumn<QString>("form"); // of the file put back while the dialog ran; "missing": none
  QTest::newRow("JSON") << "JSON";
  QTest::newRow("encoded") << "encoded";
  QTest::newRow("missing") << "missing";
}

// Started without SMS.json, the file is put back while the program runs; a
// save must change its account only, never write the empty copy in memory.
void AccountInfoFrmTest::saveKeepsTheFileAsItIsNow() {
  QFETCH(QString, form);
  const std::string path = dir->File("SMS.json");
  // Loading without a file reports the missing file. That box is checked, then the record is
  // restarted so that the later checks see only what the save reports.
  ReloadSMSConfig();
  QCOMPARE(TMessageBoxes::Recorded(), QStringList{MissingConfig()});
  TMessageBoxes::StartRecording();

  TSMSConfig onDisk;
  test::UseGatewaySim(*sim, "old", "oldpw");
  // The record is filled in memory, copied aside as the file to come, and memory is then reset.
  // The dialog thus starts from an empty configuration that differs from the file in every row
  // that has one.
  onDisk = SMSConfig();
  onDisk.log = true;
  onDisk.params = {{"cardid", "卡号", "CardNo", "会员", "8888"}, {"money", "金额", "Money", "消费", ""}};
  onDisk.template_.sms_template_code = "SMS_04";
  SMSConfig() = TSMSConfig{};
  // Hand-kept JSON: its own order, spacing and a member the program does not know.
  const std::string json = "{\n  \"api\": {\"baseUri\": \"" + sim->BaseUrl() +
                           "\", \"checkApi\": \"sms/check\", \"templateApi\": \"sms/template/%/%\"},\n"
                           "  \"account\": {\"username\": \"old\", \"password\": \"oldpw\"},\n"
                           "  \"shop\": {\"id\": 7},\n  \"pageSize\": 20\n}";
  TAccountInfoForm dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // Written after the dialog was built, which is the point of the test. For the missing row
  // neither condition holds and no file appears.
  if (form == "JSON") WriteAll(path, "\xEF\xBB\xBF" + json);
  if (form == "encoded") WriteAll(path, onDisk.ToEncodedText());

  Edit(dialog, "leUser")->setText(" demo ");
  Edit(dialog, "lePassword")->setText("demo123");
  Click(dialog, "btnSave");
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));

  std::string text;
  QVERIFY(ReadConfigFileText(path, text));
  TSMSConfig expected;
  if (form == "JSON") {
    // Every byte but the account's two values as it was.
    std::string edited = json;
    // The quotes are part of the search, so \"old\" (5 characters) cannot match the start of
    // \"oldpw\" (7 characters). The comparison is with the text without the byte order mark, as
    // ReadConfigFileText hands it back.
    edited.replace(edited.find("\"old\""), 5, "\"demo\"");
    edited.replace(edited.find("\"oldpw\""), 7, "\"demo123\"");
    QCOMPARE(text, edited);
    // Parsed from the text as it was before the save; the new account is put in below for all
    // three rows.
    QVERIFY(expected.ReadJsonText(json));
  } else if (form == "encoded") {
    QVERIFY(IsEncodedConfigText(text));
    expected = onDisk;
  } else {
    // Nothing on disk: the record in memory is all there is.
    QVERIFY(IsEncodedConfigText(text));
  }
  // For the missing row the rest stays at the defaults, so the new file holds the account and
  // nothing else of note.
  expected.account = {"demo", "demo123"};
  TSMSConfig fromFile;
  // The two forms have separate readers, so the row decides which one is used.
  QVERIFY(form == "JSON" ? fromFile.ReadJsonText(text) : fromFile.ReadEncodedText(text));
  QCOMPARE(fromFile, expected);
  // Reloaded: the process works with the file's settings from now on.
  QCOMPARE(GetSMSConfig(), expected);
  QCOMPARE(Edit(dialog, "leUser")->text(), QString("demo"));
  QCOMPARE(Edit(dialog, "lePassword")->text(), QString("demo123"));

  QCOMPARE(dialog.BalloonHint1()->Description(), QString("已保存"));
  // The balloon may come up a little after the click, so this polls instead of checking once.
  QTRY_VERIFY(dialog.BalloonHint1()->IsShowing());
  auto* save = Child<QPushButton>(dialog, "btnSave");
  // The stem points at the middle of the button's lower edge: for the 75 by 24 button that is (37,
  // 24) in its own coordinates.
  QCOMPARE(dialog.BalloonHint1()->StemTip(), save->mapToGlobal(QPoint(save->width() / 2, save->height())));
  // That file was made from a default record and does not hold the test gateway's address, so
  // there is nothing to check against.
  if (form == "missing") return;
  // The saved account works against the gateway the file names (a service
  // takes its address when made: a dialog opened now).
  TAccountInfoForm next;
  Click(next, "btnCheckAccount");
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));
  QCOMPARE(CheckedUsers(*sim), QStringList{"demo"});
  QCOMPARE(Value(next, 5), QString("查询成功"));
}

// The program folder is set to one that does not exist, so the write fails and the reload that
// follows finds nothing. Both are reported, in that order, and the balloon must not claim success.
void AccountInfoFrmTest::failedSaveIsSaid() {
  UseSim("demo", "demo123");
  SetProgramDir(dir->File("missing"));
  TAccountInfoForm form;
  Edit(form, "leUser")->setText("other");
  Click(form, "btnSave");
  // The reload finds no file and leaves the record as it was written in memory.
  QCOMPARE(TMessageBoxes::Recorded(), (QStringList{"保存短信配置失败", MissingConfig()}));
  QCOMPARE(Edit(form, "leUser")->text(), QString("other"));
  // The new account stays in memory although it never reached the disk, so the running program
  // goes on with it.
  QCOMPARE(SMSConfig().account.username, std::string("other"));
  QVERIFY(form.BalloonHint1()->Description() != QString("已保存"));
}

// A hand-edited SMS.json with a slip: 保存 writes the account anew, but what
// was in the file is kept beside it first, for the owner only, and said.
void AccountInfoFrmTest::saveOverAnUnreadableFileKeepsACopyAndSaysSo() {
  UseSim("demo", "demo123");
  const std::string path = dir->File("SMS.json");
  // Not valid JSON: the comma between the account object and pageSize is missing.
  const std::string handWritten = "{\r\n\t\"account\": {\"username\": \"demo\"}\r\n\t\"pageSize\": 30\r\n}";
  WriteAll(path, handWritten);
#ifndef _WIN32
  ::chmod(path.c_str(), 0644);
#endif
  TAccountInfoForm form;
  Edit(form, "leUser")->setText("other");
  Edit(form, "lePassword")->setText("newpw");
  Click(form, "btnSave");

  // The copy's name is not fixed, so it is found by its prefix. The dot after json keeps SMS.json
  // itself out of the list.
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(dir->Path()))
    if (e.path().filename().string().rfind("SMS.json.", 0) == 0) copies.push_back(e.path().string());
  QCOMPARE(copies.size(), std::size_t(1));
  QCOMPARE(ReadAll(copies[0]), handWritten);
  QCOMPARE(TMessageBoxes::Recorded(),
           QStringList{QString::fromStdString("短信配置文件无法读取, 原文件已另存为 " + test::DisplayedPath(copies[0]) +
                                              ", 账号已写入新的配置文件")});
  TSMSConfig back;
  back.LoadFromFile("");
  QCOMPARE(back.account.username, std::string("other"));
  QCOMPARE(back.account.password, std::string("newpw"));
#ifndef _WIN32 // both hold a password
  for (const std::string& file : {path, copies[0]}) {
    struct stat st {};
    QCOMPARE(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. The file began as 0644, so 0600
    // on both shows that neither the copy nor the new file kept the wider access.
    QCOMPARE(int(st.st_mode & 07777), 0600);
  }
#endif
  QCOMPARE(form.BalloonHint1()->Description(), QString("已保存"));
}

void AccountInfoFrmTest::displays_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QStringList>("values");
  // 1590000000000 milliseconds are 18:40 UTC on 20 May 2020, hence 02:40 on the 21st in UTC+8.
  const QString ms2020 = LocalText(2020, 5, 21, 2, 40, 0);
  QTest::newRow("success true, 13-digit stamp")
      << R"({"success":true,"msg":"ok","amount":5,"sendAmount":6,"totalAmount":11,"lastSendDate":1590000000000})"
      << QStringList{"5", ms2020, "6", "11", "查询成功", "ok"};
  // Both figures and time stay blank although the stamp is a readable one, because the answer is a
  // refusal.
  QTest::newRow("success false, stamp as a string")
      << R"({"success":false,"msg":"","amount":0,"sendAmount":0,"totalAmount":0,"lastSendDate":"1590000000"})"
      << QStringList{"", "", "", "", "查询失败", ""};
  // A refused check's numbers are not the account's: only the verdict and its message show.
  QTest::newRow("wrong password, as the gateway answers it")
      << R"({"success":false,"msg":"用户名或密码错误","amount":0,"sendAmount":0,"totalAmount":0,"lastSendDate":null})"
      << QStringList{"", "", "", "", "查询失败", "用户名或密码错误"};
  QTest::newRow("success null, lastSendDate null")
      << R"({"success":null,"amount":1,"sendAmount":2,"totalAmount":3,"lastSendDate":null})"
      << QStringList{"", "", "", "", "查询失败", ""};
  // Without a success member the answer counts as a refusal, so even its amount is withheld. The
  // next row sends the same figures with success true, and they show.
  QTest::newRow("success missing") << R"({"amount":12345678901,"lastSendDate":1716134400000,"msg":null})"
                                   << QStringList{"", "", "", "", "查询失败", ""};
  // 1716134400000 is 16:00 UTC on 19 May, so a date taken in UTC would be one day early.
  QTest::newRow("success true, midnight in UTC+8")
      << R"({"success":true,"amount":12345678901,"lastSendDate":1716134400000,"msg":null})"
      << QStringList{"12345678901", LocalText(2024, 5, 20, 0, 0, 0), "", "", "查询成功", ""};
  // Past a double's 15 digits and below its plain range: every digit, no exponent.
  QTest::newRow("17-digit and tiny decimals")
      << R"({"success":true,"amount":12345678901234567,"sendAmount":"0.00000015","totalAmount":"1e20"})"
      << QStringList{"12345678901234567", "", "0.00000015", "100000000000000000000", "查询成功", ""};
  // The message has 23 characters; the last three are dropped. A numeric 1 counts as success, and
  // an empty stamp leaves the time blank without a report.
  QTest::newRow("success 1, long msg cut to 20")
      << R"({"success":1,"msg":"一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅","lastSendDate":""})"
      << QStringList{"", "", "", "", "查询成功", "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"};
}

void AccountInfoFrmTest::displays() {
  QFETCH(QString, answer);
  QFETCH(QStringList, values);
  UseSim("demo", "demo123");
  TAccountInfoForm form;
  // The canned answer has to be in place before the click that uses it up.
  sim->Fault(CheckAnswer(answer.toStdString()));
  Click(form, "btnCheckAccount");
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));
  QCOMPARE(Values(form), values);
  // A refusal is stored as a row too; only a check that brings no usable answer leaves the data
  // alone.
  QCOMPARE(form.SmsInfo().RowCount(), std::size_t(1));
}

// The message column is a part of the expected box, not its full text.
void AccountInfoFrmTest::failedCheckKeepsTheValues_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("message");
  QTest::newRow("server error") << R"({"path":"/sms/check","status":500,"body":"boom"})"
                                << "500";
  // The raw string keeps its backslashes, so parsing the fault yields a body that is itself JSON
  // text. The box must show that inner message, not just the status.
  QTest::newRow("gateway error")
      << R"({"path":"/sms/check","status":400,"body":"{\"status\":400,\"error\":\"Bad Request\",\"message\":\"参数错误\",\"path\":\"/sms/check\"}"})"
      << "参数错误";
  QTest::newRow("not JSON") << R"({"path":"/sms/check","status":200,"body":"<html>","contentType":"text/html"})"
                            << "短信网关的应答不是有效的JSON";
}

void AccountInfoFrmTest::failedCheckKeepsTheValues() {
  QFETCH(QString, fault);
  QFETCH(QString, message);
  UseSim("demo", "demo123");
  TAccountInfoForm form;
  // A real check first, so that there are values a failed one could wrongly wipe; the status test
  // below makes sure of it.
  Click(form, "btnCheckAccount");
  const QStringList before = Values(form);
  QCOMPARE(before.at(4), QString("查询成功"));

  sim->Fault(nlohmann::json::parse(fault.toStdString()));
  Click(form, "btnCheckAccount");
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded().first().contains(message), qPrintable(TMessageBoxes::Recorded().first()));
  QCOMPARE(Values(form), before);

  // Still usable: the next check goes through.
  sim->Fault(CheckAnswer(R"({"success":true,"msg":"again","amount":7})"));
  Click(form, "btnCheckAccount");
  QCOMPARE(Value(form, 6), QString("again"));
  QCOMPARE(Value(form, 1), QString("7"));
}

// Unlike a failed check, this answer is used: one box quotes the stamp that could not be read, the
// time stays blank, and the other values are shown.
void AccountInfoFrmTest::unreadableStampIsReported() {
  UseSim("demo", "demo123");
  TAccountInfoForm form;
  sim->Fault(CheckAnswer(R"({"success":true,"msg":"m","amount":3,"lastSendDate":"2024-05-20"})"));
  Click(form, "btnCheckAccount");
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY(TMessageBoxes::Recorded().first().contains("2024-05-20"));
  QCOMPARE(Values(form), (QStringList{"3", "", "", "", "查询成功", "m"}));
}

void AccountInfoFrmTest::checkWithoutAccountSendsNothing() {
  for (const auto& [user, password] : {std::pair{"", "demo123"}, std::pair{"demo", ""}}) {
    // Restarted for each pair, so the box of the first round does not count in the second.
    TMessageBoxes::StartRecording();
    UseSim(user, password);
    TAccountInfoForm form;
    Click(form, "btnCheckAccount");
    QCOMPARE(TMessageBoxes::Recorded(), QStringList{"用户名/密码 为空!"});
    QCOMPARE(Values(form), QStringList(6, QString()));
  }
  // Looked at after both rounds, so it covers a missing user and a missing password alike.
  QCOMPARE(CheckedUsers(*sim), QStringList());
}

// Expands to a main that creates the application and runs the test class. It may stand ahead of
// the last definitions because it needs only the class declaration.
QTEST_MAIN(AccountInfoFrmTest)

// "已保存" hangs under 保存, over 查询: the click on 查询 that follows at once
// must check the account, not just send the balloon away.
void AccountInfoFrmTest::savedBalloonLetsTheNextClickThrough() {
  UseSim("demo", "demo123");
  WriteConfigFile();
  TAccountInfoForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Click(form, "btnSave");
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  auto* check = Child<QPushButton>(form, "btnCheckAccount");
  const QPoint onCheck = check->mapToGlobal(check->rect().center());
  // Makes sure the balloon really covers the point; otherwise the click below would succeed
  // without proving anything.
  QVERIFY(form.BalloonHint1()->frameGeometry().contains(onCheck));
  sim->ClearRequests();
  // Goes by screen position, so the balloon on top is what gets hit. Click would deliver to the
  // button directly and miss the case.
  test::ClickOnScreen(onCheck);
  QCOMPARE(CheckedUsers(*sim), QStringList{"demo"});
  QCOMPARE(Value(form, 5), QString("查询成功"));
  QVERIFY(!form.BalloonHint1()->IsShowing());
}

// The six captions end where their values begin, whatever their length.
void AccountInfoFrmTest::captionsLineUpBesideTheirValues() {
  TAccountInfoForm form;
  QList<int> ends;
  for (int n = 1; n <= 6; ++n) {
    auto* caption = Child<QLabel>(form, QString("Label%1").arg(n));
    // Works out where the text is drawn inside its label, which depends on the alignment; the
    // label's own edge could lie further out.
    const QRect text = QStyle::alignedRect(Qt::LeftToRight, caption->alignment(),
                                           caption->fontMetrics().size(0, caption->text()), caption->contentsRect());
    ends << caption->mapTo(caption->parentWidget(), text.topRight()).x();
    const QLabel* value = Child<QLabel>(form, QString("DBText%1").arg(n));
    // The gap must be 1 to 8 pixels. With the values at 145, a caption has to end between 137 and
    // 144.
    QVERIFY2(value->x() - ends.last() > 0 && value->x() - ends.last() <= 8, qPrintable(caption->text()));
  }
  // Being close is not enough: all the ends must fall on the same pixel column.
  for (int end : ends) QCOMPARE(end, ends.first());
}

#include "AccountInfoFrmTest.moc"
