// The writes PostgreSQL's read-only mode lets through, found in a text so that a read-only
// connection can refuse them itself: the large-object functions that change or create
// objects (and lo_export, which writes a server file), COPY to or from a program and COPY to
// a server file, and ALTER SYSTEM. Function bodies and dynamic SQL are read too: a DO block's
// or a string's text is scanned as SQL, a few levels deep.

#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::Tok;
using analysis::TokenKind;

// Bodies inside bodies: deep enough for DO … EXECUTE '…', shallow enough for any paste.
constexpr int kMaxDepth = 4;

const QSet<QString>& largeObjectWrites() {
    static const QSet<QString> names = {"lo_unlink",   "lo_import",     "lo_export", "lo_create",
                                        "lo_creat",    "lo_from_bytea", "lo_put",    "lowrite",
                                        "lo_truncate", "lo_truncate64"};
    return names;
}

// A U&"…" name's text with its \XXXX and \+XXXXXX escapes read (with `escape` in place of
// the backslash when UESCAPE names another).
QString unicodeEscaped(const QString& body, QChar escape) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != escape) {
            out += c;
            continue;
        }
        if (i + 1 < body.size() && body.at(i + 1) == escape) {
            out += escape;
            ++i;
            continue;
        }
        const bool wide = i + 1 < body.size() && body.at(i + 1) == u'+';
        const qsizetype digits = wide ? 6 : 4;
        const qsizetype from = i + (wide ? 2 : 1);
        bool ok = false;
        const uint code = body.mid(from, digits).toUInt(&ok, 16);
        if (!ok || from + digits > body.size()) {
            out += c; // not an escape PostgreSQL would take: the name stays as written
            continue;
        }
        const char32_t scalar = char32_t(code);
        out += QString::fromUcs4(&scalar, 1);
        i = from + digits - 1;
    }
    return out;
}

bool isName(TokenKind kind) {
    return analysis::isWord(kind) || kind == TokenKind::quotedIdentifier;
}

bool isWordToken(const QString& text, const Tok& t, const char* word) {
    return analysis::isWord(t.kind) &&
           analysis::textOf(text, t).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A name as PostgreSQL folds it: words lower-cased, quoted names as written, U& names read.
// `sig` holds the significant tokens, `at` the name's.
QString foldedName(const QString& text, const std::vector<Tok>& sig, size_t at) {
    const Tok& t = sig[at];
    const QString raw = analysis::textOf(text, t);
    if (t.kind != TokenKind::quotedIdentifier) {
        return raw.toLower();
    }
    const bool unicode = raw.startsWith(QLatin1String("U&"), Qt::CaseInsensitive);
    QString body = raw.mid(unicode ? 3 : 1);
    if (!t.isUnterminated && !body.isEmpty()) {
        body.chop(1);
    }
    body.replace(QLatin1String("\"\""), QLatin1String("\""));
    if (!unicode) {
        return body;
    }
    QChar escape = u'\\';
    if (at + 2 < sig.size() && isWordToken(text, sig[at + 1], "UESCAPE") &&
        sig[at + 2].kind == TokenKind::string) {
        const QString quoted = analysis::textOf(text, sig[at + 2]);
        if (quoted.size() == 3) {
            escape = quoted.at(1);
        }
    }
    return unicodeEscaped(body, escape);
}

// The SQL a string or dollar-quoted token carries: what a DO block or EXECUTE would run.
QString bodyOf(const QString& text, const Tok& t) {
    const QString raw = analysis::textOf(text, t);
    if (t.kind == TokenKind::dollarString) {
        const qsizetype tagEnd = raw.indexOf(u'$', 1);
        if (tagEnd < 0) {
            return QString();
        }
        const qsizetype tag = tagEnd + 1;
        const qsizetype end = t.isUnterminated ? raw.size() : raw.size() - tag;
        return end > tag ? raw.mid(tag, end - tag) : QString();
    }
    const qsizetype open = raw.indexOf(u'\'');
    if (open < 0) {
        return QString();
    }
    QString body = raw.mid(open + 1);
    if (!t.isUnterminated && !body.isEmpty()) {
        body.chop(1);
    }
    return body.replace(QLatin1String("''"), QLatin1String("'"));
}

std::optional<QString> scan(const QString& text, int depth) {
    const std::vector<Tok> sig = analysis::significant(analysis::lex(text, SQLDialect::postgres));
    for (size_t i = 0; i < sig.size(); ++i) {
        const Tok& t = sig[i];
        if (t.kind == TokenKind::string || t.kind == TokenKind::dollarString) {
            if (depth < kMaxDepth) {
                if (std::optional<QString> inner = scan(bodyOf(text, t), depth + 1)) {
                    return inner;
                }
            }
            continue;
        }
        if (!isName(t.kind)) {
            continue;
        }
        // A call: the name, schema-qualified or not, right before "(" (after its UESCAPE).
        size_t paren = i + 1;
        if (paren + 1 < sig.size() && isWordToken(text, sig[paren], "UESCAPE") &&
            sig[paren + 1].kind == TokenKind::string) {
            paren += 2;
        }
        if (paren < sig.size() && sig[paren].kind == TokenKind::openParen) {
            const QString name = foldedName(text, sig, i);
            if (largeObjectWrites().contains(name)) {
                return name;
            }
        }
        if (isWordToken(text, t, "ALTER") && i + 1 < sig.size() &&
            isWordToken(text, sig[i + 1], "SYSTEM")) {
            return QStringLiteral("ALTER SYSTEM");
        }
        if (!isWordToken(text, t, "COPY")) {
            continue;
        }
        // COPY's own TO or FROM, outside the parenthesised query, up to the statement's end.
        int parens = 0;
        for (size_t j = i + 1; j < sig.size(); ++j) {
            const Tok& u = sig[j];
            if (u.kind == TokenKind::openParen) {
                ++parens;
            } else if (u.kind == TokenKind::closeParen) {
                --parens;
            } else if (u.kind == TokenKind::semicolon && parens <= 0) {
                break;
            } else if (parens == 0 && j + 1 < sig.size() &&
                       (isWordToken(text, u, "TO") || isWordToken(text, u, "FROM"))) {
                const Tok& next = sig[j + 1];
                if (isWordToken(text, next, "PROGRAM")) {
                    return isWordToken(text, u, "TO") ? QStringLiteral("COPY … TO PROGRAM")
                                                      : QStringLiteral("COPY … FROM PROGRAM");
                }
                if (isWordToken(text, u, "TO") && next.kind == TokenKind::string) {
                    return QStringLiteral("COPY … TO a server file");
                }
                break;
            }
        }
    }
    return std::nullopt;
}

} // namespace

namespace StatementClassifier {

std::optional<QString> readOnlyRefusalPostgres(const QString& text) {
    const std::optional<QString> what = scan(text, 0);
    if (!what) {
        return std::nullopt;
    }
    return QStringLiteral("This connection is read-only: ") + *what +
           QStringLiteral(" isn’t allowed. Unlock it in the toolbar to make changes.");
}

} // namespace StatementClassifier

} // namespace velto
