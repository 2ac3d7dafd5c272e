#pragma once

// The statistics charts, built in a module of their own (libplovex_charts.so)
// that the statistics dialog loads when it opens: Qt Charts and the OpenGL
// libraries it pulls in stay out of the program's start-up.

#include <QString>
#include <QtGlobal>

#include <vector>

class QWidget;

namespace plovex {

struct TStatsChartDay {
  qint64 msecs = 0; // local midnight of the day, ms since the epoch
  QString label;    // as the axis shows it
  int accepted = 0;
  int refused = 0;
  int failed = 0;
  int accountRefused = 0; // the account refused: no word on the recipients
  bool hasBalance = false;
  qint64 balance = 0;
};

struct TStatsChartData {
  std::vector<TStatsChartDay> days;
  // The balance's way to 0 at the recent average use: from the balance at
  // the forecast's day to 0 on the run-out day.
  bool hasForecast = false;
  qint64 forecastFromMsecs = 0;
  qint64 forecastFromBalance = 0;
  qint64 runOutMsecs = 0;
};

// A widget holding the two charts: "chvDays" (stacked bars per day) and
// "chvBalance" (the balance line, the forecast dashed).
using TCreateStatsCharts = QWidget* (*)(const TStatsChartData& data, QWidget* parent);
constexpr char kCreateStatsChartsSymbol[] = "PlovexCreateStatsCharts";
constexpr char kStatsChartsModule[] = "plovex_charts";

} // namespace plovex
