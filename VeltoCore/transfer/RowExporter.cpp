/*
 * Streams the rows of one result of a statement into a CSV, TSV, JSON, SQL or Excel file.
 * exportRows pulls events from the query and pushes steps to a WriteBehind: one to open the
 * output, one for each batch of rows, one to finish. The steps share a single Output, which picks
 * positions from each row, formats them with RowFormatter or CSVBytes, and passes the text through
 * a stream writer into a save file, or the cells into a workbook. The file must be open before a
 * batch is pushed, and it replaces the destination only in the finish step.
 */
#include "VeltoCore/transfer/RowExporter.h"

#include "ClientCore/HeldConnection.h"
#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "ClientCore/UTF8Text.h"
#include "MongoClient/connection/MongoConnection.h"
#include "VeltoCore/rowformats/CSVField.h"
#include "VeltoCore/rowformats/RowFormatter.h"
#include "VeltoCore/transfer/ExportStreamWriter.h"
#include "VeltoCore/transfer/TransferFiles.h"
#include "VeltoCore/transfer/WriteBehind.h"
#include "VeltoCore/transfer/XLSXWriter.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QSaveFile>

#include <cstring>
#include <exception>
#include <memory>

namespace velto::RowExporter {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Takes the text form of binary data apart: "\x4142" gives "4142" and a bare "\x" gives an empty
// string. None means the text is not in that form, and the caller then quotes it as ordinary text.
std::optional<QString> hexDigits(const QString& text) {
    if (!text.startsWith(u"\\x")) {
        return std::nullopt;
    }
    for (qsizetype i = 2; i < text.size(); ++i) {
        if (!isHexDigit(text[i])) {
            return std::nullopt;
        }
    }
    return text.mid(2);
}

// TSV is fixed to the tab, whatever delimiter the options carry.
QChar separatorOf(const ExportOptions& o) {
    return o.format == ExportFormat::tsv ? QChar(u'\t') : o.delimiter;
}

std::unique_ptr<ExportStreamWriter> writerFor(const ExportOptions& options,
                                              const QList<PGColumn>& columns) {
    // CSV, TSV and JSON lines are complete once RowFormatter has made them and pass through. Excel
    // doesn't get here, as Output::open returns before asking for a writer.
    switch (options.format) {
    case ExportFormat::sql: {
        QStringList names;
        for (const PGColumn& c : columns) {
            names << c.name;
        }
        return std::make_unique<InsertWriter>(options, names);
    }
    case ExportFormat::json:
        return std::make_unique<JSONArrayWriter>();
    default:
        return std::make_unique<PassThroughWriter>();
    }
}

// The MongoDB connection behind `connection`, and the held connection to pass on when it
// is a section's.
std::pair<std::shared_ptr<MongoConnection>, const DatabaseConnection*>
mongoOf(const std::shared_ptr<DatabaseConnection>& connection) {
    if (auto mongo = std::dynamic_pointer_cast<MongoConnection>(connection)) {
        return {mongo, nullptr};
    }
    // Inside an exclusive section the connection is a wrapper. The stream has to be told which
    // wrapper it runs under, so that one is returned beside the MongoDB connection it holds.
    if (auto held = std::dynamic_pointer_cast<HeldConnection>(connection)) {
        if (auto mongo = std::dynamic_pointer_cast<MongoConnection>(held->connection())) {
            return {mongo, held.get()};
        }
    }
    return {nullptr, nullptr};
}

// The form of MongoDB's cells that the file takes; none where the grid's text serves. A
// JSON file of every column holds the documents whole: columns read off the first
// documents would drop the fields only later ones have.
std::optional<MongoRows::CellForm> mongoCellForm(ExportFormat format, bool chosenColumns) {
    switch (format) {
    case ExportFormat::json:
    case ExportFormat::jsonLines:
        return chosenColumns ? MongoRows::CellForm::json : MongoRows::CellForm::document;
    case ExportFormat::csv:
    case ExportFormat::tsv:
        return MongoRows::CellForm::text;
    default:
        return std::nullopt;
    }
}

PGError noColumns() {
    return PGError(PGError::Kind::unsupported,
                   QStringLiteral("Choose at least one column to export."));
}

} // namespace

// Accepts the number grammar of JSON, so a match can stand unquoted in JSON and SQL alike.
// "-0.5e3" passes; "007", "1.", ".5", "+1", "NaN" and the empty string don't.
bool matchesNumberPattern(QStringView t) {
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto digit = [&](qsizetype at) { return at < n && t[at] >= u'0' && t[at] <= u'9'; };
    if (i < n && t[i] == u'-') {
        ++i;
    }
    if (!digit(i)) {
        return false;
    }
    // A leading zero ends the integer part, so the second digit of "007" is left over and the
    // final length test fails.
    if (t[i] == u'0') {
        ++i;
    } else {
        while (digit(i)) {
            ++i;
        }
    }
    if (i < n && t[i] == u'.') {
        ++i;
        if (!digit(i)) {
            return false;
        }
        while (digit(i)) {
            ++i;
        }
    }
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) {
            ++i;
        }
        if (!digit(i)) {
            return false;
        }
        while (digit(i)) {
            ++i;
        }
    }
    return i == n;
}

QString RowFormatter::csvField(const QString& text) const {
    return CSVField::written(text, separatorOf(options), QStringView(options.nullText));
}

// Names are quoted like cells, so a separator inside a name doesn't shift the columns.
QByteArray RowFormatter::headerLine() const {
    QStringList names;
    for (const PGColumn& c : columns) {
        names << csvField(c.name);
    }
    return (names.join(separatorOf(options)) + u'\n').toUtf8();
}

QString RowFormatter::jsonValue(const std::optional<QString>& cell, uint32_t oid) const {
    if (!cell) {
        return QStringLiteral("null");
    }
    // A number is copied as text and never parsed, so a long decimal keeps all its digits. NaN in
    // a numeric column fails the pattern and becomes the string "NaN".
    if (TypeOID::isNumeric(oid) && matchesNumberPattern(*cell)) {
        return *cell;
    }
    return velto::RowFormatter::jsonString(*cell);
}

// The order of the cases matters: numbers go bare, then binary and SQL Server's booleans get their
// own forms, and whatever is left is quoted as text for the dialect.
QString RowFormatter::sqlLiteral(const std::optional<QString>& cell, uint32_t oid) const {
    if (!cell) {
        return QStringLiteral("NULL");
    }
    const QString& text = *cell;
    if (TypeOID::isNumeric(oid) && matchesNumberPattern(text)) {
        return text;
    }
    const bool mssql = options.dialect == SQLDialect::mssql;
    if (oid == TypeOID::bytea) {
        if (auto hex = hexDigits(text)) {
            // The same bytes, "\x4142", are 0x4142 for SQL Server and X'4142' elsewhere.
            return mssql ? QStringLiteral("0x") + *hex : QStringLiteral("X'") + *hex + u'\'';
        }
    }
    if (mssql && TypeOID::isBoolean(oid)) {
        return (text == u"t" || text == u"true" || text == u"1") ? QStringLiteral("1")
                                                                 : QStringLiteral("0");
    }
    if (mssql) {
        QString lit = SQLQuote::literal(text, SQLDialect::mssql);
        // Each row has to stay on one line, so a line break closes the literal, is added as NCHAR
        // and opens a new one. This comes after the quoting, which would otherwise escape the
        // quotes inserted here.
        lit.replace(u'\n', QStringLiteral("' + NCHAR(10) + N'"));
        lit.replace(u'\r', QStringLiteral("' + NCHAR(13) + N'"));
        return lit;
    }
    if (options.dialect == SQLDialect::mysql) {
        // MySQL reads backslash escapes in literals and || is OR there: its own quoting,
        // line breaks kept inside the literal as \n and \r, so the row stays one line.
        QString lit = SQLQuote::literal(text, SQLDialect::mysql);
        lit.replace(u'\n', QStringLiteral("\\n"));
        lit.replace(u'\r', QStringLiteral("\\r"));
        return lit;
    }
    QString lit = SQLQuote::literal(text, SQLDialect::sqlite);
    // The same split as for SQL Server, joined with the || operator.
    lit.replace(u'\n', QStringLiteral("' || chaR(10) || '"));
    lit.replace(u'\r', QStringLiteral("' || chaR(13) || '"));
    return lit;
}

// Appends one row as UTF-8 ending in a line feed. Cells and columns run in parallel, both already
// in output order; the stream writer adds what belongs around the rows.
void RowFormatter::appendLine(QByteArray& out, const QList<std::optional<QString>>& cells) const {
    QString line;
    switch (format) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        const QChar sep = separatorOf(options);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                line += sep;
            }
            // A NULL is written as the bare null text, without going through the quoting.
            line += cells[i] ? csvField(*cells[i]) : options.nullText;
        }
        break;
    }
    case ExportFormat::json:
    case ExportFormat::jsonLines: {
        // The single cell is already a whole document, and a missing one becomes an empty object.
        if (documentCells) {
            line += cells.value(0).value_or(QStringLiteral("{}"));
            break;
        }
        line += u'{';
        // The index can't tell where a comma goes, since cells may be skipped: with jsonCells,
        // columns a and b and the cells none and 5 give {"b":5}.
        bool first = true;
        for (qsizetype i = 0; i < cells.size() && i < columns.size(); ++i) {
            // With jsonCells a missing cell means that the document lacks the field, so its key is
            // left out. Otherwise a missing cell is an SQL NULL and is written as null.
            if (jsonCells && !cells[i]) {
                continue;
            }
            if (!first) {
                line += u',';
            }
            first = false;
            line += velto::RowFormatter::jsonString(columns[i].name);
            line += u':';
            line += jsonCells ? *cells[i] : jsonValue(cells[i], columns[i].typeOID);
        }
        line += u'}';
        break;
    }
    case ExportFormat::sql:
    case ExportFormat::xlsx:
        line += u'(';
        for (qsizetype i = 0; i < cells.size() && i < columns.size(); ++i) {
            if (i > 0) {
                line += QStringLiteral(", ");
            }
            line += sqlLiteral(cells[i], columns[i].typeOID);
        }
        line += u')';
        break;
    }
    line += u'\n';
    out += line.toUtf8();
}

QByteArray RowFormatter::line(const QList<std::optional<QString>>& cells) const {
    QByteArray out;
    appendLine(out, cells);
    return out;
}

// Positions outside the result are dropped, while order and repeats are kept: 2, 0, 5 over three
// columns gives 2, 0. A choice with nothing left throws, and so does a result without columns.
QList<int> chosenPositions(const std::optional<QList<int>>& positions, qsizetype count) {
    QList<int> chosen;
    if (positions) {
        for (int p : *positions) {
            if (p >= 0 && p < count) {
                chosen << p;
            }
        }
    } else {
        for (int p = 0; p < count; ++p) {
            chosen << p;
        }
    }
    if (chosen.isEmpty()) {
        throw noColumns();
    }
    return chosen;
}

namespace {

// CSV and TSV lines straight from the cells' UTF-8 bytes, quoted as csvField quotes them,
// with no text round trip. A cell with a non-ASCII byte takes the text path, so invalid
// UTF-8 comes out as it does there.
struct CSVBytes {
    char separator = ',';
    QByteArray nullBytes;

    void appendField(QByteArray& out, const char* p, int64_t n, const RowFormatter& f) const {
        const QByteArrayView bytes(p, n);
        // One byte from 0x80 up sends the whole cell through the text path; plain ASCII is the
        // same in both and skips the conversion.
        for (const char c : bytes) {
            if (uchar(c) >= 0x80) {
                out += f.csvField(utf8Text(bytes)).toUtf8();
                return;
            }
        }
        CSVField::appendWritten(out, bytes, separator, QByteArrayView(nullBytes));
    }

    void appendLine(QByteArray& out, const PGResult& result, int64_t row,
                    const QList<int>& positions, const RowFormatter& f) const {
        for (qsizetype i = 0; i < positions.size(); ++i) {
            if (i > 0) {
                out += separator;
            }
            const char* p = result.bytes(row, positions[i]);
            // A null pointer is an SQL NULL. An empty string has a pointer and length 0, so the
            // two stay apart in the file.
            if (!p) {
                out += nullBytes;
            } else {
                appendField(out, p, result.length(row, positions[i]), f);
            }
        }
        out += '\n';
    }
};

// Where the rows go, made once the columns are known.
struct Output {
    // options, destination and the two cell flags are set by exportRows before any step is pushed.
    // open fills in the rest, and the later steps rely on it.
    ExportOptions options;
    QString destination;
    QList<int> positions;
    bool jsonCells = false;
    bool documentCells = false;
    RowFormatter formatter;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<ExportStreamWriter> writer;
    std::unique_ptr<XLSXWriter> workbook;
    std::optional<CSVBytes> bytes;

    void open(QList<int> chosen, QList<PGColumn> columns) {
        positions = std::move(chosen);
        // The formatter copies the two flags, so they must have their final values by now.
        formatter = RowFormatter{options.format, options, columns, jsonCells, documentCells};
        const QChar separator = separatorOf(options);
        // CSVBytes writes the separator as one byte, which UTF-8 allows only below 0x80. With a
        // separator such as "§", bytes stays unset and take formats through QString.
        if ((options.format == ExportFormat::csv || options.format == ExportFormat::tsv) &&
            separator.unicode() < 0x80) {
            bytes = CSVBytes{char(separator.unicode()), options.nullText.toUtf8()};
        }
        // A set workbook is what take, batchStep and finish go by. On this path file and writer
        // stay null and must not be touched.
        if (options.format == ExportFormat::xlsx) {
            workbook = std::make_unique<XLSXWriter>(columns, options.header, destination);
            return;
        }
        // QSaveFile writes to a temporary file and replaces the destination on commit.
        file = std::make_unique<QSaveFile>(destination);
        if (!file->open(QIODevice::WriteOnly)) {
            throw TransferFiles::fileError(*file);
        }
        writer = writerFor(options, columns);
        TransferFiles::writeAll(*file, writer->prologue());
        if ((options.format == ExportFormat::csv || options.format == ExportFormat::tsv) &&
            options.header) {
            TransferFiles::writeAll(*file, formatter.headerLine());
        }
    }

    // One batch: a chunk through the writer, or rows into the workbook; its byte count.
    int64_t take(const PGResult& result) {
        QList<std::optional<QString>> cells(positions.size());
        if (workbook) {
            int64_t bytes = 0;
            for (int64_t r = 0; r < result.rowCount(); ++r) {
                for (qsizetype i = 0; i < positions.size(); ++i) {
                    cells[i] = result.value(r, positions[i]);
                    if (cells[i]) {
                        bytes += result.length(r, positions[i]);
                    }
                }
                workbook->addRow(cells);
            }
            return bytes;
        }
        // pending holds this batch alone; writePending has to run before the next take, or the
        // rows are lost.
        pending.clear();
        if (bytes) {
            for (int64_t r = 0; r < result.rowCount(); ++r) {
                bytes->appendLine(pending, result, r, positions, formatter);
            }
            return pending.size();
        }
        for (int64_t r = 0; r < result.rowCount(); ++r) {
            for (qsizetype i = 0; i < positions.size(); ++i) {
                cells[i] = result.value(r, positions[i]);
            }
            formatter.appendLine(pending, cells);
        }
        return pending.size();
    }

    // The writer may change the text here, so the bytes reported to progress can differ from those
    // that reach the file.
    void writePending() { TransferFiles::writeAll(*file, writer->transform(pending)); }

    void finish() {
        if (workbook) {
            workbook->finish();
            workbook.reset();
            return;
        }
        TransferFiles::writeAll(*file, writer->finish());
        // Until this commit the destination still has its old content.
        if (!file->commit()) {
            throw TransferFiles::fileError(*file);
        }
        file.reset();
    }

    // An uncommitted save file, the workbook's too, removes its temporary file.
    void discard() {
        file.reset();
        workbook.reset();
    }

    QByteArray pending;
};

// The writer's steps are made outside the coroutine: g++ 12 mishandles the captures of a
// lambda made inside a co_await expression (they die with the frame's temporaries).
WriteBehind::Step openStep(std::shared_ptr<Output> out, QList<int> chosen, QList<PGColumn> picked) {
    return [out = std::move(out), chosen = std::move(chosen), picked = std::move(picked)] {
        out->open(chosen, picked);
    };
}

WriteBehind::Step batchStep(std::shared_ptr<Output> out, PGResultRef result, Progress progress) {
    return [out = std::move(out), result = std::move(result), progress = std::move(progress)] {
        const int64_t bytes = out->take(*result);
        // Progress is told before the batch is written, so if it throws, the batch doesn't reach
        // the file.
        progress(bytes);
        if (!out->workbook) {
            out->writePending();
        }
    };
}

WriteBehind::Step finishStep(std::shared_ptr<Output> out) {
    return [out = std::move(out)] { out->finish(); };
}

} // namespace

QCoro::Task<Written> exportRows(QString statement, std::optional<QList<int>> positions,
                                std::optional<QList<PGColumn>> columns, ExportOptions options,
                                QString destination, std::shared_ptr<DatabaseConnection> connection,
                                Progress progress) {
    // The rows are formatted and written on the writer's thread, in batch order; this
    // coroutine only pulls batches, so the main thread never waits on the disk.
    auto out = std::make_shared<Output>();
    out->options = options;
    out->destination = destination;
    const auto mongoTarget = mongoOf(connection);
    const std::shared_ptr<MongoConnection> mongo = mongoTarget.first;
    // Columns given by the caller count as a choice too, so whole documents are written only when
    // neither positions nor columns came in.
    const std::optional<MongoRows::CellForm> form =
        mongoCellForm(options.format, positions.has_value() || columns.has_value());
    out->jsonCells = mongo && form == MongoRows::CellForm::json;
    out->documentCells = mongo && form == MongoRows::CellForm::document;
    auto writer = WriteBehind::start([out] { out->discard(); });
    bool opened = false;
    Written written;
    std::exception_ptr failure;
    try {
        // With the columns known beforehand the file is opened before the query starts. The list
        // must match the positions one to one, as it is used for the header and types without
        // being picked from.
        if (columns) {
            QList<int> chosen = positions ? *positions : QList<int>();
            if (!positions) {
                for (int i = 0; i < columns->size(); ++i) {
                    chosen << i;
                }
            }
            co_await writer->push(openStep(out, chosen, *columns));
            opened = true;
        }
        // Only the chosen result's rows go out, under its own columns: a later result's
        // rows under the first one's header would be a different table.
        QueryStream stream = mongo && form
                                 ? mongo->queryStream(statement, 1000, *form, mongoTarget.second)
                                 : connection->queryStream(statement, std::nullopt, 1000);
        // Counts results from 0 to find the one in options.resultSet. With resultSet 1, the first
        // result's columns and rows are passed over, its completion raises the count to 1, and the
        // next columns open the file.
        int64_t result = 0;
        bool resultHasColumns = false;
        while (auto event = co_await stream.next()) {
            if (const auto* completed = event->asCompleted()) {
                // Fields left out by the other results don't concern this file.
                if (opened && result == options.resultSet) {
                    written.fieldsLeftOut += completed->command.fieldsLeftOut.value_or(0);
                }
                ++result;
                resultHasColumns = false;
                continue;
            }
            if (const auto* c = event->asColumns()) {
                if (resultHasColumns) {
                    ++result; // a new result set that came without a completion between
                }
                resultHasColumns = true;
                // An output opened up front keeps the caller's columns; the stream's own are then
                // ignored.
                if (result != options.resultSet || opened) {
                    continue;
                }
                QList<int> chosen = chosenPositions(positions, c->columns.size());
                QList<PGColumn> picked;
                for (int p : chosen) {
                    picked << c->columns[p];
                }
                co_await writer->push(openStep(out, chosen, picked));
                opened = true;
                continue;
            }
            const auto* rows = event->asRows();
            if (!rows || !rows->result || !opened || result != options.resultSet) {
                continue;
            }
            // Counted when the batch is handed over, ahead of the writing. The total is returned
            // only after the finish step and drain have succeeded.
            written.rows += rows->result->rowCount();
            co_await writer->push(batchStep(out, rows->result, progress));
        }
        // Also reached when options.resultSet lies past the last result with columns. If the
        // caller gave the columns, the output is already open, and a run without rows still makes
        // a file.
        if (!opened) {
            // The statement gave no result columns at all.
            throw noColumns();
        }
        co_await writer->push(finishStep(out));
        // Awaited inside the try, so an error it carries takes the same path as a failed query.
        co_await writer->drain();
    } catch (...) {
        // co_await isn't allowed in a handler, so the cleanup waits until after it.
        failure = std::current_exception();
    }
    if (failure) {
        // A failure of the stream: the temporary file goes before the caller hears of it.
        co_await writer->abandon();
        std::rethrow_exception(failure);
    }
    co_return written;
}

} // namespace velto::RowExporter
