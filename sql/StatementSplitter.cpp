#include "sql/StatementSplitter.h"

#include "sql/ExecutableComment.h"
#include "sql/SQLLexer.h"
#include "sql/TrimmingWhitespace.h"
#include "sql/detail/PageSupply.h"
#include "sql/detail/TokenStream.h"
#include "sql/detail/UTF16Copy.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <initializer_list>
#include <span>
#include <string_view>

namespace velto::StatementSplitter {
namespace {

// A word token folded to one case, kept only when it could equal one of the splitter's own
// words (all ASCII, short). ASCII words fold without allocating; a word with other code units
// goes through Unicode folding, which can turn e.g. a dotless i into I.
class Folded {
public:
    Folded() = default;
    Folded(QStringView word, bool upper) {
        if (!assign(word, upper)) {
            const QString f = upper ? word.toString().toUpper() : word.toString().toLower();
            assign(f, upper);
        }
    }

    std::string_view view() const { return {m_buf.data(), size_t(m_len)}; }
    bool operator==(std::string_view w) const { return view() == w; }

private:
    static constexpr qsizetype capacity = 16; // longer than any word the splitter tests

    // Folds an ASCII word in one pass (one longer than `capacity` is kept as no word); false
    // when the word has other code units.
    bool assign(QStringView w, bool upper) {
        const qsizetype n = w.size();
        const char16_t* p = w.utf16();
        char16_t seen = 0; // every unit's bits: below 128 only when all are ASCII
        m_len = 0;
        if (n > capacity) {
            for (qsizetype i = 0; i < n; ++i) {
                seen |= p[i];
            }
            return seen < 128;
        }
        const char16_t from = upper ? u'a' : u'A'; // the first of the letters that change
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            seen |= c;
            m_buf[size_t(i)] = char(char16_t(c - from) < 26 ? c ^ 0x20 : c);
        }
        if (seen >= 128) {
            return false;
        }
        m_len = int(n);
        return true;
    }

    std::array<char, capacity> m_buf{};
    int m_len = 0;
};

bool containsLineBreak(QStringView units, const Token& t) {
    const char16_t* p = units.utf16();
    for (qsizetype i = t.lower(); i < t.upper(); ++i) {
        if (isLineBreak(p[i])) {
            return true;
        }
    }
    return false;
}

QStringView tokenText(QStringView units, const Token& t) {
    return units.sliced(t.lower(), t.length());
}

constexpr unsigned bit(TokenKind k) {
    return 1u << unsigned(k);
}
constexpr unsigned kTrivia =
    bit(TokenKind::whitespace) | bit(TokenKind::lineComment) | bit(TokenKind::blockComment);
constexpr unsigned kWords = bit(TokenKind::identifier) | bit(TokenKind::keyword);
// What a token does to the parenthesis depth, by kind: a load, cheaper than two comparisons.
constexpr std::array<qsizetype, 32> kParenStep = [] {
    std::array<qsizetype, 32> step{};
    step[size_t(TokenKind::openParen)] = 1;
    step[size_t(TokenKind::closeParen)] = -1;
    return step;
}();

// Statement texts of one split, packed back to back into a few large shared blocks instead
// of one heap block each: a dump of thousands of statements then costs a few allocations and
// no per-statement heap work, whatever state the heap is in. Every QString holds a
// reference on its block, and the block goes with its last string. Hazards: each text is
// followed by the 0 unit QString promises; a string changed while its block is shared copies
// out first (Qt detaches), and one left alone on its block may grow over the dead space after
// it, which no other string uses any more.
class TextBlocks {
public:
    explicit TextBlocks(QStringView units) : m_units(units) {}
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;
    ~TextBlocks() { drop(); }

    // The units [lower, upper) as a string, lone surrogates repaired (stringFromUTF16's value).
    QString copy(qsizetype lower, qsizetype upper) {
        const qsizetype n = upper - lower;
        if (n <= 0 || (n + 1 > m_left && !open(n + 1, m_units.size() - lower + 1))) {
            return stringFromUTF16(m_units, lower, upper);
        }
        char16_t* q = m_next;
        if (q + n + 1 > m_present) {
            // A window at a time made present in one call.
            const qsizetype units = std::min(std::max(n + 1, kWindowUnits), m_left);
            m_pages.prepare(q, size_t(units) * sizeof(char16_t));
            m_present = q + units;
        }
        detail::copyRepairedUTF16(m_units.utf16() + lower, n, q);
        q[n] = 0;
        m_next += n + 1;
        m_left -= n + 1;
        m_block->ref();
        return QString(QString::DataPointer(m_block, q, n));
    }

private:
    // Large enough that a big dump takes a handful, small enough that a statement kept alone (its
    // block lives as long as it does) holds at most 16 MB.
    static constexpr qsizetype kBlockUnits = qsizetype(8) << 20;
    static constexpr qsizetype kWindowUnits = qsizetype(2) << 20;

    // A block for `need` units; the statements still to come fit in `rest` (their texts lie
    // apart in the rest of the text).
    bool open(qsizetype need, qsizetype rest) {
        drop();
        const qsizetype capacity = std::max(need, std::min(rest, kBlockUnits));
        auto [header, data] = QTypedArrayData<char16_t>::allocate(capacity);
        if (!header || !data) {
            return false;
        }
        m_pages = detail::PageSupply(size_t(capacity) * sizeof(char16_t));
        m_block = header;
        m_next = m_present = data;
        m_left = capacity;
        return true;
    }

    // Gives up this splitter's own reference; the strings keep theirs.
    void drop() {
        if (m_block && !m_block->deref()) {
            QTypedArrayData<char16_t>::deallocate(m_block);
        }
        m_block = nullptr;
        m_next = m_present = nullptr;
        m_left = 0;
    }

    QStringView m_units;
    QTypedArrayData<char16_t>* m_block = nullptr;
    char16_t* m_next = nullptr;
    char16_t* m_present = nullptr; // pages below this were made present
    qsizetype m_left = 0;
    detail::PageSupply m_pages;
};

// The frame every dialect shares: the open statement's first and last significant tokens and
// the result list.
class Frame {
public:
    explicit Frame(QStringView units) : m_texts(units) {}

    bool atStart() const { return m_start < 0; }

    // take(i, t) when `significant`, without a branch: the token loops run over millions of
    // tokens where whitespace and words alternate unpredictably.
    void takeIf(bool significant, qsizetype i, const Token& t) {
        const bool opens = significant && m_start < 0;
        m_start = opens ? i : m_start;
        m_bodyLower = opens ? t.lower() : m_bodyLower;
        m_bodyUpper = significant ? t.upper() : m_bodyUpper;
    }

    // A significant token that belongs to the open statement (opening it when none is open).
    void take(qsizetype i, const Token& t) { takeIf(true, i, t); }

    // Ends the open statement, if any. `terminatorEnd` is the offset where the terminator ends
    // (none: unterminated); `tokenEnd` the index of the token that ended it.
    void close(std::optional<qsizetype> terminatorEnd, qsizetype tokenEnd) {
        if (m_start < 0) {
            return;
        }
        const TextRange body{m_bodyLower, m_bodyUpper};
        SQLStatement s;
        s.range = TextRange{body.lower, terminatorEnd.value_or(body.upper)};
        s.text = m_texts.copy(body.lower, body.upper);
        s.bodyRange = body;
        s.isTerminated = terminatorEnd.has_value();
        s.firstToken = m_start;
        s.tokenRange = TextRange{m_start, tokenEnd};
        m_out.push_back(std::move(s));
        m_start = -1;
    }

    void finish(qsizetype tokenCount) { close(std::nullopt, tokenCount); }

    // The fast path of every dialect. Inside an open statement most tokens (punctuation,
    // numbers, strings, white space) change nothing but the parenthesis depth and where the
    // statement ends; this walks such a run of ready tokens up to the first token of a kind in
    // `stop`, which the caller's full path then takes. While no statement is open every
    // significant token stops. When it passed tokens, `i` is left on the last one (the caller's
    // loop steps past it) and they are released.
    template <typename Tokens>
    bool passPlain(Tokens& tokens, qsizetype& i, unsigned stop, qsizetype& paren) {
        if (m_start < 0) {
            stop |= ~kTrivia;
        }
        const std::span<const Token> run = tokens.ready(i);
        qsizetype depth = paren;
        size_t n = 0;
        for (; n < run.size() && !((stop >> unsigned(run[n].kind)) & 1u); ++n) {
            depth = std::max(depth + kParenStep[size_t(run[n].kind)], qsizetype(0));
        }
        if (n == 0) {
            return false;
        }
        paren = depth;
        // The statement now ends at the last significant token passed, if any: found from the
        // back, so that the loop above need not branch on white space.
        for (size_t k = n; k > 0; --k) {
            if (!run[k - 1].isTrivia()) {
                m_bodyUpper = run[k - 1].upper();
                break;
            }
        }
        i += qsizetype(n) - 1;
        tokens.release(i + 1);
        return true;
    }

    std::vector<SQLStatement> result() { return std::move(m_out); }

private:
    qsizetype m_start = -1;    // token index of the open statement's first significant token
    qsizetype m_bodyLower = 0; // its first offset
    qsizetype m_bodyUpper = 0; // end of its last significant token so far
    TextBlocks m_texts;
    std::vector<SQLStatement> m_out;
};

// Token access over a whole array (splitTokens) ...
class ArrayTokens {
public:
    explicit ArrayTokens(const std::vector<Token>& tokens) : m_tokens(tokens) {}
    bool has(qsizetype i) const { return i < qsizetype(m_tokens.size()); }
    const Token& operator[](qsizetype i) const { return m_tokens[size_t(i)]; }
    std::span<const Token> ready(qsizetype i) const {
        return std::span<const Token>(m_tokens).subspan(size_t(i));
    }
    void release(qsizetype) {}
    qsizetype count() const { return qsizetype(m_tokens.size()); }

private:
    const std::vector<Token>& m_tokens;
};
// ... or over detail::TokenStream (split), which lexes as the walk goes and keeps no array.
// Either way a token is copied out before the next has(): a stream may move its window.

// Index of the next significant token after i, or the token count.
template <typename Tokens>
qsizetype nextSignificant(Tokens& tokens, qsizetype i) {
    for (++i; tokens.has(i); ++i) {
        if (!tokens[i].isTrivia()) {
            return i;
        }
    }
    return i;
}

// The next significant token after i folded, when it is a word; else an empty fold.
template <typename Tokens>
Folded nextWord(Tokens& tokens, qsizetype i, QStringView units, bool upper) {
    const qsizetype j = nextSignificant(tokens, i);
    if (tokens.has(j) && tokens[j].isWord()) {
        return Folded(tokenText(units, tokens[j]), upper);
    }
    return Folded();
}

template <typename Tokens>
std::optional<TextRange> separatorAt(qsizetype tokenIndex, QStringView units, Tokens& tokens);

template <typename Tokens>
std::vector<SQLStatement> splitPostgres(QStringView units, Tokens& tokens, bool sqlite) {
    Frame frame(units);
    qsizetype paren = 0;
    qsizetype block = 0;
    int words = 0;
    std::array<char, 4> codes{};
    // SQLite triggers: CREATE [TEMP|TEMPORARY] TRIGGER … BEGIN … END. Their bodies hold
    // semicolons; splitting at them made triggers impossible to create.
    bool trigger = false;
    bool tempWord = false;
    bool routine = false;
    auto reset = [&] {
        paren = block = words = 0;
        codes = {};
        trigger = tempWord = routine = false;
    };

    qsizetype i = 0;
    for (; tokens.has(i); ++i) {
        tokens.release(i);
        // Only terminators and words that can still change the state need a closer look.
        const unsigned stop = bit(TokenKind::semicolon) | bit(TokenKind::metaCommand) |
                              (words < 4 || routine ? kWords : 0);
        if (frame.passPlain(tokens, i, stop, paren)) {
            continue;
        }
        const Token t = tokens[i];
        const unsigned b = bit(t.kind);
        const bool wordMatters = (b & kWords) && (words < 4 || (routine && paren == 0));
        if (wordMatters || (b & (bit(TokenKind::semicolon) | bit(TokenKind::metaCommand)))) {
            if (t.kind == TokenKind::semicolon) {
                if (paren == 0 && block == 0) {
                    frame.close(t.upper(), i);
                    reset();
                    continue;
                }
            } else if (t.kind == TokenKind::metaCommand) {
                frame.close(std::nullopt, i);
                reset();
                continue;
            } else {
                const Folded w(tokenText(units, t), false);
                if (words < 4) {
                    char code = 0;
                    if (w == "create" || w == "function" || w == "procedure" || w == "or" ||
                        w == "replace") {
                        code = w.view().front();
                    }
                    if (sqlite) {
                        if (words == 0) {
                            tempWord = false;
                        } else if (words == 1 && (w == "temp" || w == "temporary")) {
                            tempWord = true;
                        } else if (codes[0] == 'c' && w == "trigger" &&
                                   (words == 1 || (words == 2 && tempWord))) {
                            trigger = true;
                        }
                    }
                    codes[size_t(words)] = code;
                    ++words;
                    routine = trigger || (codes[0] == 'c' &&
                                          ((words >= 2 && (codes[1] == 'f' || codes[1] == 'p')) ||
                                           (words == 4 && codes[1] == 'o' && codes[2] == 'r' &&
                                            (codes[3] == 'f' || codes[3] == 'p'))));
                }
                if (routine && paren == 0) {
                    if (w == "begin") {
                        ++block;
                    } else if (w == "case") {
                        if (block > 0) {
                            ++block;
                        }
                    } else if (w == "end") {
                        if (block > 0) {
                            --block;
                        }
                    }
                }
            }
        }
        paren += int(t.kind == TokenKind::openParen) -
                 qsizetype(t.kind == TokenKind::closeParen && paren > 0);
        frame.takeIf(!(b & kTrivia), i, t);
    }
    frame.finish(tokens.count());
    return frame.result();
}

// Where a long custom delimiter occurs, found in one linear (Knuth-Morris-Pratt) pass: testing
// it at every code unit would cost its length each time, quadratic for a hostile DELIMITER line.
class DelimiterFinder {
public:
    static constexpr qsizetype kShort = 16; // shorter ones are simply compared

    void reset(QStringView units, QStringView delimiter, qsizetype from) {
        m_units = units;
        m_d = delimiter;
        m_pos = from;
        m_state = 0;
        m_starts.clear();
        m_fail.assign(size_t(m_d.size()), 0);
        for (qsizetype k = 1, j = 0; k < m_d.size(); ++k) {
            while (j > 0 && m_d[k] != m_d[j]) {
                j = m_fail[size_t(j - 1)];
            }
            if (m_d[k] == m_d[j]) {
                ++j;
            }
            m_fail[size_t(k)] = j;
        }
    }

    // The first offset in [from, to) where the delimiter occurs, if any; `from` must not
    // decrease between calls.
    std::optional<qsizetype> firstIn(qsizetype from, qsizetype to) {
        while (!m_starts.empty() && m_starts.front() < from) {
            m_starts.pop_front();
        }
        const qsizetype m = m_d.size();
        // Every occurrence that starts below `to` is known once the scan is past to - 1 + m.
        while (m_starts.empty() && m_pos < m_units.size() && m_pos < to - 1 + m) {
            const QChar c = m_units[m_pos];
            while (m_state > 0 && c != m_d[m_state]) {
                m_state = m_fail[size_t(m_state - 1)];
            }
            if (c == m_d[m_state]) {
                ++m_state;
            }
            if (m_state == m) {
                if (m_pos - m + 1 >= from) {
                    m_starts.push_back(m_pos - m + 1);
                }
                m_state = m_fail[size_t(m - 1)];
            }
            ++m_pos;
        }
        if (!m_starts.empty() && m_starts.front() < to) {
            return m_starts.front();
        }
        return std::nullopt;
    }

private:
    QStringView m_units;
    QStringView m_d;
    qsizetype m_pos = 0;
    qsizetype m_state = 0;
    std::vector<qsizetype> m_fail;
    std::deque<qsizetype> m_starts;
};

// Whether a custom delimiter may begin inside the token, not only at its start: the mysql
// client finds it character by character outside quotes and comments, and `$` is a word
// character, so END$$ is one word that ends with the delimiter $$.
bool delimiterMayBeInside(QStringView units, const Token& t, qsizetype start) {
    switch (t.kind) {
    case TokenKind::identifier:
    case TokenKind::keyword:
    case TokenKind::number:
    case TokenKind::parameter:
    case TokenKind::op:
    case TokenKind::cast:
        return true;
    case TokenKind::variable: {
        // :name, but not :'name' or :"name"
        const char16_t c = t.upper() - start > 1 ? units.utf16()[start + 1] : u'\0';
        return c != u'\'' && c != u'"';
    }
    default:
        return false;
    }
}

// The quotes inside an executable comment, stepped through as the mysql client reads them.
struct CommentQuotes {
    SQLModes modes;
    char16_t quote = 0;

    // Whether the unit at i opens, closes or stands in a quote; steps `i` over an escaped unit.
    bool step(QStringView text, qsizetype& i) {
        const char16_t c = text[i].unicode();
        if (quote) {
            if (c == u'\\' && quote != u'`' && !modes.noBackslashEscapes &&
                !(quote == u'"' && modes.ansiQuotes)) {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            return true;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            return true;
        }
        return false;
    }
};

// Where the delimiter (the semicolon when it is empty) first stands in [from, to) of an
// executable comment, outside the quotes inside it; none when it doesn't.
std::optional<qsizetype> delimiterInComment(QStringView units, qsizetype from, qsizetype to,
                                            const QString& delimiter) {
    CommentQuotes quotes{SQLModes()};
    for (qsizetype i = from; i < to; ++i) {
        if (quotes.step(units, i)) {
            continue;
        }
        if (delimiter.isEmpty() ? units[i] == u';' : units.sliced(i).startsWith(delimiter)) {
            return i;
        }
    }
    return std::nullopt;
}

// The mysql client's one-letter backslash command `letter` (\g, \d …), arguments or none.
bool isMySQLCommand(QStringView command, char16_t letter) {
    return command.size() >= 2 && command[1] == letter &&
           (command.size() == 2 || command[2].isSpace());
}

template <typename Tokens>
std::vector<SQLStatement> splitMySQL(QStringView units, Tokens& tokens) {
    Frame frame(units);
    qsizetype paren = 0;
    qsizetype block = 0;
    int words = 0;
    std::array<Folded, 8> kept;
    bool compound = false;
    bool afterEnd = false;                 // the previous significant token was the word END
    QString delimiter;                     // empty: the semicolon
    std::optional<DelimiterFinder> finder; // only for long delimiters: its deque allocates
    qsizetype skip = 0;   // a DELIMITER line or a delimiter ends here: tokens before it are over
    qsizetype resume = 0; // where text resumes in a token that starts before `skip`
    auto reset = [&] {
        paren = block = words = 0;
        compound = afterEnd = false;
    };
    // Where the custom delimiter begins in the piece [lo, upper) of a significant token: at lo
    // for any token, further in only where the token is no quoted text.
    auto delimiterIn = [&](qsizetype lo, qsizetype upper, bool inside) -> std::optional<qsizetype> {
        const qsizetype to = inside ? upper : lo + 1;
        if (delimiter.size() > DelimiterFinder::kShort) {
            return finder->firstIn(lo, to);
        }
        const char16_t first = delimiter.front().unicode();
        const char16_t* p = units.utf16();
        for (qsizetype k = lo; k < to; ++k) {
            if (p[k] == first && units.sliced(k).startsWith(delimiter)) {
                return k;
            }
        }
        return std::nullopt;
    };
    // The delimiter a DELIMITER line (or \d) sets: its argument from `from` to the line's end.
    auto setDelimiter = [&](qsizetype from) {
        qsizetype lineEnd = from;
        while (lineEnd < units.size() && units.utf16()[lineEnd] != u'\n') {
            ++lineEnd;
        }
        const QString arg = trimmingWhitespace(units.sliced(from, lineEnd - from));
        delimiter = arg == QLatin1String(";") ? QString() : arg;
        skip = lineEnd;
        resume = units.size(); // a token running past the line is passed over whole
        if (delimiter.size() > DelimiterFinder::kShort) {
            if (!finder) {
                finder.emplace();
            }
            finder->reset(units, delimiter, lineEnd);
        }
    };
    // A significant token, or the piece of one that a delimiter left, inside a statement.
    auto ordinary = [&](qsizetype i, const Token& t) {
        if (t.kind == TokenKind::semicolon && delimiter.isEmpty() && paren == 0 && block == 0) {
            frame.close(t.upper(), i);
            reset();
            return;
        }
        if (t.kind == TokenKind::openParen) {
            ++paren;
        } else if (t.kind == TokenKind::closeParen) {
            paren = paren > 0 ? paren - 1 : 0;
        }
        bool wasEnd = false;
        if (t.isWord() && (words < 8 || (compound && paren == 0))) {
            const Folded w(tokenText(units, t), false);
            if (words < 8) {
                kept[size_t(words)] = w;
                ++words;
                if (!compound && kept[0] == "create" &&
                    (w == "trigger" || w == "procedure" || w == "function" || w == "event")) {
                    compound = true;
                }
                // MariaDB's anonymous block: its own BEGIN opens the block.
                if (!compound && words == 3 && kept[0] == "begin" && kept[1] == "not" &&
                    kept[2] == "atomic" && paren == 0) {
                    compound = true;
                    block = 1;
                }
            }
            if (compound && paren == 0) {
                if (w == "begin") {
                    ++block;
                } else if (w == "case") {
                    // END CASE closes a CASE statement; its CASE opens nothing.
                    if (block > 0 && !afterEnd) {
                        ++block;
                    }
                } else if (w == "end") {
                    wasEnd = true;
                    if (block > 0) {
                        const Folded f = nextWord(tokens, i, units, false);
                        const bool keeps =
                            f == "if" || f == "loop" || f == "while" || f == "repeat";
                        if (!keeps) {
                            --block;
                        }
                    }
                }
            }
        }
        afterEnd = wasEnd;
        frame.take(i, t);
    };

    qsizetype i = 0;
    for (; tokens.has(i); ++i) {
        tokens.release(i);
        // With a custom delimiter set every significant token is tested for it; after END the
        // next one decides END CASE. Tokens before `skip` only occur while no statement is open.
        const unsigned stop = bit(TokenKind::semicolon) | bit(TokenKind::metaCommand) |
                              bit(TokenKind::executableComment) |
                              (words < 8 || compound ? kWords : 0) |
                              (!delimiter.isEmpty() || afterEnd ? ~kTrivia : 0);
        if (frame.passPlain(tokens, i, stop, paren)) {
            continue;
        }
        Token t = tokens[i];
        const qsizetype start = t.lower();
        if (start < skip) {
            // Passed over, except what a delimiter left of a token it ended inside (the rest of
            // END$$x is x): text of the next statement, never dropped.
            if (t.upper() <= resume) {
                continue;
            }
            t.setRange(TextRange{resume, t.upper()});
        }
        if (t.kind == TokenKind::metaCommand) {
            const QStringView command = tokenText(units, t);
            // The client's \g sends the statement as its delimiter does; its \d sets the
            // delimiter as a DELIMITER line does.
            if (isMySQLCommand(command, u'g') && !frame.atStart()) {
                frame.close(t.upper(), i);
                reset();
                continue;
            }
            if (isMySQLCommand(command, u'd') && frame.atStart()) {
                setDelimiter(t.lower() + 2);
                continue;
            }
            // A mysql client command stands outside every statement, as psql's do.
            frame.close(std::nullopt, i);
            reset();
            continue;
        }
        if (t.kind == TokenKind::executableComment &&
            (!delimiter.isEmpty() || (paren == 0 && block == 0))) {
            // The mysql client ends a statement at its delimiter inside an executable comment
            // too, outside the comment's quotes (it reads no versions): what follows it is the
            // next statement's text.
            const qsizetype close = t.isUnterminated ? t.upper() : t.upper() - 2;
            qsizetype from = t.lower() + 3;
            bool cut = false;
            while (const std::optional<qsizetype> at =
                       delimiterInComment(units, from, close, delimiter)) {
                qsizetype pieceEnd = *at;
                while (pieceEnd > t.lower() && units[pieceEnd - 1].isSpace()) {
                    --pieceEnd;
                }
                if (pieceEnd > t.lower()) {
                    ordinary(i, Token(t.kind, TextRange{t.lower(), pieceEnd}, true));
                }
                const qsizetype end = *at + std::max<qsizetype>(delimiter.size(), 1);
                frame.close(end, i);
                reset();
                from = end;
                while (from < close && units[from].isSpace()) {
                    ++from;
                }
                t.setRange(TextRange{from, t.upper()});
                t.kind = TokenKind::other;
                cut = true;
                if (from >= t.upper()) {
                    break;
                }
            }
            if (cut) {
                if (!t.range().isEmpty()) {
                    frame.take(i, t);
                }
                continue;
            }
        }
        const unsigned b = bit(t.kind);
        const bool significant = !(b & kTrivia);
        const bool wordMatters =
            (b & kWords) && (words < 8 || (compound && paren == 0) || frame.atStart());
        if (!(significant &&
              (!delimiter.isEmpty() || wordMatters || (b & bit(TokenKind::semicolon))))) {
            // Stopped the fast path but changes nothing here (a word past the kept ones inside
            // parentheses, a token after END): nothing but depth and extent.
            paren += qsizetype(t.kind == TokenKind::openParen) -
                     qsizetype(t.kind == TokenKind::closeParen && paren > 0);
            afterEnd = afterEnd && !significant;
            frame.takeIf(significant, i, t);
            continue;
        }
        const bool inside = !delimiter.isEmpty() && delimiterMayBeInside(units, t, start);
        // One pass per piece of the token: a delimiter may cut it more than once (a$$b$$c).
        for (;;) {
            if (t.isWord() && frame.atStart() &&
                Folded(tokenText(units, t), false) == "delimiter") {
                // A DELIMITER line is a client command, whatever delimiter is set.
                setDelimiter(t.upper());
                break;
            }
            const std::optional<qsizetype> at =
                delimiter.isEmpty() ? std::nullopt : delimiterIn(t.lower(), t.upper(), inside);
            // The whole piece, or what comes before the delimiter (END of END$$).
            const Token piece(t.kind, TextRange{t.lower(), at.value_or(t.upper())},
                              t.isUnterminated);
            if (!piece.range().isEmpty()) {
                ordinary(i, piece);
            }
            if (!at) {
                break;
            }
            const qsizetype end = *at + delimiter.size();
            frame.close(end, i);
            reset();
            skip = resume = end;
            if (end >= t.upper()) {
                break;
            }
            t.setRange(TextRange{end, t.upper()});
        }
    }
    frame.finish(tokens.count());
    return frame.result();
}

template <typename Tokens>
std::vector<SQLStatement> splitTSQL(QStringView units, Tokens& tokens, bool batchMode) {
    Frame frame(units);
    qsizetype paren = 0;
    qsizetype block = 0;
    int words = 0;
    std::array<Folded, 6> kept;
    qsizetype skip = 0;
    auto reset = [&] { paren = block = words = 0; };
    auto isModule = [&] {
        if (words == 0 || !(kept[0] == "CREATE" || kept[0] == "ALTER")) {
            return false;
        }
        for (int k = 0; k < std::min(words, 4); ++k) {
            const Folded& w = kept[size_t(k)];
            if (w == "PROC" || w == "PROCEDURE" || w == "FUNCTION" || w == "TRIGGER" ||
                w == "VIEW") {
                return true;
            }
        }
        return false;
    };

    qsizetype i = 0;
    for (; tokens.has(i); ++i) {
        tokens.release(i);
        // Any word may be GO, BEGIN, CASE or END. Tokens before `skip` only occur while no
        // statement is open.
        if (frame.passPlain(tokens, i, bit(TokenKind::semicolon) | kWords, paren)) {
            continue;
        }
        const Token t = tokens[i];
        if (t.lower() < skip || t.isTrivia()) {
            continue;
        }
        if (t.isWord()) {
            if (auto sep = separatorAt(i, units, tokens)) {
                frame.close(sep->upper, i);
                skip = sep->upper;
                reset();
                continue;
            }
        }
        if (!batchMode && t.kind == TokenKind::semicolon && paren == 0 && block == 0 &&
            !isModule()) {
            frame.close(t.upper(), i);
            reset();
            continue;
        }
        if (t.kind == TokenKind::openParen) {
            ++paren;
        } else if (t.kind == TokenKind::closeParen) {
            paren = paren > 0 ? paren - 1 : 0;
        } else if (t.isWord()) {
            const Folded w(tokenText(units, t), true);
            if (words < 6) {
                kept[size_t(words++)] = w;
            }
            if (w == "BEGIN") {
                const Folded f = nextWord(tokens, i, units, true);
                const bool transaction = f == "TRAN" || f == "TRANSACTION" || f == "DISTRIBUTED" ||
                                         f == "DIALOG" || f == "CONVERSATION";
                if (!transaction) {
                    ++block;
                }
            } else if (w == "CASE") {
                ++block;
            } else if (w == "END") {
                if (block > 0) {
                    --block;
                }
            }
        }
        frame.take(i, t);
    }
    frame.finish(tokens.count());
    return frame.result();
}

template <typename Tokens>
std::vector<SQLStatement> splitMongo(QStringView units, Tokens& tokens) {
    Frame frame(units);
    qsizetype depth = 0;
    bool seenNewline = false;
    qsizetype i = 0;
    for (; tokens.has(i); ++i) {
        tokens.release(i);
        const Token t = tokens[i];
        if (t.kind == TokenKind::whitespace) {
            if (containsLineBreak(units, t)) {
                seenNewline = true;
            }
            continue;
        }
        if (t.isTrivia()) {
            continue;
        }
        const QStringView text = tokenText(units, t);
        if (text.size() == 1) {
            const char16_t c = text.front().unicode();
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                depth = depth > 0 ? depth - 1 : 0;
            }
        }
        if (t.kind == TokenKind::semicolon && depth == 0) {
            frame.close(t.upper(), i);
            depth = 0;
            seenNewline = false;
            continue;
        }
        if (depth == 0 && seenNewline && !frame.atStart() &&
            (text == u"db" || text == u"show" || text == u"use")) {
            frame.close(std::nullopt, i);
        }
        frame.take(i, t);
        seenNewline = false;
    }
    frame.finish(tokens.count());
    return frame.result();
}

template <typename Tokens>
std::vector<SQLStatement> splitRedis(QStringView units, Tokens& tokens) {
    Frame frame(units);
    qsizetype i = 0;
    for (; tokens.has(i); ++i) {
        tokens.release(i);
        const Token t = tokens[i];
        if (t.kind == TokenKind::whitespace) {
            if (containsLineBreak(units, t)) {
                frame.close(std::nullopt, i);
            }
            continue;
        }
        if (t.isTrivia()) {
            continue;
        }
        frame.take(i, t);
    }
    frame.finish(tokens.count());
    return frame.result();
}

template <typename Tokens>
std::optional<TextRange> separatorAt(qsizetype tokenIndex, QStringView units, Tokens& tokens) {
    if (!tokens.has(tokenIndex)) {
        return std::nullopt;
    }
    const Token go = tokens[tokenIndex];
    if (!go.isWord()) {
        return std::nullopt;
    }
    const QStringView word = tokenText(units, go);
    if (Folded(word, true) != "GO") {
        return std::nullopt;
    }
    const char16_t* p = units.utf16();
    for (qsizetype k = go.lower() - 1; k >= 0; --k) {
        const char16_t c = p[k];
        if (c == '\n' || c == '\r') {
            break;
        }
        if (c != ' ' && c != '\t') {
            return std::nullopt;
        }
    }
    qsizetype end = go.upper();
    for (qsizetype j = tokenIndex + 1; tokens.has(j); ++j) {
        const Token t = tokens[j];
        if (t.kind == TokenKind::whitespace) {
            if (containsLineBreak(units, t)) {
                break;
            }
            continue;
        }
        if (t.kind != TokenKind::number && t.kind != TokenKind::lineComment) {
            return std::nullopt;
        }
        end = t.upper();
    }
    return TextRange{go.lower(), end};
}

template <typename Tokens>
std::vector<SQLStatement> dispatch(QStringView units, SQLDialect dialect, Tokens& tokens) {
    switch (dialect) {
    case SQLDialect::mysql:
        return splitMySQL(units, tokens);
    case SQLDialect::mongodb:
        return splitMongo(units, tokens);
    case SQLDialect::mssql:
        return splitTSQL(units, tokens, false);
    case SQLDialect::redis:
        return splitRedis(units, tokens);
    case SQLDialect::sqlite:
        return splitPostgres(units, tokens, true);
    case SQLDialect::postgres:
        break;
    }
    return splitPostgres(units, tokens, false);
}

// The words of a statement at parenthesis depth 0, lower-cased, quotes and all; at most `most`.
QStringList topWords(const QString& text, SQLModes modes, qsizetype most) {
    QStringList out;
    int depth = 0;
    for (const Token& t : SQLLexer(text, SQLDialect::postgres, modes).tokens()) {
        if (out.size() >= most) {
            break;
        }
        if (t.kind == TokenKind::openParen) {
            ++depth;
        } else if (t.kind == TokenKind::closeParen) {
            depth = std::max(depth - 1, 0);
        } else if (depth == 0 && !t.isTrivia()) {
            out.append(tokenText(text, t).toString().toLower());
        }
    }
    return out;
}

// The standard_conforming_strings a PostgreSQL statement leaves the session with, when it sets
// it (SET [SESSION | LOCAL] … TO | = value, RESET of it or of all): none for any other.
// `initial` is the session's value before the text, to which a RESET returns.
std::optional<bool> standardStringsAfter(const SQLStatement& s, SQLModes current,
                                         SQLModes initial) {
    if (!s.text.contains(u"standard_conforming_strings", Qt::CaseInsensitive) &&
        !s.text.startsWith(u"reset", Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    QStringList w = topWords(s.text, current, 6);
    if (w.size() >= 2 && (w[1] == u"session" || w[1] == u"local")) {
        w.removeAt(1);
    }
    if (w.size() >= 2 && w[0] == u"reset" &&
        (w[1] == u"all" || w[1] == u"standard_conforming_strings")) {
        return initial.standardConformingStrings;
    }
    if (w.size() < 4 || w[0] != u"set" || w[1] != u"standard_conforming_strings" ||
        (w[2] != u"to" && w[2] != u"=")) {
        return std::nullopt;
    }
    QString value = w[3];
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        value = value.mid(1, value.size() - 2);
    }
    if (value == u"default") {
        return initial.standardConformingStrings;
    }
    for (const char16_t* off : {u"off", u"false", u"0", u"no", u"of", u"f", u"n"}) {
        if (value == QStringView(off)) {
            return false;
        }
    }
    return true;
}

// PostgreSQL text read as psql reads it: a SET of standard_conforming_strings changes how the
// statements after it read their quotes (psql asks libpq for the value after each statement).
// Split a piece at a time, each piece from just after such a SET, by the value it left.
std::vector<SQLStatement> splitPostgresByItsSettings(const QString& text, SQLModes modes) {
    std::vector<SQLStatement> out;
    qsizetype from = 0;
    qsizetype tokenBase = 0;
    SQLModes current = modes;
    for (;;) {
        const QStringView rest = QStringView(text).sliced(from);
        detail::TokenStream tokens(rest, SQLDialect::postgres, current);
        std::vector<SQLStatement> part = dispatch(rest, SQLDialect::postgres, tokens);
        // A plain flag and value: GCC's -O2 takes an optional<bool> kept across the loop for
        // one that may be read uninitialised.
        bool switched = false;
        bool after = current.standardConformingStrings;
        for (SQLStatement& st : part) {
            st.range = TextRange{st.range.lower + from, st.range.upper + from};
            st.bodyRange = TextRange{st.bodyRange.lower + from, st.bodyRange.upper + from};
            st.firstToken += tokenBase;
            st.tokenRange =
                TextRange{st.tokenRange.lower + tokenBase, st.tokenRange.upper + tokenBase};
            out.push_back(std::move(st));
            const std::optional<bool> changed = standardStringsAfter(out.back(), current, modes);
            if (changed && *changed != current.standardConformingStrings &&
                out.back().isTerminated) {
                switched = true;
                after = *changed;
                break;
            }
        }
        if (!switched || out.back().range.upper >= text.size()) {
            return out;
        }
        tokenBase = out.back().tokenRange.upper + 1;
        from = out.back().range.upper;
        current.standardConformingStrings = after;
    }
}

} // namespace

std::vector<SQLStatement> split(const QString& text, SQLDialect dialect, SQLModes modes) {
    requireTokenizableLength(text.size());
    if (text.isEmpty()) {
        return {};
    }
    if (dialect == SQLDialect::mongodb) {
        // MongoDB's regex scans keep a memo for one lexer run; a stream would restart it.
        return splitTokens(text, dialect, SQLLexer(text, dialect).tokens());
    }
    if (dialect == SQLDialect::postgres &&
        text.contains(u"standard_conforming_strings", Qt::CaseInsensitive)) {
        return splitPostgresByItsSettings(text, modes);
    }
    // Lexed as the walk goes: no token array of the whole text.
    detail::TokenStream tokens(text, dialect, modes);
    return dispatch(text, dialect, tokens);
}

namespace {

// The name of a backslash command: from after the backslash to a space or a backslash.
QStringView commandName(QStringView command) {
    qsizetype end = 1;
    while (end < command.size() && !command[end].isSpace() && command[end] != u'\\') {
        ++end;
    }
    return command.sliced(1, end - 1);
}

bool isOneOf(QStringView word, std::initializer_list<const char16_t*> words) {
    for (const char16_t* w : words) {
        if (word == QStringView(w)) {
            return true;
        }
    }
    return false;
}

// Whether a backslash or dot command sends what follows it elsewhere (another database,
// connection or file) or reads statements from a file that may.
bool movesSession(QStringView command, SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
        return isOneOf(commandName(command),
                       {u"c", u"connect", u"i", u"include", u"ir", u"include_relative"});
    case SQLDialect::mysql:
        return command.size() >= 2 &&
               (command[1] == u'u' || command[1] == u'r' || command[1] == u'.');
    case SQLDialect::sqlite: {
        qsizetype end = 1;
        while (end < command.size() && !command[end].isSpace()) {
            ++end;
        }
        return isOneOf(command.sliced(1, end - 1), {u"open", u"connection", u"read", u"cd"});
    }
    default:
        return false;
    }
}

// psql's \restrict and \unrestrict, which pg_dump writes around a dump: in between psql refuses
// every other command of its own, as the app always does, so the app passes over them alike.
bool restrictsPsql(QStringView command) {
    return isOneOf(commandName(command), {u"restrict", u"unrestrict"});
}

// The mysql client runs its backslash commands inside an executable comment too, and sends
// the comment without them; its \- (sandbox mode, which mariadb-dump writes first) only forbids
// its other commands, as the app always does, so the app passes over it alike.
void commandsInExecutableComment(const QString& text, const Token& t, SQLModes modes,
                                 std::vector<ClientCommand>& out) {
    const qsizetype end = t.isUnterminated ? t.upper() : t.upper() - 2;
    CommentQuotes quotes{modes};
    for (qsizetype i = t.lower() + 3; i < end; ++i) {
        if (quotes.step(text, i)) {
            continue;
        }
        const char16_t c = text[i].unicode();
        if (c != u'\\' || i + 1 >= end) {
            continue;
        }
        const char16_t next = text[i + 1].unicode();
        if (next == u'-') {
            out.push_back({TextRange{i, i + 2}, false, true});
        } else if (next != u'N' && (QChar::isLetter(next) || next == u'.' || next == u'!' ||
                                    next == u'?' || next == u'#')) {
            qsizetype stop = end;
            while (stop > i + 2 && text[stop - 1].isSpace()) {
                --stop;
            }
            const QStringView command = QStringView(text).sliced(i, stop - i);
            out.push_back({TextRange{i, stop}, movesSession(command, SQLDialect::mysql), false});
            return; // the client drops the rest of the comment with the command's arguments
        }
    }
}

// The significant tokens from `from` on, at most `count`, none past `to`: one token at a time,
// since only the few that begin a statement are wanted.
std::vector<Token> leadingTokens(const SQLLexer& lexer, qsizetype from, qsizetype to,
                                 size_t count) {
    std::vector<Token> out;
    for (qsizetype at = from; out.size() < count && at < to;) {
        const Token t = lexer.nextToken(at, at == from, true);
        if (!t.isTrivia()) {
            out.push_back(t);
        }
        at = t.upper();
    }
    return out;
}

// The client commands a statement of its own is: the mysql client's connect, source and use
// with nothing after it on its line (each takes its line, and what follows begins afresh),
// the mongo shell's use and assignments to db, Redis's SELECT.
void commandStatements(const SQLLexer& lexer, const SQLStatement& statement,
                       std::vector<ClientCommand>& out) {
    const QString& text = lexer.text();
    const SQLDialect dialect = lexer.dialect();
    if (dialect != SQLDialect::mysql && dialect != SQLDialect::mongodb &&
        dialect != SQLDialect::redis) {
        return;
    }
    // A USE in an executable comment that the server runs moves the session as a bare one.
    if (dialect == SQLDialect::mysql && statement.text.startsWith(u"/*")) {
        const std::vector<Token> lead1 =
            leadingTokens(lexer, statement.bodyRange.lower, statement.bodyRange.upper, 1);
        if (!lead1.empty() && lead1[0].kind == TokenKind::executableComment) {
            if (const std::optional<TextRange> inner =
                    executableText(text, lead1[0], lexer.modes())) {
                const std::vector<Token> words =
                    leadingTokens(lexer, inner->lower, inner->upper, 1);
                if (!words.empty() && words[0].isWord() &&
                    tokenText(text, words[0]).compare(u"use", Qt::CaseInsensitive) == 0) {
                    out.push_back({statement.bodyRange, true, true});
                }
            }
        }
        return;
    }
    // Every word asked about begins with one of these: most statements need no lexing.
    const char16_t lead = statement.text.isEmpty() ? 0 : statement.text.front().toLower().unicode();
    const std::u16string_view firsts = dialect == SQLDialect::mysql     ? u"ucs"
                                       : dialect == SQLDialect::mongodb ? u"udvlc"
                                                                        : u"sr";
    if (firsts.find(lead) == std::u16string_view::npos) {
        return;
    }
    const std::vector<Token> lead3 =
        leadingTokens(lexer, statement.bodyRange.lower, statement.bodyRange.upper, 3);
    if (lead3.empty() || !lead3[0].isWord()) {
        return;
    }
    const auto word = [&](size_t k) {
        return k < lead3.size() && lead3[k].isWord()
                   ? tokenText(text, lead3[k]).toString().toLower()
                   : QString();
    };
    const QString first = word(0);
    if (dialect == SQLDialect::redis) {
        // SELECT moves the connection to another database, RESET back to database 0, and
        // SWAPDB gives the one it is on another's keys.
        if (first == u"select" || first == u"reset" || first == u"swapdb") {
            out.push_back({statement.bodyRange, true, true});
        }
        return;
    }
    if (dialect == SQLDialect::mongodb) {
        if (first == u"use") {
            out.push_back({statement.bodyRange, true, true});
            return;
        }
        // db = db.getSiblingDB(…), var db = …: the statements after it go elsewhere.
        const size_t at = (first == u"var" || first == u"let" || first == u"const") ? 1 : 0;
        if ((at == 0 ? first : word(1)) == u"db" && at + 1 < lead3.size() &&
            tokenText(text, lead3[at + 1]) == u"=") {
            out.push_back({statement.bodyRange, true, false});
        }
        return;
    }
    // The mysql client takes these words as its own when they begin a statement; use with a
    // semicolon on its line is SQL that the server runs alike, and moves what follows it.
    const bool always = first == u"connect" || first == u"source";
    if (!always && first != u"use") {
        return;
    }
    const qsizetype from = statement.bodyRange.lower;
    qsizetype lineEnd = text.indexOf(u'\n', from);
    if (lineEnd < 0) {
        lineEnd = text.size();
    }
    if (!always && statement.range.upper <= lineEnd) {
        out.push_back({statement.bodyRange, true, true});
        return;
    }
    lineEnd = std::min(lineEnd, statement.bodyRange.upper);
    out.push_back({TextRange{from, lineEnd}, true, false});
    if (lineEnd >= statement.bodyRange.upper) {
        return;
    }
    const qsizetype restFrom = lineEnd + 1;
    const QString rest = text.mid(restFrom, statement.range.upper - restFrom);
    for (SQLStatement inner : split(rest, dialect, lexer.modes())) {
        inner.range = TextRange{inner.range.lower + restFrom, inner.range.upper + restFrom};
        inner.bodyRange =
            TextRange{inner.bodyRange.lower + restFrom, inner.bodyRange.upper + restFrom};
        commandStatements(lexer, inner, out);
    }
}

// Whether the splitter took the mysql client's command as what it is: a \g that ended the
// statement before it, a \d between statements that set the delimiter.
bool splitterTook(QStringView command, const Token& t,
                  const std::vector<SQLStatement>& statements) {
    const bool go = isMySQLCommand(command, u'g');
    if (!go && !isMySQLCommand(command, u'd')) {
        return false;
    }
    const auto after =
        std::partition_point(statements.begin(), statements.end(),
                             [&](const SQLStatement& s) { return s.range.upper <= t.lower(); });
    if (go) {
        return after != statements.end() && after->range.upper == t.upper() &&
               after->range.lower < t.lower();
    }
    return after == statements.begin() || std::prev(after)->isTerminated;
}

// psql's COPY … FROM STDIN with its rows: psql sends the lines after it as the COPY's rows, up
// to a line "\.". The statement is the command, and its rows are no commands.
void copiesFromStdin(const QString& text, const std::vector<SQLStatement>& statements,
                     SQLModes modes, std::vector<ClientCommand>& found) {
    bool any = false;
    for (const SQLStatement& st : statements) {
        if (!st.text.startsWith(u"copy", Qt::CaseInsensitive)) {
            continue;
        }
        const QStringList w = topWords(st.text, modes, 64);
        const qsizetype at = w.indexOf(QStringLiteral("from"));
        if (at < 0 || at + 1 >= w.size() || w[at + 1] != u"stdin") {
            continue;
        }
        // The rows begin on the next line.
        qsizetype rows = text.indexOf(u'\n', st.range.upper);
        rows = rows < 0 ? text.size() : rows + 1;
        qsizetype end = rows;
        bool closed = false;
        while (end < text.size() && !closed) {
            qsizetype lineEnd = text.indexOf(u'\n', end);
            lineEnd = lineEnd < 0 ? text.size() : lineEnd;
            QStringView line = QStringView(text).sliced(end, lineEnd - end);
            if (line.endsWith(u'\r')) {
                line.chop(1);
            }
            end = std::min(lineEnd + 1, text.size());
            closed = line == u"\\.";
        }
        if (!closed) {
            continue; // no rows follow: the statement alone, which the session refuses
        }
        std::erase_if(found, [&](const ClientCommand& c) {
            return c.range.lower >= rows && c.range.lower < end;
        });
        found.push_back({st.bodyRange, false, false});
        any = true;
    }
    if (any) {
        std::stable_sort(found.begin(), found.end(),
                         [](const ClientCommand& a, const ClientCommand& b) {
                             return a.range.lower < b.range.lower;
                         });
    }
}

} // namespace

std::vector<ClientCommand> clientCommands(const QString& text, SQLDialect dialect,
                                          const std::vector<SQLStatement>& statements,
                                          SQLModes modes) {
    requireTokenizableLength(text.size());
    std::vector<ClientCommand> out;
    if (dialect == SQLDialect::mssql) {
        return out;
    }
    // Backslash and dot commands are tokens of their own; a text without the character has none.
    const bool tokenCommands =
        ((dialect == SQLDialect::postgres || dialect == SQLDialect::mysql) &&
         text.contains(u'\\')) ||
        (dialect == SQLDialect::sqlite && (text.startsWith(u'.') || text.contains(u"\n.")));
    std::vector<ClientCommand> found;
    // Where the text reads by other settings: a PostgreSQL SET of standard_conforming_strings
    // changes how what follows it reads, as the splitter read it.
    std::vector<std::pair<qsizetype, SQLModes>> pieces{{0, modes}};
    if (dialect == SQLDialect::postgres &&
        text.contains(u"standard_conforming_strings", Qt::CaseInsensitive)) {
        SQLModes current = modes;
        for (const SQLStatement& st : statements) {
            const std::optional<bool> value = standardStringsAfter(st, current, modes);
            if (value && *value != current.standardConformingStrings && st.isTerminated) {
                current.standardConformingStrings = *value;
                pieces.emplace_back(st.range.upper, current);
            }
        }
    }
    if (tokenCommands) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            const qsizetype lo = pieces[k].first;
            const qsizetype hi = k + 1 < pieces.size() ? pieces[k + 1].first : text.size();
            detail::TokenStream tokens(QStringView(text).sliced(lo, hi - lo), dialect,
                                       pieces[k].second);
            for (qsizetype i = 0; tokens.has(i); ++i) {
                tokens.release(i);
                Token t = tokens[i];
                t.setRange(TextRange{t.lower() + lo, t.upper() + lo});
                if (t.kind == TokenKind::metaCommand) {
                    const QStringView command = tokenText(text, t);
                    if (dialect == SQLDialect::mysql && splitterTook(command, t, statements)) {
                        continue;
                    }
                    found.push_back({t.range(), movesSession(command, dialect),
                                     dialect == SQLDialect::postgres && restrictsPsql(command)});
                }
                if (t.kind == TokenKind::executableComment) {
                    commandsInExecutableComment(text, t, modes, found);
                }
            }
        }
    }
    if (dialect == SQLDialect::postgres) {
        copiesFromStdin(text, statements, modes, found);
    }
    // In text order, with the statements that are commands.
    const SQLLexer lexer(text, dialect, modes);
    auto next = found.begin();
    for (const SQLStatement& statement : statements) {
        while (next != found.end() && next->range.lower < statement.range.lower) {
            out.push_back(*next++);
        }
        commandStatements(lexer, statement, out);
    }
    out.insert(out.end(), next, found.end());
    return out;
}

std::vector<SQLModes> modesOf(const std::vector<SQLStatement>& statements, SQLDialect dialect,
                              SQLModes modes) {
    std::vector<SQLModes> out(statements.size(), modes);
    if (dialect != SQLDialect::postgres) {
        return out;
    }
    SQLModes current = modes;
    for (size_t k = 0; k < statements.size(); ++k) {
        out[k] = current;
        const SQLStatement& st = statements[k];
        if (const std::optional<bool> value = standardStringsAfter(st, current, modes);
            value && st.isTerminated) {
            current.standardConformingStrings = *value;
        }
    }
    return out;
}

std::vector<SQLStatement> splitTokens(QStringView units, SQLDialect dialect,
                                      const std::vector<Token>& tokens) {
    requireTokenizableLength(units.size());
    ArrayTokens all(tokens);
    return dispatch(units, dialect, all);
}

std::optional<SQLStatement> statementAt(qsizetype caret,
                                        const std::vector<SQLStatement>& statements) {
    if (statements.empty()) {
        return std::nullopt;
    }
    for (const SQLStatement& s : statements) {
        if ((s.range.lower <= caret && caret < s.range.upper) || s.range.upper == caret) {
            return s;
        }
    }
    for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
        if (it->range.upper <= caret) {
            return *it;
        }
    }
    return statements.front();
}

std::vector<std::pair<SQLStatement, int>> statementsIn(const QString& text) {
    requireTokenizableLength(text.size());
    std::vector<std::pair<SQLStatement, int>> out;
    if (text.isEmpty()) {
        return out;
    }
    detail::TokenStream tokens(text, SQLDialect::mssql);
    for (SQLStatement& s : splitTSQL(text, tokens, true)) {
        const int count = repeatCount(s, text);
        out.emplace_back(std::move(s), count);
    }
    return out;
}

std::optional<TextRange> goSeparator(qsizetype tokenIndex, QStringView units,
                                     const std::vector<Token>& tokens) {
    if (tokenIndex < 0) {
        return std::nullopt;
    }
    ArrayTokens all(tokens);
    return separatorAt(tokenIndex, units, all);
}

int repeatCount(const SQLStatement& statement, QStringView units) {
    if (!statement.isTerminated) {
        return 1;
    }
    const qsizetype lo = statement.bodyRange.upper;
    const qsizetype hi = statement.range.upper;
    if (lo < 0 || hi > units.size() || lo >= hi) {
        return 1;
    }
    // Words at white space; only the count of words and the last one matter.
    const QStringView terminator = units.sliced(lo, hi - lo);
    int wordCount = 0;
    QStringView last;
    qsizetype k = 0;
    while (k < terminator.size()) {
        while (k < terminator.size() && terminator[k].isSpace()) {
            ++k;
        }
        const qsizetype begin = k;
        while (k < terminator.size() && !terminator[k].isSpace()) {
            ++k;
        }
        if (k > begin) {
            ++wordCount;
            last = terminator.sliced(begin, k - begin);
        }
    }
    if (wordCount < 2) {
        return 1;
    }
    bool ok = false;
    const qlonglong value = last.toLongLong(&ok, 10);
    if (!ok || value < 2) {
        return 1;
    }
    return value > INT_MAX ? INT_MAX : int(value);
}

} // namespace velto::StatementSplitter
