// The structure model's state: creation, loading and reset, the sections, the columns grid
// it serves and the problems that block a commit.

#include "Velto/structure/StructureModel.h"

#include "VeltoUI/grid/GridEditing.h"
#include "VeltoUI/grid/GridText.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "sql/SQLQuote.h"

namespace velto {

namespace {

// This text and the next hold a typographic apostrophe in UTF-8, so they must be turned into a
// QString with `fromUtf8`; `fromLatin1` would garble it.
const char* kConcurrentProblem = "An index built concurrently can’t be created inside a "
                                 "transaction. Commit the open transaction, or build it normally.";
const char* kRebuildProblem =
    "SQLite rebuilds the table for these changes with its foreign keys off, which it can’t do "
    "inside a transaction. Commit or roll back the open one (or leave manual commit) first.";
const char* kMySQLProblem = "A transaction is open, and MySQL commits it before changing a "
                            "table. Commit or roll it back first.";

// Maps the engines one to one. A new table needs this because it has no catalog relation yet to
// take the dialect from.
SQLDialect dialectOf(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return SQLDialect::postgres;
    case DatabaseEngine::mysql:
        return SQLDialect::mysql;
    case DatabaseEngine::sqlite:
        return SQLDialect::sqlite;
    case DatabaseEngine::mongodb:
        return SQLDialect::mongodb;
    case DatabaseEngine::mssql:
        return SQLDialect::mssql;
    case DatabaseEngine::redis:
        return SQLDialect::redis;
    }
    // Reached only by a value that is none of the enumerators.
    return SQLDialect::postgres;
}

/// The pieces between the first "(" and the last ")", trimmed of spaces and tabs.
QStringList keyPieces(const QString& definition) {
    // Takes the outermost pair, so `PRIMARY KEY (a, b)` gives "a" and "b". The split is purely
    // textual, and each piece keeps its quotes, which is why `keyText()` compares with a quoted
    // name.
    const qsizetype open = definition.indexOf(u'(');
    const qsizetype close = definition.lastIndexOf(u')');
    if (open < 0 || close <= open) {
        return {};
    }
    QStringList pieces;
    for (const QString& piece : definition.mid(open + 1, close - open - 1).split(u',')) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && (piece[begin] == u' ' || piece[begin] == u'\t')) {
            ++begin;
        }
        while (end > begin && (piece[end - 1] == u' ' || piece[end - 1] == u'\t')) {
            --end;
        }
        // `()` splits into one empty piece, which is dropped here, so the result is an empty list.
        if (begin < end) {
            pieces.append(piece.mid(begin, end - begin));
        }
    }
    return pieces;
}

// Any framing other than `transaction` counts as open, which is what makes `problemCache()` look
// at the phases of the statements.
bool inTransactionOrManual(CommitFraming indicator) {
    return indicator != CommitFraming::transaction;
}

} // namespace

// The common setter: it stays silent when the value is equal, which keeps a listener that writes
// the same value back from looping. It does not move the content token, so the caches keyed by it
// stay valid; a change to the draft has to go through `bump()` instead.
template <typename T>
void StructureModel::store(T& field, T value) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit changed();
    emit pendingEditsChanged();
}

// Must follow a change to the draft, because `hasChanges()` and the problem cache trust the
// content token. The token moves before the signals go out, so a listener that asks either of them
// gets fresh answers.
void StructureModel::bump(std::optional<QList<int>> rows) {
    if (rows) {
        // The rows are stored with the token from before the step: at token 7, `bump({2})` records
        // {7, {2}} and leaves the token at 8. Without rows the record is cleared, as nothing is
        // known about which ones changed.
        m_changedRows = GridChangedRows{m_contentToken, std::move(*rows)};
    } else {
        m_changedRows.reset();
    }
    ++m_contentToken;
    emit changed();
    emit pendingEditsChanged();
}

// Original and draft start out equal, so there is nothing to commit. Without a catalog the design
// has just its schema, name and dialect; `reload()` can fill it in later because an untouched
// draft is free to be replaced.
StructureModel::StructureModel(std::shared_ptr<DatabaseSession> session, CatalogRelation relation)
    : m_session(std::move(session)), m_relation(std::move(relation)) {
    const std::shared_ptr<const Catalog>& catalog = m_session->catalog();
    TableDesign design;
    if (catalog) {
        design = TableDesign::from(m_relation, *catalog);
    } else {
        design.schema = m_relation.schemaName;
        design.name = m_relation.name;
        design.dialect = m_relation.dialect;
    }
    setOriginal(design);
    m_draft = design;
    // Its own column storage now, so that the first edit doesn't copy every column.
    m_draft.columns.detach();
    watchSession();
}

// Starts a table that does not exist yet. The starter column and key go into the original as well
// as the draft, so an untouched form counts as unchanged, although `statements()` would already
// produce its CREATE TABLE.
StructureModel::StructureModel(std::shared_ptr<DatabaseSession> session, CatalogSchema schema)
    : m_session(std::move(session)), m_isCreating(true) {
    const DatabaseEngine engine = m_session->profile().engine();
    const SQLDialect dialect = dialectOf(engine);
    m_relation = CatalogRelation::placeholder(schema, dialect);
    TableDesign design;
    design.schema = schema.name;
    design.dialect = dialect;
    // A MongoDB collection starts without fields or constraints; the other engines get an `id`
    // column with its primary key.
    if (engine != DatabaseEngine::mongodb) {
        ColumnDesign id = ColumnDesign::make(
            QUuid::createUuid(), std::nullopt, QStringLiteral("id"),
            engine == DatabaseEngine::sqlite ? QStringLiteral("integer") : QStringLiteral("bigint"),
            true, std::nullopt, std::nullopt, ColumnIdentity::byDefault);
        design.columns.append(id);
        // The key list is quoted in the table's own dialect, as its CREATE TABLE reads it.
        design.constraints.append(ConstraintDesign::make(
            QUuid::createUuid(), QString(), ConstraintKind::primaryKey,
            QStringLiteral("PRIMARY KEY (") + SQLQuote::identifier(u"id", dialect) + u')'));
    }
    setOriginal(design);
    m_draft = design;
    // Its own column storage now, so that the first edit doesn't copy every column.
    m_draft.columns.detach();
    watchSession();
}

// Passes the session's signals on as the model's own. `changed` goes out here without a new
// content token, so anything cached that depends on the session has to be keyed by the session's
// state too, as `problemCache()` does with the indicator. A new catalog is merely announced:
// taking it into the draft is up to `reload()`.
void StructureModel::watchSession() {
    // The transaction state decides some problems (and so the cells' marks), the read-only
    // lock the block reasons.
    EditSupport::forwardSessionFacts(m_session.get(), this);
    for (auto signal :
         {&DatabaseSession::transactionStatusChanged, &DatabaseSession::manualCommitChanged,
          &DatabaseSession::isReadOnlyChanged, &DatabaseSession::catalogChanged}) {
        connect(m_session.get(), signal, this, &StructureModel::changed);
    }
    connect(m_session.get(), &DatabaseSession::isReadOnlyChanged, this,
            &PendingEditsModel::pendingEditsChanged);
}

// Takes this model's steps out of the undo manager, which may outlive it and would otherwise keep
// steps for a destroyed object.
StructureModel::~StructureModel() {
    removeUndoSteps();
}

void StructureModel::setSection(Section section) {
    store(m_section, section);
}

void StructureModel::setRefusal(std::optional<QString> text) {
    store(m_refusal, std::move(text));
}

void StructureModel::setNotice(std::optional<QString> text) {
    store(m_notice, std::move(text));
}

void StructureModel::setConversionColumn(std::optional<QUuid> id) {
    store(m_conversionColumn, id);
}

// Compares the whole designs, so an edit that is undone by hand counts as no change. The
// comparison runs once per content token, since this may be asked often and a table can be wide.
bool StructureModel::hasChanges() const {
    if (!m_cachedHasChanges || m_cachedHasChanges->first != m_contentToken) {
        m_cachedHasChanges = {m_contentToken, !(m_draft == m_original)};
    }
    return m_cachedHasChanges->second;
}

// The request is a counter and not a flag, so a second request is a new value that `store()`
// announces, with nobody having to reset it in between. With nothing to commit the counter stays
// put.
void StructureModel::requestCommit() {
    if (hasChanges()) {
        store(m_commitRequest, m_commitRequest + 1);
    }
}

void StructureModel::setAddingIndex(bool shown) {
    store(m_isAddingIndex, shown);
}

void StructureModel::setAddingConstraint(bool shown) {
    store(m_isAddingConstraint, shown);
}

void StructureModel::setFocused(std::optional<GridPosition> position) {
    store(m_focused, position);
}

void StructureModel::setSelectedRows(GridIndexSet rows) {
    store(m_selectedRows, std::move(rows));
}

void StructureModel::setRequestedFocus(std::optional<GridFocusRequest> request) {
    store(m_requestedFocus, std::move(request));
}

// Sends `changed` alone, since swapping the manager leaves the pending edits as they were.
void StructureModel::setUndoManager(UndoManager* manager) {
    if (m_undoManager.data() == manager) {
        return;
    }
    m_undoManager = manager;
    emit changed();
}

void StructureModel::setCommitFailure(std::optional<CommitFailure> failure) {
    // Notifies on every write: a failure has no equality worth trusting.
    m_commitFailure = std::move(failure);
    emit changed();
    emit pendingEditsChanged();
}

void StructureModel::setCommitting(bool on) {
    store(m_isCommitting, on);
}

void StructureModel::removeUndoSteps() {
    if (m_undoManager) {
        m_undoManager->removeAllActions(this);
    }
}

// An argument left empty means "keep as it is". The call has no effect on an existing table, whose
// relation must not be replaced by a placeholder.
void StructureModel::updateNewTable(std::optional<QString> name, std::optional<QString> comment,
                                    std::optional<CatalogSchema> schema) {
    if (!m_isCreating) {
        return;
    }
    if (name) {
        m_draft.name = *name;
    }
    if (comment) {
        // An empty text clears the comment, so the design tells "no comment" in one way and a
        // field typed in and emptied again does not count as a change.
        m_draft.comment = comment->isEmpty() ? std::nullopt : comment;
    }
    if (schema) {
        m_relation = CatalogRelation::placeholder(*schema, m_relation.dialect);
        m_draft.schema = schema->name;
        // The original follows the draft, so choosing another schema alone does not make the form
        // count as changed. The relation is rebuilt above with the same dialect.
        m_original.schema = schema->name;
    }
    bump();
}

// Waits for a catalog with its details loaded, because a design built from less would replace the
// columns, indexes and constraints with an incomplete set.
void StructureModel::reload(const CatalogRelation& relation) {
    const std::shared_ptr<const Catalog> catalog = m_session->catalog();
    if (!catalog || !catalog->detailsLoaded) {
        return;
    }
    // The relation is renewed even while edits are pending, but the design is not: a draft with
    // changes keeps both itself and the original it is compared with, so a refresh of the catalog
    // does not throw the user's work away.
    store(m_relation, relation);
    if (!hasChanges()) {
        reset(TableDesign::from(relation, *catalog));
    }
}

void StructureModel::reset(const TableDesign& design) {
    // Ends the cell editor first, while the draft its row belongs to is still in place.
    GridEditing::postGridEndEditing(this, false);
    // The recorded steps belong to the draft about to be replaced; undoing one later would bring
    // old state into the new design.
    removeUndoSteps();
    setOriginal(design);
    m_draft = design;
    m_draft.columns.detach();
    m_rejectedTypes.clear();
    m_failedTarget.reset();
    m_commitFailure.reset();
    // Comes after the fields are set, because its signals make listeners read them at once.
    bump();
}

// Lists the sections in display order for the relation's kind. MongoDB is handled first, since its
// kinds need a different set: a collection has no triggers section, and a view shows its fields
// and definition alone.
QList<StructureModel::Section> StructureModel::sections() const {
    using S = Section;
    const RelationKind kind = m_relation.kind;
    if (m_relation.dialect == SQLDialect::mongodb) {
        if (kind == RelationKind::view) {
            return {S::columns, S::definition};
        }
        return {S::columns, S::indexes, S::constraints, S::details, S::definition};
    }
    switch (kind) {
    case RelationKind::table:
    case RelationKind::partitionedTable:
        return {S::columns, S::indexes, S::constraints, S::triggers, S::details, S::definition};
    case RelationKind::view:
        return {S::columns, S::triggers, S::details, S::definition};
    case RelationKind::materializedView:
        return {S::columns, S::indexes, S::details, S::definition};
    case RelationKind::foreignTable:
        return {S::columns, S::constraints, S::triggers, S::details, S::definition};
    case RelationKind::sequence:
        return {S::definition};
    }
    return {};
}

QString StructureModel::sectionTitle(Section section) const {
    switch (section) {
    case Section::columns:
        return m_relation.dialect == SQLDialect::mongodb ? QStringLiteral("Fields")
                                                         : QStringLiteral("Columns");
    case Section::indexes:
        return QStringLiteral("Indexes");
    case Section::constraints:
        return QStringLiteral("Constraints");
    case Section::triggers:
        return QStringLiteral("Triggers");
    case Section::details:
        return QStringLiteral("Details");
    case Section::definition:
        return QStringLiteral("Definition");
    }
    return {};
}

// Counts the draft, so new items are included, and so are those marked as dropped, because they
// stay in the lists: five columns with one marked still count as 5.
std::optional<int> StructureModel::sectionCount(Section section) const {
    switch (section) {
    case Section::columns:
        return int(m_draft.columns.size());
    case Section::indexes:
        return int(m_draft.indexes.size());
    case Section::constraints:
        return int(m_draft.constraints.size());
    case Section::triggers: {
        const std::shared_ptr<const Catalog> catalog = m_session->catalog();
        // Triggers are not part of the draft and are counted in the catalog. Without one the count
        // is 0, while the empty result below means that a section has no count at all.
        if (!catalog) {
            return 0;
        }
        const auto found = catalog->triggers.constFind(m_relation.oid);
        return found == catalog->triggers.constEnd() ? 0 : int(found->size());
    }
    case Section::details:
    case Section::definition:
        return std::nullopt;
    }
    return std::nullopt;
}

// A new table is created from the draft alone. For an existing one the statements are the
// difference between original and draft, so an unchanged draft needs none.
QList<StructureSQL::Statement> StructureModel::statements() const {
    return m_isCreating ? StructureSQL::createStatements(m_draft)
                        : StructureSQL::statements(m_original, m_draft);
}

QList<StructureSQL::Problem> StructureModel::problems() const {
    return problemCache().problems;
}

// Gathers the design's own problems, the types turned down earlier and the conflicts with an open
// transaction, then sorts the column ones by cell. The returned reference points into the cache,
// and a later call may overwrite it.
const StructureModel::ProblemCache& StructureModel::problemCache() const {
    using Phase = StructureSQL::Statement::Phase;
    using Target = StructureSQL::Statement::Target;
    const CommitFraming indicator = m_session->transactionIndicator();
    // The token alone would not do as a key: a transaction can open or close while the draft stays
    // the same, and that adds or removes problems.
    if (m_cachedProblems && m_cachedProblems->token == m_contentToken &&
        m_cachedProblems->indicator == indicator) {
        return *m_cachedProblems;
    }
    QList<StructureSQL::Problem> list = m_isCreating ? StructureSQL::validationProblems(m_draft)
                                                     : StructureSQL::problems(m_original, m_draft);
    for (const ColumnDesign& column : m_draft.columns) {
        if (column.isDropped) {
            continue;
        }
        const auto found = m_rejectedTypes.constFind(column.id);
        // The message holds just while the column still has the refused type. After "intt" is
        // turned down, changing it to "int" hides the message, and typing "intt" again brings it
        // back without asking the server.
        if (found != m_rejectedTypes.constEnd() && found->value == column.type) {
            list.append({Target::column(column.id), found->message, true});
        }
    }
    // Only an open transaction (or manual commit) makes the statements matter here; building
    // them for a wide table costs more than a frame, so they are left alone otherwise.
    const bool open = inTransactionOrManual(indicator);
    const bool mysqlInTransaction =
        m_relation.dialect == SQLDialect::mysql && m_session->isInTransaction();
    const QList<StructureSQL::Statement> all =
        open || mysqlInTransaction ? statements() : QList<StructureSQL::Statement>();
    if (!all.isEmpty()) {
        const bool hasAfterCommit =
            std::any_of(all.cbegin(), all.cend(), [](const StructureSQL::Statement& s) {
                return s.phase == Phase::afterCommit;
            });
        if (hasAfterCommit && open) {
            // The problem goes to the first new index that is built concurrently and not dropped.
            // The fresh id is the fallback: it matches no row, so the problem still blocks but
            // marks no index.
            QUuid indexID = QUuid::createUuid();
            for (const IndexDesign& index : m_draft.indexes) {
                if (index.isNew() && !index.isDropped && index.concurrently) {
                    indexID = index.id;
                    break;
                }
            }
            list.append({Target::index(indexID), QString::fromUtf8(kConcurrentProblem), false});
        }
        const bool hasBefore =
            std::any_of(all.cbegin(), all.cend(), [](const StructureSQL::Statement& s) {
                return s.phase == Phase::beforeTransaction;
            });
        if (hasBefore && open) {
            list.append({Target::table(), QString::fromUtf8(kRebuildProblem), false});
        }
        // MySQL commits implicitly before such a statement, which would end the user's transaction
        // without asking. With no statements to run there is nothing to warn about, hence the
        // check around this.
        if (mysqlInTransaction) {
            list.append({Target::table(), QString::fromUtf8(kMySQLProblem), false});
        }
    }
    ProblemCache cache{m_contentToken, indicator, list, {}};
    for (const StructureSQL::Problem& problem : list) {
        if (problem.target.kind != Target::Kind::column) {
            continue;
        }
        // A column has two slots, one for its type and one for the rest. The first problem in list
        // order takes the slot and later ones do not replace it, though they stay in `problems`.
        auto& messages = cache.byColumn[problem.target.id];
        std::optional<QString>& slot = problem.isAboutType ? messages.second : messages.first;
        if (!slot) {
            slot = problem.message;
        }
    }
    m_cachedProblems = std::move(cache);
    return *m_cachedProblems;
}

// Messages show on two cells: those about the type on the type cell, the others on the name cell.
// The remaining fields return early, which saves them the lookup for each cell drawn.
std::optional<QString> StructureModel::problemMessage(const QUuid& columnID, Field field) const {
    if (field != Field::name && field != Field::type) {
        return std::nullopt;
    }
    const ProblemCache& cache = problemCache();
    const auto found = cache.byColumn.constFind(columnID);
    if (found == cache.byColumn.constEnd()) {
        return std::nullopt;
    }
    return field == Field::type ? found->second : found->first;
}

bool StructureModel::keepsComments() const {
    const SQLDialect d = m_relation.dialect;
    return d == SQLDialect::postgres || d == SQLDialect::mysql || d == SQLDialect::mssql;
}

// Goes by the stored CREATE statement of the original, upper-cased so that `create virtual table`
// matches too. A design without SQLite details is not virtual.
bool StructureModel::isVirtualTable() const {
    return m_original.sqlite && m_original.sqlite->createStatement.toUpper().startsWith(
                                    QStringLiteral("CREATE VIRTUAL"));
}

// Tells whether the column's type allows an identity or auto-increment under the relation's
// dialect. Types are compared in lower case; dialects without a case here get false.
bool StructureModel::canGenerateValues(const ColumnDesign& column) const {
    const QString type = column.type.toLower();
    switch (m_relation.dialect) {
    case SQLDialect::postgres:
        return type == u"smallint" || type == u"integer" || type == u"bigint";
    case SQLDialect::mysql:
        for (const char* base : {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"}) {
            const QString name = QString::fromLatin1(base);
            // Accepts the bare name or one followed by a space or a parenthesis, so `int(11)` and
            // `int unsigned` match, while a longer word that merely begins with `int` does not.
            if (type == name || type.startsWith(name + u' ') || type.startsWith(name + u'(')) {
                return true;
            }
        }
        return false;
    case SQLDialect::mssql: {
        if (type == u"tinyint" || type == u"smallint" || type == u"int" || type == u"bigint") {
            return true;
        }
        if (type.startsWith(QStringLiteral("decimal(")) ||
            type.startsWith(QStringLiteral("numeric("))) {
            QString squeezed = type;
            squeezed.remove(u' ');
            // With the spaces gone, `decimal(18, 0)` ends in ",0)" and passes. `decimal(18,2)` and
            // `decimal(10,10)` do not, the latter because the comma is part of the test.
            return squeezed.endsWith(QStringLiteral(",0)"));
        }
        return false;
    }
    default:
        return false;
    }
}

// Has two sources. A column with a catalog number is looked up in texts built once per catalog and
// relation; otherwise the draft's primary key is searched by name, which covers new columns and
// tables.
QString StructureModel::keyText(const ColumnDesign& column) const {
    const std::shared_ptr<const Catalog>& catalog = m_session->catalog();
    if (column.number && catalog) {
        // A weak pointer keeps the control block, so a new catalog never passes for the old.
        const bool fresh = m_cachedKeyTexts && m_cachedKeyTexts->relation == m_relation.oid &&
                           !m_cachedKeyTexts->catalog.owner_before(catalog) &&
                           !catalog.owner_before(m_cachedKeyTexts->catalog);
        if (!fresh) {
            KeyTextCache cache{catalog, m_relation.oid, false, {}};
            const auto found = catalog->constraints.constFind(m_relation.oid);
            if (found != catalog->constraints.constEnd()) {
                cache.listed = true;
                QHash<qint16, QStringList> labels;
                const std::pair<ConstraintKind, const char*> kinds[] = {
                    {ConstraintKind::primaryKey, "PK"},
                    {ConstraintKind::foreignKey, "FK"},
                    {ConstraintKind::unique, "UNIQUE"}};
                // The outer loop runs over the kinds, which fixes the order of the labels whatever
                // order the catalog lists the constraints in. A column in the primary key and in
                // two foreign keys reads "PK, FK, FK".
                for (const auto& [kind, label] : kinds) {
                    for (const CatalogConstraint& constraint : *found) {
                        if (constraint.kind != kind) {
                            continue;
                        }
                        // One label per constraint, however often it lists the column.
                        QSet<qint16> listed;
                        for (qint16 number : constraint.columns) {
                            if (!listed.contains(number)) {
                                listed.insert(number);
                                labels[number].append(QString::fromLatin1(label));
                            }
                        }
                    }
                }
                for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
                    cache.texts.insert(it.key(), it.value().join(QStringLiteral(", ")));
                }
            }
            m_cachedKeyTexts = std::move(cache);
        }
        // When the catalog lists constraints for the relation its answer is final: a column in
        // none of them gets an empty text, and the draft is not searched. If it lists none, the
        // search below still runs.
        if (m_cachedKeyTexts->listed) {
            return m_cachedKeyTexts->texts.value(*column.number);
        }
    }
    // Quoted the same way as the constructor writes the starter key, so the name can be compared
    // with a piece of the definition as plain text.
    const QString quoted = SQLQuote::identifier(column.name, m_draft.dialect);
    for (const ConstraintDesign& constraint : m_draft.constraints) {
        if (!constraint.isDropped && constraint.kind == ConstraintKind::primaryKey &&
            keyPieces(constraint.definition).contains(quoted)) {
            return QStringLiteral("PK");
        }
    }
    return {};
}

// The names are indexed by the value of `Field`, so this array and the one in `fieldTitle()` must
// keep the order of the enumerators.
QString StructureModel::columnID(Field field) {
    static const char* names[] = {"name", "type", "notNull", "defaultValue", "key", "comment"};
    return QStringLiteral("structure.") + QString::fromLatin1(names[int(field)]);
}

QString StructureModel::fieldTitle(Field field) {
    static const char* titles[] = {"Name", "Type", "Not Null", "Default", "Key", "Comment"};
    return QString::fromLatin1(titles[int(field)]);
}

int StructureModel::rowCount() const {
    return int(m_draft.columns.size());
}

// A grid column's index is the value of its `Field`, which `cell()` relies on when it casts the
// index back. The comment can be left out for some dialects without shifting the others because it
// is the last one.
QList<GridColumn> StructureModel::columns() const {
    const SQLDialect d = m_relation.dialect;
    const bool withComment =
        d != SQLDialect::sqlite && d != SQLDialect::mongodb && d != SQLDialect::redis;
    QList<GridColumn> list;
    for (int f = 0; f <= int(Field::comment); ++f) {
        if (Field(f) == Field::comment && !withComment) {
            break;
        }
        GridColumn column;
        column.id = columnID(Field(f));
        column.title = fieldTitle(Field(f));
        list.append(column);
    }
    return list;
}

// The order of the tests sets the precedence: a dropped column shows as deleted even if it failed
// in the last commit, and a failed one as a conflict even if it is new.
GridCellState StructureModel::rowState(int row) const {
    if (row < 0 || row >= m_draft.columns.size()) {
        return GridCellState::normal;
    }
    const ColumnDesign& column = m_draft.columns[row];
    if (column.isDropped) {
        return GridCellState::deleted;
    }
    if (m_failedTarget && *m_failedTarget == StructureSQL::Statement::Target::column(column.id)) {
        return GridCellState::conflict;
    }
    // In a new table the columns are all additions, so marking each one as inserted would tell the
    // user nothing.
    if (column.isNew() && !m_isCreating) {
        return GridCellState::inserted;
    }
    return GridCellState::normal;
}

// An index out of range gives a default cell, so a grid that still asks for a row just removed
// does no harm.
GridCell StructureModel::cell(int row, int columnIndex) const {
    if (row < 0 || row >= m_draft.columns.size() || columnIndex < 0 ||
        columnIndex > int(Field::comment)) {
        return {};
    }
    const ColumnDesign& column = m_draft.columns[row];
    const Field field = Field(columnIndex);
    GridCell cell;
    // A new column has no loaded counterpart, so its cells are not marked as modified.
    if (const ColumnDesign* loaded = loadedColumn(column.id)) {
        if (isFieldEdited(field, column, *loaded)) {
            cell.state = GridCellState::modified;
        }
    }
    // Comes after the check for edits and overrides it: a cell that is both edited and wrong shows
    // as invalid. A dropped column is left out, since its problems no longer matter.
    if (!column.isDropped && problemMessage(column.id, field)) {
        cell.state = GridCellState::invalid;
    }
    switch (field) {
    case Field::name:
        cell.text = GridText::singleLinePreview(column.name);
        break;
    case Field::type:
        cell.text = column.type;
        if (column.conversion) {
            cell.text += QStringLiteral("  ← USING ") + *column.conversion;
        }
        break;
    case Field::notNull:
        cell.text = column.isNotNull ? QStringLiteral("NOT NULL") : QString();
        break;
    case Field::defaultValue:
        // Identity is tested before a generated expression and a plain default, and shows a fixed
        // word per dialect. `isDefault` is set for the first two, where the text describes a value
        // made by the server and not one the user typed.
        if (column.identity) {
            cell.isDefault = true;
            switch (m_relation.dialect) {
            case SQLDialect::postgres:
                cell.text = *column.identity == ColumnIdentity::always
                                ? QStringLiteral("identity (always)")
                                : QStringLiteral("identity");
                break;
            case SQLDialect::sqlite:
                cell.text = QStringLiteral("rowid");
                break;
            case SQLDialect::mysql:
                cell.text = QStringLiteral("auto_increment");
                break;
            case SQLDialect::mssql:
                cell.text = QStringLiteral("identity");
                break;
            default:
                cell.text = QStringLiteral("made by the server");
                break;
            }
        } else if (column.generated) {
            cell.isDefault = true;
            cell.text =
                QStringLiteral("generated: ") + column.defaultExpression.value_or(QString());
        } else {
            cell.text = GridText::singleLinePreview(column.defaultExpression.value_or(QString()));
        }
        break;
    case Field::key:
        cell.text = GridText::singleLinePreview(keyText(column));
        break;
    case Field::comment:
        cell.text = GridText::singleLinePreview(column.comment.value_or(QString()));
        break;
    }
    return cell;
}

std::optional<QString> StructureModel::editText(int row, int column) const {
    return cell(row, column).text;
}

// Replaces the original together with its index from column id to position. Code that changes the
// original's columns must come through here; `updateNewTable()` can set the schema directly
// because the index knows nothing of it.
void StructureModel::setOriginal(const TableDesign& design) {
    m_original = design;
    m_originalRows.clear();
    m_originalRows.reserve(m_original.columns.size());
    for (qsizetype i = 0; i < m_original.columns.size(); ++i) {
        m_originalRows.insert(m_original.columns[i].id, i);
    }
}

// Finds the loaded version of a column by its id, which `cell()` needs for each cell it draws, so
// a hash lookup replaces a search. The pointer leads into the original and is valid until that is
// replaced.
const ColumnDesign* StructureModel::loadedColumn(const QUuid& id) const {
    const auto found = m_originalRows.constFind(id);
    if (found == m_originalRows.constEnd() || *found >= m_original.columns.size()) {
        return nullptr;
    }
    const ColumnDesign& column = m_original.columns[*found];
    // The position is a hint that is checked against the id; if another column sits there, the
    // design is searched instead.
    return column.id == id ? &column : m_original.column(id);
}

// Searches the draft from the top, as its rows can shift with edits and no index is kept for them.
// The result is -1 for an id that is not in the draft, so check it before using it as a row.
int StructureModel::rowOf(const QUuid& id) const {
    for (int i = 0; i < m_draft.columns.size(); ++i) {
        if (m_draft.columns[i].id == id) {
            return i;
        }
    }
    return -1;
}

} // namespace velto
