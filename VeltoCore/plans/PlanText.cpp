// One allocation per concatenated line: the text of a large plan is mostly concatenation.
#define QT_USE_QSTRINGBUILDER

#include "VeltoCore/plans/PlanText.h"

#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace velto::PlanText {

namespace {

// "%.Nf" as printf prints it in the C locale. to_chars knows no locale (a C library printf
// would follow the user's LC_NUMERIC once Qt has called setlocale) and is fast.
void appendFixed(QString& out, double value, int precision) {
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
    QString out;
    appendFixed(out, value, precision);
    return out;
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

// One node's details sorted out: the named ones by Key, the generic ones in print order.
struct Sorted {
    const QString* named[keyCount] = {};
    std::vector<std::pair<int, const PlanDetail*>> generic;

    explicit Sorted(const PlanNode& node) {
        const auto& table = keyTable();
        generic.reserve(size_t(node.details.size()));
        for (const PlanDetail& detail : node.details) {
            const auto it = table.constFind(detail.key);
            if (it == table.constEnd()) {
                generic.emplace_back(1000, &detail);
            } else if (it->key >= 0) {
                named[it->key] = &detail.value;
            } else {
                generic.emplace_back(it->order, &detail);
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

void countGroup(QString& out, const char* label,
                std::initializer_list<std::pair<const char*, std::optional<int64_t>>> counts) {
    bool any = false;
    for (const auto& [name, value] : counts) {
        if (value && *value > 0) {
            if (!any) {
                if (!out.isEmpty()) {
                    out += QLatin1String(", ");
                }
                out += QLatin1String(label);
                any = true;
            }
            out +=
                QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + QString::number(*value);
        }
    }
}

QString buffersText(const PlanNode& node, const Sorted& d) {
    QString text;
    countGroup(text, "shared",
               {{"hit", node.sharedHitBlocks},
                {"read", node.sharedReadBlocks},
                {"dirtied", d.count(sharedDirtied)},
                {"written", d.count(sharedWritten)}});
    countGroup(text, "local",
               {{"hit", d.count(localHit)},
                {"read", d.count(localRead)},
                {"dirtied", d.count(localDirtied)},
                {"written", d.count(localWritten)}});
    countGroup(text, "temp", {{"read", d.count(tempRead)}, {"written", node.tempWrittenBlocks}});
    return text;
}

QString titleWith(const PlanNode& node, const Sorted& d) {
    QString name = node.nodeType;
    const QString strategy = node.strategy.value_or(QString());
    if (name == QLatin1String("Aggregate")) {
        if (strategy == QLatin1String("Sorted")) {
            name = QStringLiteral("GroupAggregate");
        } else if (strategy == QLatin1String("Hashed")) {
            name = QStringLiteral("HashAggregate");
        } else if (strategy == QLatin1String("Mixed")) {
            name = QStringLiteral("MixedAggregate");
        }
    } else if (name == QLatin1String("SetOp") && strategy == QLatin1String("Hashed")) {
        name = QStringLiteral("HashSetOp");
    }
    if (d.has(partialMode) && d.value(partialMode) != QLatin1String("Simple")) {
        name = d.value(partialMode) + QLatin1Char(' ') + name;
    }
    if (d.has(parallelAware) && d.value(parallelAware) == QLatin1String("yes")) {
        name = QStringLiteral("Parallel ") + name;
    }
    if (node.joinType && *node.joinType != QLatin1String("Inner")) {
        if (name == QLatin1String("Nested Loop")) {
            name += QLatin1Char(' ') + *node.joinType + QLatin1String(" Join");
        } else if (name.endsWith(QLatin1String(" Join"))) {
            name.chop(5);
            name += QLatin1Char(' ') + *node.joinType + QLatin1String(" Join");
        }
    }
    if (d.has(scanDirection) && d.value(scanDirection) == QLatin1String("Backward")) {
        name += QLatin1String(" Backward");
    }
    if (node.index) {
        name += node.nodeType == QLatin1String("Bitmap Index Scan") ? QLatin1String(" on ")
                                                                    : QLatin1String(" using ");
        name += SQLQuote::postgresIdentifier(*node.index);
    }
    const QString* target = node.relation         ? &*node.relation
                            : d.has(cteName)      ? &d.value(cteName)
                            : d.has(functionName) ? &d.value(functionName)
                                                  : nullptr;
    if (target) {
        name += QLatin1String(" on ") + SQLQuote::postgresIdentifier(*target);
        if (node.alias && *node.alias != *target) {
            name += QLatin1Char(' ') + SQLQuote::postgresIdentifier(*node.alias);
        }
    } else if (node.alias) {
        name += QLatin1String(" on ") + SQLQuote::postgresIdentifier(*node.alias);
    }
    return name;
}

// The text under construction, one line at a time, in a single buffer.
struct Lines {
    QString text;
    template <typename T>
    Lines& operator<<(const T& line) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += line;
        return *this;
    }
};

void renderNode(const PlanNode& node, const QString& prefix, const QString& indent, Lines& lines) {
    const Sorted d(node);
    lines << prefix + titleWith(node, d) + costText(node);
    if (d.has(workersPlanned)) {
        lines << indent + QLatin1String("Workers Planned: ") + d.value(workersPlanned);
    }
    if (node.workersLaunched) {
        lines << indent + QLatin1String("Workers Launched: ") +
                     QString::number(*node.workersLaunched);
    }
    for (const auto& [rank, detail] : d.generic) {
        if ((detail->key == QLatin1String("Planned Partitions") ||
             detail->key == QLatin1String("Subplans Removed")) &&
            detail->value == QLatin1String("0")) {
            continue;
        }
        lines << indent + detail->key + QLatin1String(": ") + detail->value;
    }
    if (d.has(sortMethod)) {
        QString line = indent + QLatin1String("Sort Method: ") + d.value(sortMethod);
        if (d.has(sortSpaceUsed)) {
            line += QLatin1String("  ") +
                    (d.has(sortSpaceType) ? d.value(sortSpaceType) : QStringLiteral("Memory")) +
                    QLatin1String(": ") + d.value(sortSpaceUsed) + QLatin1String("kB");
        }
        lines << line;
    }
    if (d.has(hashBuckets)) {
        QString line = indent + QLatin1String("Buckets: ") + d.value(hashBuckets);
        if (d.has(originalHashBuckets) && d.value(originalHashBuckets) != d.value(hashBuckets)) {
            line +=
                QLatin1String(" (originally ") + d.value(originalHashBuckets) + QLatin1Char(')');
        }
        if (d.has(hashBatches)) {
            line += QLatin1String("  Batches: ") + d.value(hashBatches);
            if (d.has(originalHashBatches) &&
                d.value(originalHashBatches) != d.value(hashBatches)) {
                line += QLatin1String(" (originally ") + d.value(originalHashBatches) +
                        QLatin1Char(')');
            }
        }
        if (d.has(peakMemoryUsage)) {
            line +=
                QLatin1String("  Memory Usage: ") + d.value(peakMemoryUsage) + QLatin1String("kB");
        }
        lines << line;
    }
    if (d.has(hashAggBatches)) {
        QString line = indent + QLatin1String("Batches: ") + d.value(hashAggBatches);
        if (d.has(peakMemoryUsage)) {
            line +=
                QLatin1String("  Memory Usage: ") + d.value(peakMemoryUsage) + QLatin1String("kB");
        }
        if (d.has(diskUsage) && d.value(diskUsage) != QLatin1String("0")) {
            line += QLatin1String("  Disk Usage: ") + d.value(diskUsage) + QLatin1String("kB");
        }
        lines << line;
    }
    if (const QString buffers = buffersText(node, d); !buffers.isEmpty()) {
        lines << indent + QLatin1String("Buffers: ") + buffers;
    }

    if (node.children.empty()) {
        return;
    }
    const QString arrow = indent + QLatin1String("->  ");
    const QString childIndent = indent + QString(6, QLatin1Char(' '));
    for (const PlanNode& child : node.children) {
        static const QString subplanKey = QStringLiteral("Subplan Name");
        const auto subplan = std::find_if(child.details.begin(), child.details.end(),
                                          [](const PlanDetail& d) { return d.key == subplanKey; });
        if (subplan != child.details.end()) {
            lines << indent + subplan->value;
            renderNode(child, indent + QLatin1String("  ->  "),
                       indent + QString(8, QLatin1Char(' ')), lines);
        } else {
            renderNode(child, arrow, childIndent, lines);
        }
    }
}

} // namespace

QString rowsText(double rows) {
    return fixed(rows, std::round(rows) == rows ? 0 : 2);
}

QString costText(const PlanNode& node) {
    QString text;
    text.reserve(96);
    text += QLatin1String("  (cost=");
    appendFixed(text, node.startupCost, 2);
    text += QLatin1String("..");
    appendFixed(text, node.totalCost, 2);
    text += QLatin1String(" rows=");
    appendFixed(text, node.planRows, 0);
    text += QLatin1String(" width=") + QString::number(node.planWidth) + QLatin1Char(')');
    if (node.loops && *node.loops == 0) {
        return text + QLatin1String(" (never executed)");
    }
    if (node.actualRows) {
        const QString rows = rowsText(*node.actualRows);
        const QString loops = fixed(node.loops.value_or(1), 0);
        if (node.actualStartupTime && node.actualTotalTime) {
            text += QLatin1String(" (actual time=");
            appendFixed(text, *node.actualStartupTime, 3);
            text += QLatin1String("..");
            appendFixed(text, *node.actualTotalTime, 3);
            text += QLatin1String(" rows=") + rows + QLatin1String(" loops=") + loops +
                    QLatin1Char(')');
        } else {
            text += QLatin1String(" (actual rows=") + rows + QLatin1String(" loops=") + loops +
                    QLatin1Char(')');
        }
    }
    return text;
}

QString nodeTitle(const PlanNode& node) {
    return titleWith(node, Sorted(node));
}

QString render(const ExplainResult& result) {
    Lines lines;
    lines.text.reserve(4096);
    renderNode(result.root, QString(), QStringLiteral("  "), lines);
    for (const PlanTrigger& trigger : result.triggers) {
        lines << QLatin1String("Trigger ") + trigger.name + QLatin1String(": time=") +
                     fixed(trigger.time, 3);
    }
    if (result.planningTime) {
        lines << QLatin1String("Planning Time: ") + fixed(*result.planningTime, 3) +
                     QLatin1String(" ms");
    }
    if (result.executionTime) {
        lines << QLatin1String("Execution Time: ") + fixed(*result.executionTime, 3) +
                     QLatin1String(" ms");
    }
    return lines.text;
}

} // namespace velto::PlanText
