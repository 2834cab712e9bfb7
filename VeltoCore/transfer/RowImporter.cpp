#include "VeltoCore/transfer/RowImporter.h"

#include "ClientCore/HeldConnection.h"
#include "MySQLClient/MySQLConnection.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/ImportTransaction.h"
#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace velto::RowImporter {

namespace {

constexpr int kDocumentsPerStatement = 500;

using Record = CSVRecordReader::Record;

// Records of the source one batch at a time; the header record is dropped. Waits only
// when the records at hand are used up.
struct Batcher {
    RecordSource source;
    bool headerPending = false;
    bool ended = false;
    Records ready;
    qsizetype at = 0;

    bool needsFill() const { return !ended && at >= ready.rows.size(); }

    // The next record at hand, or none at the end of the file; after fill().
    std::optional<Record> take() {
        if (at < ready.rows.size()) {
            return std::move(ready.rows[at++]);
        }
        return std::nullopt;
    }
    // The file line of the record take() gave last.
    std::optional<int64_t> lastLine() const {
        if (at > 0 && at <= ready.lines.size() && ready.lines.size() == ready.rows.size()) {
            return ready.lines[at - 1];
        }
        return std::nullopt;
    }
};

QCoro::Task<void> fill(std::shared_ptr<Batcher> b) {
    while (b->needsFill()) {
        b->ready = Records();
        b->at = 0;
        QFuture<std::optional<Records>> pulling = b->source();
        std::optional<Records> more = co_await pulling;
        if (!more) {
            b->ended = true;
            break;
        }
        b->ready = std::move(*more);
        if (b->headerPending && !b->ready.rows.isEmpty()) {
            b->headerPending = false;
            b->at = 1;
        }
    }
}

// A byte source parsed where it is read.
RecordSource parsing(Source source, QChar delimiter) {
    struct Parse {
        Source source;
        CSVRecordReader reader;
        bool ended = false;
    };
    auto p = std::make_shared<Parse>(Parse{std::move(source), CSVRecordReader(delimiter), false});
    return [p]() -> QFuture<std::optional<Records>> {
        if (p->ended) {
            return QtFuture::makeReadyFuture(std::optional<Records>());
        }
        if (std::optional<QByteArray> chunk = p->source()) {
            return QtFuture::makeReadyFuture(
                std::optional<Records>(Records{p->reader.feed(*chunk), {}}));
        }
        p->ended = true;
        return QtFuture::makeReadyFuture(std::optional<Records>(Records{p->reader.finish(), {}}));
    };
}

QString statementOf(const QString& head, const QList<Record>& batch, int columns,
                    QList<std::optional<QString>>& parameters) {
    QString sql = head;
    int n = 0;
    for (qsizetype r = 0; r < batch.size(); ++r) {
        sql += r == 0 ? QStringLiteral("(") : QStringLiteral(", (");
        for (int c = 0; c < columns; ++c) {
            if (c > 0) {
                sql += QStringLiteral(", ");
            }
            sql += u'$' + QString::number(++n);
            parameters << (c < batch[r].size() ? batch[r][c] : std::nullopt);
        }
        sql += u')';
    }
    return sql;
}

// The rows the statement changed as its server counts them (SQLite's changes, the
// affected rows of MySQL's OK packet, SQL Server's DONE count, MongoDB's n); `sent` when the
// server gives no count (SQL Server under SET NOCOUNT ON).
int64_t keptRows(const PGStatementResult& result, int64_t sent) {
    if (result.command && result.command->rows) {
        return *result.command->rows;
    }
    return sent;
}

QCoro::Task<int64_t> send(std::shared_ptr<DatabaseConnection> c, QString sql,
                          QList<std::optional<QString>> parameters, int64_t sent) {
    StatementParameters p = std::move(parameters);
    auto running = c->query(sql, p);
    const PGStatementResult result = co_await running;
    co_return keptRows(result, sent);
}

QString serverName(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::sqlite:
        return QStringLiteral("SQLite");
    case SQLDialect::mysql:
        return QStringLiteral("MySQL");
    case SQLDialect::mssql:
        return QStringLiteral("SQL Server");
    case SQLDialect::mongodb:
        return QStringLiteral("MongoDB");
    default:
        return QStringLiteral("PostgreSQL");
    }
}

// What makes a server keep fewer rows than a plain INSERT sent it.
QString whyCountsDiffer(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::sqlite:
        return QStringLiteral("A trigger that skips rows (RAISE(IGNORE)), or a column or key "
                              "that ignores conflicts (ON CONFLICT IGNORE), makes the counts "
                              "differ.");
    case SQLDialect::mssql:
        return QStringLiteral("An INSTEAD OF trigger that skips rows, or a unique index with "
                              "IGNORE_DUP_KEY, makes the counts differ.");
    default:
        return QStringLiteral("A trigger, a rule or a storage engine that skips rows makes the "
                              "counts differ.");
    }
}

struct RowsJob {
    QString head;
    QString table;
    QStringList quotedColumns;
    int columns = 0;
    int perStatement = 1;
    SQLDialect dialect = SQLDialect::postgres;
    QString server;
    std::shared_ptr<Batcher> batcher;
    std::shared_ptr<ImportChanges> changes;
};

// The n in a warning's "at row n": the row of the statement it is about, from 1.
std::optional<qsizetype> warnedRow(QString& message) {
    static const QRegularExpression atRow(QStringLiteral(" at row (\\d+)$"));
    const QRegularExpressionMatch match = atRow.match(message);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qsizetype row = match.captured(1).toLongLong();
    message.truncate(match.capturedStart());
    return row;
}

// The file line of a statement's row n (from 1), where it is known.
using LineOf = std::function<std::optional<int64_t>(qsizetype row)>;

LineOf linesOf(QList<int64_t> lines) {
    return [lines = std::move(lines)](qsizetype row) -> std::optional<int64_t> {
        if (row >= 1 && row <= lines.size() && lines[row - 1] > 0) {
            return lines[row - 1];
        }
        return std::nullopt;
    };
}

// A failure that names the statement's row ("at row n", MySQL and MariaDB) names the file's
// line of that row instead.
std::exception_ptr atFileLine(std::exception_ptr failure, const LineOf& lineOf) {
    try {
        std::rethrow_exception(failure);
    } catch (const PGError& e) {
        QString message = e.message;
        const std::optional<qsizetype> row = warnedRow(message);
        if (const std::optional<int64_t> line = row ? lineOf(*row) : std::nullopt) {
            PGError named = e;
            named.setMessage(message + QStringLiteral(" at line ") + QString::number(*line));
            return std::make_exception_ptr(named);
        }
    } catch (...) {
    }
    return failure;
}

// MySQL and MariaDB outside strict mode take a bad value as 0 (or cut it) and only warn;
// the OK packet's count is not kept, so the batch's warnings are asked for.
// A warning as a failure would name it: its text, code and the file line of its row.
struct Warning {
    QString message;
    QString code;
    std::optional<int64_t> line;
};
// The first warning of an import, and the first that names a row (a value the server
// changed, where strict mode fails an INSERT).
struct FirstWarnings {
    std::optional<Warning> any;
    std::optional<Warning> ofRow;
};

QCoro::Task<void> readWarnings(std::shared_ptr<DatabaseConnection> held,
                               std::shared_ptr<ImportChanges> changes, LineOf lineOf,
                               std::shared_ptr<FirstWarnings> first = nullptr) {
    auto asking = held->queryAll(QStringLiteral("SHOW WARNINGS"));
    const QList<PGStatementResult> results = co_await asking;
    if (results.isEmpty()) {
        co_return;
    }
    const PGStatementResult& result = results.last();
    const auto level = result.columnIndex(QStringLiteral("Level"));
    const auto text = result.columnIndex(QStringLiteral("Message"));
    const auto code = result.columnIndex(QStringLiteral("Code"));
    if (!level || !text) {
        co_return;
    }
    for (int64_t r = 0; r < result.rowCount; ++r) {
        const auto [chunk, at] = result.row(r);
        if (chunk->value(at, int(*level)) == QStringLiteral("Note")) {
            continue;
        }
        QString message = chunk->value(at, int(*text)).value_or(QString());
        const std::optional<qsizetype> row = warnedRow(message);
        const std::optional<int64_t> line = row ? lineOf(*row) : std::nullopt;
        if (changes->warnings.count == 0) {
            changes->firstWarning = message;
        }
        if (first && (!first->any || (row && !first->ofRow))) {
            const Warning warning{
                message, code ? chunk->value(at, int(*code)).value_or(QString()) : QString(), line};
            if (!first->any) {
                first->any = warning;
            }
            if (row && !first->ofRow) {
                first->ofRow = warning;
            }
        }
        changes->warnings.add(line);
    }
}

// The batches of the file, inside the frame of ImportTransaction::run. A batch the server
// kept fewer rows of than it was sent ends the import there, and the frame undoes it.
QCoro::Task<int64_t> sendRows(std::shared_ptr<DatabaseConnection> held,
                              std::shared_ptr<RowsJob> job) {
    int64_t count = 0;
    int64_t kept = 0;
    const bool warns = job->changes && job->dialect == SQLDialect::mysql;
    QList<Record> batch;
    QList<int64_t> lines;
    batch.reserve(job->perStatement);
    for (;;) {
        if (job->batcher->needsFill()) {
            auto filling = fill(job->batcher);
            co_await std::move(filling);
        }
        std::optional<Record> record = job->batcher->take();
        if (record) {
            batch << std::move(*record);
            lines << job->batcher->lastLine().value_or(0);
        }
        if (batch.isEmpty() || (record && batch.size() < job->perStatement)) {
            if (!record) {
                break;
            }
            continue;
        }
        QList<std::optional<QString>> parameters;
        const QString sql = statementOf(job->head, batch, job->columns, parameters);
        std::exception_ptr failure;
        try {
            auto sending = send(held, sql, std::move(parameters), batch.size());
            kept += co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::rethrow_exception(atFileLine(failure, linesOf(lines)));
        }
        if (warns) {
            auto reading = readWarnings(held, job->changes, linesOf(lines));
            co_await std::move(reading);
        }
        count += batch.size();
        if (kept != count) {
            throw ImportTransaction::shortfall(job->server, kept, count,
                                               whyCountsDiffer(job->dialect));
        }
        batch.clear();
        lines.clear();
        if (!record) {
            break;
        }
    }
    co_return count;
}

// ---- MySQL and MariaDB: LOAD DATA LOCAL INFILE from the records ----

std::shared_ptr<MySQLConnection> mysqlOf(const std::shared_ptr<DatabaseConnection>& connection) {
    if (auto mysql = std::dynamic_pointer_cast<MySQLConnection>(connection)) {
        return mysql;
    }
    if (auto held = std::dynamic_pointer_cast<HeldConnection>(connection)) {
        return std::dynamic_pointer_cast<MySQLConnection>(held->connection());
    }
    return nullptr;
}

// One value as LOAD DATA reads it back exactly (FIELDS TERMINATED BY tab ESCAPED BY
// backslash, LINES TERMINATED BY line feed, utf8mb4): NULL is \N; a backslash, tab, line
// feed, carriage return and NUL are escaped; the rest is the UTF-8 an INSERT sends.
void appendValue(QByteArray& out, const std::optional<QString>& value) {
    if (!value) {
        out += "\\N";
        return;
    }
    const auto escaped = [&out](char c) {
        switch (c) {
        case '\\':
            out += "\\\\";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\0':
            out += "\\0";
            return true;
        default:
            return false;
        }
    };
    const QChar* unit = value->constData();
    const qsizetype size = value->size();
    qsizetype i = 0;
    for (; i < size && unit[i].unicode() < 0x80; ++i) {
        const char c = char(unit[i].unicode());
        if (!escaped(c)) {
            out += c;
        }
    }
    if (i == size) {
        return;
    }
    // UTF-8 holds no ASCII byte inside a multi-byte character.
    for (const char c : QStringView(*value).sliced(i).toUtf8()) {
        if (!escaped(c)) {
            out += c;
        }
    }
}

// The records of the file as LOAD DATA's lines, read and written off the importing thread.
struct LoadStream {
    RecordSource source;
    int columns = 0;
    bool headerPending = false;
    /// The file line of each row sent, as the rows where a record did not start on the line
    /// after the last one's start (row from 0, its line; 0 when unknown): most records are a
    /// line each, so this stays small however many rows the file has.
    QList<std::pair<int64_t, int64_t>> lineBreaks;
    int64_t lastLine = -1;

    void addLine(int64_t line) {
        const bool continues = line == 0 ? lastLine == 0 : lastLine > 0 && line == lastLine + 1;
        if (sent == 0 || !continues) {
            lineBreaks.append({sent, line});
        }
        lastLine = line;
    }
    /// The line of row n, from 1.
    std::optional<int64_t> lineOf(qsizetype row) const {
        if (row < 1 || row > sent) {
            return std::nullopt;
        }
        const int64_t index = row - 1;
        auto after = std::upper_bound(
            lineBreaks.begin(), lineBreaks.end(), index,
            [](int64_t i, const std::pair<int64_t, int64_t>& b) { return i < b.first; });
        if (after == lineBreaks.begin() || std::prev(after)->second == 0) {
            return std::nullopt;
        }
        return std::prev(after)->second + (index - std::prev(after)->first);
    }
    int64_t sent = 0;
    bool pulled = false; ///< the server asked for the data
};

MySQLConnection::LocalDataProducer producing(std::shared_ptr<LoadStream> stream) {
    return [stream]() {
        stream->pulled = true;
        return stream->source().then(
            QtFuture::Launch::Sync,
            [stream](std::optional<Records> more) -> std::optional<QByteArray> {
                if (!more) {
                    return std::nullopt;
                }
                qsizetype first = 0;
                if (stream->headerPending && !more->rows.isEmpty()) {
                    stream->headerPending = false;
                    first = 1;
                }
                const bool lined = more->lines.size() == more->rows.size();
                QByteArray block;
                block.reserve((more->rows.size() - first) * 16 * stream->columns);
                for (qsizetype r = first; r < more->rows.size(); ++r) {
                    const Record& record = more->rows[r];
                    for (int c = 0; c < stream->columns; ++c) {
                        if (c > 0) {
                            block += '\t';
                        }
                        appendValue(block, c < record.size() ? record[c] : std::nullopt);
                    }
                    block += '\n';
                    stream->addLine(lined ? more->lines[r] : 0);
                    ++stream->sent;
                }
                return block;
            });
    };
}

// The server (or a client setting) that takes no LOAD DATA LOCAL: the old "not allowed"
// (1148), MySQL 8's "loading local data is disabled" (3948) and MariaDB's "disabled the local
// infile capability" (4166).
bool refusesLocalData(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PGError& e) {
        return e.detail && (e.detail->endsWith(QLatin1String(" error 1148")) ||
                            e.detail->endsWith(QLatin1String(" error 3948")) ||
                            e.detail->endsWith(QLatin1String(" error 4166")));
    } catch (...) {
    }
    return false;
}

QCoro::Task<bool> strictMode(std::shared_ptr<DatabaseConnection> held) {
    auto asking = held->queryAll(QStringLiteral("SELECT @@SESSION.sql_mode"));
    const QList<PGStatementResult> results = co_await asking;
    if (results.isEmpty() || results.last().rowCount == 0) {
        co_return false;
    }
    const auto [chunk, at] = results.last().row(0);
    const QString mode = chunk->value(at, 0).value_or(QString());
    co_return mode.contains(QLatin1String("STRICT_TRANS_TABLES")) ||
        mode.contains(QLatin1String("STRICT_ALL_TABLES"));
}

// The count of the warnings of the statement before, which SHOW WARNINGS lists only up to
// max_error_count of.
QCoro::Task<int64_t> warningCount(std::shared_ptr<DatabaseConnection> held) {
    auto asking = held->queryAll(QStringLiteral("SHOW COUNT(*) WARNINGS"));
    const QList<PGStatementResult> results = co_await asking;
    if (results.isEmpty() || results.last().rowCount == 0) {
        co_return 0;
    }
    const auto [chunk, at] = results.last().row(0);
    co_return chunk->value(at, 0).value_or(QString()).toLongLong();
}

// The whole file as one LOAD DATA LOCAL INFILE fed from the records, inside the frame of
// ImportTransaction::run: the server reads exactly the values the INSERTs would carry, and
// the import keeps their outcome. LOCAL makes the server skip a duplicate key and take a bad
// value with a warning where an INSERT fails; so in strict mode any warning, and a row the
// server did not keep, fail the import as the INSERT would have (the frame undoes it). A
// server that refuses LOCAL gets the INSERTs.
QCoro::Task<int64_t> loadRows(std::shared_ptr<DatabaseConnection> held,
                              std::shared_ptr<RowsJob> job) {
    const std::shared_ptr<MySQLConnection> mysql = mysqlOf(held);
    auto asking = strictMode(held);
    const bool strict = co_await std::move(asking);
    auto stream = std::make_shared<LoadStream>();
    stream->source = job->batcher->source;
    stream->columns = job->columns;
    stream->headerPending = job->batcher->headerPending;
    const QString name =
        QStringLiteral("velto-import-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString sql = QStringLiteral("LOAD DATA LOCAL INFILE '") + name +
                        QStringLiteral("' INTO TABLE ") + job->table +
                        QStringLiteral(" CHARACTER SET utf8mb4 FIELDS TERMINATED BY X'09' "
                                       "ESCAPED BY X'5C' LINES TERMINATED BY X'0A' (") +
                        job->quotedColumns.join(QStringLiteral(", ")) + u')';
    auto offering = mysql->offerLocalData(sql, name, producing(stream));
    co_await offering;
    std::exception_ptr failure;
    int64_t kept = 0;
    try {
        auto loading = held->query(sql);
        const PGStatementResult result = co_await loading;
        kept = keptRows(result, stream->sent);
    } catch (...) {
        failure = std::current_exception();
    }
    auto withdrawing = mysql->offerLocalData(QString(), QString(), {});
    co_await withdrawing;
    if (failure && !stream->pulled && refusesLocalData(failure)) {
        if (job->changes) {
            job->changes->loadDataRefused = true;
        }
        auto inserting = sendRows(held, job);
        co_return co_await std::move(inserting);
    }
    if (failure) {
        std::rethrow_exception(
            atFileLine(failure, [stream](qsizetype row) { return stream->lineOf(row); }));
    }
    auto changes = job->changes ? job->changes : std::make_shared<ImportChanges>();
    auto first = std::make_shared<FirstWarnings>();
    auto counting = warningCount(held);
    const int64_t warned = co_await std::move(counting);
    if (warned > 0) {
        const int64_t before = changes->warnings.count;
        auto reading = readWarnings(
            held, changes, [stream](qsizetype row) { return stream->lineOf(row); }, first);
        co_await std::move(reading);
        // Those past max_error_count are counted without their lines.
        const int64_t listed = changes->warnings.count - before;
        if (warned > listed && listed > 0) {
            changes->warnings.add(std::nullopt, warned - listed);
        }
    }
    // As the INSERT's failure would read.
    const std::optional<Warning>& failed = strict && first->ofRow ? first->ofRow
                                           : kept != stream->sent ? first->any
                                                                  : std::nullopt;
    if (failed) {
        QString message = failed->message;
        if (failed->line) {
            message += QStringLiteral(" at line ") + QString::number(*failed->line);
        }
        PGError error(PGError::Kind::server, message);
        error.severity = QStringLiteral("ERROR");
        if (!failed->code.isEmpty()) {
            error.detail = job->server + QStringLiteral(" error ") + failed->code;
        }
        throw error;
    }
    if (kept != stream->sent) {
        throw ImportTransaction::shortfall(job->server, kept, stream->sent,
                                           whyCountsDiffer(job->dialect));
    }
    co_return kept;
}

bool isDecimalInteger(const QString& t) {
    qsizetype i = (t.startsWith(u'+') || t.startsWith(u'-')) ? 1 : 0;
    if (i >= t.size()) {
        return false;
    }
    for (; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

int rowsPerStatement(int columns, SQLDialect dialect) {
    if (dialect == SQLDialect::mssql) {
        return std::min(1000, std::max(1, 2099 / std::max(1, columns)));
    }
    if (columns <= 64) {
        return 500;
    }
    if (columns <= 32000) {
        return 32000 / columns;
    }
    return 1;
}

QCoro::Task<int64_t> insertRows(QString table, QStringList columns, QChar delimiter, bool hasHeader,
                                std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                                Source source) {
    return insertRows(std::move(table), std::move(columns), hasHeader, std::move(connection),
                      dialect, parsing(std::move(source), delimiter));
}

QCoro::Task<int64_t> insertRows(QString table, QStringList columns, bool hasHeader,
                                std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                                RecordSource source, std::shared_ptr<ImportChanges> changes,
                                QString server) {
    QStringList quoted;
    for (const QString& c : columns) {
        quoted << SQLQuote::identifier(c, dialect);
    }
    auto job = std::make_shared<RowsJob>();
    job->head = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES ");
    job->columns = int(columns.size());
    job->perStatement = rowsPerStatement(job->columns, dialect);
    job->dialect = dialect;
    job->server = server.isEmpty() ? serverName(dialect) : server;
    job->batcher = std::make_shared<Batcher>();
    job->batcher->source = std::move(source);
    job->batcher->headerPending = hasHeader;
    job->changes = std::move(changes);
    job->table = table;
    job->quotedColumns = quoted;
    const bool loads = dialect == SQLDialect::mysql && mysqlOf(connection);
    auto body = [job, loads](std::shared_ptr<DatabaseConnection> held) {
        return loads ? loadRows(held, job) : sendRows(held, job);
    };
    auto framed = ImportTransaction::run(std::move(connection), dialect, body);
    co_return co_await std::move(framed);
}

BSONValue documentValue(const QString& text, const QString& field,
                        const QHash<QString, QString>& hints) {
    const auto hint = hints.constFind(field);
    if (hint != hints.constEnd() && *hint != u"mixed" && *hint != u"null") {
        return BSONValue::fromText(text, *hint);
    }
    if (isDecimalInteger(text)) {
        if (auto v = NumberText::parseInteger(text)) {
            if (*v >= INT32_MIN && *v <= INT32_MAX) {
                return BSONValue::int32(int32_t(*v));
            }
            return BSONValue::int64(*v);
        }
    }
    if (auto d = NumberText::parseDouble(text);
        d && (text.contains(u'.') || text.contains(u'e', Qt::CaseInsensitive))) {
        return BSONValue(*d);
    }
    if (text.compare(u"true", Qt::CaseInsensitive) == 0) {
        return BSONValue(true);
    }
    if (text.compare(u"false", Qt::CaseInsensitive) == 0) {
        return BSONValue(false);
    }
    if (text.size() > 9 && text[0].isNumber()) {
        BSONValue date = BSONValue::fromText(text, QStringLiteral("date"));
        if (date.is(BSONValue::Kind::date)) {
            return date;
        }
    }
    return BSONValue(text);
}

QCoro::Task<int64_t> insertDocuments(QString database, QString collection, QStringList fields,
                                     QHash<QString, QString> hints, QChar delimiter, bool hasHeader,
                                     std::shared_ptr<DatabaseConnection> connection,
                                     Source source) {
    return insertDocuments(std::move(database), std::move(collection), std::move(fields),
                           std::move(hints), hasHeader, std::move(connection),
                           parsing(std::move(source), delimiter));
}

QCoro::Task<int64_t> insertDocuments(QString database, QString collection, QStringList fields,
                                     QHash<QString, QString> hints, bool hasHeader,
                                     std::shared_ptr<DatabaseConnection> connection,
                                     RecordSource source) {
    const QString target = QStringLiteral("db.getSiblingDB(") +
                           SQLQuote::literal(database, SQLDialect::mongodb) +
                           QStringLiteral(").getCollection(") +
                           SQLQuote::literal(collection, SQLDialect::mongodb) + u')';
    auto batcher = std::make_shared<Batcher>();
    batcher->source = std::move(source);
    batcher->headerPending = hasHeader;
    BSONArray documents;
    int64_t count = 0;
    for (;;) {
        if (batcher->needsFill()) {
            auto filling = fill(batcher);
            co_await std::move(filling);
        }
        std::optional<Record> record = batcher->take();
        if (record) {
            BSONDocument doc;
            for (qsizetype n = 0; n < fields.size() && n < record->size(); ++n) {
                const auto& cell = (*record)[n];
                if (cell && !cell->isEmpty()) {
                    doc.setValue(fields[n], documentValue(*cell, fields[n], hints));
                }
            }
            documents.push_back(BSONValue(std::move(doc)));
        }
        if (documents.empty() || (record && documents.size() < size_t(kDocumentsPerStatement))) {
            if (!record) {
                break;
            }
            continue;
        }
        const QString sql =
            target + QStringLiteral(".insertMany(") + BSONValue(documents).shellText() + u')';
        const auto sent = int64_t(documents.size());
        auto sending = connection->query(sql);
        const int64_t took = keptRows(co_await sending, sent);
        count += took;
        if (took != sent) {
            // No transaction undoes what came before: the message says what stays.
            PGError error(
                PGError::Kind::internal,
                QString::fromUtf8("MongoDB took %1 of the %2 documents sent from the "
                                  "file, so the import stopped there.")
                    .arg(QLocale().toString(qlonglong(took)), QLocale().toString(qlonglong(sent))));
            error.detail = QString::fromUtf8("MongoDB has no transaction here, so the %1 "
                                             "documents it took stay.")
                               .arg(QLocale().toString(qlonglong(count)));
            throw error;
        }
        documents.clear();
        if (!record) {
            break;
        }
    }
    co_return count;
}

} // namespace velto::RowImporter
