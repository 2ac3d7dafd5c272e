#pragma once

#include "Platform/DateTime.h"
#include "Service/DialogTables.h"

#include <QAbstractTableModel>

#include <optional>
#include <vector>

class QTableView;

namespace plovex {

struct TSQLSMSLog;
class TResultTable;

// The dialogs' text grids: row 0 is an ordinary row holding the captions, so
// it can be selected and copied like the others; the data follow from row 1.
// Cell texts are made when the view asks for them, so a long list costs no
// more than the rows themselves.

// The send-log viewer's rows under the caption row; unbound, the caption row
// alone, so the grid says what it will show before the first query.
class TSMSLogGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  TSMSLogGridModel(const TDateTimeFormats& formats, QObject* parent = nullptr);

  // The grid shows `rows` until the next call; nullptr unbinds it.
  void Bind(const std::vector<TSQLSMSLog>* rows);
  bool IsBound() const { return FRows != nullptr; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  TDateTimeFormats FFormats;
  QStringList FCaptions;
  const std::vector<TSQLSMSLog>* FRows = nullptr;
};

// A result table under the given grid columns. The table is the caller's;
// TReset brackets every change of it.
class TResultTableGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  TResultTableGridModel(const TResultTable& table, std::vector<TGridColumn> columns, const TDateTimeFormats& formats,
                        QObject* parent = nullptr);

  // Announces a change of the table for as long as it lives.
  class TReset {
  public:
    explicit TReset(TResultTableGridModel& model);
    ~TReset();
    TReset(const TReset&) = delete;
    TReset& operator=(const TReset&) = delete;

  private:
    TResultTableGridModel& FModel;
  };

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  const TResultTable& FTable;
  std::vector<TGridColumn> FColumns;
  TDateTimeFormats FFormats;
};

// Rows of 24 pixels, grid lines, ranges selectable, no editing, columns the
// user can resize and reorder by a slim strip above the first row.
void SetUpTextGrid(QTableView* grid, int defaultColumnWidth);

// Keeps the current cell across a rebind where it still exists, else takes
// the top-left one.
class TKeepCurrentCell {
public:
  explicit TKeepCurrentCell(QTableView* grid);
  ~TKeepCurrentCell();
  TKeepCurrentCell(const TKeepCurrentCell&) = delete;
  TKeepCurrentCell& operator=(const TKeepCurrentCell&) = delete;

private:
  QTableView* FGrid;
  int FRow;
  int FColumn;
};

// Puts the current cell's text on the system clipboard and shows what the
// clipboard then holds in a message box. Nothing without a current cell.
void CopyCurrentCell(QTableView* grid);

} // namespace plovex
