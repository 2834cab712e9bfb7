/*
 * Maps the state of a table page to a placeholder, a set of buttons or a question's text. The
 * page's status decides first; row count, pending changes, offset and filter matter only once it
 * is loaded. The empty state's actions are plain values that actionTitle() turns into labels. A
 * failed page gets a placeholder without text or actions, because errorActions() works out its
 * buttons separately. No state is kept between calls.
 */
#include "Velto/table/TableBrowserViewTexts.h"

#include "Velto/workspace/ShortcutGlyphs.h"

namespace velto {

namespace {

// Adds an s for any count but exactly 1, so 0 gives the plural too. It suits only words with a
// regular plural.
QString plural(int64_t n, const QString& word) {
    return n == 1 ? word : word + QLatin1Char('s');
}

} // namespace

// A return that leaves p untouched means Kind::none: nothing covers the grid.
TableBrowserViewTexts::Placeholder TableBrowserViewTexts::placeholder(const PlaceholderInputs& in) {
    using Status = PlaceholderInputs::Status;
    Placeholder p;
    switch (in.status) {
    case Status::failed:
        p.kind = Placeholder::Kind::error;
        return p;
    case Status::loading:
        // Rows already shown stay; only an empty grid gets the small indicator.
        if (in.loadedRows == 0) {
            p.kind = Placeholder::Kind::progress;
        }
        return p;
    case Status::idle:
        return p;
    case Status::loaded:
        break;
    }
    // Pending changes count as content. With 0 loaded rows and one added row the grid must stay
    // visible, or the empty state would cover the row being filled in.
    if (in.loadedRows > 0 || in.hasChanges) {
        return p;
    }
    p.kind = Placeholder::Kind::empty;
    // The offset is tested before the filter: an empty page at offset 100 with a filter set offers
    // Previous Page, not Clear Filters.
    if (in.offset > 0) {
        p.title = QStringLiteral("No more rows");
        p.symbol = QStringLiteral("text.append");
        p.message = QStringLiteral("That’s the end of ") + in.name + QLatin1Char('.');
        p.actions = {EmptyAction::previousPage};
    } else if (in.hasActiveFilter) {
        p.title = QStringLiteral("No matching rows");
        p.symbol = QStringLiteral("line.3.horizontal.decrease");
        p.message = QStringLiteral("No rows in ") + in.name + QStringLiteral(" match the filter.");
        p.actions = {EmptyAction::clearFilters};
    } else {
        p.title = QStringLiteral("No rows yet");
        p.symbol = QStringLiteral("tablecells");
        if (in.editingAllowed && !in.takesImports) {
            // No import button where the import would only refuse.
            p.message = in.name + linuxShortcuts(QStringLiteral(" is empty. Add a row with ⌘I."));
            p.actions = {EmptyAction::addRow};
        } else if (in.editingAllowed) {
            p.message =
                in.name + linuxShortcuts(QStringLiteral(" is empty. Add a row with ⌘I, or import a "
                                                        "CSV file."));
            p.actions = {EmptyAction::addRow, EmptyAction::importCSV};
        } else if (RelationKinds::isTable(in.kind) && !in.readOnly && in.takesImports) {
            // Import can be open where editing is not. A relation that is no table, a read-only
            // session or an engine without imports falls through to the plain sentence with no
            // button.
            p.message = in.name + QStringLiteral(" is empty. Import a CSV file to fill it.");
            p.actions = {EmptyAction::importCSV};
        } else {
            p.message = QStringLiteral("This ") + RelationKinds::label(in.kind).toLower() +
                        QStringLiteral(" has no rows.");
        }
    }
    return p;
}

QString TableBrowserViewTexts::actionTitle(EmptyAction action) {
    switch (action) {
    case EmptyAction::previousPage:
        return QStringLiteral("Previous Page");
    case EmptyAction::clearFilters:
        return QStringLiteral("Clear Filters");
    case EmptyAction::addRow:
        return QStringLiteral("Add Row");
    case EmptyAction::importCSV:
        return QStringLiteral("Import CSV…");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn about
    // an action that has no title.
    return {};
}

TableBrowserViewTexts::ErrorActions TableBrowserViewTexts::errorActions(const PGError& error,
                                                                        bool transactionFailed,
                                                                        bool inTransaction,
                                                                        bool refusal, bool hasSort,
                                                                        bool hasActiveFilter) {
    ErrorActions a;
    // Either sign is enough: 25P02 is PostgreSQL's code for a statement refused because its
    // transaction had already failed.
    a.rollBack = error.sqlState == QStringLiteral("25P02") || transactionFailed;
    // The button can be shown yet disabled, when the window refuses transaction actions or no
    // transaction is open.
    a.rollBackEnabled = a.rollBack && !refusal && inTransaction;
    a.resetSort = hasSort;
    a.clearFilters = hasActiveFilter;
    return a;
}

QString TableBrowserViewTexts::discardTitle(int64_t changes) {
    return QStringLiteral("Discard ") + QString::number(changes) + QLatin1Char(' ') +
           plural(changes, QStringLiteral("unsaved change")) + QLatin1Char('?');
}

QString TableBrowserViewTexts::discardMessage(const std::optional<QString>& message) {
    if (message) {
        return *message;
    }
    return QStringLiteral("This reloads the rows, so edits you haven’t committed would be lost.");
}

QString TableBrowserViewTexts::recommitTitle() {
    return QStringLiteral("Some of these changes may already have been saved");
}

QString TableBrowserViewTexts::recommitMessage() {
    return QString::fromUtf8(
        "The connection was lost while they were being committed, and Velto couldn’t tell "
        "whether the marked rows were saved. Committing them again may insert or change them "
        "twice.");
}

QString TableBrowserViewTexts::productionCommitMessage(const QString& displayName,
                                                       ConnectionEnvironment environment) {
    return displayName + QStringLiteral(" is a ") + environment.title().toLower() +
           QStringLiteral(" database.");
}

} // namespace velto
