#pragma once

#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QPainterPath;
class QScrollArea;
class QPropertyAnimation;
class QTimer;

namespace plovex {

// A balloon pointing at a screen point: a rounded box whose stem tip sits on
// the point, a bold title above the text when there is one. It appears after
// a delay, fades in, stays, fades out and hides itself; it never takes focus
// nor a click: a click on it reaches what lies beneath, and a click in its
// window sends it away.
class TBalloonHint : public QWidget {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds Delay{500};
  static constexpr std::chrono::milliseconds FadeTime{200};
  static constexpr std::chrono::milliseconds HideAfter{2000};

  explicit TBalloonHint(QWidget* owner);

  QString Title() const { return FTitle; }
  QString Description() const { return FDescription; }
  void SetTitle(const QString& title);
  void SetDescription(const QString& description);

  // Shows the balloon with its stem at a point in screen coordinates, after
  // Delay; below the point, or above it when asked, unless the screen ends
  // first. A balloon already on screen is replaced in place at once.
  void ShowHint(const QPoint& globalPoint, bool above = false);
  void HideHint();

  // On screen, fading phases included.
  bool IsShowing() const { return FShowing; }
  // Waiting for its delay to pass.
  bool IsPending() const;
  // Where the stem tip is, in screen coordinates, while showing.
  QPoint StemTip() const;
  bool StemAtTop() const { return FStemAtTop; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Appear();
  void Place();
  void PassInputThrough();
  void FadeOut();
  QRect BodyRect() const;
  QPainterPath Outline(qreal inset) const;

  QString FTitle;
  QString FDescription;
  QPoint FTarget;
  bool FPreferAbove = false;
  QPoint FTipLocal;
  bool FStemAtTop = true;
  bool FShowing = false;
  QLabel* FTitleLabel;
  QLabel* FTextLabel;
  QTimer* FDelayTimer;
  QTimer* FHideTimer;
  QPropertyAnimation* FFade;
};

// Qt's own dialogs (a file dialog, a message box) kept within the free area
// of their screen as the program's windows are, as far as their layouts let
// them shrink. Once per program, before the first window.
void InstallScreenFit();

// Applies the dynamic int property "pixelHeight" of root and its descendants
// as font pixel sizes: the forms keep Designer's fonts, which only know points.
void ApplyPixelHeights(QWidget* root);

// The base of every window: design settings and one balloon hint.
class TBaseForm : public QDialog {
  Q_OBJECT
public:
  explicit TBaseForm(QWidget* parent = nullptr);
  ~TBaseForm() override;

  // Points message at control; the title is the control's tool tip up to the
  // first "|". A null control shows nothing.
  void ShowBalloonHint(QWidget* control, const QString& message);
  // The same with the stem at a point of the control (its own coordinates),
  // the balloon above it when asked: where it would otherwise cover what the
  // person reads next.
  void ShowBalloonHint(QWidget* control, const QString& message, const QPoint& at, bool above = false);
  TBalloonHint* BalloonHint1() const { return FBalloonHint1; }

  // Keeps the window, frame included, within the free area of its screen:
  // a window larger than the area shrinks as far as its layout allows; a row
  // of controls placed by position that is wider than the area scrolls
  // sideways on its own; past that the window's controls go into a scrolling
  // area. The controls keep the places the form gives them.
  // Runs before every show and again once the window manager's frame is known.
  void FitToScreen();
  // The scrolling area the window's controls went into; none while they fit.
  QScrollArea* FitScroller() const { return FScroller; }
  // Whether the window placed its controls anew for a room smaller than its
  // design (FitControls), instead of scrolling them.
  bool ControlsRefitted() const { return FRefitted; }

  void setVisible(bool visible) override;

protected:
  // A window of a fixed size whose controls can be placed anew for a smaller
  // room does so and returns its new size; with room for the design it puts
  // them back and returns the design's size. Nothing: it cannot, and its
  // controls go into a scrolling area.
  virtual std::optional<QSize> FitControls(const QSize& room);

  // No balloon outlives its window.
  void FormDestroy();
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

  // The window manager's frame around the window: known once mapped, a
  // guess before.
  QMargins FrameMargins() const;
  // The frame becomes known when the window is first exposed: fit again then.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QSize NeededSize();
  bool ScrollWidePanels(int roomWidth);
  void WrapInScroller(const QSize& needed, bool fixed);

  TBalloonHint* FBalloonHint1;
  QScrollArea* FScroller = nullptr;
  // The size the form asked for, before any fitting.
  QSize FDesignSize;
  QMargins FFitMargins;
  bool FFitting = false;
  bool FRefitted = false;
};

} // namespace plovex
