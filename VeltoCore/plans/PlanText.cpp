#include "VeltoCore/plans/PlanText.h"

#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velto::PlanText {

namespace {

// The text is written through this rather than QString's own appends: one bounds check and
// a copy loop per piece, no call into the library for each of the tens of thousands of
// pieces a large plan has. The QString's size is kept at its capacity while writing.
class Writer {
public:
    explicit Writer(qsizetype capacity = 0) {
        if (capacity > 0) {
            grow(capacity);
        }
    }

    Writer& operator+=(QLatin1String text) {
        const qsizetype n = text.size();
        char16_t* to = room(n);
        const char* from = text.data();
        for (qsizetype i = 0; i < n; ++i) {
            to[i] = static_cast<unsigned char>(from[i]);
        }
        m_size += n;
        return *this;
    }
    Writer& operator+=(QStringView text) {
        const qsizetype n = text.size();
        if (n > 0) {
            std::memcpy(room(n), text.utf16(), size_t(n) * sizeof(char16_t));
            m_size += n;
        }
        return *this;
    }
    Writer& operator+=(const QString& text) { return *this += QStringView(text); }
    Writer& operator+=(QLatin1Char c) {
        *room(1) = static_cast<unsigned char>(c.toLatin1());
        ++m_size;
        return *this;
    }
    void spaces(qsizetype n) {
        if (n > 0) {
            std::fill_n(room(n), n, u' ');
            m_size += n;
        }
    }

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    void chop(qsizetype n) { m_size -= std::min(n, m_size); }
    void truncate(qsizetype n) { m_size = std::min(n, m_size); }
    QStringView view() const { return QStringView(m_data, m_size); }

    QString take() {
        m_text.resize(m_size);
        m_data = nullptr;
        m_size = m_capacity = 0;
        return std::move(m_text);
    }

private:
    char16_t* room(qsizetype n) {
        if (m_capacity - m_size < n) {
            grow(std::max(m_size + n, 2 * m_capacity + 64));
        }
        return m_data + m_size;
    }
    void grow(qsizetype capacity) {
        m_text.resize(capacity); // keeps what is written, leaves the rest unset
        m_data = reinterpret_cast<char16_t*>(m_text.data());
        m_capacity = capacity;
    }

    QString m_text;
    char16_t* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

// "%.Nf" as printf prints it in the C locale. to_chars knows no locale (a C library printf
// would follow the user's LC_NUMERIC once Qt has called setlocale) and is fast.
void appendFixed(Writer& out, double value, int precision) {
    // Most figures are a whole number of hundredths or thousandths (EXPLAIN prints them
    // so): when the scaled value is that close to an integer, that integer is the correctly
    // rounded result, and writing it is far cheaper than the general conversion.
    static constexpr double kScale[] = {1, 10, 100, 1000};
    if (precision >= 0 && precision <= 3 && std::isfinite(value)) {
        const double scaled = value * kScale[precision];
        const double whole = std::round(scaled);
        if (std::fabs(scaled) < 1e12 && std::fabs(scaled - whole) < 1e-6 &&
            !(whole == 0 && std::signbit(value))) {
            char digits[32];
            const auto n = static_cast<long long>(whole);
            const unsigned long long magnitude = n < 0 ? 0ULL - (unsigned long long)n : n;
            auto r = std::to_chars(digits, digits + sizeof digits, magnitude);
            int length = int(r.ptr - digits);
            char text[40];
            int at = 0;
            if (n < 0) {
                text[at++] = '-';
            }
            if (length <= precision) { // 0.05 -> "5": pad to "005"
                std::memmove(digits + (precision + 1 - length), digits, size_t(length));
                std::memset(digits, '0', size_t(precision + 1 - length));
                length = precision + 1;
            }
            const int integral = length - precision;
            std::memcpy(text + at, digits, size_t(integral));
            at += integral;
            if (precision > 0) {
                text[at++] = '.';
                std::memcpy(text + at, digits + integral, size_t(precision));
                at += precision;
            }
            out += QLatin1String(text, at);
            return;
        }
    }
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) {
        out += QString::asprintf("%.*f", precision, value);
        return;
    }
    out += QLatin1String(buffer, qsizetype(r.ptr - buffer));
}

QString fixed(double value, int precision) {
    Writer out(32);
    appendFixed(out, value, precision);
    return out.take();
}

// The detail keys this text treats by name. Everything else is a generic line.
enum Key : int {
    partialMode,
    parallelAware,
    scanDirection,
    cteName,
    functionName,
    subplanName,
    sortMethod,
    sortSpaceUsed,
    sortSpaceType,
    hashBuckets,
    originalHashBuckets,
    hashBatches,
    originalHashBatches,
    peakMemoryUsage,
    sharedDirtied,
    sharedWritten,
    localHit,
    localRead,
    localDirtied,
    localWritten,
    tempRead,
    workersPlanned,
    hashAggBatches,
    diskUsage,
    silent, // handled by name and never printed
    keyCount
};

struct KeyInfo {
    int key = -1;     // a Key, or -1 for a generic line
    int order = 1000; // rank among the generic lines that come first
};

const QHash<QString, KeyInfo>& keyTable() {
    static const QHash<QString, KeyInfo> table = [] {
        QHash<QString, KeyInfo> t;
        const std::pair<const char*, int> own[] = {{"Parent Relationship", silent},
                                                   {"Parallel Aware", parallelAware},
                                                   {"Async Capable", silent},
                                                   {"Partial Mode", partialMode},
                                                   {"Scan Direction", scanDirection},
                                                   {"CTE Name", cteName},
                                                   {"Function Name", functionName},
                                                   {"Subplan Name", subplanName},
                                                   {"Inner Unique", silent},
                                                   {"Disabled", silent},
                                                   {"Sort Method", sortMethod},
                                                   {"Sort Space Used", sortSpaceUsed},
                                                   {"Sort Space Type", sortSpaceType},
                                                   {"Hash Buckets", hashBuckets},
                                                   {"Original Hash Buckets", originalHashBuckets},
                                                   {"Hash Batches", hashBatches},
                                                   {"Original Hash Batches", originalHashBatches},
                                                   {"Peak Memory Usage", peakMemoryUsage},
                                                   {"Shared Dirtied Blocks", sharedDirtied},
                                                   {"Shared Written Blocks", sharedWritten},
                                                   {"Local Hit Blocks", localHit},
                                                   {"Local Read Blocks", localRead},
                                                   {"Local Dirtied Blocks", localDirtied},
                                                   {"Local Written Blocks", localWritten},
                                                   {"Temp Read Blocks", tempRead},
                                                   {"Workers Planned", workersPlanned},
                                                   {"HashAgg Batches", hashAggBatches},
                                                   {"Disk Usage", diskUsage}};
        for (const auto& [name, key] : own) {
            t.insert(QString::fromLatin1(name), KeyInfo{key, 1000});
        }
        const char* generic[] = {"Output",
                                 "Group Key",
                                 "Sort Key",
                                 "Presorted Key",
                                 "Merge Cond",
                                 "Hash Cond",
                                 "Join Filter",
                                 "Rows Removed by Join Filter",
                                 "Index Cond",
                                 "Recheck Cond",
                                 "Rows Removed by Index Recheck",
                                 "Order By",
                                 "Filter",
                                 "Rows Removed by Filter",
                                 "Heap Fetches"};
        int rank = 0;
        for (const char* name : generic) {
            t.insert(QString::fromLatin1(name), KeyInfo{-1, rank++});
        }
        return t;
    }();
    return table;
}

// Per-render memo of what a detail key and a name are. The parser shares one string per
// distinct key and name across the whole tree, so the string's buffer address identifies its
// text for as long as the (const) plan is rendered; that saves a hash of every key and a
// keyword lookup of every name.
struct Memo {
    struct KeySlot {
        const QChar* data = nullptr;
        qsizetype size = -1;
        KeyInfo info;
    };
    struct NameSlot {
        const QChar* data = nullptr;
        qsizetype size = -1;
        QString quoted; // null when the name stays bare
    };
    static constexpr size_t kSlots = 256;
    KeySlot keys[kSlots];
    NameSlot names[kSlots];

    static size_t slotOf(const QChar* data, qsizetype size) {
        const auto bits = reinterpret_cast<uintptr_t>(data);
        return ((bits >> 4) ^ (bits >> 12) ^ size_t(size)) % kSlots;
    }

    KeyInfo key(const QString& key) {
        KeySlot& slot = keys[slotOf(key.constData(), key.size())];
        if (slot.data != key.constData() || slot.size != key.size()) {
            const auto& table = keyTable();
            const auto it = table.constFind(key);
            slot.data = key.constData();
            slot.size = key.size();
            slot.info = it == table.constEnd() ? KeyInfo{} : *it;
        }
        return slot.info;
    }

    void appendIdentifier(Writer& out, const QString& name) {
        NameSlot& slot = names[slotOf(name.constData(), name.size())];
        if (slot.data != name.constData() || slot.size != name.size()) {
            slot.data = name.constData();
            slot.size = name.size();
            const QString shown = SQLQuote::postgresIdentifier(name);
            slot.quoted = shown == name ? QString() : shown;
        }
        out += slot.quoted.isNull() ? name : slot.quoted;
    }
};

// One node's details sorted out: the named ones by Key, the generic ones in print order.
struct Sorted {
    const QString* named[keyCount] = {};
    QVarLengthArray<std::pair<int, const PlanDetail*>, 32> generic; // no heap for most nodes

    Sorted(const PlanNode& node, Memo& memo) {
        generic.reserve(node.details.size());
        for (const PlanDetail& detail : node.details) {
            const KeyInfo info = memo.key(detail.key);
            if (info.key < 0) {
                generic.emplace_back(info.order, &detail);
            } else if (info.key != subplanName || !named[subplanName]) {
                named[info.key] = &detail.value; // the first subplan name is the one shown
            }
        }
        std::sort(generic.begin(), generic.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) {
                return a.first < b.first;
            }
            return a.first == 1000 && a.second->key < b.second->key;
        });
    }
    bool has(Key k) const { return named[k] != nullptr; }
    const QString& value(Key k) const { return *named[k]; }
    std::optional<int64_t> count(Key k) const {
        return named[k] ? NumberText::parseInteger(*named[k]) : std::nullopt;
    }
};

void appendInteger(Writer& out, int64_t value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out += QLatin1String(buffer, qsizetype(r.ptr - buffer));
}

void countGroup(Writer& out, qsizetype start, const char* label,
                std::initializer_list<std::pair<const char*, std::optional<int64_t>>> counts) {
    bool any = false;
    for (const auto& [name, value] : counts) {
        if (value && *value > 0) {
            if (!any) {
                if (out.size() > start) {
                    out += QLatin1String(", ");
                }
                out += QLatin1String(label);
                any = true;
            }
            out += QLatin1Char(' ');
            out += QLatin1String(name);
            out += QLatin1Char('=');
            appendInteger(out, *value);
        }
    }
}

// The groups after "Buffers: ", appended from `start` on; nothing when every count is 0.
void appendBuffers(Writer& out, qsizetype start, const PlanNode& node, const Sorted& d) {
    countGroup(out, start, "shared",
               {{"hit", node.sharedHitBlocks},
                {"read", node.sharedReadBlocks},
                {"dirtied", d.count(sharedDirtied)},
                {"written", d.count(sharedWritten)}});
    countGroup(out, start, "local",
               {{"hit", d.count(localHit)},
                {"read", d.count(localRead)},
                {"dirtied", d.count(localDirtied)},
                {"written", d.count(localWritten)}});
    countGroup(out, start, "temp",
               {{"read", d.count(tempRead)}, {"written", node.tempWrittenBlocks}});
}

// The title, appended to `out`. The join and direction rules look at the title built so far
// (from `start`), prefixes included, as the text format's own rules do.
void appendTitle(Writer& out, const PlanNode& node, const Sorted& d, Memo& memo) {
    const qsizetype start = out.size();
    const QString& type = node.nodeType;
    static const QString none;
    const QString& strategy = node.strategy ? *node.strategy : none;
    if (d.has(parallelAware) && d.value(parallelAware) == QLatin1String("yes")) {
        out += QLatin1String("Parallel ");
    }
    if (d.has(partialMode) && d.value(partialMode) != QLatin1String("Simple")) {
        out += d.value(partialMode);
        out += QLatin1Char(' ');
    }
    if (type == QLatin1String("Aggregate") && strategy == QLatin1String("Sorted")) {
        out += QLatin1String("GroupAggregate");
    } else if (type == QLatin1String("Aggregate") && strategy == QLatin1String("Hashed")) {
        out += QLatin1String("HashAggregate");
    } else if (type == QLatin1String("Aggregate") && strategy == QLatin1String("Mixed")) {
        out += QLatin1String("MixedAggregate");
    } else if (type == QLatin1String("SetOp") && strategy == QLatin1String("Hashed")) {
        out += QLatin1String("HashSetOp");
    } else {
        out += type;
    }
    if (node.joinType && *node.joinType != QLatin1String("Inner")) {
        const QStringView title = out.view().mid(start);
        if (title == QLatin1String("Nested Loop")) {
            out += QLatin1Char(' ');
            out += *node.joinType;
            out += QLatin1String(" Join");
        } else if (title.endsWith(QLatin1String(" Join"))) {
            out.chop(5);
            out += QLatin1Char(' ');
            out += *node.joinType;
            out += QLatin1String(" Join");
        }
    }
    if (d.has(scanDirection) && d.value(scanDirection) == QLatin1String("Backward")) {
        out += QLatin1String(" Backward");
    }
    if (node.index) {
        out += type == QLatin1String("Bitmap Index Scan") ? QLatin1String(" on ")
                                                          : QLatin1String(" using ");
        memo.appendIdentifier(out, *node.index);
    }
    const QString* target = node.relation         ? &*node.relation
                            : d.has(cteName)      ? &d.value(cteName)
                            : d.has(functionName) ? &d.value(functionName)
                                                  : nullptr;
    if (target) {
        out += QLatin1String(" on ");
        memo.appendIdentifier(out, *target);
        if (node.alias && *node.alias != *target) {
            out += QLatin1Char(' ');
            memo.appendIdentifier(out, *node.alias);
        }
    } else if (node.alias) {
        out += QLatin1String(" on ");
        memo.appendIdentifier(out, *node.alias);
    }
}

void appendCost(Writer& out, const PlanNode& node) {
    out += QLatin1String("  (cost=");
    appendFixed(out, node.startupCost, 2);
    out += QLatin1String("..");
    appendFixed(out, node.totalCost, 2);
    out += QLatin1String(" rows=");
    appendFixed(out, node.planRows, 0);
    out += QLatin1String(" width=");
    appendInteger(out, node.planWidth);
    out += QLatin1Char(')');
    if (node.loops && *node.loops == 0) {
        out += QLatin1String(" (never executed)");
        return;
    }
    if (node.actualRows) {
        const double rows = *node.actualRows;
        if (node.actualStartupTime && node.actualTotalTime) {
            out += QLatin1String(" (actual time=");
            appendFixed(out, *node.actualStartupTime, 3);
            out += QLatin1String("..");
            appendFixed(out, *node.actualTotalTime, 3);
            out += QLatin1String(" rows=");
        } else {
            out += QLatin1String(" (actual rows=");
        }
        appendFixed(out, rows, std::round(rows) == rows ? 0 : 2);
        out += QLatin1String(" loops=");
        appendFixed(out, node.loops.value_or(1), 0);
        out += QLatin1Char(')');
    }
}

// The whole text in one buffer: every line is appended in place, with no string of its own.
struct Lines {
    Writer text;
    /// Starts a line (a line feed before every line but the first) and returns the buffer.
    Writer& next() {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        return text;
    }
};

void appendSpaces(Writer& out, qsizetype n) {
    out.spaces(n);
}

// A child's line starts at its parent's detail indent with an arrow, a subplan's after a
// line with its name; the root's at the margin. Details are indented past the arrow.
void renderNode(const PlanNode& node, qsizetype parentIndent, bool root, Lines& lines, Memo& memo) {
    // A large plan is far bigger than the caches: fetching the children's details while
    // this node is written hides most of the wait for them.
    for (const PlanNode& child : node.children) {
        __builtin_prefetch(child.details.constData());
    }
    const Sorted d(node, memo);
    Writer& title = lines.next();
    qsizetype indent = 2;
    if (!root) {
        appendSpaces(title, parentIndent);
        if (d.has(subplanName)) {
            title += d.value(subplanName);
            lines.next();
            appendSpaces(title, parentIndent);
            title += QLatin1String("  ->  ");
            indent = parentIndent + 8;
        } else {
            title += QLatin1String("->  ");
            indent = parentIndent + 6;
        }
    }
    appendTitle(title, node, d, memo);
    appendCost(title, node);
    auto detailLine = [&](QLatin1String label) -> Writer& {
        Writer& out = lines.next();
        appendSpaces(out, indent);
        out += label;
        return out;
    };
    if (d.has(workersPlanned)) {
        detailLine(QLatin1String("Workers Planned: ")) += d.value(workersPlanned);
    }
    if (node.workersLaunched) {
        appendInteger(detailLine(QLatin1String("Workers Launched: ")), *node.workersLaunched);
    }
    for (const auto& [rank, detail] : d.generic) {
        if ((detail->key == QLatin1String("Planned Partitions") ||
             detail->key == QLatin1String("Subplans Removed")) &&
            detail->value == QLatin1String("0")) {
            continue;
        }
        Writer& out = detailLine(QLatin1String());
        out += detail->key;
        out += QLatin1String(": ");
        out += detail->value;
    }
    if (d.has(sortMethod)) {
        Writer& out = detailLine(QLatin1String("Sort Method: "));
        out += d.value(sortMethod);
        if (d.has(sortSpaceUsed)) {
            out += QLatin1String("  ");
            if (d.has(sortSpaceType)) {
                out += d.value(sortSpaceType);
            } else {
                out += QLatin1String("Memory");
            }
            out += QLatin1String(": ");
            out += d.value(sortSpaceUsed);
            out += QLatin1String("kB");
        }
    }
    if (d.has(hashBuckets)) {
        Writer& out = detailLine(QLatin1String("Buckets: "));
        out += d.value(hashBuckets);
        if (d.has(originalHashBuckets) && d.value(originalHashBuckets) != d.value(hashBuckets)) {
            out += QLatin1String(" (originally ");
            out += d.value(originalHashBuckets);
            out += QLatin1Char(')');
        }
        if (d.has(hashBatches)) {
            out += QLatin1String("  Batches: ");
            out += d.value(hashBatches);
            if (d.has(originalHashBatches) &&
                d.value(originalHashBatches) != d.value(hashBatches)) {
                out += QLatin1String(" (originally ");
                out += d.value(originalHashBatches);
                out += QLatin1Char(')');
            }
        }
        if (d.has(peakMemoryUsage)) {
            out += QLatin1String("  Memory Usage: ");
            out += d.value(peakMemoryUsage);
            out += QLatin1String("kB");
        }
    }
    if (d.has(hashAggBatches)) {
        Writer& out = detailLine(QLatin1String("Batches: "));
        out += d.value(hashAggBatches);
        if (d.has(peakMemoryUsage)) {
            out += QLatin1String("  Memory Usage: ");
            out += d.value(peakMemoryUsage);
            out += QLatin1String("kB");
        }
        if (d.has(diskUsage) && d.value(diskUsage) != QLatin1String("0")) {
            out += QLatin1String("  Disk Usage: ");
            out += d.value(diskUsage);
            out += QLatin1String("kB");
        }
    }
    {
        // Written in place and taken back when every count is 0.
        const qsizetype mark = lines.text.size();
        Writer& out = detailLine(QLatin1String("Buffers: "));
        const qsizetype start = out.size();
        appendBuffers(out, start, node, d);
        if (out.size() == start) {
            out.truncate(mark);
        }
    }

    for (const PlanNode& child : node.children) {
        renderNode(child, indent, false, lines, memo);
    }
}

// Reserving for the whole text up front saves the buffer's doublings (each a copy of
// everything so far). A node gives a title line and about a line per detail, all at its
// indent. The guess reads no detail (that would be a pass over all of them before the real
// one); a generous guess costs only address space, a short one a doubling.
qsizetype estimatedSize(const PlanNode& node, qsizetype indent) {
    qsizetype size = (2 + node.details.size()) * indent + 120 + 40 * node.details.size();
    for (const PlanNode& child : node.children) {
        size += estimatedSize(child, indent + 8);
    }
    return size;
}

} // namespace

QString rowsText(double rows) {
    return fixed(rows, std::round(rows) == rows ? 0 : 2);
}

QString costText(const PlanNode& node) {
    Writer text(96);
    appendCost(text, node);
    return text.take();
}

QString nodeTitle(const PlanNode& node) {
    Writer text(64);
    const auto memo = std::make_unique<Memo>();
    appendTitle(text, node, Sorted(node, *memo), *memo);
    return text.take();
}

QString render(const ExplainResult& result) {
    Lines lines{Writer(estimatedSize(result.root, 0) + 256)};
    const auto memo = std::make_unique<Memo>();
    renderNode(result.root, 0, true, lines, *memo);
    for (const PlanTrigger& trigger : result.triggers) {
        Writer& out = lines.next();
        out += QLatin1String("Trigger ");
        out += trigger.name;
        out += QLatin1String(": time=");
        appendFixed(out, trigger.time, 3);
    }
    if (result.planningTime) {
        Writer& out = lines.next();
        out += QLatin1String("Planning Time: ");
        appendFixed(out, *result.planningTime, 3);
        out += QLatin1String(" ms");
    }
    if (result.executionTime) {
        Writer& out = lines.next();
        out += QLatin1String("Execution Time: ");
        appendFixed(out, *result.executionTime, 3);
        out += QLatin1String(" ms");
    }
    return lines.text.take();
}

} // namespace velto::PlanText
