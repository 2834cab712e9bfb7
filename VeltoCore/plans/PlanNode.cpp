/*
 * Derives the readable and computed facts of a plan tree from the raw figures stored in its nodes.
 * Titles are put together from the node type, strategy and a few entries of the details list,
 * while per-loop times and rows are multiplied by the loop count to get totals.
 * computeExclusiveTimes has to run before slowestNodes, which ranks nodes by the exclusiveTime it
 * stores and skips those without one. The node lists handed out hold pointers into the tree
 * itself, so changing or destroying the tree invalidates them.
 */
#include "VeltoCore/plans/PlanNode.h"

#include <algorithm>

namespace velto {

namespace {

void collect(const PlanNode& node, std::vector<const PlanNode*>& out) {
    out.push_back(&node);
    for (const PlanNode& child : node.children) {
        collect(child, out);
    }
}

// Linear search; the returned pointer refers into the node's own details, and null means the key
// is absent.
const QString* detailValue(const PlanNode& node, QLatin1String key) {
    for (const PlanDetail& detail : node.details) {
        if (detail.key == key) {
            return &detail.value;
        }
    }
    return nullptr;
}

// The operator as PostgreSQL names it at the head of its text line: an aggregate's strategy,
// a partial or finalizing step and a parallel scan are what tell the operators apart, and
// JSON keeps them out of "Node Type".
QString operatorName(const PlanNode& node) {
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
    // Prefixes go on after the strategy has chosen the name, and "Parallel" goes on last: a Hashed
    // Aggregate with Partial Mode "Partial" becomes "Partial HashAggregate".
    const QString* partial = detailValue(node, QLatin1String("Partial Mode"));
    if (partial && *partial != QLatin1String("Simple")) {
        name = *partial + QLatin1Char(' ') + name;
    }
    const QString* parallel = detailValue(node, QLatin1String("Parallel Aware"));
    if (parallel && *parallel == QLatin1String("yes")) {
        name = QStringLiteral("Parallel ") + name;
    }
    return name;
}

} // namespace

QString PlanNode::title() const {
    QString text = operatorName(*this);
    if (joinType &&
        (nodeType.contains(QLatin1String("Join")) || nodeType == QLatin1String("Nested Loop"))) {
        text += QLatin1String(" (") + *joinType + QLatin1Char(')');
    }
    if (index) {
        text += QLatin1String(" using ") + *index;
    }
    if (relation) {
        text += QLatin1String(" on ") + *relation;
        // An alias equal to the relation is dropped, so "on orders o" appears but never "on orders
        // orders".
        if (alias && *alias != *relation) {
            text += QLatin1Char(' ') + *alias;
        }
    }
    return text;
}

std::vector<const PlanNode*> PlanNode::allNodes() const {
    std::vector<const PlanNode*> out;
    collect(*this, out);
    return out;
}

const std::vector<PlanNode>* PlanNode::childNodes() const {
    return children.empty() ? nullptr : &children;
}

std::optional<double> PlanNode::totalTime() const {
    if (!actualTotalTime) {
        return std::nullopt;
    }
    return *actualTotalTime * loops.value_or(1);
}

std::optional<double> PlanNode::totalRows() const {
    if (!actualRows) {
        return std::nullopt;
    }
    return *actualRows * loops.value_or(1);
}

std::optional<double> PlanNode::estimateFactor() const {
    if (!actualRows) {
        return std::nullopt;
    }
    // Raising both figures to at least 1 avoids dividing by zero and keeps tiny counts from
    // looking like large errors. Planned 100 against actual 4 gives max(0.04, 25) = 25; planned 0
    // against actual 0 gives 1.
    const double p = std::max(planRows, 1.0);
    const double a = std::max(*actualRows, 1.0);
    return std::max(a / p, p / a);
}

bool PlanNode::isMisestimated() const {
    const auto factor = estimateFactor();
    return factor && *factor >= 10;
}

std::optional<QString> PlanNode::detail(const QString& key) const {
    for (const PlanDetail& d : details) {
        if (d.key == key) {
            return d.value;
        }
    }
    return std::nullopt;
}

void PlanNode::computeExclusiveTimes(std::optional<double> total) {
    for (PlanNode& child : children) {
        child.computeExclusiveTimes(total);
    }
    if (!actualTotalTime) {
        return;
    }
    // Both sides are scaled by their own loops before subtracting: 10 ms in one loop, less a
    // child's 0.03 ms over 200 loops, leaves 4 ms.
    double exclusive = *actualTotalTime * loops.value_or(1);
    for (const PlanNode& child : children) {
        // A child without a time subtracts nothing, so whatever it took stays counted in this
        // node.
        if (child.actualTotalTime) {
            exclusive -= *child.actualTotalTime * child.loops.value_or(1);
        }
    }
    // The engine rounds each figure on its own, so children can add up to more.
    exclusiveTime = exclusive > 0 ? exclusive : 0.0;
    if (total && *total > 0) {
        exclusiveShare = std::min(*exclusiveTime / *total, 1.0);
    }
}

bool ExplainResult::isAnalyzed() const {
    return root.actualTotalTime.has_value();
}

std::vector<const PlanNode*> ExplainResult::slowestNodes() const {
    std::vector<const PlanNode*> nodes;
    for (const PlanNode* node : root.allNodes()) {
        if (node->exclusiveTime && *node->exclusiveTime > 0) {
            nodes.push_back(node);
        }
    }
    // The filter above guarantees that exclusiveTime is set, so the comparison can dereference it;
    // a stable sort keeps ties in pre-order.
    std::stable_sort(nodes.begin(), nodes.end(), [](const PlanNode* a, const PlanNode* b) {
        return *a->exclusiveTime > *b->exclusiveTime;
    });
    if (nodes.size() > 3) {
        nodes.resize(3);
    }
    return nodes;
}

} // namespace velto
