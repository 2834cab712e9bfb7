/*
 * Collects what one statement run produces and serves it to the grid, the copy commands and the
 * links to related rows. Columns and row batches come in first; complete then looks for a plan,
 * sets the done status and repeats a chosen sort. Rows stay stored in arrival order, and sorting
 * only sets a list of row numbers, so a displayed row goes through resultRow to reach the stored
 * one. Two tokens tell readers what changed: one moves with any content, the other only when the
 * rows or their order may differ. Sorts and big copies work on snapshots off the main thread and
 * deliver on it.
 */
#include "Velto/query/StatementRun.h"

#include "ClientCore/TypeOID.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/query/ResultEditor.h"
#include "VeltoCore/rowformats/RowFormatter.h"
#include "VeltoCore/tablequery/ResultSorter.h"
#include "platform/Logging.h"
#include "platform/MainThread.h"
#include "sql/analysis/StatementClassifier.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>

namespace velto {

namespace {

// The first `count` rows of a shared chunk, without copying a cell: the cut end of a
// batch that crosses the row cap.
class RowPrefix : public PGResultSource {
public:
    // Does no row check of its own: the PGResult that appendRows wraps around it carries the
    // shorter row count.
    explicit RowPrefix(PGResultRef whole) : m_whole(std::move(whole)) {}
    QList<PGColumn> columns() const override { return m_whole->columns(); }
    PGCommandResult command() const override { return m_whole->command(); }
    bool isNull(int64_t row, int64_t column) const override { return m_whole->isNull(row, column); }
    const char* bytes(int64_t row, int64_t column) const override {
        return m_whole->bytes(row, column);
    }
    int64_t length(int64_t row, int64_t column) const override {
        return m_whole->length(row, column);
    }

private:
    // Keeps the entire batch in memory for as long as the prefix lives, the rows beyond the cut
    // included.
    PGResultRef m_whole;
};

// The UTF-16 offset after `scalars` Unicode scalars of `text`; none past its end.
std::optional<qsizetype> offsetAfterScalars(const QString& text, int64_t scalars) {
    // Server positions count Unicode characters while QString counts UTF-16 units. For "a", one
    // character outside the basic plane and "b", 2 scalars lie at offset 3.
    qsizetype offset = 0;
    for (int64_t i = 0; i < scalars; ++i) {
        // Stopping exactly at the end is allowed: 3 scalars of "abc" give offset 3, and 4 give
        // nothing.
        if (offset >= text.size()) {
            return std::nullopt;
        }
        // A surrogate without its partner counts as one scalar of one unit, so broken text still
        // moves the offset on.
        const bool pair = text.at(offset).isHighSurrogate() && offset + 1 < text.size() &&
                          text.at(offset + 1).isLowSurrogate();
        offset += pair ? 2 : 1;
    }
    return offset;
}

QString afterScalars(const QString& text, int64_t scalars) {
    const auto offset = offsetAfterScalars(text, scalars);
    return offset ? text.mid(*offset) : QString();
}

} // namespace

StatementRun::PlanReaders& StatementRun::planReaders() {
    // One set shared by all runs and handed out by reference, so that it can be filled from
    // outside. A reader may be empty; recognisePlan tests each before calling it.
    static PlanReaders readers;
    return readers;
}

// The classifier reads m_sql, since the parameter has been moved from by then; m_sql must
// therefore stay declared before m_classification in the class. The clock starts at construction,
// and setWaitingFor may start it again.
StatementRun::StatementRun(int64_t index, QString sql, TextRange editorRange, SQLDialect dialect,
                           int64_t sqlPrefix, std::optional<StatementClassification> classification)
    : m_id(QUuid::createUuid()), m_index(index), m_sql(std::move(sql)), m_editorRange(editorRange),
      m_sqlPrefix(sqlPrefix),
      m_classification(classification ? std::move(*classification)
                                      : StatementClassifier::classify(m_sql, dialect)),
      m_started(BootInstant::now()), m_dialect(dialect) {}

StatementRun::~StatementRun() {
    // Makes the ticket check of a sort still at work fail, so the worker stops early instead of
    // finishing an order that no one will take.
    m_sortLatest->store(0);
    m_editor.reset(); // while the run is still whole
}

// Cuts at the same point as prefixText, so the two joined give m_sql again. If the prefix count
// runs past the end, the body is empty and the prefix is the whole text.
QString StatementRun::statementBody() const {
    return afterScalars(m_sql, m_sqlPrefix);
}

QString StatementRun::prefixText() const {
    const auto offset = offsetAfterScalars(m_sql, m_sqlPrefix);
    return m_sql.left(offset.value_or(m_sql.size()));
}

// ---- Setters ----

void StatementRun::setHidden(bool hidden) {
    // Like the setters below, it signals only on a real change, so a repeated call costs listeners
    // nothing.
    if (m_isHidden != hidden) {
        m_isHidden = hidden;
        emit hiddenChanged();
    }
}

void StatementRun::setRunsAfterFailure(bool on) {
    if (m_runsAfterFailure != on) {
        m_runsAfterFailure = on;
        emit runsAfterFailureChanged();
    }
}

void StatementRun::setFraming(std::optional<Framing> framing) {
    if (m_framing != framing) {
        m_framing = framing;
        emit framingChanged();
    }
}

void StatementRun::setExecutedSQL(std::optional<QString> sql) {
    if (m_executedSQL != sql) {
        m_executedSQL = std::move(sql);
        emit executedSQLChanged();
    }
}

void StatementRun::setStatus(Status status) {
    if (!(m_status == status)) {
        m_status = std::move(status);
        emit statusChanged();
    }
}

// The cells are codes of stored rows, not displayed ones, so the marks stay on their values when
// the sort changes.
void StatementRun::setFoundCells(QSet<int64_t> cells) {
    if (m_foundCells != cells) {
        m_foundCells = std::move(cells);
        emit foundCellsChanged();
        bumpContent();
    }
}

// For changes after which the rows or their order may differ. Both tokens move before the signal,
// so a listener reads the new pair.
void StatementRun::bumpContent() {
    ++m_rowsToken;
    ++m_contentToken;
    emit contentTokenChanged();
}

// For edits over unchanged rows: m_rowsToken stands still, and whatever was worked out from the
// loaded rows can be kept.
void StatementRun::bumpEditedContent() {
    ++m_contentToken;
    emit contentTokenChanged();
}

void StatementRun::setEditor(std::shared_ptr<ResultEditor> editor) {
    if (m_editor == editor) {
        return;
    }
    m_editor = std::move(editor);
    emit editorChanged();
    // Cells, row states and edit texts are answered through the editor when there is one, so
    // everything on display may have changed.
    bumpContent();
}

// ---- Filling ----

void StatementRun::setColumns(QList<PGColumn> columns) {
    m_result.columns = std::move(columns);
    emit resultChanged();
    // The grid columns are derived from the result's, and must be rebuilt whenever those are
    // replaced.
    rebuildGridColumns();
}

void StatementRun::rebuildGridColumns() {
    QSet<QString> names;
    for (const PGColumn& column : m_result.columns) {
        names.insert(column.name);
    }
    // Generated ids must miss both every result name and every id already handed out:
    // columns a, a, a, a#1 would otherwise give the third and fourth the same id.
    QSet<QString> used;
    QList<GridColumn> built;
    built.reserve(m_result.columns.size());
    for (qsizetype i = 0; i < m_result.columns.size(); ++i) {
        const PGColumn& column = m_result.columns[i];
        QString id = column.name;
        if (used.contains(id)) {
            // With columns a, a, a, a#1 the second tries a#1, which is a real name, and takes a#2;
            // the third finds a#2 used and takes a#3; the fourth keeps a#1. The loop ends because
            // only finitely many names are taken.
            for (qsizetype n = i;; ++n) {
                const QString candidate = column.name + QLatin1Char('#') + QString::number(n);
                if (!names.contains(candidate) && !used.contains(candidate)) {
                    id = candidate;
                    break;
                }
            }
        }
        used.insert(id);
        GridColumn grid;
        grid.id = id;
        grid.title = column.name;
        grid.detail = typeName(column.typeOID);
        grid.alignment = TypeOID::isNumeric(column.typeOID) ? GridColumn::Alignment::trailing
                                                            : GridColumn::Alignment::leading;
        grid.isSortable = true;
        built.append(grid);
    }
    // The cache signals only when the columns differ, while the token below moves on every
    // rebuild, even one that gives equal columns.
    if (built != m_gridColumnCache) {
        m_gridColumnCache = std::move(built);
        emit gridColumnCacheChanged();
    }
    ++m_columnsToken;
    emit columnsTokenChanged();
}

void StatementRun::appendRows(const PGResultRef& batch) {
    // An empty batch is passed over before any signal, so listeners are not woken for nothing.
    if (!batch || batch->rowCount() == 0) {
        return;
    }
    const bool wasEmpty = m_result.rowCount == 0;
    // With a cap of 1000 and 990 rows held, the room is 10: a batch of 25 keeps its first 10 rows
    // and adds 15 to the dropped count.
    const int64_t room = kRowCap - m_result.rowCount;
    // Once full, later batches are only counted, which lets the result go on to its end without
    // using more memory.
    if (room <= 0) {
        m_droppedRows += batch->rowCount();
        emit droppedRowsChanged();
        return;
    }
    if (batch->rowCount() <= room) {
        m_result.appendChunk(batch);
    } else {
        // The batch crosses the cap: keep its first rows (no copy), count the rest.
        auto prefix = std::make_shared<const PGResult>(std::make_unique<const RowPrefix>(batch),
                                                       room, batch->columnCount());
        m_result.appendChunk(prefix);
        m_droppedRows += batch->rowCount() - room;
        emit droppedRowsChanged();
    }
    emit resultChanged();
    // Only the first rows move the tokens. Later batches announce themselves through resultChanged
    // alone, until complete moves the tokens again.
    if (wasEmpty) {
        bumpContent();
    }
}

void StatementRun::addNotice(PGNotice notice) {
    m_notices.append(std::move(notice));
    emit noticesChanged();
}

void StatementRun::recognisePlan() {
    const PlanReaders& readers = planReaders();
    // A prefix in front of the statement marks a plan run too, as the classified verb need not be
    // EXPLAIN then.
    const bool isPlanRun = m_classification.verb == QStringLiteral("EXPLAIN") || m_sqlPrefix > 0;
    auto singleCell = [this]() -> std::optional<QString> {
        // A plan document arrives as exactly one cell, so any other shape is left to the reshape
        // step or shown as rows.
        if (m_result.columns.size() != 1 || m_result.rowCount != 1) {
            return std::nullopt;
        }
        const auto [chunk, row] = m_result.row(0);
        return chunk->value(row, 0);
    };
    std::shared_ptr<const ExplainResult> plan;
    // Taken before reshape can replace the result, so the readers see the cell as the server sent
    // it.
    const std::optional<QString> cell = singleCell();
    if (isPlanRun && cell && readers.postgresJSON) {
        plan = readers.postgresJSON(*cell);
    }
    // This form is known by its opening text, whatever the statement's verb, and tried only if the
    // first reader gave no plan.
    if (!plan && cell && cell->startsWith(QStringLiteral("<ShowPlanXML")) && readers.showPlanXML) {
        plan = readers.showPlanXML(*cell);
    }
    // Compares pointers, so a newly read plan counts as a change. Without a plan, one left from an
    // earlier call is cleared.
    if (plan != m_plan) {
        m_plan = std::move(plan);
        emit planChanged();
    }
    if (isPlanRun && readers.reshape) {
        // The reshaped result may have other columns, so the grid columns are built again after
        // the swap.
        if (std::optional<PGStatementResult> reshaped = readers.reshape(m_result)) {
            m_result = std::move(*reshaped);
            emit resultChanged();
            rebuildGridColumns();
        }
    }
}

void StatementRun::setWaitingFor(std::optional<Waiting> waiting) {
    if (waiting == m_waitingFor) {
        return;
    }
    // Must be worked out before m_waitingFor is overwritten, since it compares the old value with
    // the new one.
    const bool ended = m_waitingFor && !waiting;
    m_waitingFor = std::move(waiting);
    if (ended) {
        // Time spent waiting does not count as run time: a run created at second 10 that stops
        // waiting at 14 and completes at 15 reports one second.
        m_started = BootInstant::now();
    }
    emit waitingForChanged();
}

void StatementRun::complete(const QString& tag, std::optional<int64_t> rows) {
    const std::optional<PGCommandResult> command = PGCommandResult{tag, rows};
    if (m_command != command) {
        m_command = command;
        emit commandChanged();
    }
    // Comes before the done status, so whoever reacts to statusChanged finds the plan, and
    // chipTitle can name it.
    recognisePlan();
    // The server's own total replaces the running tally when rows were dropped: 1500 reported and
    // 1000 held gives 500. A total below the held count gives 0, never a negative number.
    if (m_droppedRows > 0 && rows) {
        const int64_t dropped = std::max<int64_t>(0, *rows - m_result.rowCount);
        if (dropped != m_droppedRows) {
            m_droppedRows = dropped;
            emit droppedRowsChanged();
        }
    }
    setStatus(Status::done(BootInstant::now().sinceBoot() - m_started.sinceBoot()));
    bumpContent();
    // A sort chosen while rows were still arriving covered only the rows held then, or was
    // discarded because the count moved on. It is computed again over the full result.
    if (!m_sort.isEmpty()) {
        applySort(m_sort);
    }
}

std::shared_ptr<StatementRun> StatementRun::makeNextPart() const {
    // Neither the prefix nor the classification is passed on, so the new part classifies the text
    // itself and starts with no rows, binding or editor.
    auto next = std::make_shared<StatementRun>(m_index, m_sql, m_editorRange, m_dialect);
    // Fields are set directly, without signals, as no one can be connected to the new run yet.
    next->m_part = m_part + 1;
    next->m_status = Status::running();
    next->m_isHidden = m_isHidden;
    next->m_runsAfterFailure = m_runsAfterFailure;
    return next;
}

// ---- Parameters ----

void StatementRun::bind(const QueryParameters::Values& values) {
    // Binding works on the body alone, so the prefix text is never searched for parameters.
    const QString body = statementBody();
    QueryParameters::Bound bound = QueryParameters::bind(body, values, m_dialect);
    // When the text stays the same and there are no values, no binding is recorded and later
    // readers use the statement body.
    if (bound.sql == body && bound.parameters.isEmpty()) {
        return;
    }
    // The prefix goes back in front, so the executed SQL is the whole text and not only the bound
    // body.
    setExecutedSQL(prefixText() + bound.sql);
    m_bound = std::move(bound);
    m_boundValues = values;
    emit boundChanged();
}

StatementParameters StatementRun::boundParameters() const {
    // A binding can change the text without yielding any parameter; that counts as having none.
    if (m_bound && !m_bound->parameters.isEmpty()) {
        return m_bound->parameters;
    }
    return std::nullopt;
}

// ---- Reading ----

std::optional<qsizetype> StatementRun::errorPositionOffset(int64_t position) const {
    // Positions count from 1 and include the prefix. With the 8 characters of "EXPLAIN " in front,
    // position 12 gives 12 - 8 - 1 = 3, the fourth character of the body. Position 8 gives -1: it
    // points into the prefix, which has no place in the editor.
    const int64_t k = position - m_sqlPrefix - 1;
    if (k < 0) {
        return std::nullopt;
    }
    const QString text = m_bound ? m_bound->sql : statementBody();
    const auto offset = offsetAfterScalars(text, k);
    if (!offset) {
        return std::nullopt;
    }
    // The offset was counted in the bound text, where placeholders may differ in length from what
    // was typed, so it is mapped back to the statement as written.
    return m_bound ? m_bound->originalOffset(*offset) : *offset;
}

QString StatementRun::exportSQL(SQLDialect dialect) const {
    // Both paths leave the prefix out, since the binding too was made from the body: an export
    // wants the rows and not their plan.
    if (!m_bound) {
        return statementBody();
    }
    // The values go in as literals of the export's dialect; the text is read in the run's.
    return QueryParameters::inlined(m_bound->sql, m_bound->parameters, dialect, m_dialect);
}

QString StatementRun::chipTitle() const {
    const QString verb =
        m_classification.verb.isEmpty() ? QStringLiteral("Statement") : m_classification.verb;
    switch (m_status.kind) {
    case Status::Kind::done:
        // A plan from a statement whose tag is not EXPLAIN is called Plan. With the EXPLAIN tag
        // the next test shows the tag itself.
        if (m_plan && (!m_command || m_command->tag != QStringLiteral("EXPLAIN"))) {
            return QStringLiteral("Plan");
        }
        if (m_command && !m_command->tag.isEmpty()) {
            return m_command->tag;
        }
        return verb;
    case Status::Kind::failed:
        return verb + QStringLiteral(" failed");
    case Status::Kind::cancelled:
        return verb + QStringLiteral(" cancelled");
    case Status::Kind::skipped:
        return verb + QStringLiteral(" skipped");
    case Status::Kind::queued:
    case Status::Kind::running:
        return verb;
    }
    return verb;
}

// These names become the detail line of the grid's columns. A type not listed still gets a
// distinct label: type 600 shows as "oid 600".
QString StatementRun::typeName(uint32_t oid) {
    switch (oid) {
    case TypeOID::boolean:
        return QStringLiteral("boolean");
    case TypeOID::bytea:
        return QStringLiteral("bytea");
    case TypeOID::int8:
        return QStringLiteral("bigint");
    case TypeOID::int2:
        return QStringLiteral("smallint");
    case TypeOID::int4:
        return QStringLiteral("integer");
    case TypeOID::text:
        return QStringLiteral("text");
    case TypeOID::oid:
        return QStringLiteral("oid");
    case TypeOID::json:
        return QStringLiteral("json");
    case TypeOID::float4:
        return QStringLiteral("real");
    case TypeOID::float8:
        return QStringLiteral("double precision");
    case TypeOID::bpchar:
        return QStringLiteral("character");
    case TypeOID::varchar:
        return QStringLiteral("character varying");
    case TypeOID::date:
        return QStringLiteral("date");
    case TypeOID::time:
        return QStringLiteral("time");
    case TypeOID::timestamp:
        return QStringLiteral("timestamp");
    case TypeOID::timestamptz:
        return QStringLiteral("timestamp with time zone");
    case TypeOID::interval:
        return QStringLiteral("interval");
    case TypeOID::numeric:
        return QStringLiteral("numeric");
    case TypeOID::uuid:
        return QStringLiteral("uuid");
    case TypeOID::jsonb:
        return QStringLiteral("jsonb");
    default:
        return QStringLiteral("oid ") + QString::number(oid);
    }
}

int64_t StatementRun::resultRow(int64_t displayRow) const {
    // A row beyond the order passes through unchanged. Rows that arrive after a sort of 100 are
    // displayed from 100 on, in arrival order, until the next sort. Negative and too large numbers
    // pass through as well, so callers check the result against the row count.
    if (m_order && displayRow >= 0 && displayRow < m_order->size()) {
        return (*m_order)[displayRow];
    }
    return displayRow;
}

std::optional<QString> StatementRun::valueText(int64_t displayRow, int64_t column) const {
    // The INT_MAX test keeps the narrowing to int below from turning a huge column number into a
    // valid one.
    if (m_editor && column >= 0 && column <= INT_MAX &&
        m_editor->isCellEdited(displayRow, int(column))) {
        return ResultEditor::textOf(m_editor->cellText(displayRow, int(column)));
    }
    return loadedValue(displayRow, column);
}

// Answers with the value as loaded, pending edits ignored. An empty answer means either NULL or a
// position outside the result; callers that must tell them apart check the range first.
std::optional<QString> StatementRun::loadedValue(int64_t displayRow, int64_t column) const {
    const int64_t row = resultRow(displayRow);
    if (row < 0 || row >= m_result.rowCount || column < 0 || column >= m_result.columns.size()) {
        return std::nullopt;
    }
    const auto [chunk, inChunk] = m_result.row(row);
    return chunk->value(inChunk, column);
}

// Always as wide as the result: a row outside it yields one empty value for each column.
QList<std::optional<QString>> StatementRun::rowValues(int64_t displayRow) const {
    QList<std::optional<QString>> values;
    for (qsizetype c = 0; c < m_result.columns.size(); ++c) {
        values.append(loadedValue(displayRow, c));
    }
    return values;
}

QHash<QString, std::optional<QString>> StatementRun::columnValues(uint32_t tableOID,
                                                                  int64_t displayRow,
                                                                  const Catalog* catalog,
                                                                  bool loadedOnly) const {
    QHash<QString, std::optional<QString>> values;
    const int64_t row = resultRow(displayRow);
    if (catalog == nullptr || row < 0 || row >= m_result.rowCount) {
        return values;
    }
    for (qsizetype c = 0; c < m_result.columns.size(); ++c) {
        const PGColumn& column = m_result.columns[c];
        // Computed columns have no table origin and carry OID 0, so they are left out, and so are
        // columns of other joined tables.
        if (column.tableOID != tableOID || tableOID == 0 || !column.tableColumn) {
            continue;
        }
        // Keys are the table's own column names from the catalog: a column selected as "id AS x"
        // is filed under id. If a column was selected twice, the later value replaces the earlier.
        const std::optional<CatalogColumn> known = catalog->column(tableOID, *column.tableColumn);
        if (!known) {
            continue;
        }
        if (m_editor && !loadedOnly) {
            const EditValue current = m_editor->cellText(displayRow, int(c));
            // What DEFAULT will become is not known here, so the column is left out instead of
            // being given a wrong value.
            if (current.isDefault()) {
                continue;
            }
            values.insert(known->name, ResultEditor::textOf(current));
        } else {
            values.insert(known->name, loadedValue(displayRow, c));
        }
    }
    return values;
}

std::optional<std::pair<uint32_t, int16_t>> StatementRun::sourceColumn(int64_t column) const {
    if (column < 0 || column >= m_result.columns.size()) {
        return std::nullopt;
    }
    const PGColumn& c = m_result.columns[column];
    if (c.tableOID == 0 || !c.tableColumn) {
        return std::nullopt;
    }
    return std::make_pair(c.tableOID, *c.tableColumn);
}

QList<RowLink> StatementRun::references(const Catalog* catalog, int64_t displayRow,
                                        int64_t column) const {
    const auto source = sourceColumn(column);
    if (!catalog || !source) {
        return {};
    }
    // Uses the values with pending edits, so the link leads to the row that the edited key points
    // at now.
    const RowLink::RowValues values = columnValues(source->first, displayRow, catalog, false);
    if (values.isEmpty()) {
        return {};
    }
    return RowLink::outgoing(*catalog, source->first, source->second, values);
}

QList<RowLink> StatementRun::referencedBy(const Catalog* catalog, int64_t displayRow,
                                          int64_t column) const {
    const auto source = sourceColumn(column);
    // The range is checked here because, unlike references, this goes on even when columnValues
    // finds nothing.
    if (!catalog || !source || displayRow < 0 || displayRow >= m_result.rowCount) {
        return {};
    }
    // Uses the loaded values: rows that point at this one hold the key as the server has it, not
    // an unsaved edit.
    const RowLink::RowValues values = columnValues(source->first, displayRow, catalog, true);
    return RowLink::incoming(*catalog, source->first, values);
}

// ---- Copying rows out ----

ValueKind StatementRun::valueKind(uint32_t oid) {
    if (TypeOID::isBoolean(oid)) {
        return ValueKind::boolean;
    }
    if (oid == TypeOID::json || oid == TypeOID::jsonb) {
        return ValueKind::json;
    }
    return TypeOID::isNumeric(oid) ? ValueKind::number : ValueKind::text;
}

QList<ExportColumn> StatementRun::exportColumns() const {
    QList<ExportColumn> columns;
    columns.reserve(m_result.columns.size());
    for (const PGColumn& column : m_result.columns) {
        columns.append({column.name, valueKind(column.typeOID)});
    }
    return columns;
}

namespace {

// Calls f(begin, end) for each of the set's ranges cut to [0, count), in order.
template <typename F>
void forEachRange(const GridIndexSet& rows, int64_t count, F&& f) {
    for (const GridIndexSet::Range& range : rows.ranges()) {
        // Ranges are half-open. With a count of 100, the range 90 to 120 becomes 90 to 100, while
        // 120 to 130 ends before it begins and is skipped.
        const int64_t begin = std::max<int64_t>(range.begin, 0);
        const int64_t end = std::min<int64_t>(range.end, count);
        if (end > begin) {
            f(begin, end);
        }
    }
}

// The displayed rows of `rows` inside [0, count), ascending.
template <typename F>
void forEachRowInside(const GridIndexSet& rows, int64_t count, F&& f) {
    for (const GridIndexSet::Range& range : rows.ranges()) {
        const int64_t begin = std::max<int64_t>(range.begin, 0);
        const int64_t end = std::min<int64_t>(range.end, count);
        for (int64_t row = begin; row < end; ++row) {
            f(row);
        }
    }
}

} // namespace

std::optional<QString> StatementRun::copiedValue(int64_t displayRow, int64_t column) const {
    return valueText(displayRow, column);
}

namespace {

// Copies of up to this many cells are made at once; bigger ones are built off the main
// thread and reach the clipboard when done.
constexpr int64_t kCellsCopiedAtOnce = 20000;

// What a copy of loaded values reads, taken on the main thread: the result's chunks are
// shared and immutable, so a snapshot holds still while rows stream in.
struct LoadedRowsCopy : StatementRun::RowsSnapshot {
    CopyFormat format;
};

// The displayed rows' loaded values, as StatementRun::rowValues reads them; any thread.
RowFormatter::Rows loadedRows(const PGStatementResult& result,
                              const std::optional<QList<int64_t>>& order,
                              const GridIndexSet& rows) {
    RowFormatter::Rows values;
    // The set may name far more rows than the result holds, so the reservation is limited by both.
    values.reserve(std::min<qsizetype>(rows.count(), qsizetype(result.rowCount)));
    const qsizetype columns = result.columns.size();
    forEachRowInside(rows, result.rowCount, [&](int64_t displayRow) {
        // The same mapping as resultRow, but on the passed order, so that a worker thread never
        // touches the run.
        const int64_t row = order && displayRow < order->size() ? (*order)[displayRow] : displayRow;
        QList<std::optional<QString>> cells;
        cells.reserve(columns);
        if (row >= 0 && row < result.rowCount) {
            const auto [chunk, inChunk] = result.row(row);
            for (qsizetype c = 0; c < columns; ++c) {
                cells.append(chunk->value(inChunk, int(c)));
            }
        } else {
            // An order entry outside the result becomes a row of NULLs at full width, which keeps
            // the block rectangular.
            cells.resize(columns);
        }
        values.append(std::move(cells));
    });
    return values;
}

// A big copy is cut into slices of whole rows, each read, encoded and (for the delimited
// formats, whose lines stand alone) formatted on a thread of its own, then joined in order:
// the same text and bytes as one pass, in a fraction of the wait.
constexpr int kCopySlices = 4;

struct CopySlice {
    RowFormatter::Rows values;
    QString text;       // the slice's lines; delimited formats only
    QByteArray encoded; // the slice's rows of the exact form, without the outer brackets
};

// Other formats need every row in a single pass, because their rows share an enclosing form or
// layout.
bool linesStandAlone(CopyFormat format) {
    return format == CopyFormat::csv || format == CopyFormat::tsv;
}

} // namespace

QString StatementRun::formattedRows(const GridIndexSet& rows, CopyFormat format) const {
    return formattedRows(rowsSnapshot(rows), format);
}

// Must be called on the main thread; the formattedRows overload that takes its result can then run
// on any thread.
StatementRun::RowsSnapshot StatementRun::rowsSnapshot(const GridIndexSet& rows) const {
    return {m_result, m_order, exportColumns(), rows};
}

QString StatementRun::formattedRows(const RowsSnapshot& rows, CopyFormat format) {
    return RowFormatter::format(format, rows.columns,
                                loadedRows(rows.result, rows.order, rows.rows), true);
}

namespace {

std::pair<QString, QByteArray> slicedCopy(const LoadedRowsCopy& copy) {
    // The rows in order, cut into nearly equal runs.
    std::vector<GridIndexSet> parts;
    {
        int64_t total = 0;
        forEachRange(copy.rows, copy.result.rowCount,
                     [&](int64_t begin, int64_t end) { total += end - begin; });
        // Rounded up, so there are at most four slices: 10 rows give 3 per slice and the cuts 3,
        // 3, 3 and 1. The lower limit of 1 covers an empty selection.
        const int64_t each = std::max<int64_t>(1, (total + kCopySlices - 1) / kCopySlices);
        GridIndexSet part;
        int64_t inPart = 0;
        forEachRange(copy.rows, copy.result.rowCount, [&](int64_t begin, int64_t end) {
            // A range can span several slices, and a slice can gather several short ranges, so
            // each step takes whichever ends first.
            while (begin < end) {
                const int64_t take = std::min(end - begin, each - inPart);
                part.insertRange(int(begin), int(begin + take));
                begin += take;
                inPart += take;
                if (inPart == each) {
                    parts.push_back(std::move(part));
                    // The set was moved from and must be emptied before it is filled again.
                    part = {};
                    inPart = 0;
                }
            }
        });
        if (inPart > 0) {
            parts.push_back(std::move(part));
        }
    }
    const bool standAlone = linesStandAlone(copy.format);
    const auto build = [&copy, standAlone](const GridIndexSet& part, bool first) {
        CopySlice slice;
        slice.values = loadedRows(copy.result, copy.order, part);
        if (standAlone) {
            // Only the first slice writes the header, which would otherwise appear again in the
            // middle of the text.
            slice.text = RowFormatter::format(copy.format, copy.columns, slice.values, first);
        }
        // Encoding needs the values, so it comes before they are released.
        slice.encoded = GridClipboard::encodeRows(slice.values);
        if (standAlone) {
            slice.values = {}; // freed here too, not one slice after another at the join
        }
        return slice;
    };
    // With no rows there is no first slice to build below, so the empty text and block are
    // produced directly.
    if (parts.empty()) {
        const RowFormatter::Rows none;
        return {RowFormatter::format(copy.format, copy.columns, none, true),
                GridClipboard::encode(none)};
    }
    // The workers refer to copy by reference, so every future has to be taken before this function
    // returns.
    std::vector<QFuture<CopySlice>> later;
    for (size_t i = 1; i < parts.size(); ++i) {
        later.push_back(QtConcurrent::run(build, parts[i], false));
    }
    std::vector<CopySlice> slices;
    // This thread builds the first slice itself instead of sitting idle.
    slices.push_back(build(parts[0], true));
    for (QFuture<CopySlice>& future : later) {
        // Waiting runs a slice here when no thread has taken it yet.
        slices.push_back(future.takeResult());
    }

    QByteArray encoded;
    // Room for the two brackets and the commas between slices, so the array is not reallocated
    // while it grows.
    qsizetype bytes = 2 + qsizetype(slices.size());
    for (const CopySlice& slice : slices) {
        bytes += slice.encoded.size();
    }
    encoded.reserve(bytes);
    encoded.append('[');
    for (size_t i = 0; i < slices.size(); ++i) {
        if (i > 0) {
            encoded.append(',');
        }
        encoded.append(slices[i].encoded);
    }
    encoded.append(']');

    QString text;
    if (standAlone) {
        qsizetype chars = qsizetype(slices.size());
        for (const CopySlice& slice : slices) {
            chars += slice.text.size();
        }
        text.reserve(chars);
        for (size_t i = 0; i < slices.size(); ++i) {
            // Slices are joined by a single newline, so formatted text must not already end in
            // one.
            if (i > 0) {
                text.append(u'\n');
            }
            text.append(slices[i].text);
        }
    } else {
        // The other formats are formatted only now, over all rows together; the values are moved,
        // not copied.
        RowFormatter::Rows values;
        for (CopySlice& slice : slices) {
            values.append(std::move(slice.values));
        }
        text = RowFormatter::format(copy.format, copy.columns, values, true);
    }
    return {std::move(text), std::move(encoded)};
}

} // namespace

bool StatementRun::copiesLoadedValues() const {
    // An editor without changes shows exactly what was loaded, so it need not slow a copy down.
    return !m_editor || m_editor->changeCount() == 0;
}

StatementRun::Copy StatementRun::rowsCopy(const GridIndexSet& rows, CopyFormat format) const {
    Copy copy;
    if (copiesLoadedValues()) {
        // Without edits the block and the text read the same values: read them once.
        copy.block = loadedRows(m_result, m_order, rows);
        copy.text = RowFormatter::format(format, exportColumns(), copy.block, true);
        return copy;
    }
    const qsizetype columns = m_result.columns.size();
    forEachRowInside(rows, m_result.rowCount, [&](int64_t row) {
        QList<std::optional<QString>> cells;
        cells.reserve(columns);
        for (qsizetype c = 0; c < columns; ++c) {
            cells.append(copiedValue(row, c));
        }
        copy.block.append(std::move(cells));
    });
    copy.text = formattedRows(rows, format);
    return copy;
}

StatementRun::Copy StatementRun::selectionCopy(GridIndexSet::Range rows, const QList<int>& columns,
                                               bool withHeader) const {
    QList<int> inside;
    QList<ExportColumn> exported;
    for (int c : columns) {
        // Stops a debug build; a release build logs it and copies the remaining columns.
        if (c < 0 || c >= m_result.columns.size()) {
            Q_ASSERT_X(false, "StatementRun::selectionCopy", "column outside the result");
            qCWarning(Logging::category("Query"))
                << "A cell copy named a column outside the result; left out";
            continue;
        }
        inside.append(c);
        // Marked as text whatever the column's type, so each value goes out as it stands.
        exported.append({m_result.columns[c].name, ValueKind::text});
    }
    Copy copy;
    // Clamping both ends turns a range wholly outside into an empty one: 120 to 130 of 100 rows
    // becomes 100 to 100. The text then has no rows.
    const int64_t begin = std::clamp<int64_t>(rows.begin, 0, m_result.rowCount);
    const int64_t end = std::clamp<int64_t>(rows.end, 0, m_result.rowCount);
    for (int64_t row = begin; row < end; ++row) {
        QList<std::optional<QString>> cells;
        cells.reserve(inside.size());
        for (int c : inside) {
            cells.append(copiedValue(row, c));
        }
        copy.block.append(std::move(cells));
    }
    // Formatted from the block just built, so the text and the exact form hold the same values in
    // the same column order.
    copy.text = RowFormatter::format(CopyFormat::tsv, exported, copy.block, withHeader);
    return copy;
}

void StatementRun::copyRows(const GridIndexSet& rows, CopyFormat format) const {
    // Widened before multiplying, as rows times columns can exceed an int.
    const int64_t cells = int64_t(rows.count()) * m_result.columns.size();
    // 5000 rows of 4 columns make 20000 cells and are copied at once; a fifth column sends the
    // copy to the background. With pending edits it is built here at any size, because the
    // snapshot holds loaded values only.
    if (cells <= kCellsCopiedAtOnce || !copiesLoadedValues()) {
        const Copy copy = rowsCopy(rows, format);
        GridClipboard::copy(copy.text, copy.block);
        return;
    }
    LoadedRowsCopy snapshot{rowsSnapshot(rows), format};
    // The turn is taken before the work starts and handed back with the result, so the clipboard
    // can match the two.
    const uint64_t turn = GridClipboard::beginLaterCopy();
    // Captures the snapshot and not the run, so the copy can finish after the run is gone. The
    // clipboard is touched only in the continuation, on the main thread.
    QtConcurrent::run([snapshot = std::move(snapshot)] {
        return slicedCopy(snapshot);
    }).then(mainThreadContext(), [turn](const std::pair<QString, QByteArray>& built) {
        GridClipboard::finishLaterCopy(turn, built.first, built.second);
    });
}

void StatementRun::copySelection(GridIndexSet::Range rows, const QList<int>& columns,
                                 bool withHeader) const {
    const Copy copy = selectionCopy(rows, columns, withHeader);
    GridClipboard::copy(copy.text, copy.block);
}

// ---- Sort ----

void StatementRun::setOrder(std::optional<QList<int64_t>> order) {
    std::optional<QList<int64_t>> inverse;
    if (order) {
        QList<int64_t> built(order->size());
        for (qsizetype d = 0; d < order->size(); ++d) {
            // The order must hold each row from 0 to its size less one exactly once. For {2, 0, 1}
            // the inverse is {1, 2, 0}: stored row 0 is displayed at 1.
            built[(*order)[d]] = d;
        }
        inverse = std::move(built);
    }
    // Compared before the move below empties the argument.
    const bool changed = m_order != order;
    m_order = std::move(order);
    m_inverseOrder = std::move(inverse);
    if (changed) {
        emit orderChanged();
    }
}

void StatementRun::applySort(QList<GridSort> keys) {
    if (m_sort != keys) {
        m_sort = keys;
        emit sortChanged();
    }
    // Each request gets a new number, by which an older sort that finishes late is recognised.
    const uint64_t ticket = ++m_sortTicket;
    QList<ResultSorter::Key> resolved;
    for (const GridSort& key : keys) {
        for (qsizetype c = 0; c < m_gridColumnCache.size(); ++c) {
            // Keys name columns by grid id, which is unique even where result names repeat. A key
            // whose column is gone is left out.
            if (m_gridColumnCache[c].id == key.columnID) {
                resolved.append({c, key.ascending});
                break;
            }
        }
    }
    // Without usable keys the rows return to arrival order at once. The stored ticket still moves
    // on, so that an older sort gives up.
    if (resolved.isEmpty()) {
        m_sortLatest->store(ticket);
        setOrder(std::nullopt);
        bumpContent();
        // Gives anyone waiting on the sort a future that has already finished.
        m_sortDone = QtFuture::makeReadyFuture();
        return;
    }
    // A value copy of the result: the chunks it holds are shared and never change. A newer
    // sort (or the run's end) moves the shared ticket on, and the running one gives up.
    const PGStatementResult snapshot = m_result;
    m_sortLatest->store(ticket);
    // The worker shares ownership of the counter, and so can still read it after the run has been
    // destroyed.
    std::shared_ptr<std::atomic<uint64_t>> latest = m_sortLatest;
    QPointer<StatementRun> self(this);
    QFuture<QList<int64_t>> computed = QtConcurrent::run([snapshot, resolved, latest, ticket] {
        return ResultSorter::rowOrder(snapshot, resolved, [&] { return latest->load() != ticket; });
    });
    m_sortDone = computed.then(mainThreadContext(),
                               [self, ticket, rows = snapshot.rowCount](QList<int64_t> order) {
                                   // The order is applied only if the run still exists, no newer
                                   // sort was asked for, the sort ran to its end, and no rows came
                                   // in meanwhile. An order of the wrong length would leave rows
                                   // unsorted or point outside the result. Until then the previous
                                   // order stays on display.
                                   if (!self || self->m_sortTicket != ticket ||
                                       order.size() != rows || rows != self->m_result.rowCount) {
                                       return;
                                   }
                                   self->setOrder(std::move(order));
                                   self->bumpContent();
                               });
}

// ---- GridDataSource ----

int StatementRun::rowCount() const {
    return int(m_result.rowCount);
}

QList<GridColumn> StatementRun::columns() const {
    return m_gridColumnCache;
}

GridCell StatementRun::resultCell(int64_t r, int column) const {
    GridCell cell;
    // Expects a stored row already checked against the range, unlike cell, which takes a displayed
    // one.
    const auto [chunk, inChunk] = m_result.row(r);
    // Only the beginning of a long value is read, so a cell with megabytes of text does not slow
    // down drawing. Copying and editing read the full value elsewhere.
    const auto value = chunk->truncatedValue(inChunk, column, kCellTextBytes);
    if (!value) {
        cell.isNull = true;
        cell.text = QStringLiteral("NULL");
    } else {
        QString text = value->first;
        if (value->second) {
            text += QStringLiteral("…");
        }
        cell.text = DisplaySettings::shared().cellText(text, m_result.columns[column].typeOID);
    }
    return cell;
}

GridCell StatementRun::cell(int row, int column) const {
    const int64_t r = resultRow(row);
    GridCell cell;
    // The grid may still ask for a cell that a changed result no longer has; it gets NULL instead
    // of a read past the end.
    if (r < 0 || r >= m_result.rowCount || column < 0 || column >= m_result.columns.size()) {
        cell.isNull = true;
        cell.text = QStringLiteral("NULL");
        return cell;
    }
    if (m_editor) {
        const std::optional<int64_t>& failed = m_editor->failedRow();
        // The failed row is a stored row number, while the editor's cell questions below take the
        // displayed one.
        const bool conflicting = failed && *failed == r;
        if (m_editor->isCellEdited(row, column)) {
            const EditValue pending = m_editor->cellText(row, column);
            if (pending.isNull()) {
                cell.isNull = true;
                cell.text = QStringLiteral("NULL");
            } else if (pending.isDefault()) {
                cell.isDefault = true;
                cell.text = QStringLiteral("DEFAULT");
            } else {
                cell.text = DisplaySettings::shared().cellText(
                    ResultEditor::textOf(pending).value_or(QString()),
                    m_result.columns[column].typeOID);
            }
            // One state is shown per cell: a conflict outranks an invalid value, which outranks a
            // plain modification.
            if (conflicting) {
                cell.state = GridCellState::conflict;
            } else if (m_editor->cellProblem(row, column)) {
                cell.state = GridCellState::invalid;
            } else {
                cell.state = GridCellState::modified;
            }
            // Returns before the find test, so an edited cell keeps its edit mark even when it
            // matches the search.
            return cell;
        }
        // The whole failed row is marked, so its unedited cells show the conflict too.
        if (conflicting) {
            cell = resultCell(r, column);
            cell.state = GridCellState::conflict;
            return cell;
        }
    }
    cell = resultCell(r, column);
    // The empty test comes first and spares each drawn cell a lookup while no search is active.
    if (!m_foundCells.isEmpty() && m_foundCells.contains(foundCellCode(r, column))) {
        cell.state = GridCellState::found;
    }
    return cell;
}

GridCellState StatementRun::rowState(int row) const {
    if (m_editor) {
        const int64_t r = resultRow(row);
        // Deletions are recorded by stored row, so the mark stays with its row when the sort
        // changes.
        if (r >= 0 && r < m_result.rowCount && m_editor->changeSet().isDeleted(r)) {
            return GridCellState::deleted;
        }
    }
    return GridCellState::normal;
}

std::optional<QString> StatementRun::editText(int row, int column) const {
    // Hands the cell editor the full text, not the shortened one that cell draws; saving a cut
    // value would lose its end.
    return valueText(row, column);
}

} // namespace velto
