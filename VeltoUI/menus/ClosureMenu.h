#pragma once

// A context menu whose items each run their own callback. The wrapper makes an empty,
// parentless menu; every item's callback lives in the item's connection, so the menu may
// be handed on (take()) and the wrapper dropped: the menu keeps its items and the items
// keep what their callbacks captured until the menu is deleted. Main thread only.
//
// Key equivalents are one lower-case letter shown with Ctrl; they act only while the
// menu is open, so they never compete with the shortcuts of the widget below.

#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace velto {

class ClosureMenu {
public:
    ClosureMenu();
    ~ClosureMenu();
    ClosureMenu(const ClosureMenu&) = delete;
    ClosureMenu& operator=(const ClosureMenu&) = delete;
    ClosureMenu(ClosureMenu&&) noexcept;
    ClosureMenu& operator=(ClosureMenu&&) noexcept;

    /// The menu; null after take().
    QMenu* menu() const { return m_menu; }
    /// Hands the menu over: the caller owns (and deletes) it from now on.
    QMenu* take();

    /// Appends an item titled `title` that runs `handler` when chosen; `keyEquivalent` is
    /// one character, or empty for none. Returns the item, which the caller may change.
    QAction* addItem(const QString& title, const QString& keyEquivalent,
                     std::function<void()> handler);
    void addSeparator();
    /// Appends an item without action of its own that opens a submenu; the returned
    /// wrapper adds to that submenu (which belongs to this menu).
    ClosureMenu addSubmenu(const QString& title);

private:
    explicit ClosureMenu(QMenu* borrowed);

    QMenu* m_menu;
    bool m_owns;
};

} // namespace velto
