/*
 * Turns failed libpq results and connection messages into PGError values and answers callers'
 * questions about them. Results are read field by field, and a field libpq lacks stays absent.
 * Connection failures offer only text, which is trimmed and whose repeated per-address blocks are
 * folded into one. The classifiers then work from the kind, the SQLSTATE or the message, since not
 * every error has all three. Equality and hashing cover the same fields, so equal errors hash
 * alike.
 */
#include "PGClient/PGError.h"

#include <QHashFunctions>
#include <QStringList>

#include <charconv>
#include <cstring>

namespace velto {

namespace {

// Null from libpq means the field wasn't sent. An empty text is kept as a present, empty string,
// so callers can tell the two apart.
std::optional<QString> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr) {
        return std::nullopt;
    }
    return QString::fromUtf8(value);
}

// Accepts a whole decimal number only: "42" and "+42" give 42, while "", "+", "42x" and a value
// too large for 64 bits give nothing.
std::optional<int64_t> integerField(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const char* begin = value;
    const char* end = value + std::strlen(value);
    // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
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

bool isWhiteSpace(char32_t c) {
    // The Unicode White_Space property.
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

PGError::PGError(Kind k, QString m) : kind(k), message(std::move(m)) {}

QString trimmingTrailingWhitespace(const QString& text) {
    qsizetype end = text.size();
    // Looking at single UTF-16 units is enough: no white space character lies above U+FFFF, so
    // half of a surrogate pair never matches and a pair is never split.
    while (end > 0 && isWhiteSpace(text.at(end - 1).unicode())) {
        --end;
    }
    return text.left(end);
}

PGError PGError::fromResult(const PGresult* result) {
    PGError e;
    e.sqlState = field(result, PG_DIAG_SQLSTATE);
    // Without a primary message the whole error text is used instead. libpq ends that text with a
    // newline, hence the trimming.
    if (auto primary = field(result, PG_DIAG_MESSAGE_PRIMARY)) {
        e.message = *primary;
    } else {
        e.message = trimmingTrailingWhitespace(QString::fromUtf8(PQresultErrorMessage(result)));
    }
    // The non-localized severity comes first because it reads the same whatever language the
    // server reports in; the localized one is only a fallback.
    e.severity = field(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!e.severity) {
        e.severity = field(result, PG_DIAG_SEVERITY);
    }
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
    // An absent SQLSTATE compares unequal to any text, so a result without one becomes `server`.
    e.kind = e.sqlState == QStringLiteral("57014") ? Kind::cancelled : Kind::server;
    return e;
}

PGError PGError::fromConnection(Kind kind, const PGconn* connection) {
    QString text = connection ? QString::fromUtf8(PQerrorMessage(connection)) : QString();
    // Trimming has to come before merging. The split takes away the newline between blocks, so a
    // newline left on the last block alone would make its ending differ and stop the merge.
    text = mergeConnectionAttempts(trimmingTrailingWhitespace(text));
    if (text.isEmpty()) {
        text = QStringLiteral("The connection failed without saying why");
    }
    return PGError(kind, text);
}

QString PGError::mergeConnectionAttempts(const QString& message) {
    static const QString prefix = QStringLiteral("connection to server at ");
    const QString separator = QStringLiteral("\n") + prefix;
    QStringList pieces = message.split(separator, Qt::KeepEmptyParts);
    // The split removed the prefix from every piece but the first. It is put back so that all
    // pieces parse alike.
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
        // A prefix not followed by a quoted host is a form without the host and address pair, so
        // there is nothing to fold.
        if (!piece.startsWith(prefix + QLatin1Char('"'))) {
            return message;
        }
        const qsizetype hostStart = prefix.size() + 1;
        const qsizetype hostEnd = piece.indexOf(QLatin1Char('"'), hostStart);
        if (hostEnd < 0 || piece.mid(hostEnd + 1, 2) != QStringLiteral(" (")) {
            return message;
        }
        // Skips the closing quote, the space and the opening parenthesis, three characters in all.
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
        // `rest` holds the port, the reason and any further lines, so one address that was refused
        // and another that timed out remain separate blocks.
        if (a.host != attempts.first().host || a.rest != attempts.first().rest) {
            return message;
        }
        addresses.push_back(a.address);
    }
    return prefix + QLatin1Char('"') + attempts.first().host + QStringLiteral("\" (") +
           addresses.join(QStringLiteral(", ")) + QLatin1Char(')') + attempts.first().rest;
}

QString PGError::description() const {
    QString text = message;
    if (sqlState) {
        text += QStringLiteral(" (SQLSTATE ") + *sqlState + QLatin1Char(')');
    }
    if (detail) {
        text += QStringLiteral("\nDETAIL: ") + *detail;
    }
    if (hint) {
        text += QStringLiteral("\nHINT: ") + *hint;
    }
    return text;
}

bool PGError::isConnectionError() const {
    if (kind == Kind::connectionFailed || kind == Kind::connectionLost) {
        return true;
    }
    // The remaining tests need a SQLSTATE; a timeout without one, for example, is not a connection
    // error.
    if (!sqlState) {
        return false;
    }
    // 08006 counts, but 08P01 is a protocol violation and says nothing about the connection being
    // gone.
    if (sqlState->startsWith(QStringLiteral("08")) && *sqlState != QStringLiteral("08P01")) {
        return true;
    }
    return *sqlState == QStringLiteral("57P01") || *sqlState == QStringLiteral("57P02") ||
           *sqlState == QStringLiteral("57P03");
}

bool PGError::isAuthenticationFailure() const {
    if (sqlState && sqlState->startsWith(QStringLiteral("28"))) {
        return true;
    }
    // Errors made by fromConnection carry no SQLSTATE, so a refused sign-in can be recognised
    // there only by its wording.
    const QString lower = message.toLower();
    return lower.contains(QStringLiteral("authentication failed")) ||
           lower.contains(QStringLiteral("no password supplied"));
}

// The pointer refers to `m_what`, so it holds until the next call of what() on this object or
// until the object is changed or destroyed.
const char* PGError::what() const noexcept {
    m_what = message.toStdString();
    return m_what.c_str();
}

// `m_what` is left out: it is only what() storage, and calling what() must not make two equal
// errors differ. A field added to PGError belongs here and in qHash.
bool PGError::operator==(const PGError& o) const {
    return kind == o.kind && message == o.message && severity == o.severity &&
           sqlState == o.sqlState && detail == o.detail && hint == o.hint &&
           position == o.position && internalPosition == o.internalPosition &&
           internalQuery == o.internalQuery && context == o.context && schemaName == o.schemaName &&
           tableName == o.tableName && columnName == o.columnName &&
           dataTypeName == o.dataTypeName && constraintName == o.constraintName;
}

size_t qHash(const PGError& e, size_t seed) {
    // The "1" in front keeps a present but empty text from hashing like an absent one.
    auto opt = [](const std::optional<QString>& s) {
        return s ? QStringLiteral("1") + *s : QString();
    };
    // An absent position hashes as -1. A clash with a real -1 would be harmless, as operator==
    // still tells them apart.
    return qHashMulti(seed, int(e.kind), e.message, opt(e.severity), opt(e.sqlState), opt(e.detail),
                      opt(e.hint), e.position.value_or(-1), e.internalPosition.value_or(-1),
                      opt(e.internalQuery), opt(e.context), opt(e.schemaName), opt(e.tableName),
                      opt(e.columnName), opt(e.dataTypeName), opt(e.constraintName));
}

} // namespace velto
