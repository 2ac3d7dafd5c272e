#pragma once

#include "Service/ResultTable.h"
#include "widgets/BaseFrm.h"

#include <memory>

namespace Ui {
class TAccountInfoForm;
}

namespace plovex {

class IAccountCheck;

// "短信账号": keeps the gateway account in SMS.json and checks it against the
// gateway (balance, counters, last send, verdict).
class TAccountInfoForm : public TBaseForm {
  Q_OBJECT
public:
  explicit TAccountInfoForm(QWidget* parent = nullptr);
  ~TAccountInfoForm() override;

  // The row of the last successful check; no rows before the first.
  const TResultTable& SmsInfo() const { return tbSmsInfo; }

  void btnSaveClick();
  void btnCheckAccountClick();

  // Display texts of the success and lastSendDate columns.
  static QString tbSmsInfosuccessGetText(const TCell& success);
  static QString tbSmsInfolastSendDateGetText(const TCell& lastSendDate);

private:
  void FormCreate();
  void ShowSmsInfo();
  // The gateway the check asks: the configuration's as the check is made.
  void ShowGateway();

  std::unique_ptr<Ui::TAccountInfoForm> ui;
  TResultTable tbSmsInfo;
  std::shared_ptr<IAccountCheck> AccountCheck;
};

} // namespace plovex
