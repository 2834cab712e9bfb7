#include "VeltoCore/plans/PlanText.h"

#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velto::PlanText {

namespace {

// printf in the C locale: QString::asprintf never uses the user's decimal comma.
template <typename... Args>
QString format(const char* pattern, Args... args) {
    return QString::asprintf(pattern, args...);
}

using Details = QHash<QString, QString>;

Details lookup(const PlanNode& node) {
    Details d;
    d.reserve(node.details.size());
    for (const PlanDetail& detail : node.details) {
        d.insert(detail.key, detail.value);
    }
    return d;
}

const QSet<QString>& ownHandling() {
    static const QSet<QString> keys = {"Parent Relationship",   "Parallel Aware",
                                       "Async Capable",         "Partial Mode",
                                       "Scan Direction",        "CTE Name",
                                       "Function Name",         "Subplan Name",
                                       "Inner Unique",          "Disabled",
                                       "Sort Method",           "Sort Space Used",
                                       "Sort Space Type",       "Hash Buckets",
                                       "Original Hash Buckets", "Hash Batches",
                                       "Original Hash Batches", "Peak Memory Usage",
                                       "Shared Dirtied Blocks", "Shared Written Blocks",
                                       "Local Hit Blocks",      "Local Read Blocks",
                                       "Local Dirtied Blocks",  "Local Written Blocks",
                                       "Temp Read Blocks",      "Workers Planned",
                                       "HashAgg Batches",       "Disk Usage"};
    return keys;
}

const QStringList& genericOrder() {
    static const QStringList keys = {"Output",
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
    return keys;
}

std::optional<int64_t> intDetail(const Details& d, const QString& key) {
    const auto it = d.constFind(key);
    if (it == d.constEnd()) {
        return std::nullopt;
    }
    return NumberText::parseInteger(*it);
}

QString countGroup(const QString& label,
                   const std::vector<std::pair<const char*, std::optional<int64_t>>>& counts) {
    QStringList parts;
    for (const auto& [name, value] : counts) {
        if (value && *value > 0) {
            parts << QLatin1String(name) + QLatin1Char('=') + QString::number(*value);
        }
    }
    if (parts.isEmpty()) {
        return {};
    }
    return label + QLatin1Char(' ') + parts.join(QLatin1Char(' '));
}

QString buffersText(const PlanNode& node, const Details& d) {
    QStringList groups;
    const QString shared =
        countGroup(QStringLiteral("shared"), {{"hit", node.sharedHitBlocks},
                                              {"read", node.sharedReadBlocks},
                                              {"dirtied", intDetail(d, "Shared Dirtied Blocks")},
                                              {"written", intDetail(d, "Shared Written Blocks")}});
    const QString local =
        countGroup(QStringLiteral("local"), {{"hit", intDetail(d, "Local Hit Blocks")},
                                             {"read", intDetail(d, "Local Read Blocks")},
                                             {"dirtied", intDetail(d, "Local Dirtied Blocks")},
                                             {"written", intDetail(d, "Local Written Blocks")}});
    const QString temp =
        countGroup(QStringLiteral("temp"), {{"read", intDetail(d, "Temp Read Blocks")},
                                            {"written", node.tempWrittenBlocks}});
    for (const QString& group : {shared, local, temp}) {
        if (!group.isEmpty()) {
            groups << group;
        }
    }
    return groups.join(QLatin1String(", "));
}

QString titleWith(const PlanNode& node, const Details& d) {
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
    if (const auto partial = d.constFind("Partial Mode");
        partial != d.constEnd() && *partial != QLatin1String("Simple")) {
        name = *partial + QLatin1Char(' ') + name;
    }
    if (d.value("Parallel Aware") == QLatin1String("yes")) {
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
    if (d.value("Scan Direction") == QLatin1String("Backward")) {
        name += QLatin1String(" Backward");
    }
    if (node.index) {
        name += node.nodeType == QLatin1String("Bitmap Index Scan") ? QLatin1String(" on ")
                                                                    : QLatin1String(" using ");
        name += SQLQuote::postgresIdentifier(*node.index);
    }
    std::optional<QString> target = node.relation;
    if (!target) {
        if (d.contains("CTE Name")) {
            target = d.value("CTE Name");
        } else if (d.contains("Function Name")) {
            target = d.value("Function Name");
        }
    }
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

void renderNode(const PlanNode& node, const QString& prefix, const QString& indent,
                QStringList& lines) {
    const Details d = lookup(node);
    lines << prefix + titleWith(node, d) + costText(node);
    if (d.contains("Workers Planned")) {
        lines << indent + QLatin1String("Workers Planned: ") + d.value("Workers Planned");
    }
    if (node.workersLaunched) {
        lines << indent + QLatin1String("Workers Launched: ") +
                     QString::number(*node.workersLaunched);
    }

    QStringList generic;
    for (const QString& key : genericOrder()) {
        if (d.contains(key)) {
            generic << key;
        }
    }
    QStringList rest;
    for (const PlanDetail& detail : node.details) {
        if (!ownHandling().contains(detail.key) && !genericOrder().contains(detail.key)) {
            rest << detail.key;
        }
    }
    std::sort(rest.begin(), rest.end());
    generic += rest;
    for (const QString& key : generic) {
        const QString value = d.value(key);
        if ((key == QLatin1String("Planned Partitions") ||
             key == QLatin1String("Subplans Removed")) &&
            value == QLatin1String("0")) {
            continue;
        }
        lines << indent + key + QLatin1String(": ") + value;
    }

    if (d.contains("Sort Method")) {
        QString line = indent + QLatin1String("Sort Method: ") + d.value("Sort Method");
        if (d.contains("Sort Space Used")) {
            line += QLatin1String("  ") + d.value("Sort Space Type", QStringLiteral("Memory")) +
                    QLatin1String(": ") + d.value("Sort Space Used") + QLatin1String("kB");
        }
        lines << line;
    }
    if (d.contains("Hash Buckets")) {
        QString line = indent + QLatin1String("Buckets: ") + d.value("Hash Buckets");
        if (d.contains("Original Hash Buckets") &&
            d.value("Original Hash Buckets") != d.value("Hash Buckets")) {
            line += QLatin1String(" (originally ") + d.value("Original Hash Buckets") +
                    QLatin1Char(')');
        }
        if (d.contains("Hash Batches")) {
            line += QLatin1String("  Batches: ") + d.value("Hash Batches");
            if (d.contains("Original Hash Batches") &&
                d.value("Original Hash Batches") != d.value("Hash Batches")) {
                line += QLatin1String(" (originally ") + d.value("Original Hash Batches") +
                        QLatin1Char(')');
            }
        }
        if (d.contains("Peak Memory Usage")) {
            line += QLatin1String("  Memory Usage: ") + d.value("Peak Memory Usage") +
                    QLatin1String("kB");
        }
        lines << line;
    }
    if (d.contains("HashAgg Batches")) {
        QString line = indent + QLatin1String("Batches: ") + d.value("HashAgg Batches");
        if (d.contains("Peak Memory Usage")) {
            line += QLatin1String("  Memory Usage: ") + d.value("Peak Memory Usage") +
                    QLatin1String("kB");
        }
        if (d.contains("Disk Usage") && d.value("Disk Usage") != QLatin1String("0")) {
            line += QLatin1String("  Disk Usage: ") + d.value("Disk Usage") + QLatin1String("kB");
        }
        lines << line;
    }
    if (const QString buffers = buffersText(node, d); !buffers.isEmpty()) {
        lines << indent + QLatin1String("Buffers: ") + buffers;
    }

    for (const PlanNode& child : node.children) {
        const auto subplan = child.detail(QStringLiteral("Subplan Name"));
        if (subplan) {
            lines << indent + *subplan;
            renderNode(child, indent + QLatin1String("  ->  "), indent + QString(8, ' '), lines);
        } else {
            renderNode(child, indent + QLatin1String("->  "), indent + QString(6, ' '), lines);
        }
    }
}

} // namespace

QString rowsText(double rows) {
    return std::round(rows) == rows ? format("%.0f", rows) : format("%.2f", rows);
}

QString costText(const PlanNode& node) {
    QString text = format("  (cost=%.2f..%.2f rows=%.0f width=%lld)", node.startupCost,
                          node.totalCost, node.planRows, static_cast<long long>(node.planWidth));
    if (node.loops && *node.loops == 0) {
        return text + QLatin1String(" (never executed)");
    }
    if (node.actualRows) {
        const QString rows = rowsText(*node.actualRows);
        const QString loops = format("%.0f", node.loops.value_or(1));
        if (node.actualStartupTime && node.actualTotalTime) {
            text +=
                format(" (actual time=%.3f..%.3f", *node.actualStartupTime, *node.actualTotalTime) +
                QLatin1String(" rows=") + rows + QLatin1String(" loops=") + loops +
                QLatin1Char(')');
        } else {
            text += QLatin1String(" (actual rows=") + rows + QLatin1String(" loops=") + loops +
                    QLatin1Char(')');
        }
    }
    return text;
}

QString nodeTitle(const PlanNode& node) {
    return titleWith(node, lookup(node));
}

QString render(const ExplainResult& result) {
    QStringList lines;
    renderNode(result.root, QString(), QStringLiteral("  "), lines);
    for (const PlanTrigger& trigger : result.triggers) {
        lines << QLatin1String("Trigger ") + trigger.name + format(": time=%.3f", trigger.time);
    }
    if (result.planningTime) {
        lines << format("Planning Time: %.3f ms", *result.planningTime);
    }
    if (result.executionTime) {
        lines << format("Execution Time: %.3f ms", *result.executionTime);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velto::PlanText
