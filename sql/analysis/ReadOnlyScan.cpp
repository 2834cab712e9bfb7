// What MariaDB's and MySQL's read-only transactions and SQLite's query_only let through,
// found in a text so that a locked connection refuses it before anything is sent. Both
// engines' read-only modes guard table contents only: a MariaDB session in READ ONLY still
// sets global variables, ends other sessions, stops the server, writes files with SELECT …
// INTO OUTFILE, finishes other sessions' XA transactions and runs the administration and
// replication statements; SQLite under query_only still changes its journal mode and runs
// checkpoints, both of which write the file.

#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::Tok;
using analysis::TokenKind;

// Strings inside strings: deep enough for PREPARE … FROM 'EXECUTE IMMEDIATE …'.
constexpr int kMaxDepth = 4;

struct Words {
    std::vector<Tok> tokens;
    const QString& text;

    Words(const QString& source, SQLDialect dialect, SQLModes modes)
        : tokens(analysis::significant(SQLLexer(source, dialect, modes).tokens())), text(source) {}
    qsizetype size() const { return qsizetype(tokens.size()); }
    // The upper-cased word at i; null when S[i] is no word or i is out of range.
    QString word(qsizetype i) const {
        if (i < 0 || i >= size() || !analysis::isWord(tokens[size_t(i)].kind)) {
            return QString();
        }
        return analysis::textOf(text, tokens[size_t(i)]).toUpper();
    }
    bool is(qsizetype i, const char* w) const { return word(i) == QLatin1String(w); }
    TokenKind kind(qsizetype i) const { return tokens[size_t(i)].kind; }
    QString raw(qsizetype i) const { return analysis::textOf(text, tokens[size_t(i)]); }
};

// A quoted string's text: its quotes taken off, doubled quotes and backslash escapes read.
QString unquoted(const QString& raw) {
    if (raw.size() < 2) {
        return QString();
    }
    const QChar quote = raw.front();
    QString body = raw.mid(1, raw.back() == quote ? raw.size() - 2 : raw.size() - 1);
    body.replace(QString(2, quote), QString(quote));
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body.at(i) == u'\\' && i + 1 < body.size()) {
            ++i;
        }
        out += body.at(i);
    }
    return out;
}

// Where a statement can begin inside a MariaDB compound statement or SET STATEMENT … FOR.
bool beginsStatement(const Words& w, qsizetype i, bool setStatement) {
    if (i == 0 || w.kind(i - 1) == TokenKind::semicolon) {
        return true;
    }
    static const QSet<QString> openers = {"BEGIN", "ATOMIC", "THEN", "ELSE",
                                          "LOOP",  "REPEAT", "DO"};
    const QString before = w.word(i - 1);
    if (before == QLatin1String("FOR")) {
        return setStatement;
    }
    return openers.contains(before);
}

std::optional<QString> mysqlStatement(const Words& w, qsizetype i) {
    const QString verb = w.word(i);
    const QString next = w.word(i + 1);
    static const QSet<QString> admin = {"KILL",  "SHUTDOWN", "FLUSH",     "RESET",
                                        "PURGE", "INSTALL",  "UNINSTALL", "BINLOG"};
    if (admin.contains(verb)) {
        return verb;
    }
    if (verb == QLatin1String("CHANGE") &&
        (next == QLatin1String("MASTER") || next == QLatin1String("REPLICATION"))) {
        return QStringLiteral("CHANGE ") + next;
    }
    if ((verb == QLatin1String("START") || verb == QLatin1String("STOP")) &&
        (next == QLatin1String("SLAVE") || next == QLatin1String("REPLICA") ||
         next == QLatin1String("ALL") || next == QLatin1String("GROUP_REPLICATION"))) {
        return verb + u' ' + (next == QLatin1String("ALL") ? w.word(i + 2) : next);
    }
    if (verb == QLatin1String("XA") &&
        (next == QLatin1String("COMMIT") || next == QLatin1String("ROLLBACK"))) {
        return QStringLiteral("XA ") + next;
    }
    // Statistics are written to tables of the server's own, which the mode doesn't guard.
    if (verb == QLatin1String("ANALYZE") &&
        (next == QLatin1String("TABLE") || next == QLatin1String("LOCAL") ||
         next == QLatin1String("NO_WRITE_TO_BINLOG"))) {
        return QStringLiteral("ANALYZE TABLE");
    }
    return std::nullopt;
}

// SET GLOBAL, SET PERSIST and SET @@global.…: a setting of the whole server. Each
// assignment of the list is judged by its start (a value read from @@global.x is no
// assignment to it).
bool setsServerWide(const Words& w, qsizetype from) {
    int depth = 0;
    bool itemStart = true;
    for (qsizetype i = from + 1; i < w.size(); ++i) {
        const TokenKind k = w.kind(i);
        if (k == TokenKind::semicolon && depth == 0) {
            return false;
        }
        if (k == TokenKind::openParen) {
            ++depth;
        } else if (k == TokenKind::closeParen) {
            --depth;
        } else if (k == TokenKind::comma && depth == 0) {
            itemStart = true;
            continue;
        } else if (itemStart && depth == 0) {
            if (w.is(i, "GLOBAL") || w.is(i, "PERSIST") || w.is(i, "PERSIST_ONLY")) {
                return true;
            }
            // The target as written up to its "=": @@global.x, @@ GLOBAL . x, …
            QString target;
            for (qsizetype j = i; j < w.size() && w.kind(j) != TokenKind::comma &&
                                  w.raw(j) != u"=" && w.raw(j) != u":=";
                 ++j) {
                target += w.raw(j).toLower();
            }
            if (target.startsWith(QLatin1String("@@global")) ||
                target.startsWith(QLatin1String("@@persist"))) {
                return true;
            }
        }
        itemStart = false;
    }
    return false;
}

std::optional<QString> scanMySQL(const QString& text, SQLModes modes, int depth) {
    const QString server = StatementClassifier::serverText(text, SQLDialect::mysql, modes);
    const Words w(server, SQLDialect::mysql, modes);
    bool setStatement = false;
    for (qsizetype i = 0; i < w.size(); ++i) {
        const TokenKind k = w.kind(i);
        if (k == TokenKind::semicolon) {
            setStatement = false;
            continue;
        }
        if (k == TokenKind::string && depth < kMaxDepth) {
            // The text that PREPARE … FROM and EXECUTE IMMEDIATE run.
            const bool prepared = i >= 3 && w.is(i - 1, "FROM") && w.is(i - 3, "PREPARE");
            const bool immediate = i >= 2 && w.is(i - 1, "IMMEDIATE") && w.is(i - 2, "EXECUTE");
            if (prepared || immediate) {
                if (std::optional<QString> inner =
                        scanMySQL(unquoted(w.raw(i)), modes, depth + 1)) {
                    return inner;
                }
            }
            continue;
        }
        if (!analysis::isWord(k)) {
            continue;
        }
        if (w.is(i, "INTO") && (w.is(i + 1, "OUTFILE") || w.is(i + 1, "DUMPFILE"))) {
            return QStringLiteral("SELECT … INTO ") + w.word(i + 1);
        }
        if (!beginsStatement(w, i, setStatement)) {
            continue;
        }
        if (w.is(i, "SET")) {
            setStatement = w.is(i + 1, "STATEMENT");
            if (!setStatement && setsServerWide(w, i)) {
                return QStringLiteral("SET GLOBAL");
            }
            continue;
        }
        if (std::optional<QString> what = mysqlStatement(w, i)) {
            return what;
        }
    }
    return std::nullopt;
}

// A pragma's name as SQLite reads it: quotes taken off, case folded.
QString pragmaName(const Words& w, qsizetype i) {
    const QString raw = w.raw(i);
    if (w.kind(i) == TokenKind::quotedIdentifier || w.kind(i) == TokenKind::string) {
        return unquoted(raw).toLower();
    }
    return raw.toLower();
}

} // namespace

namespace StatementClassifier {

QString readOnlyRefusalMessage(const QString& what) {
    return QStringLiteral("This connection is read-only: ") + what +
           QStringLiteral(" isn’t allowed. Unlock it in the toolbar to make changes.");
}

std::optional<QString> readOnlyRefusalMySQL(const QString& text, SQLModes modes) {
    if (std::optional<QString> what = scanMySQL(text, modes, 0)) {
        return readOnlyRefusalMessage(*what);
    }
    return std::nullopt;
}

std::optional<QString> readOnlyRefusalSQLite(const QString& text) {
    const Words w(text, SQLDialect::sqlite, SQLModes());
    for (qsizetype i = 0; i < w.size(); ++i) {
        if (!w.is(i, "PRAGMA") || (i > 0 && w.kind(i - 1) != TokenKind::semicolon)) {
            continue;
        }
        // PRAGMA [schema.]name [= value | (value)]
        qsizetype at = i + 1;
        if (at + 2 < w.size() && w.kind(at + 1) == TokenKind::dot) {
            at += 2;
        }
        if (at >= w.size()) {
            break;
        }
        const QString name = pragmaName(w, at);
        const bool valued =
            at + 1 < w.size() && (w.raw(at + 1) == u"=" || w.kind(at + 1) == TokenKind::openParen);
        if (name == u"wal_checkpoint" || (name == u"journal_mode" && valued)) {
            return readOnlyRefusalMessage(QStringLiteral("PRAGMA ") + name);
        }
    }
    return std::nullopt;
}

} // namespace StatementClassifier

} // namespace velto
