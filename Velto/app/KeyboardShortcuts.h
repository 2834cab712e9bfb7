#pragma once

#include <QKeyCombination>
#include <QList>
#include <QString>
#include <QStringList>

class QAction;

namespace velto {

/// One listed key combination: its title and its key caps, modifiers first.
struct Shortcut {
    QString title;
    QStringList keys;
    bool operator==(const Shortcut&) const = default;
};

/// A titled group of shortcuts (a top-level menu, or a fixed group).
struct ShortcutSection {
    QString title;
    QList<Shortcut> shortcuts;
    bool operator==(const ShortcutSection&) const = default;
};

/// The reference of every key combination: the menu bar's items with shortcuts, walked
/// afresh each time, and the fixed groups of keys that have no menu item.
namespace KeyboardShortcuts {

/// The key caps of one combination, shown the Linux way: modifiers in the order Meta, Alt,
/// Shift, Ctrl, then the key. No key gives nothing.
QStringList keyCaps(QKeyCombination combination);

/// The sections of a menu bar's top-level actions: one per menu with at least one visible,
/// titled item that has a shortcut; submenus are flattened into their top-level section and
/// repeats (same title and keys) are listed once.
QList<ShortcutSection> menuSections(const QList<QAction*>& topLevel);

/// "In a Table" and "In the SQL Editor".
QList<ShortcutSection> fixedSections();

/// The sections whose title, or whose shortcuts' titles, contain the trimmed search
/// (case- and diacritic-insensitive); an empty search keeps everything.
QList<ShortcutSection> filteredSections(const QList<ShortcutSection>& sections,
                                        const QString& search);

/// The spoken form of key caps, for accessibility: "Shift Tab".
QString spokenNames(const QStringList& caps);

} // namespace KeyboardShortcuts

} // namespace velto
