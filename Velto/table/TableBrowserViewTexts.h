#pragma once

// What the table tab's view shows, worked out apart from the widgets so it can be tested
// as tables: the placeholder over the grid, the actions of the error view, and the titles
// of the discard and production questions. Pure functions.

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/connections/ConnectionEnvironment.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto::TableBrowserViewTexts {

/// The buttons the empty state offers.
enum class EmptyAction { previousPage, clearFilters, addRow, importCSV };

/// What the page says about itself, as the placeholder reads it.
struct PlaceholderInputs {
    enum class Status { loaded, failed, idle, loading };
    Status status = Status::idle;
    int64_t loadedRows = 0;  ///< result.rowCount
    bool hasChanges = false; ///< the change set is not empty
    int64_t offset = 0;      ///< query.offset
    bool hasActiveFilter = false;
    bool editingAllowed = false; ///< editBlockReason gives none
    RelationKind kind = RelationKind::table;
    bool readOnly = false;    ///< the session is locked read-only
    bool takesImports = true; ///< the engine takes CSV imports (Redis doesn't)
    QString name;             ///< the relation's name
};

struct Placeholder {
    enum class Kind { none, progress, error, empty };
    Kind kind = Kind::none;
    QString title;
    QString symbol;
    QString message;
    /// The empty state's buttons in order; the first is the prominent one.
    QList<EmptyAction> actions;
    bool operator==(const Placeholder&) const = default;
};

/// The overlay over the grid for a page in that state.
Placeholder placeholder(const PlaceholderInputs& in);
/// "Previous Page", "Clear Filters", "Add Row", "Import CSV…".
QString actionTitle(EmptyAction action);

/// The extra buttons of the error view.
struct ErrorActions {
    bool rollBack = false;        ///< "Roll Back Transaction" shown
    bool rollBackEnabled = false; ///< and may be pressed
    bool resetSort = false;       ///< "Reset Sort"
    bool clearFilters = false;    ///< "Clear Filters"
    bool operator==(const ErrorActions&) const = default;
};
/// `transactionFailed`: the session's transaction status is failed; `refusal`: the
/// window refuses transaction actions now.
ErrorActions errorActions(const PGError& error, bool transactionFailed, bool inTransaction,
                          bool refusal, bool hasSort, bool hasActiveFilter);

/// "Discard 1 unsaved change?", "Discard 3 unsaved changes?".
QString discardTitle(int64_t changes);
/// The model's message when it set one, else the reload's.
QString discardMessage(const std::optional<QString>& message);
/// The question before committing changes whose last commit may have saved them.
QString recommitTitle();
QString recommitMessage();
/// "Staging" → "Shop is a staging database."
QString productionCommitMessage(const QString& displayName, ConnectionEnvironment environment);

} // namespace velto::TableBrowserViewTexts
