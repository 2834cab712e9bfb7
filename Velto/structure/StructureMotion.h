#pragma once

// How the structure tab moves: a critically damped spring, or under Reduce Motion
// (platform/ReduceMotion) a short ease-in-out.

#include <QEasingCurve>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace velto::StructureMotion {

struct Timing {
    int duration = 0; ///< milliseconds
    QEasingCurve curve;
};
/// A spring of `response` seconds with damping fraction 1, run until it has settled; under
/// Reduce Motion an ease-in-out of 0.15 s.
Timing timing(double response);

/// Fades `widget` in or out and, unless `slide` is 0, moves it in from (or out to) `slide`
/// points below where its parent's layout puts it. The animation is the widget's child, so
/// it dies with it; `finished` runs once at the end (a leaving widget is deleted there).
/// The end state holds at once when the widget is not visible.
QVariantAnimation* animate(QWidget& widget, bool entering, int slide, const Timing& timing,
                           std::function<void()> finished = {});

} // namespace velto::StructureMotion
