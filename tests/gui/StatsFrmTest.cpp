/*
 * Opens the statistics dialog over a prepared send log and checks its counts, charts, PNG export
 * and the way the log viewer opens it. The tests share one open store: initTestCase writes and
 * opens it, and a test that needs other rows swaps it, builds its dialog at once and then reopens
 * the shared file. The program directory and the path of the charts module are shared settings
 * too, so whatever a test changes must be put back before the next one runs. Checks on chart
 * objects compile only where PLOVEX_CHARTS_MODULE is defined; the counts and the summary text are
 * checked in both builds.
 */
#include "forms/SMSLogFrm.h"
#include "forms/StatsFrm.h"

#include "DB/SQLLite.h"
#include "GuiTestSupport.h"
#include "Platform/Paths.h"
#include "ShopLog.h"
#include "TestSupport.h"
#include "widgets/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
// The Windows build has no Qt Charts: its dialog shows the numbers alone.
#ifdef PLOVEX_CHARTS_MODULE
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QStackedBarSeries>
#define PLOVEX_SKIP_WITHOUT_CHARTS()
#else
// QSKIP returns from the function it stands in, so this belongs directly in a test slot, ahead of
// the chart code, not in a helper.
#define PLOVEX_SKIP_WITHOUT_CHARTS() QSKIP("no Qt Charts in the Windows build: the dialog shows its numbers alone")
#endif

using namespace plovex;
using plovex::test::Child;
using plovex::test::TempDir;

namespace {

// The time defaults to midnight, so a window that is to include its last day has to pass 23, 59,
// 59 for its end.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime({y, mo, d, h, mi, s}); }

#ifdef PLOVEX_CHARTS_MODULE
constexpr char kChartsModule[] = PLOVEX_CHARTS_MODULE;

QList<qreal> Values(const QBarSet* set) {
  QList<qreal> out;
  for (int i = 0; i < set->count(); ++i) out << set->at(i);
  return out;
}

// The name must be that of a line series, since the cast's result is used as it comes.
QList<QPointF> Points(const QChartView* view, const QString& series) {
  for (auto* s : view->chart()->series())
    if (s->name() == series) return qobject_cast<QLineSeries*>(s)->points();
  // QVERIFY cannot stand here because it returns no value; qFatal ends the whole run instead of
  // failing one test.
  qFatal("no series %s", qPrintable(series));
}

// Milliseconds since the epoch, the unit of a QDateTimeAxis, taken at local midnight so that the
// expected points hold in whatever time zone the test runs.
qreal LocalMidnight(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)).toMSecsSinceEpoch(); }
#else
// Defined in this build too, so that initTestCase and cleanup can pass it on without an #ifdef.
constexpr char kChartsModule[] = "";
#endif

QString SummaryOf(const TSendStats& st) {
  QStringList lines;
  for (const auto& l : StatsSummaryLines(st)) lines << QString::fromStdString(l);
  return lines.join("\n");
}

} // namespace

// Qt Test runs the private slots in the order declared, with init before and cleanup after each
// test, and the two TestCase slots once around them all.
class StatsFrmTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init() { TMessageBoxes::StartRecording(); }
  void cleanup() {
    TMessageBoxes::StopRecording();
    // Runs after a failed test as well, so the missing module of
    // withoutTheModuleTheNumbersStillShow cannot reach the tests after it.
    TStatsForm::SetChartsModulePath(kChartsModule);
  }

  void chartsAndSummaryShowTheHandCount();
  void chartSavedAsPng();
  void chartMenuOffersSaveImage();
  void logViewerOpensItWithItsWindow();
  void withoutTheModuleTheNumbersStillShow();
  void journalRefusalsShowInTheDialog();
  void farForecastLeavesTheHistoryReadable();
  void windowOfCenturiesOverAnEmptyLogIsBounded();

private:
  // Opens another send log for one test; the shop log comes back after.
  void UseLog(const std::vector<test::StoredRow>& rows);
  // Holds the shared sms.db3, the files UseLog adds and the saved images, and doubles as a program
  // directory without a journal.
  std::unique_ptr<TempDir> storeDir;
};

void StatsFrmTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  storeDir = std::make_unique<TempDir>();
  test::WriteStoredRows(storeDir->File("sms.db3"), test::kShopLog);
  OpenSMSLogStore(storeDir->File("sms.db3"));
  // A failure here keeps Qt Test from running the tests, which dereference the store without a
  // check of their own.
  QVERIFY(SMSLogStore());
  TStatsForm::SetChartsModulePath(kChartsModule);
  // The journal the dialog reads is beside the program: none here.
  SetProgramDir(storeDir->Path());
}

void StatsFrmTest::cleanupTestCase() {
  SetProgramDir("");
  // The store is closed before its directory goes, since its file lies in there.
  CloseSMSLogStore();
  storeDir.reset();
}

// The same window as the core's and the command's tests, the same hand count.
void StatsFrmTest::chartsAndSummaryShowTheHandCount() {
  // The third time is fixed instead of read from the clock, so the dates expected below hold on
  // whatever day the test runs.
  TStatsForm form(At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.windowTitle(), QString("统计"));
#ifdef PLOVEX_CHARTS_MODULE
  QVERIFY(form.Charts());

  auto* days = Child<QChartView>(form, "chvDays");
  // value(0) gives null on an empty list where [0] would fail hard, and the QVERIFY after it then
  // reports the missing series.
  auto* bars = qobject_cast<QStackedBarSeries*>(days->chart()->series().value(0));
  QVERIFY(bars);
  QCOMPARE(bars->count(), 4);
  QCOMPARE(bars->barSets()[0]->label(), QString("成功"));
  // One value per day of the window, in order. By day the four sets add up to 4, 0, 2 and 3, the 9
  // messages of the summary; 2 March has none and still keeps its place.
  QCOMPARE(Values(bars->barSets()[0]), (QList<qreal>{2, 0, 2, 2}));
  QCOMPARE(bars->barSets()[1]->label(), QString("被拒"));
  QCOMPARE(Values(bars->barSets()[1]), (QList<qreal>{1, 0, 0, 0}));
  QCOMPARE(bars->barSets()[2]->label(), QString("失败"));
  QCOMPARE(Values(bars->barSets()[2]), (QList<qreal>{1, 0, 0, 1}));
  QCOMPARE(bars->barSets()[3]->label(), QString("账号被拒"));
  QCOMPARE(Values(bars->barSets()[3]), (QList<qreal>{0, 0, 0, 0}));
  auto* categories = qobject_cast<QBarCategoryAxis*>(days->chart()->axes(Qt::Horizontal).value(0));
  QVERIFY(categories);
  QCOMPARE(categories->categories(), (QStringList{"03-01", "03-02", "03-03", "03-04"}));

  auto* balance = Child<QChartView>(form, "chvBalance");
  const QList<QPointF> line = Points(balance, "余量");
  QCOMPARE(line.size(), 4);
  QCOMPARE(line[0], QPointF(LocalMidnight(2026, 3, 1), 898));
  // No message on 2 March: the line carries the 898 of the day before instead of leaving a gap.
  QCOMPARE(line[1].y(), 898.0);
  QCOMPARE(line[2].y(), 1395.0);
  QCOMPARE(line[3], QPointF(LocalMidnight(2026, 3, 4), 195));
  // 195 left, 11 used in the 7 days: 0 during the 125th day.
  const QList<QPointF> forecast = Points(balance, "按近7天日均预计");
  // 195 / (11 / 7) is 124.1, so the balance reaches 0 on day 125 after 4 March, which is 7 July.
  QCOMPARE(forecast, (QList<QPointF>{{LocalMidnight(2026, 3, 4), 195}, {LocalMidnight(2026, 7, 7), 0}}));
  auto* forecastSeries = qobject_cast<QLineSeries*>(balance->chart()->series().value(1));
  QCOMPARE(forecastSeries->pen().style(), Qt::DashLine);
#else
  QCOMPARE(form.Charts(), nullptr);
#endif

  const QString summary = Child<QLabel>(form, "lblSummary")->text();
  // The label must match what the core computes for the same window. That alone would pass if both
  // were wrong alike, so the literal parts below pin the numbers: (1 + 2) / 9 is 33.3%, and 9
  // counted plus 1 estimated make 10.
  QCOMPARE(summary,
           SummaryOf(SummariseSendLog(*SMSLogStore(), At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12))));
  for (const char* part : {"合计: 成功 6, 被拒 1, 失败 2, 共 9 条", "失败率: 33.3%", "用量: 10 条 (网关计数 9, 估计 1)",
                           "余量: 195 (截至 2026-03-04)", "预计 2026-07-07 用完", "预计 2027-08-18 用完"})
    QVERIFY2(summary.contains(part), part);
}

void StatsFrmTest::chartSavedAsPng() {
  PLOVEX_SKIP_WITHOUT_CHARTS();
#ifdef PLOVEX_CHARTS_MODULE
  TStatsForm form(At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* view = Child<QChartView>(form, "chvDays");
  const QString file = QString::fromStdString(storeDir->File("days.png"));
  QVERIFY(form.SaveChartImage(view, file));
  QImage image(file);
  QVERIFY(!image.isNull());
  QCOMPARE(image.size() / image.devicePixelRatio(), view->size());
  // Drawn, not blank: the bars' green is in it.
  bool green = false;
  // Every second pixel each way is enough to hit a filled bar, and the scan stops at the first
  // match. The colour is compared exactly, so a new colour for the bars in the dialog has to be
  // changed here too.
  for (int y = 0; y < image.height() && !green; y += 2)
    for (int x = 0; x < image.width() && !green; x += 2) green = image.pixelColor(x, y) == QColor(0x3a, 0x9a, 0x4a);
  QVERIFY(green);
  // The folder does not exist: a save that cannot be written has to return false.
  QVERIFY(!form.SaveChartImage(view, QString::fromStdString(storeDir->File("no/such/folder/x.png"))));
#endif
}

void StatsFrmTest::chartMenuOffersSaveImage() {
  PLOVEX_SKIP_WITHOUT_CHARTS();
#ifdef PLOVEX_CHARTS_MODULE
  TStatsForm form(At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  for (const char* name : {"chvDays", "chvBalance"}) {
    auto* view = Child<QChartView>(form, name);
    QCOMPARE(view->contextMenuPolicy(), Qt::CustomContextMenu);
    // The signal is emitted by hand, without a real right click; the policy checked above is what
    // makes Qt send it for one.
    emit view->customContextMenuRequested(QPoint(10, 10));
    auto* menu = Child<QMenu>(form, "pmChart");
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QString("保存图片"));
    // Hidden again so that the second chart's check cannot pass on the menu left open by the
    // first.
    menu->hide();
  }
#endif
}

void StatsFrmTest::logViewerOpensItWithItsWindow() {
  TSMSLogForm viewer;
  Child<QDateTimeEdit>(viewer, "dtpStartTime")->setDateTime(QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
  Child<QDateTimeEdit>(viewer, "dtpEndTime")->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59)));
  QString window;
  // No real count is -1, so a dialog that was never reached fails the comparison at the end.
  int accepted = -1;
  QTimer timer;
  // The click below does not return while the modal dialog is open, so this timer reads the dialog
  // from within its event loop. It must be started before the click, and reject() is what lets the
  // click return.
  connect(&timer, &QTimer::timeout, [&] {
    auto* stats = qobject_cast<TStatsForm*>(QApplication::activeModalWidget());
    // A tick before the dialog is up does nothing and leaves the timer running for the next try.
    if (!stats) return;
    timer.stop();
    window = Child<QLabel>(*stats, "lblWindow")->text();
    accepted = stats->Stats().total.accepted;
    stats->reject();
  });
  timer.start(10);
  auto* button = Child<QPushButton>(viewer, "btnStats");
  QCOMPARE(button->text(), QString("统计"));
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(window, QString("2026-03-01 00:00:00 至 2026-03-04 23:59:59 (全部手机号)"));
  QCOMPARE(accepted, 6);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
}

void StatsFrmTest::withoutTheModuleTheNumbersStillShow() {
  TStatsForm::SetChartsModulePath(QString::fromStdString(storeDir->File("libnone.so")));
  TStatsForm form(At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));
  QCOMPARE(form.Charts(), nullptr);
  QVERIFY(Child<QLabel>(form, "lblNoCharts")->text().startsWith("图表组件无法加载"));
  QVERIFY(Child<QLabel>(form, "lblSummary")->text().contains("合计: 成功 6"));
}

// The counter gives each call a file of its own (other1.db3, other2.db3), so rows of an earlier
// call never mix in. The new store stays open: reopening sms.db3 is left to the caller.
void StatsFrmTest::UseLog(const std::vector<test::StoredRow>& rows) {
  static int n = 0;
  const std::string file = storeDir->File("other" + std::to_string(++n) + ".db3");
  test::WriteStoredRows(file, rows);
  OpenSMSLogStore(file);
}

// A refusal that left only a journal line is a bar and a count of the
// dialog; a refusal of the account is a bar of its own and a line apart,
// outside the recipients' counts.
void StatsFrmTest::journalRefusalsShowInTheDialog() {
  TempDir program;
  SetProgramDir(program.Path());
  test::WriteAll(
      program.File("smsLog.txt"),
      test::ToGbk("2026-03-02 10:00:00 Log: [发送短信: (失败) 手机号码格式不正确: abc abc]\r\n"
                  "2026-03-02 11:00:00 Log: [发送短信: (失败) 用户名或密码错误 13800000001]\r\n"
                  "2026-03-03 09:00:00 Log: [发送短信: (失败) 用户名或密码错误]\r\n"
                  "2026-03-03 10:00:00 Log: [发送短信: (失败) 无法连接短信网关 127.0.0.1:9 13800000001]\r\n"));
  TStatsForm form(At(2026, 3, 1), At(2026, 3, 4, 23, 59, 59), At(2026, 3, 5, 12));
  // Put back right after the constructor and ahead of the checks, because a failing check returns
  // from the test at once. The dialog therefore has to read the journal while it is being built.
  SetProgramDir(storeDir->Path());
  // The store's 1 refused and 2 failed grow by one each, from the first and the last journal line.
  // The two lines in between concern the account and stay out of the total: 6 + 2 + 3 = 11.
  QCOMPARE(form.Stats().total.refused, 2);
  QCOMPARE(form.Stats().total.failed, 3);
  QCOMPARE(form.Stats().total.accountRefused, 2);
  const QString summary = Child<QLabel>(form, "lblSummary")->text();
  // Compared as whole lines, so extra text on a line fails here where a plain contains would let
  // it pass.
  for (const char* line : {"合计: 成功 6, 被拒 2, 失败 3, 共 11 条",
                           "账号被拒: 2 次, 号码 1 个; 网关拒绝的是短信账号(如密码错误), 不是号码, 不计入合计和失败率",
                           "号码: 共 3 个, 成功 1 个, 被拒 2 个, 失败 2 个, 账号被拒 1 个 (同一号码可在几项中); 另有 1 "
                           "次发送日志中没有号码"})
    QVERIFY2(summary.split("\n").contains(line), qPrintable(summary));
#ifdef PLOVEX_CHARTS_MODULE
  auto* bars = qobject_cast<QStackedBarSeries*>(Child<QChartView>(form, "chvDays")->chart()->series().value(0));
  QVERIFY(bars);
  QCOMPARE(Values(bars->barSets()[1]), (QList<qreal>{1, 1, 0, 0}));
  QCOMPARE(Values(bars->barSets()[2]), (QList<qreal>{1, 0, 1, 1}));
  QCOMPARE(Values(bars->barSets()[3]), (QList<qreal>{0, 1, 1, 0}));
#endif
}

// A month of history over a new year, 1 message a day and a balance for two
// years: the balance axis shows the month and at most as much again of the
// forecast, its labels and the days' carry the year; the forecast line still
// ends on the run-out day.
void StatsFrmTest::farForecastLeavesTheHistoryReadable() {
  PLOVEX_SKIP_WITHOUT_CHARTS();
#ifdef PLOVEX_CHARTS_MODULE
  static std::vector<std::string> times;
  times.clear();
  std::vector<test::StoredRow> rows;
  for (int k = 0; k < 31; ++k) {
    const QDate d = QDate(2026, 12, 10).addDays(k);
    times.push_back(d.toString("yyyy-MM-dd").toStdString() + "T09:00:00");
  }
  // A second loop, because c_str() pointers taken while times still grew could be left dangling
  // when it reallocates. The balance falls from 900 by 1 a day, to 870 on the 31st day.
  for (int k = 0; k < 31; ++k) rows.push_back({times[k].c_str(), "OK", "正常:{}", 1000, 100 + k, 900 - k});
  UseLog(rows);
  TStatsForm form(At(2026, 12, 10), At(2027, 1, 9, 23, 59, 59), At(2027, 1, 10, 12));
  // The shared log is back before the first check that could end the test early.
  OpenSMSLogStore(storeDir->File("sms.db3"));
  form.resize(900, 640);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.Stats().balanceAsOf, 870);
  // 870 left at 1 a day: 870 days after 9 January 2027, which is 28 May 2029.
  QCOMPARE(form.Stats().last7.day, DaysFromCivil(2027, 1, 9) + 870);

  auto* balance = Child<QChartView>(form, "chvBalance");
  auto* x = qobject_cast<QDateTimeAxis*>(balance->chart()->axes(Qt::Horizontal).value(0));
  QVERIFY(x);
  QCOMPARE(x->min(), QDateTime(QDate(2026, 12, 10), QTime(0, 0)));
  // 10 December to 9 January is 30 days, and 30 more end on 8 February.
  QCOMPARE(x->max(), QDateTime(QDate(2027, 2, 8), QTime(0, 0))); // the month again, not two years and more
  QCOMPARE(x->format(), QString("yyyy-MM-dd"));
  const QList<QPointF> forecast = Points(balance, "按近7天日均预计");
  QCOMPARE(forecast.last(), QPointF(LocalMidnight(2029, 5, 28), 0));
  QVERIFY(balance->chart()->title().contains("2029-05-28"));

  auto* categories =
      qobject_cast<QBarCategoryAxis*>(Child<QChartView>(form, "chvDays")->chart()->axes(Qt::Horizontal).value(0));
  QCOMPARE(categories->categories().first(), QString("2026-12-10"));
  QCOMPARE(categories->categories().last(), QString("2027-01-09"));
#endif
}

// The log viewer's pickers at their far ends over an empty log: a bounded
// number of days, not millions.
void StatsFrmTest::windowOfCenturiesOverAnEmptyLogIsBounded() {
  UseLog({});
  TStatsForm form(At(1752, 9, 14), At(9999, 12, 31, 23, 59, 59), At(2026, 3, 5, 12));
  OpenSMSLogStore(storeDir->File("sms.db3"));
  // QCOMPARE wants the same type on both sides, hence the cast of size().
  QCOMPARE(static_cast<int64_t>(form.Stats().days.size()), kMaxListedDays);
  QVERIFY(Child<QLabel>(form, "lblSummary")->text().contains("按天只列出 "));
}

// A Q_OBJECT class defined in a .cpp needs its moc output included after the class, as the next
// line does.
QTEST_MAIN(StatsFrmTest)
#include "StatsFrmTest.moc"
