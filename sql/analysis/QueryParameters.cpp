/*
 * Finds the placeholders of a SQL text and rewrites the named ones to positional parameters.
 * placeholders lists what the user is asked for; bind looks values up by key and returns the new
 * text, the parameter list and a record of each replacement. Both stop early on the same two
 * checks, the dialect and the statement's first words. originalOffset uses the recorded
 * replacements to turn a position in the bound text into one in the typed text. inlined goes
 * another way and writes values straight into the text, for display.
 */
#include "sql/analysis/QueryParameters.h"

#include "sql/SQLLexer.h"
#include "sql/SQLQuote.h"
#include "sql/analysis/detail/Tokens.h"

#include <QHash>

#include <map>

namespace velto::QueryParameters {

namespace {

using analysis::Tok;
using analysis::TokenKind;

// Only word tokens are collected, so punctuation ahead of the first word plays no part. The
// longest prefix tested, CREATE OR REPLACE FUNCTION, has four words, so stopping at five loses
// nothing and keeps a long text cheap.
bool scansTokens(const std::vector<Tok>& tokens, const QString& text) {
    QStringList words;
    for (const Tok& tok : tokens) {
        if (analysis::isWord(tok.kind)) {
            words.append(analysis::textOf(text, tok).toLower());
            if (words.size() == 5) {
                break;
            }
        }
    }
    if (words.isEmpty()) {
        return true;
    }
    if (words.first() == QLatin1String("prepare")) {
        return false;
    }
    if (words.first() == QLatin1String("create")) {
        // OR and REPLACE are stepped over and the first other word decides: CREATE OR REPLACE
        // FUNCTION f stops at "function" and gives false, CREATE TABLE t stops at "table" and
        // gives true.
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QString& w = words.at(i);
            if (w == QLatin1String("or") || w == QLatin1String("replace")) {
                continue;
            }
            return w != QLatin1String("function") && w != QLatin1String("procedure");
        }
    }
    return true;
}

// $n with n a decimal number that fits; none for $ alone or a number too large.
std::optional<qint64> parameterNumber(const QString& tokenText) {
    const QString digits = tokenText.mid(1);
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // The conversion clears ok on overflow. Without a number, placeholders skips the token and
    // bind copies it as written.
    const qint64 n = digits.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return n;
}

// The value as a quoted name in the dialect's own quotes; always quoted, so no value can end
// the name early or be read as SQL.
QString quotedName(const QString& value, SQLDialect dialect) {
    if (dialect == SQLDialect::mysql) {
        QString inner = value;
        inner.replace(QLatin1Char('`'), QLatin1String("``"));
        return QLatin1Char('`') + inner + QLatin1Char('`');
    }
    QString inner = value;
    // A quote inside the name is doubled, which is how SQL writes it there: a"b becomes "a""b".
    // The doubling must come before the outer quotes are added, or those would be doubled too.
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace

bool dialectHasPlaceholders(SQLDialect dialect) {
    return dialect == SQLDialect::postgres || dialect == SQLDialect::sqlite ||
           dialect == SQLDialect::mysql;
}

// The dialect plays no part here, because the tokens are already lexed; the other overload needs
// it for the lexer.
bool scansParameters(const std::vector<Token>& tokens, const QString& text, SQLDialect) {
    return scansTokens(tokens, text);
}

bool scansParameters(const QString& sql, SQLDialect dialect) {
    return scansTokens(analysis::lex(sql, dialect), sql);
}

std::optional<VariableName> variableName(const QString& tokenText) {
    const QString rest = tokenText.mid(1);
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    // With fewer than two characters, one quote would count as both the opening and the closing
    // one.
    if (rest.size() >= 2) {
        const QChar q = rest.front();
        if ((q == QLatin1Char('\'') || q == QLatin1Char('"')) && rest.back() == q) {
            QString inner = rest.mid(1, rest.size() - 2);
            // Doubled quotes are read back as one, so :'it''s' names it's. Only the double-quoted
            // form is marked as an identifier; :x and :'x' give the same kind of variable.
            inner.replace(QString(2, q), QString(q));
            if (inner.isEmpty()) {
                return std::nullopt;
            }
            return VariableName{inner, q == QLatin1Char('"')};
        }
    }
    return VariableName{rest, false};
}

QList<Placeholder> placeholders(const QString& sql, SQLDialect dialect) {
    if (!dialectHasPlaceholders(dialect)) {
        return {};
    }
    const std::vector<Tok> tokens = analysis::lex(sql, dialect);
    if (!scansTokens(tokens, sql)) {
        return {};
    }
    // Keyed by number, so a repeated $1 gives one entry and the ordered map yields $2 before $10.
    std::map<qint64, Placeholder> positional;
    QList<Placeholder> named;
    QHash<QString, qsizetype> namedIndex;
    for (const Tok& tok : tokens) {
        if (tok.isUnterminated) {
            continue;
        }
        const QString text = analysis::textOf(sql, tok);
        if (tok.kind == TokenKind::parameter) {
            if (const auto n = parameterNumber(text)) {
                positional[*n] = Placeholder{text, text, false};
            }
        } else if (tok.kind == TokenKind::variable) {
            const auto v = variableName(text);
            if (!v) {
                continue;
            }
            const QString label = v->isIdentifier
                                      ? QStringLiteral(":\"") + v->name + QLatin1Char('"')
                                      : QLatin1Char(':') + v->name;
            // Indexed by name: a linear search per placeholder made a paste of many
            // named placeholders quadratic.
            const auto index = namedIndex.constFind(v->name);
            if (index != namedIndex.constEnd()) {
                // The pointer is used before anything is appended to the list, which could move
                // its elements. When a name is used in both forms, as :"t" and :t, the label falls
                // back to the plain :t while isIdentifier stays true.
                Placeholder* found = &named[*index];
                if (found->isIdentifier != v->isIdentifier) {
                    found->label = QLatin1Char(':') + v->name;
                }
                found->isIdentifier = found->isIdentifier || v->isIdentifier;
            } else {
                namedIndex.insert(v->name, named.size());
                named.append(Placeholder{label, v->name, v->isIdentifier});
            }
        }
    }
    QList<Placeholder> result;
    for (const auto& [n, p] : positional) {
        result.append(p);
    }
    result.append(named);
    return result;
}

Bound bind(const QString& sql, const Values& values, SQLDialect dialect) {
    if (!dialectHasPlaceholders(dialect)) {
        return Bound{sql, {}, {}};
    }
    const std::vector<Tok> tokens = analysis::lex(sql, dialect);
    if (!scansTokens(tokens, sql)) {
        return Bound{sql, {}, {}};
    }
    // A key that isn't in the hash and a key stored without a value both come out as nullopt, that
    // is NULL.
    const auto valueOf = [&](const QString& key) -> std::optional<QString> {
        const auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : *it;
    };

    // The highest $n has to be known before any name is numbered, since a $n may come after the
    // name in the text. In ":a, $2" the highest is 2, so :a becomes $3.
    qint64 highest = 0;
    for (const Tok& tok : tokens) {
        if (tok.kind == TokenKind::parameter) {
            if (const auto n = parameterNumber(analysis::textOf(sql, tok))) {
                highest = std::max(highest, *n);
            }
        }
    }
    Bound bound;
    // A typed $99999999 must not make us allocate that many slots; the server refuses more
    // than 65535 parameters anyway, so the list stops there.
    constexpr qint64 kMaxParameters = 65535;
    const qint64 slotCount = std::min(highest, kMaxParameters);
    // Gaps get a slot as well: a text that uses only $3 still needs entries for $1 and $2, because
    // a value's place in the list is its number.
    for (qint64 i = 1; i <= slotCount; ++i) {
        bound.parameters.append(valueOf(QLatin1Char('$') + QString::number(i)));
    }

    QHash<QString, qint64> numbers;
    // Counts on from the uncapped highest number, so a new number can't equal one in the text even
    // when the list was cut.
    qint64 nextNumber = highest;
    bound.sql.reserve(sql.size());
    for (const Tok& tok : tokens) {
        const QString text = analysis::textOf(sql, tok);
        std::optional<VariableName> v;
        if (tok.kind == TokenKind::variable && !tok.isUnterminated) {
            v = variableName(text);
        }
        if (!v) {
            // Every token that isn't replaced is copied as it stands. The new text is built from
            // tokens alone.
            bound.sql += text;
            continue;
        }
        QString replacement;
        if (v->isIdentifier) {
            // A parameter can stand for a value but not for a table or column name, so the name
            // goes into the text. It uses no number and no slot.
            replacement = quotedName(valueOf(v->name).value_or(QString()), dialect);
        } else {
            // A name seen before reuses its number, so :a twice gives $1 twice and one list entry.
            auto it = numbers.constFind(v->name);
            qint64 number = 0;
            if (it != numbers.constEnd()) {
                number = *it;
            } else {
                number = ++nextNumber;
                numbers.insert(v->name, number);
                // The list holds exactly the numbers up to here unless the cap cut it.
                if (number <= kMaxParameters) {
                    bound.parameters.append(valueOf(v->name));
                }
            }
            replacement = QLatin1Char('$') + QString::number(number);
        }
        // Recorded before the replacement is appended, while the size of bound.sql is still the
        // place where it starts.
        bound.edits.append(
            Bound::Edit{bound.sql.size(), replacement.size(), tok.lower(), tok.length()});
        bound.sql += replacement;
    }
    return bound;
}

qsizetype Bound::originalOffset(qsizetype offset) const {
    qsizetype delta = 0;
    for (const Edit& e : edits) {
        if (e.bound > offset) {
            break;
        }
        if (offset < e.bound + e.boundLength) {
            return e.original;
        }
        // The shift after an edit is the distance between both ends, which already includes the
        // edits before it; it is set, not added up. With "a = :name" bound to "a = $1", the ends
        // are 9 and 6, so offset 6 maps to 9, while offset 5 lies inside the replacement and maps
        // to 4.
        delta = (e.original + e.originalLength) - (e.bound + e.boundLength);
    }
    return offset + delta;
}

QString inlined(const QString& sql, const QList<std::optional<QString>>& values,
                SQLDialect literalDialect, SQLDialect textDialect) {
    if (values.isEmpty()) {
        return sql;
    }
    std::vector<Token> tokens;
    try {
        // The lexer reports a text it can't take by throwing. As the result is for display, the
        // typed text is shown instead.
        tokens = SQLLexer(sql, textDialect).tokens();
    } catch (const std::exception&) {
        return sql;
    }
    QString out;
    out.reserve(sql.size());
    for (const Token& token : tokens) {
        const QStringView text = QStringView(sql).mid(token.lower(), token.length());
        if (token.kind == TokenKind::parameter && text.size() > 1) {
            // The whole digit run is the number: $12 is value 12, never $1 then "2".
            bool ok = false;
            const qlonglong n = text.mid(1).toLongLong(&ok);
            // Checked in 64 bits before the cast to an index. $0, a number past the list or one
            // that overflowed falls through and is copied as written.
            if (ok && n >= 1 && n <= values.size()) {
                const std::optional<QString>& value = values.at(qsizetype(n - 1));
                out += value ? SQLQuote::literal(*value, literalDialect) : QStringLiteral("NULL");
                continue;
            }
        }
        out += text;
    }
    return out;
}

} // namespace velto::QueryParameters
