#pragma once

#include "ClientCore/PGTransactionStatus.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

/// Modifier keys of a menu key equivalent, as the menus name them. They map to Qt as
/// command → Ctrl, option → Alt, control → Meta, so that no two shortcuts collide.
enum MenuModifier : int { command = 1, shift = 2, option = 4, control = 8 };

/// A menu item's key equivalent: one character, or one of the named keys "return",
/// "leftArrow", "rightArrow", "delete" and "f6"; `modifiers` is a set of MenuModifier bits.
struct MenuKey {
    QString key;
    int modifiers = 0;
    bool operator==(const MenuKey&) const = default;
};

/// One entry of a menu: an item (optionally a toggle), a separator or a submenu.
struct MenuEntry {
    enum class Kind { item, toggle, separator, submenu };
    Kind kind = Kind::item;
    QString id; ///< the command the item runs; for items of "Open Recent" the profile id
    QString title;
    std::optional<MenuKey> key;
    bool enabled = true;
    bool checked = false; ///< toggles only
    /// Why a disabled item is disabled, where that isn't plain from where the user is.
    std::optional<QString> disabledReason;
    QList<MenuEntry> children; ///< submenus only
};

/// One top-level menu of the menu bar.
struct CommandMenu {
    QString title;
    QList<MenuEntry> entries;
};

/// What the menu bar reads of the focused window. Each part is absent when its model is not
/// in focus (or has not been built for the focused tab), which disables its items.
struct CommandFocus {
    struct Workspace {
        DatabaseEngine engine = DatabaseEngine::postgres;
        bool connected = false;
        bool inspectorShown = true;
        int tabCount = 0;
        bool hasSelectedTab = false;
        bool recentlyClosedEmpty = true;
        bool selectedTabHasRows = false;
        int transactionIndicator = 0;
        PGTransactionStatus transactionStatus = PGTransactionStatus::idle;
        bool isInTransaction = false;
        bool manualCommit = false;
        std::optional<QString> transactionRefusal;
    };
    struct Query {
        bool isRunning = false;
        bool hasSource = false;
        bool sessionIsSQL = true;
        bool selectedRunHasColumns = false;
        bool selectedRunHasEdits = false;
        bool selectedRunExportable = false; ///< its statement is a read with result columns
        bool showsFind = false;
        bool hasFindMatches = false;
        std::optional<bool> assistantPresented; ///< absent: the tab has no assistant
    };
    struct Browser {
        bool structureMode = false;
        bool structureChanged = false;
        bool hasDataChanges = false;
        bool hasActiveFilter = false;
        qint64 offset = 0;
        qint64 loadedRows = 0;
        qint64 pageSize = 0;
        std::optional<QString> editBlockReason;
        bool hasSelectedRows = false;
        bool hasFocusedCell = false;
        bool relationIsTable = true;
        bool sessionReadOnly = false;
        std::optional<QString> importRefusal; ///< why its engine takes no CSV import
        bool hasUnsavedChanges = false;
        std::optional<bool> assistantPresented;
    };
    /// The standard editing commands of the focused widget.
    struct Edit {
        bool canUndo = false;
        bool canRedo = false;
        bool canCut = false;
        bool canCopy = false;
        bool canPaste = false;
        bool canSelectAll = false;
        /// The names of the steps Undo and Redo would run ("Edit Cell"); empty: none known.
        QString undoActionName = {};
        QString redoActionName = {};
    };
    struct RecentProfile {
        QUuid id;
        QString displayName;
    };
    /// A window the Window menu lists; `key` names it in the command "showWindow:" + key.
    struct OpenWindow {
        QString key;
        QString title;
        bool isFront = false;
    };

    std::optional<Workspace> workspace;
    std::optional<Browser> browser;
    std::optional<Query> query;
    std::optional<Edit> edit;            ///< absent: every editing item is enabled
    QList<RecentProfile> recentProfiles; ///< newest first
    /// The Window menu's list: "Welcome to Velto" (open or not) first, then every other open
    /// window in the order they opened.
    QList<OpenWindow> windows;
    bool hasUpdater = false;
    bool updaterCanCheck = false;
};

/// The application's menus, computed afresh from the focus whenever the menu bar is shown or
/// its focus changes; holds no state. Each item's `id` names the command that the window's
/// dispatcher runs.
namespace VeltoCommands {

/// Every menu in menu-bar order: File, Edit, View, Query, Table, Window, Help.
QList<CommandMenu> menus(const CommandFocus& focus);

/// The title of the save item while there are edits to commit, or none.
std::optional<QString> commitTitle(const CommandFocus& focus);
/// The save item's title.
QString saveTitle(const CommandFocus& focus);
/// The features the menus follow: the focused engine's, or every one without a workspace.
EngineFeatures focusedFeatures(const CommandFocus& focus);

/// The entry with the command id anywhere in the menus, or none.
std::optional<MenuEntry> find(const QList<CommandMenu>& menus, const QString& id);

} // namespace VeltoCommands

} // namespace velto
