// The send-log viewer against a bare QTableView over a plain model of the same
// strings, on a 100,000-row window of a real sms.db3.
//   build/plovex_bench_viewer [rows] [runs]
// Viewer: set the window, press 查询 (store query + bind), paint the top,
// jump to the last row and paint it. Bare: the same query, every cell turned
// into a QString up front (what a plain model needs), set the model, the same
// two paints. Also the bare display alone, from strings made beforehand, and
// on both a second jump from the first row to the last (scrolling).
// Memory: resident set before, at the peak and after each side has closed.

#include "DB/SQLLite.h"
#include "Service/DialogTables.h"
#include "forms/SMSLogFrm.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace plovex;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// kB from /proc/self/status.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// Freed heap goes back to the system, so the resident set shows what is still held.
long SettledRssKb() {
  malloc_trim(0);
  return StatusKb("VmRSS");
}

// Restarts the peak-RSS counter (VmHWM).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

TSQLSMSLog SampleRow(int i, TDateTime start) {
  TSQLSMSLog r;
  r.phone = "138" + std::to_string(10000000 + i % 5000);
  r.content = R"({"sms_template_code":"SMS_01","name":"张三","amount":"88.00","balance":"512.50"})";
  r.datetime = start + i / 86400.0; // one a second
  r.state = i % 10 == 0 ? "FAIL" : "OK";
  r.msg = R"(正常:{"message":"","totalAmount":1000,"sendAmount":24,"amount":976,"lastSendDate":1716170400000})";
  r.totalAmount = 1000;
  r.sendAmount = 24;
  r.amount = 976;
  r.lastSendDate = i % 7 == 0 ? 0 : start + 0.5;
  return r;
}

class TPlainModel : public QAbstractTableModel {
public:
  void Set(std::vector<QStringList> rows) {
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kSMSLogColumnCount; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return FRows[static_cast<std::size_t>(index.row())].value(index.column());
  }

private:
  std::vector<QStringList> FRows;
};

// The strings of the caption row and every row, as the viewer shows them.
std::vector<QStringList> Strings(const std::vector<TSQLSMSLog>& rows, const TDateTimeFormats& formats) {
  std::vector<QStringList> out;
  out.reserve(rows.size() + 1);
  QStringList captions;
  for (const auto& c : SMSLogGridCaptions()) captions << QString::fromStdString(c);
  out.push_back(captions);
  for (const TSQLSMSLog& row : rows) {
    QStringList texts;
    for (int c = 0; c < kSMSLogColumnCount; ++c) texts << QString::fromStdString(SMSLogCellText(row, c, formats));
    out.push_back(std::move(texts));
  }
  return out;
}

void PaintTopAndBottom(QTableView* view) {
  view->scrollToTop();
  view->viewport()->repaint();
  view->scrollToBottom();
  view->viewport()->repaint();
  QApplication::processEvents();
}

void SetUpLikeTheViewer(QTableView* view) {
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(24);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setDefaultSectionSize(128);
  view->resize(979, 419);
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rowsWanted = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  QApplication app(argc, argv);
  TMessageBoxes::StartRecording();

  const auto dir = std::filesystem::temp_directory_path() / "plovex-bench-viewer";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "sms.db3").string();
  const TDateTime start = EncodeDateTime({2024, 5, 1});
  {
    TSMSSqlLite store(file);
    std::vector<TSQLSMSLog> rows;
    for (int i = 0; i < rowsWanted; ++i) rows.push_back(SampleRow(i, start));
    // Rows outside the window, which the query must pass over.
    for (int i = 0; i < rowsWanted / 10; ++i) rows.push_back(SampleRow(i, start + 30));
    std::vector<TSQLSMSLog*> pointers;
    for (auto& r : rows) pointers.push_back(&r);
    if (store.AddSendSMSMessage(pointers) != kStoreWritten) return 1;
  }
  OpenSMSLogStore(file);
  if (!SMSLogStore()) return 1;

  const QDateTime from(QDate(2024, 5, 1), QTime(0, 0, 0));
  const QDateTime to(QDate(2024, 5, 10), QTime(0, 0, 0));
  const TDateTimeFormats formats = RegionalDateTimeFormats(QLocale::system());

  // Warm the file cache and the fonts once.
  SMSLogStore()->GetSMSLogs(start, start + 9, "");

  std::vector<double> storeOnly, viewer, bare, bareDisplay, viewerRepaint, bareRepaint;
  long viewerShown = 0, bareShown = 0;
  const long rssStart = SettledRssKb();
  long viewerPeak = 0, viewerAfter = 0, barePeak = 0, bareAfter = 0;

  for (int run = 0; run < runs; ++run) {
    // Each timed part starts with the heap handed back, so none of them
    // reuses pages another has already faulted in.
    malloc_trim(0);
    auto t0 = Clock::now();
    auto logs = SMSLogStore()->GetSMSLogs(start, start + 9, "");
    storeOnly.push_back(Ms(t0));
    logs.reset();

    malloc_trim(0);
    ResetPeak();
    {
      TSMSLogForm form;
      form.show();
      QApplication::processEvents();
      form.findChild<QDateTimeEdit*>("dtpStartTime")->setDateTime(from);
      form.findChild<QDateTimeEdit*>("dtpEndTime")->setDateTime(to);
      auto* grid = form.findChild<QTableView*>("StringGrid1");
      malloc_trim(0);
      t0 = Clock::now();
      form.findChild<QPushButton*>("btnQuery")->click();
      PaintTopAndBottom(grid);
      viewer.push_back(Ms(t0));
      t0 = Clock::now();
      PaintTopAndBottom(grid);
      viewerRepaint.push_back(Ms(t0));
      viewerShown = grid->model()->rowCount();
      viewerPeak = std::max(viewerPeak, StatusKb("VmHWM"));
    }
    QApplication::processEvents();
    viewerAfter = SettledRssKb();

    ResetPeak();
    {
      QTableView view;
      SetUpLikeTheViewer(&view);
      TPlainModel model;
      view.setModel(&model);
      view.show();
      QApplication::processEvents();
      malloc_trim(0);
      t0 = Clock::now();
      auto rows = SMSLogStore()->GetSMSLogs(start, start + 9, "");
      std::vector<QStringList> strings = Strings(*rows, formats);
      rows.reset();
      const auto displayStart = Clock::now();
      model.Set(std::move(strings));
      PaintTopAndBottom(&view);
      bare.push_back(Ms(t0));
      bareDisplay.push_back(Ms(displayStart));
      t0 = Clock::now();
      PaintTopAndBottom(&view);
      bareRepaint.push_back(Ms(t0));
      bareShown = model.rowCount();
      barePeak = std::max(barePeak, StatusKb("VmHWM"));
    }
    QApplication::processEvents();
    bareAfter = SettledRssKb();
  }

  const double v = Median(viewer), b = Median(bare);
  std::printf("rows shown (caption row included): viewer %ld, bare %ld; %d runs, medians\n", viewerShown, bareShown,
              runs);
  std::printf("store query alone            %8.1f ms\n", Median(storeOnly));
  std::printf("viewer: query+bind+paint     %8.1f ms\n", v);
  std::printf("bare:   query+strings+paint  %8.1f ms\n", b);
  std::printf("bare:   set model+paint only %8.1f ms\n", Median(bareDisplay));
  std::printf("ratio viewer/bare            %8.2f\n", v / b);
  std::printf("scroll top->bottom, repaint: viewer %.2f ms, bare %.2f ms, ratio %.2f\n", Median(viewerRepaint),
              Median(bareRepaint), Median(viewerRepaint) / Median(bareRepaint));
  std::printf("RSS before          %7ld kB\n", rssStart);
  std::printf("viewer peak         %7ld kB, after close %7ld kB\n", viewerPeak, viewerAfter);
  std::printf("bare   peak         %7ld kB, after close %7ld kB\n", barePeak, bareAfter);

  CloseSMSLogStore();
  std::filesystem::remove_all(dir);
  return 0;
}
