#include "forms/AccountInfoFrm.h"

#include "ui_AccountInfoFrm.h"

#include "Base/JSONConfig.h"
#include "Base/Text.h"
#include "Platform/Paths.h"
#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"
#include "widgets/RegionalFormats.h"

#include <QLocale>
#include <QProxyStyle>

#include <stdexcept>

namespace plovex {

namespace {

// The masked box shows "*" whatever the platform style would use.
class TAsteriskStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

std::string TrimmedOrRefuse(const QString& text) {
  std::string trimmed = TrimLow(text.toStdString());
  if (trimmed.empty()) throw std::runtime_error("用户名/密码 为空!");
  return trimmed;
}

} // namespace

TAccountInfoForm::TAccountInfoForm(QWidget* parent)
    : TBaseForm(parent), ui(std::make_unique<Ui::TAccountInfoForm>()), tbSmsInfo(AccountInfoTableColumns()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(371, 335);
  auto* asterisks = new TAsteriskStyle;
  asterisks->setParent(this);
  ui->lePassword->setStyle(asterisks);
  QPalette balance = ui->DBText1->palette();
  balance.setColor(QPalette::WindowText, Qt::blue);
  ui->DBText1->setPalette(balance);
  // A note, not a value: grey, and still easy to read.
  QPalette note = ui->lblCheckNote->palette();
  note.setColor(QPalette::WindowText, QColor(Qt::darkGray));
  ui->lblCheckNote->setPalette(note);

  connect(ui->btnSave, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveClick(); }); });
  connect(ui->btnCheckAccount, &QPushButton::clicked, this, [this] { RunHandler([this] { btnCheckAccountClick(); }); });
  RunHandler([this] { FormCreate(); });
}

TAccountInfoForm::~TAccountInfoForm() = default;

void TAccountInfoForm::FormCreate() {
  const TSMSConfig cfg = GetSMSConfig();
  ui->leUser->setText(QString::fromStdString(cfg.account.username));
  ui->lePassword->setText(QString::fromStdString(cfg.account.password));
  // The check keeps the gateway it was made with: the one shown.
  ShowGateway();
  AccountCheck = CreateAccountCheck();
}

void TAccountInfoForm::ShowGateway() {
  const QString uri = QString::fromStdString(GetSMSConfig().api.baseUri);
  const QString shown =
      uri.isEmpty() ? QStringLiteral("未配置 (SMS.json的api.baseUri)")
                    : ui->lblGateway->fontMetrics().elidedText(
                          uri, Qt::ElideMiddle,
                          ui->lblGateway->width() - ui->lblGateway->fontMetrics().horizontalAdvance("短信网关: "));
  ui->lblGateway->setText(QStringLiteral("短信网关: ") + shown);
  ui->lblGateway->setToolTip(uri);
}

void TAccountInfoForm::btnSaveClick() {
  const std::string user = TrimmedOrRefuse(ui->leUser->text());
  const std::string password = TrimmedOrRefuse(ui->lePassword->text());
  TSMSConfig& cfg = SMSConfig();
  cfg.account.username = user;
  cfg.account.password = password;
  // Only the account goes into the file as it is now: the copy in memory may
  // be older than the file (put back or edited while the program ran).
  std::string backup;
  const bool saved = cfg.SaveAccountToFile("", &backup);
  // Said, not swallowed: the account would otherwise be lost at the next start.
  if (!saved) TMessageBoxes::ShowError("保存短信配置失败");
  // What was in the file is not lost either: whoever wrote it can take it up.
  if (!backup.empty())
    TMessageBoxes::Show(QString::fromStdString("短信配置文件无法读取, 原文件已另存为 " + DisplayPath(backup) +
                                               (saved ? ", 账号已写入新的配置文件" : ", 账号没有写入")));
  ReloadSMSConfig();
  const TSMSConfig reloaded = GetSMSConfig();
  ui->leUser->setText(QString::fromStdString(reloaded.account.username));
  ui->lePassword->setText(QString::fromStdString(reloaded.account.password));
  if (saved) ShowBalloonHint(ui->btnSave, "已保存");
}

void TAccountInfoForm::btnCheckAccountClick() {
  if (!AccountCheck) {
    ShowGateway();
    AccountCheck = CreateAccountCheck();
  }
  // Filled aside, so a failed check leaves the shown row as it was.
  TResultTable answer(AccountInfoTableColumns());
  TResultTableAdapter adapter(answer, "", AccountInfoAdapterColumns());
  {
    TBusyCursor busy;
    AccountCheck->CheckAccount(adapter);
  }
  tbSmsInfo = std::move(answer);
  ShowSmsInfo();
}

QString TAccountInfoForm::tbSmsInfosuccessGetText(const TCell& success) {
  return QString::fromStdString(SuccessDisplayText(success));
}

QString TAccountInfoForm::tbSmsInfolastSendDateGetText(const TCell& lastSendDate) {
  if (!lastSendDate || !std::holds_alternative<std::string>(*lastSendDate)) return {};
  return QString::fromStdString(
      LastSendDateDisplayText(std::get<std::string>(*lastSendDate), RegionalDateTimeFormats(QLocale::system())));
}

void TAccountInfoForm::ShowSmsInfo() {
  QLabel* const values[] = {ui->DBText1, ui->DBText2, ui->DBText3, ui->DBText4, ui->DBText5, ui->DBText6};
  for (QLabel* value : values) value->clear();
  if (tbSmsInfo.CurrentRow() < 0) return;
  const auto row = static_cast<std::size_t>(tbSmsInfo.CurrentRow());
  const TDateTimeFormats formats = RegionalDateTimeFormats(QLocale::system());
  const auto plain = [&](const char* column) {
    return QString::fromStdString(CellDisplayText(tbSmsInfo.Cell(row, column), TFieldType::Decimal, formats));
  };
  const QString verdict = tbSmsInfosuccessGetText(tbSmsInfo.Cell(row, "success"));
  ui->DBText5->setText(verdict);
  const TCell& msg = tbSmsInfo.Cell(row, "msg");
  ui->DBText6->setText(msg ? QString::fromStdString(std::get<std::string>(*msg)) : QString());
  // A refused check (a wrong password) comes with zeros in place of the
  // account's numbers: a blue 0 beside 查询失败 would read as an empty account.
  if (verdict != QStringLiteral("查询成功")) return;
  ui->DBText1->setText(plain("amount"));
  ui->DBText3->setText(plain("sendAmount"));
  ui->DBText4->setText(plain("totalAmount"));
  // Last: a stamp that is no number is reported once, its value left empty.
  ui->DBText2->setText(tbSmsInfolastSendDateGetText(tbSmsInfo.Cell(row, "lastSendDate")));
}

} // namespace plovex
