#include "sql/SQLLexer.h"

#include "sql/detail/KeywordIndex.h"
#include "sql/detail/PageSupply.h"
#include "sql/detail/TokenStream.h"
#include "sql/detail/UTF16Copy.h"

#include "ClientCore/HexDigit.h"
#include "ClientCore/PGError.h"

#include <QByteArray>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {
namespace {

// Character classes, by code unit. Everything of 128 and above is a word character.
enum : quint8 {
    cSpace = 1 << 0,
    cWord = 1 << 1,   // letters, digits, _ and $
    cLetter = 1 << 2, // A-Z a-z
    cDigit = 1 << 3,
    cOperator = 1 << 4,
    cTag = 1 << 5, // dollar-tag character: letters, digits, _
    // After a number's leading digits, a unit that may continue it: a fraction, an exponent,
    // a digit separator or a base prefix letter (0x1F).
    cNumberTail = 1 << 6,
};

struct ClassTable {
    quint8 bits[128] = {};
    constexpr ClassTable() {
        for (int c : {9, 10, 11, 12, 13, 32}) {
            bits[c] |= cSpace;
        }
        for (int c = 'a'; c <= 'z'; ++c) {
            bits[c] |= cWord | cLetter | cTag;
            bits[c - 32] |= cWord | cLetter | cTag;
        }
        for (int c = '0'; c <= '9'; ++c) {
            bits[c] |= cWord | cDigit | cTag;
        }
        bits[int('_')] |= cWord | cTag;
        bits[int('$')] |= cWord;
        for (char c : {'.', '_', 'e', 'E', 'b', 'B', 'o', 'O', 'x', 'X'}) {
            bits[int(c)] |= cNumberTail;
        }
        for (char c : {'!', '#', '%', '&', '*', '+', '-', '/', '<', '=', '>', '?', '@', '^', '`',
                       '|', '~'}) {
            bits[int(c)] |= cOperator;
        }
    }
};

constexpr ClassTable kClasses;

struct FoldTable {
    char16_t lower[128] = {};
    char16_t upper[128] = {};
    constexpr FoldTable() {
        for (int c = 0; c < 128; ++c) {
            lower[c] = upper[c] = char16_t(c);
        }
        for (int c = 'A'; c <= 'Z'; ++c) {
            lower[c] = char16_t(c + 32);
            upper[c + 32] = char16_t(c);
        }
    }
};

constexpr FoldTable kFold;

// What the first unit of a token settles before any rule runs: below kLeadWord, a one-unit
// token of that kind; then a word, a single-quoted string, a number, whitespace; kLeadOther,
// the dialect's rules decide.
constexpr quint8 kLeadWord = 0xFB;
constexpr quint8 kLeadQuote = 0xFC;
constexpr quint8 kLeadDigit = 0xFD;
constexpr quint8 kLeadSpace = 0xFE;
constexpr quint8 kLeadOther = 0xFF;

struct LeadTable {
    quint8 kind[129] = {}; // the last entry stands for every unit of 128 and above
    constexpr explicit LeadTable(bool sql, bool bracketNames) {
        for (int c = 0; c <= 128; ++c) {
            kind[c] = kLeadOther;
        }
        for (int c : {9, 10, 11, 12, 13, 32}) {
            kind[c] = kLeadSpace;
        }
        if (!sql) {
            return;
        }
        kind[128] = kLeadWord;
        for (int c = 'a'; c <= 'z'; ++c) {
            kind[c] = kind[c - 32] = kLeadWord;
        }
        kind[int('_')] = kLeadWord;
        kind[int('\'')] = kLeadQuote;
        kind[int(',')] = quint8(TokenKind::comma);
        kind[int(';')] = quint8(TokenKind::semicolon);
        kind[int('(')] = quint8(TokenKind::openParen);
        kind[int(')')] = quint8(TokenKind::closeParen);
        kind[int(']')] = quint8(TokenKind::closeBracket);
        if (!bracketNames) {
            kind[int('[')] = quint8(TokenKind::openBracket);
        }
        for (int c = '0'; c <= '9'; ++c) {
            kind[c] = kLeadDigit;
        }
    }
};

inline bool isSpace(char16_t c) {
    return c < 128 && (kClasses.bits[c] & cSpace);
}
inline bool isWordChar(char16_t c) {
    return c >= 128 || (kClasses.bits[c] & cWord);
}
inline bool isLetter(char16_t c) {
    return c < 128 && (kClasses.bits[c] & cLetter);
}
inline bool isDigit(char16_t c) {
    return c >= '0' && c <= '9';
}
inline bool isOperatorChar(char16_t c) {
    return c < 128 && (kClasses.bits[c] & cOperator);
}
inline bool isTagChar(char16_t c) {
    return c >= 128 || (kClasses.bits[c] & cTag);
}
inline bool isWordStart(char16_t c) {
    return c >= 128 || isLetter(c) || c == '_';
}
inline bool isMSSQLWordChar(char16_t c) {
    return isWordChar(c) || c == '#' || c == '@';
}
inline bool isMSSQLVariableChar(char16_t c) {
    return isWordChar(c) || c == '@';
}
inline bool isMSSQLTempChar(char16_t c) {
    return isWordChar(c) || c == '#';
}
inline bool isRedisWordChar(char16_t c) {
    return !isSpace(c) && c != '"' && c != '\'';
}

// strtod in the C locale whatever the process locale (Qt sets LC_ALL from the environment).
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

bool readsAsNumber(QStringView word) {
    if (word.isEmpty() || word.front() == QChar(0)) {
        return false;
    }
    // Non-ASCII never converts; checking first keeps the byte copy exact.
    QByteArray bytes;
    bytes.resize(word.size());
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = word.utf16()[i];
        if (c >= 128 || c == 0) {
            return false;
        }
        bytes[i] = char(c);
    }
    char* end = nullptr;
    strtod_l(bytes.constData(), &end, cLocale());
    return end == bytes.constData() + bytes.size();
}

// The token loop's own state between tokens.
struct Cursor {
    qsizetype offset = 0;
    bool atLineStart = true;
    bool regexAllowed = true;
};

// One forward scanner over the code units; every rule works by code-unit value. One instance
// per dialect (and MySQL session mode), so the dialect's rules are settled at compile time,
// not tested every token.
template <SQLDialect D, bool NoBackslashEscapes = false, bool AnsiQuotes = false,
          bool PlainBackslash = false>
class Scanner {
public:
    Scanner(const char16_t* s, qsizetype n)
        : m_s(s), m_n(n),
          m_words(D == SQLDialect::mssql ? &detail::tsqlTable() : &detail::postgresTable()) {}

    Token next(qsizetype at, bool atLineStart, bool regexAllowed) const {
        return m_d == SQLDialect::redis ? nextRedis(at, atLineStart)
                                        : nextSQL(at, atLineStart, regexAllowed);
    }

    // Makes room for `need` more tokens. Past the first reservation, extrapolates the token
    // density seen so far (plus a margin) so that a dense text moves its array once.
    [[gnu::noinline]] void grow(std::vector<Token>& out, qsizetype offset, size_t need) const {
        const size_t least = out.size() + need;
        if (out.capacity() < 4096) {
            // a stream's window, not a whole text
            out.reserve(std::max(out.capacity() * 2 + 64, least));
            return;
        }
        const double density = double(out.size()) / double(std::max<qsizetype>(offset, 1));
        const size_t estimate = size_t(density * 1.1 * double(m_n)) + 64;
        out.reserve(std::max({estimate, out.capacity() + out.capacity() / 2 + 64, least}));
    }

    // The tokens the loop's quick rules leave, written to *w; returns where the token ends.
    // Out of line, so that the loop keeps its registers; flattened, so that the rules inline.
    [[gnu::noinline, gnu::flatten]] qsizetype rest(Token* w, qsizetype at, quint8 lead,
                                                   bool atLineStart, bool& regex) const {
        Token t;
        if (lead == kLeadQuote) {
            t = quotedToken(TokenKind::string, at, at, u'\'', kBackslashStrings);
        } else if (lead == kLeadWord) {
            t = word(at);
        } else if (lead == kLeadDigit) {
            t = number(at);
        } else {
            t = next(at, atLineStart, regex);
        }
        Q_ASSERT(t.lower() == at && t.upper() > at && t.upper() <= m_n);
        Q_ASSERT(t.kind != TokenKind::whitespace);
        *w = t;
        if (D == SQLDialect::mongodb && t.kind >= TokenKind::identifier) {
            switch (t.kind) {
            case TokenKind::identifier:
            case TokenKind::keyword:
            case TokenKind::quotedIdentifier:
            case TokenKind::string:
            case TokenKind::number:
            case TokenKind::variable:
            case TokenKind::closeParen:
            case TokenKind::closeBracket:
                regex = false;
                break;
            default:
                regex = !(t.length() == 1 && m_s[t.lower()] == '}');
                break;
            }
        }
        return t.upper();
    }

    // Appends tokens from the cursor on, at most `limit` of them (0: no limit), and returns
    // the cursor after the last one.
    Cursor run(std::vector<Token>& out, Cursor c, size_t limit) const {
        // Tokens are gathered in a small buffer that stays in the first-level cache and join
        // the array a block at a time: appending one by one re-reads and re-checks its end.
        constexpr size_t kStage = 256;
        Token stage[kStage];
        return loop(c, limit, stage, kStage, [&](Token* from, Token* to, qsizetype at) {
            const size_t made = size_t(to - from);
            if (out.capacity() - out.size() < made) {
                grow(out, at, made);
            }
            out.insert(out.end(), from, to);
        });
    }

    // Writes tokens from the cursor on into [w, end), leaves `w` past the last one and returns
    // the cursor after it: for a caller that owns a small buffer, with no staging copy.
    Cursor runInto(Token*& w, Token* end, Cursor c) const {
        return loop(c, size_t(end - w), w, size_t(end - w),
                    [&](Token*, Token* to, qsizetype) { w = to; });
    }

private:
    // The token loop: lexes in batches of at most `room` tokens into `buffer`, handing each
    // batch to `flush`, until `limit` tokens (0: no limit) or the end of the text.
    template <typename Flush>
    Cursor loop(Cursor c, size_t limit, Token* const buffer, size_t room, Flush&& flush) const {
        const size_t kStage = room;
        Token* const stage = buffer;
        // The loop works on locals: the compiler cannot tell that the token stores leave the
        // scanner's fields and the cursor alone, and would load them again every token.
        const char16_t* const s = m_s;
        const qsizetype n = m_n;
        qsizetype at = c.offset;
        // Where the next token would stand at the start of a line (none: -1). Kept as an
        // offset, so that tokens within a line need not clear a flag each.
        qsizetype lineStartAt = c.atLineStart ? at : -1;
        bool regex = c.regexAllowed;
        size_t left = limit ? limit : size_t(-1);
        while (at < n && left != 0) {
            const size_t batch = std::min(kStage, left);
            Token* w = stage;
            Token* const end = stage + batch;
            while (w != end && at < n) {
                const char16_t u = s[at];
                const quint8 lead = kLeads.kind[std::min<unsigned>(u, 128)];
                if (lead < kLeadWord) {
                    // One unit that is a token of its own in every SQL dialect.
                    *w++ = Token(TokenKind(lead), at, at + 1);
                    ++at;
                    if constexpr (D == SQLDialect::mongodb) {
                        regex = lead != quint8(TokenKind::closeParen) &&
                                lead != quint8(TokenKind::closeBracket);
                    }
                    continue;
                }
                if (lead == kLeadSpace) {
                    // Whitespace (the same rule in every dialect) is lexed here so that the
                    // line-feed test rides along with the scan instead of a second pass.
                    bool lf = u == '\n';
                    qsizetype i = at + 1;
                    while (i < n && isSpace(s[i])) {
                        lf |= s[i] == '\n';
                        ++i;
                    }
                    *w++ = make(TokenKind::whitespace, at, i);
                    if (lf || (at == 0 && lineStartAt == 0)) {
                        lineStartAt = i;
                    }
                    at = i;
                    continue;
                }
                if (lead == kLeadDigit) {
                    // Most numbers are digits with perhaps a fraction; anything else that may
                    // continue one (an exponent, a separator, a prefix) takes the full rule.
                    qsizetype i = at + 1;
                    while (i < n && isDigit(s[i])) {
                        ++i;
                    }
                    if (i + 1 < n && s[i] == '.' && isDigit(s[i + 1])) {
                        i += 2;
                        while (i < n && isDigit(s[i])) {
                            ++i;
                        }
                    }
                    if (!(i < n && s[i] < 128 && (kClasses.bits[s[i]] & cNumberTail))) {
                        *w++ = make(TokenKind::number, at, i);
                        if constexpr (D == SQLDialect::mongodb) {
                            regex = false;
                        }
                        at = i;
                        continue;
                    }
                }
                at = rest(w++, at, lead, at == lineStartAt, regex);
            }
            left -= size_t(w - stage);
            flush(stage, w, at);
        }
        return Cursor{at, at == lineStartAt, regex};
    }

    const char16_t* m_s;
    qsizetype m_n;
    static constexpr SQLDialect m_d = D;
    static constexpr LeadTable kLeads{D != SQLDialect::redis,
                                      D == SQLDialect::mssql || D == SQLDialect::sqlite};
    // Whether a backslash escapes the next unit in quoted strings: in MySQL unless the session's
    // NO_BACKSLASH_ESCAPES is on, in PostgreSQL's '…' when standard_conforming_strings is off.
    static constexpr bool kBackslashStrings = (D == SQLDialect::mysql && !NoBackslashEscapes) ||
                                              D == SQLDialect::mongodb ||
                                              (D == SQLDialect::postgres && PlainBackslash);
    // Whether "…" quotes a name (a MySQL string unless the session's ANSI_QUOTES is on).
    static constexpr bool kDoubleQuotedNames =
        (D != SQLDialect::mysql && D != SQLDialect::mongodb) || AnsiQuotes;
    const detail::AsciiTable* m_words;       // the dialect's keyword table (unused for Redis)
    mutable std::vector<quint8> m_regexDead; // MongoDB only, made on the first failed scan

    char16_t at(qsizetype i) const { return i < m_n ? m_s[i] : char16_t(0); }
    bool has(qsizetype i) const { return i < m_n; }

    static Token make(TokenKind k, qsizetype lo, qsizetype hi, bool open = false) {
        return Token(k, lo, hi, open);
    }

    qsizetype skipSpace(qsizetype i) const {
        while (i < m_n && isSpace(m_s[i])) {
            ++i;
        }
        return i;
    }

    // Up to, not including, a line feed (and a carriage return when `cr`).
    qsizetype lineEnd(qsizetype i, bool cr) const {
        return findEither(i, u'\n', cr ? u'\r' : u'\n');
    }

    // The first index at or after i holding a or b, or m_n. SWAR over four units: a lane of
    // v ^ pattern is zero exactly where it matches, and the lowest flagged lane is exact.
    qsizetype findEither(qsizetype i, char16_t a, char16_t b) const {
        constexpr quint64 ones = 0x0001000100010001ull;
        constexpr quint64 highs = 0x8000800080008000ull;
#if defined(__SSE2__)
        // Eight units a step where SSE2 is there (every x86-64): compare lanes, take the mask.
        const __m128i va = _mm_set1_epi16(short(a));
        const __m128i vb = _mm_set1_epi16(short(b));
        for (; i + 8 <= m_n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_s + i));
            const int hit =
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
            if (hit != 0) {
                return i + qsizetype(__builtin_ctz(unsigned(hit)) / 2);
            }
        }
#endif
        const quint64 pa = ones * a;
        const quint64 pb = ones * b;
        // The lowest lane is the first unit only on little-endian machines.
        for (; Q_BYTE_ORDER == Q_LITTLE_ENDIAN && i + 4 <= m_n; i += 4) {
            quint64 v;
            std::memcpy(&v, m_s + i, sizeof v);
            const quint64 xa = v ^ pa;
            const quint64 xb = v ^ pb;
            const quint64 hit = ((xa - ones) & ~xa & highs) | ((xb - ones) & ~xb & highs);
            if (hit) {
                return i + qsizetype(__builtin_ctzll(hit) / 16);
            }
        }
        while (i < m_n && m_s[i] != a && m_s[i] != b) {
            ++i;
        }
        return i;
    }

    // Scans a quoted part whose opening quote is at `open`; returns the end and whether closed.
    std::pair<qsizetype, bool> quoted(qsizetype open, char16_t q, bool backslash) const {
        return backslash ? quotedScan<true>(open, q) : quotedScan<false>(open, q);
    }

    template <bool Backslash>
    std::pair<qsizetype, bool> quotedScan(qsizetype open, char16_t q) const {
        qsizetype i = open + 1;
        for (;;) {
            // Most of a string is plain content: skip it four units a step.
            i = Backslash ? findEither(i, q, u'\\') : findEither(i, q, q);
            if (i >= m_n) {
                return {m_n, false};
            }
            if (Backslash && m_s[i] == '\\') {
                i += 2;
                if (i >= m_n) {
                    return {m_n, false};
                }
                continue;
            }
            if (i + 1 < m_n && m_s[i + 1] == q) {
                i += 2;
                continue;
            }
            return {i + 1, true};
        }
    }

    Token quotedToken(TokenKind k, qsizetype start, qsizetype open, char16_t q,
                      bool backslash) const {
        auto [end, closed] = quoted(open, q, backslash);
        return make(k, start, end, !closed);
    }

    // Exactly at the start of a line, no space before (the sqlite3 shell's rule).
    bool atColumnZero(qsizetype i) const {
        return i == 0 || m_s[i - 1] == '\n';
    }

    // The server runs what /*!…*/ (and MariaDB's /*M!…*/) holds, so it is no comment: one token
    // to its */, found outside the strings and quoted names inside it.
    Token executableComment(qsizetype start, qsizetype from) const {
        qsizetype i = from;
        while (i < m_n) {
            const char16_t c = m_s[i];
            if (c == '*' && i + 1 < m_n && m_s[i + 1] == '/') {
                return make(TokenKind::executableComment, start, i + 2);
            }
            if (c == '\'' || c == '"' || c == '`') {
                const bool backslash =
                    c != '`' && !(c == '"' && kDoubleQuotedNames) && kBackslashStrings;
                const auto [end, closed] = quoted(i, c, backslash);
                if (!closed) {
                    break;
                }
                i = end;
                continue;
            }
            ++i;
        }
        return make(TokenKind::executableComment, start, m_n, true);
    }

    Token blockComment(qsizetype start) const {
        if (m_d == SQLDialect::mysql && has(start + 2)) {
            if (m_s[start + 2] == '!') {
                return executableComment(start, start + 3);
            }
            if (m_s[start + 2] == 'M' && at(start + 3) == '!' && has(start + 3)) {
                return executableComment(start, start + 4);
            }
        }
        const bool nests = m_d == SQLDialect::postgres || m_d == SQLDialect::mssql;
        qsizetype depth = 1; // a paste of billions of openers must not overflow
        qsizetype i = start + 2;
        while (i < m_n) {
            const char16_t c = m_s[i];
            if (c == '*' && i + 1 < m_n && m_s[i + 1] == '/') {
                i += 2;
                if (--depth == 0) {
                    return make(TokenKind::blockComment, start, i);
                }
                continue;
            }
            if (nests && c == '/' && i + 1 < m_n && m_s[i + 1] == '*') {
                i += 2;
                ++depth;
                continue;
            }
            ++i;
        }
        return make(TokenKind::blockComment, start, m_n, true);
    }

    Token operatorRun(qsizetype start) const {
        qsizetype i = start + 1;
        while (i < m_n) {
            const char16_t c = m_s[i];
            if (!isOperatorChar(c)) {
                break;
            }
            if (c == '-' && at(i + 1) == '-' && has(i + 1)) {
                break;
            }
            if (c == '/' && has(i + 1) && m_s[i + 1] == '*') {
                break;
            }
            if (c == '`' && m_d != SQLDialect::postgres) {
                break;
            }
            if (c == '#' && m_d == SQLDialect::mysql) {
                break;
            }
            if (c == '/' && m_d == SQLDialect::mongodb && has(i + 1) && m_s[i + 1] == '/') {
                break;
            }
            ++i;
        }
        return make(TokenKind::op, start, i);
    }

    // Regex literal from the slash at `start`, or nothing when none starts here.
    // A scan for a regex literal is a walk over (position, in-class) states; every scan that
    // reaches a state continues alike. Scans that fail (line end first) mark their states
    // dead, so a long line of unclosed attempts costs linear time, not quadratic.
    bool regexDead(qsizetype i, bool inClass) const {
        return !m_regexDead.empty() && (m_regexDead[size_t(i)] & (inClass ? 2 : 1));
    }

    std::optional<Token> regexLiteral(qsizetype start) const {
        qsizetype i = start + 1;
        bool inClass = false;
        while (i < m_n) {
            if (regexDead(i, inClass)) {
                break;
            }
            const char16_t c = m_s[i];
            if (c == '\n' || c == '\r') {
                break;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                inClass = true;
            } else if (c == ']') {
                inClass = false;
            } else if (c == '/' && !inClass) {
                ++i;
                while (i < m_n && isWordChar(m_s[i])) {
                    ++i;
                }
                return make(TokenKind::string, start, i);
            }
            ++i;
        }
        markRegexDead(start);
        return std::nullopt;
    }

    // Walks the failed scan from `start` again and marks each state it passed.
    void markRegexDead(qsizetype start) const {
        if (m_regexDead.empty()) {
            m_regexDead.assign(size_t(m_n), 0);
        }
        qsizetype i = start + 1;
        bool inClass = false;
        while (i < m_n && !regexDead(i, inClass)) {
            m_regexDead[size_t(i)] |= inClass ? 2 : 1;
            const char16_t c = m_s[i];
            if (c == '\n' || c == '\r') {
                break;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                inClass = true;
            } else if (c == ']') {
                inClass = false;
            }
            ++i;
        }
    }

    // Dollar-quoted body from the dollar sign at `start`, or nothing when no delimiter opens.
    std::optional<Token> dollarString(qsizetype start) const {
        qsizetype i = start + 1;
        while (i < m_n && isTagChar(m_s[i])) {
            ++i;
        }
        if (i >= m_n || m_s[i] != '$') {
            return std::nullopt;
        }
        const qsizetype delimLen = i + 1 - start;
        const char16_t* delim = m_s + start;
        // Search forward for the same delimiter; it starts with '$', so jump between dollars.
        for (qsizetype j = i + 1; j + delimLen <= m_n; ++j) {
            if (m_s[j] != '$') {
                continue;
            }
            qsizetype k = 1;
            while (k < delimLen && m_s[j + k] == delim[k]) {
                ++k;
            }
            if (k == delimLen) {
                return make(TokenKind::dollarString, start, j + delimLen);
            }
        }
        return make(TokenKind::dollarString, start, m_n, true);
    }

    Token number(qsizetype start) const {
        qsizetype i = start;
        if (m_s[i] == '0' && has(i + 2)) {
            const char16_t p = m_s[i + 1] | 0x20; // ASCII lower-case of the prefix letter
            const char16_t d = m_s[i + 2];
            auto run = [&](auto isDigitOf) {
                qsizetype j = i + 2;
                while (j < m_n && (isDigitOf(m_s[j]) || m_s[j] == '_')) {
                    ++j;
                }
                return j;
            };
            auto bin = [](char16_t c) { return c == '0' || c == '1'; };
            auto oct = [](char16_t c) { return c >= '0' && c <= '7'; };
            if (p == 'b' && m_s[i + 1] < 128 && bin(d)) {
                return make(TokenKind::number, start, run(bin));
            }
            if (p == 'o' && m_s[i + 1] < 128 && oct(d)) {
                return make(TokenKind::number, start, run(oct));
            }
            auto hex = [](char16_t c) { return isHexDigit(c); };
            if (p == 'x' && m_s[i + 1] < 128 && hex(d)) {
                return make(TokenKind::number, start, run(hex));
            }
        }
        while (i < m_n && (isDigit(m_s[i]) || m_s[i] == '_')) {
            ++i;
        }
        if (i < m_n && m_s[i] == '.') {
            if (i + 1 == m_n) {
                return make(TokenKind::number, start, m_n);
            }
            if (m_s[i + 1] == '.') {
                return make(TokenKind::number, start, i);
            }
            ++i;
            while (i < m_n && (isDigit(m_s[i]) || m_s[i] == '_')) {
                ++i;
            }
        }
        if (i < m_n && (m_s[i] == 'e' || m_s[i] == 'E')) {
            qsizetype j = i + 1;
            if (j < m_n && (m_s[j] == '+' || m_s[j] == '-')) {
                ++j;
            }
            if (j < m_n && isDigit(m_s[j])) {
                while (j < m_n && isDigit(m_s[j])) {
                    ++j;
                }
                i = j;
            }
        }
        return make(TokenKind::number, start, i);
    }

    // Scans a word from `start` (whose first unit is already known to start one). Its first
    // units are folded to the table's case into a stack buffer and hashed during the scan, so
    // the keyword test is one table probe: no string, no second pass.
    template <bool Upper, typename IsWordChar>
    Token scanWord(qsizetype start, IsWordChar isWord) const {
        const char16_t* fold = Upper ? kFold.upper : kFold.lower;
        const qsizetype foldEnd = std::min(m_n, start + m_words->longest());
        char buf[detail::kMaxKeywordLength];
        quint32 h = detail::kFoldHashSeed;
        char16_t any = 0; // OR of all units: 128 or above means some unit is not ASCII
        qsizetype i = start;
        do {
            const char16_t u = m_s[i];
            any |= u;
            const char b = char(fold[u & 127]); // meaningless for non-ASCII, then unused
            buf[i - start] = b;
            h = detail::foldHashStep(h, b);
            ++i;
        } while (i < foldEnd && isWord(m_s[i]));
        const bool fits = !(i == foldEnd && i < m_n && isWord(m_s[i]));
        while (i < m_n && isWord(m_s[i])) { // longer than any keyword: only find its end
            any |= m_s[i];
            ++i;
        }
        const qsizetype len = i - start;
        bool keyword = false;
        if (any >= 128) {
            // Unicode folding can map other units onto ASCII letters (the Kelvin sign is k).
            const QStringView w(m_s + start, len);
            keyword = Upper ? detail::isTSQLKeyword(w) : detail::postgresCategory(w).has_value();
        } else if (fits) {
            keyword = m_words->find(buf, len, h) >= 0;
        }
        return make(keyword ? TokenKind::keyword : TokenKind::identifier, start, i);
    }

    Token word(qsizetype start) const {
        const char16_t c = m_s[start];
        const char16_t next = at(start + 1);
        const bool hasNext = has(start + 1);
        if (m_d == SQLDialect::mssql) {
            if ((c == 'N' || c == 'n') && hasNext && next == '\'') {
                return quotedToken(TokenKind::string, start, start + 1, '\'', false);
            }
            return scanWord<true>(start, [](char16_t u) { return isMSSQLWordChar(u); });
        }
        if (hasNext && next == '\'') {
            switch (c) {
            case 'B':
            case 'b':
            case 'X':
            case 'x':
                return quotedToken(TokenKind::bitString, start, start + 1, '\'', false);
            case 'E':
            case 'e':
                if (m_d == SQLDialect::mysql) {
                    break; // no prefix there: the word e, then a string
                }
                return quotedToken(TokenKind::string, start, start + 1, '\'', true);
            case 'N':
            case 'n':
                // A national string reads its backslashes as every string does.
                return quotedToken(TokenKind::string, start, start + 1, '\'',
                                   m_d != SQLDialect::sqlite && kBackslashStrings);
            default:
                break;
            }
        }
        if ((c == 'U' || c == 'u') && next == '&' && has(start + 2) && m_d != SQLDialect::mysql) {
            const char16_t q = m_s[start + 2];
            if (q == '"') {
                return quotedToken(TokenKind::quotedIdentifier, start, start + 2, q, false);
            }
            if (q == '\'') {
                return quotedToken(TokenKind::string, start, start + 2, q, false);
            }
        }
        return scanWord<false>(start, [](char16_t u) { return isWordChar(u); });
    }

    // A psql command from its backslash, as psql reads one wherever it stands outside quotes
    // and comments: its name, then arguments up to the line's end or the next backslash outside
    // their quotes, where the next command begins; a `\\` there separates and ends with it.
    // A few commands take the rest of the line whole.
    Token psqlCommand(qsizetype start) const {
        const qsizetype end = lineEnd(start + 1, false);
        qsizetype i = start + 1;
        if (i < end && m_s[i] == '\\') {
            return make(TokenKind::metaCommand, start, i + 1);
        }
        while (i < end && !isSpace(m_s[i]) && m_s[i] != '\\') {
            ++i;
        }
        const QStringView name(m_s + start + 1, i - start - 1);
        for (const char16_t* whole :
             {u"!", u"copy", u"h", u"help", u"sf", u"sf+", u"sv", u"sv+", u"ef", u"ev"}) {
            if (name == QStringView(whole)) {
                return make(TokenKind::metaCommand, start, end);
            }
        }
        while (i < end) {
            const char16_t c = m_s[i];
            if (c == '\\') {
                const bool separator = i + 1 < end && m_s[i + 1] == '\\';
                return make(TokenKind::metaCommand, start, separator ? i + 2 : i);
            }
            if (c == '\'' || c == '"' || c == '`') {
                // psql's quoted argument: '…' with backslash escapes, "…" and `…` without.
                qsizetype j = i + 1;
                while (j < end && m_s[j] != c) {
                    j += (c == '\'' && m_s[j] == '\\') ? 2 : 1;
                }
                i = std::min(j + 1, end);
                continue;
            }
            ++i;
        }
        return make(TokenKind::metaCommand, start, end);
    }

    // One of the mysql client's backslash commands (\u, \r, \., \G, …) with its arguments,
    // which end at a semicolon or the line's end. \N is SQL's NULL and no command.
    Token mysqlCommand(qsizetype start) const {
        if (m_s[start + 1] == 'g' && (!has(start + 2) || !isWordChar(m_s[start + 2]))) {
            // \g takes no argument: it ends the statement, and what follows is read anew.
            return make(TokenKind::metaCommand, start, start + 2);
        }
        return make(TokenKind::metaCommand, start, findEither(start + 2, u';', u'\n'));
    }

    Token colon(qsizetype start) const {
        if (!has(start + 1)) {
            return make(TokenKind::other, start, start + 1);
        }
        const char16_t next = m_s[start + 1];
        if (next == '=') {
            return make(TokenKind::op, start, start + 2);
        }
        if (next == ':') {
            return make(TokenKind::cast, start, start + 2);
        }
        if (isWordStart(next)) {
            qsizetype i = start + 2;
            while (i < m_n && isWordChar(m_s[i])) {
                ++i;
            }
            return make(TokenKind::variable, start, i);
        }
        if (next == '\'' || next == '"') {
            return quotedToken(TokenKind::variable, start, start + 1, next, false);
        }
        return make(TokenKind::other, start, start + 1);
    }

    // One switch on the code unit; within a case the rules keep their order of precedence.
    Token nextSQL(qsizetype i, bool /*atLineStart*/, bool regexAllowed) const {
        const char16_t c = m_s[i];
        if (c >= 128) {
            return word(i);
        }
        const bool hasNext = has(i + 1);
        const char16_t next = at(i + 1);
        switch (c) {
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 32:
            return make(TokenKind::whitespace, i, skipSpace(i + 1));
        case '#':
            // The sqlite3 shell passes over a # line that no statement is open before.
            if (m_d == SQLDialect::mysql || (m_d == SQLDialect::sqlite && atColumnZero(i))) {
                return make(TokenKind::lineComment, i, lineEnd(i + 1, false));
            }
            if (m_d == SQLDialect::mssql && hasNext &&
                (isLetter(next) || isDigit(next) || next == '_' || next == '#' || next == '$' ||
                 next >= 128)) {
                qsizetype j = i + 1;
                while (j < m_n && isMSSQLTempChar(m_s[j])) {
                    ++j;
                }
                return make(TokenKind::identifier, i, j);
            }
            return operatorRun(i);
        case '/':
            if (hasNext && next == '/' && m_d == SQLDialect::mongodb) {
                return make(TokenKind::lineComment, i, lineEnd(i + 2, true));
            }
            if (hasNext && next == '*') {
                return blockComment(i);
            }
            if (m_d == SQLDialect::mongodb && regexAllowed) {
                if (auto t = regexLiteral(i)) {
                    return *t;
                }
            }
            return operatorRun(i);
        case '-':
            if (hasNext && next == '-' &&
                (m_d != SQLDialect::mysql || !has(i + 2) || m_s[i + 2] <= 32)) {
                return make(TokenKind::lineComment, i, lineEnd(i + 2, true));
            }
            return operatorRun(i);
        case ':':
            if (m_d == SQLDialect::mongodb || (m_d == SQLDialect::mssql && next != ':')) {
                return make(TokenKind::other, i, i + 1);
            }
            return colon(i);
        case '$':
            if (m_d == SQLDialect::mongodb) {
                qsizetype j = i + 1;
                while (j < m_n && isWordChar(m_s[j])) {
                    ++j;
                }
                return j > i + 1 ? make(TokenKind::variable, i, j)
                                 : make(TokenKind::other, i, i + 1);
            }
            if (hasNext && isDigit(next)) {
                qsizetype j = i + 1;
                while (j < m_n && isDigit(m_s[j])) {
                    ++j;
                }
                return make(TokenKind::parameter, i, j);
            }
            if (m_d == SQLDialect::postgres) {
                if (auto t = dollarString(i)) {
                    return *t;
                }
            }
            return make(TokenKind::other, i, i + 1);
        case '[':
            if (m_d == SQLDialect::sqlite) {
                // SQLite's [name], as SQL Server's but with no ]] inside: the first ] ends it.
                const qsizetype j = findEither(i + 1, u']', u']');
                return j < m_n ? make(TokenKind::quotedIdentifier, i, j + 1)
                               : make(TokenKind::quotedIdentifier, i, m_n, true);
            }
            if (m_d == SQLDialect::mssql) {
                qsizetype j = i + 1;
                while (j < m_n) {
                    if (m_s[j] == ']') {
                        if (j + 1 < m_n && m_s[j + 1] == ']') {
                            j += 2;
                            continue;
                        }
                        return make(TokenKind::quotedIdentifier, i, j + 1);
                    }
                    ++j;
                }
                return make(TokenKind::quotedIdentifier, i, m_n, true);
            }
            return make(TokenKind::openBracket, i, i + 1);
        case ']':
            return make(TokenKind::closeBracket, i, i + 1);
        case '@':
            if (m_d == SQLDialect::mssql) {
                qsizetype j = i + 1;
                if (j < m_n && m_s[j] == '@') {
                    ++j;
                }
                while (j < m_n && isMSSQLVariableChar(m_s[j])) {
                    ++j;
                }
                if (j > i + 1) {
                    return make(TokenKind::variable, i, j);
                }
            }
            return operatorRun(i);
        case '"':
            if (!kDoubleQuotedNames) {
                return quotedToken(TokenKind::string, i, i, c, kBackslashStrings);
            }
            return quotedToken(TokenKind::quotedIdentifier, i, i, c, false);
        case '`':
            if (m_d == SQLDialect::postgres) {
                return operatorRun(i);
            }
            if (m_d == SQLDialect::mongodb) {
                return quotedToken(TokenKind::string, i, i, c, true);
            }
            return quotedToken(TokenKind::quotedIdentifier, i, i, c, false);
        case '\'':
            return quotedToken(TokenKind::string, i, i, c, kBackslashStrings);
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number(i);
        case '(':
            return make(TokenKind::openParen, i, i + 1);
        case ')':
            return make(TokenKind::closeParen, i, i + 1);
        case ',':
            return make(TokenKind::comma, i, i + 1);
        case ';':
            return make(TokenKind::semicolon, i, i + 1);
        case '.':
            if (hasNext && isDigit(next)) {
                return number(i);
            }
            if (m_d == SQLDialect::sqlite && hasNext && isLetter(next) && atColumnZero(i)) {
                // A sqlite3 shell dot-command: the whole line.
                return make(TokenKind::metaCommand, i, lineEnd(i + 1, false));
            }
            return make(TokenKind::dot, i, i + 1);
        case '\\':
            if (m_d == SQLDialect::postgres) {
                return psqlCommand(i);
            }
            if (m_d == SQLDialect::mysql && hasNext && next != 'N' &&
                (isLetter(next) || next == '.' || next == '!' || next == '?' || next == '#')) {
                return mysqlCommand(i);
            }
            return make(TokenKind::other, i, i + 1);
        default:
            break;
        }
        if (isLetter(c) || c == '_') {
            return word(i);
        }
        if (isOperatorChar(c)) {
            return operatorRun(i);
        }
        return make(TokenKind::other, i, i + 1); // controls, DEL, braces
    }

    Token nextRedis(qsizetype i, bool atLineStart) const {
        const char16_t c = m_s[i];
        if (isSpace(c)) {
            return make(TokenKind::whitespace, i, skipSpace(i + 1));
        }
        if (atLineStart && (c == '#' || (c == '/' && at(i + 1) == '/' && has(i + 1)))) {
            return make(TokenKind::lineComment, i, lineEnd(i + 1, true));
        }
        if (c == '"' || c == '\'') {
            qsizetype j = i + 1;
            while (j < m_n) {
                const char16_t d = m_s[j];
                if (d == '\\') {
                    j += 2;
                    continue;
                }
                if (d == c) {
                    return make(TokenKind::string, i, j + 1);
                }
                if (d == '\n') {
                    return make(TokenKind::string, i, j, true);
                }
                ++j;
            }
            return make(TokenKind::string, i, m_n, true);
        }
        qsizetype j = i + 1;
        while (j < m_n && isRedisWordChar(m_s[j])) {
            ++j;
        }
        if (atLineStart) {
            return make(TokenKind::keyword, i, j);
        }
        const QStringView w(m_s + i, j - i);
        if (readsAsNumber(w)) {
            return make(TokenKind::number, i, j);
        }
        return make(detail::isRedisArgument(w) ? TokenKind::keyword : TokenKind::identifier, i, j);
    }
};

// Calls f with the scanner of the dialect.
template <typename F>
decltype(auto) withScanner(const char16_t* s, qsizetype n, SQLDialect d, SQLModes m, F&& f) {
    switch (d) {
    case SQLDialect::postgres:
        if (!m.standardConformingStrings) {
            return f(Scanner<SQLDialect::postgres, false, false, true>(s, n));
        }
        return f(Scanner<SQLDialect::postgres>(s, n));
    case SQLDialect::sqlite:
        return f(Scanner<SQLDialect::sqlite>(s, n));
    case SQLDialect::mysql:
        if (m.noBackslashEscapes) {
            return m.ansiQuotes ? f(Scanner<SQLDialect::mysql, true, true>(s, n))
                                : f(Scanner<SQLDialect::mysql, true, false>(s, n));
        }
        if (m.ansiQuotes) {
            return f(Scanner<SQLDialect::mysql, false, true>(s, n));
        }
        return f(Scanner<SQLDialect::mysql>(s, n));
    case SQLDialect::mongodb:
        return f(Scanner<SQLDialect::mongodb>(s, n));
    case SQLDialect::mssql:
        return f(Scanner<SQLDialect::mssql>(s, n));
    case SQLDialect::redis:
        break;
    }
    return f(Scanner<SQLDialect::redis>(s, n));
}

inline const char16_t* units(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.constData());
}

// Copies n units from p to q and tells whether any lies in D800..DFFF (a surrogate), in one
// pass: statement texts of a big dump add up to the whole text.
bool copyUnits(const char16_t* p, qsizetype n, char16_t* q) {
    qsizetype i = 0;
    bool surrogate = false;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi16(short(0xF800));
    const __m128i tag = _mm_set1_epi16(short(0xD800));
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), v);
        seen = _mm_or_si128(seen, _mm_cmpeq_epi16(_mm_and_si128(v, mask), tag));
    }
    surrogate = _mm_movemask_epi8(seen) != 0;
#endif
    for (; i < n; ++i) {
        q[i] = p[i];
        surrogate |= (p[i] & 0xF800) == 0xD800;
    }
    return surrogate;
}

} // namespace

void requireTokenizableLength(qsizetype units) {
    if (units > kMaxTokenizedLength) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("The text is too long to read as statements: the limit is "
                                     "2,147,483,647 characters. Split it into smaller files."));
    }
}

SQLLexer::SQLLexer(QString text, SQLDialect dialect, SQLModes modes)
    : m_text(std::move(text)), m_dialect(dialect), m_modes(modes) {}

std::vector<Token> SQLLexer::tokens() const {
    const qsizetype n = m_text.size();
    requireTokenizableLength(n);
    std::vector<Token> out;
    // Dumps run up to a token every three units (MySQL's); reserving more costs only address
    // space, since pages are made present as tokens reach them, while outgrowing the
    // reservation moves the whole array.
    out.reserve(size_t(n / 2));
    if (out.capacity() * sizeof(Token) < detail::PageSupply::kLeast) {
        withScanner(units(m_text), n, m_dialect, m_modes,
                    [&](const auto& scan) { scan.run(out, {}, 0); });
        return out;
    }
    // A large array is filled a window at a time, each window's pages made present in one
    // call first: a fault per page costs more than the lexing.
    constexpr size_t kWindow = (size_t(2) << 20) / sizeof(Token);
    detail::PageSupply pages(out.capacity() * sizeof(Token));
    withScanner(units(m_text), n, m_dialect, m_modes, [&](const auto& scan) {
        Cursor c;
        while (c.offset < n) {
            if (out.capacity() - out.size() < kWindow) {
                out.reserve(std::max(out.capacity() * 2, out.size() + kWindow));
                pages = detail::PageSupply(out.capacity() * sizeof(Token));
            }
            // Past the first window, only what the density so far says the rest needs (and a
            // margin): the last window must not clear pages no token reaches.
            size_t window = kWindow;
            if (c.offset > 0) {
                const double density = double(out.size()) / double(c.offset);
                window = std::min(window, size_t(density * 1.05 * double(n - c.offset)) + 1024);
            }
            pages.prepare(out.data() + out.size(), window * sizeof(Token));
            c = scan.run(out, c, kWindow);
        }
    });
    return out;
}

QString SQLLexer::substring(TextRange range) const {
    return stringFromUTF16(m_text, range.lower, range.upper);
}

Token SQLLexer::nextToken(qsizetype offset, bool atLineStart, bool regexAllowed) const {
    requireTokenizableLength(m_text.size());
    return withScanner(units(m_text), m_text.size(), m_dialect, m_modes, [&](const auto& scan) {
        return scan.next(offset, atLineStart, regexAllowed);
    });
}

namespace detail {

TokenStream::TokenStream(QStringView text, SQLDialect dialect, SQLModes modes)
    : m_text(text), m_dialect(dialect), m_modes(modes) {
    requireTokenizableLength(text.size());
    m_window.resize(kChunk * 2);
}

bool TokenStream::fill(qsizetype index) {
    while (index >= m_end) {
        if (m_offset >= m_text.size()) {
            return false;
        }
        // Drop what the caller released, so the window stays a few chunks long.
        qsizetype count = m_end - m_base;
        const qsizetype drop = std::min(m_released - m_base, count);
        if (drop >= qsizetype(kChunk)) {
            std::copy(m_window.begin() + drop, m_window.begin() + count, m_window.begin());
            m_base += drop;
            count -= drop;
        }
        if (m_window.size() - size_t(count) < kChunk) {
            // The caller looks far ahead (a long run of comments after END, say).
            m_window.resize(std::max(m_window.size() * 2, size_t(count) + kChunk));
        }
        // The scanner writes straight into the window: no staging copy.
        Token* w = m_window.data() + count;
        Token* const end = w + kChunk;
        const Cursor c =
            withScanner(m_text.utf16(), m_text.size(), m_dialect, m_modes, [&](const auto& scan) {
                return scan.runInto(w, end, {m_offset, m_atLineStart, m_regexAllowed});
            });
        m_offset = c.offset;
        m_atLineStart = c.atLineStart;
        m_regexAllowed = c.regexAllowed;
        m_end = m_base + qsizetype(w - m_window.data());
    }
    return true;
}

} // namespace detail

namespace detail {

void copyRepairedUTF16(const char16_t* p, qsizetype n, char16_t* q) {
    if (!copyUnits(p, n, q)) {
        return; // the common case: one pass
    }
    // Repair lone surrogates; well-formed pairs stay, and so does U+DC80–U+DCFF alone: a
    // file's byte that isn't text, which goes to the server as that byte (ClientCore/WireText).
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = q[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n && q[i + 1] >= 0xDC00 && q[i + 1] <= 0xDFFF) {
                ++i;
            } else {
                q[i] = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF)) {
            q[i] = 0xFFFD;
        }
    }
}

void PageSupply::prepare(void* from, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (!m_large || bytes == 0) {
        return;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(4095);
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + bytes;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)bytes;
#endif
}

} // namespace detail

QString stringFromUTF16(QStringView units, qsizetype lower, qsizetype upper) {
    Q_ASSERT(0 <= lower && lower <= upper && upper <= units.size());
    const char16_t* p = units.utf16() + lower;
    const qsizetype n = upper - lower;
    if (n == 0) {
        return QString(reinterpret_cast<const QChar*>(p), 0);
    }
    QString out(n, Qt::Uninitialized);
    detail::copyRepairedUTF16(p, n, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

} // namespace velto
