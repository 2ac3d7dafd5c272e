/*
 * Feeds two table models from data the caller owns and sets up the views that show them. Both
 * models put a caption row on top, so grid row r shows data row r - 1. They hold only a pointer or
 * reference, so the data must outlive its use here, and a change has to be announced by a model
 * reset: Bind does this for the log rows, TReset for the result table. A reset makes the view
 * forget its current cell; TKeepCurrentCell, created before the change and destroyed after it,
 * puts the cell back.
 */
#include "widgets/TextGrid.h"

#include "DB/SQLLite.h"
#include "Service/ResultTable.h"
#include "widgets/MessageBoxes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

namespace plovex {

namespace {
// High enough to grab a column border or drag a column, low enough not to
// read as a header row: the captions are row 0.
constexpr int kColumnStripHeight = 7;
constexpr int kRowHeight = 24;
} // namespace

TSMSLogGridModel::TSMSLogGridModel(const TDateTimeFormats& formats, QObject* parent)
    : QAbstractTableModel(parent), FFormats(formats) {
  for (const std::string& caption : SMSLogGridCaptions()) FCaptions << QString::fromStdString(caption);
}

void TSMSLogGridModel::Bind(const std::vector<TSQLSMSLog>* rows) {
  beginResetModel();
  FRows = rows;
  endResetModel();
}

int TSMSLogGridModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  if (parent.isValid()) return 0;
  return (FRows ? static_cast<int>(FRows->size()) : 0) + 1;
}

int TSMSLogGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kSMSLogColumnCount; }

QVariant TSMSLogGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  // Answered before FRows is looked at, so the captions show even while nothing is bound.
  if (index.row() == 0) return FCaptions.value(index.column());
  if (!FRows) return {};
  const auto row = static_cast<std::size_t>(index.row() - 1);
  if (row >= FRows->size()) return {};
  return QString::fromStdString(SMSLogCellText((*FRows)[row], index.column(), FFormats));
}

// The base class would return section numbers; an empty value keeps the narrow strip blank.
QVariant TSMSLogGridModel::headerData(int, Qt::Orientation, int) const { return {}; }

TResultTableGridModel::TResultTableGridModel(const TResultTable& table, std::vector<TGridColumn> columns,
                                             const TDateTimeFormats& formats, QObject* parent)
    : QAbstractTableModel(parent), FTable(table), FColumns(std::move(columns)), FFormats(formats) {}

TResultTableGridModel::TReset::TReset(TResultTableGridModel& model) : FModel(model) { FModel.beginResetModel(); }

// Views query the model again from here on, so the table must be in its final state before this
// object goes out of scope.
TResultTableGridModel::TReset::~TReset() { FModel.endResetModel(); }

int TResultTableGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FTable.RowCount()) + 1;
}

int TResultTableGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TResultTableGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const auto column = static_cast<std::size_t>(index.column());
  if (column >= FColumns.size()) return {};
  const TGridColumn& grid = FColumns[column];
  // A column without a title is captioned with its column name.
  if (index.row() == 0) return QString::fromStdString(grid.title.empty() ? grid.column : grid.title);
  const auto row = static_cast<std::size_t>(index.row() - 1);
  // The column is looked up by name on each request, so grid columns need not follow the table's
  // order. A name the table lacks gives -1 and leaves the cells below the caption blank.
  const int c = FTable.ColumnIndex(grid.column);
  if (row >= FTable.RowCount() || c < 0) return {};
  const TColumnDef& def = FTable.Columns()[static_cast<std::size_t>(c)];
  return QString::fromStdString(CellDisplayText(FTable.Row(row)[static_cast<std::size_t>(c)], def.type, FFormats));
}

QVariant TResultTableGridModel::headerData(int, Qt::Orientation, int) const { return {}; }

void SetUpTextGrid(QTableView* grid, int defaultColumnWidth) {
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setShowGrid(true);
  grid->setWordWrap(false);
  grid->setCornerButtonEnabled(false);
  grid->setContextMenuPolicy(Qt::CustomContextMenu);

  QHeaderView* rows = grid->verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(kRowHeight);
  rows->setDefaultSectionSize(kRowHeight);
  // Fixed heights let the view place any of 100,000 rows without measuring.
  rows->setSectionResizeMode(QHeaderView::Fixed);

  QHeaderView* columns = grid->horizontalHeader();
  columns->setDefaultSectionSize(defaultColumnWidth);
  columns->setSectionResizeMode(QHeaderView::Interactive);
  // Dragging changes only the visual order; the models still receive the original column numbers.
  columns->setSectionsMovable(true);
  columns->setHighlightSections(false);
  columns->setSectionsClickable(false);
  columns->setFixedHeight(kColumnStripHeight);
}

// Plain numbers are kept because a reset invalidates every QModelIndex. Without a current cell
// both are -1.
TKeepCurrentCell::TKeepCurrentCell(QTableView* grid)
    : FGrid(grid), FRow(grid->currentIndex().row()), FColumn(grid->currentIndex().column()) {}

TKeepCurrentCell::~TKeepCurrentCell() {
  QAbstractItemModel* model = FGrid->model();
  if (!model || model->rowCount() == 0 || model->columnCount() == 0) return;
  // A saved -1 or a position past the new end fails this test. For example, row 5 in a grid that
  // now has 4 rows falls back to cell (0, 0).
  const bool stillThere = FRow >= 0 && FColumn >= 0 && FRow < model->rowCount() && FColumn < model->columnCount();
  FGrid->setCurrentIndex(stillThere ? model->index(FRow, FColumn) : model->index(0, 0));
}

void CopyCurrentCell(QTableView* grid) {
  const QModelIndex current = grid->currentIndex();
  if (!current.isValid()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(current.data(Qt::DisplayRole).toString());
  TMessageBoxes::Show(clipboard->text());
}

} // namespace plovex
