/*
 * Drives a TSMSLogForm window against a SQLite store in a temporary folder and checks what reaches
 * its grid, the clipboard and the message boxes. The tests share one store and its seeded rows,
 * while each that needs a window makes its own. Search() fills in the fields and clicks the query
 * button; the other helpers read the grid back as text, caption row included. A test that opens
 * another store file must put sms.db3 back itself, because the clean-up after each test acts only
 * when no store is open at all.
 */
#include "forms/SMSLogFrm.h"

#include "DB/SQLLite.h"
#include "GuiTestSupport.h"
#include "Platform/DateTime.h"
#include "Service/DialogTables.h"
#include "TestSupport.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <sqlite3.h>

#include <filesystem>
#include <memory>

using namespace plovex;
using plovex::test::Child;
using plovex::test::TempDir;

namespace {

QTableView* Grid(const TSMSLogForm& form) { return Child<QTableView>(form, "StringGrid1"); }

QString Cell(const TSMSLogForm& form, int row, int column) { return test::CellText(*Grid(form), row, column); }
// The list starts with the caption row, so callers drop it with mid(1) before comparing phones.
QStringList Column(const TSMSLogForm& form, int column) { return test::ColumnTexts(*Grid(form), column); }

// Taken from the program's own caption list, so comparing row 0 with it shows that the captions
// are in place, not what they say; copyCell_data spells out two of them.
QStringList Captions() {
  QStringList captions;
  for (const std::string& c : SMSLogGridCaptions()) captions << QString::fromStdString(c);
  return captions;
}

// Row 0 holds the captions, so grid row n shows entry n - 1 of SMSLogs().
QStringList RowTexts(const TSMSLogForm& form, int row) {
  QStringList texts;
  for (int column = 0; column < Grid(form)->model()->columnCount(); ++column) texts << Cell(form, row, column);
  return texts;
}

// Gives local time to the whole second; text in another layout gives an invalid QDateTime.
QDateTime At(const QString& text) { return QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss"); }

// Callers read the grid straight after this returns, so they rely on the query running within the
// click.
void Search(TSMSLogForm& form, const QString& start, const QString& end, const QString& phone) {
  Child<QDateTimeEdit>(form, "dtpStartTime")->setDateTime(At(start));
  Child<QDateTimeEdit>(form, "dtpEndTime")->setDateTime(At(end));
  Child<QLineEdit>(form, "lePhoneNum")->setText(phone);
  QTest::mouseClick(Child<QPushButton>(form, "btnQuery"), Qt::LeftButton);
}

// An "OK" row has consistent amounts, 100 in total less 3 sent leaves 97, the figure its message
// also carries; other states have zeros. A lastSendDate of 0 stands for unknown.
TSQLSMSLog Row(const std::string& phone, const QString& when, const std::string& state, TDateTime lastSendDate) {
  const QDateTime at = At(when);
  TSQLSMSLog r;
  r.phone = phone;
  r.content = R"({"sms_template_code":"SMS_01","name":"张三"})";
  r.datetime = EncodeDateTime(
      {at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute(), at.time().second()});
  r.state = state;
  r.msg = state == "OK" ? R"(正常:{"message":"","amount":97})" : "处理失败:";
  r.totalAmount = state == "OK" ? 100 : 0;
  r.sendAmount = state == "OK" ? 3 : 0;
  r.amount = state == "OK" ? 97 : 0;
  r.lastSendDate = lastSendDate;
  return r;
}

// Renames the store's table behind its back, so that its queries fail.
void RenameTable(const std::string& file, const char* from, const char* to) {
  // A connection of its own, beside the one the store holds on the same file; the timeout lets it
  // wait up to five seconds for a lock instead of failing at once.
  sqlite3* db = nullptr;
  QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  // SQL cannot take a table name as a bound parameter, so the names are pasted in; callers pass
  // fixed literals.
  const std::string sql = std::string("ALTER TABLE ") + from + " RENAME TO " + to;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // QVERIFY2 returns from the function when it fails, so the text is copied, SQLite's buffer freed
  // and the connection closed before the result is checked.
  const QString message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

} // namespace

// QtTest runs initTestCase and cleanupTestCase once, but init and cleanup around each test and
// each row of a _data table.
class SMSLogFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void openingState();
  void windowAndRowsReadOneClock();
  void search_data();
  void search();
  void cellTexts();
  void copyCell_data();
  void copyCell();
  void contextMenu();
  void rejectedQuery();
  void storeNotOpen();
  void storeOpenedAgainOnceItCanBe();

private:
  // Held by pointer so that cleanupTestCase can delete the folder at a chosen moment, after the
  // store is closed.
  std::unique_ptr<TempDir> storeDir;
  std::vector<TSQLSMSLog> seeded;
};

void SMSLogFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  storeDir = std::make_unique<TempDir>();
  OpenSMSLogStore(storeDir->File("sms.db3"));
  QVERIFY(SMSLogStore());
  const TDateTime known = EncodeDateTime({2019, 5, 1, 8, 0, 0});
  // The times sit on the edges the searches probe: one second before midnight, midnight itself,
  // and 08:30:15 next to 08:30:16. 13900000138 contains 138 without starting with it. The rows are
  // in time order, as are the phones the searches expect.
  seeded = {
      Row("13800000001", "2019-04-30 23:59:59", "OK", known), // before the day
      Row("13800000001", "2019-05-01 00:00:00", "OK", known), Row("13911112222", "2019-05-01 08:30:15", "FAIL", 0),
      Row("13900000138", "2019-05-01 08:30:16", "OK", known), Row("13812345678", "2019-05-01 12:00:00", "FAIL", 0),
      Row("15000000000", "2019-05-02 00:00:00", "OK", known), // after the day
  };
  // These pointers go into seeded, so they are taken only once it is filled; growing it afterwards
  // would leave them dangling.
  std::vector<TSQLSMSLog*> rows;
  for (auto& r : seeded) rows.push_back(&r);
  QCOMPARE(SMSLogStore()->AddSendSMSMessage(rows), kStoreWritten);
}

void SMSLogFrmTest::cleanupTestCase() {
  // Closed before its folder is removed: Windows does not normally delete a file that is still
  // open.
  CloseSMSLogStore();
  storeDir.reset();
}

// Tests compare the whole recorded list, so each has to start with an empty one.
void SMSLogFrmTest::init() { TMessageBoxes::StartRecording(); }

void SMSLogFrmTest::cleanup() {
  TMessageBoxes::StopRecording();
  // storeNotOpen leaves the store closed, and a failed check can end a test early; the next test
  // still needs the seeded rows.
  if (!SMSLogStore()) OpenSMSLogStore(storeDir->File("sms.db3"));
}

// The window reads local time through Qt, the rows are written with the
// core's: one clock, whatever TZ the program was started with (on Windows
// the C runtime would read a TZ the Windows zone does not agree with).
// Zones differ by a quarter of an hour at least.
void SMSLogFrmTest::windowAndRowsReadOneClock() {
  const CivilDateTime c = DecodeDateTime(NowLocal());
  const QDateTime window = QDateTime::currentDateTime();
  const QDateTime rows(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
  // Ten minutes is less than the quarter hour between zones, yet ample for a slow run: clocks one
  // hour apart differ by 3600 seconds against a limit of 600.
  QVERIFY2(qAbs(rows.secsTo(window)) < 10 * 60,
           qPrintable(rows.toString(Qt::ISODate) + " / " + window.toString(Qt::ISODate)));
}

void SMSLogFrmTest::openingState() {
  // A fixed "now" makes the opening range predictable: one day either side, so 1 May 10:00 gives
  // 30 April 10:00 to 2 May 10:00.
  TSMSLogForm form(At("2019-05-01 10:00:00"));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.windowTitle(), QString("日志记录"));
  QCOMPARE(form.size(), QSize(979, 476));

  for (const char* name : {"dtpStartTime", "dtpEndTime"})
    QCOMPARE(Child<QDateTimeEdit>(form, name)->displayFormat(), QString("yyyy-MM-dd HH:mm:ss"));
  QCOMPARE(Child<QDateTimeEdit>(form, "dtpStartTime")->text(), QString("2019-04-30 10:00:00"));
  QCOMPARE(Child<QDateTimeEdit>(form, "dtpEndTime")->text(), QString("2019-05-02 10:00:00"));
  QCOMPARE(Child<QLineEdit>(form, "lePhoneNum")->text(), QString());
  QCOMPARE(Child<QLabel>(form, "StaticText1")->text(), QString("»»»»"));
  QCOMPARE(Child<QLabel>(form, "lePhoneNumLabel")->text(), QString("手机号"));
  QCOMPARE(Child<QPushButton>(form, "btnQuery")->text(), QString("查询"));
  QCOMPARE(Child<QPushButton>(form, "BitBtn1")->text(), QString("关闭"));
  QCOMPARE(Child<QWidget>(form, "Panel1")->height(), 57);
  QCOMPARE(Child<QAction>(form, "N1")->text(), QString("复制选中单元格"));

  // Unbound until the first query: the caption row alone says what will come.
  QTableView* grid = Grid(form);
  QCOMPARE(grid->model()->rowCount(), 1);
  QCOMPARE(RowTexts(form, 0), Captions());
  QCOMPARE(grid->model()->columnCount(), 9);
  // Null means no result at all; a query that matches nothing gives a list that is there but
  // empty.
  QVERIFY(!form.SMSLogs());
  QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
  QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectItems);
  QVERIFY(grid->showGrid());
  QVERIFY(grid->verticalHeader()->isHidden());
  QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 24);
  QCOMPARE(grid->horizontalHeader()->defaultSectionSize(), 128);
  QVERIFY(grid->horizontalHeader()->sectionsMovable());
  QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  // QRect::bottom() is the last pixel row inside the rectangle, so the grid starts one below the
  // panel's and ends at 475 in a form 476 high.
  QCOMPARE(grid->geometry().top(), Child<QWidget>(form, "Panel1")->geometry().bottom() + 1);
  QCOMPARE(grid->geometry().bottom(), form.height() - 1);

  QTest::mouseClick(Child<QPushButton>(form, "BitBtn1"), Qt::LeftButton);
  QVERIFY(!form.isVisible());
  QCOMPARE(form.result(), int(QDialog::Rejected));
}

void SMSLogFrmTest::search_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("end");
  QTest::addColumn<QString>("phone");
  QTest::addColumn<QStringList>("phones"); // column 1 below the caption row

  const QString dayStart = "2019-05-01 00:00:00", dayEnd = "2019-05-01 23:59:59";
  QTest::newRow("whole day, every phone")
      << dayStart << dayEnd << "" << QStringList{"13800000001", "13911112222", "13900000138", "13812345678"};
  QTest::newRow("prefix 138, not 138 further on")
      << dayStart << dayEnd << "138" << QStringList{"13800000001", "13812345678"};
  // Two 139 phones lie one second apart: the end at 08:30:15 keeps the first and leaves out
  // 13900000138 at 08:30:16.
  QTest::newRow("end inclusive to the second") << dayStart << "2019-05-01 08:30:15"
                                               << "139" << QStringList{"13911112222"};
  QTest::newRow("both days' edges") << "2019-04-30 23:59:59"
                                    << "2019-05-02 00:00:00"
                                    << "" << QStringList{"13800000001", "13800000001", "13911112222",
                                                         "13900000138", "13812345678", "15000000000"};
  QTest::newRow("nothing matches") << dayStart << dayEnd << "177" << QStringList{};
  // A reversed range is neither swapped nor reported; it finds nothing.
  QTest::newRow("end before start") << dayEnd << dayStart << "" << QStringList{};
  // The leading space counts as part of the prefix, and no stored phone begins with one.
  QTest::newRow("phone text not trimmed") << dayStart << dayEnd << " 138" << QStringList{};
}

void SMSLogFrmTest::search() {
  QFETCH(QString, start);
  QFETCH(QString, end);
  QFETCH(QString, phone);
  QFETCH(QStringList, phones);
  TSMSLogForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // A first query that finds everything, so the second must replace it.
  Search(form, "2000-01-01 00:00:00", "2100-01-01 00:00:00", "");
  QCOMPARE(Grid(form)->model()->rowCount(), int(seeded.size()) + 1);

  Search(form, start, end, phone);
  QCOMPARE(RowTexts(form, 0), Captions());
  QCOMPARE(Column(form, 0).mid(1), phones);
  // Holds for the rows that expect no phones too: an empty result is still a result.
  QVERIFY(form.SMSLogs());
  QCOMPARE(form.SMSLogs()->size(), std::size_t(phones.size()));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void SMSLogFrmTest::cellTexts() {
  TSMSLogForm form;
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "139");
  QCOMPARE(Grid(form)->model()->rowCount(), 3);

  // Date formats follow the machine's locale, so the expected texts are built with the same
  // formats; literal texts are compared only under the C locale.
  const TDateTimeFormats formats = RegionalDateTimeFormats(QLocale::system());
  for (int row = 1; row <= 2; ++row) {
    QStringList expected;
    for (const std::string& text : SMSLogCellTexts((*form.SMSLogs())[row - 1], formats))
      expected << QString::fromStdString(text);
    QCOMPARE(RowTexts(form, row), expected);
  }
  const QString zeroDate = QString::fromStdString(FormatDateTime(0, formats.shortDate));
  // Grid row 1 is the FAIL entry of 13911112222, seeded with a lastSendDate of 0, which shows as
  // day zero in the short date format.
  QCOMPARE(Cell(form, 1, 7), zeroDate); // unknown lastSendDate
  if (QLocale::system().language() == QLocale::C) {
    QCOMPARE(zeroDate, QString("1899-12-30"));
    QCOMPARE(RowTexts(form, 2),
             (QStringList{"13900000138", "2019-05-01 08:30:16", "OK", R"(正常:{"message":"","amount":97})", "100", "3",
                          "97", "2019-05-01 08:00:00", R"({"sms_template_code":"SMS_01","name":"张三"})"}));
  }
}

void SMSLogFrmTest::copyCell_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("text");
  // Captions are ordinary cells of row 0, so they can be copied like the rest.
  QTest::newRow("caption 手机号") << 0 << 0 << "手机号";
  QTest::newRow("caption 上次发送") << 0 << 7 << "上次发送";
  QTest::newRow("phone") << 2 << 0 << "13812345678";
  QTest::newRow("content") << 1 << 8 << R"({"sms_template_code":"SMS_01","name":"张三"})";
}

void SMSLogFrmTest::copyCell() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(QString, text);
  TSMSLogForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "138");
  QTableView* grid = Grid(form);
  // A known text, so that a copy that did nothing cannot pass on what an earlier test left behind.
  QGuiApplication::clipboard()->setText("before");

  // A range is selected; only the current cell counts.
  grid->setCurrentIndex(grid->model()->index(row, column));
  // Select adds to the selection without moving the current index, so all 27 cells are selected
  // while the current cell stays at row and column.
  grid->selectionModel()->select(QItemSelection(grid->model()->index(0, 0), grid->model()->index(2, 8)),
                                 QItemSelectionModel::Select);
  Child<QAction>(form, "N1")->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), text);
  QCOMPARE(TMessageBoxes::Recorded(), QStringList{text});
}

void SMSLogFrmTest::contextMenu() {
  TSMSLogForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  QTableView* grid = Grid(form);
  // visualRect gives viewport coordinates, which is why the click and the menu event go to the
  // viewport and not to the grid.
  const QRect cell = grid->visualRect(grid->model()->index(1, 0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QCOMPARE(grid->currentIndex(), grid->model()->index(1, 0));

  QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(grid->viewport(), &event);
  auto* pm = Child<QMenu>(form, "pm");
  QTRY_VERIFY(pm->isVisible());
  QCOMPARE(pm->actions().size(), 1);
  QCOMPARE(pm->actions().front()->text(), QString("复制选中单元格"));
  pm->actions().front()->trigger();
  // Triggering an action from code does not close the menu, so it is hidden by hand.
  pm->hide();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("13800000001"));
  QCOMPARE(TMessageBoxes::Recorded(), QStringList{"13800000001"});

  // The cell clicked, moved elsewhere by the user, is still that cell.
  grid->horizontalHeader()->moveSection(0, 8);
  // moveSection changes only the order on screen; model index (1, 0) still names the phone cell.
  Child<QAction>(form, "N1")->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("13800000001"));
}

void SMSLogFrmTest::rejectedQuery() {
  TSMSLogForm form;
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  QCOMPARE(Grid(form)->model()->rowCount(), 5);

  RenameTable(storeDir->File("sms.db3"), "SMSLog", "SMSLogAway");
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  // Renamed back before anything is checked, since a failed check would return and leave later
  // tests without the table.
  RenameTable(storeDir->File("sms.db3"), "SMSLogAway", "SMSLog");
  // A failed query empties the grid down to the captions and shows no box, unlike a closed store,
  // which is reported and leaves the old rows standing.
  QCOMPARE(Grid(form)->model()->rowCount(), 1);
  QCOMPARE(RowTexts(form, 0), Captions());
  QVERIFY(!form.SMSLogs());
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  // And the store answers again.
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  QCOMPARE(Grid(form)->model()->rowCount(), 5);
}

void SMSLogFrmTest::storeNotOpen() {
  TSMSLogForm form;
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "138");
  QCOMPARE(Column(form, 0).mid(1), (QStringList{"13800000001", "13812345678"}));

  CloseSMSLogStore();
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QCOMPARE(TMessageBoxes::Recorded().front(), QString("sms.db3 未打开"));
  // The grid keeps what it showed.
  QCOMPARE(Column(form, 0).mid(1), (QStringList{"13800000001", "13812345678"}));
}

// sms.db3 could not be opened at start-up (a folder stood in its place): the
// viewer says so, and once the cause is gone the next query opens it.
void SMSLogFrmTest::storeOpenedAgainOnceItCanBe() {
  const std::string file = storeDir->File("later.db3");
  // SQLite cannot open a folder as a database file, so this makes the open fail.
  QVERIFY(std::filesystem::create_directory(test::U8Path(file)));
  QVERIFY_THROWS_EXCEPTION(EDatabaseError, OpenSMSLogStore(file));
  TSMSLogForm form;
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  // The box names later.db3, so the query went to the file last asked for and not back to sms.db3.
  QVERIFY2(TMessageBoxes::Recorded().front().contains("later.db3"), qPrintable(TMessageBoxes::Recorded().front()));

  QVERIFY(std::filesystem::remove(test::U8Path(file)));
  Search(form, "2019-05-01 00:00:00", "2019-05-01 23:59:59", "");
  // Still the one box from the first query: the second opened the store without complaint.
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY(SMSLogStore());
  QVERIFY(form.SMSLogs());
  QCOMPARE(Column(form, 0).mid(1), QStringList{}); // a new, empty store
  // cleanup would find later.db3 open and leave it, so the seeded store is put back here.
  OpenSMSLogStore(storeDir->File("sms.db3"));
}

// Supplies main() with the QApplication that widgets need. The .moc is included below because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(SMSLogFrmTest)
#include "SMSLogFrmTest.moc"
