#include "app/MainFrm.h"

#include "ui_MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/Paths.h"
#include "Service/Preview.h"
#include "Shell/Batch.h"
#include "Shell/HandOff.h"
#include "Shell/Intake.h"
#include "Shell/Journal.h"
#include "Shell/PreFlight.h"
#include "Shell/Progress.h"
#include "app/MainFrmText.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "forms/AccountInfoFrm.h"
#include "forms/GenParamFrm.h"
#include "forms/SMSLogFrm.h"
#include "forms/SMSRecordFrm.h"
#include "widgets/FormSupport.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <iostream>
#include <vector>

namespace plovex {

using namespace boxes;

namespace {
bool IsConfigKey(int key, Qt::KeyboardModifiers shift) {
  return (shift & Qt::ControlModifier) && (key == Qt::Key_F12 || key == Qt::Key_F11);
}

// A gateway exchange blocks the window; say so with the cursor.
} // namespace

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent)
    : TBaseForm(parent), ui(std::make_unique<Ui::TMainForm>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(721, 355);
  // Two shops' windows on one desktop: the caption says which shop.
  setWindowTitle(ProgramTitle());

  pm = new QMenu(this);
  pm->setObjectName("pm");
  pm->addAction(ui->N1);
  pm->addAction(ui->N2);
  ui->Button1->setMenu(pm);

  // Under the result box, the preview's length; made here so the form keeps
  // its layout when no preview was asked for.
  lblPreviewCount = new QLabel(ui->GroupBox3);
  lblPreviewCount->setObjectName("lblPreviewCount");
  ui->GroupBox3Layout->addWidget(lblPreviewCount);
  lblPreviewCount->hide();
  // A count of another text would mislead.
  connect(ui->mmoMessage, &QPlainTextEdit::textChanged, lblPreviewCount, &QLabel::hide);
  MakeBatchStrip();

  connect(ui->btnAccountSetting, &QToolButton::clicked, this,
          [this] { RunHandler([this] { btnAccountSettingClick(); }); });
  connect(ui->N1, &QAction::triggered, this, [this] { RunHandler([this] { btnLogClick(); }); });
  connect(ui->N2, &QAction::triggered, this, [this] { RunHandler([this] { btnCheckAccountClick(); }); });
  connect(ui->btnGenParam, &QToolButton::clicked, this, [this] { RunHandler([this] { btnGenParamClick(); }); });
  connect(ui->btnSendSMS, &QToolButton::clicked, this, [this] { RunHandler([this] { btnSendSMSClick(); }); });
  connect(ui->btnTestSMS, &QToolButton::clicked, this, [this] { RunHandler([this] { btnTestSMSClick(); }); });
  connect(ui->btnClose, &QToolButton::clicked, this, [this] { RunHandler([this] { btnCloseClick(); }); });
  // Staff press the big part of 查询 and expect its two choices.
  connect(ui->Button1, &QToolButton::clicked, ui->Button1, &QToolButton::showMenu);

  // Key preview, and the input block of a running batch.
  QCoreApplication::instance()->installEventFilter(this);

  FormCreate(arguments);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(const QStringList& arguments) {
  // Decided before anything can fail, so that a headless run whose intake
  // fails still ends instead of waiting on a window nobody sees.
  std::vector<QByteArray> utf8;
  for (const QString& argument : arguments) utf8.push_back(argument.toUtf8());
  std::vector<const char*> argv;
  for (const QByteArray& argument : utf8) argv.push_back(argument.constData());
  const bool autoArgument = IsAutoArgument(static_cast<int>(argv.size()), argv.data());
  try {
    LoadIntakeFile();

    FIsAutoSend = autoArgument;
    if (FIsAutoSend) {
      FShowOnStart = false;
      try {
        const TBatchSummary summary = SendBatch();
        // Nobody sees the result box: why nothing (or not all) went out
        // goes where the host can read it.
        if ((summary.notSent || summary.rowsLost) && !ui->mmoResult->toPlainText().isEmpty())
          std::cerr << ui->mmoResult->toPlainText().toStdString() << std::endl;
        RequestTermination(BatchExitCode(summary));
      } catch (const std::exception& e) {
        // Nobody may be watching; the program must end all the same.
        std::cerr << e.what() << std::endl;
        RequestTermination(kBatchNotSent);
      }
    }

    setWindowTitle(windowTitle() + " " + PLOVEX_FILE_VERSION);
    if (!FIsAutoSend) ShowInterruptedRecord();
  } catch (const std::exception& e) {
    if (autoArgument) {
      std::cerr << e.what() << std::endl;
      FShowOnStart = false;
      RequestTermination(kBatchNotSent);
      return;
    }
    TMessageBoxes::ShowError(QString::fromStdString(e.what()));
  }
}

bool TMainForm::AccountGuard() {
  if (!GetSMSConfig().account.username.empty()) return true;
  TMessageBoxes::Show("短信账号未配置");
  return false;
}

namespace {
// Each dialog is made when it opens and gone when it closes.
template <typename Dialog>
void OpenDialog(QWidget* owner) {
  Dialog dialog(owner);
  dialog.exec();
}
} // namespace

void TMainForm::btnAccountSettingClick() { OpenDialog<TAccountInfoForm>(this); }

void TMainForm::btnLogClick() {
  if (AccountGuard()) OpenDialog<TSMSLogForm>(this);
}

void TMainForm::btnCheckAccountClick() {
  if (AccountGuard()) OpenDialog<TSMSRecordForm>(this);
}

void TMainForm::btnGenParamClick() {
  if (AccountGuard()) OpenDialog<TGenParamForm>(this);
}

void TMainForm::btnTestSMSClick() {
  if (!AccountGuard()) return;
  const std::string message = MessageText();
  if (message.empty()) return;
  ClearResult();
  const QString firstLine = FirstChars(BoxText(ui->mmoPhone).section('\n', 0, 0), kMaxPhoneLineChars);
  AppendLine(ui->mmoResult, QStringLiteral("»»»»") + firstLine);
  std::string preview;
  {
    TBusyCursor busy;
    preview = TPlovexPreview::GetPreviewStr(message);
  }
  AppendLine(ui->mmoResult, QString::fromStdString(preview));
  // Counted as the pre-flight check counts: what staff see is what is billed.
  const std::size_t characters = CountCharacters(preview);
  lblPreviewCount->setText(
      QStringLiteral("字数: %1 (不含签名), 每个号码 %2 条短信").arg(characters).arg(MessageParts(characters)));
  lblPreviewCount->show();
}

void TMainForm::btnCloseClick() { close(); }

// One insertion for all lines: thousands of single insertions cost the box
// far more memory (a text block and an undo step each) and time.
template <typename Fill>
void TMainForm::WithBulkPhoneLines(Fill fill) {
  FIntakePhoneLines.emplace();
  struct PutIntoTheBox {
    TMainForm* form;
    ~PutIntoTheBox() {
      QString lines = std::move(*form->FIntakePhoneLines);
      form->FIntakePhoneLines.reset();
      if (lines.isEmpty()) return;
      lines.chop(1); // AppendLine ends the last line itself
      AppendLine(form->ui->mmoPhone, lines);
    }
  } putIntoTheBox{this}; // also when the intake fails part-way
  fill();
}

void TMainForm::LoadIntakeFile() {
  WithBulkPhoneLines([this] { FIntakeBytes = plovex::LoadIntakeFile(*this); });
}

void TMainForm::ReplaceBatchFromIntake(const std::string& bytes) {
  ui->mmoPhone->clear();
  ui->mmoMessage->clear();
  ClearResult();
  FLastBatch = {};
  btnRetryFailed->hide();
  pnlBatch->hide();
  FIntakeBytes = bytes;
  WithBulkPhoneLines([&] { PutIntakeIntoView(*this, bytes); });
  ShowInterruptedRecord();
}

void TMainForm::AskPendingIntakeQuestion() {
  if (!FIntakeCheckPending) return;
  FIntakeCheckPending = false;
  QTimer::singleShot(0, this, [this] { RunHandler([this] { CheckIntakeReplaced(false); }); });
}

void TMainForm::CheckIntakeReplaced(bool takenByAuto) {
  if (FBatchRunning || FAskingIntake) {
    FIntakeCheckPending = true; // once the batch or the question is over
    return;
  }
  const std::optional<std::string> now = ReadIntakeBytes();
  // No file: nothing new to load; the same file: as before, nothing to ask.
  if (!now || now == FIntakeBytes) return;
  if (takenByAuto) {
    // That instance sends this batch itself; offering it here would send it twice.
    FIntakeBytes = now;
    return;
  }
  FAskingIntake = true;
  const std::vector<std::string> open = OpenRecipients();
  QString question = QStringLiteral("发送文件sms.txt已有新的号码和消息。\n是否载入? (窗口中现有的号码和消息将被替换)");
  if (!open.empty())
    question += QStringLiteral("\n\n现有批次还有 %1 个号码没有发送或没有确认; 载入后它们不再发送, 日志中逐个记下。")
                    .arg(open.size());
  const bool load = TMessageBoxes::AskYesNo("询问", question, true);
  FAskingIntake = false;
  if (load) {
    // Each keeps a trace in the journal.
    JournalReplaced(open);
    ReplaceBatchFromIntake(*now);
  } else {
    FIntakeBytes = now; // asked once per new file
  }
  AskPendingIntakeQuestion();
}

void TMainForm::WriteJournal(const QString& text) { plovex::WriteJournal(text.toStdString()); }

bool TMainForm::FormKeyUp(int key, Qt::KeyboardModifiers shift) {
  if (!IsConfigKey(key, shift)) return false;
  if (key == Qt::Key_F12) {
    if (TMessageBoxes::AskYesNo("询问", "是否解码配置?"))
      TMessageBoxes::Show(SMSConfig().DecodeFile("") ? "已解码" : "解码失败");
  } else {
    if (TMessageBoxes::AskYesNo("询问", "是否编码配置?"))
      TMessageBoxes::Show(SMSConfig().EncodeFile("") ? "已编码" : "编码失败");
  }
  return true;
}

void TMainForm::HandleCopyData(const TCopyData& m) {
  if (m.cbData != 16) return;
  // The host's message may have reached another shop's window first: only
  // the window whose batch changed comes forward.
  if (ComesForward(m.route, IntakeChanged(FIntakeBytes), m.otherWindows)) BringToFront();
  const bool takenByAuto = m.data == AutoMsgCopyData().data;
  // Asked once the other instance has its answer: it must not wait on a person.
  QTimer::singleShot(0, this,
                     [this, takenByAuto] { RunHandler([this, takenByAuto] { CheckIntakeReplaced(takenByAuto); }); });
}

void TMainForm::BringToFront() {
  if (isMinimized()) {
    // Back to the state it had before, maximised included.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
  }
  // A maximised window keeps its state but still comes forward: the second
  // start was the person asking for it.
  raise();
  activateWindow();
}

void TMainForm::AppendPhoneLine(const std::string& line) {
  if (FIntakePhoneLines) {
    *FIntakePhoneLines += QString::fromStdString(line).replace("\r\n", "\n") + '\n';
    return;
  }
  AppendLine(ui->mmoPhone, QString::fromStdString(line));
}

void TMainForm::SetMessageText(const std::string& text) { ui->mmoMessage->setPlainText(FromViewText(text)); }

std::string TMainForm::PhoneText() const { return ToViewText(ui->mmoPhone); }

std::string TMainForm::MessageText() const { return ToViewText(ui->mmoMessage); }

void TMainForm::ClearResult() {
  ui->mmoResult->clear();
  lblPreviewCount->hide(); // it speaks of the preview in the box
}

void TMainForm::AddResultLine(const std::string& line) {
  AppendLine(ui->mmoResult, QString::fromStdString(line));
  // The newest line, and at the end the summary, in sight.
  ui->mmoResult->verticalScrollBar()->setValue(ui->mmoResult->verticalScrollBar()->maximum());
}

void TMainForm::AddNoticeLine(const std::string& line) {
  AddResultLine(line);
  // Sending for the host, nobody reads the box.
  if (FIsAutoSend) std::cerr << line << std::endl;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (FBatchRunning)
    if (const std::optional<bool> taken = FilterDuringBatch(watched, event)) return *taken;
  if (event->type() == QEvent::KeyRelease) {
    const auto* widget = qobject_cast<const QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Taken at the first receiver, so the release reaches FormKeyUp once.
    if (widget && widget->window() == this && !key->isAutoRepeat() && IsConfigKey(key->key(), key->modifiers())) {
      const int code = key->key();
      const Qt::KeyboardModifiers shift = key->modifiers();
      RunHandler([&] { FormKeyUp(code, shift); });
      return true;
    }
  }
  return TBaseForm::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
  LoadGlyphs();
  TBaseForm::showEvent(event);
  if (!FPlacedForShop) PlaceForShop();
}

namespace {
// Seven places on a diagonal through the centre, as cascaded windows: any
// two differ in both directions, so each one's caption shows.
constexpr int kShopPlaces = 7;
constexpr int kShopStepX = 36;
constexpr int kShopStepY = 26;
} // namespace

// Centred, two shops' windows opened one exactly over the other, and staff
// took one for the other. Each folder has its own place, the same each time.
void TMainForm::PlaceForShop() {
  FPlacedForShop = true;
  const QScreen* on = screen();
  if (!on) return;
  const QRect area = on->availableGeometry();
  // By the name the caption shows: the same shop, the same place.
  const int step = static_cast<int>(qHash(ShopFolderName(), 0) % kShopPlaces) - kShopPlaces / 2;
  // Before the window is mapped its frame is only guessed, and Qt places
  // the inside: the frame must stay on screen, title bar included.
  const QMargins margins = FrameMargins();
  QRect frame = geometry().marginsAdded(margins);
  frame.translate(step * kShopStepX, step * kShopStepY);
  frame.moveRight(std::min(frame.right(), area.right()));
  frame.moveBottom(std::min(frame.bottom(), area.bottom()));
  frame.moveLeft(std::max(frame.left(), area.left()));
  frame.moveTop(std::max(frame.top(), area.top()));
  const QPoint inside = frame.topLeft() + QPoint(margins.left(), margins.top());
  // move() places the frame as far as Qt knows it (nothing before mapping).
  const QPoint knownFrame = geometry().topLeft() - frameGeometry().topLeft();
  if (inside != geometry().topLeft()) move(inside - knownFrame);
}

// On first show: loading the icons loads image plugins, which a window that
// is never shown (auto mode) need not pay for at start-up.
void TMainForm::LoadGlyphs() {
  if (FGlyphsLoaded) return;
  FGlyphsLoaded = true;
  const std::pair<QToolButton*, QStyle::StandardPixmap> glyphs[] = {
      {ui->btnAccountSetting, QStyle::SP_DirHomeIcon},      {ui->Button1, QStyle::SP_FileDialogInfoView},
      {ui->btnGenParam, QStyle::SP_FileDialogDetailedView}, {ui->btnSendSMS, QStyle::SP_ArrowForward},
      {ui->btnTestSMS, QStyle::SP_FileDialogContentsView},  {ui->btnClose, QStyle::SP_DialogCloseButton},
  };
  // 14 pixels leave the Chinese captions their full line height in 41.
  for (const auto& [button, pixmap] : glyphs) {
    button->setIcon(style()->standardIcon(pixmap, nullptr, button));
    button->setIconSize(QSize(14, 14));
  }
}

namespace {
// Gaps of the laid-out form: between the columns, between buttons, and
// above and below the row, as designed.
constexpr int kCompactColumnGap = 8;
constexpr int kButtonGap = 4;
constexpr int kRowAbove = 14;
constexpr int kRowBelow = 11;
constexpr int kMinMessageHeight = 60;
constexpr int kMinResultHeight = 90;
} // namespace

std::optional<QSize> TMainForm::FitControls(const QSize& room) {
  const QSize design(721, 355);
  QWidget* const buttons[] = {ui->btnAccountSetting, ui->Button1,    ui->btnGenParam,
                              ui->btnSendSMS,        ui->btnTestSMS, ui->btnClose};
  if (FDesignPlaces.empty()) {
    for (QWidget* box : {ui->GroupBox1, ui->GroupBox2, ui->GroupBox3}) FDesignPlaces.emplace_back(box, box->geometry());
    for (QWidget* button : buttons) FDesignPlaces.emplace_back(button, button->geometry());
  }
  const auto asDesigned = [this] {
    for (const auto& [control, place] : FDesignPlaces) control->setGeometry(place);
  };
  if (room.width() >= design.width() && room.height() >= design.height()) {
    asDesigned();
    return design;
  }
  LoadGlyphs(); // the buttons' widths include their icons

  // The row of buttons at their narrowest, each caption whole.
  const int count = static_cast<int>(std::size(buttons));
  std::vector<int> widths;
  int rowWidth = kButtonGap * (count - 1);
  for (QWidget* button : buttons) {
    widths.push_back(button->sizeHint().width());
    rowWidth += widths.back();
  }
  // The phone box: at least one number whole, and two on one line
  // ("13900000002;13900000003") where the room allows.
  const QFontMetrics phoneFont(ui->mmoPhone->font());
  // The column's frame, margins and scroll bar as the style draws them, the
  // document's margins and the cursor.
  ui->GroupBox1->layout()->activate();
  const int chrome = ui->GroupBox1->width() - ui->mmoPhone->viewport()->width() +
                     2 * static_cast<int>(std::ceil(ui->mmoPhone->document()->documentMargin())) + 4;
  const int onePhone = phoneFont.horizontalAdvance(QStringLiteral("13900000000")) + chrome;
  const int twoPhones = phoneFont.horizontalAdvance(QStringLiteral("13900000000;13900000000")) + chrome;

  const int width = std::min(room.width(), design.width());
  const int height = std::min(room.height(), design.height());
  const int phoneWidth = std::min(width - kCompactColumnGap - rowWidth, std::max(twoPhones, 217));
  const int shrink = design.height() - height;
  const int messageHeight = 137 - shrink / 2;
  const int resultHeight = 152 - (shrink - shrink / 2);
  if (phoneWidth < onePhone || messageHeight < kMinMessageHeight || resultHeight < kMinResultHeight) {
    asDesigned(); // and scrolled as a whole
    return std::nullopt;
  }

  const int left = phoneWidth + kCompactColumnGap;
  const int right = width - left;
  ui->GroupBox1->setGeometry(0, 0, phoneWidth, height);
  ui->GroupBox2->setGeometry(left, 0, right, messageHeight);
  const int rowTop = messageHeight + kRowAbove;
  const int rowHeight = ui->btnClose->height();
  // What the row leaves over goes to the buttons alike.
  const int extra = (right - rowWidth) / count;
  int x = left;
  for (int k = 0; k < count; ++k) {
    buttons[k]->setGeometry(x, rowTop, widths[k] + extra, rowHeight);
    x += widths[k] + extra + kButtonGap;
  }
  const int resultTop = rowTop + rowHeight + kRowBelow;
  ui->GroupBox3->setGeometry(left, resultTop, right, height - resultTop);
  return QSize(width, height);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // A dialog closes on Esc; the program's window must not.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  TBaseForm::keyPressEvent(event);
}

} // namespace plovex
