/*
 * Holds the fixed wording of the health checks in one table and answers look-ups from it. A check
 * finds its row by position, while a raw name is found by a linear search through the same table,
 * so both directions stay in step as long as the table does. Severities are handled apart, with
 * their texts and range written out in code. The hash functions at the end read the same fields
 * that the defaulted equality compares, which lets findings serve as keys in hashed containers.
 */
#include "VeltoCore/health/HealthFinding.h"

#include "sql/SQLQuote.h"

#include <array>

namespace velto {

namespace {

// One row of the table. `raw` is read as Latin-1 and serves as the check's identity, so changing
// it changes what checkFrom accepts and what qHash gives; `title` and `description` are read as
// UTF-8 and are wording only.
struct CheckText {
    HealthFinding::Check check;
    const char* raw;
    const char* title;
    const char* description;
};

// Declaration order; the run walks this table.
constexpr std::array<CheckText, 17> kChecks = {{
    {HealthFinding::Check::sequenceExhaustion, "sequenceExhaustion", "Running out of numbers",
     "Sequences, and the integer columns they fill, nearing their largest value."},
    {HealthFinding::Check::wraparound, "wraparound", "Transaction ID wraparound",
     "Tables whose oldest rows are getting close to transaction ID wraparound."},
    {HealthFinding::Check::longTransaction, "longTransaction", "Open transactions",
     "Transactions left open: idle, running for hours, or prepared and forgotten."},
    {HealthFinding::Check::replicationSlot, "replicationSlot", "Unused replication slots",
     "Replication slots nothing reads from, which keep WAL on disk."},
    {HealthFinding::Check::connections, "connections", "Connection limit",
     "How close the server is to its connection limit."},
    {HealthFinding::Check::autovacuumDisabled, "autovacuumDisabled", "Autovacuum turned off",
     "Autovacuum turned off for the server or for tables."},
    {HealthFinding::Check::invalidIndex, "invalidIndex", "Invalid indexes",
     "Indexes left invalid by a build that failed."},
    {HealthFinding::Check::slowQueries, "slowQueries", "Slow queries",
     "The statements that take the most time (from pg_stat_statements)."},
    {HealthFinding::Check::foreignKeyWithoutIndex, "foreignKeyWithoutIndex",
     "Foreign keys without an index", "Foreign keys with no index on their columns."},
    {HealthFinding::Check::sequentialScans, "sequentialScans", "Tables read by sequential scans",
     "Large tables read mostly by sequential scans."},
    {HealthFinding::Check::duplicateIndex, "duplicateIndex", "Duplicate indexes",
     "Indexes identical to another one on the same table."},
    {HealthFinding::Check::unusedIndex, "unusedIndex", "Unused indexes",
     "Indexes no query has used since statistics were reset."},
    {HealthFinding::Check::deadRows, "deadRows", "Dead rows",
     "Tables where dead rows have piled up."},
    {HealthFinding::Check::staleStatistics, "staleStatistics", "Out-of-date statistics",
     "Tables whose planner statistics are missing or out of date."},
    {HealthFinding::Check::tempFiles, "tempFiles", "Queries spilling to disk",
     "Sorts and hashes too big for work_mem, written to temporary files."},
    {HealthFinding::Check::cacheHitRatio, "cacheHitRatio", "Cache hit ratio",
     "How many reads are served from memory."},
    {HealthFinding::Check::missingPrimaryKey, "missingPrimaryKey", "Tables without a primary key",
     "Tables with no primary key or other unique key."},
}};

// Uses the enum's number as the index, so each row must stand at its case's position: wraparound
// is 1 and reads kChecks[1]. A case inserted in the enum alone would shift the texts of those
// after it. The index isn't range-checked.
const CheckText& textOf(HealthFinding::Check check) {
    return kChecks[static_cast<size_t>(check)];
}

} // namespace

QString HealthFinding::Relation::qualifiedName() const {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString HealthFinding::titleOf(Severity severity) {
    switch (severity) {
    case Severity::suggestion:
        return QStringLiteral("Suggestion");
    case Severity::warning:
        return QStringLiteral("Warning");
    case Severity::critical:
        return QStringLiteral("Critical");
    }
    // Reached only by a value outside the enum's cases. With no default label, compilers can warn
    // when a new severity is left out of the switch.
    return {};
}

QList<HealthFinding::Severity> HealthFinding::allSeverities() {
    return {Severity::suggestion, Severity::warning, Severity::critical};
}

// The range is written out here, so a fourth severity needs this bound, allSeverities and titleOf
// changed together. 2 gives critical; -1 and 3 give none.
std::optional<HealthFinding::Severity> HealthFinding::severityFrom(int rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<Severity>(rawValue);
}

QString HealthFinding::rawValue(Check check) {
    return QString::fromLatin1(textOf(check).raw);
}

QString HealthFinding::titleOf(Check check) {
    return QString::fromUtf8(textOf(check).title);
}

QString HealthFinding::descriptionOf(Check check) {
    return QString::fromUtf8(textOf(check).description);
}

QList<HealthFinding::Check> HealthFinding::allChecks() {
    QList<Check> checks;
    for (const CheckText& c : kChecks) {
        checks.append(c.check);
    }
    return checks;
}

// Compares the whole text: "deadRows" gives the check, "deadrows" and an empty text give none.
std::optional<HealthFinding::Check> HealthFinding::checkFrom(const QString& raw) {
    for (const CheckText& c : kChecks) {
        if (raw == QLatin1String(c.raw)) {
            return c.check;
        }
    }
    return std::nullopt;
}

// Hashes the raw name, not the number, so moving a check within the enum and table leaves its hash
// alone.
size_t qHash(HealthFinding::Check check, size_t seed) {
    return qHash(HealthFinding::rawValue(check), seed);
}

size_t qHash(const HealthFinding::Relation& relation, size_t seed) {
    return qHashMulti(seed, relation.schema, relation.name);
}

namespace {

// Hashes a presence flag first, so that an absent text and an empty one, which compare unequal,
// feed the hash differently.
size_t hashOptional(size_t seed, const std::optional<QString>& text) {
    return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

} // namespace

// Each step passes the previous result on as the seed. Every field hashed here also takes part in
// operator==; hashing something equality ignores would let equal findings get different hashes.
size_t qHash(const HealthFinding& f, size_t seed) {
    size_t h = qHashMulti(seed, f.id, HealthFinding::rawValue(f.check),
                          static_cast<int>(f.severity), f.title, f.detail);
    h = f.relation ? qHashMulti(h, true, f.relation->schema, f.relation->name)
                   : qHashMulti(h, false);
    h = hashOptional(h, f.fix);
    h = hashOptional(h, f.caution);
    return hashOptional(h, f.query);
}

} // namespace velto
