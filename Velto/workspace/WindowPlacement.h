#pragma once

// Placing a workspace window at a frame its opener chose (a window made for a moved tab).
// Frames are in Qt's screen coordinates: origin at the top left of the primary screen, y
// growing downwards.
//
// Hazard: X11 window managers and Wayland may move a new window after it is shown; the
// placer puts it back for one second, and on Wayland a client cannot place windows at all.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velto {

class Deferral;
class DeferralClock;

/// One screen: its whole frame and the part windows may use (without panels and docks).
struct ScreenFrames {
    QRectF frame;
    QRectF visibleFrame;
    bool operator==(const ScreenFrames&) const = default;
};

/// Fits a frame onto the screen that holds its top-centre point (the first in `screens`
/// whose frame contains it, a point on the frame's top or right edge counting as outside),
/// else onto screens[mainScreen]; without either the frame comes back unchanged. The size
/// is cut to the visible frame first, then the origin is pushed inside it.
QRectF fitFrameToScreen(const QRectF& frame, const QList<ScreenFrames>& screens,
                        std::optional<qsizetype> mainScreen);
/// The same over the application's screens now (the primary screen as the main one).
QRectF fitFrameToScreen(const QRectF& frame);
/// The application's screens, in QGuiApplication::screens() order.
QList<ScreenFrames> currentScreens();

/// Applies a window's pending frame once the window exists, then for one second puts the
/// window back after every move or resize made without a mouse button held.
class WindowPlacer : public QObject {
    Q_OBJECT
public:
    /// Calls `takeFrame` exactly once, now; a frame that comes back is fitted to the screens.
    WindowPlacer(QWidget* window, const std::function<std::optional<QRectF>()>& takeFrame,
                 DeferralClock& clock, QObject* parent = nullptr);
    ~WindowPlacer() override;

    /// The fitted frame still to apply; none once applied or when there was none.
    const std::optional<QRectF>& frameToApply() const { return m_frameToApply; }
    /// True during the second after the frame was applied.
    bool isGuarding() const { return m_guarding; }
    /// Applies the frame now (the window is shown), with the frame the window manager draws
    /// around it inside the screen (guessed now, and taken again once the window is framed);
    /// does nothing the second time.
    void apply();

    /// Whether a mouse button is held now; tests replace it.
    std::function<bool()> mouseButtonHeld;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(const QRectF& asked);
    void putBack();

    QPointer<QWidget> m_window;
    DeferralClock& m_clock;
    std::optional<QRectF> m_frameToApply;
    std::optional<QRectF> m_applied;
    std::unique_ptr<Deferral> m_guard;
    bool m_guarding = false;
};

} // namespace velto
