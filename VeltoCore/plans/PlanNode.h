#pragma once

// The engine-neutral plan tree. Built once by a parser (ExplainParser for PostgreSQL JSON,
// MSSQLPlan for ShowPlanXML) and read-only afterwards; plain values, safe on any thread.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

/// One fact of a node as display text.
struct PlanDetail {
    QString key;
    QString value;
    bool operator==(const PlanDetail&) const = default;
};

/// One operator of a plan.
struct PlanNode {
    int id = 0;       ///< Pre-order number within its plan, 0 for the root.
    QString nodeType; ///< The operator as the engine names it ("Seq Scan", "Hash Match").
    std::optional<QString> relation;
    std::optional<QString> schema;
    std::optional<QString> alias;
    std::optional<QString> index;
    std::optional<QString> joinType;
    std::optional<QString> strategy;
    double startupCost = 0;
    double totalCost = 0;
    double planRows = 0; ///< Estimated rows per execution.
    int64_t planWidth = 0;
    std::optional<double> actualStartupTime; ///< Milliseconds, per loop.
    std::optional<double> actualTotalTime;   ///< Milliseconds, per loop.
    std::optional<double> actualRows;        ///< Rows per loop.
    std::optional<double> loops;
    std::optional<int64_t> sharedHitBlocks;
    std::optional<int64_t> sharedReadBlocks;
    std::optional<int64_t> tempWrittenBlocks;
    std::optional<int64_t> workersLaunched;
    QList<PlanDetail> details; ///< Every other fact, keys unique, in the parser's order.
    std::vector<PlanNode> children;
    std::optional<double> exclusiveTime;  ///< Milliseconds in this operator alone, all loops.
    std::optional<double> exclusiveShare; ///< exclusiveTime over the statement's time, 0…1.

    /// Nodes are identified by id alone (ids are unique only within one plan).
    bool operator==(const PlanNode& other) const { return id == other.id; }

    /// The operator's name as PostgreSQL prints it ("Finalize GroupAggregate", "Parallel Seq
    /// Scan"), with the join type, index, relation and alias, names as they are.
    QString title() const;
    /// This node, then every descendant, in pre-order. Pointers live as long as the tree.
    std::vector<const PlanNode*> allNodes() const;
    /// The children, or absent when there are none.
    const std::vector<PlanNode>* childNodes() const;
    /// actualTotalTime × loops (absent loops count 1).
    std::optional<double> totalTime() const;
    /// actualRows × loops (absent loops count 1).
    std::optional<double> totalRows() const;
    /// With p = max(planRows, 1), a = max(actualRows, 1): max(a/p, p/a); absent without
    /// actual rows.
    std::optional<double> estimateFactor() const;
    /// estimateFactor of 10 or more.
    bool isMisestimated() const;
    /// The value of the detail `key`, if the node has it.
    std::optional<QString> detail(const QString& key) const;

    /// Sets exclusiveTime (inclusive time less the children's, never below 0) and, when
    /// `total` is above 0, exclusiveShare (capped at 1), children first.
    void computeExclusiveTimes(std::optional<double> total);
};

inline size_t qHash(const PlanNode& node, size_t seed = 0) {
    return ::qHash(node.id, seed);
}

struct PlanTrigger {
    QString name;
    double time = 0; ///< Milliseconds.
    bool operator==(const PlanTrigger&) const = default;
};

/// One parsed plan.
struct ExplainResult {
    PlanNode root;
    std::optional<double> planningTime;  ///< Milliseconds (SQL Server: compiling).
    std::optional<double> executionTime; ///< Milliseconds, as the engine reports it.
    QList<PlanTrigger> triggers;

    /// The root has an actual total time (the plan was executed).
    bool isAnalyzed() const;
    /// Up to three nodes with the largest positive exclusiveTime, ties in pre-order.
    std::vector<const PlanNode*> slowestNodes() const;
};

} // namespace velto
