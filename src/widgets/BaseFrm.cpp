#include "widgets/BaseFrm.h"

#include <QFont>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace plovex {

namespace {
constexpr int kStemHeight = 12;
constexpr int kStemWidth = 14;
// How far left of the stem tip the box starts, unless the screen edge is closer.
constexpr int kStemInset = 20;
constexpr int kCornerRadius = 6;
constexpr int kPaddingX = 10;
constexpr int kPaddingY = 7;
constexpr int kMaxTextWidth = 320;

// A short text stays on one line; a long one wraps at the balloon's width.
// (A wrapping label alone would break even short texts.)
void SetWrappedText(QLabel* label, const QString& text) {
  const int natural = label->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, text).width();
  const bool wrap = natural > kMaxTextWidth;
  label->setWordWrap(wrap);
  label->setMinimumWidth(wrap ? kMaxTextWidth : 0);
  label->setMaximumWidth(wrap ? kMaxTextWidth : QWIDGETSIZE_MAX);
  label->setText(text);
}
} // namespace

TBalloonHint::TBalloonHint(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      FTitleLabel(new QLabel(this)),
      FTextLabel(new QLabel(this)),
      FDelayTimer(new QTimer(this)),
      FHideTimer(new QTimer(this)),
      FFade(new QPropertyAnimation(this, "windowOpacity", this)) {
  setObjectName("BalloonHint1");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);

  QFont bold = FTitleLabel->font();
  bold.setBold(true);
  FTitleLabel->setFont(bold);
  FTitleLabel->setObjectName("lblBalloonTitle");
  FTextLabel->setObjectName("lblBalloonText");
  for (QLabel* label : {FTitleLabel, FTextLabel}) {
    label->setForegroundRole(QPalette::ToolTipText);
    label->setTextFormat(Qt::PlainText);
  }
  FTitleLabel->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(FTitleLabel);
  layout->addWidget(FTextLabel);

  FDelayTimer->setSingleShot(true);
  FDelayTimer->setInterval(Delay);
  connect(FDelayTimer, &QTimer::timeout, this, &TBalloonHint::Appear);
  FHideTimer->setSingleShot(true);
  FHideTimer->setInterval(HideAfter);
  connect(FHideTimer, &QTimer::timeout, this, &TBalloonHint::FadeOut);
  FFade->setDuration(static_cast<int>(FadeTime.count()));
  connect(FFade, &QPropertyAnimation::finished, this, [this] {
    if (FFade->endValue().toDouble() > 0) {
      FHideTimer->start();
    } else {
      hide();
      FShowing = false;
    }
  });
}

void TBalloonHint::SetTitle(const QString& title) {
  FTitle = title;
  SetWrappedText(FTitleLabel, title);
  FTitleLabel->setVisible(!title.isEmpty());
}

void TBalloonHint::SetDescription(const QString& description) {
  FDescription = description;
  SetWrappedText(FTextLabel, description);
}

void TBalloonHint::ShowHint(const QPoint& globalPoint) {
  FTarget = globalPoint;
  if (FShowing) {
    // Replace the balloon on screen rather than blink it off for the delay.
    FFade->stop();
    Place();
    setWindowOpacity(1.0);
    update();
    FHideTimer->start();
    return;
  }
  FDelayTimer->start();
}

void TBalloonHint::HideHint() {
  FDelayTimer->stop();
  FHideTimer->stop();
  FFade->stop();
  hide();
  FShowing = false;
}

bool TBalloonHint::IsPending() const { return FDelayTimer->isActive(); }

QPoint TBalloonHint::StemTip() const { return mapToGlobal(FTipLocal); }

void TBalloonHint::Appear() {
  Place();
  FShowing = true;
  setWindowOpacity(0.0);
  show();
  raise();
  FFade->setStartValue(0.0);
  FFade->setEndValue(1.0);
  FFade->start();
}

void TBalloonHint::FadeOut() {
  FFade->stop();
  FFade->setStartValue(windowOpacity());
  FFade->setEndValue(0.0);
  FFade->start();
}

QRect TBalloonHint::BodyRect() const {
  return FStemAtTop ? rect().adjusted(0, kStemHeight, 0, 0) : rect().adjusted(0, 0, 0, -kStemHeight);
}

void TBalloonHint::Place() {
  const QScreen* screen = QGuiApplication::screenAt(FTarget);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(FTarget, QSize(1, 1));

  // Below the point unless the screen ends first.
  layout()->setContentsMargins(kPaddingX, kPaddingY + kStemHeight, kPaddingX, kPaddingY);
  adjustSize();
  FStemAtTop = FTarget.y() + height() <= area.bottom() + 1;
  if (!FStemAtTop) {
    layout()->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY + kStemHeight);
    adjustSize();
  }

  const int left = std::clamp(FTarget.x() - kStemInset, area.left(), std::max(area.left(), area.right() + 1 - width()));
  const int top = FStemAtTop ? FTarget.y() : FTarget.y() - height() + 1;
  FTipLocal = QPoint(FTarget.x() - left, FStemAtTop ? 0 : height() - 1);
  move(left, top);

  // A mask keeps the corners and the stem's sides see-through without a compositor.
  setMask(QRegion(Outline(0.0).toFillPolygon().toPolygon()));
  update();
}

QPainterPath TBalloonHint::Outline(qreal inset) const {
  const QRectF body = QRectF(BodyRect()).adjusted(inset, inset, -inset, -inset);
  const qreal baseLeft = std::clamp<qreal>(FTipLocal.x() - 2, kCornerRadius,
                                           std::max<qreal>(kCornerRadius, width() - kCornerRadius - kStemWidth));
  const qreal baseY = FStemAtTop ? body.top() + 1 : body.bottom() - 1;
  QPainterPath box;
  box.addRoundedRect(body, kCornerRadius, kCornerRadius);
  QPainterPath stem;
  stem.moveTo(QPointF(FTipLocal) + QPointF(inset, FStemAtTop ? inset : -inset));
  stem.lineTo(baseLeft, baseY);
  stem.lineTo(baseLeft + kStemWidth, baseY);
  stem.closeSubpath();
  return box.united(stem);
}

void TBalloonHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  painter.setPen(QPen(palette().color(QPalette::Dark), 1.0));
  painter.setBrush(palette().color(QPalette::ToolTipBase));
  painter.drawPath(Outline(0.5));
}

void TBalloonHint::mousePressEvent(QMouseEvent*) { HideHint(); }

void ApplyPixelHeights(QWidget* root) {
  if (!root) return;
  QList<QWidget*> widgets{root};
  widgets += root->findChildren<QWidget*>(); // parents come before their children
  for (QWidget* widget : widgets) {
    bool ok = false;
    const int height = widget->property("pixelHeight").toInt(&ok);
    if (!ok || height <= 0) continue;
    QFont font = widget->font();
    font.setPixelSize(height);
    widget->setFont(font);
  }
}

TBaseForm::TBaseForm(QWidget* parent) : QDialog(parent), FBalloonHint1(new TBalloonHint(this)) {
  setWindowTitle("BaseForm");
  resize(635, 299);
  QFont tahoma("Tahoma");
  tahoma.setPixelSize(11);
  setFont(tahoma);
}

TBaseForm::~TBaseForm() { FormDestroy(); }

void TBaseForm::ShowBalloonHint(QWidget* control, const QString& message) {
  if (!control) return;
  const QString hint = control->toolTip();
  FBalloonHint1->SetTitle(hint.left(hint.indexOf('|'))); // left(-1) is the whole text
  FBalloonHint1->SetDescription(message);
  FBalloonHint1->ShowHint(control->mapToGlobal(QPoint(control->width() / 2, control->height())));
}

void TBaseForm::FormDestroy() {
  if (FBalloonHint1->IsShowing() || FBalloonHint1->IsPending()) FBalloonHint1->HideHint();
}

void TBaseForm::hideEvent(QHideEvent* event) {
  FormDestroy();
  QDialog::hideEvent(event);
}

} // namespace plovex
