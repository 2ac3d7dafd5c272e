#include "forms/GenParamFrm.h"

#include "ui_GenParamFrm.h"

#include "Base/JSONConfig.h"
#include "Service/AccountCheck.h"
#include "widgets/FormSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>

#include <algorithm>

namespace plovex {

namespace {

struct TParamColumn {
  const char* caption;
  int width;
  std::string TParamRow::*value;
};
const TParamColumn kColumns[] = {{"名称", 68, &TParamRow::paramName},
                                 {"说明", 78, &TParamRow::description},
                                 {"字段", 63, &TParamRow::field},
                                 {"所属", 87, &TParamRow::qorin_sms_type}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));
// The id box's balloons point near its left end, past the 模板内容 caption
// under it: from its middle they covered 参数列表 and the grid's header.
constexpr int kIdHintX = 40;

} // namespace

// The reset makes attached views drop their old row indexes, so FRows may change only between the
// two calls.
void TParamListModel::SetRows(std::vector<TParamRow> rows) {
  beginResetModel();
  FRows = std::move(rows);
  endResetModel();
}

int TParamListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TParamListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TParamListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const TParamRow& row = FRows.at(static_cast<std::size_t>(index.row()));
  return QString::fromStdString(row.*kColumns[index.column()].value);
}

QVariant TParamListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  return QString(kColumns[section].caption);
}

TGenParamForm::TGenParamForm(QWidget* parent)
    : TBaseForm(parent), ui(std::make_unique<Ui::TGenParamForm>()), FParams(new TParamListModel(this)) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(653, 407);

  FParams->setObjectName("tbParams");
  ui->DBGrid1->setModel(FParams);
  ui->DBGrid1->verticalHeader()->hide();
  // Rows as tall as a line of text, as a data grid draws them.
  ui->DBGrid1->verticalHeader()->setMinimumSectionSize(1);
  ui->DBGrid1->verticalHeader()->setDefaultSectionSize(ui->DBGrid1->fontMetrics().height() + 4);
  for (int c = 0; c < kColumnCount; ++c) ui->DBGrid1->setColumnWidth(c, kColumns[c].width);

  connect(ui->btnGenOtherParam, &QPushButton::clicked, this,
          [this] { RunHandler([this] { btnGenOtherParamClick(); }); });
  // Enter in the id box does what 生成 does, as staff expect of a box with its button beside it.
  connect(ui->leTemplateId, &QLineEdit::returnPressed, this,
          [this] { RunHandler([this] { btnGenOtherParamClick(); }); });
  connect(ui->btnReset, &QPushButton::clicked, this, [this] { RunHandler([this] { btnResetClick(); }); });
  RunHandler([this] { FormCreate(); });
}

TGenParamForm::~TGenParamForm() = default;

// The base class sees the event first and its result is returned unchanged; hint and focus come
// back at each activation, not just the first.
bool TGenParamForm::event(QEvent* event) {
  const bool handled = TBaseForm::event(event);
  if (event->type() == QEvent::WindowActivate) RunHandler([this] { FormActivate(); });
  return handled;
}

void TGenParamForm::FormCreate() {
  btnResetClick();
  AccountCheck = CreateAccountCheck();
}

void TGenParamForm::FormActivate() {
  ShowIdHint("填入模板ID, 点击[生成]按钮»»››");
  ui->leTemplateId->setFocus(Qt::ActiveWindowFocusReason);
}

void TGenParamForm::ShowIdHint(const QString& message) {
  ShowBalloonHint(ui->leTemplateId, message,
                  QPoint(std::min(kIdHintX, ui->leTemplateId->width() / 2), ui->leTemplateId->height()));
}

// Also empties the id field, so a caller that still needs the id must keep a copy. With no rows
// left, the next generate click analyses afresh.
void TGenParamForm::btnResetClick() {
  ui->mmoContent->clear();
  ui->mmoParam->clear();
  ui->leTemplateId->clear();
  FParams->SetRows({});
  FTextId.reset();
  FRowsId.reset();
}

void TGenParamForm::btnAnalysisParamClick() {
  RunHandler([this] { AnalyseTemplate(); });
}

void TGenParamForm::AnalyseTemplate() {
  if (IsBlankText(ui->mmoContent->toPlainText().toStdString())) {
    const std::string id = ui->leTemplateId->text().toStdString();
    if (IsBlankText(id)) {
      ShowIdHint("模板ID不能为空");
      return;
    }
    if (!AccountCheck) AccountCheck = CreateAccountCheck();
    std::string text;
    {
      TBusyCursor busy;
      text = AccountCheck->GetTemplateById(id);
    }
    ui->mmoContent->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
    FTextId = ui->leTemplateId->text();
  }
  std::vector<TParamRow> rows = TemplateParamRows(ui->mmoContent->toPlainText().toStdString(), SMSConfig().params);
  if (rows.empty()) return; // no placeholder: the list stays as it is
  FParams->SetRows(std::move(rows));
  // A text analysed without an id belongs to whichever id comes next.
  const QString id = ui->leTemplateId->text();
  if (IsBlankText(id.toStdString())) {
    FTextId.reset();
    FRowsId.reset();
  } else {
    FTextId = FRowsId = id;
  }
}

void TGenParamForm::btnGenOtherParamClick() {
  const QString id = ui->leTemplateId->text();
  if (IsBlankText(id.toStdString())) {
    ShowIdHint("模板ID不能为空");
    return;
  }
  if ((FRowsId && *FRowsId != id) || (FTextId && *FTextId != id)) {
    // The list or text belong to another template: a block must never pair
    // this id with that template's placeholders, so start over for this one.
    btnResetClick();
    ui->leTemplateId->setText(id);
  }
  if (FParams->rowCount() == 0) {
    AnalyseTemplate();
    repaint();
  }
  const QString block = QString::fromStdString(ParamBlockJson(id.toStdString(), FParams->Rows()));
  ui->mmoParam->clear();
  ui->mmoParam->appendPlainText("复制以下内容到软件中»»»»");
  ui->mmoParam->appendPlainText(block);
  QGuiApplication::clipboard()->setText(block, QClipboard::Clipboard);
  // Above 生成: below it the balloon covered 参数列表 and the grid's header,
  // which the person reads now.
  ShowBalloonHint(ui->btnGenOtherParam, "已复制, 粘贴到软件的短信设置框内!",
                  QPoint(ui->btnGenOtherParam->width() / 2, 0), true);
}

} // namespace plovex
