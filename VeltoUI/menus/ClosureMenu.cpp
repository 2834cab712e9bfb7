/*
 * Wraps a QMenu that is either owned or borrowed, and fills it with actions that run stored
 * callbacks. The default constructor makes an owned menu, while addSubmenu() returns a wrapper
 * that only borrows, since the parent menu already owns the submenu. Once take() or a move has
 * emptied a wrapper, its adding methods do nothing or return null.
 */
#include "VeltoUI/menus/ClosureMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <utility>

namespace velto {

ClosureMenu::ClosureMenu() : m_menu(new QMenu()), m_owns(true) {}

ClosureMenu::ClosureMenu(QMenu* borrowed) : m_menu(borrowed), m_owns(false) {}

ClosureMenu::~ClosureMenu() {
    if (m_owns) {
        delete m_menu;
    }
}

// The source is left null and non-owning, so just one of the two destructors deletes the menu.
ClosureMenu::ClosureMenu(ClosureMenu&& other) noexcept
    : m_menu(std::exchange(other.m_menu, nullptr)), m_owns(std::exchange(other.m_owns, false)) {}

ClosureMenu& ClosureMenu::operator=(ClosureMenu&& other) noexcept {
    if (this != &other) {
        if (m_owns) {
            delete m_menu;
        }
        m_menu = std::exchange(other.m_menu, nullptr);
        m_owns = std::exchange(other.m_owns, false);
    }
    return *this;
}

QMenu* ClosureMenu::take() {
    m_owns = false;
    return std::exchange(m_menu, nullptr);
}

QAction* ClosureMenu::addItem(const QString& title, const QString& keyEquivalent,
                              std::function<void()> handler) {
    if (!m_menu) {
        return nullptr;
    }
    auto* action = new QAction(title, m_menu);
    // Any other length, including empty, leaves the action without a shortcut; "c" becomes Ctrl+C.
    if (keyEquivalent.size() == 1) {
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + keyEquivalent.toUpper()));
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    if (handler) {
        // With the menu as context object, the connection and its captures end with the menu, not
        // the wrapper.
        QObject::connect(action, &QAction::triggered, m_menu,
                         [handler = std::move(handler)] { handler(); });
    }
    m_menu->addAction(action);
    return action;
}

void ClosureMenu::addSeparator() {
    if (m_menu) {
        m_menu->addSeparator();
    }
}

ClosureMenu ClosureMenu::addSubmenu(const QString& title) {
    if (!m_menu) {
        return ClosureMenu(static_cast<QMenu*>(nullptr));
    }
    auto* sub = new QMenu(title, m_menu);
    m_menu->addMenu(sub);
    return ClosureMenu(sub);
}

} // namespace velto
