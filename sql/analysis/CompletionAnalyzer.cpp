/*
 * Works out what SQL completion can offer at a caret. `request` lexes the text, returns early with
 * an empty answer inside comments and quotes, takes the word ending at the caret as the prefix,
 * and picks the statement the caret belongs to. From that statement's tokens without whitespace
 * and comments it collects tables and derived tables over the whole statement, since FROM usually
 * comes after the caret, but judges the position only from the tokens before the prefix. The type
 * test runs first, then the alias test, then the general decision. The only shared state is three
 * constant word sets.
 */
#include "sql/analysis/CompletionAnalyzer.h"

#include "sql/Keywords.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::TokenKind;

// Words followed by a table name. Entries are lower-case, so a caller must lower its word before
// the lookup; the static set is built on first use and then only read.
const QSet<QString>& relationWordsSet() {
    static const QSet<QString> set = {"from",  "join",     "update",  "into",
                                      "table", "truncate", "describe"};
    return set;
}

// Words after which an expression can start, so columns fit there.
const QSet<QString>& columnWordsSet() {
    static const QSet<QString> set = {"select",   "where",  "on",        "and",     "or",   "by",
                                      "set",      "having", "returning", "when",    "then", "else",
                                      "distinct", "not",    "in",        "between", "like", "ilike",
                                      "is",       "case",   "values",    "using"};
    return set;
}

// Words that may stand right after a table without being its alias, as `left` in `from a left join
// b`. They also end a FROM list.
const QSet<QString>& clauseWordsSet() {
    static const QSet<QString> set = {"where", "group",   "order",     "limit",  "offset", "having",
                                      "join",  "left",    "right",     "inner",  "full",   "cross",
                                      "on",    "union",   "returning", "set",    "values", "window",
                                      "for",   "natural", "using",     "lateral"};
    return set;
}

// Lower-cased text of a word token, or a null string.
QString wordOf(const Token& t, const QString& text) {
    return analysis::isWord(t.kind) ? analysis::textOf(text, t).toLower() : QString();
}

// `w` must be lower-case, because the token's text is lowered and then compared exactly.
bool isWord(const Token& t, const QString& text, const char* w) {
    return wordOf(t, text) == QLatin1String(w);
}

// The empty range at the caret means that nothing in the text would be replaced.
CompletionRequest noneRequest(qsizetype caret) {
    CompletionRequest r;
    r.context.value = CompletionContext::None{};
    r.replacementRange = TextRange{caret, caret};
    return r;
}

// True where a data type is expected. `before` holds the statement's tokens ahead of the word
// being typed, `significant` the whole statement's; neither holds whitespace or comments.
bool isTypeContext(const QString& text, const std::vector<Token>& before,
                   const std::vector<Token>& significant) {
    if (before.empty()) {
        return false;
    }
    const qsizetype n = qsizetype(before.size());
    const Token& last = before.back();
    if (last.kind == TokenKind::cast) {
        return true;
    }
    // `alter table t alter column c type` is followed by a type, while `create type` is followed
    // by a new name, so an earlier ALTER is required.
    if (isWord(last, text, "type")) {
        for (const Token& t : before) {
            if (analysis::textOf(text, t).toLower() == QLatin1String("alter")) {
                return true;
            }
        }
    }
    // Walks back to the parenthesis still open around AS and asks whether CAST stands before it.
    // In `cast(f(a) as`, the `)` raises depth to 1, the inner `(` lowers it to 0, and the outer
    // `(` is then the open one, with `cast` before it.
    if (isWord(last, text, "as")) {
        int depth = 0;
        for (qsizetype i = n - 2; i >= 0; --i) {
            const TokenKind k = before[size_t(i)].kind;
            if (k == TokenKind::closeParen) {
                ++depth;
            } else if (k == TokenKind::openParen) {
                if (depth == 0) {
                    return i > 0 && isWord(before[size_t(i - 1)], text, "cast");
                }
                --depth;
            }
        }
        return false;
    }
    // The remaining cases need a column name right before the caret and at least one token ahead
    // of it.
    if (n == 1 || !(analysis::isWord(last.kind) || last.kind == TokenKind::quotedIdentifier)) {
        return false;
    }
    const Token& prev = before[size_t(n - 2)];
    if (isWord(prev, text, "column") && n >= 3 && isWord(before[size_t(n - 3)], text, "add")) {
        return true;
    }
    // A name after a comma or parenthesis may be a column being defined. CREATE must be the
    // statement's first word and TABLE must be among its first four tokens, which leaves room for
    // a word between them, as in `create temp table`.
    if (prev.kind == TokenKind::comma || prev.kind == TokenKind::openParen) {
        QStringList words;
        for (size_t i = 0; i < significant.size() && i < 4; ++i) {
            if (analysis::isWord(significant[i].kind)) {
                words.append(wordOf(significant[i], text));
            }
        }
        if (!words.isEmpty() && words.first() == QLatin1String("create") &&
            words.contains(QStringLiteral("table"))) {
            int balance = 0;
            for (const Token& t : before) {
                if (t.kind == TokenKind::openParen) {
                    ++balance;
                } else if (t.kind == TokenKind::closeParen) {
                    --balance;
                }
            }
            // Only the column list itself counts: `create table t (id int, name` has one
            // parenthesis open, while a name inside a nested pair, as in a CHECK expression, has
            // two or more.
            return balance == 1;
        }
    }
    return false;
}

// True when the caret follows an AS that gives a new name: a select item's or a table's
// alias. Keywords offered there would replace the alias on Tab. The AS of CREATE VIEW … AS,
// WITH name AS and WINDOW name AS is followed by a clause, so completion stays there.
bool isAliasAfterAs(const QString& text, const std::vector<Token>& before) {
    if (before.empty() || !isWord(before.back(), text, "as")) {
        return false;
    }
    // The nearest deciding word at the caret's own nesting level wins: `create view v as select a
    // as` meets `select` first and is an alias, `create view v as` meets `create` and is not.
    int depth = 0;
    for (qsizetype i = qsizetype(before.size()) - 2; i >= 0; --i) {
        const Token& t = before[size_t(i)];
        if (t.kind == TokenKind::closeParen) {
            ++depth;
            continue;
        }
        if (t.kind == TokenKind::openParen) {
            if (depth == 0) {
                return false;
            }
            --depth;
            continue;
        }
        // Words in closed parentheses don't count. In `with c as (select 1), d as`, the inner
        // `select` would otherwise turn the name of a query into an alias.
        if (depth > 0) {
            continue;
        }
        const QString w = wordOf(t, text);
        if (w == QLatin1String("select") || w == QLatin1String("from") ||
            w == QLatin1String("join") || w == QLatin1String("update") ||
            w == QLatin1String("into") || w == QLatin1String("returning") ||
            w == QLatin1String("using")) {
            return true;
        }
        if (w == QLatin1String("with") || w == QLatin1String("window") ||
            w == QLatin1String("create") || w == QLatin1String("alter")) {
            return false;
        }
    }
    return false;
}

// Chooses between columns, tables and keywords, from the most specific clue to the least: ON, a
// qualifier with its dot, the last word, then the nearest governing word further back. `joining`
// is written only after ON and otherwise left as it was.
CompletionContext decideContext(const QString& text, const std::vector<Token>& before,
                                const QList<TableReference>& tables,
                                std::optional<TableReference>& joining) {
    CompletionContext context;
    const auto column = [](std::optional<QString> q = std::nullopt) {
        return CompletionContext{CompletionContext::Column{std::move(q)}};
    };
    const auto relation = [](std::optional<QString> s = std::nullopt) {
        return CompletionContext{CompletionContext::Relation{std::move(s)}};
    };
    const CompletionContext keyword{CompletionContext::Keyword{}};
    if (before.empty()) {
        return keyword;
    }
    const qsizetype n = qsizetype(before.size());
    const Token& last = before.back();
    const QString lastWord = wordOf(last, text);
    // Handled ahead of the column words, which also hold `on`, so that the joined table gets
    // recorded. `tables` covers the whole statement in text order, so the last one positioned
    // before ON is the one being joined: `b` in `from a join b on`.
    if (lastWord == QLatin1String("on")) {
        for (auto it = tables.crbegin(); it != tables.crend(); ++it) {
            if (it->position < last.lower()) {
                joining = *it;
                break;
            }
        }
        return column();
    }
    if (n >= 2 && last.kind == TokenKind::dot) {
        const Token& q = before[size_t(n - 2)];
        QString qualifier = analysis::textOf(text, q);
        if (q.kind == TokenKind::quotedIdentifier) {
            qualifier = qualifier.mid(1, qualifier.size() - 2);
        }
        // `from s.` asks for the tables of schema `s`; elsewhere, as in `where s.`, the qualifier
        // stands for a table and its columns are wanted.
        if (n >= 3 && relationWordsSet().contains(wordOf(before[size_t(n - 3)], text))) {
            return relation(qualifier);
        }
        return column(qualifier);
    }
    if (!lastWord.isNull()) {
        if (relationWordsSet().contains(lastWord)) {
            return relation();
        }
        if (columnWordsSet().contains(lastWord)) {
            return column();
        }
    }
    // No direct clue, so walk back to the word that governs the caret, stepping over closed
    // parentheses: in `select f(a from b),` the inner words are passed and `select` decides.
    int depth = 0;
    for (qsizetype i = n - 1; i >= 0; --i) {
        const Token& t = before[size_t(i)];
        if (t.kind == TokenKind::closeParen) {
            ++depth;
            continue;
        }
        if (t.kind == TokenKind::openParen) {
            // The caret is inside an open parenthesis, as in `insert into t (a,` or `where f(`,
            // where columns fit whatever word stands outside.
            if (depth == 0) {
                return column();
            }
            --depth;
            continue;
        }
        if (depth > 0) {
            continue;
        }
        const QString w = wordOf(t, text);
        if (w.isNull()) {
            continue;
        }
        if (relationWordsSet().contains(w)) {
            // `from a,` awaits another table, while after `from a` a clause or join word comes
            // next.
            return last.kind == TokenKind::comma ? relation() : keyword;
        }
        if (columnWordsSet().contains(w)) {
            // An operator or comma leaves the expression unfinished, so `where a =` and `select
            // b,` want a column. After a complete operand, as in `where a`, a keyword follows.
            const bool expression = last.kind == TokenKind::op || last.kind == TokenKind::comma ||
                                    last.kind == TokenKind::openParen ||
                                    last.kind == TokenKind::cast;
            return expression ? column() : keyword;
        }
    }
    return keyword;
}

} // namespace

// These accessors hand out the very sets the analysis uses, by reference to static objects, so the
// caller needs no copy.
const QSet<QString>& CompletionAnalyzer::relationWords() {
    return relationWordsSet();
}
const QSet<QString>& CompletionAnalyzer::columnWords() {
    return columnWordsSet();
}
const QSet<QString>& CompletionAnalyzer::clauseWords() {
    return clauseWordsSet();
}

// The name a token can give to a table, schema or alias, in the case it was written, or none.
// Keywords pass only in the two categories accepted below, so words such as a reserved `where`
// don't become table names.
std::optional<QString> CompletionAnalyzer::referenceName(const Token& token, const QString& text) {
    const QString s = analysis::textOf(text, token);
    switch (token.kind) {
    case TokenKind::identifier:
        return s;
    case TokenKind::quotedIdentifier:
        return s.mid(1, s.size() - 2);
    case TokenKind::keyword: {
        const auto category = Keywords::category(s);
        if (category == KeywordCategory::unreserved || category == KeywordCategory::columnName) {
            return s;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Reads table references in one pass over tokens that must already be free of whitespace and
// comments. A relation word, or a comma within a FROM list, starts one; then come an optional
// schema, an optional AS and an optional alias. `skipped` is the range of the word being typed,
// which must count neither as a table nor as an alias.
QList<TableReference> CompletionAnalyzer::tableReferences(const QString& text,
                                                          const std::vector<Token>& tokens,
                                                          std::optional<TextRange> skipped) {
    QList<TableReference> refs;
    const qsizetype count = qsizetype(tokens.size());
    const auto isSkipped = [&](qsizetype i) {
        return skipped && tokens[size_t(i)].range() == *skipped;
    };
    // Tells the comma in `from a, b`, which brings another table, from the one in `select a, b`,
    // which does not.
    bool fromList = false;
    qsizetype i = 0;
    while (i < count) {
        const Token& t = tokens[size_t(i)];
        const QString w =
            analysis::isWord(t.kind) ? analysis::textOf(text, t).toLower() : QString();
        const bool trigger = (!w.isNull() && relationWordsSet().contains(w)) ||
                             (t.kind == TokenKind::comma && fromList);
        // FROM alone opens a comma list; any other relation word closes it, so `update t set x =
        // 1, y = 2` yields only `t`.
        if (!w.isNull() && relationWordsSet().contains(w)) {
            fromList = w == QLatin1String("from");
        }
        if (!w.isNull() && clauseWordsSet().contains(w) && w != QLatin1String("join")) {
            fromList = false;
        }
        // Moving on by one token, not two, lets the next token still act as a trigger or end the
        // list.
        if (!trigger || i + 1 >= count || isSkipped(i + 1)) {
            ++i;
            continue;
        }
        const auto name1 = referenceName(tokens[size_t(i + 1)], text);
        if (!name1) {
            ++i;
            continue;
        }
        TableReference ref;
        ref.position = tokens[size_t(i + 1)].lower();
        qsizetype j = i + 2;
        std::optional<QString> second;
        // A schema counts only when a usable name follows the dot. For `from s.` with nothing
        // after it, `s` itself is recorded as the table.
        if (i + 3 < count && tokens[size_t(i + 2)].kind == TokenKind::dot) {
            second = referenceName(tokens[size_t(i + 3)], text);
        }
        if (second) {
            ref.schema = name1;
            ref.name = *second;
            j = i + 4;
        } else {
            ref.name = *name1;
        }
        if (j < count &&
            analysis::textOf(text, tokens[size_t(j)]).toLower() == QLatin1String("as")) {
            ++j;
        }
        if (j < count && !isSkipped(j)) {
            const auto alias = referenceName(tokens[size_t(j)], text);
            // Without the clause test, a word such as `set` in `update t set` could be taken for
            // an alias of `t`.
            if (alias && !clauseWordsSet().contains(alias->toLower())) {
                ref.alias = alias;
            }
        }
        refs.append(ref);
        // `j` rests on the alias or on the first token after the reference, so that token is still
        // examined. In `from a, b` the scan resumes at the comma, which starts `b`. As `j` is at
        // least `i + 2`, the loop moves forward.
        i = j;
    }
    return refs;
}

// Kinds whose content is free text or an already quoted name. Variables and parameters are not
// among them.
bool CompletionAnalyzer::offersNothingInside(TokenKind kind) {
    switch (kind) {
    case TokenKind::lineComment:
    case TokenKind::blockComment:
    case TokenKind::quotedIdentifier:
    case TokenKind::string:
    case TokenKind::dollarString:
    case TokenKind::bitString:
        return true;
    default:
        return false;
    }
}

// Builds the whole answer for one caret. An offset outside the text is clamped to its ends.
CompletionRequest CompletionAnalyzer::request(const QString& text, qsizetype caret,
                                              SQLDialect dialect) {
    if (dialect == SQLDialect::redis) {
        // A command line's words are what lies between blanks: a key such as "nc2:7" is one
        // word, where the SQL rules end it at the ":". Quotes still read as SQL's do.
        CompletionRequest request = CompletionAnalyzer::request(text, caret, SQLDialect::postgres);
        // A request with no context keeps its empty range. Otherwise only the prefix and its range
        // are redone: for `get nc2:7` with the caret at 9, `from` stops at 4, giving the prefix
        // `nc2:7` and the range 4 to 9.
        if (!request.context.isNone()) {
            const qsizetype n = std::clamp<qsizetype>(caret, 0, text.size());
            qsizetype from = n;
            while (from > 0 && !text[from - 1].isSpace()) {
                --from;
            }
            request.prefix = text.mid(from, n - from);
            request.replacementRange = TextRange{from, n};
        }
        return request;
    }
    const std::vector<Token> tokens = analysis::lex(text, dialect);
    const qsizetype n = std::clamp<qsizetype>(caret, 0, text.size());

    // The caret is inside a token only when strictly between its ends, so completion works again
    // right after a closing quote. An unclosed string or comment that reaches the caret still
    // holds it.
    for (const Token& t : tokens) {
        const bool inside = t.lower() < n && n < t.upper();
        const bool openAtCaret = t.upper() == n && t.isUnterminated;
        if (!inside && !openAtCaret) {
            continue;
        }
        if (offersNothingInside(t.kind)) {
            return noneRequest(n);
        }
        break;
    }

    const Token* atCaret = nullptr;
    for (auto it = tokens.crbegin(); it != tokens.crend(); ++it) {
        if (it->upper() == n) {
            atCaret = &*it;
            break;
        }
    }
    // A line comment stops before its line feed, so text typed at its end still belongs to it,
    // though the strict test above does not count that position as inside.
    if (atCaret && atCaret->kind == TokenKind::lineComment) {
        return noneRequest(n);
    }

    CompletionRequest request;
    std::optional<TextRange> prefixRange;
    // Only a word that ends at the caret is a prefix. With the caret in the middle of a word the
    // prefix stays empty and the range is just the insertion point.
    if (atCaret && analysis::isWord(atCaret->kind)) {
        request.prefix = analysis::textOf(text, *atCaret);
        request.replacementRange = TextRange{atCaret->lower(), n};
        prefixRange = atCaret->range();
    } else {
        request.replacementRange = TextRange{n, n};
    }

    const std::vector<SQLStatement> statements =
        StatementSplitter::splitTokens(text, dialect, tokens);
    const SQLStatement* current = nullptr;
    // Both ends count, so a caret right after a statement's last character still belongs to it;
    // where two statements touch, the earlier one wins.
    for (const SQLStatement& s : statements) {
        if (s.range.lower <= n && n <= s.range.upper) {
            current = &s;
            break;
        }
    }
    // A caret beyond a statement that has no terminator still continues it. If nothing is found
    // here either, both token lists below stay empty and the context falls back to keywords.
    if (!current) {
        for (auto it = statements.crbegin(); it != statements.crend(); ++it) {
            if (it->range.upper <= n && !it->isTerminated) {
                current = &*it;
                break;
            }
        }
    }

    std::vector<Token> significant;
    std::vector<Token> before;
    if (current) {
        const qsizetype upper = std::min<qsizetype>(current->tokenRange.upper, tokens.size());
        for (qsizetype i = current->tokenRange.lower; i < upper; ++i) {
            const Token& t = tokens[size_t(i)];
            if (analysis::isTrivia(t.kind)) {
                continue;
            }
            significant.push_back(t);
            // The start of the prefix, not the caret, is the limit, so the unfinished word doesn't
            // influence the decision. For `select na` it is 7, `before` holds just `select`, and
            // columns are offered.
            const qsizetype start = request.replacementRange.lower;
            if (t.upper() <= start && t.lower() != start) {
                before.push_back(t);
            }
        }
    }

    // The prefix stays in this list and is passed as a range to skip. If it were removed, the word
    // after it could move up next to FROM and be read as the table.
    request.tables = tableReferences(text, significant, prefixRange);
    std::vector<Token> withoutPrefix;
    withoutPrefix.reserve(significant.size());
    for (const Token& t : significant) {
        if (!prefixRange || t.range() != *prefixRange) {
            withoutPrefix.push_back(t);
        }
    }
    // The order matters: derivedTable searches from the back, so a subquery is preferred to a
    // common table expression of the same name.
    request.derived = DerivedTable::commonTableExpressions(text, withoutPrefix);
    request.derived.append(DerivedTable::subqueries(text, withoutPrefix));

    // These two tests must come before decideContext, which would offer columns in `cast(x as`
    // because of the open parenthesis, and keywords in `select a as`.
    if (isTypeContext(text, before, significant)) {
        request.context.value = CompletionContext::Type{};
    } else if (isAliasAfterAs(text, before)) {
        request.context.value = CompletionContext::None{};
    } else {
        request.context = decideContext(text, before, request.tables, request.joining);
    }
    return request;
}

// Finds a table by alias or name, ignoring case. All aliases are tried before any name: in `from a
// b, b c`, the name `b` means table `a`.
std::optional<TableReference> CompletionRequest::tableNamed(const QString& name) const {
    const QString lower = name.toLower();
    for (const TableReference& t : tables) {
        if (t.alias && t.alias->toLower() == lower) {
            return t;
        }
    }
    for (const TableReference& t : tables) {
        if (t.name.toLower() == lower) {
            return t;
        }
    }
    return std::nullopt;
}

// A reference with a schema cannot mean a derived table. Otherwise the lookup goes by the
// reference's name, not its alias, and the last match wins.
std::optional<DerivedTable> CompletionRequest::derivedTable(const TableReference& reference) const {
    if (reference.schema) {
        return std::nullopt;
    }
    const QString lower = reference.name.toLower();
    for (auto it = derived.crbegin(); it != derived.crend(); ++it) {
        if (it->name.toLower() == lower) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace velto
