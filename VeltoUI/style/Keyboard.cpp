#include "VeltoUI/style/Keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include <utility>

namespace velto {

namespace {

bool isReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Return goes to the field as always (its returnPressed answers) and stops there.
class ReturnStops : public QObject {
public:
    explicit ReturnStops(QLineEdit& field) : QObject(&field) { field.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            isReturn(*static_cast<QKeyEvent*>(event))) {
            if (event->type() == QEvent::KeyPress) {
                // QLineEdit emits returnPressed and then ignores the key, which went on to
                // the dialog: handled here, it ends here.
                static_cast<QObject*>(watched)->event(event);
            }
            // The key comes to the field, not to a Return shortcut of the window.
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Where the keys went when the widget was disabled while it held them.
class FocusHold : public QObject {
public:
    using QObject::QObject;
    QPointer<QWidget> movedTo;
};

constexpr char kHoldName[] = "veltoFocusHold";

} // namespace

void answerOnReturn(QLineEdit& field, std::function<void()> answer) {
    QObject::connect(&field, &QLineEdit::returnPressed, &field, std::move(answer));
    new ReturnStops(field);
}

bool awaitsFocus(const QWidget& widget) {
    return widget.findChild<FocusHold*>(QLatin1String(kHoldName), Qt::FindDirectChildrenOnly) !=
           nullptr;
}

void setEnabledKeepingFocus(QWidget& widget, bool enabled) {
    auto* hold = widget.findChild<FocusHold*>(QLatin1String(kHoldName), Qt::FindDirectChildrenOnly);
    if (!enabled) {
        const bool hadFocus = widget.hasFocus();
        widget.setEnabled(false);
        if (hadFocus) {
            if (!hold) {
                hold = new FocusHold(&widget);
                hold->setObjectName(QLatin1String(kHoldName));
            }
            hold->movedTo = widget.window()->focusWidget();
        }
        return;
    }
    widget.setEnabled(true);
    if (!hold) {
        return;
    }
    const QPointer<QWidget> movedTo = hold->movedTo;
    delete hold;
    // The keys come back only from where Qt put them: a user who moved on keeps their place.
    if (widget.window()->focusWidget() == movedTo.data() && widget.isVisible()) {
        widget.setFocus(Qt::OtherFocusReason);
    }
}

} // namespace velto
