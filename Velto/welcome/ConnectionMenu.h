#pragma once

#include "VeltoUI/connections/ConnectionListItem.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace velto {

class WelcomeModel;

/// One entry of a context menu, as data: each acting entry carries its action as a closure
/// over the values it was built with, so it acts on the selection as it was when the menu
/// opened. Turned into a QMenu by `toMenu`.
struct ContextMenuEntry {
    QString title;
    bool separator = false;
    bool checked = false;
    QString toolTip;
    std::optional<QColor> dot; ///< a 12-point colour dot beside the title
    std::function<void()> action;
    QList<ContextMenuEntry> submenu;

    static ContextMenuEntry item(QString title, std::function<void()> action);
    static ContextMenuEntry divider();
};

/// The connection list's context menu: for a folder, for the selected connections, or just
/// "New Folder" on empty space and headers. Built afresh for every click.
namespace ConnectionMenu {

/// What the menu needs beyond the model: the platform's copy and reveal.
struct Actions {
    std::function<void(const ConnectionProfile&)> copyURL;
    std::function<void(const QString&)> revealFile;
};

QList<ContextMenuEntry> entries(WelcomeModel& model, const ConnectionListItemPtr& clicked,
                                const Actions& actions);

/// The titles in order, "-" for a separator, a submenu's titles after "Title>" and its
/// checked entries with a leading "✓" (for tests and logs).
QStringList titles(const QList<ContextMenuEntry>& entries);

/// A QMenu of the entries; each action runs its closure.
QMenu* toMenu(const QList<ContextMenuEntry>& entries, QWidget* parent = nullptr);

} // namespace ConnectionMenu

} // namespace velto
