/*
 * Lays out SQL afresh from its tokens: it drops the old whitespace, breaks lines before clauses,
 * indents subqueries and can upper-case keywords. format picks the path by dialect; SQL Server
 * text is first cut at its GO lines, and each batch then goes through formatStatements like the
 * other dialects. That function splits the text, carries over the comments between statements, and
 * hands each statement's tokens to a new Layout. Layout takes them one at a time: keywordRule
 * writes the words that start a line, and ordinary writes the rest. Both depend on state left by
 * earlier tokens, so order matters.
 */
#include "sql/analysis/SQLFormatter.h"

#include "sql/Keywords.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/detail/Tokens.h"

#include <algorithm>
#include <optional>

namespace velto::SQLFormatter {

namespace {

using analysis::TokenKind;

// The comparison is exact, so callers pass the word in lower case. An empty word, which callers
// use for "no word here", matches none of the lists in this code.
bool isOneOf(const QString& w, std::initializer_list<const char*> words) {
    for (const char* x : words) {
        if (w == QLatin1String(x)) {
            return true;
        }
    }
    return false;
}

// Whether a keyword token stands where a name stands, so that it keeps its case and takes no
// part in the layout rules: right after or before a dot (t.key, key.col); and, outside SQL
// Server, a non-reserved keyword after AS or a relation word (FROM key, AS view), or alone
// between list punctuation (SELECT key, value; WHERE key = 1).
bool usedAsName(const QString& text, SQLDialect dialect, const Token* prev, const Token& tok,
                const Token* next) {
    // Tested before the dialect and the reserved words, so a word beside a dot is a name even in
    // SQL Server and even if it is reserved.
    if ((prev && prev->kind == TokenKind::dot) || (next && next->kind == TokenKind::dot)) {
        return true;
    }
    if (dialect == SQLDialect::mssql) {
        return false;
    }
    const QString lower = analysis::textOf(text, tok).toLower();
    // A reserved word can't stand as a bare name here, so it keeps its role in the layout.
    if (Keywords::category(lower) == KeywordCategory::reserved) {
        return false;
    }
    // Words whose clause role matters more than the rare column that bears their name.
    if (isOneOf(lower, {"insert", "update", "delete", "select", "values", "set", "if"})) {
        return false;
    }
    // A word before a parenthesis is more likely a call or a clause word than a column.
    if (next && next->kind == TokenKind::openParen) {
        return false;
    }
    // Left empty when the token before is punctuation, a literal or missing, so that the word
    // lists below don't match.
    const QString prevWord =
        prev && analysis::isWord(prev->kind) ? analysis::textOf(text, *prev).toLower() : QString();
    if (prevWord == QLatin1String("as") ||
        isOneOf(prevWord, {"from", "join", "into", "update", "table", "truncate"})) {
        return true;
    }
    // The places where an expression can begin. A word here may still be the start of something
    // longer, so the token after it decides below.
    const bool afterListMark =
        (prev && (prev->kind == TokenKind::comma || prev->kind == TokenKind::openParen ||
                  prev->kind == TokenKind::op)) ||
        isOneOf(prevWord, {"select", "distinct", "by", "where", "and", "or", "on", "set", "when",
                           "then", "else", "returning", "having"});
    if (!afterListMark) {
        return false;
    }
    // Nothing follows, as in ORDER BY key at the end of a statement, so the word stands alone.
    if (!next) {
        return true;
    }
    switch (next->kind) {
    case TokenKind::comma:
    case TokenKind::closeParen:
    case TokenKind::op:
    case TokenKind::cast:
    case TokenKind::semicolon:
        return true;
    default:
        break;
    }
    const QString nextWord =
        analysis::isWord(next->kind) ? analysis::textOf(text, *next).toLower() : QString();
    // The word ends its expression if one of these follows. In SELECT key FROM t the word before
    // is "select" and the next is "from", so key is a name.
    return isOneOf(nextWord, {"from", "as", "where", "and", "or", "then", "else", "end", "when"});
}

// The first word of each element of a CREATE TABLE definition list names a column unless it
// begins a constraint or an index; returns those token indexes.
std::vector<bool> columnDefinitionNames(const QString& text, SQLDialect dialect,
                                        const std::vector<Token>& tokens,
                                        const std::vector<qsizetype>& code) {
    // Two kinds of index are in use: names is indexed by token, while code lists the indexes of
    // tokens that are neither whitespace nor comments. Positions in code must go through code[j]
    // before they reach names.
    std::vector<bool> names(tokens.size(), false);
    // Past the end, or on a token that is no word, this gives an empty string, so the checks below
    // fail without bounds tests of their own.
    const auto wordAt = [&](size_t k) {
        return k < code.size() && analysis::isWord(tokens[size_t(code[k])].kind)
                   ? analysis::textOf(text, tokens[size_t(code[k])]).toLower()
                   : QString();
    };
    if (wordAt(0) != QLatin1String("create")) {
        return names;
    }
    // CREATE [GLOBAL|LOCAL] [TEMP|TEMPORARY|UNLOGGED] TABLE [IF NOT EXISTS] name (
    size_t k = 1;
    while (isOneOf(wordAt(k), {"global", "local", "temp", "temporary", "unlogged"})) {
        ++k;
    }
    if (wordAt(k) != QLatin1String("table")) {
        return names;
    }
    // Steps over IF NOT EXISTS and the table name, however many tokens they take. Without a
    // parenthesis, open ends at code.size() and the loop below doesn't run.
    size_t open = k + 1;
    while (open < code.size() && tokens[size_t(code[open])].kind != TokenKind::openParen) {
        ++open;
    }
    int depth = 0;
    bool elementStart = false;
    for (size_t j = open; j < code.size(); ++j) {
        const Token& t = tokens[size_t(code[j])];
        if (t.kind == TokenKind::openParen) {
            // The first parenthesis opens the list and its first element. A nested one makes the
            // depth 2 and ends any element start.
            elementStart = ++depth == 1;
            continue;
        }
        if (t.kind == TokenKind::closeParen) {
            if (--depth == 0) {
                break;
            }
            continue;
        }
        // Only commas of the list itself begin an element; the one in numeric(10, 2) is at depth
        // 2.
        if (depth == 1 && t.kind == TokenKind::comma) {
            elementStart = true;
            continue;
        }
        if (elementStart && t.kind == TokenKind::keyword) {
            const QString w = analysis::textOf(text, t).toLower();
            // MySQL's KEY and INDEX elements define indexes; there they are reserved words, and
            // a column of that name is written in backticks.
            const bool mysqlIndex =
                dialect == SQLDialect::mysql && isOneOf(w, {"key", "index", "fulltext", "spatial"});
            // In (key int, primary key (key)) the first key is marked. After the comma, "primary"
            // begins a constraint and isn't, and the keys after it no longer stand at an element's
            // start.
            if (!mysqlIndex && !isOneOf(w, {"constraint", "primary", "foreign", "unique", "check",
                                            "exclude", "like", "period"})) {
                names[size_t(code[j])] = true;
            }
        }
        // Cleared after one token, so the type that follows a column name remains a keyword.
        elementStart = false;
    }
    return names;
}

// The SQL Server set is searched in upper case and the general one in lower case.
bool isDisplayKeyword(const QString& lower, SQLDialect dialect) {
    if (dialect == SQLDialect::mssql) {
        return Keywords::tsqlReserved().contains(lower.toUpper());
    }
    return Keywords::display().contains(lower);
}

// Writes one statement. An instance is good for a single run, because the output and the nesting
// state aren't reset. It keeps references to the text and the options, which must outlive it.
class Layout {
public:
    Layout(const QString& text, SQLDialect dialect, const Options& options)
        : m_text(text), m_dialect(dialect), m_options(options) {}

    QString run(const std::vector<Token>& tokens) {
        // Neighbours among the tokens that are neither whitespace nor comments.
        std::vector<qsizetype> code;
        for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i) {
            if (!analysis::isTrivia(tokens[size_t(i)].kind)) {
                code.push_back(i);
            }
        }
        // Entries stay -1 for comments, whitespace and the first code token; at() turns that into
        // a null pointer, meaning no neighbour.
        std::vector<qsizetype> prevCode(tokens.size(), -1);
        std::vector<qsizetype> nextCode(tokens.size(), -1);
        for (size_t k = 0; k < code.size(); ++k) {
            prevCode[size_t(code[k])] = k > 0 ? code[k - 1] : -1;
        }
        // For every token, the next one after it that is neither whitespace nor a comment; one
        // backward pass, so long runs of comments cost no more than their length.
        for (qsizetype i = qsizetype(tokens.size()) - 2, following = -1; i >= 0; --i) {
            if (!analysis::isTrivia(tokens[size_t(i + 1)].kind)) {
                following = i + 1;
            }
            // Holds the next code token strictly after i. The last token is never visited and
            // keeps -1.
            nextCode[size_t(i)] = following;
        }
        const auto at = [&](qsizetype i) { return i < 0 ? nullptr : &tokens[size_t(i)]; };
        // SQL Server is left out here, as it is in usedAsName apart from the dot rule.
        const std::vector<bool> columnNames =
            m_dialect == SQLDialect::mssql ? std::vector<bool>(tokens.size(), false)
                                           : columnDefinitionNames(m_text, m_dialect, tokens, code);

        for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i) {
            const Token& tok = tokens[size_t(i)];
            // Old spacing is thrown away, but comments go on to step and are written.
            if (tok.kind == TokenKind::whitespace) {
                continue;
            }
            TokenKind kind = tok.kind;
            if (kind == TokenKind::keyword &&
                (columnNames[size_t(i)] || usedAsName(m_text, m_dialect, at(prevCode[size_t(i)]),
                                                      tok, at(nextCode[size_t(i)])))) {
                // Only the local kind changes. As an identifier the word skips keywordRule and
                // keeps its case.
                kind = TokenKind::identifier;
            }
            // The word of the next token that is neither whitespace nor a comment.
            QString nextWord;
            // Looks past comments, so a parenthesis with a comment before its SELECT still opens
            // an indented block.
            if (const Token* next = at(nextCode[size_t(i)]); next && analysis::isWord(next->kind)) {
                nextWord = analysis::textOf(m_text, *next).toLower();
            }
            step(tok, kind, nextWord);
        }
        // This also removes the line feed after a closing line comment. formatStatements must put
        // one back before it adds a terminator.
        trimEnd(true);
        return m_out;
    }

private:
    // m_indents starts with one entry, and an entry is popped only for a block that pushed one, so
    // back() is valid.
    int level() const { return m_indents.back(); }

    void trimEnd(bool lineFeedsToo) {
        qsizetype n = m_out.size();
        while (n > 0 && (m_out.at(n - 1) == QLatin1Char(' ') ||
                         (lineFeedsToo && m_out.at(n - 1) == QLatin1Char('\n')))) {
            --n;
        }
        m_out.truncate(n);
    }

    // Trailing spaces go first. With an indent of spaces, a break right after another then finds
    // the line feed already there and only sets a new indentation, so no blank line appears. On
    // empty output nothing is written, so a statement doesn't begin with a line feed.
    void lineBreak(int l) {
        trimEnd(false);
        m_lineStart = true;
        if (m_out.isEmpty()) {
            return;
        }
        if (!m_out.endsWith(QLatin1Char('\n'))) {
            m_out += QLatin1Char('\n');
        }
        m_out += indentation(l);
    }

    // Deep nesting stops indenting further: every level indented made 8,000 nested
    // subqueries grow from 334 K characters to 448 M.
    static constexpr int kMaxIndentLevels = 8;

    // The strings for levels 0 to 8 are built on first use and don't change after that, so the
    // returned references stay valid. Level 12 gives the string of level 8.
    const QString& indentation(int l) {
        const int capped = std::clamp(l, 0, kMaxIndentLevels);
        if (m_indentations.empty()) {
            for (int i = 0; i <= kMaxIndentLevels; ++i) {
                m_indentations.push_back(m_options.indent.repeated(i));
            }
        }
        return m_indentations[size_t(capped)];
    }

    // Puts the columns on the line below SELECT, one level deeper. DISTINCT has to stay beside
    // SELECT, so the break is taken back and one space written; m_lineStart is still true, which
    // keeps needsSpace from adding a second.
    void selectRule(const QString& lower, const QString& nextWord) {
        if (lower != QLatin1String("select")) {
            return;
        }
        lineBreak(level() + 1);
        if (nextWord == QLatin1String("distinct")) {
            trimEnd(true);
            m_out += QLatin1Char(' ');
        }
    }

    void writeBroken(int l, const QString& written, const QString& lower) {
        lineBreak(l);
        // lineBreak has just set this to true. It must be false again once the word is written, or
        // the next token would be joined to it.
        m_lineStart = false;
        m_out += written;
        m_prevWord = lower;
    }

    // Decides the spelling and then the writer. The previous token is updated only after writing,
    // since the rules and needsSpace must still see the token before this one. The kind stored is
    // the one decided in run, so a keyword used as a name counts as an identifier for the next
    // token.
    void step(const Token& tok, TokenKind kind, const QString& nextWord) {
        const QString raw = analysis::textOf(m_text, tok);
        const QString lower = raw.toLower();
        QString written = raw;
        if (kind == TokenKind::keyword && m_options.uppercaseKeywords &&
            isDisplayKeyword(lower, m_dialect)) {
            written = raw.toUpper();
        }
        if (kind == TokenKind::keyword && keywordRule(lower, written, nextWord)) {
            m_prev = tok;
            m_prevKind = kind;
            return;
        }
        ordinary(tok, kind, lower, written, nextWord);
        m_prev = tok;
        m_prevKind = kind;
    }

    // Rules 1 to 4 of the keyword layout; true when the token was written.
    bool keywordRule(const QString& lower, const QString& written, const QString& nextWord) {
        const auto pairs = Keywords::wordPairs().constFind(lower);
        // A word that starts a clause only together with its partner counts when the next word is
        // that partner.
        const bool pairStart = pairs != Keywords::wordPairs().constEnd() && !nextWord.isEmpty() &&
                               pairs->contains(nextWord);
        if (Keywords::clauseStarts().contains(lower) || pairStart) {
            // Each clause start sets this anew, so commas stop breaking lines once the select list
            // is over.
            m_selectList = lower == QLatin1String("select");
            // A SET right after ON or DO doesn't open a clause; returning false sends it to
            // ordinary, which keeps it on the line.
            const bool assignmentSet =
                lower == QLatin1String("set") &&
                (m_prevWord == QLatin1String("on") || m_prevWord == QLatin1String("do"));
            if (!assignmentSet) {
                writeBroken(level(), written, lower);
                selectRule(lower, nextWord);
                return true;
            }
            return false;
        }
        // Only the first word of a join breaks the line. In LEFT OUTER JOIN the last word follows
        // OUTER and stays where it is.
        if (Keywords::joinWords().contains(lower) && !Keywords::joinWords().contains(m_prevWord) &&
            m_prevWord != QLatin1String("outer")) {
            m_selectList = false;
            writeBroken(level(), written, lower);
            return true;
        }
        // A join condition goes one level below its JOIN. Inside CASE no line is broken. The DO
        // test looks at the token directly before, not at m_prevWord, which can be older.
        if (lower == QLatin1String("on") && m_caseDepth == 0 &&
            !(m_prev && analysis::textOf(m_text, *m_prev).toLower() == QLatin1String("do"))) {
            writeBroken(level() + 1, written, lower);
            return true;
        }
        if ((lower == QLatin1String("and") || lower == QLatin1String("or")) && m_caseDepth == 0) {
            // The AND that belongs to BETWEEN stays on the line and uses up the flag. In "a
            // BETWEEN 1 AND 5 AND b" the first AND is kept in place and the second starts a new
            // line.
            if (m_between && lower == QLatin1String("and")) {
                m_between = false;
                return false;
            }
            writeBroken(level() + 1, written, lower);
            return true;
        }
        if (lower == QLatin1String("case")) {
            ++m_caseDepth;
        } else if (lower == QLatin1String("end") && m_caseDepth > 0) {
            // Counted only while a CASE is open. An END that closes something else would make the
            // depth negative, and the tests for 0 above would then fail for the rest of the
            // statement.
            --m_caseDepth;
        } else if (lower == QLatin1String("between")) {
            m_between = true;
        }
        return false;
    }

    // Decides from this token and the one before. The first token and the first one on a line get
    // no space, as the indentation is already there.
    bool needsSpace(TokenKind kind) const {
        if (!m_prev || m_lineStart) {
            return false;
        }
        switch (kind) {
        case TokenKind::comma:
        case TokenKind::semicolon:
        case TokenKind::closeParen:
        case TokenKind::openBracket:
        case TokenKind::closeBracket:
        case TokenKind::dot:
        case TokenKind::cast:
            return false;
        case TokenKind::openParen:
            // A parenthesis after a name is a call or a column list and is written against it:
            // f(x).
            if (m_prevKind == TokenKind::identifier || m_prevKind == TokenKind::quotedIdentifier) {
                return false;
            }
            if (m_prevKind == TokenKind::keyword) {
                const QString p = analysis::textOf(m_text, *m_prev).toLower();
                // Reserved words and the listed ones take a space, as in IN (1, 2); other keywords
                // are treated like function names.
                return Keywords::category(p) == KeywordCategory::reserved ||
                       spacedParenWords().contains(p);
            }
            return true;
        default:
            // Nothing follows an opening mark, a dot or a cast with a space, so a.b and x::int
            // stay together.
            return !(m_prevKind == TokenKind::openParen || m_prevKind == TokenKind::openBracket ||
                     m_prevKind == TokenKind::dot || m_prevKind == TokenKind::cast);
        }
    }

    void ordinary(const Token&, TokenKind kind, const QString& lower, const QString& written,
                  const QString& nextWord) {
        if (needsSpace(kind)) {
            m_out += QLatin1Char(' ');
        }
        m_lineStart = false;
        switch (kind) {
        case TokenKind::lineComment:
            m_out += written;
            // The line must end here, or the next token would become part of the comment.
            m_out += QLatin1Char('\n');
            m_out += indentation(level());
            m_lineStart = true;
            break;
        case TokenKind::comma:
            m_out += written;
            // Breaks only at commas of the select list itself, where every open parenthesis is a
            // block. In SELECT coalesce(a, b) the depth is 1 with no block open, so 1 != 0 and the
            // line goes on; in the list of a subquery both sides are 1 and the line breaks.
            if (m_selectList && m_caseDepth == 0 &&
                m_parenDepth == qsizetype(m_indents.size()) - 1) {
                lineBreak(level() + 1);
            }
            break;
        case TokenKind::openParen: {
            m_out += written;
            ++m_parenDepth;
            // Only a parenthesis that holds a query or VALUES gets lines of its own; calls and
            // lists stay inline.
            const bool block = isOneOf(nextWord, {"select", "with", "values"});
            // Pushed for each parenthesis, block or not, so that the closing one knows which kind
            // it ends.
            m_parens.push_back(block);
            if (block) {
                m_indents.push_back(level() + 1);
                lineBreak(level());
            }
            break;
        }
        case TokenKind::closeParen:
            // A closing parenthesis without a partner is still written, but it pops nothing and
            // the depth stops at 0.
            if (!m_parens.empty()) {
                const bool block = m_parens.back();
                m_parens.pop_back();
                if (block) {
                    // The level is popped before the break, so the parenthesis lines up with the
                    // text around the block.
                    m_indents.pop_back();
                    lineBreak(level());
                }
            }
            m_parenDepth = std::max<qsizetype>(0, m_parenDepth - 1);
            m_out += written;
            // The parenthesis now stands on its line: what follows is spaced from it (“) x”).
            m_lineStart = false;
            break;
        // Reached by keywords that keywordRule declined, such as the AND of a BETWEEN.
        case TokenKind::keyword:
            m_out += written;
            selectRule(lower, nextWord);
            m_prevWord = lower;
            break;
        case TokenKind::identifier:
            m_out += written;
            m_prevWord = lower;
            break;
        default:
            m_out += written;
            break;
        }
    }

    const QString& m_text;
    SQLDialect m_dialect;
    const Options& m_options;
    QString m_out;
    // True while nothing has been written on the current line since its break.
    bool m_lineStart = true;
    // Indent levels of the open blocks, with level 0 at the bottom; its size less one is the
    // number of open blocks.
    std::vector<int> m_indents{0};
    std::vector<QString> m_indentations;
    std::vector<bool> m_parens;
    // Counts all open parentheses, where m_indents counts only blocks. The comma rule compares the
    // two.
    qsizetype m_parenDepth = 0;
    int m_caseDepth = 0;
    bool m_between = false;
    bool m_selectList = false;
    // The last token written, comments included; empty before the first.
    std::optional<Token> m_prev;
    TokenKind m_prevKind = TokenKind::other;
    // The last keyword or plain name, in lower case. Operators, literals, commas and quoted names
    // leave it unchanged, so it may lie several tokens back.
    QString m_prevWord;
};

bool isLeadingLine(TokenKind kind) {
    return kind == TokenKind::lineComment || kind == TokenKind::blockComment ||
           kind == TokenKind::metaCommand;
}

// The comments (and, for MySQL, DELIMITER lines) among tokens [from, to), one entry each.
QStringList keptLines(const QString& text, SQLDialect dialect, const std::vector<Token>& tokens,
                      qsizetype from, qsizetype to) {
    QStringList lines;
    for (qsizetype i = from; i < to; ++i) {
        const Token& t = tokens[size_t(i)];
        if (isLeadingLine(t.kind)) {
            lines.append(analysis::textOf(text, t));
            continue;
        }
        // The splitter passes over DELIMITER commands without a statement; dropping them would
        // leave the custom-delimited statements that follow unrunnable.
        if (dialect == SQLDialect::mysql && analysis::isWord(t.kind) &&
            analysis::textOf(text, t).toLower() == QLatin1String("delimiter")) {
            // The search starts after the word itself, and a command on the last line runs to the
            // end of the text. The line is taken from the text, not from tokens, because a
            // delimiter can be any run of characters.
            qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), t.upper());
            if (lineEnd < 0) {
                lineEnd = text.size();
            }
            lines.append(text.mid(t.lower(), lineEnd - t.lower()).trimmed());
            // Skips the other tokens of that line, so that a comment mark on it isn't listed a
            // second time.
            while (i + 1 < to && tokens[size_t(i + 1)].lower() < lineEnd) {
                ++i;
            }
        }
    }
    return lines;
}

// The tokens a statement's layout works on: those of its token range, plus the head of the
// token its custom delimiter begins inside (END$$), with any token the delimiter cut clipped to
// the statement's body. The tail of a cut token belongs to the next statement, or is the
// delimiter itself, so printing whole tokens would repeat it.
std::vector<Token> statementTokens(const QString& text, SQLDialect dialect,
                                   const std::vector<Token>& tokens, const SQLStatement& s) {
    const qsizetype count = qsizetype(tokens.size());
    const qsizetype lower = std::clamp<qsizetype>(s.tokenRange.lower, 0, count);
    const qsizetype upper = std::clamp<qsizetype>(s.tokenRange.upper, lower, count);
    std::vector<Token> body(tokens.begin() + lower, tokens.begin() + upper);
    // The body ends beyond the start of the token after the range, so that token's head still
    // belongs to this statement.
    if (s.isTerminated && upper < count && tokens[size_t(upper)].lower() < s.bodyRange.upper) {
        body.push_back(tokens[size_t(upper)]);
    }
    if (body.empty()) {
        return body;
    }
    const auto clip = [&](Token& t, qsizetype from, qsizetype to) {
        if (from <= t.lower() && t.upper() <= to) {
            return;
        }
        // With END$$ at 40 to 45 and a body that ends at 43, the token becomes 40 to 43, which is
        // END.
        t.setRange(TextRange{std::max(t.lower(), from), std::min(t.upper(), to)});
        // A word's keyword status is its whole text's: END$$ is a name, its head END a keyword.
        if (analysis::isWord(t.kind)) {
            t.kind = Keywords::isDialectKeyword(analysis::textOf(text, t), dialect)
                         ? TokenKind::keyword
                         : TokenKind::identifier;
        }
    };
    clip(body.front(), s.bodyRange.lower, body.front().upper());
    // The size shows whether the extra token was added; only then does the end need clipping. If
    // it is the only token, both cuts apply to it.
    if (body.size() > size_t(upper - lower)) {
        clip(body.back(), body.back().lower(), s.bodyRange.upper);
    }
    // Only a splitter fault could leave a clipped token empty; drop it rather than print nothing.
    std::erase_if(body, [](const Token& t) { return t.length() == 0; });
    return body;
}

} // namespace

// Lower-case words that take a space before a parenthesis though they needn't be reserved, as in
// ON CONFLICT (id). needsSpace asks only about keywords.
const QSet<QString>& spacedParenWords() {
    static const QSet<QString> set = {"values", "exists", "in", "using", "conflict"};
    return set;
}

QString format(const QString& text, SQLDialect dialect, const Options& options) {
    switch (dialect) {
    case SQLDialect::mongodb:
    case SQLDialect::redis:
        return text;
    case SQLDialect::mssql:
        // GO separates batches and isn't a statement, so it has to be taken out before the text is
        // split.
        return formatBatches(text, options);
    case SQLDialect::postgres:
    case SQLDialect::sqlite:
    case SQLDialect::mysql:
        break;
    }
    return formatStatements(text, dialect, options);
}

// Token ranges must refer to this same text. A new Layout for each call keeps an unclosed
// parenthesis or CASE from changing the layout of the next statement.
QString formatStatement(const QString& text, SQLDialect dialect, const std::vector<Token>& tokens,
                        const Options& options) {
    return Layout(text, dialect, options).run(tokens);
}

QString formatStatements(const QString& text, SQLDialect dialect, const Options& options) {
    const std::vector<Token> tokens = analysis::lex(text, dialect);
    const std::vector<SQLStatement> statements =
        StatementSplitter::splitTokens(text, dialect, tokens);
    // A text of blanks or comments only comes back as it was, without the final line feed added
    // below.
    if (statements.empty()) {
        return text;
    }
    const qsizetype count = qsizetype(tokens.size());
    QStringList pieces;
    // Index of the first token not yet accounted for. What lies between it and the next statement
    // is searched for lines to keep.
    qsizetype resume = 0;
    for (const SQLStatement& s : statements) {
        QStringList lines = keptLines(text, dialect, tokens, std::min(resume, count),
                                      std::min(s.firstToken, count));
        const qsizetype upper = std::clamp<qsizetype>(s.tokenRange.upper, 0, count);
        const std::vector<Token> body = statementTokens(text, dialect, tokens, s);
        QString piece = formatStatement(text, dialect, body, options);
        if (s.isTerminated) {
            // The terminator as written: a semicolon, or a MySQL custom delimiter. It begins at
            // the ending token, or inside it where the body ends (END$$).
            QString terminator = QStringLiteral(";");
            if (upper < count && tokens[size_t(upper)].lower() < s.range.upper) {
                // For END$$ at 40 to 45 with the body ending at 43, this gives 43 and the
                // terminator is "$$". For a semicolon after a space, the token's own start is the
                // larger and the space is left out.
                const qsizetype from = std::max(tokens[size_t(upper)].lower(),
                                                std::min(s.bodyRange.upper, s.range.upper));
                terminator = text.mid(from, s.range.upper - from);
            }
            const auto lastCode = std::find_if(body.rbegin(), body.rend(), [](const Token& t) {
                return t.kind != TokenKind::whitespace;
            });
            // Layout trimmed the line feed after this comment; without a new one the terminator
            // would be commented out.
            if (lastCode != body.rend() && lastCode->kind == TokenKind::lineComment) {
                piece += QLatin1Char('\n');
            }
            piece += terminator;
        }
        lines.append(piece);
        // Kept comments sit directly above their statement, while a blank line separates the
        // pieces.
        pieces.append(lines.join(QLatin1Char('\n')));
        resume = upper;
        if (s.isTerminated) {
            // Past every token of the terminator (a custom delimiter may be several).
            while (resume < count && tokens[size_t(resume)].lower() < s.range.upper) {
                ++resume;
            }
        }
    }
    // Comments after the last statement would otherwise be lost, since the loop only looks ahead
    // of each statement.
    const QStringList trailing = keptLines(text, dialect, tokens, std::min(resume, count), count);
    if (!trailing.isEmpty()) {
        pieces.append(trailing.join(QLatin1Char('\n')));
    }
    return pieces.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

QString formatBatches(const QString& text, const Options& options) {
    const std::vector<Token> tokens = analysis::lex(text, SQLDialect::mssql);
    QString out;
    qsizetype batchStart = 0;
    // Each batch is passed on as a text of its own and lexed again, so offsets inside it don't
    // relate to the tokens here. An empty batch adds nothing, but its separator is still written.
    const auto appendBatch = [&](qsizetype end) {
        const QString formatted =
            formatStatements(text.mid(batchStart, end - batchStart), SQLDialect::mssql, options)
                .trimmed();
        if (!formatted.isEmpty()) {
            out += formatted + QLatin1Char('\n');
        }
    };
    for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i) {
        // Skips tokens inside the separator just handled, which could otherwise be tested again.
        if (tokens[size_t(i)].lower() < batchStart) {
            continue;
        }
        const auto separator = StatementSplitter::goSeparator(i, text, tokens);
        if (!separator) {
            continue;
        }
        appendBatch(separator->lower);
        // The separator is copied as typed, so whatever it contains besides GO is kept.
        out += text.mid(separator->lower, separator->length()) + QStringLiteral("\n\n");
        batchStart = separator->upper;
    }
    // The text after the last separator, or all of it when there is none.
    appendBatch(text.size());
    return out.trimmed() + QLatin1Char('\n');
}

} // namespace velto::SQLFormatter
