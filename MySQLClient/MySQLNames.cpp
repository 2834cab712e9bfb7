/*
 * Translates between MySQL's texts and the forms the shared client code uses: table ids, version
 * numbers, statement verbs, command tags and SQL literals. The functions hold no state, so
 * whatever depends on the session, such as its quoting modes, is passed in and must match what the
 * server currently uses. Verbs come out of statementVerbs upper-cased, the spelling that
 * commandTag compares against. Parameters take a separate path from quoteString:
 * substituteParameters scans the text once and writes values as hex, which needs no escaping.
 */
#include "MySQLClient/MySQLNames.h"

#include "ClientCore/PGError.h"
#include "ClientCore/StableHash.h"
#include "sql/ExecutableComment.h"
#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"

#include <QList>

namespace velto::MySQLNames {

namespace {

bool isLetter(uint c) {
    return QChar::isLetter(char32_t(c));
}

// Runs `body` over the text's scalars: read in place when it has no surrogates (each unit
// is then one scalar), else from a UCS-4 copy (a lone surrogate reads as U+FFFD). Every
// statement of a commit passes here twice, and copying each one cost more than reading it.
template <typename Body>
auto withScalars(const QString& text, Body&& body) {
    // `body` is compiled for both char16_t and uint and must return the same type from each. Its
    // indexes count scalars, so in the copied case they don't match positions in `text`, and it
    // should slice only through the pointer it is given.
    for (const QChar c : text) {
        if (c.isSurrogate()) {
            const QList<uint> scalars = text.toUcs4();
            return body(scalars.constData(), scalars.size());
        }
    }
    return body(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

QString textOf(const char16_t* scalars, qsizetype count) {
    return QString(reinterpret_cast<const QChar*>(scalars), count);
}

QString textOf(const uint* scalars, qsizetype count) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars), count);
}

// The two overloads let the one generic body in substituteParameters copy from either form of the
// text. This one appends without a temporary string.
void append(QString& out, const char16_t* scalars, qsizetype count) {
    out.append(reinterpret_cast<const QChar*>(scalars), count);
}

void append(QString& out, const uint* scalars, qsizetype count) {
    out += textOf(scalars, count);
}

void appendParameterLiteral(QString& out, const std::optional<QString>& value) {
    if (!value) {
        out += QLatin1String("NULL");
        return;
    }
    // The space keeps a multibyte lead byte of the text before it from swallowing the
    // introducer: no client character set takes a space as a trail byte.
    static constexpr char digits[] = "0123456789abcdef";
    const QByteArray bytes = value->toUtf8();
    // The 13 counts the 12 characters of the opening and the closing quote, and each byte takes
    // two digits. An empty string becomes X'', which stays distinct from NULL.
    out.reserve(out.size() + 13 + 2 * bytes.size());
    out += QLatin1String(" _utf8mb4 X'");
    for (const char byte : bytes) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise give a
        // negative index. For example, é is C3 A9 in UTF-8 and is written as c3a9.
        out += QLatin1Char(digits[uint8_t(byte) >> 4]);
        out += QLatin1Char(digits[uint8_t(byte) & 0xF]);
    }
    out += QLatin1Char('\'');
}

} // namespace

// The id depends on the names alone, exactly as spelled, so it can be computed without asking the
// server. A different letter case gives a different input to the hash.
uint32_t tableOID(const QString& schema, const QString& table) {
    return stableHash((QStringLiteral("mysql:") + schema + QLatin1Char('.') + table).toUtf8());
}

namespace {

// MariaDB can put "5.5.5-" before its real version. "5.5.5-10.6.12-MariaDB" becomes
// "10.6.12-MariaDB"; with the prefix kept, the server would count as 5.5.5.
QString afterPrefix(const QString& version) {
    return version.startsWith(QLatin1String("5.5.5-")) ? version.mid(6) : version;
}

QString numericPrefix(const QString& rest) {
    qsizetype end = 0;
    while (end < rest.size() && (rest[end].isDigit() || rest[end] == QLatin1Char('.'))) {
        ++end;
    }
    return rest.left(end);
}

} // namespace

// Gives major * 10000 + minor * 100 + patch, so "8.0.36-log" is 80036 and "10.6.12-MariaDB" is
// 100612. Missing pieces count as 0, and a text that starts with no number yields 0.
int64_t serverVersionNumber(const QString& version) {
    const QStringList pieces =
        numericPrefix(afterPrefix(version)).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const int64_t weights[] = {10000, 100, 1};
    int64_t number = 0;
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        // Absurd pieces count 0 rather than overflow.
        int64_t value = pieces[i].toLongLong(&ok);
        // The bound keeps the weighted sum far below the int64_t limit: the largest piece times
        // 10000 is 10^13.
        if (!ok || value < 0 || value > 1'000'000'000) {
            value = 0;
        }
        number += value * weights[i];
    }
    return number;
}

QString serverVersionText(const QString& version) {
    const QString rest = afterPrefix(version);
    QString text = numericPrefix(rest);
    // The name is looked for in the whole remainder because numericPrefix has already cut it off.
    // Other suffixes are dropped, so "8.0.36-log" reads "8.0.36".
    if (rest.contains(QLatin1String("MariaDB"))) {
        text += QStringLiteral("-MariaDB");
    }
    return text;
}

namespace {

// The first word of a statement, upper-cased, read into an executable comment as the server
// reads it; none when it has no word.
QString firstWord(const QString& text, TextRange range, SQLModes modes) {
    const SQLLexer lexer(text, SQLDialect::mysql, modes);
    for (qsizetype at = range.lower; at < range.upper;) {
        const Token t = lexer.nextToken(at, false, true);
        if (t.isWord()) {
            // Tokens before the word are passed over, so "(SELECT 1)" gives SELECT. The end is
            // held to the range because the lexer sees the whole text and a token may reach past
            // it.
            return text.mid(t.lower(), std::min(t.upper(), range.upper) - t.lower()).toUpper();
        }
        if (t.kind == TokenKind::executableComment) {
            const std::optional<TextRange> runs = executableText(text, t, modes);
            const QString inner = runs ? firstWord(text, *runs, modes) : QString();
            if (!inner.isEmpty()) {
                return inner;
            }
        }
        at = t.upper();
    }
    return QString();
}

} // namespace

QStringList statementVerbs(const QString& text, SQLModes modes) {
    QStringList verbs;
    for (const SQLStatement& statement : StatementSplitter::split(text, SQLDialect::mysql, modes)) {
        const QString verb = firstWord(text, statement.bodyRange, modes);
        // A piece without a word adds nothing, so the list can be shorter than the list of
        // statements and its indexes need not match theirs.
        if (!verb.isEmpty()) {
            verbs.append(verb);
        }
    }
    return verbs;
}

PGCommandResult commandTag(const QString& verb, uint64_t affectedRows) {
    // Counts past 2^63 can't be told apart from noise; they are held at the largest.
    const int64_t n = affectedRows > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(affectedRows);
    const QString count = QString::number(n);
    QString tag;
    if (verb == QLatin1String("INSERT") || verb == QLatin1String("REPLACE")) {
        // The tags take PostgreSQL's form, in which INSERT carries a 0 before the count. REPLACE
        // is reported as an INSERT too, so three rows give "INSERT 0 3".
        tag = QStringLiteral("INSERT 0 ") + count;
    } else if (verb == QLatin1String("UPDATE") || verb == QLatin1String("DELETE")) {
        tag = verb + QLatin1Char(' ') + count;
    } else if (verb.isEmpty()) {
        tag = QStringLiteral("OK");
    } else {
        // Other verbs carry no count in the tag, but the number is still returned beside it.
        tag = verb;
    }
    return PGCommandResult{tag, n};
}

// The flag must match the session's NO_BACKSLASH_ESCAPES mode. For it's, the result is 'it''s'
// with the flag and 'it\'s' without it.
QString quoteString(const QString& text, bool noBackslashEscapes) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(QLatin1Char('\''));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\'') {
            out.append(noBackslashEscapes ? QLatin1String("''") : QLatin1String("\\'"));
        } else if (noBackslashEscapes) {
            // In this mode a backslash is an ordinary character, and escaping it would change the
            // value. This test therefore has to come before the backslash cases.
            out.append(c);
        } else if (u == '\\') {
            out.append(QLatin1String("\\\\"));
        } else if (u == 0) {
            out.append(QLatin1String("\\0"));
        } else if (u == '\n') {
            out.append(QLatin1String("\\n"));
        } else if (u == '\r') {
            out.append(QLatin1String("\\r"));
        } else if (u == 0x1A) {
            out.append(QLatin1String("\\Z"));
        } else {
            out.append(c);
        }
    }
    out.append(QLatin1Char('\''));
    return out;
}

QString parameterLiteral(const std::optional<QString>& value) {
    QString out;
    appendParameterLiteral(out, value);
    return out;
}

// Only markers outside quotes and comments are replaced. The scan never reads its own output, so a
// value containing "$2" is not expanded again. One parameter may be used several times, and unused
// ones are ignored.
QString substituteParameters(const QString& text, const QList<std::optional<QString>>& parameters,
                             bool noBackslashEscapes) {
    return withScalars(text, [&](const auto* s, qsizetype n) {
        QString out;
        out.reserve(text.size());
        qsizetype copiedFrom = 0; // s[copiedFrom, i) is still to be copied
        auto copyUpTo = [&](qsizetype end) {
            if (end > copiedFrom) {
                append(out, s + copiedFrom, end - copiedFrom);
            }
            copiedFrom = end;
        };
        auto isSpace = [](uint c) { return QChar::isSpace(char32_t(c)); };
        qsizetype i = 0;
        while (i < n) {
            const uint c = s[i];
            if (c == '\'' || c == '"' || c == '`') {
                qsizetype j = i + 1;
                while (j < n) {
                    // A backslash takes the next character with it, so \' doesn't end the string.
                    // Backtick names have no such escape. The jump may pass the end of the text,
                    // which is why `j` is clamped below.
                    if (s[j] == '\\' && c != '`' && !noBackslashEscapes) {
                        j += 2;
                        continue;
                    }
                    if (s[j] == c) {
                        // A doubled quote stands for one quote character inside the string, so the
                        // scan continues past both.
                        if (j + 1 < n && s[j + 1] == c) {
                            j += 2;
                            continue;
                        }
                        ++j;
                        break;
                    }
                    ++j;
                }
                i = std::min(j, n);
                continue;
            }
            // MySQL needs whitespace after the two dashes: in "5--$1" they are two minus signs,
            // and the parameter is still replaced.
            if (c == '#' || (c == '-' && i + 2 < n && s[i + 1] == '-' && isSpace(s[i + 2]))) {
                while (i < n && s[i] != '\n') {
                    ++i;
                }
                continue;
            }
            if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                qsizetype j = i + 2;
                while (j + 1 < n && !(s[j] == '*' && s[j + 1] == '/')) {
                    ++j;
                }
                i = j + 1 < n ? j + 2 : n;
                continue;
            }
            if (c == '$' && i + 1 < n && s[i + 1] >= '1' && s[i + 1] <= '9') {
                // A dollar sign may be part of a MySQL name, so the $1 in "col$1" is left as it
                // is.
                const bool standsAlone =
                    i == 0 || !(isLetter(s[i - 1]) || (s[i - 1] >= '0' && s[i - 1] <= '9') ||
                                s[i - 1] == '$' || s[i - 1] == '_');
                if (standsAlone) {
                    qsizetype j = i + 1;
                    uint64_t number = 0;
                    bool huge = false;
                    while (j < n && s[j] >= '0' && s[j] <= '9') {
                        // The limit leaves room for number * 10 + 9. Once it is passed the digits
                        // are still consumed, so the error shows the complete number.
                        if (number > (UINT64_MAX - 9) / 10) {
                            huge = true;
                        } else {
                            number = number * 10 + (s[j] - '0');
                        }
                        ++j;
                    }
                    if (huge || number > uint64_t(parameters.size())) {
                        throw PGError(PGError::Kind::server,
                                      QStringLiteral("There is no parameter $") +
                                          textOf(s + i + 1, j - i - 1));
                    }
                    copyUpTo(i);
                    // The first digit is 1 to 9, so `number` is at least 1 and the index never
                    // goes below 0.
                    appendParameterLiteral(out, parameters[qsizetype(number) - 1]);
                    // Moving past the marker keeps it out of the next copy. In "id=$1;" with the
                    // value 7, "id=" is copied, then _utf8mb4 X'37' is added with its leading
                    // space, and copying resumes at index 5 with ";".
                    copiedFrom = j;
                    i = j;
                    continue;
                }
            }
            ++i;
        }
        copyUpTo(n);
        return out;
    });
}

} // namespace velto::MySQLNames
