#include "Velto/structure/StructureMotion.h"

#include "platform/ReduceMotion.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velto::StructureMotion {

namespace {

// The spring's step response is 1 - (1 + wt) e^(-wt), w = 2π / response. Run to wt = k it
// is within 0.1% of rest, so over that span the curve is the same for every response.
constexpr double kSettled = 9.2;

const QString kName = QStringLiteral("velto.motion");

qreal spring(qreal progress) {
    const double x = kSettled * progress;
    const double end = 1 - (1 + kSettled) * std::exp(-kSettled);
    return (1 - (1 + x) * std::exp(-x)) / end;
}

} // namespace

Timing timing(double response) {
    Timing t;
    if (reduceMotion()) {
        t.duration = 150;
        t.curve = QEasingCurve(QEasingCurve::InOutQuad);
        return t;
    }
    t.duration = int(std::lround(1000 * kSettled * response / (2 * std::numbers::pi)));
    t.curve.setCustomType(spring);
    return t;
}

QVariantAnimation* animate(QWidget& widget, bool entering, int slide, const Timing& timing,
                           std::function<void()> finished) {
    if (!widget.isVisible()) {
        if (finished) {
            finished();
        }
        if (!entering) {
            widget.deleteLater();
        }
        return nullptr;
    }
    // A newer change wins: the older animation stops where it is, its end left undone.
    for (QVariantAnimation* older :
         widget.findChildren<QVariantAnimation*>(kName, Qt::FindDirectChildrenOnly)) {
        older->disconnect(&widget);
        older->stop();
    }
    // Where the layout puts it: moved from there each frame, put back at the end.
    if (QWidget* parent = widget.parentWidget(); parent && parent->layout()) {
        parent->layout()->activate();
    }
    const QPoint place = widget.pos();
    if (entering && slide != 0) {
        widget.move(place.x(), place.y() + slide);
    }
    auto* effect = new QGraphicsOpacityEffect(&widget);
    effect->setOpacity(entering ? 0 : 1);
    widget.setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(&widget);
    animation->setObjectName(kName);
    animation->setStartValue(entering ? 0.0 : 1.0);
    animation->setEndValue(entering ? 1.0 : 0.0);
    animation->setDuration(timing.duration);
    animation->setEasingCurve(timing.curve);
    QWidget* target = &widget; // the animation is its child, so it never outlives it
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, &widget,
        [target, slide, place](const QVariant& value) {
            const double shown = value.toDouble();
            // Read each frame: whoever sets another effect deletes this one.
            if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect())) {
                fade->setOpacity(std::clamp(shown, 0.0, 1.0));
            }
            if (slide != 0) {
                target->move(place.x(), place.y() + int(std::lround((1 - shown) * slide)));
            }
        });
    QObject::connect(animation, &QVariantAnimation::finished, &widget,
                     [target, entering, place, finished = std::move(finished)] {
                         if (entering) {
                             target->setGraphicsEffect(nullptr);
                             target->move(place);
                             // A resize while it moved put the layout's place elsewhere.
                             if (QWidget* parent = target->parentWidget();
                                 parent && parent->layout()) {
                                 parent->layout()->invalidate();
                                 parent->layout()->activate();
                             }
                         }
                         if (finished) {
                             finished();
                         }
                         if (!entering) {
                             target->deleteLater();
                         }
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace velto::StructureMotion
