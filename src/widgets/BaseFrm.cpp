#include "widgets/BaseFrm.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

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
    : QWidget(owner,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      FTitleLabel(new QLabel(this)),
      FTextLabel(new QLabel(this)),
      FDelayTimer(new QTimer(this)),
      FHideTimer(new QTimer(this)),
      FFade(new QPropertyAnimation(this, "windowOpacity", this)) {
  setObjectName("BalloonHint1");
  setAttribute(Qt::WA_ShowWithoutActivating);
  // It sits over the controls below the one it points at: "已保存" under 保存
  // covers 查询, and the next click must reach 查询.
  setAttribute(Qt::WA_TransparentForMouseEvents);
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
      qApp->removeEventFilter(this);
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

void TBalloonHint::ShowHint(const QPoint& globalPoint, bool above) {
  FTarget = globalPoint;
  FPreferAbove = above;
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
  qApp->removeEventFilter(this);
  FDelayTimer->stop();
  FHideTimer->stop();
  FFade->stop();
  hide();
  FShowing = false;
}

bool TBalloonHint::IsPending() const { return FDelayTimer->isActive(); }

QPoint TBalloonHint::StemTip() const { return mapToGlobal(FTipLocal); }

void TBalloonHint::Appear() {
  qApp->installEventFilter(this);
  Place();
  FShowing = true;
  setWindowOpacity(0.0);
  show();
  PassInputThrough(); // the mask came with the native window
  raise();
  FFade->setStartValue(0.0);
  FFade->setEndValue(1.0);
  FFade->start();
}

// On X11 a window's mask is also its input region: set after it, the flag
// gives the whole balloon back to the windows beneath.
void TBalloonHint::PassInputThrough() {
  if (QWindow* native = windowHandle()) {
    native->setFlag(Qt::WindowTransparentForInput, false);
    native->setFlag(Qt::WindowTransparentForInput, true);
  }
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

  // Below the point (or above, when asked) unless the screen ends first.
  const auto stemAtTop = [this](bool atTop) {
    layout()->setContentsMargins(kPaddingX, kPaddingY + (atTop ? kStemHeight : 0), kPaddingX,
                                 kPaddingY + (atTop ? 0 : kStemHeight));
    adjustSize();
  };
  stemAtTop(!FPreferAbove);
  FStemAtTop = FPreferAbove ? FTarget.y() - height() + 1 < area.top() : FTarget.y() + height() <= area.bottom() + 1;
  if (FStemAtTop == FPreferAbove) stemAtTop(FStemAtTop);

  const int left = std::clamp(FTarget.x() - kStemInset, area.left(), std::max(area.left(), area.right() + 1 - width()));
  const int top = FStemAtTop ? FTarget.y() : FTarget.y() - height() + 1;
  FTipLocal = QPoint(FTarget.x() - left, FStemAtTop ? 0 : height() - 1);
  move(left, top);

  // A mask keeps the corners and the stem's sides see-through without a compositor.
  setMask(QRegion(Outline(0.0).toFillPolygon().toPolygon()));
  PassInputThrough();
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

// A press anywhere in the owner's window ends the balloon and goes on to its
// control untouched.
bool TBalloonHint::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && parentWidget() &&
      static_cast<QWidget*>(watched)->window() == parentWidget()->window())
    HideHint();
  return false;
}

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
  ShowBalloonHint(control, message, QPoint(control->width() / 2, control->height()));
}

void TBaseForm::ShowBalloonHint(QWidget* control, const QString& message, const QPoint& at, bool above) {
  if (!control) return;
  const QString hint = control->toolTip();
  FBalloonHint1->SetTitle(hint.left(hint.indexOf('|'))); // left(-1) is the whole text
  FBalloonHint1->SetDescription(message);
  FBalloonHint1->ShowHint(control->mapToGlobal(at), above);
}

void TBaseForm::FormDestroy() {
  if (FBalloonHint1->IsShowing() || FBalloonHint1->IsPending()) FBalloonHint1->HideHint();
}

void TBaseForm::setVisible(bool visible) {
  if (visible && !isVisible()) FitToScreen();
  QDialog::setVisible(visible);
  // A window manager that leaves the window where it is sends no move.
  if (visible && windowHandle()) windowHandle()->installEventFilter(this);
}

bool TBaseForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle() && isVisible() && !FFitting &&
      FrameMargins() != FFitMargins)
    FitToScreen();
  return QDialog::eventFilter(watched, event);
}

namespace {

// The frame the window manager puts around a window: known once the window
// was on screen, until then that of another window, or Qt's own guess.
QMargins WindowFrameMargins(const QWidget* window) {
  const QWindow* own = window->windowHandle();
  if (own && !own->frameMargins().isNull()) return own->frameMargins();
  for (const QWindow* other : QGuiApplication::topLevelWindows())
    if (other != own && other->isVisible() && other->type() != Qt::ToolTip && other->type() != Qt::Popup &&
        !other->frameMargins().isNull())
      return other->frameMargins();
  return QMargins(5, 35, 5, 5); // as QDialog guesses when it places a dialog
}

QSize RoomOnScreen(const QWidget* window, const QMargins& frame) {
  const QScreen* on = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!on) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QRect area = on->availableGeometry();
  return QSize(std::max(1, area.width() - frame.left() - frame.right()),
               std::max(1, area.height() - frame.top() - frame.bottom()));
}

// Shrinks a dialog of Qt's own before it shows; QDialog then centres it
// within the free area.
class TScreenFitFilter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || qobject_cast<TBaseForm*>(dialog)) return false;
    if (dialog->layout()) dialog->layout()->activate();
    const QSize room = RoomOnScreen(dialog, WindowFrameMargins(dialog));
    const QSize wanted = dialog->size().boundedTo(room).expandedTo(dialog->minimumSize());
    if (wanted != dialog->size()) dialog->resize(wanted);
    return false;
  }
};

} // namespace

void InstallScreenFit() {
  static QPointer<TScreenFitFilter> filter; // goes with the application
  if (filter || !qApp) return;
  filter = new TScreenFitFilter(qApp);
  qApp->installEventFilter(filter);
}

QMargins TBaseForm::FrameMargins() const { return WindowFrameMargins(this); }

// The smallest size at which every control is whole: a fixed window's own
// size; for a laid-out window its layout's minimum, with each panel that
// places its controls by position at least as large as they reach.
QSize TBaseForm::NeededSize() {
  if (minimumSize() == maximumSize()) return size();
  if (!layout()) return size().expandedTo(QSize(childrenRect().right() + 1, childrenRect().bottom() + 1));
  for (QWidget* panel : findChildren<QWidget*>()) {
    if (panel->layout() || panel->isWindow() || qobject_cast<QAbstractScrollArea*>(panel)) continue;
    // A scrolling area's own view: what it holds may be larger than it.
    if (const auto* area = qobject_cast<QAbstractScrollArea*>(panel->parentWidget()); area && area->viewport() == panel)
      continue;
    QRect reach;
    for (QObject* child : panel->children())
      if (auto* control = qobject_cast<QWidget*>(child); control && !control->isWindow() && !control->isHidden())
        reach |= control->geometry();
    if (reach.isEmpty()) continue;
    // Up to the far edge of the last control: a margin there could make the
    // panel wider than the form as designed.
    const QSize extent(reach.right() + 1, reach.bottom() + 1);
    panel->setMinimumSize(panel->minimumSize().expandedTo(extent).boundedTo(panel->maximumSize()));
  }
  layout()->invalidate();
  return layout()->totalMinimumSize().expandedTo(minimumSize());
}

// A panel of a laid-out window that places its controls by position (the log
// viewer's row of pickers and buttons) and is wider than the room: it goes
// into a strip of its own that scrolls sideways, so the rest of the window,
// a grid that scrolls by itself, still shrinks to the room.
bool TBaseForm::ScrollWidePanels(int roomWidth) {
  bool scrolled = false;
  for (QWidget* panel : findChildren<QWidget*>()) {
    QWidget* holder = panel->parentWidget();
    if (!holder || !holder->layout() || panel->layout() || panel->isWindow() ||
        qobject_cast<QAbstractScrollArea*>(panel) || panel->minimumWidth() <= roomWidth ||
        holder->layout()->indexOf(panel) < 0)
      continue;
    auto* strip = new QScrollArea(holder);
    strip->setObjectName(panel->objectName() + "Scroller");
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    strip->setWidgetResizable(true);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, strip);
    strip->setFixedHeight(std::max(panel->minimumHeight(), panel->height()) + bar);
    delete holder->layout()->replaceWidget(panel, strip);
    strip->setWidget(panel);
    if (isVisible()) strip->show();
    scrolled = true;
  }
  if (scrolled) {
    // The window's minimum is the layout's again, now without the panel's width.
    layout()->invalidate();
    layout()->activate();
  }
  return scrolled;
}

void TBaseForm::WrapInScroller(const QSize& needed, bool fixed) {
  auto* content = new QWidget;
  content->setObjectName("FitContent");
  const bool onScreen = isVisible();
  if (QLayout* own = layout()) content->setLayout(own); // takes the laid-out controls along
  const QObjectList own = children();                   // a copy: each move takes one out
  for (QObject* child : own) {
    auto* control = qobject_cast<QWidget*>(child);
    if (!control || control->isWindow() || control == content) continue;
    const bool hiddenByCode = control->isHidden() && control->testAttribute(Qt::WA_WState_ExplicitShowHide);
    const QRect place = control->geometry();
    control->setParent(content);
    control->setGeometry(place);
    if (onScreen && !hiddenByCode) control->show();
  }
  if (fixed) {
    content->setFixedSize(needed);
    setMinimumSize(0, 0);
    // No larger than designed with its scroll bars: nothing to scroll then.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    setMaximumSize(FDesignSize + QSize(bar, bar));
  } else {
    content->setMinimumSize(needed);
  }
  FScroller = new QScrollArea(this);
  FScroller->setObjectName("FitScroller");
  FScroller->setFrameShape(QFrame::NoFrame);
  FScroller->setWidgetResizable(true);
  FScroller->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(FScroller);
  if (onScreen) FScroller->show();
}

std::optional<QSize> TBaseForm::FitControls(const QSize&) { return std::nullopt; }

void TBaseForm::FitToScreen() {
  if (FFitting) return;
  FFitting = true;
  const QScreen* on = isVisible() ? screen() : (parentWidget() ? parentWidget()->screen() : screen());
  if (!on) on = QGuiApplication::primaryScreen();
  if (!on) {
    FFitting = false;
    return;
  }
  const QRect area = on->availableGeometry();
  FFitMargins = FrameMargins();
  const QSize room(std::max(1, area.width() - FFitMargins.left() - FFitMargins.right()),
                   std::max(1, area.height() - FFitMargins.top() - FFitMargins.bottom()));
  if (!FDesignSize.isValid()) FDesignSize = size();
  const bool fixed = minimumSize() == maximumSize();
  if (!FScroller && fixed) {
    // Placed anew, or back as designed: idempotent, so a frame found larger
    // or smaller once the window is mapped refits from the design.
    const std::optional<QSize> fitted = FitControls(room);
    FRefitted = fitted && *fitted != FDesignSize;
    const QSize fixedAt = fitted.value_or(FDesignSize);
    if (size() != fixedAt) setFixedSize(fixedAt);
  }
  if (!FScroller && !FRefitted) {
    QSize needed = NeededSize();
    if (!fixed && layout() && needed.width() > room.width() && ScrollWidePanels(room.width())) needed = NeededSize();
    if (needed.width() > room.width() || needed.height() > room.height()) WrapInScroller(needed, fixed);
  }
  // As designed where there is room; smaller, down to the layout's minimum,
  // where not. A scroll bar across one side needs room of its own on the other.
  QSize wanted = FDesignSize;
  if (FScroller) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FScroller);
    if (FDesignSize.width() > room.width()) wanted.rheight() += bar;
    if (FDesignSize.height() > room.height()) wanted.rwidth() += bar;
  }
  wanted = wanted.boundedTo(room).expandedTo(minimumSize()).boundedTo(maximumSize());
  if (size() != wanted) resize(wanted);
  if (isVisible()) {
    // Within the area, frame included: first the far edges, then the near ones.
    QRect frame = frameGeometry();
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
  }
  FFitting = false;
}

// The window manager's frame is known only after the window was mapped; it
// moves the window when it adds it.
void TBaseForm::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (isVisible() && !FFitting && FrameMargins() != FFitMargins) FitToScreen();
}

void TBaseForm::hideEvent(QHideEvent* event) {
  FormDestroy();
  QDialog::hideEvent(event);
}

} // namespace plovex
