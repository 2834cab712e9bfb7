#include "Velto/workspace/WindowPlacement.h"

#include "Velto/workspace/DeferralClock.h"
#include "VeltoUI/style/ScreenRoom.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace velto {

namespace {

// The screen test of a bottom-left coordinate system (minimum edges inside, maximum edges
// outside) turned over: here the top edge is the maximum one and counts as outside.
bool holds(const QRectF& screen, const QPointF& p) {
    return p.x() >= screen.left() && p.x() < screen.left() + screen.width() &&
           p.y() > screen.top() && p.y() <= screen.top() + screen.height();
}

} // namespace

QRectF fitFrameToScreen(const QRectF& frame, const QList<ScreenFrames>& screens,
                        std::optional<qsizetype> mainScreen) {
    const QPointF topCentre(frame.left() + frame.width() / 2, frame.top());
    const ScreenFrames* chosen = nullptr;
    for (const ScreenFrames& s : screens) {
        if (holds(s.frame, topCentre)) {
            chosen = &s;
            break;
        }
    }
    if (!chosen && mainScreen && *mainScreen >= 0 && *mainScreen < screens.size()) {
        chosen = &screens[*mainScreen];
    }
    if (!chosen) {
        return frame;
    }
    const QRectF& v = chosen->visibleFrame;
    const double w = std::min(v.width(), frame.width());
    const double h = std::min(v.height(), frame.height());
    double x = std::max(frame.left(), v.left());
    x = std::min(v.left() + v.width() - w, x);
    double y = std::max(frame.top(), v.top());
    y = std::min(v.top() + v.height() - h, y);
    return {x, y, w, h};
}

QList<ScreenFrames> currentScreens() {
    QList<ScreenFrames> out;
    for (QScreen* s : QGuiApplication::screens()) {
        out.append({QRectF(s->geometry()), QRectF(s->availableGeometry())});
    }
    return out;
}

QRectF fitFrameToScreen(const QRectF& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const qsizetype main = screens.indexOf(QGuiApplication::primaryScreen());
    return fitFrameToScreen(frame, currentScreens(),
                            main >= 0 ? std::optional<qsizetype>(main) : std::nullopt);
}

WindowPlacer::WindowPlacer(QWidget* window, const std::function<std::optional<QRectF>()>& takeFrame,
                           DeferralClock& clock, QObject* parent)
    : QObject(parent), m_window(window), m_clock(clock) {
    mouseButtonHeld = [] { return QGuiApplication::mouseButtons() != Qt::NoButton; };
    if (const auto frame = takeFrame ? takeFrame() : std::nullopt) {
        m_frameToApply = fitFrameToScreen(*frame);
    }
}

WindowPlacer::~WindowPlacer() {
    if (m_window) {
        m_window->removeEventFilter(this);
    }
}

void WindowPlacer::apply() {
    if (!m_window || !m_frameToApply) {
        return;
    }
    const QRectF asked = *std::exchange(m_frameToApply, std::nullopt);
    place(asked);
    // Placed by a guess at the frame the window manager draws: once it has framed the window,
    // by that frame, while the frame is still held.
    QPointer<WindowPlacer> self(this);
    whenFramed(*m_window, [self, asked] {
        if (self && self->m_window && self->m_guarding) {
            self->place(asked);
        }
    });
    m_window->installEventFilter(this);
    m_guarding = true;
    // The handle dies with the placer, so the action never outlives `this`.
    m_guard = m_clock.after(std::chrono::milliseconds(1000), [this] {
        m_guarding = false;
        if (m_window) {
            m_window->removeEventFilter(this);
        }
    });
}

void WindowPlacer::place(const QRectF& asked) {
    // The frame is what must lie on the screen: the content and the edges the window manager
    // draws around it. A window placed at the bottom of a 1200 px screen hung 15 px below it.
    const QMarginsF edges(frameMargins(*m_window));
    const QRectF content = fitFrameToScreen(asked.marginsAdded(edges)).marginsRemoved(edges);
    m_applied = content;
    if (QRectF(m_window->geometry()) != content) {
        m_window->setGeometry(content.toRect());
    }
}

void WindowPlacer::putBack() {
    if (!m_window || !m_applied || mouseButtonHeld()) {
        return;
    }
    if (QRectF(m_window->geometry()) != *m_applied) {
        m_window->setGeometry(m_applied->toRect());
    }
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && m_guarding &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        putBack();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velto
