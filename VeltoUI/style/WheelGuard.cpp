#include "VeltoUI/style/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace velto::WheelGuard {

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Polish && type != QEvent::Wheel) || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (!guards(*widget)) {
            return false;
        }
        if (type == QEvent::Polish) {
            // Qt gives wheel focus before any filter sees the wheel, so a control that
            // takes the focus from the wheel would pass the check below.
            if (widget->focusPolicy() == Qt::WheelFocus) {
                widget->setFocusPolicy(Qt::StrongFocus);
            }
            return false;
        }
        if (widget->hasFocus()) {
            return false;
        }
        // Unaccepted, the wheel goes on to the parents: the form's scroll area scrolls.
        event->ignore();
        return true;
    }
};

} // namespace

bool guards(const QWidget& widget) {
    // A scroll bar is a slider too, but the wheel is what it is for: a scroll area hands it
    // the wheels that reach its viewport.
    return qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QAbstractSpinBox*>(&widget) ||
           (qobject_cast<const QAbstractSlider*>(&widget) &&
            !qobject_cast<const QScrollBar*>(&widget));
}

void install() {
    static Filter* filter = nullptr;
    if (filter) {
        return;
    }
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace velto::WheelGuard
