/*
 * Turns libpq results and connection messages into PGError and PGNotice values. Results are read
 * field by field through small helpers that copy the text, so the values outlive the PGresult,
 * which stays the caller's to clear. Connection failures offer only text, which is trimmed, merged
 * across addresses and then searched for a known refusal. withoutPasswords is a separate step for
 * the caller: it finds where passwords stand in the connection string and masks the quoted pieces
 * of a message that overlap them.
 */
#include "PGClient/LibpqDiagnostics.h"

#include "ClientCore/TextTrimming.h"
#include "PGClient/LibpqLibrary.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velto::libpq {

namespace {

// A missing field gives nothing, while a field sent empty stays an empty string.
std::optional<QString> field(const PGresult* result, int code) {
    const char* value = pq().PQresultErrorField(result, code);
    if (value == nullptr) {
        return std::nullopt;
    }
    return QString::fromUtf8(value);
}

// Accepts a whole decimal number or nothing: "12" gives 12, while "12x", an empty field and a
// value beyond 64 bits give nullopt.
std::optional<int64_t> integerField(const PGresult* result, int code) {
    const char* value = pq().PQresultErrorField(result, code);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const char* begin = value;
    const char* end = value + std::strlen(value);
    // from_chars rejects a leading plus sign, so it is stepped over; a lone "+" then fails the
    // begin == end test.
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
    return trimmingTrailingWhitespace(QString::fromUtf8(pq().PQresultErrorMessage(result)));
}

std::optional<QString> severity(const PGresult* result) {
    // The plain severity may be translated to the server's language, so the untranslated one is
    // preferred. Servers before 9.6 don't send it, hence the fallback.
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
    // Needs sqlState filled in above. 57014 is query_canceled, which the server also reports for a
    // statement timeout, so that arrives as cancelled too.
    e.kind =
        e.sqlState == QStringLiteral("57014") ? PGError::Kind::cancelled : PGError::Kind::server;
    return e;
}

PGError errorFromConnection(PGError::Kind kind, const PGconn* connection) {
    // Without a connection pq() isn't called, so this works even when the library could not be
    // opened; the fallback text below then applies.
    QString text = connection ? QString::fromUtf8(pq().PQerrorMessage(connection)) : QString();
    // Trimming has to come first: a newline left at the end of the last attempt would make it
    // differ from the others and stop the merge.
    text = mergeConnectionAttempts(trimmingTrailingWhitespace(text));
    if (text.isEmpty()) {
        text = QStringLiteral("The connection failed without saying why");
    }
    PGError error(kind, text);
    error.sqlState = connectionRefusalState(text);
    return error;
}

std::optional<QString> connectionRefusalState(const QString& message) {
    // The server refuses by its access rules with SQLSTATE 28000, as it refuses a sign-in,
    // but libpq keeps a start-up error's fields to itself and hands on only its text.
    static const QLatin1String refusals[] = {
        QLatin1String("FATAL:  no pg_hba.conf entry for "),
        QLatin1String("FATAL:  pg_hba.conf rejects "),
    };
    // Searches the whole text, since libpq puts the server address before the server's words. The
    // match is exact, two spaces and English wording included.
    for (const QLatin1String& refusal : refusals) {
        if (message.contains(refusal)) {
            return QStringLiteral("28000");
        }
    }
    return std::nullopt;
}

// Attempts on "db" (A) and "db" (B) that end alike become one block with "db" (A, B). The merge is
// all or nothing: an attempt with an unexpected form, another host or another reason returns the
// message unchanged, so no reason is lost.
QString mergeConnectionAttempts(const QString& message) {
    static const QString prefix = QStringLiteral("connection to server at ");
    const QString separator = QStringLiteral("\n") + prefix;
    QStringList pieces = message.split(separator, Qt::KeepEmptyParts);
    // split removes the separator with the prefix in it, so later pieces get the prefix back; the
    // first one still has its own.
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
        // Also turns away a first piece about a Unix socket, which libpq words differently.
        if (!piece.startsWith(prefix + QLatin1Char('"'))) {
            return message;
        }
        const qsizetype hostStart = prefix.size() + 1;
        const qsizetype hostEnd = piece.indexOf(QLatin1Char('"'), hostStart);
        if (hostEnd < 0 || piece.mid(hostEnd + 1, 2) != QStringLiteral(" (")) {
            return message;
        }
        // Steps over the closing quote, the space and the opening parenthesis.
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
        // rest holds the port and the reason, so both must agree with the first attempt.
        if (a.host != attempts.first().host || a.rest != attempts.first().rest) {
            return message;
        }
        addresses.push_back(a.address);
    }
    return prefix + QLatin1Char('"') + attempts.first().host + QStringLiteral("\" (") +
           addresses.join(QStringLiteral(", ")) + QLatin1Char(')') + attempts.first().rest;
}

namespace {

// A half-open range of positions in the connection string: begin is inside, end is not.
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// Where passwords stand in a libpq connection string: the password of a URI's user
// information, a password= query parameter, or a password= keyword's value. An unquoted
// keyword value runs to the end: libpq reads a password with a space as a value and
// more words, and quotes those words in its messages.
QList<Span> passwordSpans(const QString& text) {
    QList<Span> spans;
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    const bool uri =
        scheme > 0 && (text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
                       text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive));
    if (uri) {
        const qsizetype start = scheme + 3;
        qsizetype at = start;
        // Stops at the first @ or slash, so an @ in the path or query isn't taken for the end of
        // the user information.
        while (at < text.size() && text[at] != u'@' && text[at] != u'/') {
            ++at;
        }
        if (at < text.size() && text[at] == u'@') {
            const qsizetype colon = text.indexOf(u':', start);
            if (colon >= 0 && colon < at) {
                spans.push_back({colon + 1, at});
            }
        }
        const qsizetype query = text.indexOf(u'?');
        if (query >= 0) {
            qsizetype pos = query + 1;
            while (pos < text.size()) {
                qsizetype next = text.indexOf(u'&', pos);
                if (next < 0) {
                    next = text.size();
                }
                const QStringView pair = QStringView(text).mid(pos, next - pos);
                if (pair.startsWith(QLatin1String("password="))) {
                    // 9 is the length of "password=". The value is kept as written,
                    // percent-encoding included, because libpq quotes it in that form.
                    spans.push_back({pos + 9, next});
                }
                pos = next + 1;
            }
        }
        return spans;
    }
    qsizetype pos = 0;
    // Finds the word inside longer keywords too, so the value of sslpassword is covered as well.
    while ((pos = text.indexOf(QLatin1String("password"), pos)) >= 0) {
        qsizetype i = pos + 8;
        // Moves past the word before the test for an equals sign, or continue would find the same
        // place forever.
        pos = i;
        while (i < text.size() && text[i].isSpace()) {
            ++i;
        }
        if (i >= text.size() || text[i] != u'=') {
            continue;
        }
        ++i;
        while (i < text.size() && text[i].isSpace()) {
            ++i;
        }
        // Stays at the end of the text for an unquoted value and for a quote that is never closed.
        qsizetype end = text.size();
        if (i < text.size() && text[i] == u'\'') {
            for (qsizetype j = i + 1; j < text.size(); ++j) {
                if (text[j] == u'\\') {
                    // A backslash escapes the next character, so an escaped quote doesn't end the
                    // value.
                    ++j;
                } else if (text[j] == u'\'') {
                    // The span includes both quotes: in password='a b' it runs from 9 to 14.
                    end = j + 1;
                    break;
                }
            }
        }
        spans.push_back({i, end});
        pos = end;
    }
    return spans;
}

const QString kMask = QStringLiteral("•••");

// The quoted piece with every part that stands inside a password span masked: each
// run of hidden characters becomes one mask.
QString maskPiece(const QString& piece, const QString& text, const QList<Span>& spans,
                  const std::optional<QString>& password) {
    QString out = piece;
    if (!spans.isEmpty() && !piece.isEmpty()) {
        // A piece may occur several times in the connection string, so the search goes on,
        // overlapping matches included, until an occurrence touches a password.
        for (qsizetype at = text.indexOf(piece); at >= 0; at = text.indexOf(piece, at + 1)) {
            // Maps position i of the piece to at + i in the connection string and tests it against
            // the spans.
            auto hidden = [&](qsizetype i) {
                return std::any_of(spans.begin(), spans.end(), [&](const Span& span) {
                    return at + i >= span.begin && at + i < span.end;
                });
            };
            QString masked;
            bool any = false;
            for (qsizetype i = 0; i < piece.size(); ++i) {
                if (!hidden(i)) {
                    // Writes the mask at the start of a hidden run and nothing for the rest of it,
                    // so the password's length doesn't show.
                    masked += piece[i];
                } else if (i == 0 || !hidden(i - 1)) {
                    masked += kMask;
                    any = true;
                }
            }
            if (any) {
                out = masked;
                break;
            }
        }
    }
    // Covers a password given apart from the connection string. The empty case must be skipped,
    // since replacing an empty string would insert a mask between the characters.
    if (password && !password->isEmpty()) {
        out.replace(*password, kMask);
    }
    return out;
}

} // namespace

// Walks the message from one pair of double quotes to the next. Text outside the pairs is copied
// as it stands, the quotes are kept, and what lies between them goes through maskPiece.
QString withoutPasswords(const QString& message, const std::optional<QString>& connectionString,
                         const std::optional<QString>& password) {
    const QString text = connectionString.value_or(QString());
    const QList<Span> spans = passwordSpans(text);
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = message.indexOf(u'"', pos);
        const qsizetype close = open < 0 ? -1 : message.indexOf(u'"', open + 1);
        // No further complete pair: the rest is appended and the walk ends.
        if (close < 0) {
            out += message.mid(pos);
            return out;
        }
        out += message.mid(pos, open + 1 - pos);
        out += maskPiece(message.mid(open + 1, close - open - 1), text, spans, password);
        out += u'"';
        pos = close + 1;
    }
}

PGNotice noticeFromResult(const PGresult* result) {
    PGNotice notice;
    // A notice needs a severity to show, so NOTICE stands in when the server sent none.
    notice.severity = severity(result).value_or(QStringLiteral("NOTICE"));
    notice.message = primaryMessage(result);
    notice.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    notice.hint = field(result, PG_DIAG_MESSAGE_HINT);
    notice.sqlState = field(result, PG_DIAG_SQLSTATE);
    return notice;
}

} // namespace velto::libpq
