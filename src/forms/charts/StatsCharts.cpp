/*
 * Draws the two statistics charts from a plain TStatsChartData, with no access to the log or the
 * dialog. The exported function at the end creates a box and puts the bar chart of sends above the
 * balance chart; both builders fill their series, fix the axis ranges and pass the chart to
 * NewView for the shared look. The bars stand on a category axis, one slot per day, while the
 * balance uses a true time axis, so that a forecast can reach past the last day.
 */
#include "forms/charts/StatsCharts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace plovex {

namespace {

constexpr qint64 kMsPerDay = 86400000;
// The forecast takes at most as much of the balance chart as the history,
// and at least a month: a run-out years ahead leaves the days readable.
constexpr qint64 kForecastShownAtLeast = 30 * kMsPerDay;

// Compares local years, in line with the local midnights the days carry.
bool CrossesYear(qint64 fromMsecs, qint64 toMsecs) {
  return QDateTime::fromMSecsSinceEpoch(fromMsecs).date().year() !=
         QDateTime::fromMSecsSinceEpoch(toMsecs).date().year();
}

// The view takes ownership of the chart and the parent that of the view. The custom menu policy is
// what makes the view emit customContextMenuRequested, which the dialog listens to; the object
// name is how it finds the view.
QChartView* NewView(QChart* chart, const char* name, QWidget* parent) {
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setObjectName(name);
  view->setRenderHint(QPainter::Antialiasing);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  return view;
}

QChartView* DaysChart(const TStatsChartData& data, QWidget* parent) {
  auto* ok = new QBarSet("成功");
  auto* refused = new QBarSet("被拒");
  auto* failed = new QBarSet("失败");
  auto* account = new QBarSet("账号被拒");
  ok->setColor(QColor(0x3a, 0x9a, 0x4a));
  refused->setColor(QColor(0xd9, 0x8c, 0x1f));
  failed->setColor(QColor(0xc8, 0x3a, 0x32));
  // Grey: nothing is said of the recipients, the account was refused.
  account->setColor(QColor(0x8a, 0x8f, 0x99));
  QStringList labels;
  int highest = 0;
  // Days of two years are told apart by their year.
  const bool withYear = !data.days.empty() && CrossesYear(data.days.front().msecs, data.days.back().msecs);
  // The four sets and the labels grow together, one entry per day, zeros included, because a bar
  // finds its category by index.
  for (const auto& d : data.days) {
    *ok << d.accepted;
    *refused << d.refused;
    *failed << d.failed;
    *account << d.accountRefused;
    // The category axis drops a label it already has: without the year, 2024-03-05 and 2025-03-05
    // would both be "03-05" and later bars would shift against their labels.
    labels << (withYear ? QDateTime::fromMSecsSinceEpoch(d.msecs).toString("yyyy-MM-dd") : d.label);
    // The bars are stacked, so the axis must hold the day's sum: 40, 3, 2 and 5 need 50, not 40.
    highest = std::max(highest, d.accepted + d.refused + d.failed + d.accountRefused);
  }
  auto* series = new QStackedBarSeries;
  series->append(ok);
  series->append(refused);
  series->append(failed);
  series->append(account);
  auto* chart = new QChart;
  chart->setTitle("每天发送");
  chart->addSeries(series);
  auto* x = new QBarCategoryAxis;
  x->append(labels);
  // Long windows: every label would overlap, so only some are written.
  if (labels.size() > 16) x->setLabelsAngle(-90);
  auto* y = new QValueAxis;
  // At least 1, so that a window without sends still has an axis with some height.
  y->setRange(0, std::max(highest, 1));
  y->setLabelFormat("%d");
  // Rounds the range set just before, so it has to come after setRange.
  y->applyNiceNumbers();
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // A series can be attached only to an axis that its chart already holds, hence addSeries and
  // addAxis first.
  series->attachAxis(x);
  series->attachAxis(y);
  return NewView(chart, "chvDays", parent);
}

QChartView* BalanceChart(const TStatsChartData& data, QWidget* parent) {
  auto* chart = new QChart;
  chart->setTitle(data.hasForecast
                      ? "余量 (预计 " + QDateTime::fromMSecsSinceEpoch(data.runOutMsecs).toString("yyyy-MM-dd") +
                            " 用完)"
                      : QString("余量"));
  auto* line = new QLineSeries;
  line->setName("余量");
  qint64 first = 0, last = 0, highest = 1;
  // Tells whether first and last hold real times yet; taking the minimum with their initial 0
  // would stretch the axis back to 1970.
  bool any = false;
  for (const auto& d : data.days) {
    // A day without a balance adds no point, and the line runs straight between its neighbours.
    if (!d.hasBalance) continue;
    line->append(static_cast<qreal>(d.msecs), static_cast<qreal>(d.balance));
    first = any ? std::min(first, d.msecs) : d.msecs;
    last = any ? std::max(last, d.msecs) : d.msecs;
    highest = std::max(highest, d.balance);
    any = true;
  }
  chart->addSeries(line);
  QLineSeries* forecast = nullptr;
  if (data.hasForecast) {
    forecast = new QLineSeries;
    forecast->setName("按近7天日均预计");
    QPen pen(QColor(0x80, 0x80, 0x80));
    pen.setStyle(Qt::DashLine);
    pen.setWidth(2);
    forecast->setPen(pen);
    forecast->append(static_cast<qreal>(data.forecastFromMsecs), static_cast<qreal>(data.forecastFromBalance));
    forecast->append(static_cast<qreal>(data.runOutMsecs), 0);
    first = any ? std::min(first, data.forecastFromMsecs) : data.forecastFromMsecs;
    last = std::max(any ? last : data.forecastFromMsecs, data.runOutMsecs);
    highest = std::max(highest, data.forecastFromBalance);
    any = true;
    chart->addSeries(forecast);
  }
  // Widens the axis to the whole window, even where its days have no balance.
  if (!data.days.empty()) {
    first = any ? std::min(first, data.days.front().msecs) : data.days.front().msecs;
    last = std::max(any ? last : data.days.back().msecs, data.days.back().msecs);
  }
  // The forecast line runs on to its run-out day; the axis stops where the
  // history would get less than half the width, and the line is cut there.
  if (data.hasForecast && !data.days.empty()) {
    // With days 0 to 60, a forecast from day 60 and a run-out on day 400, shown is 60 days and the
    // axis ends at day 120. With days 0 to 6 and a forecast from day 6, the 30-day minimum applies
    // and it ends at day 36 at the latest. The title still gives the full run-out date.
    const qint64 shown = std::max(data.days.back().msecs - first, kForecastShownAtLeast);
    last = std::min(last, std::max(data.days.back().msecs, data.forecastFromMsecs + shown));
  }
  // A single day without a forecast would otherwise give a range of no width.
  last = std::max(last, first + kMsPerDay);
  auto* x = new QDateTimeAxis;
  // Decided after the cut, so the year appears only if the visible range needs it.
  x->setFormat(CrossesYear(first, last) ? "yyyy-MM-dd" : "MM-dd");
  x->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
  auto* y = new QValueAxis;
  y->setRange(0, static_cast<qreal>(highest));
  y->setLabelFormat("%d");
  y->applyNiceNumbers();
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (auto* s : chart->series()) {
    s->attachAxis(x);
    s->attachAxis(y);
  }
  return NewView(chart, "chvBalance", parent);
}

} // namespace

} // namespace plovex

// The unmangled name must equal kCreateStatsChartsSymbol and the signature TCreateStatsCharts: the
// dialog looks the function up by name and casts the pointer, so the compiler cannot catch a
// mismatch. The box belongs to parent, if there is one.
extern "C" Q_DECL_EXPORT QWidget* PlovexCreateStatsCharts(const plovex::TStatsChartData& data, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("StatsCharts");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  // The stretch factors share the height 3 to 2, so of 500 pixels the bars get about 300.
  layout->addWidget(plovex::DaysChart(data, box), 3);
  layout->addWidget(plovex::BalanceChart(data, box), 2);
  return box;
}
