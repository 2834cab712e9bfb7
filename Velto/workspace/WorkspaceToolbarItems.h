#pragma once

// What the workspace toolbar shows, worked out from the window's model and session on
// every refresh: which items are visible and enabled, their labels and tooltips by
// engine, the centre content and the three context actions of the selected tab. No
// widgets here; WorkspaceToolbar applies the result and touches only what differs.

#include "Velto/workspace/TableTabModel.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class QueryEditorModel;
class WorkspaceModel;

namespace WorkspaceToolbarItems {

/// The toolbar's 18 entries in order; the system entries are "toggleSidebar",
/// "sidebarTrackingSeparator", "flexibleSpace" and "space".
QStringList itemIdentifiers();
/// The twelve identifiers the toolbar makes items for.
QStringList ownIdentifiers();

/// One button item as the refresh leaves it.
struct Button {
    QString label;
    QString toolTip;
    QString symbol;
    bool enabled = true;
    bool hidden = false;
    bool operator==(const Button&) const = default;
};

/// The centre: a title, the Data/Structure switch, a query tab's run controls, or nothing.
struct Principal {
    enum class Kind { title, modes, query, none };
    Kind kind = Kind::none;
    QString text;
    bool monospaced = false;
    TableTabModel::Mode mode = TableTabModel::Mode::data;
    const QueryEditorModel* query = nullptr; ///< identity only
    bool operator==(const Principal&) const = default;
};

/// One of the three context buttons.
struct ContextAction {
    QString title;
    QString symbol;
    QString help;
    int badge = 0; ///< shown when 1 or more
    bool isEnabled = true;
    bool isHidden = false;
    std::optional<QString> tip; ///< the tip's identifier
    std::function<void()> perform;
};

/// The engine-dependent texts of the fixed buttons.
struct EngineTexts {
    QString newQueryTip;
    bool activityHidden = false;
    QString activityTip;
    QString openTableLabel;
    QString openTableTip;
    bool operator==(const EngineTexts&) const = default;
};
EngineTexts engineTexts(DatabaseEngine engine);

/// The whole toolbar.
struct State {
    bool readOnlyShown = false;
    bool transactionShown = false;
    bool modesShown = false;
    bool contentHidden = true;
    Principal principal;
    Button newQuery;
    Button activity;
    Button openTable;
    Button inspector;
};
State compute(const WorkspaceModel& model);
Principal principal(const WorkspaceModel& model);
/// Format, History, Ask Claude for a query tab; Filter, Reload, Export otherwise. The
/// closures hold their tab model for the action's life. Export runs the window's "export"
/// command through `runCommand` (the menu bar's dispatcher), so it opens the same sheet as
/// the menu item; without a dispatcher it is disabled.
QList<ContextAction> contextActions(const WorkspaceModel& model,
                                    const std::function<void(const QString&)>& runCommand = {});

/// Open button of the tab strip: accessibility label and tooltip by engine.
std::pair<QString, QString> openButtonTexts(DatabaseEngine engine);

} // namespace WorkspaceToolbarItems
} // namespace velto
