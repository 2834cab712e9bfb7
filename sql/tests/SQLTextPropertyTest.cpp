/*
 * Feeds seeded random text to the lexer and the statement splitter in six dialects and checks
 * rules that must hold for any input, instead of fixed outputs. checkText does most of the work:
 * it lexes the text, compares the result with a token-by-token run, splits the tokens into
 * statements, then accounts for each code unit outside trivia as part of a body or of a separator.
 * Two further tests cover statementsIn and the first use of the keyword tables from several
 * threads. The seeds are constants, so a failing round comes back on the next run.
 */
#include "sql/Keywords.h"
#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>
#include <thread>

using namespace velto;

namespace {

// The thread test indexes this array with `i % 6`, so its length and that number have to change
// together.
constexpr SQLDialect kAll[] = {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                               SQLDialect::mongodb,  SQLDialect::mssql,  SQLDialect::redis};

// Pieces that drive the rules: quotes, comment openers, dollar tags, prefixes, block words,
// separators, odd code units (lone surrogates, NUL, astral characters).
const QStringList& fragments() {
    // Entries are picked by index with equal chance, so the repeated `;`, newline and `//` come up
    // twice as often. Adding or moving an entry changes the texts that the fixed seeds produce.
    static const QStringList list = {
        u"'"_qs,
        u"\""_qs,
        u"`"_qs,
        u"["_qs,
        u"]"_qs,
        u"("_qs,
        u")"_qs,
        u"{"_qs,
        u"}"_qs,
        u";"_qs,
        u";"_qs,
        u","_qs,
        u"."_qs,
        u":"_qs,
        u"::"_qs,
        u"$"_qs,
        u"$$"_qs,
        u"$a$"_qs,
        u"$1"_qs,
        u"\\"_qs,
        u"/"_qs,
        u"*"_qs,
        u"/*"_qs,
        u"/*!"_qs,
        u"/*M!"_qs,
        u"*/"_qs,
        u"--"_qs,
        u"-- "_qs,
        u"#"_qs,
        u"//"_qs,
        u"@"_qs,
        u"@@"_qs,
        u"\n"_qs,
        u"\n"_qs,
        u"\r"_qs,
        u"\r\n"_qs,
        u" "_qs,
        u"  "_qs,
        u"\t"_qs,
        u"a"_qs,
        u"x"_qs,
        u"E'"_qs,
        u"B'"_qs,
        u"N'"_qs,
        u"U&'"_qs,
        u"U&\""_qs,
        u"0x1F"_qs,
        u"1.5e3"_qs,
        u"1..2"_qs,
        u"12"_qs,
        u"select"_qs,
        u"create"_qs,
        u"function"_qs,
        u"procedure"_qs,
        u"trigger"_qs,
        u"temp"_qs,
        u"begin"_qs,
        u"end"_qs,
        u"case"_qs,
        u"if"_qs,
        u"not"_qs,
        u"atomic"_qs,
        u"or"_qs,
        u"replace"_qs,
        u"GO"_qs,
        u"GO 3"_qs,
        u"\nDELIMITER //\n"_qs,
        u"\nDELIMITER ;\n"_qs,
        u"\\u "_qs,
        u"\n.open x\n"_qs,
        u"//"_qs,
        u"db"_qs,
        u"show"_qs,
        u"use"_qs,
        u"tran"_qs,
        u"café"_qs,
        QStringLiteral("\u00A0"),
        QStringLiteral("\u2028"),
        QStringLiteral("\U0001F600"),
        QString(QChar(0xD800)),
        QString(QChar(0xDC00)),
        QString(QChar(0)),
        QStringLiteral("\x01"),
        QStringLiteral("\x7f"),
        u"=>"_qs,
        u"<="_qs,
        u"!"_qs,
        u"~"_qs,
        u"%"_qs,
        u"+"_qs,
        u"-"_qs,
        u"^"_qs,
        u"|"_qs,
        u"&"_qs,
        u"?"_qs,
    };
    return list;
}

// Joins 0 to 40 fragments with nothing between them, so neighbours can fuse into new tokens: `/`
// followed by `*` opens a comment. The text may be empty.
QString randomText(std::mt19937& rng) {
    const QStringList& f = fragments();
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<qsizetype> pick(0, f.size() - 1);
    QString out;
    for (int n = count(rng); n > 0; --n) {
        out += f[pick(rng)];
    }
    return out;
}

// A kind not listed here counts as always closed, so a new kind that can run to the end of the
// text must be added or checkText will reject it.
bool mayBeUnterminated(TokenKind k) {
    switch (k) {
    case TokenKind::lineComment: // never, but harmless to allow nothing else
        return false;
    case TokenKind::blockComment:
    case TokenKind::executableComment:
    case TokenKind::quotedIdentifier:
    case TokenKind::string:
    case TokenKind::dollarString:
    case TokenKind::bitString:
    case TokenKind::variable:
        return true;
    default:
        return false;
    }
}

// Whether the significant token at index i, found outside every statement's body, is one of
// the dialect's separators (or text a separator line passes over).
bool isSeparator(const QString& text, const std::vector<Token>& tokens, size_t i, SQLDialect d) {
    const Token& t = tokens[i];
    // In Redis a semicolon separates nothing; checkText even rejects a token of that kind there.
    if (t.kind == TokenKind::semicolon && d != SQLDialect::redis) {
        return true;
    }
    switch (d) {
    case SQLDialect::postgres:
    case SQLDialect::sqlite:
        return t.kind == TokenKind::metaCommand;
    case SQLDialect::mssql:
        // A separator can span several tokens, so each earlier token is tried as its start. In `GO
        // 3` the `3` is accepted because it lies in the range found from `GO`.
        for (size_t j = 0; j <= i; ++j) {
            if (auto r = StatementSplitter::goSeparator(qsizetype(j), text, tokens)) {
                if (r->lower <= t.lower() && t.lower() < r->upper) {
                    return true;
                }
            }
        }
        return false;
    case SQLDialect::mysql: {
        // A mysql client command, a DELIMITER line, or a delimiter the generator can set.
        if (t.kind == TokenKind::metaCommand) {
            return true;
        }
        // With no newline before the token, lastIndexOf gives -1 and the line starts at 0.
        const qsizetype lineStart = text.lastIndexOf(u'\n', t.lower()) + 1;
        // Nine is the length of `delimiter`: when the token is that word itself, the slice still
        // holds all of it. mid() stops at the end of the text if fewer units are left.
        const QString line = text.mid(lineStart, t.lower() - lineStart + 9).trimmed();
        if (line.startsWith(u"delimiter"_qs, Qt::CaseInsensitive)) {
            return true;
        }
        const QString s = text.mid(t.lower(), t.length());
        // The fragments set only `;` and `//` as delimiters, so the first character is enough to
        // recognise one.
        return s.startsWith(u"/"_qs) || s.startsWith(u";"_qs);
    }
    default:
        return false;
    }
}

// The tokens nextToken gives one after another, with the loop's flags kept by their rules:
// the token loop settles common tokens by quicker paths, which must agree with the full rules.
std::vector<Token> tokensOneByOne(const SQLLexer& lexer) {
    std::vector<Token> out;
    const QString& text = lexer.text();
    // The start of the text counts as a line start, and a regex may open there.
    bool atLineStart = true;
    bool regexAllowed = true;
    for (qsizetype at = 0; at < text.size();) {
        const Token t = lexer.nextToken(at, atLineStart, regexAllowed);
        out.push_back(t);
        const QStringView piece = QStringView(text).sliced(at, t.length());
        if (t.kind == TokenKind::whitespace) {
            // Whitespace without a newline keeps the flag only at offset 0. Elsewhere, as between
            // a comment and the next word, it clears it.
            atLineStart = piece.contains(u'\n') || (atLineStart && at == 0);
        } else {
            atLineStart = false;
        }
        if (!t.isTrivia()) {
            switch (t.kind) {
            case TokenKind::identifier:
            case TokenKind::keyword:
            case TokenKind::quotedIdentifier:
            case TokenKind::string:
            case TokenKind::number:
            case TokenKind::variable:
            case TokenKind::closeParen:
            case TokenKind::closeBracket:
                regexAllowed = false;
                break;
            default:
                // A closing brace ends a value just like `)` or `]`, but has no case of its own
                // above, so it is told apart by its text. After other tokens, such as a comma, a
                // regex may open.
                regexAllowed = piece != u"}";
                break;
            }
        }
        at = t.upper();
    }
    return out;
}

// ASSERT macros return from this function only, so callers must test HasFatalFailure() before they
// go on.
void checkText(const QString& text, SQLDialect d) {
    const SQLLexer lexer(text, d);
    const std::vector<Token> tokens = lexer.tokens();
    ASSERT_EQ(tokens, tokensOneByOne(lexer));
    qsizetype at = 0;
    for (const Token& t : tokens) {
        // Each token starts where the last one ended and is not empty. Together with the size
        // check after the loop, this proves that the tokens cover the text without gap or overlap.
        ASSERT_EQ(t.lower(), at);
        ASSERT_GT(t.upper(), t.lower());
        if (t.isUnterminated) {
            ASSERT_TRUE(mayBeUnterminated(t.kind)) << int(t.kind);
        }
        at = t.upper();
    }
    ASSERT_EQ(at, text.size());
    if (d == SQLDialect::redis) {
        for (const Token& t : tokens) {
            ASSERT_TRUE(t.kind == TokenKind::whitespace || t.kind == TokenKind::lineComment ||
                        t.kind == TokenKind::string || t.kind == TokenKind::number ||
                        t.kind == TokenKind::keyword || t.kind == TokenKind::identifier)
                << int(t.kind);
        }
    }

    const auto statements = StatementSplitter::splitTokens(text, d, tokens);
    // Splitting ready-made tokens and splitting the raw text must agree, so callers can use
    // either.
    ASSERT_EQ(statements, StatementSplitter::split(text, d));
    // Maps each code unit to the index of the statement whose body holds it; -1 means none.
    std::vector<int> owner(size_t(text.size()), -1);
    qsizetype prevEnd = 0;
    qsizetype prevTokenEnd = 0;
    for (size_t k = 0; k < statements.size(); ++k) {
        const SQLStatement& s = statements[k];
        SCOPED_TRACE(k);
        ASSERT_GE(s.range.lower, prevEnd);
        // A statement's range begins with its body but may reach past it when terminated. Without
        // a terminator the two are equal, as checked below.
        ASSERT_EQ(s.range.lower, s.bodyRange.lower);
        ASSERT_GE(s.range.upper, s.bodyRange.upper);
        ASSERT_GT(s.bodyRange.upper, s.bodyRange.lower);
        ASSERT_LE(s.range.upper, text.size());
        ASSERT_EQ(s.firstToken, s.tokenRange.lower);
        ASSERT_GE(s.tokenRange.lower, prevTokenEnd);
        ASSERT_LE(s.tokenRange.upper, qsizetype(tokens.size()));
        const TextRange first = tokens[size_t(s.firstToken)].range();
        if (first.lower != s.bodyRange.lower) {
            // Only the rest of a token that a MySQL delimiter ended inside starts elsewhere:
            // of a word after `//`, of an executable comment after its `;` or `//` and the
            // spaces after it.
            ASSERT_EQ(d, SQLDialect::mysql);
            ASSERT_TRUE(first.lower < s.bodyRange.lower && s.bodyRange.lower < first.upper);
            qsizetype before = s.bodyRange.lower;
            while (before > first.lower && text[before - 1].isSpace()) {
                --before;
            }
            const bool comment = tokens[size_t(s.firstToken)].kind == TokenKind::executableComment;
            ASSERT_TRUE(text.mid(before - 2, 2) == u"//"_qs ||
                        (comment && text[before - 1] == u';'))
                << text.mid(first.lower, s.bodyRange.lower - first.lower).toStdString();
        }
        ASSERT_FALSE(tokens[size_t(s.firstToken)].isTrivia());
        ASSERT_EQ(s.text, stringFromUTF16(text, s.bodyRange.lower, s.bodyRange.upper));
        if (!s.isTerminated) {
            ASSERT_EQ(s.range, s.bodyRange);
        }
        // Uses the full range, so the next statement cannot begin inside this one's terminator.
        prevEnd = s.range.upper;
        prevTokenEnd = s.tokenRange.upper;
        // Only the body is marked. Terminators keep -1 and must be explained as separators in the
        // loop over the tokens.
        for (qsizetype i = s.bodyRange.lower; i < s.bodyRange.upper; ++i) {
            ASSERT_EQ(owner[size_t(i)], -1) << "duplicated at " << i;
            owner[size_t(i)] = int(k);
        }
    }
    // Nothing outside whitespace, comments and separators is lost.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.isTrivia()) {
            continue;
        }
        bool inside = false;
        bool whole = true;
        // `inside` means at least one unit is owned, `whole` that all are. A token with only the
        // first set was cut by a body edge.
        for (qsizetype u = t.lower(); u < t.upper(); ++u) {
            inside = inside || owner[size_t(u)] >= 0;
            whole = whole && owner[size_t(u)] >= 0;
        }
        if (inside && !whole) {
            // A MySQL delimiter may sit inside a word or operator run (END//, *//), or an
            // executable comment's semicolon; then only the delimiter itself is left out, and
            // in a comment the spaces after it.
            ASSERT_EQ(d, SQLDialect::mysql) << "token split across a body edge";
            const bool comment = t.kind == TokenKind::executableComment;
            for (qsizetype u = t.lower(); u < t.upper(); ++u) {
                if (owner[size_t(u)] < 0) {
                    ASSERT_TRUE(text.mid(u, 2) == u"//"_qs ||
                                (u > 0 && text.mid(u - 1, 2) == u"//"_qs) ||
                                (comment && (text[u] == u';' || text[u].isSpace())))
                        << "token split across a body edge at " << u;
                }
            }
        }
        if (!inside) {
            ASSERT_TRUE(isSeparator(text, tokens, i, d))
                << "lost token " << i << " '" << text.mid(t.lower(), t.length()).toStdString()
                << "'";
        }
    }
    if (!statements.empty()) {
        // Both bounds are inclusive, so the caret may also stand after the last character. Once
        // there is a statement, every caret position must find one, even in a gap between bodies.
        std::uniform_int_distribution<qsizetype> caret(0, text.size());
        std::mt19937 rng(unsigned(text.size()));
        const auto s = StatementSplitter::statementAt(caret(rng), statements);
        ASSERT_TRUE(s.has_value());
    }
}

} // namespace

TEST(SQLTextProperties, RandomTextInEveryDialect) {
    for (SQLDialect d : kAll) {
        std::mt19937 rng(1234u + unsigned(d));
        for (int round = 0; round < 4000; ++round) {
            const QString text = randomText(rng);
            // Lone surrogates do not survive the conversion to UTF-8, so the printed text may
            // differ from the input; the seed and round give the exact one.
            SCOPED_TRACE(testing::Message()
                         << "dialect " << int(d) << " text '" << text.toStdString() << "'");
            checkText(text, d);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(SQLTextProperties, RandomCodeUnits) {
    // Every 16-bit value, in any order, still lexes into a gap-free sequence.
    for (SQLDialect d : kAll) {
        std::mt19937 rng(99u + unsigned(d));
        std::uniform_int_distribution<int> len(0, 64);
        std::uniform_int_distribution<int> unit(0, 0xFFFF);
        std::uniform_int_distribution<int> ascii(0, 127);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            for (int n = len(rng); n > 0; --n) {
                // Even rounds stay in ASCII, where quotes and comment signs are frequent; odd
                // rounds draw from all 65,536 values, where they are rare.
                text += QChar(char16_t(round % 2 ? unit(rng) : ascii(rng)));
            }
            SCOPED_TRACE(int(d));
            checkText(text, d);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// statementsIn gets no dialect and pairs each statement with a count. The statements must come in
// text order without overlap, with a count of at least one and some text.
TEST(SQLTextProperties, BatchesCoverTheText) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(rng);
        SCOPED_TRACE(text.toStdString());
        qsizetype prev = 0;
        for (const auto& [s, count] : StatementSplitter::statementsIn(text)) {
            ASSERT_GE(s.range.lower, prev);
            ASSERT_GE(count, 1);
            ASSERT_FALSE(s.text.isEmpty());
            prev = s.range.upper;
        }
    }
}

TEST(SQLTextProperties, TablesBuildOnceUnderConcurrentFirstUse) {
    // Each test runs in its own process, so the tables are built here by whichever thread
    // comes first.
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<size_t> counts(8);
    for (size_t i = 0; i < counts.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&counts, i] {
            const SQLDialect d = kAll[i % 6];
            counts[i] = SQLLexer(u"select NVARCHAR ex zone"_qs, d).tokens().size() +
                        size_t(Keywords::postgres().size()) + size_t(Keywords::display().size()) +
                        size_t(Keywords::isKeyword(u"select", d));
        });
    }
    // The joins make the threads' writes visible to the loop that reads them.
    for (auto& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        // Four words and three spaces make 7 tokens in every dialect, the two tables hold 495 and
        // 135 entries, and `select` counts 1 as a keyword: 638 in all. A change in either table's
        // size must be carried over here.
        EXPECT_EQ(counts[i], 7u + 495u + 135u + 1u);
    }
}
