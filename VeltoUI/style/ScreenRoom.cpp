#include "VeltoUI/style/ScreenRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace velto {

namespace {

std::optional<QMargins> shownFrame(const QWidget& window) {
    if (!window.isVisible()) {
        return std::nullopt;
    }
    const QRect frame = window.frameGeometry();
    const QRect content = window.geometry();
    return QMargins(content.left() - frame.left(), content.top() - frame.top(),
                    frame.right() - content.right(), frame.bottom() - content.bottom());
}

} // namespace

QMargins frameMargins(const QWidget& window, const QWidget* like) {
    if (const std::optional<QMargins> own = shownFrame(window)) {
        return *own;
    }
    if (like) {
        if (const std::optional<QMargins> theirs = shownFrame(*like->window())) {
            return *theirs;
        }
    }
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QMargins(0, title, 0, 0);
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
    // Not yet shown, the frame is not known: the content then stands for it.
    const QRect frame =
        window.isVisible() ? window.frameGeometry() : QRect(window.pos(), window.size());
    QRect target = frame;
    if (centre) {
        target.moveCenter(free.center());
    }
    const int x = std::max(free.left(), std::min(target.left(), free.right() + 1 - frame.width()));
    const int y = std::max(free.top(), std::min(target.top(), free.bottom() + 1 - frame.height()));
    window.move(x, y);
}

} // namespace velto
