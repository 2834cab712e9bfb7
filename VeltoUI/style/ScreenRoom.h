#pragma once

// How much of its screen a top-level window may take: the screen's free area less the frame
// that the window manager draws around the content. Main thread only.
//
// Hazard: a frame is known only once its window is shown (on X11 a moment later still); until
// then the frame of `like` stands for it (the parent a dialog opens over), else a title bar's
// allowance from the style.

#include <QMargins>
#include <QRect>

class QWidget;

namespace velto {

/// The frame around `window`'s content, on each side.
QMargins frameMargins(const QWidget& window, const QWidget* like = nullptr);
/// The largest content rectangle, in global coordinates, whose frame lies inside the free
/// area of the screen that `window` shows on (that of `like` when `window` isn't shown).
QRect roomOnScreen(const QWidget& window, const QWidget* like = nullptr);
/// Moves `window`'s frame inside its screen's free area, first centred on it when `centre`.
/// A window taller or wider than the area keeps its top left corner on it.
void keepOnScreen(QWidget& window, bool centre);

} // namespace velto
