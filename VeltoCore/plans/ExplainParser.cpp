#include "VeltoCore/plans/ExplainParser.h"

#include <QHash>

#include <algorithm>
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

// A JSON value kept only where the plan needs it whole (detail values, triggers).
struct Value {
    enum class Type { null, boolean, integer, floating, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    int64_t integer = 0;
    double floating = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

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

void appendDisplay(const Value& value, std::string& out) {
    switch (value.type) {
    case Value::Type::array:
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i) {
                out += ", ";
            }
            appendDisplay(value.items[i], out);
        }
        return;
    case Value::Type::boolean:
        out += value.boolean ? "yes" : "no";
        return;
    case Value::Type::integer:
        out += std::to_string(value.integer);
        return;
    case Value::Type::floating:
        out += numberText(value.floating);
        return;
    case Value::Type::string:
        out += value.text;
        return;
    case Value::Type::null:
        out += "null";
        return;
    case Value::Type::object:
        // A compact rendering; EXPLAIN without VERBOSE prints no objects in node keys.
        out += '{';
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i) {
                out += ", ";
            }
            out += value.members[i].first;
            out += ": ";
            appendDisplay(value.members[i].second, out);
        }
        out += '}';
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

std::optional<int64_t> asInteger(const Value& v) {
    if (v.type == Value::Type::integer) {
        return v.integer;
    }
    if (v.type == Value::Type::floating && std::isfinite(v.floating) &&
        std::fabs(v.floating) < 9.2e18) {
        return static_cast<int64_t>(v.floating); // fraction dropped
    }
    return std::nullopt;
}

class Reader {
public:
    Reader(const char* begin, const char* end) : m_begin(begin), m_p(begin), m_end(end) {}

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
    [[noreturn]] void fail(const char* what) const {
        throw ReadError(std::string("The text isn’t valid JSON (") + what + " at byte " +
                        std::to_string(m_p - m_begin) + ").");
    }

    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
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

    static int hex(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    unsigned hex4() {
        if (m_end - m_p < 4) {
            fail("short \\u escape");
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0) {
                fail("bad \\u escape");
            }
            v = v * 16 + unsigned(h);
        }
        m_p += 4;
        return v;
    }

    static void appendUtf8(std::string& out, unsigned cp) {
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

    // The string at m_p (after its opening quote has been checked), decoded into `out`.
    void string(std::string& out) {
        expect('"');
        out.clear();
        for (;;) {
            const char* start = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' &&
                   static_cast<unsigned char>(*m_p) >= 0x20) {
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
            if (*m_p != '\\') {
                fail("control character in string");
            }
            ++m_p;
            if (m_p == m_end) {
                fail("unterminated string");
            }
            const char e = *m_p++;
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
                appendUtf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    void number(Value& v) {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-') {
            ++m_p;
        }
        auto digits = [&] {
            const char* d = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
                ++m_p;
            }
            return m_p - d;
        };
        const char* intStart = m_p;
        const auto intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) {
            fail("bad number");
        }
        bool integral = true;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (digits() == 0) {
                fail("bad number");
            }
            integral = false;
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
        if (integral) {
            int64_t i = 0;
            const auto r = std::from_chars(start, m_p, i);
            if (r.ec == std::errc() && r.ptr == m_p) {
                v.type = Value::Type::integer;
                v.integer = i;
                return;
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, m_p, d);
        if (r.ptr != m_p) {
            fail("bad number");
        }
        // Out of range reads as infinity, as a general reader's double would.
        v.type = Value::Type::floating;
        v.floating =
            r.ec == std::errc::result_out_of_range ? (*start == '-' ? -HUGE_VAL : HUGE_VAL) : d;
    }

    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) >= n && std::memcmp(m_p, word, n) == 0) {
            m_p += n;
            return true;
        }
        return false;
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
                std::string key;
                string(key);
                skipSpace();
                expect(':');
                v.members.emplace_back(std::move(key), value(depth + 1));
                skipSpace();
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                expect('}');
                return v;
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
                skipSpace();
                if (m_p != m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                expect(']');
                return v;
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

    // Reads and checks a value that the plan does not use.
    void skip(int depth) { (void)value(depth); }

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
        std::string key;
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
            if (key == "Plan") {
                if (m_p != m_end && *m_p == '{') {
                    result.root = node(2);
                    hasPlan = true;
                } else {
                    skip(2);
                    hasPlan = false;
                }
            } else {
                Value v = value(2);
                if (key == "Execution Time") {
                    execution = v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
                } else if (key == "Planning Time") {
                    planning = v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
                } else if (key == "Triggers") {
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
        int counter = 0;
        number(result.root, counter);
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
                    if (k == "Trigger Name") {
                        name = &v;
                    } else if (k == "Time") {
                        time = &v;
                    }
                }
                if (name && name->type == Value::Type::string && time && time->isNumber()) {
                    result.triggers.append({QString::fromStdString(name->text), time->number()});
                }
            }
        }
        result.planningTime = planning;
        return true;
    }

    // Ids follow pre-order; numbered once the tree stands, so that children dropped for a
    // malformed "Plans" leave no gaps.
    static void number(PlanNode& n, int& counter) {
        n.id = counter++;
        for (PlanNode& child : n.children) {
            number(child, counter);
        }
    }

    std::optional<QString> textOf(const Value& v, const std::string& text) {
        if (v.type != Value::Type::string) {
            return std::nullopt;
        }
        return sharedText(text);
    }
    static std::optional<double> numberOf(const Value& v) {
        return v.isNumber() ? std::optional<double>(v.number()) : std::nullopt;
    }

    PlanNode node(int depth) {
        enter(depth);
        expect('{');
        PlanNode n;
        n.nodeType = QStringLiteral("?");
        // One buffer per depth, reused by every node at that depth (a node's children are
        // read while its own details are still being gathered).
        if (m_details.size() <= size_t(depth)) {
            m_details.resize(size_t(depth) + 1);
        }
        std::vector<Detail>& details = m_details[size_t(depth)];
        details.clear();
        std::string key;
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return n;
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
                string(key);
                found = &keyEntry(key);
            }
            (previous ? previous->next : m_firstKey) = found;
            previous = found;
            const KeyEntry& entry = *found;
            skipSpace();
            expect(':');
            skipSpace();
            const Field field = entry.field;
            if (field == Field::plans) {
                n.children.clear();
                plans(n, depth + 1);
            } else {
                // Texts are decoded into one reused buffer: most values of a node are texts.
                // Numbers and literals land in one reused value too; only arrays and
                // objects are built anew.
                const bool isText = m_p != m_end && *m_p == '"';
                const bool isComposite = m_p != m_end && (*m_p == '[' || *m_p == '{');
                if (isComposite) {
                    m_composite = value(depth + 1);
                } else if (!isText) {
                    scalar(m_scalar);
                } else {
                    string(m_scratch);
                    m_scalar.type = Value::Type::string;
                }
                const Value& v = isComposite ? m_composite : m_scalar;
                const std::string& text = isText ? m_scratch : v.text;
                switch (field) {
                case Field::none: {
                    QString shown;
                    if (isText) {
                        shown = sharedText(text);
                    } else {
                        m_display.clear();
                        appendDisplay(v, m_display);
                        shown = sharedText(m_display);
                    }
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
                    n.nodeType = textOf(v, text).value_or(QStringLiteral("?"));
                    break;
                case Field::relation:
                    n.relation = textOf(v, text);
                    break;
                case Field::schema:
                    n.schema = textOf(v, text);
                    break;
                case Field::alias:
                    n.alias = textOf(v, text);
                    break;
                case Field::index:
                    n.index = textOf(v, text);
                    break;
                case Field::joinType:
                    n.joinType = textOf(v, text);
                    break;
                case Field::strategy:
                    n.strategy = textOf(v, text);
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
            return a.key->text < b.key->text; // keys are unique, so this is a total order
        });
        n.details.reserve(qsizetype(details.size()));
        for (Detail& d : details) {
            n.details.append({d.key->name, std::move(d.value)});
        }
        return n;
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
                PlanNode child = node(depth + 1);
                if (valid) {
                    n.children.push_back(std::move(child));
                }
            } else {
                skip(depth + 1);
                valid = false;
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
        std::string text;
        QString name;
        bool plain = false;       // text needs no escape, so it can match raw bytes
        KeyEntry* next = nullptr; // the key that followed this one last time
    };
    KeyEntry& keyEntry(const std::string& key) {
        auto it = m_keys.find(key);
        if (it == m_keys.end()) {
            const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
                return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
            });
            KeyEntry entry{fieldOf(key), leadingRank(key), key, QString::fromStdString(key),
                           plain,        nullptr};
            it = m_keys.emplace(key, std::move(entry)).first;
        }
        return it->second;
    }
    // The source holds exactly `"` key `"` at m_p.
    bool rawKeyAt(const KeyEntry& entry) const {
        const size_t n = entry.text.size();
        return entry.plain && size_t(m_end - m_p) >= n + 2 && m_p[0] == '"' &&
               std::memcmp(m_p + 1, entry.text.data(), n) == 0 && m_p[n + 1] == '"';
    }

    // Short texts repeat from node to node ("Seq Scan", a table's name, "Outer"): each
    // distinct one is made once and shared. The table is bounded; past it texts are made
    // one by one.
    QString sharedText(const std::string& text) {
        constexpr size_t kShortText = 40;
        constexpr size_t kSharedTexts = 8192;
        if (text.size() > kShortText) {
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
        auto it = m_texts.find(text);
        if (it != m_texts.end()) {
            return it->second;
        }
        QString made = QString::fromUtf8(text.data(), qsizetype(text.size()));
        if (m_texts.size() < kSharedTexts) {
            m_texts.emplace(text, made);
        }
        return made;
    }

    struct Detail {
        const KeyEntry* key; // interned, lives as long as the reader
        QString value;
    };

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::deque<std::vector<Detail>> m_details; // a deque: growing it moves no buffer
    std::string m_display;
    std::unordered_map<std::string, KeyEntry> m_keys;
    KeyEntry* m_firstKey = nullptr;
    Value m_scalar;
    Value m_composite;
    std::unordered_map<std::string, QString> m_texts;
    std::string m_scratch;
};

} // namespace

const char* ParseError::what() const noexcept {
    return "This isn\u2019t EXPLAIN (FORMAT JSON) output.";
}

QString ParseError::message() {
    return QString::fromUtf8(ParseError{}.what());
}

ExplainResult parse(const QByteArray& utf8) {
    Reader reader(utf8.constData(), utf8.constData() + utf8.size());
    return reader.document();
}

ExplainResult parse(const QString& text) {
    return parse(text.toUtf8());
}

} // namespace velto::ExplainParser
