/*
 * Splits T-SQL scripts into batches, fills in parameters, and translates what the server reports
 * into the PostgreSQL-style tags and SQLSTATE codes used by the shared result and error types. The
 * functions that walk a text work on Unicode scalars, and batches, bind and verb all rely on
 * skipQuoted to step over comments, strings and quoted names, so nothing inside those is taken for
 * a separator, placeholder or keyword. The starting line that batches records for a batch is the
 * value errorPosition needs to turn a line reported within that batch into a position in the whole
 * script. Nothing here keeps state between calls.
 */
#include "MSSQLClient/MSSQLNames.h"

#include "ClientCore/PGError.h"
#include "ClientCore/StableHash.h"

#include <QRegularExpression>

#include <unicode/uchar.h>

#include <limits>

namespace velto::MSSQLNames {

namespace {

// One element per code point, so an index never lands inside a surrogate pair; an emoji counts as
// one here but as two in the QString.
std::u32string scalarsOf(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

// Copies the half-open range [from, to); the caller keeps both ends within the scalars.
QString textOf(const std::u32string& scalars, qsizetype from, qsizetype to) {
    return QString::fromUcs4(scalars.data() + from, to - from);
}

bool isWhitespace(char32_t c) {
    return QChar::isSpace(c);
}
bool isAlphabetic(char32_t c) {
    return u_isUAlphabetic(UChar32(c));
}
bool isASCIIDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
// `$`, `@` and `#` count as parts of a word, which is why bind leaves the `$1` in `a$1` alone.
bool isWordPart(char32_t c) {
    return isAlphabetic(c) || isASCIIDigit(c) || c == U'_' || c == U'@' || c == U'#' || c == U'$';
}

// False for an empty range. Comments count as content, so a batch holding only a comment is still
// kept.
bool hasNonWhitespace(const std::u32string& scalars, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (!isWhitespace(scalars[size_t(i)])) {
            return true;
        }
    }
    return false;
}

// None for text that is not a whole decimal number, and also for one that does not fit in 64 bits.
std::optional<int64_t> readSignedDecimal(const QString& word) {
    bool ok = false;
    const qlonglong value = word.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Returns the index just after the comment, string or quoted name that starts at `i`, or none when
// nothing of the kind starts there. A region left open runs to the end of the text. A result is
// always greater than `i`, so scanning loops advance.
std::optional<qsizetype> skipQuoted(const std::u32string& s, qsizetype i) {
    const qsizetype n = qsizetype(s.size());
    if (i < 0 || i >= n) {
        return std::nullopt;
    }
    const char32_t c = s[size_t(i)];
    const char32_t next = i + 1 < n ? s[size_t(i + 1)] : 0;
    if (c == U'-' && next == U'-') {
        for (qsizetype j = i + 2; j < n; ++j) {
            if (s[size_t(j)] == U'\n') {
                // Stops on the newline, not after it, so that batches still counts that line and
                // sees the start of the next one.
                return j;
            }
        }
        return n;
    }
    if (c == U'/' && next == U'*') {
        int depth = 1;
        qsizetype j = i + 2;
        while (j < n) {
            if (s[size_t(j)] == U'/' && j + 1 < n && s[size_t(j + 1)] == U'*') {
                ++depth;
                j += 2;
            } else if (s[size_t(j)] == U'*' && j + 1 < n && s[size_t(j + 1)] == U'/') {
                j += 2;
                if (--depth == 0) {
                    return j;
                }
            } else {
                ++j;
            }
        }
        return n;
    }
    char32_t close = 0;
    if (c == U'[') {
        close = U']';
    } else if (c == U'"' || c == U'\'') {
        close = c;
    } else {
        return std::nullopt;
    }
    qsizetype j = i + 1;
    while (j < n) {
        if (s[size_t(j)] == close) {
            // `'it''s'` is therefore one region of seven scalars. The same rule covers `]]` inside
            // brackets and `""` inside double quotes.
            if (j + 1 < n && s[size_t(j + 1)] == close) {
                j += 2; // doubled: stands for itself
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return n;
}

// Tells whether a single line is a batch separator and how often the batch before it runs. `GO`
// gives 1, `go 5 -- twice` gives 5, while `GO;`, `GO x` and `GO 1 2` give none and stay part of
// the script.
std::optional<int> goCount(const QString& line) {
    QString rest = line;
    const qsizetype comment = rest.indexOf(QLatin1String("--"));
    if (comment >= 0) {
        rest.truncate(comment);
    }
    const QStringList words =
        rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2 || words[0].toLower() != QLatin1String("go")) {
        return std::nullopt;
    }
    if (words.size() == 1) {
        return 1;
    }
    const std::optional<int64_t> count = readSignedDecimal(words[1]);
    if (!count) {
        return std::nullopt;
    }
    // The result is at least 1: `GO 0` and `GO -3` both give 1, and a count above the int range
    // becomes the largest int.
    return int(std::clamp<int64_t>(*count, 1, std::numeric_limits<int>::max()));
}

QList<Batch> batches(const QString& text) {
    const std::u32string s = scalarsOf(text);
    const qsizetype n = qsizetype(s.size());
    QList<Batch> result;
    int line = 0;
    qsizetype start = 0;
    int batchLine = 0;
    qsizetype i = 0;
    while (i < n) {
        // Separators are looked for only when the scan itself stands at a line start. A GO line
        // inside a multi-line string or block comment is jumped over and never tested.
        if (i == 0 || s[size_t(i - 1)] == U'\n') {
            qsizetype end = i;
            while (end < n && s[size_t(end)] != U'\n') {
                ++end;
            }
            if (const std::optional<int> count = goCount(textOf(s, i, end))) {
                if (hasNonWhitespace(s, start, i)) {
                    result.append(Batch{textOf(s, start, i), batchLine, *count});
                }
                // With GO on a last line that has no newline, `start` becomes `n`, which keeps the
                // append after the loop from adding the GO line as a batch.
                start = end < n ? end + 1 : n;
                batchLine = line + 1;
                i = end; // the newline is counted below
                if (i >= n) {
                    break;
                }
            }
        }
        if (const std::optional<qsizetype> after = skipQuoted(s, i)) {
            // Newlines inside the skipped region must be counted too, or every later batch would
            // record too low a starting line.
            for (qsizetype j = i; j < *after; ++j) {
                if (s[size_t(j)] == U'\n') {
                    ++line;
                }
            }
            i = std::max(*after, i + 1);
            continue;
        }
        if (s[size_t(i)] == U'\n') {
            ++line;
        }
        ++i;
    }
    if (start < n && hasNonWhitespace(s, start, n)) {
        result.append(Batch{textOf(s, start, n), batchLine, 1});
    }
    return result;
}

// Replaces `$1`, `$2` and so on with literals, since the values travel inside the batch text.
// Placeholders in strings, comments and quoted names are copied unchanged. Inserted values are not
// scanned again, so a value containing `$2` stays as it is.
QString bind(const QString& text, const QList<std::optional<QString>>& parameters) {
    const std::u32string s = scalarsOf(text);
    const qsizetype n = qsizetype(s.size());
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < n) {
        if (const std::optional<qsizetype> after = skipQuoted(s, i)) {
            out += textOf(s, i, *after);
            i = std::max(*after, i + 1);
            continue;
        }
        const char32_t c = s[size_t(i)];
        // The first digit must be 1 to 9, so `$0` is plain text and `number - 1` below cannot be
        // negative.
        const bool placeholder = c == U'$' && i + 1 < n && s[size_t(i + 1)] >= U'1' &&
                                 s[size_t(i + 1)] <= U'9' &&
                                 (i == 0 || !isWordPart(s[size_t(i - 1)]));
        if (!placeholder) {
            out += textOf(s, i, i + 1);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        // Takes all the digits, so `$12` is parameter 12 and not parameter 1 followed by a 2.
        while (end < n && isASCIIDigit(s[size_t(end)])) {
            ++end;
        }
        const QString digits = textOf(s, i + 1, end);
        bool ok = false;
        const qlonglong number = digits.toLongLong(&ok);
        // Digits too long for 64 bits fail the conversion and end in the same error as a number
        // beyond the list.
        if (!ok || number > parameters.size()) {
            throw PGError(PGError::Kind::server,
                          QStringLiteral("There is no parameter $") + digits);
        }
        const std::optional<QString>& value = parameters[qsizetype(number - 1)];
        if (!value) {
            out += QLatin1String("NULL");
        } else {
            QString quoted = *value;
            // Doubling the quotes keeps the value inside its literal: `O'Brien` becomes
            // `N'O''Brien'`. The N prefix makes it a Unicode literal, so characters outside the
            // database's code page survive.
            quoted.replace(QLatin1Char('\''), QLatin1String("''"));
            out += QLatin1String("N'") + quoted + QLatin1Char('\'');
        }
        i = end;
    }
    return out;
}

// Names the statement from its leading words, in upper case; empty when the text has no word
// outside comments and quotes. Only the first statement of a batch is considered.
QString verb(const QString& text) {
    const std::u32string s = scalarsOf(text);
    const qsizetype n = qsizetype(s.size());
    QStringList words;
    qsizetype i = 0;
    // Four words are enough for the longest prefixes handled below: `CREATE OR ALTER PROC` gives
    // `CREATE PROCEDURE`, and `CREATE UNIQUE CLUSTERED INDEX` gives `CREATE INDEX`.
    while (i < n && words.size() < 4) {
        if (const std::optional<qsizetype> after = skipQuoted(s, i)) {
            // Before the first word a comment is skipped; after it, any quoted region ends the
            // search, as in `UPDATE [t]`.
            if (!words.isEmpty()) {
                break;
            }
            i = std::max(*after, i + 1);
            continue;
        }
        const char32_t c = s[size_t(i)];
        if (isAlphabetic(c)) {
            qsizetype end = i + 1;
            while (end < n && isWordPart(s[size_t(end)])) {
                ++end;
            }
            words.append(textOf(s, i, end).toUpper());
            i = end;
            continue;
        }
        // Punctuation and digits ahead of the first word are passed over, so `(SELECT 1)` still
        // gives `SELECT`.
        if (words.isEmpty() || isWhitespace(c)) {
            ++i;
            continue;
        }
        break;
    }
    if (words.isEmpty()) {
        return QString();
    }
    const QString& first = words[0];
    if (first == QLatin1String("CREATE") || first == QLatin1String("ALTER") ||
        first == QLatin1String("DROP")) {
        static const QStringList modifiers{QStringLiteral("OR"), QStringLiteral("ALTER"),
                                           QStringLiteral("UNIQUE"), QStringLiteral("CLUSTERED"),
                                           QStringLiteral("NONCLUSTERED")};
        for (qsizetype k = 1; k < words.size(); ++k) {
            if (!modifiers.contains(words[k])) {
                const QString kind =
                    words[k] == QLatin1String("PROC") ? QStringLiteral("PROCEDURE") : words[k];
                return first + QLatin1Char(' ') + kind;
            }
        }
        return first;
    }
    if (first == QLatin1String("EXEC")) {
        return QStringLiteral("EXECUTE");
    }
    // `SAVE TRANSACTION` is T-SQL's way to set a savepoint, so it is reported under the PostgreSQL
    // verb.
    if (first == QLatin1String("SAVE")) {
        return QStringLiteral("SAVEPOINT");
    }
    return first;
}

// The command code from the server wins over the verb read from the text. A statement starting
// with `WITH` that inserts 3 rows arrives with code 195 and gives `INSERT 0 3`; with an unlisted
// code the verb stands.
PGCommandResult commandResult(uint16_t currentCommand, int64_t rowCount, const QString& verb) {
    QString chosen = verb;
    switch (currentCommand) {
    case 193:
    case 194:
        chosen = QStringLiteral("SELECT");
        break;
    case 195:
        chosen = QStringLiteral("INSERT");
        break;
    case 196:
        chosen = QStringLiteral("DELETE");
        break;
    case 197:
        chosen = QStringLiteral("UPDATE");
        break;
    case 279:
        chosen = QStringLiteral("MERGE");
        break;
    default:
        break;
    }
    QString tag;
    if (chosen == QLatin1String("INSERT")) {
        // PostgreSQL's INSERT tag carries an object id before the row count; the fixed 0 keeps
        // that shape.
        tag = QStringLiteral("INSERT 0 ") + QString::number(rowCount);
    } else if (chosen == QLatin1String("SELECT") || chosen == QLatin1String("UPDATE") ||
               chosen == QLatin1String("DELETE") || chosen == QLatin1String("MERGE")) {
        tag = chosen + QLatin1Char(' ') + QString::number(rowCount);
    } else if (chosen.isEmpty()) {
        tag = QStringLiteral("OK");
    } else {
        tag = chosen;
    }
    return PGCommandResult{tag, rowCount};
}

// Maps SQL Server error numbers to the nearest PostgreSQL SQLSTATE; none for a number not listed.
std::optional<QString> sqlState(int32_t number, const QString& text) {
    switch (number) {
    case 102:
    case 105:
    case 111:
    case 156:
    case 170:
        return QStringLiteral("42601");
    case 207:
        return QStringLiteral("42703");
    case 208:
        return QStringLiteral("42P01");
    case 220:
    case 232:
    case 8115:
        return QStringLiteral("22003");
    case 229:
    case 230:
    case 262:
    case 297:
    case 300:
    case 916:
        return QStringLiteral("42501");
    case 241:
    case 242:
    case 295:
        return QStringLiteral("22007");
    case 245:
    case 8114:
    case 8169:
        return QStringLiteral("22P02");
    case 515:
        return QStringLiteral("23502");
    case 547:
        // Error 547 covers several kinds of constraint, so only the message text tells them apart.
        // A text with none of these words gets the general integrity code 23000.
        if (text.contains(QLatin1String("FOREIGN KEY")) ||
            text.contains(QLatin1String("REFERENCE"))) {
            return QStringLiteral("23503");
        }
        if (text.contains(QLatin1String("CHECK"))) {
            return QStringLiteral("23514");
        }
        return QStringLiteral("23000");
    case 1205:
        return QStringLiteral("40P01");
    case 1222:
        return QStringLiteral("55P03");
    case 2601:
    case 2627:
        return QStringLiteral("23505");
    case 2628:
    case 8152:
        return QStringLiteral("22001");
    case 2714:
        return QStringLiteral("42P07");
    case 2812:
        return QStringLiteral("42883");
    case 3609:
    case 3998:
        return QStringLiteral("25P02");
    case 3902:
    case 3903:
        return QStringLiteral("25P01");
    case 3960:
        return QStringLiteral("40001");
    case 4060:
        return QStringLiteral("3D000");
    case 8134:
        return QStringLiteral("22012");
    case 18452:
    case 18456:
    case 18470:
    case 18486:
    case 18487:
    case 18488:
        return QStringLiteral("28000");
    default:
        return std::nullopt;
    }
}

// Gives the one-based position, in scalars, of the first visible character on the reported line.
// `text` must be the whole script, not just the batch. None when the line is below 1 or past the
// end.
std::optional<int64_t> errorPosition(int32_t messageLine, int batchLine, const QString& text) {
    if (messageLine < 1) {
        return std::nullopt;
    }
    const std::u32string s = scalarsOf(text);
    const qsizetype n = qsizetype(s.size());
    int64_t toSkip = int64_t(messageLine) + batchLine - 1;
    qsizetype i = 0;
    while (toSkip > 0) {
        while (i < n && s[size_t(i)] != U'\n') {
            ++i;
        }
        if (i >= n) {
            return std::nullopt;
        }
        ++i;
        --toSkip;
    }
    const qsizetype lineStart = i;
    while (i < n && (s[size_t(i)] == U' ' || s[size_t(i)] == U'\t' || s[size_t(i)] == U'\r')) {
        ++i;
    }
    if (i >= n || s[size_t(i)] == U'\n') {
        // A blank line has nothing to point at, so the position falls back to its start.
        i = lineStart;
    }
    return int64_t(i) + 1;
}

// SQL Server treats severity 20 and above as fatal and normally ends the session, so the error is
// reclassified; below that its kind is unchanged.
PGError batchFailure(PGError error, uint8_t severity) {
    if (severity >= 20) {
        error.kind = PGError::Kind::connectionLost;
    }
    return error;
}

QString serverDescription(int major, int minor, int build, int engineEdition) {
    const QString version = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(build);
    // The edition is checked before the major version because cloud engines do not follow the
    // boxed release numbers: edition 5 with version 12.0.2000 must not be shown as SQL Server
    // 2014.
    switch (engineEdition) {
    case 5:
        return QStringLiteral("Azure SQL Database ") + version;
    case 6:
    case 11:
        return QStringLiteral("Azure Synapse Analytics ") + version;
    case 8:
        return QStringLiteral("Azure SQL Managed Instance ") + version;
    case 9:
        return QStringLiteral("Azure SQL Edge ") + version;
    default:
        break;
    }
    const char* year = nullptr;
    switch (major) {
    case 11:
        year = "2012";
        break;
    case 12:
        year = "2014";
        break;
    case 13:
        year = "2016";
        break;
    case 14:
        year = "2017";
        break;
    case 15:
        year = "2019";
        break;
    case 16:
        year = "2022";
        break;
    case 17:
        year = "2025";
        break;
    default:
        break;
    }
    if (!year) {
        // An unlisted major version shows its number without a release year.
        return QStringLiteral("SQL Server ") + version;
    }
    return QStringLiteral("SQL Server ") + QLatin1String(year) + QLatin1Char(' ') + version;
}

// Lower-casing before hashing gives `dbo.Orders` and `DBO.ORDERS` the same id, whichever spelling
// the caller has.
uint32_t tableOID(const QString& schema, const QString& table) {
    return stableHash((schema + QLatin1Char('.') + table).toLower().toUtf8());
}

} // namespace velto::MSSQLNames
