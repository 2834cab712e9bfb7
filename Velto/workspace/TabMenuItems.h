#pragma once

// The tab chip's context menu as data, built fresh from the tab's state each time it is
// asked for, and the placement of a tab moved to a new window. No widgets here.

#include <QList>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class WorkspaceModel;
class WorkspaceTab;

namespace TabMenuItems {

enum class Command {
    keepOpen,
    duplicate,
    moveToNewWindow,
    separator,
    copyName,
    showInFiles,
    closeTab,
    closeOthers,
    closeToRight
};

struct Item {
    Command command = Command::separator;
    QString title; ///< empty for a separator
    bool operator==(const Item&) const = default;
};

QList<Item> items(const WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab);
/// The titles, "-" for separators (tests, menus).
QStringList titles(const QList<Item>& items);
/// The new window's frame in top-left screen coordinates: the key window's frame (else
/// 200, 200 and 1200 × 760 from the bottom-left) moved 30 right and 30 down.
QRectF newWindowFrame(const std::optional<QRectF>& keyWindowFrame);
/// The text Copy Name puts on the clipboard: the schema-qualified quoted name for the
/// connection's dialect (the bare quoted name for SQLite's main schema).
QString copyNameText(const WorkspaceModel& model, const WorkspaceTab& tab);

} // namespace TabMenuItems
} // namespace velto
