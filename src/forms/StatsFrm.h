#pragma once

#include "DB/Statistics.h"
#include "widgets/BaseFrm.h"

#include <QString>

class QLabel;
class QMenu;

namespace plovex {

// "统计": what the send log says about the log viewer's time window: sends
// per day, the balance and when it runs out, and the summary lines that
// plovex-cli stats prints. The charts come from a module loaded on opening.
class TStatsForm : public TBaseForm {
  Q_OBJECT
public:
  // Reads the process-wide store; throws EDatabaseError when it is not open.
  TStatsForm(TDateTime from, TDateTime to, TDateTime now, QWidget* parent = nullptr);

  const TSendStats& Stats() const { return FStats; }
  // The charts' box; null when the module could not be loaded.
  QWidget* Charts() const { return FCharts; }

  // "保存图片" on a chart: the chart as shown, as a PNG file.
  bool SaveChartImage(QWidget* chartView, const QString& fileName) const;

  // Where the charts' module is; beside the executable unless set.
  static void SetChartsModulePath(const QString& path);
  static QString ChartsModulePath();

private:
  void ShowChartMenu(QWidget* chartView, const QPoint& pos);

  TSendStats FStats;
  QWidget* FCharts = nullptr;
  QLabel* lblSummary;
  QMenu* pmChart;
  QWidget* FMenuChart = nullptr;
};

} // namespace plovex
