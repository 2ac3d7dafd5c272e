#pragma once

#include "DB/SQLLite.h"
#include "widgets/BaseFrm.h"

#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace Ui {
class TSMSLogForm;
}

namespace plovex {

class TSMSLogGridModel;

// "日志记录": the local send log of a time window and a phone prefix, read only.
class TSMSLogForm : public TBaseForm {
  Q_OBJECT
public:
  explicit TSMSLogForm(QWidget* parent = nullptr);
  // Opens as if the clock showed `now`.
  TSMSLogForm(const QDateTime& now, QWidget* parent = nullptr);
  ~TSMSLogForm() override;

  // The list of the latest query, which the grid shows; none before the
  // first query and after a rejected one.
  const std::optional<std::vector<TSQLSMSLog>>& SMSLogs() const { return FSMSLogs; }

  void btnQueryClick();
  // "统计": the statistics of the pickers' window, all phones.
  void btnStatsClick();
  void N1Click();

private:
  void FormCreate(const QDateTime& now);

  std::unique_ptr<Ui::TSMSLogForm> ui;
  QMenu* pm;
  TSMSLogGridModel* FModel;
  std::optional<std::vector<TSQLSMSLog>> FSMSLogs;
};

} // namespace plovex
