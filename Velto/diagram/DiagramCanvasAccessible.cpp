#include "Velto/diagram/DiagramCanvasAccessible.h"

#include "Velto/diagram/DiagramCanvas.h"

#include <QAccessible>

namespace velto {

namespace {

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("velto::DiagramCanvas")) {
        if (auto* canvas = qobject_cast<DiagramCanvas*>(object)) {
            return new DiagramCanvasAccessible(canvas);
        }
    }
    return nullptr;
}

} // namespace

void installDiagramCanvasAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

DiagramCanvasAccessible::DiagramCanvasAccessible(DiagramCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::Grouping) {}

DiagramCanvas* DiagramCanvasAccessible::canvas() const {
    return static_cast<DiagramCanvas*>(widget());
}

QString DiagramCanvasAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        return QStringLiteral("Diagram of ") + canvas()->model().schema();
    }
    return QAccessibleWidget::text(t);
}

int DiagramCanvasAccessible::childCount() const {
    return int(canvas()->accessibleCards().size());
}

QAccessibleInterface* DiagramCanvasAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) {
        return nullptr;
    }
    return canvas()->cardInterface(index);
}

int DiagramCanvasAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (const auto* card = dynamic_cast<const DiagramCardAccessible*>(child)) {
        return card->index() < childCount() ? card->index() : -1;
    }
    return -1;
}

QAccessibleInterface* DiagramCanvasAccessible::childAt(int x, int y) const {
    for (int i = 0; i < childCount(); ++i) {
        if (canvas()->screenRect(canvas()->accessibleCards()[i].rect).contains(x, y)) {
            return child(i);
        }
    }
    return nullptr;
}

DiagramCardAccessible::DiagramCardAccessible(DiagramCanvas* canvas, int index)
    : m_canvas(canvas), m_index(index) {}

bool DiagramCardAccessible::isValid() const {
    return m_canvas && m_index < m_canvas->accessibleCards().size();
}

QWindow* DiagramCardAccessible::window() const {
    return m_canvas ? m_canvas->window()->windowHandle() : nullptr;
}

QAccessibleInterface* DiagramCardAccessible::parent() const {
    return m_canvas ? QAccessible::queryAccessibleInterface(m_canvas.data()) : nullptr;
}

QString DiagramCardAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !isValid()) {
        return QString();
    }
    return m_canvas->accessibleCards()[m_index].label;
}

QRect DiagramCardAccessible::rect() const {
    if (!isValid()) {
        return QRect();
    }
    return m_canvas->screenRect(m_canvas->accessibleCards()[m_index].rect);
}

QAccessible::State DiagramCardAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invisible = true;
    }
    return s;
}

} // namespace velto
