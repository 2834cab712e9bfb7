#include "Velto/shell/MenuBar.h"

#include "Velto/app/PassOfItsOwn.h"
#include "VeltoUI/style/AccessKeys.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QShortcut>
#include <QToolTip>

#include <utility>

namespace velto {

using AccessKeys::withAccessKey;

namespace {

// A disabled item with a reason, as a reader meets it: Qt's own menu item reads no
// description, so the reason was for the eyes only. Every other item stays Qt's.
class ReasonedItemReader : public QAccessibleInterface {
public:
    ReasonedItemReader(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}
    bool isValid() const override { return m_menu && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_menu.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return QString(m_action->text()).remove(QRegularExpression(QStringLiteral("&(?!&)")));
        case QAccessible::Description:
            return m_action->statusTip();
        case QAccessible::Accelerator:
            return m_action->shortcut().toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QRect item = m_menu->actionGeometry(m_action);
        return QRect(m_menu->mapToGlobal(item.topLeft()), item.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.disabled = !m_action->isEnabled();
        s.focusable = true;
        s.focused = m_menu->activeAction() == m_action;
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        return s;
    }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

QAccessibleInterface* reasonedItemFactory(const QString& className, QObject* object) {
    auto* action = className == QLatin1String("QAction") ? qobject_cast<QAction*>(object) : nullptr;
    if (!action || action->isEnabled() || action->statusTip().isEmpty()) {
        return nullptr;
    }
    for (QObject* owner : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(owner)) {
            return new ReasonedItemReader(menu, action);
        }
    }
    return nullptr;
}

// The tip that says why `action` is off, where it covers neither the item nor (where there is
// room) the menu: beside the menu at the item's height, else on its other side, else under or
// above the menu, else under or above the item. Qt fits a tip to the screen by moving it in: on a
// 1024 px screen the tip with no room beside the menu was moved back over the item it explains.
void showReason(QMenu* menu, QAction* action) {
    const QRect item = menu->actionGeometry(action);
    const QRect itemOnScreen(menu->mapToGlobal(item.topLeft()), item.size());
    // Qt puts a tip 16 px below the point it is given.
    QToolTip::showText(menu->mapToGlobal(QPoint(menu->width(), item.top() - 16)),
                       action->statusTip(), menu, item);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) {
            tip = w;
        }
    }
    if (!tip || !menu->screen()) {
        return;
    }
    const QRect free = menu->screen()->availableGeometry();
    const QRect shown = menu->frameGeometry();
    // The tip's frame, where the platform draws one.
    const QSize size = tip->frameGeometry().size();
    // Clear of the whole menu first: under the item it covered the next one.
    const struct {
        QPoint place;
        bool clearOfMenu;
    } places[] = {
        {{shown.right() + 1, itemOnScreen.top()}, true},
        {{shown.left() - size.width(), itemOnScreen.top()}, true},
        {{itemOnScreen.left() + 16, shown.bottom() + 1}, true},
        {{itemOnScreen.left() + 16, shown.top() - size.height()}, true},
        {{itemOnScreen.left() + 16, itemOnScreen.bottom() + 1}, false},
        {{itemOnScreen.left() + 16, itemOnScreen.top() - size.height()}, false},
    };
    for (auto [place, clearOfMenu] : places) {
        // Across, it may be moved in to fit; never over the item.
        place.setX(std::max(free.left(), std::min(place.x(), free.right() + 1 - size.width())));
        const QRect at(place, size);
        if (free.contains(at) && !at.intersects(clearOfMenu ? shown : itemOnScreen)) {
            if (at.topLeft() != tip->pos()) {
                tip->move(at.topLeft());
            }
            return;
        }
    }
}

// Takes a menu's own tip of a disabled item with a reason (a pause of the pointer on it).
class ReasonTips final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::ToolTip) {
            return false;
        }
        QAction* action = menu->actionAt(static_cast<QHelpEvent*>(event)->pos());
        if (!action || action->isEnabled() || action->statusTip().isEmpty()) {
            return false;
        }
        showReason(menu, action);
        return true;
    }
};

} // namespace

QKeySequence keySequence(const MenuKey& key) {
    int mods = 0;
    if (key.modifiers & MenuModifier::command) {
        mods |= Qt::CTRL;
    }
    if (key.modifiers & MenuModifier::option) {
        mods |= Qt::ALT;
    }
    if (key.modifiers & MenuModifier::control) {
        mods |= Qt::META;
    }
    if (key.modifiers & MenuModifier::shift) {
        mods |= Qt::SHIFT;
    }
    int code = 0;
    if (key.key == u"return") {
        code = Qt::Key_Return;
    } else if (key.key == u"leftArrow") {
        code = Qt::Key_Left;
    } else if (key.key == u"rightArrow") {
        code = Qt::Key_Right;
    } else if (key.key == u"delete") {
        code = Qt::Key_Backspace;
    } else if (key.key == u"f6") {
        code = Qt::Key_F6;
    } else if (key.key.size() == 1) {
        const QChar c = key.key[0];
        if (c != c.toLower()) {
            mods |= Qt::SHIFT;
        }
        const QChar upper = c.toUpper();
        // A letter's or digit's key is its capital's code; only other characters need Qt's
        // parser, which looks key names up in translated tables (a window's fifty keys cost
        // a good part of its menu bar's making).
        const bool plain = upper.unicode() < 0x80 && upper.isLetterOrNumber();
        code = plain ? int(upper.unicode()) : int(QKeySequence(QString(upper))[0].key());
    }
    if (code == 0) {
        return {};
    }
    return QKeySequence(QKeyCombination::fromCombined(mods | code));
}

QList<QKeySequence> keySequences(const QString& id, const MenuKey& key) {
    // Desktops keep many Meta (Super) keys for themselves, so a Meta form alone may never
    // reach the window. Go to Row keeps Meta+G alone: Ctrl+G is Find Next, Ctrl+I Insert Row
    // and Ctrl+L the assistant.
    struct Extra {
        const char* id;
        QList<QKeySequence> before;
        QList<QKeySequence> after;
    };
    static const Extra extras[] = {
        {"toggleSidebar", {QKeySequence(Qt::Key_F9)}, {}},
        {"nextTab",
         {},
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}},
        {"previousTab",
         {},
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::Key_PageUp)}},
    };
    QList<QKeySequence> keys;
    const QKeySequence own = keySequence(key);
    for (const Extra& extra : extras) {
        if (id == QLatin1String(extra.id)) {
            keys << extra.before << own << extra.after;
            return keys;
        }
    }
    if (!own.isEmpty()) {
        keys << own;
    }
    return keys;
}

MenuBar::MenuBar(QMenuBar* bar, Focus focus, Run run)
    : QObject(bar), m_bar(bar), m_focus(std::move(focus)), m_run(std::move(run)) {
    // Qt keeps one of each factory.
    QAccessible::installFactory(&reasonedItemFactory);
    QSet<QChar> taken;
    // One build of the commands gives the titles and the first items: each build asks the
    // focus, and the first window waits for this.
    const QList<CommandMenu> built = VeltoCommands::menus(m_focus());
    QWidget* window = m_bar->parentWidget() ? m_bar->window() : nullptr;
    // A window's first frame shows only the titles; its hundred-odd items, their keys and
    // their events were a good part of the work before that frame.
    const bool later = window && !window->isVisible();
    for (const CommandMenu& commandMenu : built) {
        QMenu* menu = m_bar->addMenu(withAccessKey(commandMenu.title, taken));
        tellReasons(menu);
        connect(menu, &QMenu::aboutToShow, this, &MenuBar::refresh);
        // Opening a menu rebuilds every menu for the focus of that moment: once it closes, all
        // of them get their keys back, not only its own.
        connect(menu, &QMenu::aboutToHide, this, [this, menu] { armKeys(menu); });
        if (!later) {
            fill(menu, commandMenu.entries);
        }
        m_menus << menu;
    }
    m_filled = !later;
    if (later) {
        // Until then a key pressed in the window fills them first: the key's shortcut
        // override goes up from the focused widget to its window before any shortcut
        // matches.
        m_waiting = window;
        window->installEventFilter(this);
    } else {
        armKeys();
    }
    // F10 opens the first menu, as in GNOME and KDE applications.
    if (window) {
        auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
        connect(f10, &QShortcut::activated, this, [this] {
            if (!m_menus.isEmpty()) {
                m_bar->setActiveAction(m_menus.first()->menuAction());
            }
        });
    }
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_waiting || m_filled) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        fillNow();
    } else if (event->type() == QEvent::Paint && !std::exchange(m_fillDue, true)) {
        runInPassOfItsOwn(this, [this] { fillNow(); });
    }
    return false;
}

void MenuBar::fillNow() {
    if (!m_filled) {
        refresh();
        armKeys();
    }
}

void MenuBar::tellReasons(QMenu* menu) {
    // A tip comes up under the pointer only: an item highlighted by the keys (the style lets
    // them reach a disabled one) shows why it is off as well.
    connect(menu, &QMenu::hovered, menu, [menu](QAction* action) {
        if (action->isEnabled() || action->statusTip().isEmpty()) {
            QToolTip::hideText();
            return;
        }
        // Beside the menu at the item's height: under the item it covered the next one.
        showReason(menu, action);
    });
    // The menu's own tip of an item comes up under the pointer, over the items: a reason is
    // shown where the hovered one puts it.
    static ReasonTips* const tips = new ReasonTips(qApp);
    menu->installEventFilter(tips);
}

void MenuBar::armKeys(QMenu* closing) {
    for (QMenu* menu : std::as_const(m_menus)) {
        // An open menu shows its items as the focus has them.
        if (menu != closing && menu->isVisible()) {
            continue;
        }
        for (QAction* action : menu->actions()) {
            if (!action->shortcut().isEmpty()) {
                action->setEnabled(true);
            }
        }
    }
}

void MenuBar::refresh() {
    if (!std::exchange(m_filled, true) && m_waiting) {
        m_waiting->removeEventFilter(this);
    }
    const QList<CommandMenu> built = VeltoCommands::menus(m_focus());
    for (qsizetype i = 0; i < built.size() && i < m_menus.size(); ++i) {
        fill(m_menus[i], built[i].entries);
    }
}

void MenuBar::fill(QMenu* menu, const QList<MenuEntry>& entries) {
    // An open menu is refreshed in place; its actions are replaced, not edited, which keeps
    // the code to one path. Old actions go later: one may be the trigger being delivered.
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        if (QMenu* sub = old->menu<QMenu*>()) {
            sub->deleteLater();
        }
        old->deleteLater();
    }
    QSet<QChar> taken;
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
        case MenuEntry::Kind::separator:
            menu->addSeparator();
            break;
        case MenuEntry::Kind::submenu: {
            QMenu* sub = menu->addMenu(withAccessKey(e.title, taken));
            tellReasons(sub);
            sub->setEnabled(e.enabled);
            fill(sub, e.children);
            break;
        }
        case MenuEntry::Kind::item:
        case MenuEntry::Kind::toggle: {
            QAction* action = menu->addAction(e.title);
            action->setEnabled(e.enabled);
            if (!e.enabled && e.disabledReason) {
                // Shown on the item as its tip, and read out with it.
                action->setToolTip(*e.disabledReason);
                action->setStatusTip(*e.disabledReason);
                menu->setToolTipsVisible(true);
            }
            if (e.kind == MenuEntry::Kind::toggle) {
                action->setCheckable(true);
                action->setChecked(e.checked);
            }
            if (e.key) {
                action->setShortcuts(keySequences(e.id, *e.key));
                action->setShortcutContext(Qt::WindowShortcut);
            }
            // An ampersand of a title is text; the access key is ours.
            action->setText(withAccessKey(e.title, taken));
            connect(action, &QAction::triggered, this, [this, id = e.id] { trigger(id); });
            break;
        }
        }
    }
}

void MenuBar::trigger(const QString& id) {
    // The focus may have changed since the menu was built (a shortcut fires without the menu).
    const std::optional<MenuEntry> now = VeltoCommands::find(VeltoCommands::menus(m_focus()), id);
    if (now && now->enabled && m_run) {
        m_run(id);
    }
    refresh();
    armKeys();
}

} // namespace velto
