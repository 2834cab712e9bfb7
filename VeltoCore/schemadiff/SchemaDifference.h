#pragma once

#include "VeltoCore/schemadiff/MigrationStatement.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto {

/// One object that differs between the source snapshot (the state to reach) and the target
/// snapshot (the database the migration changes), with the statements that close the gap.
/// Identified by `id`, unique within one comparison.
struct SchemaDifference {
    enum class ObjectKind {
        schema,
        extension,
        type,
        sequence,
        table,
        view,
        function,
        column,
        constraint,
        index,
        trigger,
        policy,
    };
    enum class Change { added, removed, changed };
    /// Ordered: none < mayFail < dataLoss.
    enum class Risk : std::uint8_t { none = 0, mayFail = 1, dataLoss = 2 };

    QString id; ///< kind prefix, a colon and the name ("table:" + name)
    ObjectKind kind = ObjectKind::table;
    QString name;
    std::optional<QString> parent; ///< the table that owns a member object
    Change change = Change::changed;
    QStringList details;                  ///< what differs, in the order found
    std::optional<QString> source;        ///< the definition in the source snapshot
    std::optional<QString> target;        ///< the definition in the target snapshot
    QList<MigrationStatement> statements; ///< may be empty when only work by hand can do it
    Risk risk = Risk::none;
    std::optional<QString> riskReason;
    QStringList notes; ///< work the script leaves to the user

    /// Raises the risk to at least `floor`; never lowers it.
    void raiseRisk(Risk floor) {
        if (risk < floor) {
            risk = floor;
        }
    }

    bool operator==(const SchemaDifference&) const = default;
};

QString rawValue(SchemaDifference::ObjectKind kind);
QString rawValue(SchemaDifference::Change change);
constexpr int rawValue(SchemaDifference::Risk risk) {
    return int(risk);
}
/// The display title ("Index" for index).
QString title(SchemaDifference::ObjectKind kind);
/// Nothing for a raw value that names no case.
std::optional<SchemaDifference::ObjectKind> objectKind(const QString& raw);
std::optional<SchemaDifference::Change> change(const QString& raw);
std::optional<SchemaDifference::Risk> risk(int raw);

size_t qHash(const SchemaDifference& d, size_t seed = 0);

} // namespace velto
