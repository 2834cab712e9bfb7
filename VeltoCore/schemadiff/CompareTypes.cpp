// One user type that both sides hold with the same kind: enumerations, domains, composites.

#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include "sql/SQLQuote.h"

#include <QMap>
#include <QSet>

namespace velto::SchemaDiff {

namespace {

using Phase = MigrationStatement::Phase;
using Risk = SchemaDifference::Risk;
// Details put the target's value left of the arrow and the source's right of it, so they read from
// what is there now to what the migration makes of it.
const QString kArrow = QStringLiteral(" → ");

QString q(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}
QString lit(const QString& text) {
    return SQLQuote::postgresLiteral(text);
}

// Leaves the statement's last flag false. The label additions in compareEnumLabels need it true,
// so they build their statements directly.
MigrationStatement in(Phase phase, QString sql) {
    return MigrationStatement{std::move(sql), phase, false};
}

// Entries of exactly two texts, keyed by the first; the first of a repeated name counts.
QMap<QString, QString> pairs(const QList<QStringList>& entries) {
    QMap<QString, QString> map;
    for (const QStringList& entry : entries) {
        // Entries of another size are skipped and so take no part in the comparison. The map also
        // sorts by name, so the check statements come out in name order whatever the order of the
        // entries.
        if (entry.size() == 2 && !map.contains(entry[0])) {
            map.insert(entry[0], entry[1]);
        }
    }
    return map;
}

} // namespace

// Turns the target's labels into the source's, which only works by adding. If a target label is
// missing from the source, or stands in another order, the difference gets a note and no
// statement.
void compareEnumLabels(const SchemaSnapshot::UserType& source,
                       const SchemaSnapshot::UserType& target, SchemaDifference& difference) {
    if (source.labels == target.labels) {
        return;
    }
    const QSet<QString> sourceLabels(source.labels.begin(), source.labels.end());
    const QSet<QString> targetLabels(target.labels.begin(), target.labels.end());
    // The source's labels that the target has too, in source order. They equal the target's list
    // only if nothing was removed or moved: target a, c and source a, b, c keep a, c, which
    // matches, while source c, a keeps c, a, which doesn't.
    QStringList kept;
    for (const QString& label : source.labels) {
        if (targetLabels.contains(label)) {
            kept.append(label);
        }
    }
    bool additionsOnly = kept == target.labels;
    for (const QString& label : target.labels) {
        additionsOnly = additionsOnly && sourceLabels.contains(label);
    }
    if (!additionsOnly) {
        difference.details.append(QStringLiteral("Labels ") +
                                  target.labels.join(QStringLiteral(", ")) + kArrow +
                                  source.labels.join(QStringLiteral(", ")));
        difference.notes.append(QStringLiteral(
            "ALTER TYPE can’t remove or reorder enum labels: recreate the type by hand."));
        difference.risk = Risk::mayFail;
        return;
    }
    difference.riskReason = QStringLiteral("New labels are added on their own, before the rest of "
                                           "the migration (and stay if it fails).");
    const QString head = QStringLiteral("ALTER TYPE ") + source.qualifiedName() +
                         QStringLiteral(" ADD VALUE IF NOT EXISTS ");
    // Each label goes next to one that exists when its statement runs: after its predecessor
    // (there already, or added just before), and the leading ones before the target's first
    // label. Placing the first label before the source's second one failed when that one was
    // new too ("b" is not an existing enum label).
    for (qsizetype i = 0; i < source.labels.size(); ++i) {
        const QString& label = source.labels[i];
        if (targetLabels.contains(label)) {
            continue;
        }
        difference.details.append(QStringLiteral("Adds label ") + label);
        QString place;
        // An empty target gets its first label without a place, and the labels that follow are
        // each put after the one before.
        if (i > 0) {
            place = QStringLiteral(" AFTER ") + lit(source.labels[i - 1]);
        } else if (!target.labels.isEmpty()) {
            place = QStringLiteral(" BEFORE ") + lit(target.labels.first());
        }
        difference.statements.append(
            MigrationStatement{head + lit(label) + place, Phase::types, true});
    }
}

// Compares base type, default, nullability and checks one by one. A changed base type only leaves
// a note and doesn't end the comparison, so the other parts still get their statements.
void compareDomain(const SchemaSnapshot::UserType& source, const SchemaSnapshot::UserType& target,
                   SchemaDifference& difference) {
    const QString head = QStringLiteral("ALTER DOMAIN ") + source.qualifiedName() + u' ';
    if (!detail::same(source.baseType, target.baseType)) {
        difference.details.append(QStringLiteral("Base type ") +
                                  target.baseType.value_or(QStringLiteral("?")) + kArrow +
                                  source.baseType.value_or(QStringLiteral("?")));
        difference.notes.append(
            QStringLiteral("A domain’s base type can’t be changed: recreate it by hand."));
        difference.risk = Risk::mayFail;
    }
    if (!detail::same(source.defaultExpression, target.defaultExpression)) {
        difference.details.append(QStringLiteral("Default"));
        // A default that only the target has is dropped; in the other cases the source's
        // expression is set, which also replaces an existing one.
        difference.statements.append(in(
            Phase::types, head + (source.defaultExpression
                                      ? QStringLiteral("SET DEFAULT ") + *source.defaultExpression
                                      : QStringLiteral("DROP DEFAULT"))));
    }
    if (source.notNull != target.notNull) {
        difference.details.append(source.notNull ? QStringLiteral("NOT NULL")
                                                 : QStringLiteral("Nullable"));
        difference.statements.append(in(
            Phase::types, head + (source.notNull ? QStringLiteral("SET") : QStringLiteral("DROP")) +
                              QStringLiteral(" NOT NULL")));
        // PostgreSQL checks the stored values of columns that use the domain when NOT NULL is
        // added, so existing nulls make the statement fail. Dropping it has no such check.
        if (source.notNull) {
            difference.raiseRisk(Risk::mayFail);
        }
    }
    const QMap<QString, QString> sourceChecks = pairs(source.checks);
    const QMap<QString, QString> targetChecks = pairs(target.checks);
    // Drops come before additions because a check whose expression changed appears in both loops
    // under one name. Adding it first would clash with the constraint still there. For a changed
    // check "positive" the details list "Drops check positive", then "Adds check positive".
    for (auto it = targetChecks.cbegin(); it != targetChecks.cend(); ++it) {
        const auto other = sourceChecks.constFind(it.key());
        if (other == sourceChecks.cend() || !detail::same(*other, it.value())) {
            difference.details.append(QStringLiteral("Drops check ") + it.key());
            difference.statements.append(
                in(Phase::types, head + QStringLiteral("DROP CONSTRAINT ") + q(it.key())));
        }
    }
    for (auto it = sourceChecks.cbegin(); it != sourceChecks.cend(); ++it) {
        const auto other = targetChecks.constFind(it.key());
        if (other == targetChecks.cend() || !detail::same(*other, it.value())) {
            difference.details.append(QStringLiteral("Adds check ") + it.key());
            difference.statements.append(in(Phase::types, head + QStringLiteral("ADD CONSTRAINT ") +
                                                              q(it.key()) + u' ' + it.value()));
            // Adding a check validates the values already stored, and one that breaks it fails the
            // statement.
            difference.raiseRisk(Risk::mayFail);
        }
    }
}

// Attributes are matched by name alone: drops first, then additions and type changes in source
// order. A renamed attribute therefore shows as one dropped and one added, and a mere change of
// order gives no statement, since ADD ATTRIBUTE can only append.
void compareCompositeType(const SchemaSnapshot::UserType& source,
                          const SchemaSnapshot::UserType& target, SchemaDifference& difference) {
    const QString head = QStringLiteral("ALTER TYPE ") + source.qualifiedName() + u' ';
    const QMap<QString, QString> targetTypes = pairs(target.attributes);
    QSet<QString> sourceNames;
    for (const QStringList& attribute : source.attributes) {
        if (attribute.size() == 2) {
            sourceNames.insert(attribute[0]);
        }
    }
    for (const QStringList& attribute : target.attributes) {
        if (attribute.size() == 2 && !sourceNames.contains(attribute[0])) {
            difference.details.append(QStringLiteral("Drops attribute ") + attribute[0]);
            difference.statements.append(
                in(Phase::types, head + QStringLiteral("DROP ATTRIBUTE ") + q(attribute[0])));
            // The values stored under the attribute go with it, even when the source has the same
            // data under a new name.
            difference.risk = Risk::dataLoss;
        }
    }
    for (const QStringList& attribute : source.attributes) {
        if (attribute.size() != 2) {
            continue;
        }
        const auto other = targetTypes.constFind(attribute[0]);
        if (other == targetTypes.cend()) {
            difference.details.append(QStringLiteral("Adds attribute ") + attribute[0]);
            difference.statements.append(in(Phase::types, head + QStringLiteral("ADD ATTRIBUTE ") +
                                                              q(attribute[0]) + u' ' +
                                                              attribute[1]));
        } else if (!detail::same(*other, attribute[1])) {
            // With zip as integer in the target and text in the source, the detail reads
            // "Attribute zip: integer → text" and the statement ends in TYPE text.
            difference.details.append(QStringLiteral("Attribute ") + attribute[0] +
                                      QStringLiteral(": ") + *other + kArrow + attribute[1]);
            difference.statements.append(
                in(Phase::types, head + QStringLiteral("ALTER ATTRIBUTE ") + q(attribute[0]) +
                                     QStringLiteral(" TYPE ") + attribute[1]));
            // PostgreSQL refuses to change an attribute's type while a table column uses the
            // composite type.
            difference.raiseRisk(Risk::mayFail);
        }
    }
}

} // namespace velto::SchemaDiff
