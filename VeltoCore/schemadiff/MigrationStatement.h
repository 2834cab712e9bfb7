#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace velto {

/// One statement of a migration script. Equal when all three fields are equal.
struct MigrationStatement {
    /// Where a statement goes in the script; the raw value is the order the phases run in.
    enum class Phase : std::uint8_t {
        dropViews = 0,
        dropTriggersAndPolicies = 1,
        dropForeignKeys = 2,
        dropConstraintsAndIndexes = 3,
        schemas = 4,
        extensions = 5,
        types = 6,
        sequences = 7,
        functions = 8,
        tables = 9,
        constraintsAndIndexes = 10,
        foreignKeys = 11,
        views = 12,
        triggersAndPolicies = 13,
        comments = 14,
        drops = 15,
        dropSchemas = 16,
    };

    QString sql; ///< one statement, without a terminating semicolon
    Phase phase = Phase::tables;
    /// Runs on its own before the script's transaction (new enumeration labels).
    bool beforeTransaction = false;

    /// Every phase, in script order.
    static const std::array<Phase, 17>& allPhases();

    bool operator==(const MigrationStatement&) const = default;
};

constexpr int rawValue(MigrationStatement::Phase phase) {
    return int(phase);
}
/// The phase of a raw value; nothing for a value that names none.
std::optional<MigrationStatement::Phase> phaseFromRaw(int raw);

inline size_t qHash(const MigrationStatement& s, size_t seed = 0) {
    return qHashMulti(seed, s.sql, std::uint8_t(s.phase), s.beforeTransaction);
}

} // namespace velto
