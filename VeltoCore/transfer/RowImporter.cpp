#include "VeltoCore/transfer/RowImporter.h"

#include "VeltoCore/transfer/CSVRecordReader.h"
#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>

#include <cmath>
#include <exception>

namespace velto::RowImporter {

namespace {

constexpr int kDocumentsPerStatement = 500;

using Record = CSVRecordReader::Record;

// Records of the source one batch at a time; the header record is dropped.
struct Batcher {
    Source source;
    CSVRecordReader reader;
    bool headerPending = false;
    bool ended = false;
    QList<Record> ready;
    qsizetype at = 0;

    // The next record, or none at the end of the file.
    std::optional<Record> next() {
        for (;;) {
            while (at < ready.size()) {
                Record r = std::move(ready[at++]);
                if (headerPending) {
                    headerPending = false;
                    continue;
                }
                return r;
            }
            ready.clear();
            at = 0;
            if (ended) {
                return std::nullopt;
            }
            if (std::optional<QByteArray> chunk = source()) {
                ready = reader.feed(*chunk);
            } else {
                ended = true;
                ready = reader.finish();
            }
        }
    }
};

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

QCoro::Task<void> send(std::shared_ptr<DatabaseConnection> c, QString sql,
                       QList<std::optional<QString>> parameters) {
    StatementParameters p = std::move(parameters);
    auto running = c->query(sql, p);
    co_await running;
}

QCoro::Task<void> sendText(std::shared_ptr<DatabaseConnection> c, QString sql) {
    auto running = c->queryAll(sql);
    co_await running;
}

struct RowsJob {
    QString head;
    int columns = 0;
    int perStatement = 1;
    SQLDialect dialect = SQLDialect::postgres;
    std::shared_ptr<Batcher> batcher;
};

QCoro::Task<int64_t> runRows(std::shared_ptr<DatabaseConnection> held,
                             std::shared_ptr<RowsJob> job) {
    auto asking = held->transactionStatus();
    const PGTransactionStatus status = co_await asking;
    const bool own = status == PGTransactionStatus::idle;
    if (own) {
        auto beginning =
            sendText(held, job->dialect == SQLDialect::mssql ? QStringLiteral("BEGIN TRANSACTION")
                                                             : QStringLiteral("BEGIN"));
        co_await std::move(beginning);
    }
    std::exception_ptr failure;
    int64_t count = 0;
    try {
        QList<Record> batch;
        batch.reserve(job->perStatement);
        for (;;) {
            std::optional<Record> record = job->batcher->next();
            if (record) {
                batch << std::move(*record);
            }
            if (batch.isEmpty() || (record && batch.size() < job->perStatement)) {
                if (!record) {
                    break;
                }
                continue;
            }
            QList<std::optional<QString>> parameters;
            const QString sql = statementOf(job->head, batch, job->columns, parameters);
            auto sending = send(held, sql, std::move(parameters));
            co_await std::move(sending);
            count += batch.size();
            batch.clear();
            if (!record) {
                break;
            }
        }
        if (own) {
            auto committing = sendText(held, QStringLiteral("COMMIT"));
            co_await std::move(committing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (own) {
            try {
                auto rolling = sendText(held, QStringLiteral("ROLLBACK"));
                co_await std::move(rolling);
            } catch (...) {
                // The first failure is the one the user needs to see.
            }
        }
        std::rethrow_exception(failure);
    }
    co_return count;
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
    job->batcher = std::make_shared<Batcher>();
    job->batcher->source = std::move(source);
    job->batcher->reader = CSVRecordReader(delimiter);
    job->batcher->headerPending = hasHeader;
    auto body = [job](std::shared_ptr<DatabaseConnection> held) { return runRows(held, job); };
    auto section = connection->withExclusiveSection(body);
    co_return co_await section;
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
    const QString target = QStringLiteral("db.getSiblingDB(") +
                           SQLQuote::literal(database, SQLDialect::mongodb) +
                           QStringLiteral(").getCollection(") +
                           SQLQuote::literal(collection, SQLDialect::mongodb) + u')';
    auto batcher = std::make_shared<Batcher>();
    batcher->source = std::move(source);
    batcher->reader = CSVRecordReader(delimiter);
    batcher->headerPending = hasHeader;
    BSONArray documents;
    int64_t count = 0;
    for (;;) {
        std::optional<Record> record = batcher->next();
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
        auto sending = connection->query(sql);
        co_await sending;
        count += int64_t(documents.size());
        documents.clear();
        if (!record) {
            break;
        }
    }
    co_return count;
}

} // namespace velto::RowImporter
