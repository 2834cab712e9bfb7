#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velto {

/// What one statement does, its leading verb, and why running it needs confirmation.
struct StatementClassification {
    enum class Kind { query, dataModification, schemaChange, transactionControl, session, other };

    Kind kind = Kind::other;
    /// The leading command word, upper-cased; empty when the statement starts with no word.
    QString verb;
    /// True exactly when destructiveReason is present.
    bool isDestructive = false;
    /// The one sentence shown when the user is asked to confirm.
    std::optional<QString> destructiveReason;

    /// True when kind is schemaChange.
    bool isSchemaChange() const { return kind == Kind::schemaChange; }

    /// A classification with a reason sets isDestructive from it.
    static StatementClassification make(Kind kind, QString verb,
                                        std::optional<QString> reason = std::nullopt) {
        const bool destructive = reason.has_value();
        return {kind, std::move(verb), destructive, std::move(reason)};
    }

    bool operator==(const StatementClassification&) const = default;
};

/// Hash over every field.
inline size_t qHash(const StatementClassification& c, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(c.kind), c.verb, c.isDestructive,
                      c.destructiveReason.has_value(), c.destructiveReason.value_or(QString()));
}

} // namespace velto
