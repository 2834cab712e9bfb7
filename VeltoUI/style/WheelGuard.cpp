#include "VeltoUI/style/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollBar>
#include <QWidget>

namespace velto::WheelGuard {

namespace {

// Set on the focus widget while the user put the focus there by a click or a key.
constexpr char userFocus[] = "velto.wheelGuard.userFocus";

bool givenByUser(const QWidget* widget) {
    return widget && widget->property(userFocus).toBool();
}

class Filter final : public QObject {
public:
    using QObject::QObject;

private:
    // A window's first control has the focus from its opening, without the user's choosing
    // it: only a click or a key hands a control the wheel. A window or popup that comes and
    // goes (the control's own list) leaves the choice as it was.
    static void noteFocus(QWidget& widget, const QFocusEvent& event) {
        switch (event.reason()) {
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            return;
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            // A dialog that opens sends its first control a focus-in of its own, marked as
            // by Tab, before that control has the focus: only the real one counts.
            if (event.type() == QEvent::FocusIn) {
                widget.setProperty(userFocus, QApplication::focusWidget() == &widget);
                return;
            }
            break;
        default:
            break;
        }
        widget.setProperty(userFocus, false);
    }

public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            noteFocus(*widget, static_cast<QFocusEvent&>(*event));
            return false;
        }
        if (type != QEvent::Polish && type != QEvent::Wheel) {
            return false;
        }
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
        if (widget->hasFocus() && givenByUser(QApplication::focusWidget())) {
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
