/*
 * Builds the statistics dialog in its constructor: it first summarises the send log into FStats,
 * then turns that into text labels and, when the charts' module loads, into a TStatsChartData for
 * the charts. The module is found by path, loaded on demand and called through one C function
 * pointer, so a failed load costs only the charts and the numbers still appear. The chart menu
 * works in two steps: opening it stores the chart in FMenuChart, and the save action reads it from
 * there.
 */
#include "forms/StatsFrm.h"

#include "DB/SQLLite.h"
#include "Platform/Paths.h"
#include "Shell/Journal.h"
#include "forms/charts/StatsCharts.h"
#include "widgets/FormSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibrary>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace plovex {

namespace {

QString g_modulePath;

// Loaded once and kept loaded (QLibrary does not unload on destruction): the
// charts' widgets live in it.
TCreateStatsCharts ChartsFactory(QString& problem) {
  static std::vector<std::unique_ptr<QLibrary>> loaded;
  static TCreateStatsCharts factory = nullptr;
  static QString loadedFrom;
  const QString path = TStatsForm::ChartsModulePath();
  // The cache holds for one path only: after SetChartsModulePath names another, the next dialog
  // loads that one. A failure is not remembered, so the next dialog tries again.
  if (factory && loadedFrom == path) return factory;
  auto library = std::make_unique<QLibrary>(path);
  // resolve() loads the library first if need be and gives null both for a failed load and for a
  // missing symbol; errorString() then says which.
  const auto found = reinterpret_cast<TCreateStatsCharts>(library->resolve(kCreateStatsChartsSymbol));
  if (!found) {
    problem = library->errorString();
    return nullptr;
  }
  loaded.push_back(std::move(library));
  factory = found;
  loadedFrom = path;
  return factory;
}

// Each day is converted by itself rather than by adding 24 hours, because a day with a clock
// change is shorter or longer.
qint64 LocalMidnightMsecs(int64_t day) {
  int y, m, d;
  CivilFromDays(day, y, m, d);
  return QDateTime(QDate(y, m, d), QTime(0, 0)).toMSecsSinceEpoch();
}

QString WhenText(TDateTime value) { return QString::fromStdString(FormatDateTime(value, "yyyy-MM-dd HH:mm:ss")); }

TStatsChartData ChartData(const TSendStats& st) {
  TStatsChartData data;
  for (const auto& d : st.days) {
    TStatsChartDay c;
    c.msecs = LocalMidnightMsecs(d.day);
    // Drops the first five characters: "2024-03-05" would leave "03-05".
    c.label = QString::fromStdString(DayText(d.day)).mid(5);
    c.accepted = d.accepted;
    c.refused = d.refused;
    c.failed = d.failed;
    c.accountRefused = d.accountRefused;
    // Days after now have no balance yet: the forecast speaks for them.
    c.hasBalance = d.balance.has_value() && d.day <= st.asOfDay;
    // The 0 is only a filler; hasBalance tells whether the value counts.
    c.balance = d.balance.value_or(0);
    data.days.push_back(c);
  }
  // A forecast needs both a starting balance and a run-out day; otherwise hasForecast stays false
  // and its other fields mean nothing.
  if (st.balanceAsOf && st.last7.day) {
    data.hasForecast = true;
    data.forecastFromMsecs = LocalMidnightMsecs(st.asOfDay);
    data.forecastFromBalance = *st.balanceAsOf;
    data.runOutMsecs = LocalMidnightMsecs(*st.last7.day);
  }
  return data;
}

} // namespace

void TStatsForm::SetChartsModulePath(const QString& path) { g_modulePath = path; }

// A path that was set wins, and setting an empty one brings the search back. The last candidate is
// returned unchecked, so a module in neither place surfaces as a load error in ChartsFactory.
QString TStatsForm::ChartsModulePath() {
  if (!g_modulePath.isEmpty()) return g_modulePath;
  const QString name = QString("/lib") + kStatsChartsModule + ".so";
  // Beside the program in a build or a copied folder; in the package's
  // private library folder when installed.
  const QString beside = QCoreApplication::applicationDirPath() + name;
  if (QFileInfo::exists(beside)) return beside;
  return QCoreApplication::applicationDirPath() + "/../" + PLOVEX_CHARTS_INSTALLED_DIR + name;
}

TStatsForm::TStatsForm(TDateTime from, TDateTime to, TDateTime now, QWidget* parent) : TBaseForm(parent) {
  setObjectName("TStatsForm");
  setWindowTitle("统计");
  resize(900, 680);
  {
    // Reading comes before any widget is made, so a store that is not open ends the constructor
    // with nothing half built.
    TSMSSqlLite* store = EnsureSMSLogStore();
    if (!store) throw EDatabaseError(SMSLogStoreError().empty() ? "sms.db3 未打开" : SMSLogStoreError());
    TBusyCursor busy;
    const TJournalSource journal{JournalPath(), JournalFormats()};
    FStats = SummariseSendLog(*store, from, to, now, &journal);
  }

  auto* layout = new QVBoxLayout(this);
  auto* lblWindow = new QLabel(WhenText(from) + " 至 " + WhenText(to) + " (全部手机号)", this);
  lblWindow->setObjectName("lblWindow");
  layout->addWidget(lblWindow);

  QString problem;
  if (TCreateStatsCharts create = ChartsFactory(problem)) {
    FCharts = create(ChartData(FStats), this);
    layout->addWidget(FCharts, 1);
    pmChart = new QMenu(this);
    pmChart->setObjectName("pmChart");
    QAction* save = pmChart->addAction("保存图片");
    save->setObjectName("actSaveImage");
    connect(save, &QAction::triggered, this, [this] {
      RunHandler([this] {
        const QString file = QFileDialog::getSaveFileName(this, "保存图片", "统计.png", "PNG 图片 (*.png)");
        // A cancelled file dialog gives an empty name and saves nothing. FMenuChart is read when
        // the action fires, not when it is connected.
        if (!file.isEmpty() && !SaveChartImage(FMenuChart, file))
          throw std::runtime_error("图片无法保存: " + DisplayPath(file.toStdString()));
      });
    });
    // These names must match those the module gives its views; a view that is not found merely has
    // no menu.
    for (const char* name : {"chvDays", "chvBalance"})
      if (auto* view = FCharts->findChild<QWidget*>(name))
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { ShowChartMenu(view, pos); });
  } else {
    // The member has no initialiser in the class, so it must be set on this branch too.
    pmChart = nullptr;
    auto* missing = new QLabel("图表组件无法加载, 只显示数字: " + problem, this);
    missing->setObjectName("lblNoCharts");
    missing->setWordWrap(true);
    layout->addWidget(missing);
  }

  QStringList lines;
  for (const auto& line : StatsSummaryLines(FStats)) lines << QString::fromStdString(line);
  lblSummary = new QLabel(lines.join("\n"), this);
  lblSummary->setObjectName("lblSummary");
  lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblSummary->setWordWrap(true);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblSummary, 1);
  auto* btnClose = new QPushButton("关闭", this);
  btnClose->setObjectName("btnClose");
  // Buttons in a QDialog are auto-default, and Enter would otherwise close the window.
  btnClose->setAutoDefault(false);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(btnClose, 0, Qt::AlignBottom);
  layout->addLayout(bottom);
}

void TStatsForm::ShowChartMenu(QWidget* chartView, const QPoint& pos) {
  // popup() returns at once, so the chart has to be remembered before the action can run.
  FMenuChart = chartView;
  pmChart->popup(chartView->mapToGlobal(pos));
}

// Renders the widget at its present size, and writes PNG whatever the file's extension. A null
// view or a failed write gives false.
bool TStatsForm::SaveChartImage(QWidget* chartView, const QString& fileName) const {
  return chartView && chartView->grab().save(fileName, "PNG");
}

} // namespace plovex
