/*
 * Drives the record dialog through its own widgets against one simulated gateway, then compares
 * what the dialog shows with the requests that gateway received. The gateway is started and given
 * its records once; before each test its faults and request log are cleared and the global
 * settings go back to three records a page, so tests may change settings or inject faults freely.
 * A typical test fills in phone and type, clicks search, moves with the paging buttons, and reads
 * the state back as one text, as grid columns and as query pairs. Because the request log belongs
 * to the test and not to a form, its order and length count too.
 */
#include "forms/SMSRecordFrm.h"

#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Service/DialogTables.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace plovex;
using plovex::test::Child;
using plovex::test::GatewaySim;
using Json = nlohmann::json;

namespace {

QTableView* Grid(const TSMSRecordForm& form) { return Child<QTableView>(form, "StringGridBindSourceDB1"); }

// Row 0 of the grid's model holds the column titles, so records start at row 1 and a whole column
// read as text begins with its title.
QString Cell(const TSMSRecordForm& form, int row, int column) { return test::CellText(*Grid(form), row, column); }
QStringList Column(const TSMSRecordForm& form, int column) { return test::ColumnTexts(*Grid(form), column); }

// Labels and edit boxes are read through one name. The label is looked up with findChild because
// null is an expected result here: it means the name belongs to an edit box.
QString Text(const TSMSRecordForm& form, const QString& name) {
  if (auto* label = form.findChild<QLabel*>(name)) return label->text();
  return Child<QLineEdit>(form, name)->text();
}

void Click(const TSMSRecordForm& form, const QString& name) {
  QTest::mouseClick(Child<QPushButton>(form, name), Qt::LeftButton);
}

bool Enabled(const TSMSRecordForm& form, const QString& name) { return Child<QPushButton>(form, name)->isEnabled(); }

// The paging bar as one text: page box, labels, buttons, the form's counters.
QString PagingState(const TSMSRecordForm& form) {
  // The page box and the total label are joined without a space because the label brings its own
  // slash: "1" and "/3" give "1/3". Enabled states print as 1 or 0. Before the first answer the
  // count label is empty, which leaves two spaces in a row, as in "1/0  prev:1".
  return QString("%1%2 %3 prev:%4 next:%5 cur:%6 max:%7")
      .arg(Text(form, "edtCurPage"), Text(form, "lblTotalPage"), Text(form, "lblTotalCount"))
      .arg(Enabled(form, "btnPrePage"))
      .arg(Enabled(form, "btnNextPage"))
      .arg(form.CurPage())
      .arg(form.MaxPage());
}

// The remark carries the id, so a cell such as "备注6" tells which record a row came from. Fields
// that no caller varies are fixed here, and Seed() overrides them for a single record where it
// needs to.
Json Record(int id, const std::string& phone, const std::string& type, const std::string& date) {
  return Json{{"id", id},
              {"date", date},
              {"type", type},
              {"ip", "192.168.1.10"},
              {"resultMsg", "成功"},
              {"success", true},
              {"shopName", "演示门店"},
              {"model", "m"},
              {"content", "尊敬的张三会员，您本次消费88.00元。"},
              {"totalAmount", 1000},
              {"recNum", phone},
              {"remark", "备注" + std::to_string(id)}};
}

// Seven notices to 13700000001 (three pages of three), two codes to the same
// number and one notice to another.
Json Seed() {
  Json records = Json::array();
  // Dates rise with the ids, so newest first means descending ids. The date text puts one digit
  // after "2024-05-0", so this loop works only for ids up to 9.
  for (int id = 1; id <= 7; ++id)
    records.push_back(Record(id, "13700000001", "通知", "2024-05-0" + std::to_string(id) + "T10:00:00"));
  records.push_back(Record(8, "13700000001", "验证码", "2024-05-08T00:00:00"));
  records.push_back(Record(9, "13700000001", "验证码", "2024-05-09T10:00:00"));
  // The second number proves the phone filter: were this notice counted for 13700000001, the total
  // would be 8 instead of the 7 the paging tests expect.
  records.push_back(Record(10, "13900000002", "通知", "2024-05-10T10:00:00"));
  // Odd values: a long shop name, a failure, a null remark.
  records[6]["shopName"] = "一二三四五六七八九十一二三四五六七八九十超出";
  // Index 6 is id 7, the newest notice, so the odd values land in grid row 1 of a first page of
  // notices.
  records[6]["success"] = false;
  records[6]["remark"] = nullptr;
  return Json{{"records", records}};
}

// The query pairs of the record-list requests the gateway received.
QList<QUrlQuery> ListQueries(GatewaySim& sim) {
  // Arrival order is kept, so the query at index 0 belongs to the first list request since the log
  // was last cleared. Requests to other paths are left out.
  QList<QUrlQuery> queries;
  for (const auto& request : sim.Requests())
    if (request["path"] == "/sms/listDetail") {
      const QString target = QString::fromStdString(request["target"].get<std::string>());
      // Without a question mark indexOf gives -1, and mid(0) then passes on the whole target
      // instead of failing.
      queries << QUrlQuery(target.mid(target.indexOf('?') + 1));
    }
  return queries;
}

QStringList PagesAsked(GatewaySim& sim) {
  QStringList pages;
  for (const QUrlQuery& q : ListQueries(sim)) pages << q.queryItemValue("page");
  return pages;
}

} // namespace

// QtTest pairs each function with the one of the same name ending in _data and runs it once per
// row. init() and cleanup() surround every row, so rows don't see each other's settings, faults or
// requests.
class SMSRecordFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void openingState();
  void controls_data();
  void controls();
  void paging();
  void focusStaysOffThePhone_data();
  void focusStaysOffThePhone();
  void newSearchAsksPageOne();
  void changedPhoneKeepsThePage();
  void typeAndPhoneOnTheWire();
  void sameRequestAsTheCommandLine_data();
  void sameRequestAsTheCommandLine();
  void cells();
  void copyCell_data();
  void copyCell();
  void emptyPhone();
  void emptyBody();
  void errorsKeepThePreviousState_data();
  void errorsKeepThePreviousState();

private:
  void Search(TSMSRecordForm& form, const QString& phone, const QString& type = "通知");

  // Lives from initTestCase() to cleanupTestCase(). The records posted to it serve all tests, so a
  // test may change faults and the request log but must leave the records as seeded.
  std::unique_ptr<GatewaySim> sim;
};

void SMSRecordFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
  httplib::Client control("127.0.0.1", sim->Port());
  // The seed goes in over HTTP, through the simulator's own control path. If this check fails,
  // QtTest runs none of the test functions, which would otherwise all fail on missing records.
  const auto reply = control.Post("/__sim/state", Seed().dump(), "application/json");
  QVERIFY(reply && reply->status == 200);
}

void SMSRecordFrmTest::cleanupTestCase() { sim.reset(); }

void SMSRecordFrmTest::init() {
  // Three a page, so that the seven notices fill three pages.
  test::UseGatewaySim(*sim, "demo", "demo123", 3);
  sim->ClearFaults();
  sim->ClearRequests();
  // Tests check that no box appeared, or exactly one, so recording is started anew for each row
  // and ended in cleanup().
  TMessageBoxes::StartRecording();
}

void SMSRecordFrmTest::cleanup() {
  TMessageBoxes::StopRecording();
  // The settings are global. Putting the defaults back keeps a changed page size or password from
  // reaching the next test.
  SMSConfig() = TSMSConfig{};
}

void SMSRecordFrmTest::Search(TSMSRecordForm& form, const QString& phone, const QString& type) {
  Child<QLineEdit>(form, "lePhone")->setText(phone);
  // The combo box is editable, so setCurrentText also accepts a text missing from its list; the
  // typed-type tests rely on that. Both inputs must be set before the click, which sends the
  // request.
  Child<QComboBox>(form, "cbSmsTypes")->setCurrentText(type);
  Click(form, "btnSearch");
}

void SMSRecordFrmTest::openingState() {
  TSMSRecordForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.windowTitle(), QString("发送记录查询"));
  QCOMPARE(form.size(), QSize(1178, 556));
  QVERIFY(form.maximumSize().width() > 1178); // resizable
  QCOMPARE(form.font().pixelSize(), 11);

  // Before any query both paging buttons are on and the maximum is 1, although the label says
  // "/0". The first answer is what brings them into line.
  QCOMPARE(PagingState(form), QString("1/0  prev:1 next:1 cur:1 max:1"));
  auto* types = Child<QComboBox>(form, "cbSmsTypes");
  QVERIFY(types->isEditable());
  QCOMPARE(types->currentText(), QString("通知"));
  QStringList items;
  for (int i = 0; i < types->count(); ++i) items << types->itemText(i);
  QCOMPARE(items, (QStringList{"通知", "验证码", "营销"}));
  QCOMPARE(Child<QAction>(form, "N1")->text(), QString("复制选中单元格"));

  // The title row alone, the titles and widths of the columns.
  QTableView* grid = Grid(form);
  QCOMPARE(grid->model()->rowCount(), 1);
  // Titles and widths are compared with the shared column table instead of literals, so a column
  // changed there needs no change here.
  const auto columns = SMSRecordGridColumns();
  QCOMPARE(grid->model()->columnCount(), int(columns.size()));
  for (int c = 0; c < int(columns.size()); ++c) {
    QCOMPARE(Cell(form, 0, c), QString::fromStdString(columns[c].title));
    QCOMPARE(grid->columnWidth(c), columns[c].width);
  }
  QCOMPARE(Column(form, 0), QStringList{"编号"});
  QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 24);
  QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
  QVERIFY(grid->horizontalHeader()->sectionsMovable());
  // Opening the dialog must not query by itself.
  QVERIFY(ListQueries(*sim).isEmpty());

  // The grid fills the space between the panels, also after a resize.
  form.resize(1400, 700);
  // Retried, because the layout may follow the resize only once events are handled.
  // QRect::bottom() is top + height - 1, so a 700 pixel high form ends at 699.
  QTRY_COMPARE(Child<QWidget>(form, "Panel2")->geometry().bottom(), 699);
  // The upper panel is 73 high and covers rows 0 to 72, so the grid starts at 73. The lower one is
  // 52 high, so the grid ends at 699 - 52 = 647, directly above it.
  QCOMPARE(grid->geometry().top(), 73);
  QCOMPARE(grid->geometry().bottom(), 699 - 52);
  QCOMPARE(grid->width(), 1400);

  Click(form, "BitBtn1");
  QVERIFY(!form.isVisible());
}

// Positions are relative to the parent panel, not to the form. The texts are those of a freshly
// opened dialog, which is why the total reads "/0" and the count is empty.
void SMSRecordFrmTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry"); // width 0: as wide as its text needs
  QTest::addColumn<QString>("text");

  QTest::newRow("lePhone") << "lePhone"
                           << "Panel1" << QRect(70, 27, 125, 24) << "";
  QTest::newRow("lePhoneLabel") << "lePhoneLabel"
                                << "Panel1" << QRect(20, 30, 0, 17) << "手机号";
  QTest::newRow("cbSMSType") << "cbSMSType"
                             << "Panel1" << QRect(215, 30, 0, 17) << "类型";
  QTest::newRow("cbSmsTypes") << "cbSmsTypes"
                              << "Panel1" << QRect(251, 27, 89, 24) << "通知";
  QTest::newRow("btnSearch") << "btnSearch"
                             << "Panel1" << QRect(354, 21, 175, 33) << "查询最近短信记录";
  QTest::newRow("BitBtn1") << "BitBtn1"
                           << "Panel1" << QRect(555, 21, 115, 33) << "关闭";
  QTest::newRow("btnPrePage") << "btnPrePage"
                              << "Panel2" << QRect(424, 6, 81, 35) << "上一页";
  QTest::newRow("edtCurPage") << "edtCurPage"
                              << "Panel2" << QRect(524, 13, 32, 24) << "1";
  QTest::newRow("lblTotalPage") << "lblTotalPage"
                                << "Panel2" << QRect(562, 16, 0, 17) << "/0";
  QTest::newRow("btnNextPage") << "btnNextPage"
                               << "Panel2" << QRect(618, 6, 79, 35) << "下一页";
  QTest::newRow("lblTotalCount") << "lblTotalCount"
                                 << "Panel2" << QRect(1040, 16, 0, 17) << "";
}

void SMSRecordFrmTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  TSMSRecordForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* widget = Child<QWidget>(form, name);
  // Checked before the position, since pos() means nothing without knowing which panel it is
  // measured from.
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  QCOMPARE(widget->font().pixelSize(), 13);
  QCOMPARE(widget->pos(), geometry.topLeft());
  if (geometry.width() > 0) {
    QCOMPARE(widget->size(), geometry.size());
  } else {
    // Nothing of the text is cut off.
    auto* label = qobject_cast<QLabel*>(widget);
    QVERIFY(label);
    // Two labels change after a query, so their opening text says little about the room they need.
    // They are measured with a large value instead: the count label is empty at first but must
    // hold "总数量:1000000".
    const QString longest = name == "lblTotalCount" ? "总数量:1000000" : name == "lblTotalPage" ? "/10000" : text;
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(longest));
  }
  // Each cast gives null for a widget of another class, so a row is compared only by the line that
  // fits its kind.
  if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
  if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), text);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) QCOMPARE(combo->currentText(), text);
  QCOMPARE(Child<QWidget>(form, parent)->height(), parent == "Panel1" ? 73 : 52);
}

void SMSRecordFrmTest::paging() {
  TSMSRecordForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Search(form, "13700000001");
  // Newest first: 7 6 5 | 4 3 2 | 1.
  QCOMPARE(PagingState(form), QString("1/3 总数量:7 prev:0 next:1 cur:1 max:3"));
  QCOMPARE(Column(form, 0), (QStringList{"编号", "7", "6", "5"}));

  Click(form, "btnNextPage");
  QCOMPARE(PagingState(form), QString("2/3 总数量:7 prev:1 next:1 cur:2 max:3"));
  QCOMPARE(Column(form, 0), (QStringList{"编号", "4", "3", "2"}));

  Click(form, "btnNextPage");
  QCOMPARE(PagingState(form), QString("3/3 总数量:7 prev:1 next:0 cur:3 max:3"));
  QCOMPARE(Column(form, 0), (QStringList{"编号", "1"}));

  // Past the last page the same page is asked again.
  form.btnNextPageClick();
  // The handler was called directly because the button is off on page 3 and would ignore a click.
  // The page stays within its maximum, yet a request is still sent.
  QCOMPARE(PagingState(form), QString("3/3 总数量:7 prev:1 next:0 cur:3 max:3"));

  Click(form, "btnPrePage");
  Click(form, "btnPrePage");
  QCOMPARE(PagingState(form), QString("1/3 总数量:7 prev:0 next:1 cur:1 max:3"));
  // Before the first page, page 1 again.
  form.btnPrePageClick();
  QCOMPARE(PagingState(form), QString("1/3 总数量:7 prev:0 next:1 cur:1 max:3"));
  QCOMPARE(Column(form, 0), (QStringList{"编号", "7", "6", "5"}));
  // In order: the search, two steps forward, the direct call that repeats 3, two steps back, and
  // the direct call that repeats 1. Seven requests in all, so the clamped calls are not silently
  // skipped.
  QCOMPARE(PagesAsked(*sim), (QStringList{"1", "2", "3", "3", "2", "1", "1"}));

  // One page holding everything: both buttons off.
  SMSConfig().pageSize = 10;
  // The page size is read when a query is made, so the form already open picks up the change.
  // Seven records at ten a page give one page.
  Search(form, "13700000001");
  QCOMPARE(PagingState(form), QString("1/1 总数量:7 prev:0 next:0 cur:1 max:1"));
  // Seven records and the title row.
  QCOMPARE(Grid(form)->model()->rowCount(), 8);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void SMSRecordFrmTest::focusStaysOffThePhone_data() {
  QTest::addColumn<int>("pageSize");
  QTest::addColumn<QStringList>("presses"); // after the search; the last one turns its button off
  QTest::addColumn<bool>("byKeyboard");
  QTest::addColumn<QString>("focus"); // where the focus ends; empty: the dialog itself
  QTest::newRow("next onto the last page, keys")
      << 3 << QStringList{"btnNextPage", "btnNextPage"} << true << "btnPrePage";
  QTest::newRow("next onto the last page, mouse")
      << 3 << QStringList{"btnNextPage", "btnNextPage"} << false << "btnPrePage";
  QTest::newRow("previous onto the first page")
      << 3 << QStringList{"btnNextPage", "btnPrePage"} << true << "btnNextPage";
  // Pressed without a search before it: the form opens with both buttons on, and this press makes
  // the first query. Its single page turns both off, so neither button can take the focus.
  QTest::newRow("one page: both go off") << 10 << QStringList{"btnNextPage"} << true << "";
}

// A paging button pressed into going off must not hand the keyboard to the
// phone box (its text selected, so the next key would replace the number).
void SMSRecordFrmTest::focusStaysOffThePhone() {
  QFETCH(int, pageSize);
  QFETCH(QStringList, presses);
  QFETCH(bool, byKeyboard);
  QFETCH(QString, focus);
  SMSConfig().pageSize = pageSize;
  TSMSRecordForm form;
  form.show();
  // Waits for an active window, not merely an exposed one, because QApplication::focusWidget() is
  // null while the application has no active window.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  auto* phone = Child<QLineEdit>(form, "lePhone");
  phone->setText("13700000001");
  if (pageSize == 3) Click(form, "btnSearch"); // with one page both buttons stay on until a query
  for (const QString& name : presses) {
    auto* button = Child<QPushButton>(form, name);
    QVERIFY2(button->isEnabled(), qPrintable(name));
    if (byKeyboard) {
      // The button must hold the focus before Space is sent, as it would for a keyboard user; the
      // question is where the focus goes once the button is turned off.
      button->setFocus(Qt::TabFocusReason);
      QTest::keyClick(button, Qt::Key_Space);
    } else {
      QTest::mouseClick(button, Qt::LeftButton);
    }
  }
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  // The precondition of the whole test: if the last press had left its button on, the focus would
  // have had no reason to move.
  QVERIFY(!Child<QPushButton>(form, presses.last())->isEnabled());
  QWidget* expected = focus.isEmpty() ? static_cast<QWidget*>(&form) : Child<QWidget>(form, focus);
  QCOMPARE(QApplication::focusWidget(), expected);
  // The number being unchanged is not enough. Selected text would be replaced by the next key, so
  // the selection is checked before that key is sent.
  QVERIFY(!phone->hasSelectedText());
  QCOMPARE(phone->text(), QString("13700000001"));
  // The next key goes where the focus is, not into the number.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_5);
  QCOMPARE(phone->text(), QString("13700000001"));
}

void SMSRecordFrmTest::newSearchAsksPageOne() {
  TSMSRecordForm form;
  // The form is never shown here. Clicks sent by QTest reach its buttons all the same, and nothing
  // in this test depends on focus or layout.
  Search(form, "13700000001");
  Click(form, "btnNextPage");
  Click(form, "btnNextPage");
  QCOMPARE(form.CurPage(), 3);
  Search(form, "13700000001");
  QCOMPARE(PagingState(form), QString("1/3 总数量:7 prev:0 next:1 cur:1 max:3"));
  // The last entry is 1, not 3: a search starts over even with the same phone and type, while the
  // paging buttons go on from the current page.
  QCOMPARE(PagesAsked(*sim), (QStringList{"1", "2", "3", "1"}));
}

void SMSRecordFrmTest::changedPhoneKeepsThePage() {
  TSMSRecordForm form;
  Search(form, "13700000001");
  // The box is changed without a new search. The next click reads the phone afresh but still moves
  // on from page 1, so the request asks for page 2 of "137".
  Child<QLineEdit>(form, "lePhone")->setText("137");
  Click(form, "btnNextPage");
  const QList<QUrlQuery> queries = ListQueries(*sim);
  QCOMPARE(queries.size(), 2);
  QCOMPARE(queries[1].queryItemValue("phone"), QString("137"));
  QCOMPARE(queries[1].queryItemValue("page"), QString("2"));
}

void SMSRecordFrmTest::typeAndPhoneOnTheWire() {
  TSMSRecordForm form;
  SMSConfig().pageSize = 20;
  Search(form, "13700000001", "验证码");
  // Codes 8 and 9 only; the seven notices to the same number are filtered out by type.
  QCOMPARE(Column(form, 0), (QStringList{"编号", "9", "8"}));
  QCOMPARE(Column(form, 3), (QStringList{"类型", "验证码", "验证码"}));

  // A typed type is sent as typed; nothing of that type exists.
  Search(form, "13700000001", "自定义");
  // An answer with no records gives a maximum of 0 and turns both buttons off, while the current
  // page stays at 1.
  QCOMPARE(PagingState(form), QString("1/0 总数量:0 prev:0 next:0 cur:1 max:0"));
  QCOMPARE(Grid(form)->model()->rowCount(), 1);

  const auto requests = sim->Requests();
  // Counts requests to every path, so the dialog sends exactly one per search and nothing besides.
  QCOMPARE(requests.size(), std::size_t(2));
  const std::string target = requests[0]["target"];
  // Pins the order of the parameters, the empty sort fields that are sent all the same, and the
  // type as percent-encoded UTF-8.
  QCOMPARE(QString::fromStdString(target),
           QString("/sms/listDetail?phone=13700000001&smsType=%E9%AA%8C%E8%AF%81%E7%A0%81&username=demo"
                   "&password=demo123&page=1&sortExpression=&sortDirection=&size=20"));
  QCOMPARE(ListQueries(*sim)[1].queryItemValue("smsType", QUrl::FullyDecoded), QString("自定义"));
}

void SMSRecordFrmTest::sameRequestAsTheCommandLine_data() {
  QTest::addColumn<QString>("phone");
  QTest::addColumn<QString>("type");
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("pageSize");
  QTest::addColumn<QString>("password");

  QTest::newRow("notice, first page") << "13700000001"
                                      << "通知" << 1 << 3 << "demo123";
  QTest::newRow("third page") << "13700000001"
                              << "通知" << 3 << 3 << "demo123";
  QTest::newRow("code, large page") << "13700000001"
                                    << "验证码" << 1 << 500 << "demo123";
  QTest::newRow("typed type, no size") << "13700000001"
                                       << "自定义 类型" << 1 << 0 << "demo123";
  // Characters with a meaning in a URL. Left unescaped, "&page=9" would read as another page
  // parameter and "#" would cut off the rest, so both senders must escape them, and in the same
  // way.
  QTest::newRow("odd phone and password") << "+86 137&page=9#x"
                                          << "营销" << 1 << 20 << "p&w=d 密?";
}

// The dialog and plovex-cli records ask the gateway the same thing for the
// same phone, type, page and settings, byte for byte.
void SMSRecordFrmTest::sameRequestAsTheCommandLine() {
  QFETCH(QString, phone);
  QFETCH(QString, type);
  QFETCH(int, page);
  QFETCH(int, pageSize);
  QFETCH(QString, password);
  SMSConfig().pageSize = pageSize;
  SMSConfig().account.password = password.toStdString();

  // Keeps overwriting, so the last list request wins. Paging to page 3 sends three, and only the
  // third matches what the command line asks for. With no such request the result stays null.
  const auto lastListRequest = [this] {
    Json last;
    for (const auto& request : sim->Requests())
      if (request["path"] == "/sms/listDetail")
        last = Json{{"method", request["method"]}, {"target", request["target"]}, {"body", request["body"]}};
    return last;
  };

  {
    TSMSRecordForm form;
    Search(form, phone, type);
    // The dialog can't jump to a page, so it walks there: page 3 takes two clicks, page 1 none.
    for (int p = 1; p < page; ++p) Click(form, "btnNextPage");
    QCOMPARE(form.CurPage(), page);
  }
  const Json fromDialog = lastListRequest();
  QVERIFY(!fromDialog.is_null());

  // Without this, a command line that sent nothing would leave the dialog's request as the last
  // one, and the comparison would pass for nothing.
  sim->ClearRequests();
  test::TempDir dir;
  // The command line is a separate process and can't see the settings in memory, so they are
  // written to the folder it is told to use, with this row's page size and password in them.
  test::WriteAll(dir.File("SMS.json"), GetSMSConfig().ToJsonText());
  const test::ProcessResult cli =
      test::RunProcess({PLOVEX_CLI_PATH, "--dir", dir.Path(), "records", phone.toStdString(), "--type",
                        type.toStdString(), "--page", std::to_string(page)},
                       "", "", 60000);
  // The test is about the request, not its outcome, so either exit code will do. Any other code
  // fails with the program's error output as the message.
  QVERIFY2(cli.exitCode == 0 || cli.exitCode == 1, cli.err.c_str());
  const Json fromCli = lastListRequest();
  QCOMPARE(QString::fromStdString(fromDialog.dump()), QString::fromStdString(fromCli.dump()));
}

void SMSRecordFrmTest::cells() {
  TSMSRecordForm form;
  Search(form, "13700000001");
  // The date is shown in the system's regional format, so the expected text is built from the same
  // formats and doesn't depend on the machine's locale.
  const TDateTimeFormats formats = RegionalDateTimeFormats(QLocale::system());
  const QString date = QString::fromStdString(FormatLocaleDateTime(EncodeDateTime({2024, 5, 7, 10, 0, 0}), formats));
  QStringList row1;
  for (int c = 0; c < Grid(form)->model()->columnCount(); ++c) row1 << Cell(form, 1, c);
  // Row 1 is record 7 with its odd values: the failure reads "否", the 22 characters of the shop
  // name are cut to 20, losing "超出", and the null remark becomes an empty cell.
  QCOMPARE(row1, (QStringList{"7", "13700000001", date, "通知", "192.168.1.10", "成功", "否",
                              "一二三四五六七八九十一二三四五六七八九十", "尊敬的张三会员，您本次消费88.00元。", "1000",
                              ""}));
  QCOMPARE(Cell(form, 2, 6), QString("是"));
  QCOMPARE(Cell(form, 2, 10), QString("备注6"));
  // The expected date comes from the program's own formatter, so a literal is compared as well
  // where the locale makes the result known.
  if (QLocale::system().language() == QLocale::C) QCOMPARE(date, QString("2024-05-07 10:00:00"));
}

void SMSRecordFrmTest::copyCell_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("text");
  // The title row belongs to the model, so titles can be copied like any other cell.
  QTest::newRow("title 编号") << 0 << 0 << "编号";
  QTest::newRow("title 备注") << 0 << 10 << "备注";
  QTest::newRow("phone") << 2 << 1 << "13700000001";
  QTest::newRow("success") << 1 << 6 << "否";
}

void SMSRecordFrmTest::copyCell() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(QString, text);
  TSMSRecordForm form;
  Search(form, "13700000001");
  // A known text first, so that a copy that did nothing can't pass on what an earlier row left
  // behind.
  QGuiApplication::clipboard()->setText("before");
  QTableView* grid = Grid(form);
  grid->setCurrentIndex(grid->model()->index(row, column));
  Child<QAction>(form, "N1")->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), text);
  // The copied text is also shown, in exactly one message box.
  QCOMPARE(TMessageBoxes::Recorded(), QStringList{text});
}

void SMSRecordFrmTest::emptyPhone() {
  TSMSRecordForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Click(form, "btnSearch");
  QCOMPARE(form.BalloonHint1()->Description(), QString("手机号码为空"));
  // The hint may not be visible right after the click, so pending counts as well; the next check
  // waits until it really shows.
  QVERIFY(form.BalloonHint1()->IsPending() || form.BalloonHint1()->IsShowing());
  QTRY_VERIFY(form.BalloonHint1()->IsShowing());
  auto* phone = Child<QLineEdit>(form, "lePhone");
  // The tip points at the middle of the phone box's lower edge, in screen coordinates.
  QCOMPARE(form.BalloonHint1()->StemTip(), phone->mapToGlobal(QPoint(phone->width() / 2, phone->height())));
  QCOMPARE(PagingState(form), QString("1/0  prev:1 next:1 cur:1 max:1"));
  QVERIFY(ListQueries(*sim).isEmpty());

  // On "下一页" the page has moved before the phone is looked at.
  Search(form, "13700000001");
  phone->clear();
  // Hidden first, or the check after the click could pass on the hint from the earlier search.
  form.BalloonHint1()->HideHint();
  Click(form, "btnNextPage");
  // The page counter and its box have moved to 2, but the buttons still suit page 1, with previous
  // off, because no answer came to update them.
  QCOMPARE(PagingState(form), QString("2/3 总数量:7 prev:0 next:1 cur:2 max:3"));
  QVERIFY(form.BalloonHint1()->IsPending() || form.BalloonHint1()->IsShowing());
  // The one request is the search; the click with the empty phone sent none. The grid therefore
  // keeps its title row and three records.
  QCOMPARE(ListQueries(*sim).size(), 1);
  QCOMPARE(Grid(form)->model()->rowCount(), 4);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void SMSRecordFrmTest::emptyBody() {
  TSMSRecordForm form;
  Search(form, "13700000001");
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", ""}});
  Click(form, "btnNextPage");
  // An empty body with status 200 is not reported as an error. Both totals become -1, both buttons
  // are on and the old records are gone, unlike the failures tested below, which keep them.
  QCOMPARE(PagingState(form), QString("2/-1 总数量:-1 prev:1 next:1 cur:2 max:-1"));
  QCOMPARE(Column(form, 0), QStringList{"编号"});
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void SMSRecordFrmTest::errorsKeepThePreviousState_data() {
  QTest::addColumn<QByteArray>("fault"); // JSON
  QTest::addColumn<QString>("message");  // part of the error box's text

  // The body is itself JSON held in a JSON string, hence the escaped quotes. The path is left out
  // because the test adds it.
  QTest::newRow("gateway error") << QByteArray(R"({"status":401,"body":"{\"status\":401,\"error\":\"Unauthorized\",)"
                                               R"(\"message\":\"用户名或密码错误\",\"path\":\"/sms/listDetail\"}"})")
                                 << "用户名或密码错误";
  // The error box never shows the password a gateway quotes from the query.
  QTest::newRow("gateway error quoting the query")
      << QByteArray(R"({"status":400,"body":"{\"error\":\"Bad Request\",\"exception\":\"x\",)"
                    R"(\"message\":\"bad\",\"path\":\"/sms/listDetail?username=demo&password=demo123\"}"})")
      << "短信网关不接受这个请求, 请检查短信内容和设置(网关: bad)";
  QTest::newRow("server failure") << QByteArray(R"({"status":503,"body":"down"})") << "503";
  QTest::newRow("not JSON") << QByteArray(R"({"status":200,"body":"<html>hi</html>","contentType":"text/html"})")
                            << "短信网关的应答不是有效的JSON";
  QTest::newRow("no content array") << QByteArray(R"({"status":200,"body":"{\"sendMessageDTOS\":{\"first\":true}}"})")
                                    << "短信网关的应答缺少sendMessageDTOS.content";
  // The date is a number where text is expected. The message must contain that value, so the box
  // tells which one was rejected.
  QTest::newRow("date not text")
      << QByteArray(R"({"status":200,"body":"{\"sendMessageDTOS\":{\"content\":[{\"id\":1,\"date\":20240520}],)"
                    R"(\"first\":true,\"last\":true,\"totalPages\":1,\"totalElements\":1}}"})")
      << "20240520";
}

void SMSRecordFrmTest::errorsKeepThePreviousState() {
  QFETCH(QByteArray, fault);
  QFETCH(QString, message);
  TSMSRecordForm form;
  Search(form, "13700000001");
  const QStringList before = Column(form, 0);

  Json f = Json::parse(fault.toStdString());
  f["path"] = "/sms/listDetail";
  // Set after the search, so the first page loads normally and there is a state to keep.
  sim->Fault(f);
  Click(form, "btnNextPage");
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded().front().contains(message), qPrintable(TMessageBoxes::Recorded().front()));
  QVERIFY(!TMessageBoxes::Recorded().front().contains("demo123"));
  // The button moved the page; everything the answer would have set stays.
  QCOMPARE(PagingState(form), QString("2/3 总数量:7 prev:0 next:1 cur:2 max:3"));
  QCOMPARE(Column(form, 0), before);

  // Still usable.
  Click(form, "btnNextPage");
  // The fault has served its one request, so this answer is real. The counter already stood at 2,
  // so the click asks for page 3, and page 2 is never shown.
  QCOMPARE(PagingState(form), QString("3/3 总数量:7 prev:1 next:0 cur:3 max:3"));
  QCOMPARE(Column(form, 0), (QStringList{"编号", "1"}));
}

// The class is declared in a source file, so the moc output has to be included after it; the macro
// supplies a main() with the QApplication that widgets need.
QTEST_MAIN(SMSRecordFrmTest)
#include "SMSRecordFrmTest.moc"
