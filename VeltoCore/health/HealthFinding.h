#pragma once

// One problem a health check found on one object, with the check and severity that
// classify it. Plain values: the check bodies make them, the health pane reads them.

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <compare>
#include <cstddef>
#include <optional>

namespace velto {

struct HealthFinding {
    /// How urgent a finding is; ordered by raw value.
    enum class Severity { suggestion = 0, warning = 1, critical = 2 };

    /// The seventeen checks, in the order the run runs them and sorts by.
    enum class Check {
        sequenceExhaustion,
        wraparound,
        longTransaction,
        replicationSlot,
        connections,
        autovacuumDisabled,
        invalidIndex,
        slowQueries,
        foreignKeyWithoutIndex,
        sequentialScans,
        duplicateIndex,
        unusedIndex,
        deadRows,
        staleStatistics,
        tempFiles,
        cacheHitRatio,
        missingPrimaryKey,
    };

    /// The table a finding concerns; both names unquoted, as the server returned them.
    struct Relation {
        QString schema;
        QString name;

        /// Each part quoted only where PostgreSQL needs it, joined by ".".
        QString qualifiedName() const;
        bool operator==(const Relation&) const = default;
    };

    QString id; ///< the same problem on the same object gives the same id in every run
    Check check = Check::sequenceExhaustion;
    Severity severity = Severity::suggestion;
    QString title;
    QString detail;
    std::optional<Relation> relation;
    std::optional<QString> fix; ///< statements one per line, maybe "-- " comment lines
    std::optional<QString> caution;
    std::optional<QString> query; ///< the statement the finding is about (slow queries)

    bool operator==(const HealthFinding&) const = default;

    /// "Suggestion", "Warning", "Critical".
    static QString titleOf(Severity severity);
    /// Every severity in raw-value order.
    static QList<Severity> allSeverities();
    /// The case for 0, 1 or 2; none otherwise.
    static std::optional<Severity> severityFrom(int rawValue);

    /// The check's case name, which is also its identity.
    static QString rawValue(Check check);
    static QString titleOf(Check check);
    static QString descriptionOf(Check check);
    /// Every check in declaration order.
    static QList<Check> allChecks();
    /// The check whose raw value is exactly `raw` (case-sensitive); none otherwise.
    static std::optional<Check> checkFrom(const QString& raw);
};

inline std::strong_ordering operator<=>(HealthFinding::Severity a, HealthFinding::Severity b) {
    return static_cast<int>(a) <=> static_cast<int>(b);
}

size_t qHash(HealthFinding::Check check, size_t seed = 0);
size_t qHash(const HealthFinding::Relation& relation, size_t seed = 0);
size_t qHash(const HealthFinding& finding, size_t seed = 0);

} // namespace velto
