#pragma once

#include "Service/GenParam.h"
#include "widgets/BaseFrm.h"

#include <QAbstractTableModel>

#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class TGenParamForm;
}

namespace plovex {

class IAccountCheck;

// The parameter list as the grid shows it: four read-only text columns.
class TParamListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;

  const std::vector<TParamRow>& Rows() const { return FRows; }
  void SetRows(std::vector<TParamRow> rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::vector<TParamRow> FRows;
};

// "模板管理": fetches a gateway template, lists its placeholders with what the
// configuration knows of them, and puts the host software's parameter block
// on the clipboard.
class TGenParamForm : public TBaseForm {
  Q_OBJECT
public:
  explicit TGenParamForm(QWidget* parent = nullptr);
  ~TGenParamForm() override;

  const TParamListModel& tbParams() const { return *FParams; }

  void btnGenOtherParamClick();
  void btnResetClick();
  void btnAnalysisParamClick();

protected:
  bool event(QEvent* event) override;

private:
  void FormCreate();
  void FormActivate();
  void AnalyseTemplate();
  // A balloon at the id box.
  void ShowIdHint(const QString& message);

  std::unique_ptr<Ui::TGenParamForm> ui;
  TParamListModel* FParams;
  std::shared_ptr<IAccountCheck> AccountCheck;
  // The id the template text was fetched or analysed under, and the id the
  // list was made under; none while they came from no id (fresh, reset, a
  // text typed by hand and not yet analysed).
  std::optional<QString> FTextId;
  std::optional<QString> FRowsId;
};

} // namespace plovex
