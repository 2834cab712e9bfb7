/*
 * Turns a table tab's rows or a query's result into one export run: a statement, the column
 * positions and the options, handed to the transfer job this model owns. The format and its
 * options are written through to the user defaults, while the chosen columns, insert table and row
 * scope live only in this object. Setters emit changed(), and the job's state changes are passed
 * on through the same signal, so a view needs one connection. The constructor chooses no columns,
 * so canExport() stays false until resetColumns() or another chooser has run.
 */
#include "Velto/transfer/ExportSheetModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "platform/FileNames.h"
#include "platform/UserDefaults.h"

#include <QLocale>

namespace velto {

namespace {
// Renaming a key abandons the choice saved under the old name, and its getter then returns its
// fallback.
const QString kFormat = QStringLiteral("exportFormat");
const QString kHeader = QStringLiteral("exportHeader");
const QString kDelimiter = QStringLiteral("exportDelimiter");
const QString kNullText = QStringLiteral("exportNullText");
const QString kRowsPerInsert = QStringLiteral("exportRowsPerInsert");
const QString kTransaction = QStringLiteral("exportTransaction");

// Without a session the engine counts as PostgreSQL, so formats() still lists SQL and
// exportOptions() still has a dialect.
DatabaseEngine engineOf(const std::shared_ptr<DatabaseSession>& session) {
    return session ? session->profile().engine() : DatabaseEngine(DatabaseEngine::postgres);
}

// Returns a pointer into the catalog's own list, not a copy; callers read it at once and don't
// keep it. Null means a query source, no relation, session or catalog, or a relation the catalog
// doesn't list by its oid.
const QList<CatalogColumn>* catalogColumns(const ExportSheetModel::Source& s) {
    if (s.kind != ExportSheetModel::Source::Kind::table || !s.relation || !s.session ||
        !s.session->catalog()) {
        return nullptr;
    }
    const auto& all = s.session->catalog()->columns;
    const auto it = all.constFind(s.relation->oid);
    return it == all.constEnd() ? nullptr : &*it;
}
} // namespace

ExportSheetModel::ExportSheetModel(Source source, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_defaults(defaults),
      m_job(new TransferJob(this)) {
    // A format never saved, or saved as text that fromRawValue doesn't know, ends as CSV.
    m_format = ExportFormats::fromRawValue(m_defaults.stringValue(kFormat).value_or(QString()))
                   .value_or(ExportFormat::csv);
    connect(m_job, &TransferJob::stateChanged, this, &ExportSheetModel::changed);
}

void ExportSheetModel::setFormat(ExportFormat format) {
    m_format = format;
    m_defaults.set(kFormat, ExportFormats::rawValue(format).toStdString());
    // Must follow the assignment to m_format, which it reads, and come before changed(), so that
    // listeners see the reduced choice.
    dropGeneratedColumns();
    emit changed();
}

bool ExportSheetModel::header() const {
    return m_defaults.boolValue(kHeader).value_or(true);
}
void ExportSheetModel::setHeader(bool on) {
    m_defaults.set(kHeader, on);
    emit changed();
}
QString ExportSheetModel::delimiter() const {
    return m_defaults.stringValue(kDelimiter).value_or(QStringLiteral(","));
}
void ExportSheetModel::setDelimiter(const QString& text) {
    m_defaults.set(kDelimiter, text.toStdString());
    emit changed();
}
QString ExportSheetModel::nullText() const {
    return m_defaults.stringValue(kNullText).value_or(QString());
}
void ExportSheetModel::setNullText(const QString& text) {
    m_defaults.set(kNullText, text.toStdString());
    emit changed();
}
int64_t ExportSheetModel::rowsPerInsert() const {
    return m_defaults.integerValue(kRowsPerInsert).value_or(100);
}
void ExportSheetModel::setRowsPerInsert(int64_t n) {
    m_defaults.set(kRowsPerInsert, n);
    emit changed();
}
bool ExportSheetModel::transaction() const {
    return m_defaults.boolValue(kTransaction).value_or(true);
}
void ExportSheetModel::setTransaction(bool on) {
    m_defaults.set(kTransaction, on);
    emit changed();
}

void ExportSheetModel::setInsertTable(const QString& text) {
    m_insertTable = text;
    emit changed();
}
void ExportSheetModel::setWholeTable(bool on) {
    m_wholeTable = on;
    emit changed();
}
void ExportSheetModel::setChosen(int position, bool on) {
    if (on) {
        m_chosen.insert(position);
    } else {
        m_chosen.remove(position);
    }
    emit changed();
}
void ExportSheetModel::chooseAll() {
    for (int i = 0; i < m_source.columns.size(); ++i) {
        m_chosen.insert(i);
    }
    emit changed();
}
void ExportSheetModel::chooseNone() {
    m_chosen.clear();
    emit changed();
}

QList<ExportFormat> ExportSheetModel::formats() const {
    QList<ExportFormat> out;
    // One answer for the whole loop: SQL is the single format that depends on the engine.
    const bool sql = engineOf(m_source.session).isSQL();
    for (ExportFormat f : ExportFormats::allCases()) {
        if (f != ExportFormat::sql || sql) {
            out << f;
        }
    }
    return out;
}

// Walks the source's columns instead of the set, so positions come out ascending and any outside
// the source are left out.
QList<int> ExportSheetModel::chosenPositions() const {
    QList<int> out;
    for (int i = 0; i < m_source.columns.size(); ++i) {
        if (m_chosen.contains(i)) {
            out << i;
        }
    }
    return out;
}

QString ExportSheetModel::columnSummary() const {
    const qsizetype n = chosenPositions().size();
    const qsizetype all = m_source.columns.size();
    // Tested before zero, so a source without columns reads "All 0" and not "None".
    if (n == all) {
        return QStringLiteral("All ") + QString::number(all);
    }
    if (n == 0) {
        return QStringLiteral("None");
    }
    return QString::number(n) + QStringLiteral(" of ") + QString::number(all);
}

QStringList ExportSheetModel::generatedColumnNames() const {
    QStringList out;
    if (const auto* columns = catalogColumns(m_source)) {
        for (const CatalogColumn& c : *columns) {
            if (c.generated) {
                out << c.name;
            }
        }
    }
    return out;
}

// Order matters: every column is chosen first, then the generated ones are taken out if the saved
// format is SQL.
void ExportSheetModel::resetColumns() {
    m_chosen.clear();
    for (int i = 0; i < m_source.columns.size(); ++i) {
        m_chosen.insert(i);
    }
    m_insertTable =
        m_source.kind == Source::Kind::query ? QStringLiteral("results") : m_source.quotedName;
    dropGeneratedColumns();
    emit changed();
}

// An INSERT can't supply a value for a generated column, so SQL export leaves them out. With
// columns id, price, total and total generated, positions 0 and 1 stay. Other formats only read
// the values and keep the choice as it is.
void ExportSheetModel::dropGeneratedColumns() {
    if (m_format != ExportFormat::sql) {
        return;
    }
    const QStringList generated = generatedColumnNames();
    for (int i = 0; i < m_source.columns.size(); ++i) {
        if (generated.contains(m_source.columns[i])) {
            m_chosen.remove(i);
        }
    }
}

QString ExportSheetModel::exportStatement() const {
    if (m_source.kind == Source::Kind::query) {
        return m_source.sql;
    }
    // A table source without a statement maker gives an empty statement.
    return m_source.tableStatement ? m_source.tableStatement(m_wholeTable) : QString();
}

ExportOptions ExportSheetModel::exportOptions() const {
    ExportOptions o(m_format);
    o.header = header();
    const QString d = delimiter();
    // The option holds one character: a saved "||" becomes "|", and an empty text becomes a comma.
    o.delimiter = d.isEmpty() ? QChar(u',') : d.front();
    o.nullText = nullText();
    o.insertTable = m_insertTable;
    o.rowsPerInsert = rowsPerInsert();
    o.transaction = transaction();
    o.dialect = engineOf(m_source.session).dialect();
    o.resultSet = m_source.kind == Source::Kind::query ? m_source.resultSet : 0;
    if (const auto* columns = catalogColumns(m_source)) {
        const QList<int> chosen = chosenPositions();
        for (const CatalogColumn& c : *columns) {
            // PostgreSQL refuses explicit values for a GENERATED ALWAYS identity column unless the
            // INSERT says OVERRIDING SYSTEM VALUE. One chosen column of that kind sets the flag;
            // if it is left out, the flag isn't set on its account.
            if (c.identity != ColumnIdentity::always) {
                continue;
            }
            for (int p : chosen) {
                if (m_source.columns[p] == c.name) {
                    o.overridingSystemValue = true;
                }
            }
        }
    }
    return o;
}

QString ExportSheetModel::allRowsLabel() const {
    return m_source.filtered ? QStringLiteral("All rows matching the filter")
                             : QStringLiteral("All rows");
}

QString ExportSheetModel::pageRowsLabel() const {
    return QStringLiteral("Only this page (") +
           QLocale().toString(qlonglong(m_source.pageRowCount)) + u')';
}

QStringList ExportSheetModel::notes() const {
    QStringList out;
    if (m_source.kind == Source::Kind::query) {
        out << QStringLiteral(
            "The query runs again on the server, and its rows go straight into the file.");
    }
    if (m_source.session && m_source.session->isInTransaction()) {
        out << QStringLiteral(
            "Runs inside the open transaction, so it includes changes not yet committed.");
    }
    return out;
}

QString ExportSheetModel::suggestedFileName() const {
    return FileNames::safeFileName(m_source.baseName,
                                   u'.' + ExportFormats::fileExtension(m_format));
}

// The insert table matters for SQL alone, so an empty one doesn't hold back the other formats.
bool ExportSheetModel::canExport() const {
    return !m_job->isRunning() && !chosenPositions().isEmpty() &&
           !(m_format == ExportFormat::sql && m_insertTable.isEmpty());
}

void ExportSheetModel::beginExport(const QString& destination) {
    // An empty path or a source without a session leaves the earlier destination and the job
    // untouched. canExport() isn't asked here, so callers check it first.
    if (destination.isEmpty() || !m_source.session) {
        return;
    }
    m_destination = destination;
    const QList<int> positions = chosenPositions();
    // Unset stands for every column. With 5 columns and 0 and 2 chosen, the job gets the list 0,
    // 2; with all 5 chosen it gets no list.
    std::optional<QList<int>> columns;
    if (positions.size() != m_source.columns.size()) {
        columns = positions;
    }
    m_job->startExport(exportStatement(), columns, exportOptions(), destination, m_source.session);
    emit changed();
}

void ExportSheetModel::stopExport() {
    m_job->cancel();
}

} // namespace velto
