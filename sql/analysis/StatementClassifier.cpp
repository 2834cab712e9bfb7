// The SQL rules (PostgreSQL, MySQL and MariaDB, SQLite) and the dispatcher.

#include "sql/analysis/StatementClassifier.h"

#include "sql/ExecutableComment.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto::StatementClassifier {

namespace {

using analysis::Tok;
using analysis::TokenKind;
using Kind = StatementClassification::Kind;

// The significant tokens of a text with their upper-cased words. A MySQL executable comment
// gives the tokens of the text it holds where the server runs that text, and none where its
// version makes it a comment.
struct Significant {
    std::vector<Tok> tokens;
    QStringList words; // upper-cased text for a word token, null otherwise
    QString source;

    Significant(const QString& text, SQLDialect dialect, SQLModes modes = {}) : source(text) {
        add(text, SQLLexer(text, dialect, modes).tokens(), 0, dialect, modes);
    }

    void add(const QString& text, const std::vector<Tok>& lexed, qsizetype shift,
             SQLDialect dialect, SQLModes modes) {
        for (const Tok& token : lexed) {
            Tok t = token;
            t.setRange(TextRange{token.lower() + shift, token.upper() + shift});
            if (t.kind == TokenKind::executableComment) {
                if (const auto inner = executableText(text, t, modes)) {
                    add(text,
                        SQLLexer(text.mid(inner->lower, inner->length()), dialect, modes).tokens(),
                        inner->lower, dialect, modes);
                }
                continue;
            }
            if (analysis::isTrivia(t.kind)) {
                continue;
            }
            tokens.push_back(t);
            words.append(analysis::isWord(t.kind) ? analysis::textOf(text, t).toUpper()
                                                  : QString());
        }
    }
    qsizetype size() const { return qsizetype(tokens.size()); }
    // The word at i, or a null string when S[i] is no word or i is out of range.
    QString word(qsizetype i) const { return i >= 0 && i < size() ? words.at(i) : QString(); }
    bool isWord(qsizetype i, const char* w) const { return word(i) == QLatin1String(w); }
    TokenKind kind(qsizetype i) const { return tokens[size_t(i)].kind; }
    // The text of S[i] as written.
    QString text(qsizetype i) const { return analysis::textOf(source, tokens[size_t(i)]); }
};

std::vector<qsizetype> dmlScan(const Significant& s, qsizetype from) {
    static const QSet<QString> blockInsert = {"THEN"};
    static const QSet<QString> blockChange = {"FOR", "KEY", "ON", "DO", "THEN", "GRANT", "REVOKE"};
    std::vector<qsizetype> found;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < s.size(); ++i) {
        const QString w = s.word(i);
        if (w.isNull()) {
            continue;
        }
        const bool insertLike = w == QLatin1String("INSERT") || w == QLatin1String("MERGE");
        const bool changeLike = w == QLatin1String("UPDATE") || w == QLatin1String("DELETE");
        if (!insertLike && !changeLike) {
            continue;
        }
        if (i > 0) {
            const QString before = s.word(i - 1);
            if (insertLike && blockInsert.contains(before)) {
                continue;
            }
            if (changeLike && (blockChange.contains(before) || s.kind(i - 1) == TokenKind::comma)) {
                continue;
            }
        }
        found.push_back(i);
    }
    return found;
}

bool whereAfter(const Significant& s, qsizetype at) {
    int depth = 0;
    for (qsizetype i = at + 1; i < s.size(); ++i) {
        const TokenKind k = s.kind(i);
        if (k == TokenKind::semicolon && depth == 0) {
            return false;
        }
        if (k == TokenKind::closeParen) {
            if (depth == 0) {
                return false;
            }
            --depth;
        } else if (k == TokenKind::openParen) {
            ++depth;
        } else if (depth == 0 && s.isWord(i, "WHERE")) {
            return true;
        }
    }
    return false;
}

Kind kindOfVerb(const QString& verb) {
    static const QSet<QString> query = {"SELECT", "VALUES", "TABLE", "SHOW", "WITH", "FETCH"};
    static const QSet<QString> dml = {"INSERT", "UPDATE", "DELETE", "MERGE",
                                      "COPY",   "CALL",   "DO",     "REFRESH"};
    static const QSet<QString> schema = {"CREATE",  "ALTER",    "DROP",   "TRUNCATE",
                                         "COMMENT", "GRANT",    "REVOKE", "REINDEX",
                                         "CLUSTER", "SECURITY", "IMPORT"};
    static const QSet<QString> transaction = {"BEGIN", "START",     "COMMIT",  "END",    "ROLLBACK",
                                              "ABORT", "SAVEPOINT", "RELEASE", "PREPARE"};
    static const QSet<QString> session = {"SET",      "RESET",      "DISCARD", "LISTEN",
                                          "UNLISTEN", "NOTIFY",     "LOAD",    "VACUUM",
                                          "ANALYZE",  "CHECKPOINT", "LOCK"};
    if (query.contains(verb)) {
        return Kind::query;
    }
    if (dml.contains(verb)) {
        return Kind::dataModification;
    }
    if (schema.contains(verb)) {
        return Kind::schemaChange;
    }
    if (transaction.contains(verb)) {
        return Kind::transactionControl;
    }
    if (session.contains(verb)) {
        return Kind::session;
    }
    return Kind::other;
}

// ALTER TABLE … DROP: true when some depth-0 DROP drops a column. DROP CONSTRAINT, DEFAULT,
// NOT NULL, IDENTITY and EXPRESSION keep every column, and so do MySQL's DROP INDEX, DROP KEY,
// DROP PRIMARY KEY, DROP FOREIGN KEY and DROP CHECK.
bool dropsColumn(const Significant& s, qsizetype from) {
    static const QSet<QString> keeps = {"CONSTRAINT", "DEFAULT", "NOT", "IDENTITY",
                                        "EXPRESSION", "INDEX",   "KEY", "PRIMARY",
                                        "FOREIGN",    "CHECK"};
    int depth = 0;
    for (qsizetype i = from; i < s.size(); ++i) {
        const TokenKind k = s.kind(i);
        if (k == TokenKind::openParen) {
            ++depth;
            continue;
        }
        if (k == TokenKind::closeParen) {
            --depth;
            continue;
        }
        if (depth != 0 || !s.isWord(i, "DROP") || i + 1 >= s.size()) {
            continue;
        }
        if (s.kind(i + 1) == TokenKind::quotedIdentifier) {
            return true;
        }
        const QString next = s.word(i + 1);
        if (next == QLatin1String("COLUMN")) {
            return true;
        }
        if (!next.isNull() && !keeps.contains(next)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString dropReason(const QString& objectWord) {
    const QString word = objectWord.toUpper();
    if (word.isEmpty()) {
        return QStringLiteral("DROP permanently removes an object and its data.");
    }
    static const QSet<QString> holdData = {"TABLE", "DATABASE", "SCHEMA", "MATERIALIZED",
                                           "COLLECTION"};
    const QString object = word == QLatin1String("MATERIALIZED")
                               ? QStringLiteral("the materialized view")
                               : QStringLiteral("the ") + word.toLower();
    return QStringLiteral("DROP permanently removes ") + object +
           (holdData.contains(word) ? QStringLiteral(" and its data.") : QStringLiteral("."));
}

StatementClassification classify(const QString& text, SQLDialect dialect) {
    return classify(text, dialect, SQLModes());
}

StatementClassification classify(const QString& text, SQLDialect dialect, SQLModes modes) {
    switch (dialect) {
    case SQLDialect::redis:
        return classifyRedis(text);
    case SQLDialect::mssql:
        return classifyTSQL(text);
    case SQLDialect::mysql:
    case SQLDialect::sqlite:
        return classifySQL(text, dialect, modes);
    case SQLDialect::postgres:
        return classifySQL(text, dialect, modes);
    case SQLDialect::mongodb:
        break;
    }
    return classifySQL(text);
}

StatementClassification classifySQL(const QString& text) {
    return classifySQL(text, SQLDialect::postgres);
}

namespace {

// Whether the option list of EXPLAIN ( … ) at `open` turns ANALYZE on: ANALYZE (or ANALYSE)
// anywhere in it, unless its value says off. Sets `after` past the list.
bool analyzesInOptionList(const Significant& s, qsizetype open, qsizetype& after) {
    bool analyze = false;
    int depth = 0;
    qsizetype i = open;
    for (; i < s.size(); ++i) {
        const TokenKind k = s.kind(i);
        if (k == TokenKind::openParen) {
            ++depth;
        } else if (k == TokenKind::closeParen) {
            if (--depth == 0) {
                ++i;
                break;
            }
        } else if (depth == 1 && (s.isWord(i, "ANALYZE") || s.isWord(i, "ANALYSE") ||
                                  s.text(i) == u"\"analyze\"" || s.text(i) == u"\"analyse\"")) {
            // A quoted option name is the same option when it is written as the server folds
            // the bare one: in lower case.
            QString value = i + 1 < s.size() ? s.text(i + 1).toLower() : QString();
            if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
                value = value.mid(1, value.size() - 2);
            }
            analyze = value != u"false" && value != u"off" && value != u"0";
        }
    }
    after = i;
    return analyze;
}

// MERGE … ON <a condition that names no column> WHEN MATCHED THEN DELETE, no AND on that
// clause: the join matches every row, and every row is deleted, as by a DELETE without WHERE.
// An ON that names columns is the statement's WHERE.
std::optional<QString> mergeDeletes(const Significant& s, const std::vector<qsizetype>& dml) {
    for (qsizetype at : dml) {
        if (!s.isWord(at, "MERGE")) {
            continue;
        }
        int depth = 0;
        bool inOn = false;
        bool constantOn = false;
        for (qsizetype i = at + 1; i < s.size(); ++i) {
            const TokenKind k = s.kind(i);
            if (k == TokenKind::semicolon && depth == 0) {
                break;
            }
            depth += k == TokenKind::openParen ? 1 : k == TokenKind::closeParen ? -1 : 0;
            if (depth == 0 && s.isWord(i, "ON") && !inOn) {
                inOn = constantOn = true;
                continue;
            }
            if (depth == 0 && s.isWord(i, "WHEN")) {
                inOn = false;
                if (constantOn && s.isWord(i + 1, "MATCHED") && s.isWord(i + 2, "THEN") &&
                    s.isWord(i + 3, "DELETE")) {
                    return QStringLiteral(
                        "MERGE … WHEN MATCHED THEN DELETE with an ON that names no column "
                        "removes every row.");
                }
                continue;
            }
            if (inOn &&
                (k == TokenKind::identifier || k == TokenKind::quotedIdentifier ||
                 k == TokenKind::dot || k == TokenKind::parameter || k == TokenKind::variable)) {
                constantOn = false;
            }
        }
    }
    return std::nullopt;
}

} // namespace

StatementClassification classifySQL(const QString& text, SQLDialect lexDialect, SQLModes modes) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("db.")) || trimmed.startsWith(QLatin1String("db[")) ||
        trimmed.startsWith(QLatin1String("show ")) || trimmed.startsWith(QLatin1String("use "))) {
        return classifyMongo(trimmed);
    }
    if (lexDialect != SQLDialect::sqlite && lexDialect != SQLDialect::mysql) {
        lexDialect = SQLDialect::postgres;
    }
    const Significant s(text, lexDialect, modes);

    qsizetype p = 0;
    const bool startsWithWith = s.isWord(0, "WITH");
    if (startsWithWith) {
        static const QSet<QString> heads = {"SELECT", "INSERT", "UPDATE", "DELETE",
                                            "MERGE",  "VALUES", "TABLE"};
        int depth = 0;
        for (qsizetype i = 1; i < s.size(); ++i) {
            const TokenKind k = s.kind(i);
            if (k == TokenKind::closeParen) {
                --depth;
            } else if (k == TokenKind::openParen) {
                ++depth;
            } else if (depth == 0 && heads.contains(s.word(i))) {
                p = i;
                break;
            }
        }
    }
    const QString verb = s.word(p).isNull() ? QString(QLatin1String("")) : s.word(p);
    if (lexDialect == SQLDialect::mysql && verb == QLatin1String("ANALYZE")) {
        // MariaDB's ANALYZE [FORMAT=JSON] runs the statement it reports on: it is that statement.
        qsizetype at = p + 1;
        if (s.isWord(at, "FORMAT") && at + 2 < s.size() && s.text(at + 1) == u"=") {
            at += 3;
        }
        static const QSet<QString> runs = {"SELECT", "INSERT",  "UPDATE",
                                           "DELETE", "REPLACE", "WITH"};
        if (at < s.size() && runs.contains(s.word(at))) {
            return classifySQL(text.mid(s.tokens[size_t(at)].lower()), lexDialect, modes);
        }
    }
    if (lexDialect == SQLDialect::mysql && verb == QLatin1String("SET") &&
        s.isWord(p + 1, "STATEMENT")) {
        // MariaDB's SET STATEMENT var = value, … FOR statement runs that statement: it is it.
        int depth = 0;
        for (qsizetype i = p + 2; i < s.size(); ++i) {
            const TokenKind k = s.kind(i);
            depth += k == TokenKind::openParen ? 1 : k == TokenKind::closeParen ? -1 : 0;
            if (depth == 0 && s.isWord(i, "FOR") && i + 1 < s.size()) {
                return classifySQL(text.mid(s.tokens[size_t(i + 1)].lower()), lexDialect, modes);
            }
        }
    }
    Kind kind = kindOfVerb(verb);
    if (verb == QLatin1String("EXPLAIN")) {
        bool analyze = false;
        qsizetype body = p + 1;
        if (p + 1 < s.size() && s.kind(p + 1) == TokenKind::openParen) {
            // EXPLAIN ( option [value], … ): ANALYZE may stand anywhere in the list.
            analyze = analyzesInOptionList(s, p + 1, body);
        } else {
            for (qsizetype i = p + 1; i <= p + 5 && i < s.size(); ++i) {
                if (s.isWord(i, "ANALYZE") || s.isWord(i, "ANALYSE")) {
                    analyze = true;
                }
            }
        }
        kind = analyze && !dmlScan(s, body).empty() ? Kind::dataModification : Kind::query;
    }
    const qsizetype q = startsWithWith ? 1 : p;
    const std::vector<qsizetype> dml = dmlScan(s, q);
    if (kind == Kind::query && verb != QLatin1String("EXPLAIN") && verb != QLatin1String("SHOW") &&
        !dml.empty()) {
        kind = Kind::dataModification;
    }

    std::optional<QString> reason;
    const bool alterTable =
        verb == QLatin1String("ALTER") &&
        (s.isWord(p + 1, "TABLE") || (s.isWord(p + 1, "FOREIGN") && s.isWord(p + 2, "TABLE")));
    if (alterTable) {
        if (dropsColumn(s, p + 2)) {
            reason = QStringLiteral(
                "ALTER TABLE … DROP COLUMN permanently removes the column and its data.");
        }
    } else if (verb == QLatin1String("DROP")) {
        reason = dropReason(s.word(p + 1));
    } else if (verb == QLatin1String("TRUNCATE")) {
        reason = QStringLiteral("TRUNCATE deletes every row.");
    } else if (verb == QLatin1String("CREATE") && s.isWord(p + 1, "OR") &&
               s.isWord(p + 2, "REPLACE")) {
        // MariaDB's CREATE OR REPLACE of a table or database drops the one there first.
        const qsizetype object = s.isWord(p + 3, "TEMPORARY") ? p + 4 : p + 3;
        const QString word = s.word(object);
        if (word == QLatin1String("TABLE") || word == QLatin1String("DATABASE") ||
            word == QLatin1String("SCHEMA")) {
            reason = QStringLiteral("CREATE OR REPLACE first drops the ") + word.toLower() +
                     QStringLiteral(" of that name and its data.");
        }
    } else if (kind == Kind::dataModification) {
        if (const std::optional<QString> merge = mergeDeletes(s, dml)) {
            reason = merge;
        }
        for (qsizetype at : dml) {
            if (reason) {
                break;
            }
            const QString w = s.word(at);
            if ((w == QLatin1String("DELETE") || w == QLatin1String("UPDATE")) &&
                !whereAfter(s, at)) {
                reason = w == QLatin1String("DELETE")
                             ? QStringLiteral("DELETE without WHERE removes every row.")
                             : QStringLiteral("UPDATE without WHERE changes every row.");
                break;
            }
        }
    }
    return StatementClassification::make(kind, verb, reason);
}

QString serverText(const QString& text, SQLDialect dialect, SQLModes modes) {
    if (dialect != SQLDialect::mysql || !text.contains(QLatin1String("/*"))) {
        return text;
    }
    QString out = text;
    for (const Tok& t : SQLLexer(text, dialect, modes).tokens()) {
        if (t.kind != TokenKind::executableComment) {
            continue;
        }
        // A comment to this server is blank; only what it runs stays.
        const TextRange inner = executableText(text, t, modes).value_or(TextRange{0, 0});
        for (qsizetype i = t.lower(); i < t.upper(); ++i) {
            if (i < inner.lower || i >= inner.upper) {
                out[i] = u' ';
            }
        }
    }
    return out;
}

namespace {

const char* const kReadOnlySettings[] = {"transaction_read_only", "tx_read_only", "query_only"};

bool namesReadOnlySetting(const QString& lower) {
    for (const char* name : kReadOnlySettings) {
        if (lower.contains(QLatin1String(name))) {
            return true;
        }
    }
    return false;
}

// A string that is only the name of a setting ('default_transaction_read_only',
// '@@session.tx_read_only'): read by current_setting or pg_settings, it changes nothing.
bool isBareSettingName(const QString& lower) {
    QString body = lower;
    if (body.size() >= 2) {
        body = body.mid(1, body.size() - 2).trimmed();
    }
    if (body.startsWith(QLatin1String("@@"))) {
        body = body.mid(2);
    }
    if (body.startsWith(QLatin1String("session."))) {
        body = body.mid(8);
    }
    for (const char* name : kReadOnlySettings) {
        if (body == QLatin1String(name) ||
            body == QLatin1String("default_") + QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool changesReadOnlySetting(const QString& text) {
    QString previous;
    // SHOW only reads; so does a statement that names a setting in a string, unless it hands
    // the name to set_config or an UPDATE (of pg_settings).
    bool showing = true;
    bool setsByName = false;
    bool bareName = false;
    for (const Tok& t : analysis::lex(text, SQLDialect::postgres)) {
        if (analysis::isTrivia(t.kind)) {
            continue;
        }
        if (t.kind == TokenKind::semicolon) {
            showing = true;
            previous.clear();
            continue;
        }
        const QString lower = analysis::textOf(text, t).toLower();
        if (previous.isNull() && showing) {
            showing = lower == QLatin1String("show");
        }
        switch (t.kind) {
        case TokenKind::identifier:
        case TokenKind::keyword:
        case TokenKind::quotedIdentifier:
        case TokenKind::string:
        case TokenKind::dollarString:
        case TokenKind::variable:
            if (lower == QLatin1String("set_config") || lower == QLatin1String("update")) {
                setsByName = true;
            }
            if (!showing && namesReadOnlySetting(lower)) {
                if (t.kind != TokenKind::string || !isBareSettingName(lower)) {
                    return true;
                }
                bareName = true;
            }
            if (previous == QLatin1String("read") && lower == QLatin1String("write")) {
                return true;
            }
            if ((previous == QLatin1String("reset") || previous == QLatin1String("discard")) &&
                lower == QLatin1String("all")) {
                return true;
            }
            break;
        default:
            break;
        }
        previous = lower;
    }
    return bareName && setsByName;
}

bool skipsImplicitTransaction(const QString& text) {
    QStringList top;
    QSet<QString> inner;
    int depth = 0;
    for (const Tok& t : analysis::lex(text, SQLDialect::postgres)) {
        if (analysis::isTrivia(t.kind)) {
            continue;
        }
        if (t.kind == TokenKind::semicolon && depth == 0) {
            break;
        }
        if (t.kind == TokenKind::openParen) {
            ++depth;
            continue;
        }
        if (t.kind == TokenKind::closeParen) {
            --depth;
            continue;
        }
        const QString entry =
            analysis::isWord(t.kind) ? analysis::textOf(text, t).toUpper() : QStringLiteral("?");
        if (depth == 0) {
            top.append(entry);
        } else {
            inner.insert(entry);
        }
    }
    if (top.isEmpty()) {
        return true;
    }
    const auto at = [&](qsizetype i) { return i < top.size() ? top.at(i) : QString(); };
    const QString first = top.first();
    static const QSet<QString> always = {"BEGIN",    "START", "COMMIT", "END",
                                         "ROLLBACK", "ABORT", "VACUUM"};
    if (always.contains(first)) {
        return true;
    }
    const auto isOneOf = [](const QString& w, std::initializer_list<const char*> words) {
        for (const char* x : words) {
            if (w == QLatin1String(x)) {
                return true;
            }
        }
        return false;
    };
    if (first == QLatin1String("PREPARE")) {
        return at(1) == QLatin1String("TRANSACTION");
    }
    if (first == QLatin1String("CLUSTER")) {
        return top.size() == 1;
    }
    if (first == QLatin1String("DISCARD")) {
        return at(1) == QLatin1String("ALL");
    }
    if (first == QLatin1String("DROP") || first == QLatin1String("CREATE")) {
        const qsizetype h =
            first == QLatin1String("CREATE") && at(1) == QLatin1String("UNIQUE") ? 2 : 1;
        if (isOneOf(at(h), {"DATABASE", "TABLESPACE", "SUBSCRIPTION"})) {
            return true;
        }
        return at(h) == QLatin1String("INDEX") && at(h + 1) == QLatin1String("CONCURRENTLY");
    }
    if (first == QLatin1String("REINDEX")) {
        return isOneOf(at(1), {"SCHEMA", "DATABASE", "SYSTEM"}) ||
               at(2) == QLatin1String("CONCURRENTLY") ||
               inner.contains(QStringLiteral("CONCURRENTLY"));
    }
    if (first == QLatin1String("ALTER")) {
        if (at(1) == QLatin1String("SYSTEM")) {
            return true;
        }
        if (at(1) == QLatin1String("DATABASE") && at(3) == QLatin1String("SET") &&
            at(4) == QLatin1String("TABLESPACE")) {
            return true;
        }
        return top.contains(QStringLiteral("DETACH")) &&
               top.contains(QStringLiteral("CONCURRENTLY"));
    }
    return false;
}

} // namespace velto::StatementClassifier
