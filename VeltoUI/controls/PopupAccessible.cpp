/*
 * Adds the visible popups to Qt's application interface and turns the showing, hiding and hovering
 * of menus into accessibility events. The interface stores no list: every query collects the
 * popups afresh, so an index holds only until a popup opens or closes. Separately, an event filter
 * on the application sees each menu window appear and connects to it on its first show. install()
 * sets up both halves.
 */
#include "VeltoUI/controls/PopupAccessible.h"

#include "VeltoUI/style/Announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace velto::PopupAccessible {

namespace {

// The popups shown now, in the order the application made them.
QList<QWidget*> openPopups() {
    QList<QWidget*> popups;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Compared for equality, not tested as a flag: Qt::ToolTip contains the Popup bits, so a
        // flag test would list tooltips too.
        if (w->windowType() == Qt::Popup && w->isVisible()) {
            popups.append(w);
        }
    }
    return popups;
}

class Application final : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(openPopups().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) {
            return QAccessibleApplication::child(index);
        }
        const QList<QWidget*> popups = openPopups();
        // With 3 windows and 2 popups, index 4 gives popups[1] and index 5 gives null.
        const qsizetype at = index - windows;
        return at < popups.size() ? QAccessible::queryAccessibleInterface(popups[at]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int own = QAccessibleApplication::indexOfChild(child);
        // A null child leaves here too, before child->object() below would dereference it.
        if (own >= 0 || !child) {
            return own;
        }
        const qsizetype at = openPopups().indexOf(qobject_cast<QWidget*>(child->object()));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + int(at);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Qt asks again with each base class name, so a subclass of QApplication still matches when
    // its turn comes.
    if (object != qApp || className != QLatin1String("QApplication")) {
        return nullptr;
    }
    return new Application;
}

void announce(QMenu* menu, QAccessible::Event type, int child = -1) {
    if (!Announcer::anyoneListens()) {
        return;
    }
    QAccessibleEvent event(menu, type);
    if (child >= 0) {
        event.setChild(child);
    }
    Announcer::announce(event);
}

class MenuWatch final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) {
            return false;
        }
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || !menu->isWindow()) {
            return false;
        }
        if (type == QEvent::Hide) {
            announce(menu, QAccessible::PopupMenuEnd);
            return false;
        }
        // A menu can be shown many times but is connected once; a second connection would announce
        // each item twice.
        if (!menu->property(watchedKey).toBool()) {
            menu->setProperty(watchedKey, true);
            // The item made active, by the arrow keys or the pointer: a reader speaks it.
            QObject::connect(menu, &QMenu::hovered, menu, [menu](QAction* action) {
                const int index = int(menu->actions().indexOf(action));
                // Qt also emits hovered on the menus a submenu was opened from; the action is not
                // theirs, so the index is -1 and they stay silent.
                if (index >= 0 && menu->activeAction() == action) {
                    announce(menu, QAccessible::Focus, index);
                }
            });
        }
        announce(menu, QAccessible::PopupMenuStart);
        return false;
    }

private:
    static constexpr const char* watchedKey = "veltoPopupAccessible";
};

} // namespace

void install() {
    static MenuWatch* watch = nullptr;
    if (watch) {
        return;
    }
    QAccessible::installFactory(&factory);
    // qApp owns the filter as its parent, while the static pointer only marks that installation
    // was done.
    watch = new MenuWatch(qApp);
    qApp->installEventFilter(watch);
}

} // namespace velto::PopupAccessible
