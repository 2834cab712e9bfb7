#include "VeltoUI/style/ScreenRoom.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <optional>

namespace velto {

namespace {

// Frames a window manager never draws: the window has none to count.
bool isFrameless(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    return window.windowFlags().testFlag(Qt::FramelessWindowHint) || type == Qt::Popup ||
           type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop;
}

// The widest frame seen so far on each side, over every window of the app that had one: the
// frames of one window manager differ by a few pixels between kinds of window (a resizable one
// has a handle at its bottom edge, a fixed one none).
QMargins& widestSeen() {
    static QMargins widest;
    return widest;
}

void noteFrame(const QMargins& frame) {
    QMargins& widest = widestSeen();
    widest = QMargins(std::max(widest.left(), frame.left()), std::max(widest.top(), frame.top()),
                      std::max(widest.right(), frame.right()),
                      std::max(widest.bottom(), frame.bottom()));
}

// The frame the window system knows for a shown window; none until it has framed it. The
// platform window's is read, not the widget's copy, which is brought up to date only when the
// window moves.
std::optional<QMargins> ownFrame(const QWidget& window) {
    if (!window.isVisible()) {
        return std::nullopt;
    }
    if (isFrameless(window)) {
        return QMargins();
    }
    const QWindow* handle = window.windowHandle();
    if (!handle) {
        return std::nullopt;
    }
    const QMargins frame = handle->frameMargins();
    if (frame.isNull()) {
        return std::nullopt;
    }
    noteFrame(frame);
    return frame;
}

#if QT_CONFIG(xcb)

struct X11 {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t request = 0;
    xcb_atom_t extents = 0;
    bool answers = false;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(0);
    free(reply);
    return found;
}

// The display, and whether its window manager says it answers frame requests (its
// _NET_SUPPORTED lists _NET_REQUEST_FRAME_EXTENTS); asked once.
X11& x11() {
    static X11 state = [] {
        X11 s;
        auto* native =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!native || !native->connection()) {
            return s;
        }
        s.connection = native->connection();
        const xcb_setup_t* setup = xcb_get_setup(s.connection);
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem) {
            return s;
        }
        s.root = screens.data->root;
        s.request = atom(s.connection, "_NET_REQUEST_FRAME_EXTENTS");
        s.extents = atom(s.connection, "_NET_FRAME_EXTENTS");
        const xcb_atom_t supported = atom(s.connection, "_NET_SUPPORTED");
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(s.connection, 0, s.root, supported, XCB_ATOM_ATOM, 0, 4096);
        if (xcb_get_property_reply_t* reply =
                xcb_get_property_reply(s.connection, cookie, nullptr)) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            s.answers = s.request && s.extents &&
                        std::find(atoms, atoms + count, s.request) != atoms + count;
            free(reply);
        }
        return s;
    }();
    return state;
}

std::optional<QMargins> readExtents(const X11& s, xcb_window_t id) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(s.connection, 0, id, s.extents, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(s.connection, cookie, nullptr);
    if (!reply) {
        return std::nullopt;
    }
    std::optional<QMargins> out;
    if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        // Left, right, top, bottom.
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        out = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    free(reply);
    return out;
}

// What the window manager says it will draw around a window not framed yet (EWMH's
// _NET_REQUEST_FRAME_EXTENTS). It answers by setting a property on the window: the wait for it
// is short and bounded, and one that times out is never waited for again.
std::optional<QMargins> askedFrame(const QWidget& window) {
    X11& s = x11();
    const WId id = window.internalWinId();
    if (!s.answers || !id) {
        return std::nullopt;
    }
    const auto xid = xcb_window_t(id);
    if (const std::optional<QMargins> known = readExtents(s, xid)) {
        return known;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xid;
    message.type = s.request;
    xcb_send_event(s.connection, 0, s.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(s.connection);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30) {
        if (const std::optional<QMargins> answer = readExtents(s, xid)) {
            return answer;
        }
        QThread::usleep(500);
    }
    s.answers = false;
    return std::nullopt;
}

#else

std::optional<QMargins> askedFrame(const QWidget&) {
    return std::nullopt;
}

#endif

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Runs its action once its window is framed, or when two seconds of being shown brought no
// frame; goes with its window.
class FrameWatch final : public QObject {
public:
    FrameWatch(QWidget& window, std::function<void()> then)
        : QObject(&window), m_window(&window), m_then(std::move(then)) {
        setObjectName(QString::fromLatin1(name));
        window.installEventFilter(this);
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, &FrameWatch::check);
        m_poll.start();
    }

    static constexpr const char* name = "velto.screenRoom.frameWatch";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::Show)) {
            // After the widget's own handling of it: posted to the end of this turn.
            QMetaObject::invokeMethod(this, &FrameWatch::check, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void check() {
        if (m_done || !m_window) {
            return;
        }
        if (m_window->isVisible() && !m_shown.isValid()) {
            m_shown.start();
        }
        const bool framed = isFramed(*m_window);
        if (!framed && (!m_shown.isValid() || m_shown.elapsed() < 2000)) {
            return;
        }
        m_done = true;
        m_poll.stop();
        m_window->removeEventFilter(this);
        // No longer the window's watch: `then` may ask for a new one.
        setObjectName(QString());
        const std::function<void()> then = std::move(m_then);
        deleteLater();
        then();
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_then;
    QTimer m_poll;
    QElapsedTimer m_shown;
    bool m_done = false;
};

} // namespace

QMargins frameMargins(const QWidget& window, const QWidget* like) {
    if (const std::optional<QMargins> own = ownFrame(window)) {
        return *own;
    }
    if (isFrameless(window)) {
        return QMargins();
    }
    if (const std::optional<QMargins> asked = askedFrame(window)) {
        return *asked;
    }
    if (like) {
        (void)ownFrame(*like->window()); // seen, so counted below
    }
    if (!widestSeen().isNull()) {
        return widestSeen();
    }
    // No frame seen yet: more than the title bars and edges of the common desktops' window
    // managers (20 to 38 px of title, up to 6 px of edge), so that a window sized by it fits.
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QMargins(6, std::max(title, 40), 6, 6);
}

bool isFramed(const QWidget& window) {
    return ownFrame(window).has_value();
}

QRect roomOnScreen(const QWidget& window, const QWidget* like) {
    QScreen* screen = window.isVisible() || !like ? window.screen() : like->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return {};
    }
    return screen->availableGeometry() - frameMargins(window, like);
}

void keepOnScreen(QWidget& window, bool centre) {
    QScreen* shown = window.screen();
    if (!shown) {
        return;
    }
    const QRect free = shown->availableGeometry();
    const QMargins edges = frameMargins(window);
    // The content's place: a top-level widget's geometry, shown or not yet (then where it
    // will show).
    const QRect content = window.geometry();
    QRect target = content + edges;
    const QSize frame = target.size();
    if (centre) {
        target.moveCenter(free.center());
    }
    const int x = std::max(free.left(), std::min(target.left(), free.right() + 1 - frame.width()));
    const int y = std::max(free.top(), std::min(target.top(), free.bottom() + 1 - frame.height()));
    const QPoint place(x + edges.left(), y + edges.top());
    if (place != content.topLeft()) {
        // The content's own place, not move(), which counts a frame the widget may not have
        // heard of yet.
        window.setGeometry(QRect(place, content.size()));
    }
}

void whenFramed(QWidget& window, std::function<void()> then) {
    // A later request stands for an earlier one still waiting.
    delete window.findChild<QObject*>(QString::fromLatin1(FrameWatch::name),
                                      Qt::FindDirectChildrenOnly);
    new FrameWatch(window, std::move(then));
}

void fitOnScreen(QWidget& window, QSize wanted, const QWidget* like) {
    if (onX11() && !window.isVisible()) {
        // A native window of its own, so that the window manager can say what frame it will
        // give it before it maps it.
        (void)window.winId();
    }
    const QSize given = wanted.boundedTo(roomOnScreen(window, like).size());
    if (given != window.size()) {
        window.resize(given);
    }
    const QSize settled = window.size();
    QPointer<QWidget> guarded(&window);
    whenFramed(window, [guarded, wanted, settled] {
        if (!guarded) {
            return;
        }
        // Unchanged since: back to what it asked for, in the room the real frame leaves.
        const QSize asked = guarded->size() == settled ? wanted : guarded->size();
        const QSize now = asked.boundedTo(roomOnScreen(*guarded).size());
        if (now != guarded->size()) {
            guarded->resize(now);
        }
        keepOnScreen(*guarded, false);
    });
}

} // namespace velto
