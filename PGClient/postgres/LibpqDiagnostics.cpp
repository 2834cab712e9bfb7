#include "PGClient/postgres/LibpqDiagnostics.h"

#include "PGClient/common/TextTrimming.h"

#include <QStringList>

#include <charconv>
#include <cstring>

namespace velto::libpq {

namespace {

std::optional<QString> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr) {
        return std::nullopt;
    }
    return QString::fromUtf8(value);
}

std::optional<int64_t> integerField(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const char* begin = value;
    const char* end = value + std::strlen(value);
    if (*begin == '+') {
        ++begin;
    }
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end || begin == end) {
        return std::nullopt;
    }
    return n;
}

// The primary message, or libpq's whole text when the server sent none.
QString primaryMessage(const PGresult* result) {
    if (auto primary = field(result, PG_DIAG_MESSAGE_PRIMARY)) {
        return *primary;
    }
    return trimmingTrailingWhitespace(QString::fromUtf8(PQresultErrorMessage(result)));
}

std::optional<QString> severity(const PGresult* result) {
    if (auto s = field(result, PG_DIAG_SEVERITY_NONLOCALIZED)) {
        return s;
    }
    return field(result, PG_DIAG_SEVERITY);
}

} // namespace

PGError errorFromResult(const PGresult* result) {
    PGError e(PGError::Kind::server, primaryMessage(result));
    e.sqlState = field(result, PG_DIAG_SQLSTATE);
    e.severity = severity(result);
    e.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    e.hint = field(result, PG_DIAG_MESSAGE_HINT);
    e.position = integerField(result, PG_DIAG_STATEMENT_POSITION);
    e.internalPosition = integerField(result, PG_DIAG_INTERNAL_POSITION);
    e.internalQuery = field(result, PG_DIAG_INTERNAL_QUERY);
    e.context = field(result, PG_DIAG_CONTEXT);
    e.schemaName = field(result, PG_DIAG_SCHEMA_NAME);
    e.tableName = field(result, PG_DIAG_TABLE_NAME);
    e.columnName = field(result, PG_DIAG_COLUMN_NAME);
    e.dataTypeName = field(result, PG_DIAG_DATATYPE_NAME);
    e.constraintName = field(result, PG_DIAG_CONSTRAINT_NAME);
    e.kind =
        e.sqlState == QStringLiteral("57014") ? PGError::Kind::cancelled : PGError::Kind::server;
    return e;
}

PGError errorFromConnection(PGError::Kind kind, const PGconn* connection) {
    QString text = connection ? QString::fromUtf8(PQerrorMessage(connection)) : QString();
    text = mergeConnectionAttempts(trimmingTrailingWhitespace(text));
    if (text.isEmpty()) {
        text = QStringLiteral("The connection failed without saying why");
    }
    return PGError(kind, text);
}

QString mergeConnectionAttempts(const QString& message) {
    static const QString prefix = QStringLiteral("connection to server at ");
    const QString separator = QStringLiteral("\n") + prefix;
    QStringList pieces = message.split(separator, Qt::KeepEmptyParts);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        pieces[i] = prefix + pieces[i];
    }
    if (pieces.size() < 2) {
        return message;
    }
    struct Attempt {
        QString host, address, rest;
    };
    QList<Attempt> attempts;
    for (const QString& piece : pieces) {
        if (!piece.startsWith(prefix + QLatin1Char('"'))) {
            return message;
        }
        const qsizetype hostStart = prefix.size() + 1;
        const qsizetype hostEnd = piece.indexOf(QLatin1Char('"'), hostStart);
        if (hostEnd < 0 || piece.mid(hostEnd + 1, 2) != QStringLiteral(" (")) {
            return message;
        }
        const qsizetype addressStart = hostEnd + 3;
        const qsizetype addressEnd = piece.indexOf(QLatin1Char(')'), addressStart);
        if (addressEnd < 0) {
            return message;
        }
        attempts.push_back({piece.mid(hostStart, hostEnd - hostStart),
                            piece.mid(addressStart, addressEnd - addressStart),
                            piece.mid(addressEnd + 1)});
    }
    QStringList addresses;
    for (const Attempt& a : attempts) {
        if (a.host != attempts.first().host || a.rest != attempts.first().rest) {
            return message;
        }
        addresses.push_back(a.address);
    }
    return prefix + QLatin1Char('"') + attempts.first().host + QStringLiteral("\" (") +
           addresses.join(QStringLiteral(", ")) + QLatin1Char(')') + attempts.first().rest;
}

PGNotice noticeFromResult(const PGresult* result) {
    PGNotice notice;
    notice.severity = severity(result).value_or(QStringLiteral("NOTICE"));
    notice.message = primaryMessage(result);
    notice.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    notice.hint = field(result, PG_DIAG_MESSAGE_HINT);
    notice.sqlState = field(result, PG_DIAG_SQLSTATE);
    return notice;
}

} // namespace velto::libpq
