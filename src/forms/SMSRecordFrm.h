#pragma once

#include "Service/ResultTable.h"
#include "widgets/BaseFrm.h"

#include <cstdint>
#include <memory>

class QMenu;

namespace Ui {
class TSMSRecordForm;
}

namespace plovex {

class IAccountCheck;
class TResultTableGridModel;

// "发送记录查询": the gateway's record of recent sends to one phone, page by page.
class TSMSRecordForm : public TBaseForm {
  Q_OBJECT
public:
  explicit TSMSRecordForm(QWidget* parent = nullptr);
  ~TSMSRecordForm() override;

  int32_t CurPage() const { return FCurPage; }
  int32_t MaxPage() const { return FMaxPage; }
  const TResultTable& SMSRecords() const { return tbSMSRecord; }

  void btnSearchClick();
  void btnNextPageClick();
  void btnPrePageClick();
  void N1Click();

private:
  void FormCreate();
  void FormDestroy();
  void QueryPage(const QString& phone);
  // Keeps the keyboard focus on a paging button, or the dialog, when the
  // focused button goes off.
  void EnablePageButtons(bool previous, bool next);

  std::unique_ptr<Ui::TSMSRecordForm> ui;
  QMenu* pm;
  int32_t FCurPage = 1;
  int32_t FMaxPage = 1;
  std::shared_ptr<IAccountCheck> AccountCheck;
  TResultTable tbSMSRecord;
  std::unique_ptr<TResultTableAdapter> Adapter;
  TResultTableGridModel* FModel;
};

} // namespace plovex
