#pragma once

// How much of its screen a top-level window may take: the screen's free area less the frame
// that the window manager draws around the content. Main thread only.
//
// Hazard: a frame is known only once its window has been framed (on X11 a moment after it is
// shown). Until then the frame is taken from the window manager's own answer where it gives
// one (X11's _NET_REQUEST_FRAME_EXTENTS), else from the widest frame seen on the app's windows,
// else from an allowance that no common window manager's frame exceeds; and a window sized by
// that guess is fitted again once framed (whenFramed, fitOnScreen).

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace velto {

/// The frame around `window`'s content, on each side: its own once framed, else the guess
/// above (`like`, the window it opens over, counts among the windows seen).
QMargins frameMargins(const QWidget& window, const QWidget* like = nullptr);
/// Whether the window system has framed `window`: shown, and its frame known.
bool isFramed(const QWidget& window);
/// The largest content rectangle, in global coordinates, whose frame lies inside the free
/// area of the screen that `window` shows on (that of `like` when `window` isn't shown).
QRect roomOnScreen(const QWidget& window, const QWidget* like = nullptr);
/// Moves `window`'s frame inside its screen's free area, first centred on it when `centre`.
/// A window taller or wider than the area keeps its top left corner on it.
void keepOnScreen(QWidget& window, bool centre);
/// Runs `then` once `window` has been framed, on the turn the frame becomes known, or when
/// two seconds after it was shown it still has none (a window manager that draws no frame).
/// Once only; nothing runs when the window goes first.
void whenFramed(QWidget& window, std::function<void()> then);
/// Cuts `window` to `wanted` within its room now, and once framed again to `wanted` within the
/// room its real frame leaves, moving it onto its screen then: where the guess was too large
/// the window grows back, where too small it shrinks, and where the window manager placed it
/// past the screen's edge it comes back. A size the user gave it meanwhile is kept.
void fitOnScreen(QWidget& window, QSize wanted, const QWidget* like = nullptr);

} // namespace velto
