/*
 * Finds the relations a statement defines for itself and works out which columns they pass on,
 * from tokens alone and without a catalog. Two scans, one for a leading WITH list and one for
 * parenthesised subqueries with an alias, locate a name and a body and hand both to derive. That
 * step cuts the body down to its first top-level select list and splits it at commas, and readItem
 * turns an item into a column name, a set of star tables or nothing. Tokens carry only positions,
 * so they must be passed with the very text they were lexed from. Half-typed SQL is expected: a
 * scan stops or skips where the shape breaks and keeps what it has already found.
 */
#include "sql/analysis/DerivedTable.h"

#include "sql/Keywords.h"
#include "sql/analysis/CompletionAnalyzer.h"
#include "sql/analysis/detail/Tokens.h"

#include <QSet>

namespace velto {

namespace {

using analysis::TokenKind;

// Entries must be lower case because they are compared with the output of wordOf. The set
// operators are here because the first branch of a UNION, INTERSECT or EXCEPT names the result's
// columns.
const QSet<QString>& selectListEndWordsSet() {
    static const QSet<QString> set = {"from",   "where",  "group", "order",     "limit",
                                      "offset", "fetch",  "union", "intersect", "except",
                                      "having", "window", "into",  "for"};
    return set;
}

// The lower-cased word of a token, or a null string for a token that is no word.
QString wordOf(const Token& t, const QString& text) {
    return analysis::isWord(t.kind) ? analysis::textOf(text, t).toLower() : QString();
}

// Index of the parenthesis that closes the one at `open`, or -1.
qsizetype matchingParen(const std::vector<Token>& tokens, qsizetype open) {
    // `open` must stand on an opening parenthesis, so that depth is 1 after the first step. For (
    // a ( b ) ) from index 0, depth runs 1, 2, 1, 0 and the result is 5.
    int depth = 0;
    for (qsizetype i = open; i < qsizetype(tokens.size()); ++i) {
        if (tokens[size_t(i)].kind == TokenKind::openParen) {
            ++depth;
        } else if (tokens[size_t(i)].kind == TokenKind::closeParen) {
            if (--depth == 0) {
                return i;
            }
        }
    }
    return -1;
}

bool isNonReservedKeyword(const QString& word) {
    const auto category = Keywords::category(word);
    return category == KeywordCategory::unreserved || category == KeywordCategory::columnName;
}

// Tries its rules in order and stops at the first that fits, so an explicit alias wins over a name
// guessed from the expression. An item that no rule can name, such as a + b, adds nothing;
// out.columns can therefore be shorter than the select list, and its positions need not match the
// list's.
void readItem(const std::vector<Token>& item, const QList<TableReference>& bodyTables,
              const QString& text, DerivedTable& out) {
    const qsizetype n = qsizetype(item.size());
    // Reached for an empty select list and after a comma with nothing behind it yet.
    if (n == 0) {
        return;
    }
    const Token& first = item.front();
    const Token& last = item.back();
    const QString lastText = analysis::textOf(text, last);
    const auto kindAt = [&](qsizetype i) { return item[size_t(i)].kind; };
    if (n == 1 && lastText == QLatin1String("*")) {
        out.allColumnsOf.append(bodyTables);
        return;
    }
    // With FROM users u JOIN orders o, the item u.* passes on users only. Just the part right
    // before the last dot is compared, so s.t.* looks for t and ignores the schema. The item ends
    // here even if no table matches.
    if (n >= 3 && lastText == QLatin1String("*") && kindAt(n - 2) == TokenKind::dot) {
        if (const auto q = DerivedTable::declaredName(item[size_t(n - 3)], text)) {
            const QString lower = q->toLower();
            for (const TableReference& t : bodyTables) {
                if (t.alias.value_or(QString()).toLower() == lower || t.name.toLower() == lower) {
                    out.allColumnsOf.append(t);
                }
            }
            return;
        }
    }
    const auto lastName = DerivedTable::declaredName(last, text);
    // price * 2 AS total gives total.
    if (n >= 2 && lastName &&
        analysis::textOf(text, item[size_t(n - 2)]).toLower() == QLatin1String("as")) {
        out.columns.append(*lastName);
        return;
    }
    // u.id gives id; the qualifier is not part of the column's name.
    if (n >= 2 && lastName && kindAt(n - 2) == TokenKind::dot) {
        out.columns.append(*lastName);
        return;
    }
    // An alias without AS: in count(*) n the name follows a closing parenthesis, so it is n. After
    // an operator, dot or cast the last word belongs to the expression instead, as b does in a + b
    // or int in x::int.
    if (n >= 2 && lastName) {
        const TokenKind before = kindAt(n - 2);
        const bool afterOperand = before != TokenKind::op && before != TokenKind::comma &&
                                  before != TokenKind::openParen && before != TokenKind::dot &&
                                  before != TokenKind::cast;
        if (afterOperand && Keywords::category(lastText) != KeywordCategory::reserved) {
            out.columns.append(*lastName);
            return;
        }
    }
    // A call without an alias takes the function's name: lower(email) gives lower.
    if (n >= 2 && kindAt(1) == TokenKind::openParen) {
        if (const auto name = DerivedTable::declaredName(first, text)) {
            out.columns.append(*name);
        }
        return;
    }
    // A lone name stands for itself, and a cast keeps the name before it: id::text gives id. A
    // lone literal declares no name and adds nothing.
    if (n == 1 || kindAt(1) == TokenKind::cast) {
        if (const auto name = DerivedTable::declaredName(first, text)) {
            out.columns.append(*name);
        }
    }
}

} // namespace

const QSet<QString>& DerivedTable::selectListEndWords() {
    return selectListEndWordsSet();
}

const QSet<QString>& DerivedTable::subqueryOpenerWords() {
    static const QSet<QString> set = {"from", "join", "lateral"};
    return set;
}

std::optional<QString> DerivedTable::declaredName(const Token& token, const QString& text) {
    const QString s = analysis::textOf(text, token);
    switch (token.kind) {
    case TokenKind::identifier:
        return s;
    case TokenKind::quotedIdentifier: {
        QString inner = s.mid(1, s.size() - 2);
        // Must follow the removal of the outer quotes: "a""b" becomes a""b and then a"b.
        inner.replace(QLatin1String("\"\""), QLatin1String("\""));
        return inner;
    }
    case TokenKind::keyword:
        if (isNonReservedKeyword(s)) {
            return s;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QList<DerivedTable> DerivedTable::commonTableExpressions(const QString& text,
                                                         const std::vector<Token>& tokens) {
    QList<DerivedTable> result;
    const qsizetype count = qsizetype(tokens.size());
    const auto word = [&](qsizetype i) {
        return i < count ? wordOf(tokens[size_t(i)], text) : QString();
    };
    if (word(0) != QLatin1String("with")) {
        return result;
    }
    // `e` is the index of the next CTE's name.
    qsizetype e = word(1) == QLatin1String("recursive") ? 2 : 1;
    while (e < count) {
        const auto name = declaredName(tokens[size_t(e)], text);
        if (!name) {
            break;
        }
        qsizetype i = e + 1;
        // Stays unset when there is no parenthesis after the name, which tells derive to read the
        // select list instead.
        std::optional<QList<QString>> explicitColumns;
        if (i < count && tokens[size_t(i)].kind == TokenKind::openParen) {
            const qsizetype close = matchingParen(tokens, i);
            if (close < 0) {
                break;
            }
            QList<QString> columns;
            for (qsizetype k = i + 1; k < close; ++k) {
                if (tokens[size_t(k)].kind == TokenKind::comma) {
                    continue;
                }
                if (const auto c = declaredName(tokens[size_t(k)], text)) {
                    columns.append(*c);
                }
            }
            explicitColumns = columns;
            i = close + 1;
        }
        if (word(i) != QLatin1String("as")) {
            break;
        }
        ++i;
        // Steps over both AS MATERIALIZED and AS NOT MATERIALIZED to reach the body's parenthesis.
        while (i < count &&
               (word(i) == QLatin1String("not") || word(i) == QLatin1String("materialized"))) {
            ++i;
        }
        if (i >= count || tokens[size_t(i)].kind != TokenKind::openParen) {
            break;
        }
        const qsizetype close = matchingParen(tokens, i);
        // A body still being typed has no closing parenthesis; it then runs to the last token, so
        // its columns are known already. Nothing can follow such a body, and the loop ends after
        // it.
        const qsizetype bodyEnd = close < 0 ? count : close;
        const std::vector<Token> body(tokens.begin() + i + 1, tokens.begin() + bodyEnd);
        result.append(derive(*name, explicitColumns, body, true, text));
        if (close < 0) {
            break;
        }
        if (close + 1 < count && tokens[size_t(close + 1)].kind == TokenKind::comma) {
            // In WITH a AS ( SELECT 1 ) , b the body closes at index 6 and the comma is at 7, so
            // `e` becomes 8, the index of b.
            e = close + 2;
            continue;
        }
        break;
    }
    return result;
}

QList<DerivedTable> DerivedTable::subqueries(const QString& text,
                                             const std::vector<Token>& tokens) {
    QList<DerivedTable> result;
    const qsizetype count = qsizetype(tokens.size());
    // Starts at 1 because the word before the parenthesis is looked up. The scan goes on inside a
    // subquery it has found rather than jumping past it, which is how nested ones come after their
    // outer one.
    for (qsizetype i = 1; i < count; ++i) {
        if (tokens[size_t(i)].kind != TokenKind::openParen) {
            continue;
        }
        const QString opener = wordOf(tokens[size_t(i - 1)], text);
        if (!subqueryOpenerWords().contains(opener)) {
            continue;
        }
        const qsizetype j = matchingParen(tokens, i);
        // An unclosed subquery can't have an alias yet, so it is skipped, unlike an unclosed CTE
        // body.
        if (j < 0) {
            continue;
        }
        qsizetype h = j + 1;
        if (h < count && wordOf(tokens[size_t(h)], text) == QLatin1String("as")) {
            h = j + 2;
        }
        if (h >= count) {
            continue;
        }
        const auto alias = declaredName(tokens[size_t(h)], text);
        // A word that begins the next clause may also pass as a name; without this test it would
        // be taken for the alias.
        if (!alias || CompletionAnalyzer::clauseWords().contains(alias->toLower())) {
            continue;
        }
        const std::vector<Token> body(tokens.begin() + i + 1, tokens.begin() + j);
        result.append(derive(*alias, std::nullopt, body, false, text));
    }
    return result;
}

DerivedTable DerivedTable::derive(const QString& name,
                                  const std::optional<QList<QString>>& explicitColumns,
                                  const std::vector<Token>& body, bool isCTE, const QString& text) {
    DerivedTable out{name, {}, {}, isCTE};
    // An explicit list replaces the select list's names, so the body isn't read and allColumnsOf
    // stays empty.
    if (explicitColumns) {
        out.columns = *explicitColumns;
        return out;
    }
    // Read from the whole body up front, because the tables of a star item are named only after
    // the select list.
    const QList<TableReference> bodyTables =
        CompletionAnalyzer::tableReferences(text, body, std::nullopt);
    const qsizetype count = qsizetype(body.size());
    qsizetype start = -1;
    qsizetype end = count;
    int depth = 0;
    // Only words outside parentheses count, so the FROM in substring(name FROM 2) doesn't end the
    // list, and a SELECT inside a nested WITH or subquery doesn't start it.
    for (qsizetype i = 0; i < count; ++i) {
        const TokenKind k = body[size_t(i)].kind;
        if (k == TokenKind::openParen) {
            ++depth;
        } else if (k == TokenKind::closeParen) {
            --depth;
        } else if (depth == 0) {
            const QString w = wordOf(body[size_t(i)], text);
            if (start < 0 && w == QLatin1String("select")) {
                start = i + 1;
            } else if (start >= 0 && selectListEndWords().contains(w)) {
                end = i;
                break;
            }
        }
    }
    // A body without a top-level SELECT, such as VALUES, keeps its name but has no columns.
    if (start < 0) {
        return out;
    }
    qsizetype i = start;
    const auto word = [&](qsizetype k) {
        return k < end ? wordOf(body[size_t(k)], text) : QString();
    };
    if (word(i) == QLatin1String("all")) {
        ++i;
    }
    if (word(i) == QLatin1String("distinct")) {
        ++i;
        // Skips the ON expressions, which aren't output columns. Left in, they would join the
        // first item, and the star in DISTINCT ON (a) * would no longer stand alone.
        if (word(i) == QLatin1String("on") && i + 1 < end &&
            body[size_t(i + 1)].kind == TokenKind::openParen) {
            const qsizetype close = matchingParen(body, i + 1);
            if (close >= 0 && close < end) {
                i = close + 1;
            }
        }
    }
    std::vector<Token> item;
    depth = 0;
    for (; i < end; ++i) {
        const Token& t = body[size_t(i)];
        if (t.kind == TokenKind::openParen) {
            ++depth;
        } else if (t.kind == TokenKind::closeParen) {
            // Commas inside parentheses stay in the item: coalesce(a, b), c makes two items, not
            // three.
            --depth;
        } else if (t.kind == TokenKind::comma && depth == 0) {
            readItem(item, bodyTables, text, out);
            item.clear();
            continue;
        }
        item.push_back(t);
    }
    // The last item has no comma after it, so it is read here.
    readItem(item, bodyTables, text, out);
    return out;
}

} // namespace velto
