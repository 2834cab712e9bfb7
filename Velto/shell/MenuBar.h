#pragma once

#include "Velto/app/VeltoCommands.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;
class QMenuBar;

namespace velto {

/// The Qt key sequence of a menu key: command → Ctrl, option → Alt, control → Meta; an
/// upper-case letter adds Shift.
QKeySequence keySequence(const MenuKey& key);

/// Every key of the command `id`, the first one shown in its menu. Where a Mac Control-key
/// shortcut has a Linux key that users expect and that is free, that key comes first and the
/// Meta form second; the tab commands also take Ctrl+Tab and Ctrl+Page Down (with Shift, Page
/// Up), as Linux applications do. Any other command: keySequence(key) alone.
QList<QKeySequence> keySequences(const QString& id, const MenuKey& key);

/// The menu bar of one top-level window, built from VeltoCommands over that window's focus.
/// It is rebuilt when a menu is about to show and whenever the owner calls refresh(), so
/// titles, visibility and enabled states follow the models. Choosing an item runs it only if
/// the item is still enabled under the focus read at that moment. While a menu is closed its
/// items with keys stay enabled, so a key always reaches that check instead of an enabled
/// state computed when the menu was last built. A window not yet shown gets its titles at
/// once and its items in a pass of their own after its first paint, or before that when a
/// menu opens or a key is pressed in the window.
class MenuBar : public QObject {
    Q_OBJECT
public:
    using Focus = std::function<CommandFocus()>;
    using Run = std::function<void(const QString& id)>;

    /// Fills `bar` (owned by its window) and keeps it current.
    MenuBar(QMenuBar* bar, Focus focus, Run run);

    /// Rebuilds every menu from the focus now.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QMenu* menu, const QList<MenuEntry>& entries);
    /// The items of a window that had none yet (see the class).
    void fillNow();
    void trigger(const QString& id);
    /// Shows a disabled item's reason while it is highlighted, by the pointer or the keys.
    static void tellReasons(QMenu* menu);
    /// Enables the keyed items of every closed menu, `closing` counted as closed.
    void armKeys(QMenu* closing = nullptr);

    QMenuBar* m_bar;
    Focus m_focus;
    Run m_run;
    QList<QMenu*> m_menus;
    bool m_filled = false;
    bool m_fillDue = false;
    QPointer<QWidget> m_waiting; // the window whose first paint the items wait for
};

} // namespace velto
