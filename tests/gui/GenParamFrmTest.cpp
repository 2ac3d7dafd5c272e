/*
 * Works the template window against a simulated SMS gateway, from a template id to the JSON block
 * that lands in the result box and on the clipboard. Pressing the generate button takes the typed
 * text or fetches one, turns its placeholders into grid rows, looks each name up in the configured
 * parameters and writes the block. The tests read the outcome from the boxes, the grid, the
 * balloon's text, the recorded message boxes and the number of template requests the simulator
 * received. One simulator serves the whole run, while init sets up parameters, gateway settings
 * and clipboard anew before a test or data row.
 */
#include "forms/GenParamFrm.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Platform/Paths.h"
#include "TestSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace plovex;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::TempDir;

namespace {

// Put on the clipboard before a test; finding it there afterwards proves that nothing was copied.
constexpr char kBefore[] = "剪贴板原有内容";
constexpr char kCopied[] = "已复制, 粘贴到软件的短信设置框内!";
// Also expected when the id consists of blanks alone.
constexpr char kNoId[] = "模板ID不能为空";
// The worked example: SMS_04 holds ${cardid} ${date} ${money} ${balance}
// ${shop}; only cardid and money are configured.
constexpr char kWorkedBlock[] =
    R"({"sms_template_code":"SMS_04","cardid":"CardNo","date":"","money":"Money","balance":"","shop":""})";

// Widgets are looked up by object name at each use, so renaming one in the form breaks the tests
// that ask for it.
QLineEdit* Id(const QObject& form) { return Child<QLineEdit>(form, "leTemplateId"); }
QPlainTextEdit* Box(const QObject& form, const char* name) { return Child<QPlainTextEdit>(form, name); }
// The click is handled before this returns, fetch included, so callers compare results straight
// away without polling.
void Click(const QObject& form, const char* name) { QTest::mouseClick(Child<QPushButton>(form, name), Qt::LeftButton); }
QString Clipboard() { return QGuiApplication::clipboard()->text(); }

// The grid's rows as the person reads them, cells joined by "|".
QStringList GridRows(const QObject& form) {
  // Reads the model rather than the painted view, so it works on a form that was never shown. A
  // placeholder with no configured parameter reads "date|||": its name and three empty cells.
  const QAbstractItemModel* model = Child<QTableView>(form, "DBGrid1")->model();
  QStringList rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data().toString();
    rows << cells.join('|');
  }
  return rows;
}

// Types text key by key; QTest::keyClicks takes Latin-1 only.
void TypeInto(QWidget* widget, const QString& text) {
  // Events go straight to the widget, so it needs neither focus nor a visible window. An empty
  // text sends nothing, which the data rows without typed text rely on.
  for (const QChar c : text) {
    // A line break is sent as the Return key with no text, and the editor makes the new line
    // itself. Other characters travel as the event's text, so their key code does not matter.
    const int key = c == '\n' ? Qt::Key_Return : Qt::Key_unknown;
    const QString typed = c == '\n' ? QString() : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// The result box carries a heading line above the block; the clipboard gets the block alone.
QString ExpectedBox(const QString& block) { return "复制以下内容到软件中»»»»\n" + block; }

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around every test and data row, then
// cleanupTestCase.
class GenParamFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void windowDesign();
  void openingPromptsForTheId();
  void blankIdAsksForIt_data();
  void blankIdAsksForIt();
  void fetchesOnceAndReusesTheList();
  void enterInTheIdBoxGenerates();
  void anotherIdStartsOver_data();
  void anotherIdStartsOver();
  void textAnalysedBeforeAnyIdIsKept();
  void handTypedText_data();
  void handTypedText();
  void paddedIdIsUsedAsTyped();
  void fetchFailureKeepsEverything();
  void emptyTemplateText();
  void resetClearsEverything();

private:
  // Counts requests by the start of their path, so other traffic to the gateway is left out and
  // refused fetches are included.
  int TemplateFetches();

  // Shared by all tests, yet the expected counts start from zero in each of them, so its request
  // log must be empty when a test begins.
  std::unique_ptr<GatewaySim> sim;
  // Returned by the setup in init and handed back in cleanup, so it lives for one test or data
  // row.
  std::unique_ptr<TempDir> dir;
};

void GenParamFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
}

void GenParamFrmTest::cleanupTestCase() { sim.reset(); }

void GenParamFrmTest::init() {
  dir = test::BeginWindowTest(*sim);
  test::UseGatewaySim(*sim);
  // The entries set two traps. "Shop" must not match the placeholder ${shop}, as names are
  // case-sensitive, and the second "money" must never be used, as the first entry of a name wins.
  // The grid shows the first four values of an entry, not the fifth.
  SMSConfig().params = {{"cardid", "会员卡号", "CardNo", "会员消费", "8888"},
                        {"money", "消费金额", "Money", "会员消费", "100"},
                        {"Shop", "店名", "ShopName", "通用", ""},
                        {"money", "重复的金额", "Money2", "充值", ""}};
  QGuiApplication::clipboard()->setText(kBefore);
}

void GenParamFrmTest::cleanup() { test::EndWindowTest(dir); }

int GenParamFrmTest::TemplateFetches() {
  int count = 0;
  // rfind with position 0 can match at the very start only, which makes it a prefix test.
  for (const auto& request : sim->Requests())
    if (request["path"].get<std::string>().rfind("/sms/template/", 0) == 0) ++count;
  return count;
}

void GenParamFrmTest::windowDesign() {
  TGenParamForm form;
  QCOMPARE(form.windowTitle(), QString("模板管理"));
  QCOMPARE(form.size(), QSize(653, 407));
  // Equal minimum and maximum sizes mean that the window cannot be resized.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QVERIFY(!(form.windowFlags() & Qt::WindowContextHelpButtonHint));
  QCOMPARE(form.font().pixelSize(), 13);
  QCOMPARE(form.font().family(), QString("Tahoma"));

  auto* tabs = Child<QTabWidget>(form, "PageControl1");
  // The tabs take the upper 289 pixels and the result box the remaining 118, together the form's
  // height of 407.
  QCOMPARE(tabs->geometry(), QRect(0, 0, 653, 289));
  QCOMPARE(tabs->count(), 1);
  QCOMPARE(tabs->tabText(0), QString("短信模板设置"));
  QCOMPARE(tabs->widget(0)->objectName(), QString("TabSheet1"));
  QCOMPARE(Box(form, "mmoParam")->geometry(), QRect(0, 289, 653, 118));
  // The result box belongs to the form itself, not to the tab page.
  QCOMPARE(Box(form, "mmoParam")->parentWidget(), &form);

  // Shown before positions are compared, so that the layouts have placed their widgets.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* page = tabs->widget(0);
  for (const char* name : {"leTemplateId", "btnGenOtherParam", "btnReset", "GroupBox1", "GroupBox2"}) {
    auto* widget = Child<QWidget>(form, name);
    // Has to hold before the next line, because mapTo needs the page to be an ancestor of the
    // widget.
    QVERIFY2(page->isAncestorOf(widget), name);
    // Some widgets may sit in nested containers, so their position is translated to the page
    // first. A widget that reaches past the page would be cut off.
    QVERIFY2(page->rect().contains(QRect(widget->mapTo(page, QPoint(0, 0)), widget->size())), name);
  }
  QCOMPARE(Child<QLabel>(form, "leTemplateIdLabel")->text(), QString("模版ID"));
  QVERIFY(Child<QLabel>(form, "leTemplateIdLabel")->geometry().right() < Id(form)->x());
  QCOMPARE(Child<QPushButton>(form, "btnGenOtherParam")->text(), QString("生成"));
  QCOMPARE(Child<QPushButton>(form, "btnReset")->text(), QString("重置"));
  QCOMPARE(Child<QWidget>(form, "GroupBox2")->property("title").toString(), QString("模板内容"));
  QCOMPARE(Child<QWidget>(form, "GroupBox1")->property("title").toString(), QString("参数列表"));
  QVERIFY(Child<QWidget>(form, "GroupBox2")->x() < Child<QWidget>(form, "GroupBox1")->x());
  QVERIFY(Child<QWidget>(form, "GroupBox2")->isAncestorOf(Box(form, "mmoContent")));

  auto* grid = Child<QTableView>(form, "DBGrid1");
  QVERIFY(Child<QWidget>(form, "GroupBox1")->isAncestorOf(grid));
  QVERIFY(grid->verticalHeader()->isHidden());
  QVERIFY(!grid->horizontalHeader()->isHidden());
  QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  const QStringList captions{"名称", "说明", "字段", "所属"};
  // Together 296 pixels, which the viewport must hold so that no column needs scrolling.
  const int widths[] = {68, 78, 63, 87};
  QCOMPARE(grid->model()->columnCount(), 4);
  int total = 0;
  for (int c = 0; c < 4; ++c) {
    QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
    QCOMPARE(grid->columnWidth(c), widths[c]);
    total += widths[c];
  }
  QVERIFY2(grid->viewport()->width() >= total, "every column fits");
}

void GenParamFrmTest::openingPromptsForTheId() {
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(form.BalloonHint1()->Description(), QString("填入模板ID, 点击[生成]按钮»»››"));
  // Either state will do, since waiting for activation may take longer than the balloon's delay.
  QVERIFY(form.BalloonHint1()->IsPending() || form.BalloonHint1()->IsShowing());
  QCOMPARE(QApplication::focusWidget(), Id(form));
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  // At the id box's lower edge, and clear of 参数列表 and the grid's header
  // beside it, which the person reads next.
  QCOMPARE(form.BalloonHint1()->StemTip().y(), Id(form)->mapToGlobal(QPoint(0, Id(form)->height())).y());
  const QRect idBox(Id(form)->mapToGlobal(QPoint(0, 0)), Id(form)->size());
  // The exact x is left open here; the tip just has to lie within the id box.
  QVERIFY(idBox.left() < form.BalloonHint1()->StemTip().x() && form.BalloonHint1()->StemTip().x() < idBox.right());
  auto* list = Child<QWidget>(form, "GroupBox1");
  const QRect listOnScreen(list->mapToGlobal(QPoint(0, 0)), list->size());
  QVERIFY2(!form.BalloonHint1()->geometry().intersects(listOnScreen),
           qPrintable(QString("balloon right edge %1, 参数列表 from %2")
                          .arg(form.BalloonHint1()->geometry().right())
                          .arg(listOnScreen.left())));
  QCOMPARE(Id(form)->text(), QString());
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), QString());
  // Opening the window must not analyse or fetch anything.
  QCOMPARE(GridRows(form), QStringList());
}

void GenParamFrmTest::blankIdAsksForIt_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("content");
  QTest::newRow("empty, no text") << ""
                                  << "";
  // Blanks and a tab are no id, although blanks around a real id are kept when it is used.
  QTest::newRow("blanks, no text") << "  \t"
                                   << "";
  // A typed text does not make up for a missing id: no list is built from it and it stays in its
  // box.
  QTest::newRow("empty, typed text") << ""
                                     << "${a}";
}

void GenParamFrmTest::blankIdAsksForIt() {
  QFETCH(QString, id);
  QFETCH(QString, content);
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Id(form)->setText(id);
  Box(form, "mmoContent")->setPlainText(content);
  Click(form, "btnGenOtherParam");
  // This message takes the place of the opening prompt, in the same balloon.
  QCOMPARE(form.BalloonHint1()->Description(), QString(kNoId));
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  // 40 pixels in from the box's left edge rather than at its middle.
  QCOMPARE(form.BalloonHint1()->StemTip(), Id(form)->mapToGlobal(QPoint(40, Id(form)->height())));
  QCOMPARE(TemplateFetches(), 0);
  QCOMPARE(GridRows(form), QStringList());
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), QString());
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), content);
  // Nothing may be copied, since a block without an id would be useless where it is pasted.
  QCOMPARE(Clipboard(), QString(kBefore));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

// Enter in 模版ID used to do nothing: it does what 生成 does, once.
void GenParamFrmTest::enterInTheIdBoxGenerates() {
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(QApplication::focusWidget(), Id(form));
  // Return on the empty box gives the same message as the button and sends no request.
  QTest::keyClick(Id(form), Qt::Key_Return);
  QCOMPARE(form.BalloonHint1()->Description(), QString(kNoId));
  QCOMPARE(TemplateFetches(), 0);
  QTest::keyClicks(Id(form), "SMS_04");
  QTest::keyClick(Id(form), Qt::Key_Return);
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(kWorkedBlock));
  QCOMPARE(Clipboard(), QString(kWorkedBlock));
  QCOMPARE(form.BalloonHint1()->Description(), QString(kCopied));
  QVERIFY(form.isVisible()); // Enter is not the dialog's accept
  // The keypad's Enter is a different key code and must work too. The list for this id is already
  // there, so the count stays at 1.
  QTest::keyClick(Id(form), Qt::Key_Enter);
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(kWorkedBlock));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void GenParamFrmTest::fetchesOnceAndReusesTheList() {
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Id(form)->setText("SMS_04");
  Click(form, "btnGenOtherParam");
  // The recorded messages are printed on failure, so an unexpected gateway error shows its text.
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(sim->Requests()[0]["target"].get<std::string>(), std::string("/sms/template/demo/SMS_04"));
  // The expected text is read from the simulator's own data, so the two cannot drift apart.
  const QString text = QString::fromStdString(sim->State()["templates"]["SMS_04"]["content"].get<std::string>());
  // Keeps the comparisons meaningful: a sample without placeholders would give an empty list.
  QVERIFY(text.contains("${cardid}"));
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), text);
  // Rows follow the order of the placeholders in the text. The last one stays blank because the
  // configured name is "Shop".
  const QStringList rows{"cardid|会员卡号|CardNo|会员消费", "date|||", "money|消费金额|Money|会员消费", "balance|||",
                         "shop|||"};
  QCOMPARE(GridRows(form), rows);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(kWorkedBlock));
  QCOMPARE(Clipboard(), QString(kWorkedBlock));
  QCOMPARE(form.BalloonHint1()->Description(), QString(kCopied));
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  // Above 生成, clear of 参数列表 and the grid's header, which show the list now.
  auto* list = Child<QWidget>(form, "GroupBox1");
  QVERIFY(!form.BalloonHint1()->geometry().intersects(QRect(list->mapToGlobal(QPoint(0, 0)), list->size())));
  auto* button = Child<QPushButton>(form, "btnGenOtherParam");
  // The middle of the button's upper edge, with the stem at the balloon's bottom.
  QCOMPARE(form.BalloonHint1()->StemTip(), button->mapToGlobal(QPoint(button->width() / 2, 0)));
  QVERIFY(!form.BalloonHint1()->StemAtTop());

  // Again: no second fetch, the same block.
  QGuiApplication::clipboard()->setText(kBefore);
  // The clipboard was put back to its old text first, so the block found below must come from this
  // press.
  Click(form, "btnGenOtherParam");
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(kWorkedBlock));
  QCOMPARE(Clipboard(), QString(kWorkedBlock));

  // The same id again, by way of another, with the text edited by hand: the
  // list is reused and the typed text stays, the gateway unasked.
  Id(form)->setText("SMS_02");
  // No press happens while the other id is in the box, so the list still belongs to SMS_04; what
  // counts is the id at the moment of pressing.
  Id(form)->setText("SMS_04");
  Box(form, "mmoContent")->setPlainText("${other}");
  Click(form, "btnGenOtherParam");
  QCOMPARE(TemplateFetches(), 1);
  // The edited text is not analysed again: ${other} appears neither in the grid nor in the block.
  QCOMPARE(GridRows(form), rows);
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString("${other}"));
  QCOMPARE(Clipboard(), QString(kWorkedBlock));
}

// The fetches column is the total after both presses. In the typed row the first press needs no
// request, so the total is 1; in the others both presses ask the gateway.
void GenParamFrmTest::anotherIdStartsOver_data() {
  QTest::addColumn<QString>("firstId");
  QTest::addColumn<QString>("typedText");   // typed before the first press; empty: fetched
  QTest::addColumn<QString>("firstAnswer"); // the gateway's answer for the first id; empty: its own
  QTest::addColumn<QString>("secondId");
  QTest::addColumn<int>("fetches");
  QTest::addColumn<QStringList>("rows");
  QTest::addColumn<QString>("block"); // empty: the gateway refuses the second id
  const QStringList worked{"cardid|会员卡号|CardNo|会员消费", "date|||", "money|消费金额|Money|会员消费", "balance|||",
                           "shop|||"};
  QTest::newRow("fetched, then another") << "SMS_01"
                                         << ""
                                         << ""
                                         << "SMS_04" << 2 << worked << kWorkedBlock;
  QTest::newRow("typed by hand, then another") << "T1"
                                               << "${name}${amount}"
                                               << ""
                                               << "SMS_04" << 1 << worked << kWorkedBlock;
  // The first template leaves an empty list behind. An empty list must not be mistaken for a fresh
  // start that keeps the old text, so the second id still has to be fetched.
  QTest::newRow("fetched without placeholders, then another")
      << "SMS_03"
      << ""
      << R"({"content":"欢迎光临"})"
      << "SMS_02" << 2 << QStringList{"code|||"} << R"({"sms_template_code":"SMS_02","code":""})";
  // A refused request counts as well, giving 2, and the first template's five rows must be gone
  // even though nothing replaces them.
  QTest::newRow("another the gateway refuses") << "SMS_04"
                                               << ""
                                               << ""
                                               << "NOPE" << 2 << QStringList() << "";
}

// A block never pairs one template's id with another's placeholders: a
// changed id starts over from the gateway, as after "重置".
void GenParamFrmTest::anotherIdStartsOver() {
  QFETCH(QString, firstId);
  QFETCH(QString, typedText);
  QFETCH(QString, firstAnswer);
  QFETCH(QString, secondId);
  QFETCH(int, fetches);
  QFETCH(QStringList, rows);
  QFETCH(QString, block);
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Replaces the gateway's answer for the first id once; later requests get the simulator's own
  // answers again.
  if (!firstAnswer.isEmpty())
    sim->Fault({{"path", "/sms/template/demo/" + firstId.toStdString()},
                {"status", 200},
                {"body", firstAnswer.toStdString()},
                {"times", 1}});
  Id(form)->setText(firstId);
  // With an empty typedText this does nothing, and the press below has to fetch.
  TypeInto(Box(form, "mmoContent"), typedText);
  Click(form, "btnGenOtherParam");
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));
  // Kept for the refused case, where the clipboard must still hold this block after the second
  // press.
  const QString firstBlock = Clipboard();
  const QString firstCode = QString(R"({"sms_template_code":")") + firstId + '"';
  // Makes sure the first press really produced a block for the first id; otherwise the second half
  // would prove nothing about switching.
  QVERIFY2(firstBlock.startsWith(firstCode), qPrintable(firstBlock));

  Id(form)->setText(secondId);
  Click(form, "btnGenOtherParam");
  QCOMPARE(TemplateFetches(), fetches);
  // The most recent request must name the second id, so the count was not reached by asking for
  // the first one again.
  QCOMPARE(sim->Requests().back()["path"].get<std::string>(), "/sms/template/demo/" + secondId.toStdString());
  QCOMPARE(GridRows(form), rows);
  // Starting over clears the old template but not the id just entered, unlike the reset button,
  // which empties that box too.
  QCOMPARE(Id(form)->text(), secondId);
  if (block.isEmpty()) {
    // Refused: the error is said; nothing of the first template is left to copy.
    QCOMPARE(TMessageBoxes::Recorded().size(), 1);
    QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
    QCOMPARE(Box(form, "mmoParam")->toPlainText(), QString());
    QCOMPARE(Clipboard(), firstBlock);
    return;
  }
  QVERIFY2(TMessageBoxes::Recorded().isEmpty(), qPrintable(TMessageBoxes::Recorded().join('|')));
  const std::string text = sim->State()["templates"][secondId.toStdString()]["content"].get<std::string>();
  // In the typed row this also shows that the hand-typed text gives way to the fetched one.
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString::fromStdString(text));
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(block));
  QCOMPARE(Clipboard(), block);
  QCOMPARE(form.BalloonHint1()->Description(), QString(kCopied));
}

// A list made from a typed text before any id was given belongs to the id
// typed next: 生成 uses it, without asking the gateway.
void GenParamFrmTest::textAnalysedBeforeAnyIdIsKept() {
  TGenParamForm form;
  TypeInto(Box(form, "mmoContent"), "${cardid}${x}");
  // Runs the analysis directly while the id box is empty: building the list needs no id, only the
  // block does.
  form.btnAnalysisParamClick();
  const QStringList rows{"cardid|会员卡号|CardNo|会员消费", "x|||"};
  QCOMPARE(GridRows(form), rows);
  Id(form)->setText("T9");
  Click(form, "btnGenOtherParam");
  QCOMPARE(TemplateFetches(), 0);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QCOMPARE(GridRows(form), rows);
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString("${cardid}${x}"));
  // The template code comes first, then the placeholders in text order; x has no parameter and
  // gets an empty value.
  QCOMPARE(Clipboard(), QString(R"({"sms_template_code":"T9","cardid":"CardNo","x":""})"));
}

void GenParamFrmTest::handTypedText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("rows");
  QTest::addColumn<QString>("block");
  // The grid lists every occurrence, while the block has one key per name: three rows here, but
  // only a and b in the block.
  QTest::newRow("repeated name") << "${a}${a}${b}" << QStringList{"a|||", "a|||", "b|||"}
                                 << R"({"sms_template_code":"T1","a":"","b":""})";
  // The extra dollar is passed over and the placeholder after it is still found.
  QTest::newRow("dollar before") << "$${x}" << QStringList{"x|||"} << R"({"sms_template_code":"T1","x":""})";
  // Capitals, digits, underscores, an inner blank and an empty name all keep a placeholder from
  // being recognised. With none found, the block holds the template code alone and is still made.
  QTest::newRow("unrecognised") << "${X} ${x1} ${} ${ x} ${card_id} ${cardId}" << QStringList()
                                << R"({"sms_template_code":"T1"})";
  QTest::newRow("no placeholder") << "您好，欢迎光临" << QStringList() << R"({"sms_template_code":"T1"})";
  QTest::newRow("configured name differs in case")
      << "${shop}" << QStringList{"shop|||"} << R"({"sms_template_code":"T1","shop":""})";
  // Both uses of money take the first entry, so the block says Money and not Money2. The line
  // break checks that a text of several lines passes through unchanged.
  QTest::newRow("first configured of a name")
      << "尊敬的会员${cardid}，消费${money}元\n${money}"
      << QStringList{"cardid|会员卡号|CardNo|会员消费", "money|消费金额|Money|会员消费",
                     "money|消费金额|Money|会员消费"}
      << R"({"sms_template_code":"T1","cardid":"CardNo","money":"Money"})";
}

void GenParamFrmTest::handTypedText() {
  QFETCH(QString, text);
  QFETCH(QStringList, rows);
  QFETCH(QString, block);
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Id(form)->setText("T1");
  TypeInto(Box(form, "mmoContent"), text);
  Click(form, "btnGenOtherParam");
  // The typed text is enough for the block, so the gateway is not asked even though T1 is a new
  // id.
  QCOMPARE(TemplateFetches(), 0);
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), text);
  QCOMPARE(GridRows(form), rows);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(block));
  QCOMPARE(Clipboard(), block);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void GenParamFrmTest::paddedIdIsUsedAsTyped() {
  TGenParamForm form;
  // The blank check ignores surrounding blanks, but the id itself is not trimmed, neither in the
  // request path nor in the block.
  Id(form)->setText(" SMS_04 ");
  Click(form, "btnGenOtherParam");
  // The gateway knows no " SMS_04 ": asked with the blanks, it refuses.
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(sim->Requests()[0]["path"].get<std::string>(), std::string("/sms/template/demo/ SMS_04 "));
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);

  // With a text in place the same id needs no answer from the gateway, and the block carries its
  // blanks as typed.
  Box(form, "mmoContent")->setPlainText("${cardid}");
  Click(form, "btnGenOtherParam");
  QCOMPARE(Clipboard(), QString(R"({"sms_template_code":" SMS_04 ","cardid":"CardNo"})"));
}

void GenParamFrmTest::fetchFailureKeepsEverything() {
  TGenParamForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Id(form)->setText("NOPE");
  Click(form, "btnGenOtherParam");
  QCOMPARE(TemplateFetches(), 1);
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  // What to do, in Chinese; the gateway's path and exception class are the diagnostic log's.
  QCOMPARE(TMessageBoxes::Recorded().first(),
           QString("短信网关上没有这个短信模板, 请核对模板编号(网关: 短信模板不存在: NOPE)"));
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
  QCOMPARE(GridRows(form), QStringList());
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), QString());
  // A first fetch that fails leaves the clipboard alone, so the person keeps what was there.
  QCOMPARE(Clipboard(), QString(kBefore));

  // A list and block in place; the text cleared by hand; the gateway down.
  Id(form)->setText("SMS_04");
  // After the refusal a different id works at once; this press builds the list and block that the
  // next failure must not harm.
  Click(form, "btnGenOtherParam");
  QCOMPARE(GridRows(form).size(), 5);
  // An empty text makes the analysis below ask the gateway again, although a list for this id
  // exists.
  Box(form, "mmoContent")->clear();
  // One failing answer for whichever template is asked next; once it is used up, the gateway works
  // again.
  sim->Fault({{"path", "/sms/template/*"}, {"status", 503}, {"body", "down"}, {"times", 1}});
  // Starts the record afresh, so the refusal above is not counted in the next checks.
  TMessageBoxes::StartRecording();
  form.btnAnalysisParamClick();
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
  // The old list and block stay until a new text has really arrived.
  QCOMPARE(GridRows(form).size(), 5);
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), ExpectedBox(kWorkedBlock));
  // Still usable.
  form.btnAnalysisParamClick();
  QVERIFY(Box(form, "mmoContent")->toPlainText().contains("${cardid}"));
  // Still the one message from the failed attempt: the repeated fetch succeeded and reported
  // nothing.
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  // A text without placeholders leaves the list as it is.
  Box(form, "mmoContent")->setPlainText("${Name} 没有占位符");
  form.btnAnalysisParamClick();
  // ${Name} has a capital and so is no placeholder; the text yields nothing and the five rows
  // remain.
  QCOMPARE(GridRows(form).size(), 5);
  Box(form, "mmoContent")->setPlainText("${x}");
  form.btnAnalysisParamClick();
  // A text that does hold a placeholder replaces the list as a whole: five rows become one,
  // nothing is merged.
  QCOMPARE(GridRows(form), QStringList{"x|||"});
}

void GenParamFrmTest::emptyTemplateText() {
  TGenParamForm form;
  // A successful answer with an empty text, which must not be treated as a failed fetch.
  sim->Fault({{"path", "/sms/template/demo/SMS_04"}, {"status", 200}, {"body", R"({"content":""})"}, {"times", 1}});
  Id(form)->setText("SMS_04");
  Click(form, "btnGenOtherParam");
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
  QCOMPARE(GridRows(form), QStringList());
  // No message and no rows, yet a block with just the template code is copied.
  QCOMPARE(Clipboard(), QString(R"({"sms_template_code":"SMS_04"})"));
}

void GenParamFrmTest::resetClearsEverything() {
  TGenParamForm form;
  Id(form)->setText("SMS_04");
  Click(form, "btnGenOtherParam");
  // Confirms that there is something to clear before the reset is pressed.
  QCOMPARE(GridRows(form).size(), 5);
  Click(form, "btnReset");
  QCOMPARE(Id(form)->text(), QString());
  QCOMPARE(Box(form, "mmoContent")->toPlainText(), QString());
  QCOMPARE(Box(form, "mmoParam")->toPlainText(), QString());
  QCOMPARE(GridRows(form), QStringList());
  // The data behind the grid must be empty too, or old rows could find their way into the next
  // block.
  QCOMPARE(form.tbParams().Rows().size(), std::size_t(0));
  // A new template after the reset is fetched afresh.
  Id(form)->setText("SMS_02");
  Click(form, "btnGenOtherParam");
  // One fetch before the reset and one after it. The block holds the new template's single
  // placeholder and nothing of SMS_04.
  QCOMPARE(TemplateFetches(), 2);
  QCOMPARE(Clipboard(), QString(R"({"sms_template_code":"SMS_02","code":""})"));
}

QTEST_MAIN(GenParamFrmTest)
#include "GenParamFrmTest.moc"
