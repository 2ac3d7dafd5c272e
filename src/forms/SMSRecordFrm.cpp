/*
 * Shows a paged query of sends to one phone in a grid. The button handlers set FCurPage and pass
 * the phone to QueryPage, which asks AccountCheck for that page through Adapter; FModel shows
 * tbSMSRecord, the table Adapter was built on. The answer's summary then sets FMaxPage and the
 * paging buttons, which bound the next step. FormCreate must run last in the constructor, as it
 * uses the widgets and the model.
 */
#include "forms/SMSRecordFrm.h"

#include "ui_SMSRecordFrm.h"

#include "Base/JSONConfig.h"
#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"
#include "widgets/TextGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>

namespace plovex {

namespace {
constexpr int kDefaultColumnWidth = 64;

} // namespace

TSMSRecordForm::TSMSRecordForm(QWidget* parent)
    : TBaseForm(parent),
      ui(std::make_unique<Ui::TSMSRecordForm>()),
      tbSMSRecord(SMSRecordTableColumns()),
      Adapter(std::make_unique<TResultTableAdapter>(tbSMSRecord, kSMSRecordRootElement, SMSRecordAdapterColumns())) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  resize(1178, 556);

  const std::vector<TGridColumn> columns = SMSRecordGridColumns();
  FModel = new TResultTableGridModel(tbSMSRecord, columns, RegionalDateTimeFormats(QLocale::system()), this);
  ui->StringGridBindSourceDB1->setModel(FModel);
  SetUpTextGrid(ui->StringGridBindSourceDB1, kDefaultColumnWidth);
  // Runs after SetUpTextGrid, which is given the default width, so that the columns' own widths
  // are the last ones applied.
  for (std::size_t c = 0; c < columns.size(); ++c)
    ui->StringGridBindSourceDB1->horizontalHeader()->resizeSection(static_cast<int>(c), columns[c].width);

  pm = new QMenu(this);
  pm->setObjectName("pm");
  pm->addAction(ui->N1);
  // The grid reports the position in its viewport's coordinates, so the viewport does the mapping;
  // the grid's own mapping would be off by the headers.
  connect(ui->StringGridBindSourceDB1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pm->popup(ui->StringGridBindSourceDB1->viewport()->mapToGlobal(pos)); });

  connect(ui->btnSearch, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSearchClick(); }); });
  connect(ui->btnNextPage, &QPushButton::clicked, this, [this] { RunHandler([this] { btnNextPageClick(); }); });
  connect(ui->btnPrePage, &QPushButton::clicked, this, [this] { RunHandler([this] { btnPrePageClick(); }); });
  connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui->N1, &QAction::triggered, this, [this] { RunHandler([this] { N1Click(); }); });

  FormCreate();
}

TSMSRecordForm::~TSMSRecordForm() { FormDestroy(); }

void TSMSRecordForm::FormCreate() {
  FCurPage = 1;
  FMaxPage = 1;
  ui->edtCurPage->setText("1");
  AccountCheck = CreateAccountCheck();
  ui->StringGridBindSourceDB1->setCurrentIndex(FModel->index(0, 0));
}

void TSMSRecordForm::FormDestroy() {
  // The table must not refer to the service's answer once the service goes.
  Adapter->SetResponse(nullptr);
  TBaseForm::FormDestroy();
}

void TSMSRecordForm::btnSearchClick() {
  ui->edtCurPage->setText("1");
  FCurPage = 1;
  QueryPage(ui->lePhone->text());
  ui->StringGridBindSourceDB1->viewport()->update();
}

void TSMSRecordForm::btnNextPageClick() {
  // With FMaxPage 3, page 2 goes to 3, and page 3 stays and is queried again.
  if (FCurPage < FMaxPage) ++FCurPage;
  ui->edtCurPage->setText(QString::number(FCurPage));
  QueryPage(ui->lePhone->text());
}

void TSMSRecordForm::btnPrePageClick() {
  // Never below 1: page 3 goes to 2, and pages 2 and 1 both give 1.
  FCurPage = FCurPage < 2 ? 1 : FCurPage - 1;
  ui->edtCurPage->setText(QString::number(FCurPage));
  QueryPage(ui->lePhone->text());
}

void TSMSRecordForm::QueryPage(const QString& phone) {
  // Without a phone nothing is sent: the table, the totals and FMaxPage stay as they were.
  if (phone.isEmpty()) {
    ShowBalloonHint(ui->lePhone, "手机号码为空");
    return;
  }
  // The query plovex-cli records and reconcile send for the same phone, type and page.
  const TSendMessageInquiry inquiry = AccountRecordInquiry(
      phone.toStdString(), ui->cbSmsTypes->currentText().toStdString(), FCurPage, GetSMSConfig().pageSize);

  TPageResult summary;
  {
    // The guards end in reverse order: the cursor first, then the model's reset, and keep last,
    // when the grid can see the new rows. They also end if the query throws; the labels, FMaxPage
    // and buttons below then keep their earlier values.
    TKeepCurrentCell keep(ui->StringGridBindSourceDB1);
    TResultTableGridModel::TReset reset(*FModel);
    TBusyCursor busy;
    AccountCheck->GetLastDetail(*Adapter, inquiry, summary);
  }
  ui->lblTotalPage->setText("/" + QString::number(summary.page.totalPages));
  ui->lblTotalCount->setText("总数量:" + QString::number(summary.page.totalElements));
  FMaxPage = summary.page.totalPages;
  EnablePageButtons(!summary.page.first, !summary.page.last);
}

void TSMSRecordForm::EnablePageButtons(bool previous, bool next) {
  QPushButton* const buttons[] = {ui->btnPrePage, ui->btnNextPage};
  const bool enabled[] = {previous, next};
  // Enabling comes before disabling, so that a button going off can hand its focus to the other
  // one, which must be enabled to take it.
  for (int i = 0; i < 2; ++i)
    if (enabled[i]) buttons[i]->setEnabled(true);
  for (int i = 0; i < 2; ++i) {
    if (enabled[i]) continue;
    // Left to Qt, the focus of a button going off runs down the tab chain,
    // into the phone box with its text selected, where the next key lands.
    if (focusWidget() == buttons[i]) {
      // On the last of 3 pages the focus goes from next to previous; with a single page both go
      // off and the dialog itself takes it.
      if (enabled[1 - i]) {
        buttons[1 - i]->setFocus(Qt::OtherFocusReason);
      } else {
        setFocus(Qt::OtherFocusReason);
      }
    }
    buttons[i]->setEnabled(false);
  }
}

void TSMSRecordForm::N1Click() { CopyCurrentCell(ui->StringGridBindSourceDB1); }

} // namespace plovex
