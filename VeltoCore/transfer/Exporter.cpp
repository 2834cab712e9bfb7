#include "VeltoCore/transfer/Exporter.h"

#include "ClientCore/HeldConnection.h"
#include "ClientCore/PGError.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/ExportStreamWriter.h"
#include "VeltoCore/transfer/TransferFiles.h"
#include "VeltoCore/transfer/WriteBehind.h"
#include "VeltoCore/transfer/XLSXWriter.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QSaveFile>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include <unistd.h>

namespace velto::Exporter {

namespace {

// The PostgreSQL connection behind `connection`, and the held connection to pass on
// when it is a section's.
std::pair<std::shared_ptr<PGConnection>, std::shared_ptr<DatabaseConnection>>
postgresOf(const std::shared_ptr<DatabaseConnection>& connection) {
    if (auto pg = std::dynamic_pointer_cast<PGConnection>(connection)) {
        return {pg, nullptr};
    }
    if (auto held = std::dynamic_pointer_cast<HeldConnection>(connection)) {
        if (auto pg = std::dynamic_pointer_cast<PGConnection>(held->connection())) {
            return {pg, connection};
        }
    }
    return {nullptr, nullptr};
}

QString delimiterLiteral(QChar d) {
    return d == u'\t' ? QStringLiteral("E'\\t'") : SQLQuote::postgresLiteral(QString(d));
}

bool probesColumns(SQLDialect d) {
    return d == SQLDialect::postgres || d == SQLDialect::sqlite;
}

constexpr qsizetype kWriteSize = 262144;
// How many bytes arrive between two progress reports.
constexpr int64_t kProgressStep = 65536;

// The state a PostgreSQL run's chunk handler works on. The file and workbook are made and
// finished on the run's writer thread, and written on the connection's queue in between.
struct CopyState {
    RowExporter::Progress progress;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<ExportStreamWriter> writer;
    std::unique_ptr<CSVByteRecordReader> reader;
    std::unique_ptr<XLSXWriter> workbook;
    // Rows go to the file as they come (CSV and TSV unchanged into `passed`, the others
    // through the writer into `pending`), a quarter mebibyte at a time.
    QString destination;
    bool passThrough = false;
    bool atFileStart = true; ///< no row has reached the file yet
    char delimiter = ',';
    QByteArray pending;
    std::unique_ptr<char[]> passed;
    qsizetype passedSize = 0;
    // Bytes not yet given to the progress, which takes a lock: it hears of the first row at
    // once, so the run is seen under way, and then of the bytes in steps.
    int64_t unreported = 0;
    bool reportedAny = false;

    void writePending() {
        if (passedSize > 0) {
            TransferFiles::writeAll(*file, passed.get(), passedSize);
            passedSize = 0;
        }
        TransferFiles::writeAll(*file, pending.constData(), pending.size());
        pending.resize(0);
    }

    // Copies a row into `passed`, writing the buffer first when the row would not fit and
    // a row as big as the buffer on its own; answers how many bytes went to the file.
    qsizetype passOn(const char* data, qsizetype length) {
        qsizetype written = 0;
        if (passedSize + length > kWriteSize) {
            if (passedSize > 0) {
                written = passedSize;
                TransferFiles::writeAll(*file, passed.get(), passedSize);
                passedSize = 0;
            }
            if (length >= kWriteSize) {
                TransferFiles::writeAll(*file, data, length);
                return written + length;
            }
        }
        std::memcpy(passed.get() + passedSize, data, size_t(length));
        passedSize += length;
        return written;
    }

    void report(int64_t bytes) {
        unreported += bytes;
        if (unreported >= kProgressStep || !reportedAny) {
            reportedAny = true;
            progress(std::exchange(unreported, 0));
        }
    }

    // An uncommitted save file, the workbook's too, removes its temporary file.
    void discard() {
        file.reset();
        workbook.reset();
    }
};

// COPY leaves a value that begins with U+FEFF bare; first in the file, our import and many
// readers drop it as a byte-order mark. The field rule quotes it, and so does this, for the
// first field of the first row COPY sent (whole: COPY hands rows one at a time). Bare, that
// field holds no quote, delimiter or line end.
QByteArray quotedLeadingBOM(QByteArrayView row, char delimiter) {
    if (!row.startsWith("\xEF\xBB\xBF")) {
        return {};
    }
    qsizetype end = 0;
    while (end < row.size() && row[end] != delimiter && row[end] != '\n' && row[end] != '\r') {
        ++end;
    }
    QByteArray out;
    out.reserve(row.size() + 2);
    out += '"';
    out += row.first(end);
    out += '"';
    out += row.sliced(end);
    return out;
}

// Made outside the coroutine: g++ 12 mishandles the captures of a lambda made inside a
// co_await expression.
std::function<void()> finishStep(std::shared_ptr<CopyState> state) {
    return [state = std::move(state)] {
        // The last bytes' report comes first: a stop requested by now still discards.
        if (state->unreported > 0) {
            state->progress(std::exchange(state->unreported, 0));
        }
        if (state->workbook) {
            XLSXWriter& workbook = *state->workbook;
            state->reader->finish([&workbook](const CSVByteRecordReader::Cell* cells, qsizetype n) {
                workbook.addUTF8Row(cells, n);
            });
            state->workbook->finish();
            state->workbook.reset();
            return;
        }
        state->writePending();
        TransferFiles::writeAll(*state->file, state->writer->finish());
        if (!state->file->commit()) {
            throw TransferFiles::fileError(*state->file);
        }
        state->file.reset();
    };
}

} // namespace

QString strippedStatement(const QString& statement) {
    qsizetype end = statement.size();
    while (end > 0 && (statement[end - 1].isSpace() || statement[end - 1] == u';')) {
        --end;
    }
    return statement.left(end);
}

QString sqlLiteralExpression(const QString& reference) {
    const QString t = reference + QStringLiteral("::text");
    const QString test = QStringLiteral("strpos(%1, chr(10)) + strpos(%1, chr(13)) + strpos(%1, "
                                        "chr(1)) + strpos(%1, chr(2))")
                             .arg(t);
    QString x = t;
    x = QStringLiteral("replace(%1, chr(92), chr(92) || chr(92))").arg(x);
    x = QStringLiteral("replace(%1, chr(39), chr(39) || chr(39))").arg(x);
    const std::pair<int, const char*> pairs[] = {{10, "n"}, {13, "r"}, {1, "001"}, {2, "002"}};
    for (const auto& [code, replacement] : pairs) {
        x = QStringLiteral("replace(%1, chr(%2), chr(92) || '%3')")
                .arg(x, QString::number(code), QString::fromLatin1(replacement));
    }
    return QStringLiteral("(CASE WHEN %1 IS NULL THEN 'NULL' WHEN %2 > 0 THEN 'E' || chr(39) || "
                          "%3 || chr(39) ELSE quote_literal(%1) END)")
        .arg(t, test, x);
}

QString copyOutStatement(const QString& statement, qsizetype columnCount,
                         const QList<int>& positions, const QStringList& names,
                         const ExportOptions& options) {
    QStringList aliases;
    for (qsizetype i = 1; i <= columnCount; ++i) {
        aliases << u'c' + QString::number(i);
    }
    const QString source = QStringLiteral("(\n") + statement + QStringLiteral("\n) AS q(") +
                           aliases.join(QStringLiteral(", ")) + u')';
    QStringList select;
    QStringList values;
    for (int k : positions) {
        const QString ref = QStringLiteral("q.c") + QString::number(k + 1);
        select << ref + QStringLiteral(" AS ") + SQLQuote::quotedIdentifier(names.value(k));
        values << sqlLiteralExpression(ref);
    }
    const QString list = select.join(QStringLiteral(", "));
    const QString lineOptions = QStringLiteral("(FORMAT csv, QUOTE E'\\x01', DELIMITER E'\\x02')");
    switch (options.format) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        QStringList copy{QStringLiteral("FORMAT csv")};
        copy << QStringLiteral("DELIMITER ") + delimiterLiteral(options.format == ExportFormat::tsv
                                                                    ? QChar(u'\t')
                                                                    : options.delimiter);
        if (options.header) {
            copy << QStringLiteral("HEADER");
        }
        if (!options.nullText.isEmpty()) {
            copy << QStringLiteral("NULL ") + SQLQuote::postgresLiteral(options.nullText);
        }
        return QStringLiteral("COPY (SELECT ") + list + QStringLiteral(" FROM ") + source +
               QStringLiteral(") TO STDOUT WITH (") + copy.join(QStringLiteral(", ")) + u')';
    }
    case ExportFormat::xlsx:
        return QStringLiteral("COPY (SELECT ") + list + QStringLiteral(" FROM ") + source +
               QStringLiteral(") TO STDOUT WITH (FORMAT csv)");
    case ExportFormat::json:
    case ExportFormat::jsonLines:
        // The text format: the server spent less time per row than with CSV's quoting, and a
        // json column's own line break arrives escaped instead of splitting the row.
        return QStringLiteral("COPY (SELECT row_to_json(r) FROM (SELECT ") + list +
               QStringLiteral(" FROM ") + source + QStringLiteral(") AS r) TO STDOUT");
    case ExportFormat::sql:
        return QStringLiteral("COPY (SELECT '(' || ") +
               values.join(QStringLiteral(" || ', ' || ")) + QStringLiteral(" || ')' FROM ") +
               source + QStringLiteral(") TO STDOUT WITH ") + lineOptions;
    }
    return {};
}

QCoro::Task<QList<PGColumn>> resultColumns(QString statement,
                                           std::shared_ptr<DatabaseConnection> connection) {
    const QString probe = QStringLiteral("SELECT * FROM (\n") + statement +
                          QStringLiteral("\n) AS velto_export LIMIT 0");
    PGStatementResult result = co_await connection->query(probe);
    co_return result.columns;
}

QCoro::Task<RowExporter::Written> exportRows(QString statement, std::optional<QList<int>> columns,
                                             ExportOptions options, QString destination,
                                             std::shared_ptr<DatabaseConnection> connection,
                                             RowExporter::Progress progress) {
    const QString stripped = strippedStatement(statement);
    if (!probesColumns(options.dialect)) {
        auto direct = RowExporter::exportRows(stripped, columns, std::nullopt, options, destination,
                                              connection, progress);
        co_return co_await std::move(direct);
    }
    auto probing = resultColumns(stripped, connection);
    QList<PGColumn> all = co_await std::move(probing);
    const QList<int> positions = RowExporter::chosenPositions(columns, all.size());
    QList<PGColumn> chosen;
    for (int p : positions) {
        chosen << all[p];
    }
    const auto target = postgresOf(connection);
    const std::shared_ptr<PGConnection> pg = target.first;
    const std::shared_ptr<DatabaseConnection> held = target.second;
    if (!pg) {
        auto probed = RowExporter::exportRows(stripped, positions, chosen, options, destination,
                                              connection, progress);
        co_return co_await std::move(probed);
    }

    QStringList names;
    for (const PGColumn& c : all) {
        names << c.name;
    }
    const QString copy = copyOutStatement(stripped, all.size(), positions, names, options);
    auto state = std::make_shared<CopyState>();
    state->progress = progress;
    auto writer = WriteBehind::start([state] { state->discard(); });
    const auto open = [state, options, chosen] {
        if (options.format == ExportFormat::xlsx) {
            state->workbook =
                std::make_unique<XLSXWriter>(chosen, options.header, state->destination);
            state->reader = std::make_unique<CSVByteRecordReader>(QChar(u','));
            return;
        }
        state->file = std::make_unique<QSaveFile>(state->destination);
        if (!state->file->open(QIODevice::WriteOnly)) {
            throw TransferFiles::fileError(*state->file);
        }
        if (options.format == ExportFormat::sql) {
            QStringList chosenNames;
            for (const PGColumn& c : chosen) {
                chosenNames << c.name;
            }
            state->writer = std::make_unique<InsertWriter>(options, chosenNames);
        } else if (options.format == ExportFormat::json ||
                   options.format == ExportFormat::jsonLines) {
            state->writer =
                std::make_unique<CopyTextJSONWriter>(options.format == ExportFormat::json);
        } else {
            state->writer = std::make_unique<PassThroughWriter>();
        }
        TransferFiles::writeAll(*state->file, state->writer->prologue());
        state->passThrough =
            options.format == ExportFormat::csv || options.format == ExportFormat::tsv;
        state->delimiter =
            options.format == ExportFormat::tsv ? '\t' : options.delimiter.toLatin1();
        if (state->passThrough) {
            state->passed = std::make_unique_for_overwrite<char[]>(size_t(kWriteSize));
        } else {
            state->pending.reserve(kWriteSize + 65536);
        }
    };
    state->destination = destination;
    co_await writer->push(open);
    co_await writer->drain();
    // Runs on the connection's queue, one chunk at a time. The file is synced once, by the save
    // file's commit when it is complete.
    auto consumer = [state](const char* data, int length) {
        state->report(length);
        if (state->workbook) {
            XLSXWriter& workbook = *state->workbook;
            state->reader->feed(QByteArrayView(data, length),
                                [&workbook](const CSVByteRecordReader::Cell* cells, qsizetype n) {
                                    workbook.addUTF8Row(cells, n);
                                });
            return;
        }
        if (state->passThrough) {
            if (std::exchange(state->atFileStart, false)) {
                const QByteArray quoted =
                    quotedLeadingBOM(QByteArrayView(data, length), state->delimiter);
                if (!quoted.isEmpty()) {
                    state->passOn(quoted.constData(), quoted.size());
                    return;
                }
            }
            state->passOn(data, length);
        } else {
            state->writer->transformInto(state->pending, data, length);
            if (state->pending.size() >= kWriteSize) {
                state->writePending();
            }
        }
    };
    int64_t count = 0;
    std::exception_ptr failure;
    try {
        count = co_await pg->copyOut(copy, consumer, held);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The temporary file goes before the caller hears of the failure.
        co_await writer->abandon();
        std::rethrow_exception(failure);
    }
    co_await writer->push(finishStep(state));
    co_await writer->drain();
    co_return RowExporter::Written{count};
}

} // namespace velto::Exporter
