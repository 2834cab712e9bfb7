#include "VeltoCore/plans/ExplainParser.h"

#include "ClientCore/HexDigit.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A reader made for EXPLAIN output rather than a general JSON library: it builds plan nodes
// as it reads, so a plan of ten thousand nodes is read in one pass without a document tree
// in between. It still reads all of JSON and refuses what is not JSON, as the general
// reader would.

namespace velto::ExplainParser {

namespace {

// JSON nesting beyond this is no plan PostgreSQL prints (its plans nest a few dozen levels)
// and would only make the recursive walks here deep.
constexpr int kMaxDepth = 2000;

// The reader runs on UTF-8 bytes or straight on a QString's UTF-16 units (no copy of the
// whole text); texts are kept in the source's own encoding until they become QStrings.
template <typename Char>
using String = std::basic_string<Char>;

template <typename Char>
void appendAscii(String<Char>& out, std::string_view ascii) {
    out.append(ascii.begin(), ascii.end());
}

// The text as a QString. UTF-16 texts have had their lone surrogates replaced already.
inline QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
inline QString toQString(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}
inline std::string toUtf8(const std::string& text) {
    return text;
}
inline std::string toUtf8(const std::u16string& text) {
    return toQString(text).toStdString();
}

// A JSON value kept only where the plan needs it whole (detail values, triggers).
template <typename Char>
struct Value {
    enum class Type { null, boolean, integer, floating, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    int64_t integer = 0;
    double floating = 0;
    String<Char> text;
    std::vector<Value> items;
    std::vector<std::pair<String<Char>, Value>> members;

    bool isNumber() const { return type == Type::integer || type == Type::floating; }
    double number() const { return type == Type::integer ? double(integer) : floating; }
};

std::string numberText(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

template <typename Char>
void appendDisplay(const Value<Char>& value, String<Char>& out) {
    switch (value.type) {
    case Value<Char>::Type::array:
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i) {
                appendAscii(out, ", ");
            }
            appendDisplay(value.items[i], out);
        }
        return;
    case Value<Char>::Type::boolean:
        appendAscii(out, value.boolean ? "yes" : "no");
        return;
    case Value<Char>::Type::integer:
        appendAscii(out, std::to_string(value.integer));
        return;
    case Value<Char>::Type::floating:
        appendAscii(out, numberText(value.floating));
        return;
    case Value<Char>::Type::string:
        out += value.text;
        return;
    case Value<Char>::Type::null:
        appendAscii(out, "null");
        return;
    case Value<Char>::Type::object:
        // A compact rendering; EXPLAIN without VERBOSE prints no objects in node keys.
        out += Char('{');
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i) {
                appendAscii(out, ", ");
            }
            out += value.members[i].first;
            appendAscii(out, ": ");
            appendDisplay(value.members[i].second, out);
        }
        out += Char('}');
        return;
    }
}

enum class Field {
    none,
    nodeType,
    relation,
    schema,
    alias,
    index,
    joinType,
    strategy,
    startupCost,
    totalCost,
    planRows,
    planWidth,
    actualStartupTime,
    actualTotalTime,
    actualRows,
    loops,
    sharedHit,
    sharedRead,
    tempWritten,
    workersLaunched,
    plans
};

Field fieldOf(std::string_view key) {
    static const QHash<QByteArray, Field> fields = {
        {"Node Type", Field::nodeType},
        {"Relation Name", Field::relation},
        {"Schema", Field::schema},
        {"Alias", Field::alias},
        {"Index Name", Field::index},
        {"Join Type", Field::joinType},
        {"Strategy", Field::strategy},
        {"Startup Cost", Field::startupCost},
        {"Total Cost", Field::totalCost},
        {"Plan Rows", Field::planRows},
        {"Plan Width", Field::planWidth},
        {"Actual Startup Time", Field::actualStartupTime},
        {"Actual Total Time", Field::actualTotalTime},
        {"Actual Rows", Field::actualRows},
        {"Actual Loops", Field::loops},
        {"Shared Hit Blocks", Field::sharedHit},
        {"Shared Read Blocks", Field::sharedRead},
        {"Temp Written Blocks", Field::tempWritten},
        {"Workers Launched", Field::workersLaunched},
        {"Plans", Field::plans}};
    return fields.value(QByteArray::fromRawData(key.data(), qsizetype(key.size())), Field::none);
}

// The keys listed first in a node's details, in this order; the rest follow sorted.
int leadingRank(std::string_view key) {
    static const QHash<QByteArray, int> ranks = [] {
        const char* keys[] = {"Index Cond",
                              "Recheck Cond",
                              "Filter",
                              "Rows Removed by Filter",
                              "Join Filter",
                              "Rows Removed by Join Filter",
                              "Hash Cond",
                              "Merge Cond",
                              "Sort Key",
                              "Sort Method",
                              "Sort Space Used",
                              "Sort Space Type",
                              "Group Key",
                              "Hash Buckets",
                              "Hash Batches",
                              "Peak Memory Usage",
                              "Heap Fetches",
                              "Output",
                              "Parent Relationship",
                              "Parallel Aware",
                              "Workers Planned"};
        QHash<QByteArray, int> r;
        int i = 0;
        for (const char* k : keys) {
            r.insert(k, i++);
        }
        return r;
    }();
    return ranks.value(QByteArray::fromRawData(key.data(), qsizetype(key.size())), 1000);
}

template <typename Char>
std::optional<int64_t> asInteger(const Value<Char>& v) {
    if (v.type == Value<Char>::Type::integer) {
        return v.integer;
    }
    if (v.type == Value<Char>::Type::floating && std::isfinite(v.floating) &&
        std::fabs(v.floating) < 9.2e18) {
        return static_cast<int64_t>(v.floating); // fraction dropped
    }
    return std::nullopt;
}

// The keys and the short values PostgreSQL prints in every plan, as strings in static
// storage. Copies of such a string share it without a reference count, so the tens of
// thousands of copies a large plan makes of its keys cost no atomic operation each.
QString knownText(QString text) {
    static const char16_t* const known[] = {
        // Detail keys.
        u"Index Cond", u"Recheck Cond", u"Filter", u"Rows Removed by Filter", u"Join Filter",
        u"Rows Removed by Join Filter", u"Hash Cond", u"Merge Cond", u"Sort Key", u"Sort Method",
        u"Sort Space Used", u"Sort Space Type", u"Group Key", u"Hash Buckets", u"Hash Batches",
        u"Peak Memory Usage", u"Heap Fetches", u"Output", u"Parent Relationship", u"Parallel Aware",
        u"Workers Planned", u"Async Capable", u"Partial Mode", u"Scan Direction", u"CTE Name",
        u"Function Name", u"Subplan Name", u"Inner Unique", u"Disabled", u"Original Hash Buckets",
        u"Original Hash Batches", u"Shared Dirtied Blocks", u"Shared Written Blocks",
        u"Local Hit Blocks", u"Local Read Blocks", u"Local Dirtied Blocks", u"Local Written Blocks",
        u"Temp Read Blocks", u"HashAgg Batches", u"Disk Usage", u"Presorted Key",
        u"Rows Removed by Index Recheck", u"Order By", u"Planned Partitions", u"Subplans Removed",
        u"Single Copy", u"Exact Heap Blocks", u"Lossy Heap Blocks", u"I/O Read Time",
        u"I/O Write Time", u"Operation", u"Command", u"Cache Key", u"Cache Mode", u"Cache Hits",
        u"Cache Misses", u"Cache Evictions", u"Cache Overflows",
        // Values.
        u"yes", u"no", u"0", u"1", u"Outer", u"Inner", u"Member", u"InitPlan", u"SubPlan",
        u"Simple", u"Partial", u"Finalize", u"Forward", u"Backward", u"Plain", u"Sorted", u"Hashed",
        u"Mixed", u"Left", u"Right", u"Full", u"Semi", u"Anti", u"Right Anti", u"Memory", u"Disk",
        u"quicksort", u"top-N heapsort", u"external merge", u"logical",
        // Node types.
        u"Seq Scan", u"Index Scan", u"Index Only Scan", u"Bitmap Heap Scan", u"Bitmap Index Scan",
        u"BitmapAnd", u"BitmapOr", u"Hash Join", u"Hash", u"Nested Loop", u"Merge Join", u"Sort",
        u"Incremental Sort", u"Aggregate", u"Group", u"Limit", u"Result", u"Append",
        u"Merge Append", u"Materialize", u"Memoize", u"Gather", u"Gather Merge", u"Subquery Scan",
        u"CTE Scan", u"Function Scan", u"Values Scan", u"WindowAgg", u"Unique", u"SetOp",
        u"LockRows", u"ModifyTable", u"Tid Scan", u"Tid Range Scan", u"Foreign Scan",
        u"Custom Scan", u"Recursive Union", u"ProjectSet", u"Sample Scan", u"Table Function Scan",
        u"Named Tuplestore Scan", u"WorkTable Scan"};
    // Raw data: the strings point into the literals and own nothing.
    static const QHash<QStringView, QString> table = [] {
        QHash<QStringView, QString> t;
        for (const char16_t* k : known) {
            const QString shared =
                QString::fromRawData(reinterpret_cast<const QChar*>(k),
                                     qsizetype(std::char_traits<char16_t>::length(k)));
            t.insert(QStringView(shared), shared);
        }
        return t;
    }();
    const auto it = table.constFind(QStringView(text));
    return it == table.constEnd() ? text : *it;
}

template <typename Char>
class Reader {
public:
    using Text = String<Char>;
    using Value = velto::ExplainParser::Value<Char>;

    Reader(const Char* begin, const Char* end) : m_begin(begin), m_p(begin), m_end(end) {}

    ExplainResult document() {
        skipSpace();
        if (m_p == m_end || (*m_p != '[' && *m_p != '{')) {
            // A scalar at the top is refused by the reader itself, as the platform's does.
            if (m_p != m_end) {
                skip(0); // a broken scalar reports its own fault first
            }
            fail("the top level is neither an array nor an object");
        }
        ExplainResult result;
        bool shapeError = false;
        if (*m_p == '{') {
            skip(0);
            shapeError = true;
        } else {
            ++m_p;
            skipSpace();
            bool first = true;
            bool any = false;
            while (m_p != m_end && *m_p != ']') {
                if (!first) {
                    expect(',');
                    skipSpace();
                }
                if (m_p == m_end || *m_p != '{') {
                    shapeError = true;
                    skip(1);
                } else if (first) {
                    shapeError |= !statement(result);
                } else {
                    skip(1);
                }
                any = true;
                first = false;
                skipSpace();
            }
            expect(']');
            shapeError |= !any;
        }
        skipSpace();
        if (m_p != m_end) {
            fail("unexpected text after the JSON value");
        }
        if (shapeError) {
            throw ParseError{};
        }
        return result;
    }

private:
    struct KeyEntry;
    // A text value remembered for its key, to be matched on the source (plain: no escape).
    struct Recent {
        Text value;
        QString text;
        bool plain = false;
    };
    static constexpr size_t kRecent = 4;

    [[noreturn]] void fail(const char* what) const {
        // The offset in UTF-8 bytes, whichever encoding is read.
        qsizetype at = m_p - m_begin;
        if constexpr (sizeof(Char) == 2) {
            at = QStringView(m_begin, m_p).toUtf8().size();
        }
        throw ReadError(std::string("The text isn’t valid JSON (") + what + " at byte " +
                        std::to_string(at) + ").");
    }

    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    // After an item of an array or object: true past a comma (another item follows), false
    // past the closing bracket.
    bool another(char close) {
        skipSpace();
        if (m_p != m_end && *m_p == ',') {
            ++m_p;
            return true;
        }
        expect(close);
        return false;
    }

    void expect(char c) {
        if (m_p == m_end || *m_p != c) {
            fail("unexpected character");
        }
        ++m_p;
    }

    void enter(int depth) const {
        if (depth > kMaxDepth) {
            fail("nesting too deep");
        }
    }

    unsigned hex4() {
        if (m_end - m_p < 4) {
            fail("short \\u escape");
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigitValue(m_p[i]);
            if (h < 0) {
                fail("bad \\u escape");
            }
            v = v * 16 + unsigned(h);
        }
        m_p += 4;
        return v;
    }

    static void appendCodePoint(Text& out, unsigned cp) {
        if constexpr (sizeof(Char) == 2) {
            if (cp < 0x10000) {
                out += Char(cp);
            } else {
                out += Char(0xD800 + ((cp - 0x10000) >> 10));
                out += Char(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            return;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    static bool isSurrogate(Char c) {
        if constexpr (sizeof(Char) == 2) {
            return c >= 0xD800 && c <= 0xDFFF;
        }
        return false;
    }
    // Copied as it is: no quote, backslash, control character or (UTF-16) surrogate.
    static bool isPlain(Char c) {
        if constexpr (sizeof(Char) == 2) {
            return c != u'"' && c != u'\\' && c >= 0x20 && !isSurrogate(c);
        }
        return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
    }

    // The string at m_p (after its opening quote has been checked), decoded into `out`.
    void string(Text& out, bool append = false) {
        expect('"');
        if (!append) {
            out.clear();
        }
        for (;;) {
            const Char* start = m_p;
            while (m_p != m_end && isPlain(*m_p)) {
                ++m_p;
            }
            out.append(start, size_t(m_p - start));
            if (m_p == m_end) {
                fail("unterminated string");
            }
            if (*m_p == '"') {
                ++m_p;
                return;
            }
            if (isSurrogate(*m_p)) {
                // A pair is kept; a lone surrogate becomes '?', as the UTF-8 encoding of the
                // text would make it.
                if (*m_p <= 0xDBFF && m_end - m_p >= 2 && m_p[1] >= 0xDC00 && m_p[1] <= 0xDFFF) {
                    out.append(m_p, 2);
                    m_p += 2;
                } else {
                    out += Char('?');
                    ++m_p;
                }
                continue;
            }
            if (*m_p != '\\') {
                fail("control character in string");
            }
            ++m_p;
            if (m_p == m_end) {
                fail("unterminated string");
            }
            const Char e = *m_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                        fail("unpaired surrogate");
                    }
                    m_p += 2;
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("unpaired surrogate");
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("unpaired surrogate");
                }
                appendCodePoint(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    void number(Value& v) {
        const Char* start = m_p;
        if (m_p != m_end && *m_p == '-') {
            ++m_p;
        }
        auto digits = [&] {
            const Char* d = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
                ++m_p;
            }
            return m_p - d;
        };
        const Char* intStart = m_p;
        const auto intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) {
            fail("bad number");
        }
        bool integral = true;
        const Char* fractionStart = m_p;
        qsizetype fractionDigits = 0;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            fractionStart = m_p;
            fractionDigits = digits();
            if (fractionDigits == 0) {
                fail("bad number");
            }
            integral = false;
        }
        // Most figures have few digits and no exponent: up to 15 digits are exact in a
        // double, and one division by an exact power of ten rounds correctly, so this gives
        // what from_chars gives.
        if (intDigits + fractionDigits <= 15 && (m_p == m_end || (*m_p != 'e' && *m_p != 'E'))) {
            static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            uint64_t mantissa = 0;
            for (const Char* d = intStart; d != intStart + intDigits; ++d) {
                mantissa = mantissa * 10 + uint64_t(*d - '0');
            }
            for (const Char* d = fractionStart; d != fractionStart + fractionDigits; ++d) {
                mantissa = mantissa * 10 + uint64_t(*d - '0');
            }
            const bool negative = *start == '-';
            if (integral) {
                v.type = Value::Type::integer;
                v.integer = negative ? -int64_t(mantissa) : int64_t(mantissa);
            } else {
                const double magnitude = double(mantissa) / kPowers[fractionDigits];
                v.type = Value::Type::floating;
                v.floating = negative ? -magnitude : magnitude;
            }
            return;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) {
                ++m_p;
            }
            if (digits() == 0) {
                fail("bad number");
            }
            integral = false;
        }
        // The digits as chars: UTF-16 units are narrowed (all ASCII, checked above).
        const char* first = nullptr;
        const char* last = nullptr;
        char narrow[64];
        std::string longNumber;
        if constexpr (sizeof(Char) == 1) {
            first = start;
            last = m_p;
        } else {
            const size_t n = size_t(m_p - start);
            char* to = narrow;
            if (n > sizeof narrow) {
                longNumber.resize(n);
                to = longNumber.data();
            }
            for (size_t i = 0; i < n; ++i) {
                to[i] = char(start[i]);
            }
            first = to;
            last = to + n;
        }
        if (integral) {
            int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                v.type = Value::Type::integer;
                v.integer = i;
                return;
            }
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        if (r.ptr != last) {
            fail("bad number");
        }
        // Out of range reads as infinity, as a general reader's double would.
        v.type = Value::Type::floating;
        v.floating =
            r.ec == std::errc::result_out_of_range ? (*first == '-' ? -HUGE_VAL : HUGE_VAL) : d;
    }

    bool literal(std::string_view word) {
        if (size_t(m_end - m_p) < word.size() || !std::equal(word.begin(), word.end(), m_p)) {
            return false;
        }
        m_p += word.size();
        return true;
    }
    static bool is(const Text& text, std::string_view word) {
        return std::equal(text.begin(), text.end(), word.begin(), word.end());
    }

    Value value(int depth) {
        enter(depth);
        skipSpace();
        Value v;
        if (m_p == m_end) {
            fail("unexpected end");
        }
        switch (*m_p) {
        case '{': {
            ++m_p;
            v.type = Value::Type::object;
            skipSpace();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return v;
            }
            for (;;) {
                skipSpace();
                Text key;
                string(key);
                skipSpace();
                expect(':');
                v.members.emplace_back(std::move(key), value(depth + 1));
                if (!another('}')) {
                    return v;
                }
            }
        }
        case '[': {
            ++m_p;
            v.type = Value::Type::array;
            skipSpace();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return v;
            }
            for (;;) {
                v.items.push_back(value(depth + 1));
                if (!another(']')) {
                    return v;
                }
            }
        }
        case '"':
            v.type = Value::Type::string;
            string(v.text);
            return v;
        default:
            scalar(v);
            return v;
        }
    }

    // A number or literal into `v`, which may hold an earlier value.
    void scalar(Value& v) {
        if (m_p == m_end) {
            fail("unexpected end");
        }
        switch (*m_p) {
        case 't':
            if (!literal("true")) {
                fail("bad literal");
            }
            v.type = Value::Type::boolean;
            v.boolean = true;
            return;
        case 'f':
            if (!literal("false")) {
                fail("bad literal");
            }
            v.type = Value::Type::boolean;
            v.boolean = false;
            return;
        case 'n':
            if (!literal("null")) {
                fail("bad literal");
            }
            v.type = Value::Type::null;
            return;
        default:
            number(v);
            return;
        }
    }

    // Reads and checks a value, appending its display text to `out` when there is one. It
    // reads as value() does, faults included, but builds nothing: an array such as a node's
    // "Output" costs no allocation.
    void display(int depth, Text* out) {
        enter(depth);
        skipSpace();
        if (m_p == m_end) {
            fail("unexpected end");
        }
        switch (*m_p) {
        case '{': {
            ++m_p;
            if (out) {
                *out += Char('{');
            }
            skipSpace();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                if (out) {
                    *out += Char('}');
                }
                return;
            }
            for (bool first = true;; first = false) {
                skipSpace();
                if (out && !first) {
                    appendAscii(*out, ", ");
                }
                string(out ? *out : m_skipped, out != nullptr);
                if (out) {
                    appendAscii(*out, ": ");
                }
                skipSpace();
                expect(':');
                display(depth + 1, out);
                if (another('}')) {
                    continue;
                }
                if (out) {
                    *out += Char('}');
                }
                return;
            }
        }
        case '[': {
            ++m_p;
            skipSpace();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return;
            }
            for (bool first = true;; first = false) {
                if (out && !first) {
                    appendAscii(*out, ", ");
                }
                display(depth + 1, out);
                if (!another(']')) {
                    return;
                }
            }
        }
        case '"':
            string(out ? *out : m_skipped, out != nullptr);
            return;
        default:
            scalar(m_skippedScalar);
            if (out) {
                appendDisplay(m_skippedScalar, *out);
            }
            return;
        }
    }

    // Reads and checks a value that the plan does not use.
    void skip(int depth) { display(depth, nullptr); }

    // The first statement object; false when it is no plan (the text is still read to its
    // end, so that a broken text reports as broken).
    bool statement(ExplainResult& result) {
        expect('{');
        skipSpace();
        bool hasPlan = false;
        bool empty = true;
        std::optional<double> execution;
        std::optional<double> planning;
        std::optional<Value> triggers;
        Text key;
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return false;
        }
        for (;;) {
            empty = false;
            skipSpace();
            string(key);
            skipSpace();
            expect(':');
            skipSpace();
            if (is(key, "Plan")) {
                if (m_p != m_end && *m_p == '{') {
                    result.root = PlanNode{}; // a repeated "Plan" keeps the last
                    m_nextId = 0;
                    m_renumber = false;
                    node(2, result.root);
                    hasPlan = true;
                } else {
                    skip(2);
                    hasPlan = false;
                }
            } else {
                Value v = value(2);
                if (is(key, "Execution Time")) {
                    execution = v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
                } else if (is(key, "Planning Time")) {
                    planning = v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
                } else if (is(key, "Triggers")) {
                    triggers = std::move(v);
                }
            }
            skipSpace();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            expect('}');
            break;
        }
        if (empty || !hasPlan) {
            return false;
        }
        if (m_renumber) {
            int counter = 0;
            number(result.root, counter);
        }
        std::optional<double> total;
        if (execution) {
            result.executionTime = execution;
            total = execution;
        } else {
            total = result.root.totalTime();
        }
        result.root.computeExclusiveTimes(total);
        if (triggers && triggers->type == Value::Type::array &&
            std::all_of(triggers->items.begin(), triggers->items.end(),
                        [](const Value& t) { return t.type == Value::Type::object; })) {
            for (const Value& trigger : triggers->items) {
                const Value* name = nullptr;
                const Value* time = nullptr;
                for (const auto& [k, v] : trigger.members) {
                    if (is(k, "Trigger Name")) {
                        name = &v;
                    } else if (is(k, "Time")) {
                        time = &v;
                    }
                }
                if (name && name->type == Value::Type::string && time && time->isNumber()) {
                    result.triggers.append({toQString(name->text), time->number()});
                }
            }
        }
        result.planningTime = planning;
        return true;
    }

    // Ids follow pre-order. They are given as nodes are read; when children were dropped (a
    // malformed or repeated "Plans") the tree is numbered again once it stands, so that the
    // dropped ones leave no gaps.
    static void number(PlanNode& n, int& counter) {
        n.id = counter++;
        for (PlanNode& child : n.children) {
            number(child, counter);
        }
    }

    std::optional<QString> textOf(const Value& v) const {
        if (v.type != Value::Type::string) {
            return std::nullopt;
        }
        return *m_text;
    }

    // The text at m_p, shared, at m_text (which points to it without a copy). Values repeat
    // key by key from node to node ("Seq Scan", a table's name, "Outer"), so the key's last
    // few values are tried first on the source; a miss decodes it.
    void textValue(KeyEntry& entry) {
        // Newest first: a key often keeps one value, or takes turns among a few (the node
        // types of alternate levels).
        for (size_t i = 0; i < kRecent; ++i) {
            Recent& r = entry.recent[(entry.newest + kRecent - i) % kRecent];
            const size_t n = r.value.size();
            if (r.plain && size_t(m_end - m_p) >= n + 2 && m_p[0] == '"' &&
                std::memcmp(m_p + 1, r.value.data(), n * sizeof(Char)) == 0 && m_p[n + 1] == '"') {
                m_p += n + 2;
                m_text = &r.text;
                return;
            }
        }
        string(m_scratch);
        m_madeText = sharedText(m_scratch);
        m_text = &m_madeText;
        constexpr size_t kRemembered = 4096; // longer values rarely repeat
        if (m_scratch.size() <= kRemembered &&
            std::all_of(m_scratch.begin(), m_scratch.end(), isPlain)) {
            entry.newest = (entry.newest + 1) % kRecent;
            Recent& r = entry.recent[entry.newest];
            r.value = m_scratch;
            r.text = m_madeText;
            r.plain = true;
        }
    }
    static std::optional<double> numberOf(const Value& v) {
        return v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
    }

    // Reads the object at m_p into `n`, a node as default-constructed: children are read
    // in their place in the parent's list, so no node is moved while it is built.
    void node(int depth, PlanNode& n) {
        enter(depth);
        expect('{');
        n.nodeType = QStringLiteral("?");
        n.id = m_nextId++;
        // One buffer per depth, reused by every node at that depth (a node's children are
        // read while its own details are still being gathered).
        if (m_details.size() <= size_t(depth)) {
            m_details.resize(size_t(depth) + 1);
        }
        std::vector<Detail>& details = m_details[size_t(depth)];
        details.clear();
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return;
        }
        KeyEntry* previous = nullptr;
        for (;;) {
            skipSpace();
            // Nodes list their keys in the same order, so the key that followed this one
            // last time is tried first, straight on the source bytes; only a miss decodes
            // and hashes the key.
            KeyEntry* predicted = previous ? previous->next : m_firstKey;
            KeyEntry* found = nullptr;
            if (predicted && rawKeyAt(*predicted)) {
                m_p += predicted->text.size() + 2;
                found = predicted;
            } else {
                string(m_key);
                found = &keyEntry(m_key);
            }
            (previous ? previous->next : m_firstKey) = found;
            previous = found;
            KeyEntry& entry = *found;
            skipSpace();
            expect(':');
            skipSpace();
            const Field field = entry.field;
            if (field == Field::plans) {
                m_renumber |= !n.children.empty();
                n.children.clear();
                plans(n, depth + 1);
            } else {
                // Texts are decoded into one reused buffer: most values of a node are texts.
                // Numbers and literals land in one reused value; arrays and objects are
                // written straight as display text, or only checked where a field takes them
                // as a value of the wrong kind.
                const bool isText = m_p != m_end && *m_p == '"';
                const bool isComposite = m_p != m_end && (*m_p == '[' || *m_p == '{');
                if (field == Field::none && !isText) {
                    m_display.clear();
                    display(depth + 1, &m_display);
                } else if (isComposite) {
                    skip(depth + 1);
                    m_scalar.type = Value::Type::array; // of no field's kind
                } else if (!isText) {
                    scalar(m_scalar);
                } else {
                    textValue(entry);
                    m_scalar.type = Value::Type::string;
                }
                const Value& v = m_scalar;
                switch (field) {
                case Field::none: {
                    QString shown = isText ? *m_text : sharedText(m_display);
                    // A repeated key keeps its last value, as the general reader does.
                    auto it = std::find_if(details.begin(), details.end(),
                                           [&](const Detail& d) { return d.key == &entry; });
                    if (it != details.end()) {
                        it->value = std::move(shown);
                    } else {
                        details.push_back({&entry, std::move(shown)});
                    }
                    break;
                }
                case Field::nodeType:
                    n.nodeType = textOf(v).value_or(QStringLiteral("?"));
                    break;
                case Field::relation:
                    n.relation = textOf(v);
                    break;
                case Field::schema:
                    n.schema = textOf(v);
                    break;
                case Field::alias:
                    n.alias = textOf(v);
                    break;
                case Field::index:
                    n.index = textOf(v);
                    break;
                case Field::joinType:
                    n.joinType = textOf(v);
                    break;
                case Field::strategy:
                    n.strategy = textOf(v);
                    break;
                case Field::startupCost:
                    n.startupCost = numberOf(v).value_or(0);
                    break;
                case Field::totalCost:
                    n.totalCost = numberOf(v).value_or(0);
                    break;
                case Field::planRows:
                    n.planRows = numberOf(v).value_or(0);
                    break;
                case Field::planWidth:
                    n.planWidth = asInteger(v).value_or(0);
                    break;
                case Field::actualStartupTime:
                    n.actualStartupTime = numberOf(v);
                    break;
                case Field::actualTotalTime:
                    n.actualTotalTime = numberOf(v);
                    break;
                case Field::actualRows:
                    n.actualRows = numberOf(v);
                    break;
                case Field::loops:
                    n.loops = numberOf(v);
                    break;
                case Field::sharedHit:
                    n.sharedHitBlocks = asInteger(v);
                    break;
                case Field::sharedRead:
                    n.sharedReadBlocks = asInteger(v);
                    break;
                case Field::tempWritten:
                    n.tempWrittenBlocks = asInteger(v);
                    break;
                case Field::workersLaunched:
                    n.workersLaunched = asInteger(v);
                    break;
                case Field::plans:
                    break;
                }
            }
            skipSpace();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            expect('}');
            break;
        }
        // Leading keys in their fixed order, then the rest by key (UTF-8 byte order is
        // code-point order).
        std::sort(details.begin(), details.end(), [](const Detail& a, const Detail& b) {
            if (a.key->rank != b.key->rank) {
                return a.key->rank < b.key->rank;
            }
            return a.key->utf8 < b.key->utf8; // keys are unique, so this is a total order
        });
        n.details.reserve(qsizetype(details.size()));
        for (Detail& d : details) {
            n.details.emplaceBack(PlanDetail{d.key->name, std::move(d.value)});
        }
    }

    // "Plans": an array of objects gives the children; anything else gives none.
    void plans(PlanNode& n, int depth) {
        enter(depth);
        if (m_p == m_end || *m_p != '[') {
            skip(depth);
            return;
        }
        ++m_p;
        skipSpace();
        bool valid = true;
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return;
        }
        n.children.reserve(4); // most operators have one to three inputs
        for (;;) {
            skipSpace();
            if (m_p != m_end && *m_p == '{') {
                if (valid) {
                    node(depth + 1, n.children.emplace_back());
                } else {
                    PlanNode dropped; // still read, so that broken JSON reports as broken
                    node(depth + 1, dropped);
                }
            } else {
                skip(depth + 1);
                valid = false;
                m_renumber = true;
                n.children.clear();
            }
            skipSpace();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            expect(']');
            return;
        }
    }

    // Keys repeat in every node: each is looked up once per node in one table that gives
    // its field, its rank and its shared display name. Map nodes never move, so an entry's
    // address identifies its key.
    struct KeyEntry {
        Field field = Field::none;
        int rank = 1000;
        Text text;
        std::string utf8; // for the sort: UTF-8 byte order is code-point order
        QString name;
        bool plain = false;                 // text needs no escape, so it can match raw bytes
        KeyEntry* next = nullptr;           // the key that followed this one last time
        std::array<Recent, kRecent> recent; // its last text values
        size_t newest = 0;
    };
    KeyEntry& keyEntry(const Text& key) {
        auto it = m_keys.find(key);
        if (it == m_keys.end()) {
            const bool plain = std::all_of(key.begin(), key.end(), isPlain);
            std::string utf8 = toUtf8(key);
            KeyEntry entry{fieldOf(utf8), leadingRank(utf8),         key,
                           utf8,          knownText(toQString(key)), plain,
                           nullptr};
            it = m_keys.emplace(key, std::move(entry)).first;
        }
        return it->second;
    }
    // The source holds exactly `"` key `"` at m_p.
    bool rawKeyAt(const KeyEntry& entry) const {
        const size_t n = entry.text.size();
        return entry.plain && size_t(m_end - m_p) >= n + 2 && m_p[0] == '"' &&
               std::memcmp(m_p + 1, entry.text.data(), n * sizeof(Char)) == 0 && m_p[n + 1] == '"';
    }

    // Short texts repeat from node to node ("Seq Scan", a table's name, "Outer"): each
    // distinct one is made once and shared. The table is bounded; past it texts are made
    // one by one.
    QString sharedText(const Text& text) {
        constexpr size_t kShortText = 40;
        constexpr size_t kSharedTexts = 8192;
        if (text.size() > kShortText) {
            return toQString(text);
        }
        auto it = m_texts.find(text);
        if (it != m_texts.end()) {
            return it->second;
        }
        QString made = toQString(text);
        made = knownText(std::move(made));
        if (m_texts.size() < kSharedTexts) {
            m_texts.emplace(text, made);
        }
        return made;
    }

    struct Detail {
        const KeyEntry* key; // interned, lives as long as the reader
        QString value;
    };

    const Char* m_begin;
    const Char* m_p;
    const Char* m_end;
    std::deque<std::vector<Detail>> m_details; // a deque: growing it moves no buffer
    Text m_display;
    std::unordered_map<Text, KeyEntry> m_keys;
    KeyEntry* m_firstKey = nullptr;
    Value m_scalar;
    Value m_skippedScalar;
    Text m_skipped;
    std::unordered_map<Text, QString> m_texts;
    Text m_scratch;
    Text m_key;
    const QString* m_text = nullptr;
    int m_nextId = 0;
    bool m_renumber = false;
    QString m_madeText;
};

} // namespace

const char* ParseError::what() const noexcept {
    return "This isn\u2019t EXPLAIN (FORMAT JSON) output.";
}

QString ParseError::message() {
    return QString::fromUtf8(ParseError{}.what());
}

ExplainResult parse(const QByteArray& utf8) {
    Reader<char> reader(utf8.constData(), utf8.constData() + utf8.size());
    return reader.document();
}

ExplainResult parse(const QString& text) {
    // Read in place: a plan's text runs to megabytes, and encoding it first would copy it all.
    const auto* units = reinterpret_cast<const char16_t*>(text.constData());
    Reader<char16_t> reader(units, units + text.size());
    return reader.document();
}

} // namespace velto::ExplainParser
