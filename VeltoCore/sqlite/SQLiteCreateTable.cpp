/*
 * Reads a CREATE TABLE statement into columns, constraints and options cut from its source text,
 * and writes such items back as SQL. Parsing lexes the text, checks the head, splits the list at
 * its top-level commas, settles which element a comment belongs to and runs a cursor over the
 * element's significant tokens through the column or constraint reader. When a reader can't follow
 * an element, the whole parse gives none instead of a partial table. Separate helpers name checks,
 * add a schema to index and trigger statements, search SQL for names and hash the results.
 */
#include "VeltoCore/sqlite/SQLiteCreateTable.h"

#include "sql/SQLLexer.h"
#include "sql/SQLQuote.h"
#include "sql/TrimmingWhitespace.h"

#include <QHash>

#include <utility>

namespace velto {

namespace {

// Tokens as offsets into the parsed text; every piece of the result is cut
// from the source by these ranges, so it is an exact substring.
struct Tok {
    TokenKind kind;
    qsizetype begin;
    qsizetype end;
};

// Keeps whitespace and comments, because parse() needs them to attach comments and to find line
// breaks; callers that want just the significant tokens filter them.
QList<Tok> lexSQLite(const QString& text) {
    const SQLLexer lexer(text, SQLDialect::sqlite);
    const auto tokens = lexer.tokens();
    QList<Tok> result;
    result.reserve(tokens.size());
    for (const auto& token : tokens) {
        result.append({token.kind, token.lower(), token.upper()});
    }
    return result;
}

bool isComment(TokenKind kind) {
    return kind == TokenKind::lineComment || kind == TokenKind::blockComment;
}
bool isSignificant(TokenKind kind) {
    return kind != TokenKind::whitespace && !isComment(kind);
}
// Accepts both kinds, so a comparison with a word such as CHECK doesn't depend on whether the
// lexer counts it as a keyword.
bool isWordKind(TokenKind kind) {
    return kind == TokenKind::identifier || kind == TokenKind::keyword;
}
// Strings are included because SQLite accepts a single-quoted string where a name is expected, as
// in CREATE TABLE t ('a' INT).
bool isNameKind(TokenKind kind) {
    return isWordKind(kind) || kind == TokenKind::quotedIdentifier || kind == TokenKind::string;
}

// The eleven words that end a column's type; built once, read-only afterwards.
const QSet<QString>& typeEndingWords() {
    static const QSet<QString> words{
        QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("NOT"),
        QStringLiteral("NULL"),       QStringLiteral("UNIQUE"),  QStringLiteral("CHECK"),
        QStringLiteral("DEFAULT"),    QStringLiteral("COLLATE"), QStringLiteral("REFERENCES"),
        QStringLiteral("GENERATED"),  QStringLiteral("AS")};
    return words;
}

// A cursor over the significant tokens of one element.
class Cursor {
public:
    Cursor(const QString& text, QList<Tok> tokens) : m_text(text), m_tokens(std::move(tokens)) {}

    qsizetype size() const { return m_tokens.size(); }
    qsizetype pos = 0;

    bool atEnd() const { return pos >= m_tokens.size(); }
    const Tok* at(qsizetype i) const {
        return i >= 0 && i < m_tokens.size() ? &m_tokens[i] : nullptr;
    }
    QStringView textOf(const Tok& t) const {
        return QStringView(m_text).mid(t.begin, t.end - t.begin);
    }
    /// The upper-cased word at index i; empty when that token is not a word.
    QString word(qsizetype i) const {
        const Tok* t = at(i);
        return t && isWordKind(t->kind) ? textOf(*t).toString().toUpper() : QString();
    }
    bool wordIs(qsizetype i, QLatin1StringView expected) const { return word(i) == expected; }
    TokenKind kindAt(qsizetype i) const { return at(i) ? at(i)->kind : TokenKind::other; }
    /// Source text from the start of token `first` to the end of token `last`.
    QString span(qsizetype first, qsizetype last) const {
        if (first > last || !at(first) || !at(last)) {
            return {};
        }
        return m_text.mid(m_tokens[first].begin, m_tokens[last].end - m_tokens[first].begin);
    }

    /// Name reader: a name token unquoted, or a bracketed name's raw inner text.
    std::optional<QString> readName() {
        const Tok* t = at(pos);
        if (!t) {
            return std::nullopt;
        }
        if (isNameKind(t->kind)) {
            ++pos;
            return SQLiteCreateTable::unquotedName(textOf(*t).toString());
        }
        if (t->kind == TokenKind::openBracket) {
            for (qsizetype i = pos + 1; i < m_tokens.size(); ++i) {
                if (m_tokens[i].kind == TokenKind::closeBracket) {
                    // Cut from the source between the brackets, because the cursor's tokens have
                    // lost their whitespace: [my col] has to give "my col" with its blank.
                    const QString name = m_text.mid(t->end, m_tokens[i].begin - t->end);
                    pos = i + 1;
                    return name;
                }
            }
        }
        return std::nullopt;
    }

    /// Parenthesis reader: the trimmed text inside a balanced pair.
    std::optional<QString> readParenthesised() {
        const Tok* open = at(pos);
        if (!open || open->kind != TokenKind::openParen) {
            return std::nullopt;
        }
        int depth = 0;
        for (qsizetype i = pos; i < m_tokens.size(); ++i) {
            if (m_tokens[i].kind == TokenKind::openParen) {
                ++depth;
            } else if (m_tokens[i].kind == TokenKind::closeParen && --depth == 0) {
                const QString inner = trimmingWhitespace(
                    QStringView(m_text).mid(open->end, m_tokens[i].begin - open->end));
                pos = i + 1;
                return inner;
            }
        }
        return std::nullopt;
    }

    /// ON CONFLICT and its resolution, whatever that is.
    void skipConflictClause() {
        if (wordIs(pos, QLatin1StringView("ON")) &&
            wordIs(pos + 1, QLatin1StringView("CONFLICT"))) {
            // The third token is the resolution, skipped without a look. If the element ends
            // before it, `pos` goes past the end, and readClause() rejects the clause for that.
            pos += 3;
        }
    }

private:
    const QString& m_text;
    QList<Tok> m_tokens;
};

using Clause = SQLiteCreateTable::Clause;
using Column = SQLiteCreateTable::Column;
using Constraint = SQLiteCreateTable::Constraint;

// Skips the actions and modes that may follow a REFERENCES target, in whatever order they come,
// and stops at the first word that isn't part of them. Nothing is stored; the skipped part stays
// in the clause's text.
void readForeignKeyTail(Cursor& c) {
    for (;;) {
        const QString w = c.word(c.pos);
        if (w == u"ON" && (c.wordIs(c.pos + 1, QLatin1StringView("DELETE")) ||
                           c.wordIs(c.pos + 1, QLatin1StringView("UPDATE")))) {
            const QString action = c.word(c.pos + 2);
            // SET NULL, SET DEFAULT and NO ACTION are two words, so ON DELETE SET NULL takes 4
            // tokens while ON DELETE CASCADE takes 3.
            c.pos += (action == u"SET" || action == u"NO") ? 4 : 3;
        } else if (w == u"MATCH") {
            // MATCH and the name after it.
            c.pos += 2;
        } else if (w == u"NOT" && c.wordIs(c.pos + 1, QLatin1StringView("DEFERRABLE"))) {
            c.pos += 2;
            if (c.wordIs(c.pos, QLatin1StringView("INITIALLY"))) {
                c.pos += 2;
            }
        } else if (w == u"DEFERRABLE") {
            c.pos += 1;
            if (c.wordIs(c.pos, QLatin1StringView("INITIALLY"))) {
                c.pos += 2;
            }
        } else {
            return;
        }
    }
}

// Reads one column clause from the cursor and leaves the cursor after it. CONSTRAINT nn NOT NULL
// ON CONFLICT FAIL, for example, moves the position from 0 to 2 for the name, to 4 for NOT NULL
// and to 7 for the conflict part; the name is "nn" and the text spans the seven tokens. Success
// consumes at least one token, which is what ends the loop in readColumn(). After none, the cursor
// may be left in the middle of the clause.
std::optional<Clause> readClause(Cursor& c) {
    const qsizetype first = c.pos;
    Clause clause;
    if (c.wordIs(c.pos, QLatin1StringView("CONSTRAINT"))) {
        ++c.pos;
        clause.name = c.readName();
    }
    const QString w = c.word(c.pos);
    if (w.isEmpty()) {
        return std::nullopt; // not a word
    }
    if (w == u"PRIMARY") {
        if (!c.wordIs(c.pos + 1, QLatin1StringView("KEY"))) {
            return std::nullopt;
        }
        // The optional parts are tried in the order of SQLite's grammar: direction, conflict
        // clause, AUTOINCREMENT.
        c.pos += 2;
        if (c.wordIs(c.pos, QLatin1StringView("ASC")) ||
            c.wordIs(c.pos, QLatin1StringView("DESC"))) {
            ++c.pos;
        }
        c.skipConflictClause();
        if (c.wordIs(c.pos, QLatin1StringView("AUTOINCREMENT"))) {
            ++c.pos;
        }
        clause.kind = Clause::Kind::primaryKey;
    } else if (w == u"NOT") {
        if (!c.wordIs(c.pos + 1, QLatin1StringView("NULL"))) {
            return std::nullopt;
        }
        c.pos += 2;
        c.skipConflictClause();
        clause.kind = Clause::Kind::notNull;
    } else if (w == u"NULL") {
        ++c.pos;
        c.skipConflictClause();
        clause.kind = Clause::Kind::null;
    } else if (w == u"UNIQUE") {
        ++c.pos;
        c.skipConflictClause();
        clause.kind = Clause::Kind::unique;
    } else if (w == u"CHECK") {
        ++c.pos;
        // The expression is stored without its outer parentheses; the clause's text keeps them.
        clause.expression = c.readParenthesised();
        if (!clause.expression) {
            return std::nullopt;
        }
        clause.kind = Clause::Kind::check;
    } else if (w == u"DEFAULT") {
        ++c.pos;
        if (c.atEnd()) {
            return std::nullopt;
        }
        // An operator is taken as a sign together with the value after it. If the sign is the last
        // token, the position goes one past the end and the check at the bottom rejects the
        // clause.
        if (c.kindAt(c.pos) == TokenKind::op) {
            c.pos += 2; // a signed value such as -1
        } else if (c.kindAt(c.pos) == TokenKind::openParen) {
            // Read just to move the cursor past the expression; the default's value is kept in the
            // clause's text, not in `expression`.
            if (!c.readParenthesised()) {
                return std::nullopt;
            }
        } else {
            ++c.pos;
        }
        clause.kind = Clause::Kind::defaultValue;
    } else if (w == u"COLLATE") {
        ++c.pos;
        if (!c.readName()) {
            return std::nullopt;
        }
        clause.kind = Clause::Kind::collate;
    } else if (w == u"REFERENCES") {
        ++c.pos;
        if (!c.readName()) {
            return std::nullopt;
        }
        // The column list is optional in SQLite, where leaving it out refers to the parent's
        // primary key.
        if (c.kindAt(c.pos) == TokenKind::openParen) {
            c.readParenthesised();
        }
        readForeignKeyTail(c);
        clause.kind = Clause::Kind::references;
    } else if (w == u"GENERATED" || w == u"AS") {
        if (w == u"GENERATED") {
            if (!c.wordIs(c.pos + 1, QLatin1StringView("ALWAYS")) ||
                !c.wordIs(c.pos + 2, QLatin1StringView("AS"))) {
                return std::nullopt;
            }
            c.pos += 3;
        } else {
            ++c.pos;
        }
        clause.expression = c.readParenthesised();
        if (!clause.expression) {
            return std::nullopt;
        }
        if (c.wordIs(c.pos, QLatin1StringView("STORED")) ||
            c.wordIs(c.pos, QLatin1StringView("VIRTUAL"))) {
            ++c.pos;
        }
        clause.kind = Clause::Kind::generated;
    } else {
        return std::nullopt;
    }
    // Has to come before the cut: with a last index outside the tokens, span() would give an empty
    // string and the clause would be accepted without its text.
    if (c.pos > c.size()) {
        return std::nullopt; // a conflict clause or an action cut short by the element's end
    }
    clause.text = c.span(first, c.pos - 1);
    return clause;
}

// Reads a name, then a type, then clauses up to the element's end. One clause that can't be read
// rejects the column, so a column that is returned has been read in full.
std::optional<Column> readColumn(Cursor& c) {
    Column column;
    const qsizetype first = c.pos;
    const auto name = c.readName();
    if (!name) {
        return std::nullopt;
    }
    column.name = *name;
    column.nameText = c.span(first, c.pos - 1);

    const qsizetype typeStart = c.pos;
    int depth = 0;
    // The type is whatever stands before the first type-ending word, as SQLite allows free-form
    // types such as UNSIGNED BIG INT. Words inside parentheses don't end it. For a column without
    // a type, the loop stops at once and the span from typeStart to typeStart - 1 is empty.
    while (!c.atEnd()) {
        const TokenKind kind = c.kindAt(c.pos);
        if (depth == 0 && isWordKind(kind) && typeEndingWords().contains(c.word(c.pos))) {
            break;
        }
        if (kind == TokenKind::openParen) {
            ++depth;
        } else if (kind == TokenKind::closeParen) {
            --depth;
        }
        ++c.pos;
    }
    column.type = c.span(typeStart, c.pos - 1);

    while (!c.atEnd()) {
        auto clause = readClause(c);
        if (!clause) {
            return std::nullopt;
        }
        column.clauses.append(std::move(*clause));
    }
    return column;
}

// Reads the name, the kind and the first parenthesised part of a table constraint. What follows
// that part, such as REFERENCES or ON CONFLICT, isn't examined here; it is kept in the item's
// body, which the caller fills in.
std::optional<Constraint> readConstraint(Cursor& c) {
    Constraint constraint;
    if (c.wordIs(c.pos, QLatin1StringView("CONSTRAINT"))) {
        ++c.pos;
        constraint.name = c.readName();
    }
    const QString w = c.word(c.pos);
    if (w == u"PRIMARY" && c.wordIs(c.pos + 1, QLatin1StringView("KEY"))) {
        constraint.kind = Constraint::Kind::primaryKey;
        c.pos += 2;
    } else if (w == u"UNIQUE") {
        constraint.kind = Constraint::Kind::unique;
        c.pos += 1;
    } else if (w == u"CHECK") {
        constraint.kind = Constraint::Kind::check;
        c.pos += 1;
    } else if (w == u"FOREIGN" && c.wordIs(c.pos + 1, QLatin1StringView("KEY"))) {
        constraint.kind = Constraint::Kind::foreignKey;
        c.pos += 2;
    } else {
        return std::nullopt;
    }
    if (c.kindAt(c.pos) != TokenKind::openParen) {
        return std::nullopt;
    }
    const qsizetype open = c.pos;
    const auto inner = c.readParenthesised();
    if (!inner) {
        return std::nullopt;
    }
    // A check's parentheses hold an expression, not a list of columns, so it is returned before
    // the column scan.
    if (constraint.kind == Constraint::Kind::check) {
        constraint.expression = inner;
        return constraint;
    }
    // The first token of each top-level element of the list names a column.
    const qsizetype close = c.pos - 1;
    int depth = 0;
    bool elementStart = true;
    // A copy, so that reading names inside the list doesn't move the caller's cursor, which is
    // already after the closing parenthesis.
    Cursor names = c;
    for (qsizetype i = open + 1; i < close; ++i) {
        const TokenKind kind = c.kindAt(i);
        // PRIMARY KEY (a COLLATE NOCASE, b DESC) gives the columns a and b: the flag is cleared at
        // the first token of an element and set again at a comma outside nested parentheses, so
        // COLLATE and DESC aren't taken for names.
        if (depth == 0 && elementStart) {
            elementStart = false;
            if (isNameKind(kind) || kind == TokenKind::openBracket) {
                names.pos = i;
                if (auto name = names.readName()) {
                    constraint.columns.append(*name);
                }
            }
        }
        if (kind == TokenKind::openParen) {
            ++depth;
        } else if (kind == TokenKind::closeParen) {
            --depth;
        } else if (kind == TokenKind::comma && depth == 0) {
            elementStart = true;
        }
    }
    return constraint;
}

// Comments of a token run, from the first comment's start to the last one's end.
QString commentSpan(const QString& text, const QList<Tok>& tokens, qsizetype from, qsizetype to) {
    qsizetype begin = -1;
    qsizetype end = -1;
    // The range excludes `to`. Text between two comments, such as a line break and indentation, is
    // part of the result; a range without comments gives an empty string.
    for (qsizetype i = from; i < to; ++i) {
        if (isComment(tokens[i].kind)) {
            if (begin < 0) {
                begin = tokens[i].begin;
            }
            end = tokens[i].end;
        }
    }
    return begin < 0 ? QString() : text.mid(begin, end - begin);
}

} // namespace

// Gives the first generated clause's expression without its parentheses, or none for an ordinary
// column.
std::optional<QString> SQLiteCreateTable::Column::generatedExpression() const {
    for (const auto& clause : clauses) {
        if (clause.kind == Clause::Kind::generated) {
            return clause.expression;
        }
    }
    return std::nullopt;
}

// Gives none for text that isn't a CREATE TABLE with a column list, for an unclosed list, for an
// empty element and for an element the readers can't follow. The table's name isn't returned.
std::optional<SQLiteCreateTable> SQLiteCreateTable::parse(const QString& sql) {
    const QList<Tok> tokens = lexSQLite(sql);
    const auto upperWord = [&](const Tok& t) {
        return isWordKind(t.kind) ? sql.mid(t.begin, t.end - t.begin).toUpper() : QString();
    };

    // Statement head: CREATE [TEMP | TEMPORARY] TABLE.
    QList<qsizetype> head;
    // Collects the first three tokens that matter, passing over comments, blanks and semicolons.
    // Three are enough, because TABLE is either the second or, after TEMP or TEMPORARY, the third.
    for (qsizetype i = 0; i < tokens.size() && head.size() < 3; ++i) {
        if (isSignificant(tokens[i].kind) && tokens[i].kind != TokenKind::semicolon) {
            head.append(i);
        }
    }
    if (head.size() < 2 || upperWord(tokens[head[0]]) != u"CREATE") {
        return std::nullopt;
    }
    qsizetype tableWord = head[1];
    const QString second = upperWord(tokens[head[1]]);
    if (second == u"TEMP" || second == u"TEMPORARY") {
        if (head.size() < 3) {
            return std::nullopt;
        }
        tableWord = head[2];
    }
    if (upperWord(tokens[tableWord]) != u"TABLE") {
        return std::nullopt;
    }

    // Whatever stands between TABLE and the first parenthesis, such as IF NOT EXISTS and the name,
    // is passed over unchecked.
    qsizetype open = -1;
    for (qsizetype i = tableWord + 1; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::openParen) {
            open = i;
            break;
        }
    }
    if (open < 0) {
        return std::nullopt;
    }

    // Split the list at commas of depth 1; elements are token index ranges.
    struct Element {
        qsizetype from;
        qsizetype to; // exclusive
        QString afterComma;
    };
    QList<Element> elements;
    qsizetype close = -1;
    int depth = 0;
    qsizetype elementStart = open + 1;
    // Starts at the opening parenthesis, so the depth is 1 inside the list. In (a INT, b
    // DECIMAL(10,2)), the first comma has depth 1 and splits; the one between 10 and 2 has depth 2
    // and doesn't. The parenthesis that brings the depth back to 0 ends the last element and the
    // scan.
    for (qsizetype i = open; i < tokens.size(); ++i) {
        const TokenKind kind = tokens[i].kind;
        if (kind == TokenKind::openParen) {
            ++depth;
        } else if (kind == TokenKind::closeParen) {
            if (--depth == 0) {
                elements.append({elementStart, i, {}});
                close = i;
                break;
            }
        } else if (kind == TokenKind::comma && depth == 1) {
            elements.append({elementStart, i, {}});
            elementStart = i + 1;
        }
    }
    if (close < 0) {
        return std::nullopt;
    }

    // A comment on the comma's line belongs to the element before the comma.
    for (qsizetype e = 1; e < elements.size(); ++e) {
        Element& element = elements[e];
        qsizetype i = element.from;
        qsizetype firstComment = -1;
        qsizetype lastComment = -1;
        for (; i < element.to; ++i) {
            const Tok& t = tokens[i];
            if (isComment(t.kind)) {
                if (firstComment < 0) {
                    firstComment = i;
                }
                lastComment = i;
                continue;
            }
            // Blanks on the same line are passed over; a line break or a real token ends the
            // search. In "a INT, -- id" followed by b on the next line, "-- id" therefore goes to
            // a, while a comment on a line of its own stays with b.
            if (t.kind == TokenKind::whitespace &&
                !containsLineBreak(QStringView(sql).mid(t.begin, t.end - t.begin))) {
                continue;
            }
            break;
        }
        if (firstComment >= 0) {
            elements[e - 1].afterComma = sql.mid(
                tokens[firstComment].begin, tokens[lastComment].end - tokens[firstComment].begin);
            // Moves the next element's start past the comment, which would otherwise be found
            // again as that element's leading comment and be written twice.
            element.from = i;
        }
    }

    SQLiteCreateTable table;
    for (const Element& element : elements) {
        QList<Tok> significant;
        qsizetype firstSig = -1;
        qsizetype lastSig = -1;
        for (qsizetype i = element.from; i < element.to; ++i) {
            if (isSignificant(tokens[i].kind)) {
                significant.append(tokens[i]);
                if (firstSig < 0) {
                    firstSig = i;
                }
                lastSig = i;
            }
        }
        // Reached for an empty list, for two commas in a row and for a comma before the closing
        // parenthesis.
        if (significant.isEmpty()) {
            return std::nullopt;
        }
        Item item;
        // From the first to the last significant token, so comments between them stay inside the
        // body; the ones before and after are gathered separately as leading and trailing.
        item.body = sql.mid(tokens[firstSig].begin, tokens[lastSig].end - tokens[firstSig].begin);
        item.leading = commentSpan(sql, tokens, element.from, firstSig);
        const QString after = commentSpan(sql, tokens, lastSig + 1, element.to);
        if (!after.isEmpty() && !element.afterComma.isEmpty()) {
            item.trailing = after + QLatin1Char(' ') + element.afterComma;
        } else {
            item.trailing = after.isEmpty() ? element.afterComma : after;
        }

        Cursor cursor(sql, std::move(significant));
        static const QSet<QString> constraintWords{
            QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("UNIQUE"),
            QStringLiteral("CHECK"), QStringLiteral("FOREIGN")};
        // Empty when the element starts with a quoted name, so a column called "check" in quotes
        // is read as a column and not as a constraint.
        const QString firstWord = cursor.word(0);
        if (!firstWord.isEmpty() && constraintWords.contains(firstWord)) {
            auto constraint = readConstraint(cursor);
            if (!constraint) {
                return std::nullopt;
            }
            constraint->item = std::move(item);
            table.constraints.append(std::move(*constraint));
        } else {
            if (!table.constraints.isEmpty()) {
                return std::nullopt; // columns come first
            }
            auto column = readColumn(cursor);
            if (!column) {
                return std::nullopt;
            }
            column->item = std::move(item);
            table.columns.append(std::move(*column));
        }
    }
    if (table.columns.isEmpty()) {
        return std::nullopt;
    }

    // Options: after the list, trimmed of blanks, line breaks and semicolons.
    QStringView rest = QStringView(sql).mid(tokens[close].end);
    // Repeats until a pass removes nothing, because blanks and semicolons can alternate: " WITHOUT
    // ROWID ; ;" loses one semicolon in the first pass, the other in the second and the last blank
    // in the third. The fourth changes nothing and ends the loop with "WITHOUT ROWID".
    for (;;) {
        const QStringView before = rest;
        rest = rest.trimmed();
        while (rest.startsWith(u';')) {
            rest = rest.mid(1);
        }
        while (rest.endsWith(u';')) {
            rest.chop(1);
        }
        if (rest.size() == before.size()) {
            break;
        }
    }
    table.options = rest.toString();
    return table;
}

// Lists the column checks in column order, then the table checks, each with its place so that the
// caller can find the clause or constraint again. The indexes are valid for this table as long as
// its lists aren't changed.
QList<SQLiteCreateTable::Check> SQLiteCreateTable::checks(const QString& tableName) const {
    QSet<QString> made;
    const auto makeName = [&made](const QString& base) {
        QString name = base;
        // Compared in lower case, because SQLite's names ignore ASCII case. Two unnamed checks on
        // column a of table t become t_a_check and t_a_check1; an unnamed table check becomes
        // t_check.
        for (int n = 1; made.contains(name.toLower()); ++n) {
            name = base + QString::number(n);
        }
        made.insert(name.toLower());
        return name;
    };
    QList<Check> result;
    for (int c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        for (int k = 0; k < column.clauses.size(); ++k) {
            const Clause& clause = column.clauses[k];
            if (clause.kind != Clause::Kind::check) {
                continue;
            }
            const QString name = clause.name ? *clause.name
                                             : makeName(tableName + QLatin1Char('_') + column.name +
                                                        QLatin1String("_check"));
            result.append(
                {name, clause.expression.value_or(QString()), Check::Place::column(c, k)});
        }
    }
    for (int i = 0; i < constraints.size(); ++i) {
        const Constraint& constraint = constraints[i];
        if (constraint.kind != Constraint::Kind::check) {
            continue;
        }
        const QString name =
            constraint.name ? *constraint.name : makeName(tableName + QLatin1String("_check"));
        result.append({name, constraint.expression.value_or(QString()), Check::Place::table(i)});
    }
    return result;
}

// Writes the items in the order given, one per line. The name, the bodies and the options go in
// unchanged, so the caller must pass a name that is already quoted where it needs to be, and
// columns before constraints.
QString SQLiteCreateTable::createTableSQL(const QString& name, const QList<Item>& items,
                                          const QString& options) {
    QStringList lines;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (!item.leading.isEmpty()) {
            // On a line of its own, because a leading line comment would otherwise swallow the
            // body after it.
            lines.append(QStringLiteral("  ") + item.leading);
        }
        QString line = QStringLiteral("  ") + item.body;
        if (i + 1 < items.size()) {
            line += QLatin1Char(','); // before the trailing comment, never swallowed by it
        }
        if (!item.trailing.isEmpty()) {
            line += QLatin1Char(' ') + item.trailing;
        }
        lines.append(line);
    }
    // The line break before the closing parenthesis matters when the last item ends in a line
    // comment: on the same line, the parenthesis would become part of that comment.
    QString sql = QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (\n") +
                  lines.join(QLatin1Char('\n')) + QStringLiteral("\n)");
    if (!options.isEmpty()) {
        sql += QLatin1Char(' ') + options;
    }
    return sql;
}

// Puts the schema before the object's name in a CREATE INDEX or CREATE TRIGGER statement; the rest
// of the text, comments included, is unchanged. A statement of another shape comes back as it was.
QString SQLiteCreateTable::qualifyObjectName(const QString& statement, const QString& schema) {
    const QList<Tok> all = lexSQLite(statement);
    QList<Tok> tokens;
    for (const Tok& t : all) {
        if (isSignificant(t.kind)) {
            tokens.append(t);
        }
    }
    // An index past the end gives an empty string, so the IF NOT EXISTS test below may look ahead
    // without checking the length first.
    const auto upper = [&](qsizetype i) {
        return i < tokens.size()
                   ? statement.mid(tokens[i].begin, tokens[i].end - tokens[i].begin).toUpper()
                   : QString();
    };
    if (tokens.size() < 2 || upper(0) != u"CREATE") {
        return statement;
    }
    if (upper(1) == u"TEMP" || upper(1) == u"TEMPORARY") {
        return statement; // temporary objects are never qualified
    }
    qsizetype keyword = 1;
    if (upper(1) == u"UNIQUE") {
        if (tokens.size() < 3) {
            return statement;
        }
        keyword = 2;
    }
    if (upper(keyword) != u"INDEX" && upper(keyword) != u"TRIGGER") {
        return statement;
    }
    qsizetype object = keyword + 1;
    if (upper(object) == u"IF" && upper(object + 1) == u"NOT" && upper(object + 2) == u"EXISTS") {
        object += 3;
    }
    // A dot after the name means that it already has a schema, and a second one would break the
    // statement. A statement that ends at the name is left alone as well.
    if (object + 1 >= tokens.size() || tokens[object + 1].kind == TokenKind::dot) {
        return statement;
    }
    const Tok& name = tokens[object];
    return statement.left(name.begin) + SQLQuote::identifier(schema, SQLDialect::sqlite) +
           QLatin1Char('.') + statement.mid(name.begin);
}

// The set must hold lower-case names, since the words found are lowered before the lookup. It
// compares words without regard to their role, so an alias or a column of the same name counts as
// a mention; text in single-quoted strings and comments doesn't.
bool SQLiteCreateTable::mentionsAnyName(const QString& sql, const QSet<QString>& lowerNames) {
    if (lowerNames.isEmpty()) {
        return false;
    }
    for (const Tok& t : lexSQLite(sql)) {
        if (isWordKind(t.kind) || t.kind == TokenKind::quotedIdentifier) {
            if (lowerNames.contains(unquotedName(sql.mid(t.begin, t.end - t.begin)).toLower())) {
                return true;
            }
        }
    }
    return false;
}

// Removes the quotes from one token and turns doubled quotes inside into single ones: "a""b" in
// double quotes gives a"b. It takes the last character for the closing quote without checking, so
// a quoted token must be complete. Unquoted words and tokens of one character come back unchanged.
QString SQLiteCreateTable::unquotedName(const QString& token) {
    if (token.size() <= 1) {
        return token;
    }
    const QChar first = token.front();
    if (first == u'"' || first == u'`' || first == u'\'') {
        QString inner = token.mid(1, token.size() - 2);
        inner.replace(QString(2, first), QString(first));
        return inner;
    }
    // Square brackets have no escape for a closing bracket, so there is nothing to undouble.
    if (first == u'[') {
        return token.mid(1, token.size() - 2);
    }
    return token;
}

size_t qHash(const SQLiteCreateTable::Item& item, size_t seed) {
    return qHashMulti(seed, item.leading, item.body, item.trailing);
}
size_t qHash(const SQLiteCreateTable::Clause& clause, size_t seed) {
    // Whether a name or an expression is present is hashed on its own, because value_or() makes a
    // missing one look like an empty one.
    return qHashMulti(seed, static_cast<int>(clause.kind), clause.name.has_value(),
                      clause.name.value_or(QString()), clause.text, clause.expression.has_value(),
                      clause.expression.value_or(QString()));
}
size_t qHash(const SQLiteCreateTable::Column& column, size_t seed) {
    seed = qHashMulti(seed, column.name, column.nameText, column.type);
    // Each hash is the seed of the next, so the same clauses in another order give another hash.
    for (const auto& clause : column.clauses) {
        seed = qHash(clause, seed);
    }
    return qHash(column.item, seed);
}
size_t qHash(const SQLiteCreateTable::Constraint& constraint, size_t seed) {
    return qHashMulti(seed, static_cast<int>(constraint.kind), constraint.name.has_value(),
                      constraint.name.value_or(QString()), constraint.columns,
                      constraint.expression.has_value(), constraint.expression.value_or(QString()),
                      qHash(constraint.item));
}
size_t qHash(const SQLiteCreateTable::Check::Place& place, size_t seed) {
    // The leading 0 or 1 keeps the two kinds apart, and just the indexes that belong to the kind
    // go in, so the unused ones can't make two equal places hash differently.
    return place.kind == SQLiteCreateTable::Check::Place::Kind::column
               ? qHashMulti(seed, 0, place.columnIndex, place.clauseIndex)
               : qHashMulti(seed, 1, place.constraintIndex);
}
size_t qHash(const SQLiteCreateTable::Check& check, size_t seed) {
    return qHashMulti(seed, check.name, check.expression, qHash(check.place));
}
// Columns and constraints are chained in order like the clauses of a column, with the options
// last.
size_t qHash(const SQLiteCreateTable& table, size_t seed) {
    for (const auto& column : table.columns) {
        seed = qHash(column, seed);
    }
    for (const auto& constraint : table.constraints) {
        seed = qHash(constraint, seed);
    }
    return qHashMulti(seed, table.options);
}

} // namespace velto
