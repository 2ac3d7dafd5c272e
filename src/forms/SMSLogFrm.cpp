/*
 * Queries the send log for a time range and phone number text and shows the result in a grid,
 * whose current cell can be copied from a context menu. The model reaches the form's own list
 * through a pointer, so FSMSLogs may be replaced or destroyed only while the model is bound to
 * nothing.
 */
#include "forms/SMSLogFrm.h"

#include "ui_SMSLogFrm.h"

#include "forms/StatsFrm.h"

#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"
#include "widgets/TextGrid.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>

namespace plovex {

namespace {
constexpr int kColumnWidth = 128;

// Copies the calendar fields as shown, down to the millisecond, with no time zone conversion.
TDateTime ToDateTime(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  return EncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}
} // namespace

TSMSLogForm::TSMSLogForm(QWidget* parent) : TSMSLogForm(QDateTime::currentDateTime(), parent) {}

TSMSLogForm::TSMSLogForm(const QDateTime& now, QWidget* parent)
    : TBaseForm(parent), ui(std::make_unique<Ui::TSMSLogForm>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  resize(979, 476);

  FModel = new TSMSLogGridModel(RegionalDateTimeFormats(QLocale::system()), this);
  ui->StringGrid1->setModel(FModel);
  SetUpTextGrid(ui->StringGrid1, kColumnWidth);

  pm = new QMenu(this);
  pm->setObjectName("pm");
  pm->addAction(ui->N1);
  connect(ui->StringGrid1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pm->popup(ui->StringGrid1->viewport()->mapToGlobal(pos)); });

  connect(ui->btnQuery, &QPushButton::clicked, this, [this] { RunHandler([this] { btnQueryClick(); }); });
  connect(ui->btnStats, &QPushButton::clicked, this, [this] { RunHandler([this] { btnStatsClick(); }); });
  connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui->N1, &QAction::triggered, this, [this] { RunHandler([this] { N1Click(); }); });

  FormCreate(now);
}

// The grid lets go of the list before the list goes.
TSMSLogForm::~TSMSLogForm() { FModel->Bind(nullptr); }

// With now at 10 March 14:30 the range runs from 9 March 14:30 to 11 March 14:30.
void TSMSLogForm::FormCreate(const QDateTime& now) {
  // A day either side on the calendar, so the time of day stays also across
  // a daylight-saving change.
  ui->dtpStartTime->setDateTime(now.addDays(-1));
  ui->dtpEndTime->setDateTime(now.addDays(1));
}

void TSMSLogForm::btnQueryClick() {
  TSMSSqlLite* store = EnsureSMSLogStore();
  if (!store) throw EDatabaseError(SMSLogStoreError().empty() ? "sms.db3 未打开" : SMSLogStoreError());
  // Filled aside: a query that throws leaves the old list and the grid untouched.
  std::optional<std::vector<TSQLSMSLog>> logs;
  {
    TBusyCursor busy;
    logs = store->GetSMSLogs(ToDateTime(ui->dtpStartTime->dateTime()), ToDateTime(ui->dtpEndTime->dateTime()),
                             ui->lePhoneNum->text().toStdString());
  }
  // The previous list is released here, once the grid no longer shows it.
  TKeepCurrentCell keep(ui->StringGrid1);
  FModel->Bind(nullptr);
  FSMSLogs = std::move(logs);
  // The pointer leads into the optional and holds until FSMSLogs is next assigned; without a
  // result the grid stays unbound.
  if (FSMSLogs) FModel->Bind(&*FSMSLogs);
}

void TSMSLogForm::btnStatsClick() {
  // Uses the range now in the fields, which may differ from the one last queried; exec blocks
  // until the window closes.
  TStatsForm form(ToDateTime(ui->dtpStartTime->dateTime()), ToDateTime(ui->dtpEndTime->dateTime()), NowLocal(), this);
  form.exec();
}

void TSMSLogForm::N1Click() { CopyCurrentCell(ui->StringGrid1); }

} // namespace plovex
