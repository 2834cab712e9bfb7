#include "VeltoUI/controls/SeparatorAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>

namespace velto::SeparatorAccessible {

namespace {

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Only a plain QFrame: its subclasses (labels, scroll areas, boxes) are read as they are.
    auto* frame = qobject_cast<QFrame*>(object);
    if (!frame || className != QLatin1String("QFrame")) {
        return nullptr;
    }
    const QFrame::Shape shape = frame->frameShape();
    if (shape != QFrame::HLine && shape != QFrame::VLine) {
        return nullptr;
    }
    return new QAccessibleWidget(frame, QAccessible::Separator);
}

} // namespace

void install() {
    // Qt keeps one of each factory: a second call adds nothing.
    QAccessible::installFactory(&factory);
}

} // namespace velto::SeparatorAccessible
