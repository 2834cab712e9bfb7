// The passes over tables (with their columns, constraints, indexes, triggers and policies)
// and over views.

#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include "sql/SQLQuote.h"

#include <QHash>
#include <QMap>
#include <QSet>

namespace velto::SchemaDiff {

namespace {

using Table = SchemaSnapshot::Table;
using Phase = MigrationStatement::Phase;
using Kind = SchemaDifference::ObjectKind;
using Change = SchemaDifference::Change;
using Risk = SchemaDifference::Risk;
// Details read from the target's value to the source's, as in "Type integer → bigint": the left
// side is what the database has now, the right side what it will have after the migration.
const QString kArrow = QStringLiteral(" → ");

// Takes one bare name. A qualified name is built by quoting its parts separately and joining them
// with a dot, because a dot passed in here would count as part of the name.
QString q(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}

// Statements carry their phase with them, so the functions below can append in whatever order
// suits the comparison. Order still matters between statements of the same phase, and several
// places below rely on it.
MigrationStatement in(Phase phase, QString sql) {
    return MigrationStatement{std::move(sql), phase, false};
}

// Builds the shell of a difference for a table or view; the caller adds definitions, details,
// statements and risk. The id joins kind and qualified name, so a table and a view of the same
// name get ids of their own when the kinds' raw values differ.
SchemaDifference relation(Kind kind, const Table& table, Change change) {
    SchemaDifference d;
    d.kind = kind;
    d.name = table.qualifiedName();
    d.id = rawValue(kind) + u':' + d.name;
    d.change = change;
    return d;
}

// Like relation(), but for something inside a table. The parent is part of the id, because two
// tables may both have a column "id": with parent public.orders the id ends in
// ":public.orders.id".
SchemaDifference member(Kind kind, const QString& table, const QString& name, Change change) {
    SchemaDifference d;
    d.kind = kind;
    d.name = name;
    d.parent = table;
    d.id = rawValue(kind) + u':' + table + u'.' + name;
    d.change = change;
    return d;
}

// Indexes a list by name for lookups. The map holds pointers into the list, so the list must
// outlive the map and must not be changed meanwhile. If a name occurs twice, the first item wins.
template <typename T>
QHash<QString, const T*> byName(const QList<T>& list) {
    QHash<QString, const T*> map;
    for (const T& item : list) {
        if (!map.contains(item.name)) {
            map.insert(item.name, &item);
        }
    }
    return map;
}

// Maps qualified names to either the views or the other tables, never to both. That split is what
// makes a table that turned into a view show up as one removal and one addition instead of a
// change. The pointers lead into the given list.
QHash<QString, const Table*> relations(const QList<Table>& tables, bool views) {
    QHash<QString, const Table*> map;
    for (const Table& table : tables) {
        if (table.isView() != views) {
            continue;
        }
        const QString name = table.qualifiedName();
        if (!map.contains(name)) {
            map.insert(name, &table);
        }
    }
    return map;
}

// The text shown as a difference's source or target. The semicolon is for this text alone:
// statements that go into the migration are appended without one.
QString viewText(const Table& view) {
    return createViewStatement(view, false) + u';';
}

// The table name goes into the SQL as it is, so it must already be a quoted, qualified name; only
// the constraint's own name is quoted here. The definition is appended verbatim after it.
QString addConstraint(const QString& table, const SchemaSnapshot::Constraint& c) {
    return QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD CONSTRAINT ") + q(c.name) +
           u' ' + c.definition;
}

QString dropConstraint(const QString& table, const QString& name) {
    return QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT ") + q(name);
}

// A foreign key can be added only when the table it points to and a unique or primary key there
// exist. With a phase of its own it can wait for the other tables' keys, whichever table was
// compared first.
Phase addPhase(ConstraintKind kind) {
    return kind == ConstraintKind::foreignKey ? Phase::foreignKeys : Phase::constraintsAndIndexes;
}

// The mirror of addPhase: Postgres refuses to drop a key that a foreign key still relies on, so
// foreign keys are dropped in a phase apart from the keys.
Phase dropPhase(ConstraintKind kind) {
    return kind == ConstraintKind::foreignKey ? Phase::dropForeignKeys
                                              : Phase::dropConstraintsAndIndexes;
}

// Cuts an option down to its name, which is all RESET accepts: "fillfactor=70" gives "fillfactor".
// An option without an equals sign comes back whole.
QString optionName(const QString& option) {
    const qsizetype equals = option.indexOf(u'=');
    return equals < 0 ? option : option.left(equals);
}

const QString lockedDetail =
    QStringLiteral("Locked by another session while compared: its details weren’t read");
const QString lockedNote = QStringLiteral("Compare again once the lock is released.");

} // namespace

// Finds what turns the target's tables into the source's: tables in both are compared, those only
// in the source are created, those only in the target are dropped. The loops run over the
// snapshots' lists, not over the hashes, whose iteration order is unspecified, so the differences
// come out in a stable order.
void Builder::compareTables() {
    const auto targets = relations(target.tables, false);
    const auto sources = relations(source.tables, false);
    QList<const Table*> ordered;
    QList<const Table*> partitions;
    for (const Table& table : source.tables) {
        if (!table.isView()) {
            (table.partitionOf ? partitions : ordered).append(&table);
        }
    }
    // A partition can't be created before its parent, and all CREATE TABLE statements share one
    // phase, so partitions go last. A source list of orders_2024 (a partition), customers, orders
    // is handled as customers, orders, orders_2024.
    ordered += partitions;
    for (const Table* table : ordered) {
        const auto other = targets.constFind(table->qualifiedName());
        if (other != targets.cend()) {
            compareTable(*table, **other);
        } else {
            addTable(*table);
        }
    }
    // Needed only to tell, for a table that is going away, whether a view takes over its name.
    const auto sourceViews = relations(source.tables, true);
    for (const Table& table : target.tables) {
        if (table.isView() || sources.contains(table.qualifiedName())) {
            continue;
        }
        auto d = relation(Kind::table, table, Change::removed);
        // A table that becomes a view must be gone before the view is created in its name.
        const Phase dropPhase =
            sourceViews.contains(table.qualifiedName()) ? Phase::tables : Phase::drops;
        d.target = tableDefinition(table);
        // Removed tables may reference each other: their foreign keys go first, so no
        // DROP TABLE meets a reference from a table that is still there.
        if (!table.partitionOf) {
            // A partition is left out because Postgres won't drop a constraint on it that is
            // inherited from the parent; such a constraint goes when the parent's is dropped.
            for (const SchemaSnapshot::Constraint& constraint : table.constraints) {
                if (constraint.kind == ConstraintKind::foreignKey) {
                    d.statements.append(
                        in(Phase::dropForeignKeys, dropConstraint(d.name, constraint.name)));
                }
            }
        }
        // A partition goes with its parent when that is dropped too, in whichever order.
        d.statements.append(
            in(dropPhase, (table.partitionOf ? QStringLiteral("DROP TABLE IF EXISTS ")
                                             : QStringLiteral("DROP TABLE ")) +
                              d.name));
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
}

// Puts everything a new table needs into one difference, so its columns, constraints, triggers and
// policies don't appear as additions of their own. The statements are spread over the phases,
// which lets two new tables reference each other: both exist before either foreign key is added.
void Builder::addTable(const Table& table) {
    auto d = relation(Kind::table, table, Change::added);
    const QString name = d.name;
    d.source = tableDefinition(table);
    d.statements.append(in(Phase::tables, createTableStatement(table)));
    // What the parent declares reaches its partitions through Postgres itself, so foreign keys and
    // indexes aren't repeated for a partition.
    if (!table.partitionOf) {
        for (const SchemaSnapshot::Constraint& constraint : table.constraints) {
            // Only foreign keys are added separately. createTableStatement therefore has to
            // include the other constraints and leave the foreign keys out, or a constraint would
            // be missing or declared twice.
            if (constraint.kind == ConstraintKind::foreignKey) {
                d.statements.append(in(Phase::foreignKeys, addConstraint(name, constraint)));
            }
        }
        for (const SchemaSnapshot::Index& index : table.indexes) {
            d.statements.append(in(Phase::constraintsAndIndexes, index.definition));
        }
    }
    // A table that was just created has row security neither enabled nor forced, so both old
    // states are passed as false.
    d.statements.append(rowSecurityStatements(table, false, false));
    for (const SchemaSnapshot::Trigger& trigger : table.triggers) {
        d.statements.append(in(Phase::triggersAndPolicies, trigger.definition));
        // CREATE TRIGGER makes an enabled trigger, and its text doesn't say otherwise, so a
        // disabled one needs a second statement. Both are in the same phase, and the CREATE must
        // stay first.
        if (!trigger.enabled) {
            d.statements.append(in(Phase::triggersAndPolicies,
                                   QStringLiteral("ALTER TABLE ") + name +
                                       QStringLiteral(" DISABLE TRIGGER ") + q(trigger.name)));
        }
    }
    for (const SchemaSnapshot::Policy& policy : table.policies) {
        d.statements.append(in(Phase::triggersAndPolicies, createPolicyStatement(policy, name)));
    }
    if (table.comment) {
        d.statements.append(
            in(Phase::comments, commentStatement(QStringLiteral("TABLE ") + name, table.comment)));
    }
    for (const SchemaSnapshot::Column& column : table.columns) {
        if (column.comment) {
            d.statements.append(
                in(Phase::comments, QStringLiteral("COMMENT ON COLUMN ") + name + u'.' +
                                        q(column.name) + QStringLiteral(" IS ") +
                                        SQLQuote::postgresLiteral(*column.comment)));
        }
    }
    differences.append(d);
}

// Records differences of the table itself in one entry, then lets the compare functions below add
// an entry for each column, constraint, index, trigger or policy that differs. Both tables have
// the same qualified name, since they were matched by it.
void Builder::compareTable(const Table& s, const Table& t) {
    auto d = relation(Kind::table, s, Change::changed);
    const QString name = d.name;
    // When either side is locked, nothing more can be compared: unread columns or constraints
    // would look like removed ones and produce DROP statements. The entry therefore holds a detail
    // and a note but no statements.
    if (s.locked || t.locked) {
        d.details.append(lockedDetail);
        d.notes.append(lockedNote);
        differences.append(d);
        return;
    }
    d.source = tableDefinition(s);
    d.target = tableDefinition(t);
    // Postgres has no statement that partitions an existing table or changes its key, so this adds
    // a detail and a note, and nothing to run.
    if (s.kind != t.kind || !detail::same(s.partitionKey, t.partitionKey)) {
        d.details.append(QStringLiteral("Partitioning: ") +
                         t.partitionKey.value_or(QStringLiteral("none")) + kArrow +
                         s.partitionKey.value_or(QStringLiteral("none")));
        d.notes.append(QStringLiteral(
            "A table’s partitioning can’t be changed in place: recreate it by hand."));
        d.risk = Risk::mayFail;
    }
    // Bounds are compared as normalized text. A missing bound stays nullopt, so it differs from
    // any bound that is present, even an empty one.
    const auto normalizedBound = [](const Table& table) -> std::optional<QString> {
        if (!table.partitionBound) {
            return std::nullopt;
        }
        return detail::normalized(*table.partitionBound);
    };
    // Like a partitioning change, a different parent or bound is reported with a note and no
    // statement.
    if (!detail::same(s.partitionOf, t.partitionOf) || normalizedBound(s) != normalizedBound(t)) {
        d.details.append(QStringLiteral("Partition of ") +
                         t.partitionOf.value_or(QStringLiteral("nothing")) + u' ' +
                         t.partitionBound.value_or(QString()) + kArrow +
                         s.partitionOf.value_or(QStringLiteral("nothing")) + u' ' +
                         s.partitionBound.value_or(QString()));
        d.notes.append(QStringLiteral("Detach and attach the partition by hand."));
        d.risk = Risk::mayFail;
    }
    if (s.unlogged != t.unlogged) {
        d.details.append(s.unlogged ? QStringLiteral("Unlogged") : QStringLiteral("Logged"));
        d.statements.append(
            in(Phase::tables,
               QStringLiteral("ALTER TABLE ") + name + QStringLiteral(" SET ") +
                   (s.unlogged ? QStringLiteral("UNLOGGED") : QStringLiteral("LOGGED"))));
    }
    // Sets make the comparison independent of the order in which options are listed. With
    // fillfactor=70 and autovacuum_enabled=false in the target and only fillfactor=90 in the
    // source, this gives RESET (autovacuum_enabled) and then SET (fillfactor=90).
    const QSet<QString> sourceOptions(s.options.begin(), s.options.end());
    const QSet<QString> targetOptions(t.options.begin(), t.options.end());
    if (sourceOptions != targetOptions) {
        d.details.append(QStringLiteral("Storage options"));
        QStringList reset;
        for (const QString& option : t.options) {
            if (sourceOptions.contains(option)) {
                continue;
            }
            const QString optionKey = optionName(option);
            // An option that only got another value needs no RESET, because SET overwrites it. The
            // equals sign in the prefix test keeps a longer option name with the same beginning
            // from matching.
            const bool setAnew =
                std::any_of(s.options.begin(), s.options.end(),
                            [&](const QString& o) { return o.startsWith(optionKey + u'='); });
            if (!setAnew && !reset.contains(optionKey)) {
                reset.append(optionKey);
            }
        }
        if (!reset.isEmpty()) {
            d.statements.append(in(Phase::tables, QStringLiteral("ALTER TABLE ") + name +
                                                      QStringLiteral(" RESET (") +
                                                      reset.join(QStringLiteral(", ")) + u')'));
        }
        QStringList set;
        for (const QString& option : s.options) {
            if (!targetOptions.contains(option)) {
                set.append(option);
            }
        }
        if (!set.isEmpty()) {
            d.statements.append(in(Phase::tables, QStringLiteral("ALTER TABLE ") + name +
                                                      QStringLiteral(" SET (") +
                                                      set.join(QStringLiteral(", ")) + u')'));
        }
    }
    // The second and third arguments are the state the target has now, so an empty list means that
    // row security already agrees.
    const QList<MigrationStatement> security =
        rowSecurityStatements(s, t.rowSecurity, t.forceRowSecurity);
    if (!security.isEmpty()) {
        d.details.append(QStringLiteral("Row-level security"));
        d.statements.append(security);
    }
    // The source's comment is passed on even when it is absent, because a comment that only the
    // target has must be cleared.
    if (!detail::same(s.comment, t.comment)) {
        d.details.append(QStringLiteral("Comment"));
        d.statements.append(
            in(Phase::comments, commentStatement(QStringLiteral("TABLE ") + name, s.comment)));
    }
    // The details decide whether the entry is kept. A new check that appends a statement must
    // append a detail too, or the statement is lost when nothing else differs.
    if (!d.details.isEmpty()) {
        differences.append(d);
    }
    // A partition has the columns of its parent, and altering the parent alters the partitions
    // with it. Comparing them here would repeat each of the parent's column changes.
    if (!s.partitionOf) {
        compareColumns(s, t);
    }
    compareConstraints(s, t);
    compareIndexes(s, t);
    compareTriggers(s, t);
    comparePolicies(s, t);
}

// Matches columns by name, so a renamed column appears as one removed and one added, with the loss
// of its data. Position is not compared. Removed columns come first, then the source's columns in
// their own order.
void Builder::compareColumns(const Table& s, const Table& t) {
    const QString table = s.qualifiedName();
    const QString alterTable = QStringLiteral("ALTER TABLE ") + table;
    const auto targets = byName(t.columns);
    QSet<QString> sourceNames;
    for (const SchemaSnapshot::Column& column : s.columns) {
        sourceNames.insert(column.name);
    }
    for (const SchemaSnapshot::Column& column : t.columns) {
        if (sourceNames.contains(column.name)) {
            continue;
        }
        auto d = member(Kind::column, table, column.name, Change::removed);
        d.target = columnDefinition(column);
        d.statements.append(
            in(Phase::tables, alterTable + QStringLiteral(" DROP COLUMN ") + q(column.name)));
        d.risk = Risk::dataLoss;
        differences.append(d);
    }
    for (const SchemaSnapshot::Column& c : s.columns) {
        // Names the column for COMMENT statements, which want table and column joined, unlike
        // ALTER TABLE, where the column stands alone.
        const QString columnObject = QStringLiteral("COLUMN ") + table + u'.' + q(c.name);
        const auto other = targets.constFind(c.name);
        if (other == targets.cend()) {
            auto d = member(Kind::column, table, c.name, Change::added);
            d.source = columnDefinition(c);
            d.statements.append(in(Phase::tables, alterTable + QStringLiteral(" ADD COLUMN ") +
                                                      columnDefinition(c)));
            if (c.comment) {
                d.statements.append(in(Phase::comments, commentStatement(columnObject, c.comment)));
            }
            // Rows that already exist need a value for the new column. A default, an identity or a
            // generating expression supplies one; without any of these the rows would get null and
            // NOT NULL rejects them. On an empty table the statement works.
            if (c.notNull && !c.defaultExpression && !c.identity && !c.generated) {
                d.risk = Risk::mayFail;
                d.details.append(
                    QStringLiteral("NOT NULL without a default: fails if the table has rows"));
            }
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::Column& o = **other;
        const QString p = alterTable + QStringLiteral(" ALTER COLUMN ") + q(c.name);
        auto d = member(Kind::column, table, c.name, Change::changed);
        d.source = columnDefinition(c);
        d.target = columnDefinition(o);
        // For a generated column defaultExpression holds the generating expression, so a changed
        // expression counts here and not as a changed default. The column is dropped and added
        // again from its full definition, which already carries type and nullability; that is why
        // the rest of the loop is skipped.
        if (c.generated != o.generated ||
            (c.generated && !detail::same(c.defaultExpression, o.defaultExpression))) {
            d.details.append(QStringLiteral("Generated expression"));
            d.statements.append(
                in(Phase::tables, alterTable + QStringLiteral(" DROP COLUMN ") + q(c.name)));
            d.statements.append(in(Phase::tables, alterTable + QStringLiteral(" ADD COLUMN ") +
                                                      columnDefinition(c)));
            // The comment goes with the dropped column, so it is written again even when both
            // sides have the same one.
            if (c.comment || o.comment) {
                d.statements.append(in(Phase::comments, commentStatement(columnObject, c.comment)));
            }
            d.risk = c.generated ? Risk::mayFail : Risk::dataLoss;
            differences.append(d);
            continue;
        }
        // A collation is changed through ALTER COLUMN TYPE as well, so a different collation alone
        // is enough to take this path.
        const bool typeChanges =
            !detail::same(c.type, o.type) || !detail::same(c.collation, o.collation);
        // USING converts the rows but not the default, and Postgres rejects the type change if it
        // can't cast the default by itself. The old default is therefore taken off before the
        // change and the wanted one is set afterwards. From text DEFAULT '1' to integer DEFAULT 1
        // this gives DROP DEFAULT, TYPE, SET DEFAULT, in that order and in one phase.
        const bool defaultDropped = typeChanges && o.defaultExpression.has_value();
        if (defaultDropped) {
            d.statements.append(in(Phase::tables, p + QStringLiteral(" DROP DEFAULT")));
        }
        if (typeChanges) {
            d.details.append(QStringLiteral("Type ") + o.type + kArrow + c.type);
            // The explicit cast allows conversions that Postgres won't make by itself, such as
            // text to integer. It still fails on a value that doesn't convert, hence the risk.
            // Without a COLLATE clause the column gets the default collation of its new type.
            d.statements.append(
                in(Phase::tables,
                   p + QStringLiteral(" TYPE ") + c.type +
                       (c.collation ? QStringLiteral(" COLLATE ") + *c.collation : QString()) +
                       QStringLiteral(" USING ") + q(c.name) + QStringLiteral("::") + c.type));
            d.risk = Risk::mayFail;
        }
        if (!detail::same(c.defaultExpression, o.defaultExpression)) {
            d.details.append(QStringLiteral("Default"));
            if (c.defaultExpression) {
                // Also the step that sets the new default after a type change has removed the old
                // one.
                d.statements.append(
                    in(Phase::tables, p + QStringLiteral(" SET DEFAULT ") + *c.defaultExpression));
            } else if (!defaultDropped) {
                // Skipped when the type change has already dropped the default: the source has
                // none, so nothing is left to do.
                d.statements.append(in(Phase::tables, p + QStringLiteral(" DROP DEFAULT")));
            }
        } else if (defaultDropped) {
            // The default is the same on both sides and was removed only for the type change, so
            // it is put back. The source's value can be read without a check: the target has a
            // default, and the two were just found to be the same.
            d.statements.append(
                in(Phase::tables, p + QStringLiteral(" SET DEFAULT ") + *c.defaultExpression));
        }
        // The two sides differ, so at most one of them is empty. That makes it valid to read
        // c.identity in the first and the last branch. When both have an identity, SET GENERATED
        // switches its kind and keeps the sequence behind it.
        if (c.identity != o.identity) {
            d.details.append(QStringLiteral("Identity"));
            const auto kindText = [](ColumnIdentity identity) {
                return identity == ColumnIdentity::always ? QStringLiteral("ALWAYS")
                                                          : QStringLiteral("BY DEFAULT");
            };
            if (!o.identity) {
                d.statements.append(in(Phase::tables, p + QStringLiteral(" ADD GENERATED ") +
                                                          kindText(*c.identity) +
                                                          QStringLiteral(" AS IDENTITY")));
            } else if (!c.identity) {
                d.statements.append(in(Phase::tables, p + QStringLiteral(" DROP IDENTITY")));
            } else {
                d.statements.append(in(Phase::tables, p + QStringLiteral(" SET GENERATED ") +
                                                          kindText(*c.identity)));
            }
        }
        // SET NOT NULL checks the existing rows and fails on the first null, while DROP NOT NULL
        // has nothing to check. The risk is only ever raised here, so one set by a type change
        // stays.
        if (c.notNull != o.notNull) {
            d.details.append(c.notNull ? QStringLiteral("NOT NULL") : QStringLiteral("Nullable"));
            d.statements.append(
                in(Phase::tables, p + u' ' +
                                      (c.notNull ? QStringLiteral("SET") : QStringLiteral("DROP")) +
                                      QStringLiteral(" NOT NULL")));
            if (c.notNull) {
                d.risk = Risk::mayFail;
            }
        }
        if (!detail::same(c.comment, o.comment)) {
            d.details.append(QStringLiteral("Comment"));
            d.statements.append(in(Phase::comments, commentStatement(columnObject, c.comment)));
        }
        // A column without details is unchanged and leaves no entry. Dropping and restoring a
        // default needs no detail of its own, since it happens only along with a type change,
        // which adds one.
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
}

// Works in three passes over a shrinking map of the target's constraints: first pairs by name,
// then pairs by definition to find renames, and finally what is left on either side is added or
// removed. A constraint is taken out of the map once it is paired, so it can't be used twice.
void Builder::compareConstraints(const Table& s, const Table& t) {
    const QString table = s.qualifiedName();
    QMap<QString, const SchemaSnapshot::Constraint*> remaining;
    for (const SchemaSnapshot::Constraint& constraint : t.constraints) {
        if (!remaining.contains(constraint.name)) {
            remaining.insert(constraint.name, &constraint);
        }
    }
    // Source constraints without a namesake wait until all names have been matched. If the target
    // has a, and the source has b and a with the same definition, handling b at once would rename
    // a to b and then add a again. Waiting pairs a with a and adds b.
    QList<const SchemaSnapshot::Constraint*> setAside;
    for (const SchemaSnapshot::Constraint& c : s.constraints) {
        const auto found = remaining.find(c.name);
        if (found == remaining.end()) {
            setAside.append(&c);
            continue;
        }
        // The pointer is copied before the erase, which invalidates the iterator. The constraint
        // itself stays where it is, in the table's list.
        const SchemaSnapshot::Constraint* old = *found;
        remaining.erase(found);
        if (detail::normalized(c.definition) == detail::normalized(old->definition)) {
            continue;
        }
        auto d = member(Kind::constraint, table, c.name, Change::changed);
        d.details.append(QStringLiteral("Definition"));
        d.source = c.definition;
        d.target = old->definition;
        // Postgres can't change a definition in place, so the constraint is dropped and added
        // under the same name. The old kind picks the drop phase and the new kind the add phase,
        // because a name may pass from, say, a check to a foreign key.
        d.statements.append(in(dropPhase(old->kind), dropConstraint(table, old->name)));
        d.statements.append(in(addPhase(c.kind), addConstraint(table, c)));
        d.risk = Risk::mayFail;
        // DROP CONSTRAINT is written without CASCADE, so Postgres refuses it while a foreign key
        // elsewhere relies on this key. The note says so; no statement for those foreign keys is
        // added here.
        if (old->kind == ConstraintKind::primaryKey || old->kind == ConstraintKind::unique) {
            d.notes.append(
                QStringLiteral("Foreign keys that use it may need to be dropped first."));
        }
        differences.append(d);
    }
    for (const SchemaSnapshot::Constraint* c : setAside) {
        const QString definition = detail::normalized(c->definition);
        auto match = remaining.end();
        // The map is ordered by name, so among equal definitions the first name is taken. If the
        // target has a and c with the same check and the source has only b, then a is renamed to b
        // and c is dropped.
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            if ((*it)->kind == c->kind && detail::normalized((*it)->definition) == definition) {
                match = it;
                break;
            }
        }
        if (match != remaining.end()) {
            const SchemaSnapshot::Constraint* old = *match;
            remaining.erase(match);
            auto d = member(Kind::constraint, table, c->name, Change::changed);
            d.details.append(QStringLiteral("Renamed from ") + old->name);
            d.source = c->definition;
            d.target = old->definition;
            // A rename checks no rows and rebuilds no index, so unlike a drop and an add it leaves
            // the risk at its default.
            d.statements.append(in(Phase::constraintsAndIndexes,
                                   QStringLiteral("ALTER TABLE ") + table +
                                       QStringLiteral(" RENAME CONSTRAINT ") + q(old->name) +
                                       QStringLiteral(" TO ") + q(c->name)));
            differences.append(d);
            continue;
        }
        auto d = member(Kind::constraint, table, c->name, Change::added);
        d.source = c->definition;
        d.statements.append(in(addPhase(c->kind), addConstraint(table, *c)));
        d.risk = Risk::mayFail;
        d.riskReason =
            QStringLiteral("Adding it checks the rows that are there: fails if any break it.");
        differences.append(d);
    }
    for (const SchemaSnapshot::Constraint* old : remaining) { // QMap: by name
        auto d = member(Kind::constraint, table, old->name, Change::removed);
        d.target = old->definition;
        d.statements.append(in(dropPhase(old->kind), dropConstraint(table, old->name)));
        differences.append(d);
    }
}

// Follows the three passes of compareConstraints. An index definition contains the index's own
// name, though, so renames are found by comparing the definitions without their names.
void Builder::compareIndexes(const Table& s, const Table& t) {
    const QString table = s.qualifiedName();
    // DROP INDEX and ALTER INDEX don't mention the table, so the index needs its schema in front.
    // An index is always in the schema of its table.
    const auto indexName = [&s](const QString& name) {
        return SQLQuote::postgresIdentifier(s.schema) + u'.' + q(name);
    };
    // Building a unique index fails if the rows hold duplicates, and this test is what sets the
    // risk for that. It looks at the raw text, so the definition must start with exactly these
    // words, in capitals and with single spaces.
    const auto unique = [](const QString& definition) {
        return definition.startsWith(QLatin1String("CREATE UNIQUE"));
    };
    QMap<QString, const SchemaSnapshot::Index*> remaining;
    for (const SchemaSnapshot::Index& index : t.indexes) {
        if (!remaining.contains(index.name)) {
            remaining.insert(index.name, &index);
        }
    }
    QList<const SchemaSnapshot::Index*> setAside;
    for (const SchemaSnapshot::Index& index : s.indexes) {
        const auto found = remaining.find(index.name);
        if (found == remaining.end()) {
            setAside.append(&index);
            continue;
        }
        const SchemaSnapshot::Index* old = *found;
        remaining.erase(found);
        if (detail::normalized(index.definition) == detail::normalized(old->definition)) {
            continue;
        }
        auto d = member(Kind::index, table, index.name, Change::changed);
        d.details.append(QStringLiteral("Definition"));
        d.source = index.definition;
        d.target = old->definition;
        // The new index usually has the same name as the old one, so the drop has to run in an
        // earlier phase than the create.
        d.statements.append(in(Phase::dropConstraintsAndIndexes,
                               QStringLiteral("DROP INDEX ") + indexName(old->name)));
        d.statements.append(in(Phase::constraintsAndIndexes, index.definition));
        if (unique(index.definition)) {
            d.risk = Risk::mayFail;
        }
        differences.append(d);
    }
    for (const SchemaSnapshot::Index* index : setAside) {
        // No separate test for uniqueness is needed, as the word UNIQUE is part of the text being
        // compared.
        const QString nameless = detail::normalized(index->definitionWithoutName());
        auto match = remaining.end();
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            if (detail::normalized((*it)->definitionWithoutName()) == nameless) {
                match = it;
                break;
            }
        }
        if (match != remaining.end()) {
            const SchemaSnapshot::Index* old = *match;
            remaining.erase(match);
            auto d = member(Kind::index, table, index->name, Change::changed);
            d.details.append(QStringLiteral("Renamed from ") + old->name);
            d.source = index->definition;
            d.target = old->definition;
            // The old name is qualified but the new one is not: RENAME TO takes a bare name, and
            // the index stays in its schema.
            d.statements.append(in(Phase::constraintsAndIndexes,
                                   QStringLiteral("ALTER INDEX ") + indexName(old->name) +
                                       QStringLiteral(" RENAME TO ") + q(index->name)));
            differences.append(d);
            continue;
        }
        auto d = member(Kind::index, table, index->name, Change::added);
        d.source = index->definition;
        d.statements.append(in(Phase::constraintsAndIndexes, index->definition));
        if (unique(index->definition)) {
            d.risk = Risk::mayFail;
        }
        differences.append(d);
    }
    for (const SchemaSnapshot::Index* old : remaining) {
        auto d = member(Kind::index, table, old->name, Change::removed);
        d.target = old->definition;
        d.statements.append(in(Phase::dropConstraintsAndIndexes,
                               QStringLiteral("DROP INDEX ") + indexName(old->name)));
        differences.append(d);
    }
}

// Triggers are paired by name only. A renamed trigger is therefore dropped under its old name and
// created under the new one, which is cheap because a trigger holds no data.
void Builder::compareTriggers(const Table& s, const Table& t) {
    const QString table = s.qualifiedName();
    const auto targets = byName(t.triggers);
    QSet<QString> sourceNames;
    for (const SchemaSnapshot::Trigger& trigger : s.triggers) {
        sourceNames.insert(trigger.name);
        // Whether a trigger is enabled isn't part of its definition, so it takes a statement of
        // its own. This one is prepared for the state the source wants and appended only where it
        // is needed.
        const QString switchStatement =
            QStringLiteral("ALTER TABLE ") + table + u' ' +
            (trigger.enabled ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE")) +
            QStringLiteral(" TRIGGER ") + q(trigger.name);
        const auto other = targets.constFind(trigger.name);
        if (other == targets.cend()) {
            auto d = member(Kind::trigger, table, trigger.name, Change::added);
            d.source = trigger.definition;
            d.statements.append(in(Phase::triggersAndPolicies, trigger.definition));
            if (!trigger.enabled) {
                d.statements.append(in(Phase::triggersAndPolicies, switchStatement));
            }
            differences.append(d);
            continue;
        }
        const SchemaSnapshot::Trigger& old = **other;
        auto d = member(Kind::trigger, table, trigger.name, Change::changed);
        d.source = trigger.definition;
        d.target = old.definition;
        // A recreated trigger starts out enabled, whatever the old one was, so only a disabled one
        // needs the switch after it. If the definitions agree and just the state differs, the
        // switch alone is enough and the trigger isn't recreated.
        if (detail::normalized(trigger.definition) != detail::normalized(old.definition)) {
            d.details.append(QStringLiteral("Definition"));
            d.statements.append(in(Phase::dropTriggersAndPolicies,
                                   QStringLiteral("DROP TRIGGER ") + q(trigger.name) +
                                       QStringLiteral(" ON ") + table));
            d.statements.append(in(Phase::triggersAndPolicies, trigger.definition));
            if (!trigger.enabled) {
                d.statements.append(in(Phase::triggersAndPolicies, switchStatement));
            }
        } else if (trigger.enabled != old.enabled) {
            d.details.append(trigger.enabled ? QStringLiteral("Enabled")
                                             : QStringLiteral("Disabled"));
            d.statements.append(in(Phase::triggersAndPolicies, switchStatement));
        } else {
            continue;
        }
        differences.append(d);
    }
    for (const SchemaSnapshot::Trigger& old : t.triggers) {
        if (sourceNames.contains(old.name)) {
            continue;
        }
        auto d = member(Kind::trigger, table, old.name, Change::removed);
        d.target = old.definition;
        d.statements.append(
            in(Phase::dropTriggersAndPolicies,
               QStringLiteral("DROP TRIGGER ") + q(old.name) + QStringLiteral(" ON ") + table));
        differences.append(d);
    }
}

// Policies are compared through the CREATE POLICY statements built from them. Both are built for
// the same table name, so a difference in the text comes from the policy itself. Whatever
// createPolicyStatement leaves out is not compared.
void Builder::comparePolicies(const Table& s, const Table& t) {
    const QString table = s.qualifiedName();
    const auto targets = byName(t.policies);
    QSet<QString> sourceNames;
    for (const SchemaSnapshot::Policy& policy : s.policies) {
        sourceNames.insert(policy.name);
        const QString statement = createPolicyStatement(policy, table);
        const auto other = targets.constFind(policy.name);
        if (other == targets.cend()) {
            auto d = member(Kind::policy, table, policy.name, Change::added);
            d.source = statement;
            d.statements.append(in(Phase::triggersAndPolicies, statement));
            differences.append(d);
            continue;
        }
        const QString old = createPolicyStatement(**other, table);
        if (detail::normalized(statement) == detail::normalized(old)) {
            continue;
        }
        auto d = member(Kind::policy, table, policy.name, Change::changed);
        d.details.append(QStringLiteral("Definition"));
        d.source = statement;
        d.target = old;
        // A changed policy is replaced as a whole instead of altered, which covers a change in any
        // part of it. Both statements use the same name, so the drop phase has to run first.
        d.statements.append(
            in(Phase::dropTriggersAndPolicies,
               QStringLiteral("DROP POLICY ") + q(policy.name) + QStringLiteral(" ON ") + table));
        d.statements.append(in(Phase::triggersAndPolicies, statement));
        differences.append(d);
    }
    for (const SchemaSnapshot::Policy& old : t.policies) {
        if (sourceNames.contains(old.name)) {
            continue;
        }
        auto d = member(Kind::policy, table, old.name, Change::removed);
        d.target = createPolicyStatement(old, table);
        d.statements.append(
            in(Phase::dropTriggersAndPolicies,
               QStringLiteral("DROP POLICY ") + q(old.name) + QStringLiteral(" ON ") + table));
        differences.append(d);
    }
}

// Collects the target's views that use the given relation, directly or through other views. If b
// reads a and c reads b, asking for a gives b and c. The result is in order of discovery, which
// need not be an order in which the views can be created.
QList<Table> Builder::dependentViews(const QString& name) const {
    QList<QString> worklist{name};
    // The starting name counts as seen, so it can't end up in its own result. A view is queued
    // only the first time it is met, which also ends the search if the dependencies form a circle.
    QSet<QString> seen{name};
    QList<Table> result;
    while (!worklist.isEmpty()) {
        const QString current = worklist.takeLast();
        for (const Table& table : target.tables) {
            if (!table.isView()) {
                continue;
            }
            // dependsOn holds the server's quoting; compare under our keys.
            const bool uses =
                std::any_of(table.dependsOn.begin(), table.dependsOn.end(),
                            [&](const QString& entry) { return relationKey(entry) == current; });
            if (!uses) {
                continue;
            }
            const QString qualified = table.qualifiedName();
            if (!seen.contains(qualified)) {
                seen.insert(qualified);
                result.append(table);
                worklist.append(qualified);
            }
        }
    }
    return result;
}

// Compares views, ordinary and materialized. Unlike a table, a view can be dropped and created
// again without losing stored rows of its own, so that is the way out when it can't be replaced in
// place. Views that read it are then handled in the same entry.
void Builder::compareViews() {
    const auto targets = relations(target.tables, true);
    const auto sources = relations(source.tables, true);
    QList<Table> sourceViews;
    // Handed to recreateDependants for looking up the source's views. It holds copies, not
    // pointers, and keeps the first view if a name occurs twice, as relations() does.
    QHash<QString, Table> sourceByName;
    for (const Table& table : source.tables) {
        if (table.isView()) {
            sourceViews.append(table);
            if (!sourceByName.contains(table.qualifiedName())) {
                sourceByName.insert(table.qualifiedName(), table);
            }
        }
    }
    // Lists name and type in column order, because the order decides whether a view can be
    // replaced in place.
    const auto columnsOf = [](const Table& view) {
        QList<std::pair<QString, QString>> columns;
        for (const SchemaSnapshot::Column& column : view.columns) {
            columns.append(
                {snapshot_detail::canonical(column.name), snapshot_detail::canonical(column.type)});
        }
        return columns;
    };
    // A view can be created only when the views it reads exist. All of them are created in one
    // phase, so the order of this loop is the order of their CREATE statements.
    for (const Table& v : orderedViews(sourceViews)) {
        const QString name = v.qualifiedName();
        const auto other = targets.constFind(name);
        if (other == targets.cend()) {
            auto d = relation(Kind::view, v, Change::added);
            d.source = viewText(v);
            d.statements.append(in(Phase::views, createViewStatement(v, false)));
            d.statements.append(viewExtraStatements(v));
            differences.append(d);
            continue;
        }
        const Table& t = **other;
        auto d = relation(Kind::view, v, Change::changed);
        if (v.locked || t.locked) {
            // Without its definition it would look changed and be dropped and created again.
            d.details.append(lockedDetail);
            d.notes.append(lockedNote);
            differences.append(d);
            continue;
        }
        d.source = viewText(v);
        d.target = viewText(t);
        const auto definition = [](const Table& view) -> std::optional<QString> {
            if (!view.viewDefinition) {
                return std::nullopt;
            }
            return detail::normalized(*view.viewDefinition);
        };
        // The kind is tested as well, since a view and a materialized view can have the same
        // query. Such a pair must go to the other branch, which drops and creates.
        if (definition(v) == definition(t) && v.kind == t.kind) {
            // Indexes are compared as a set of full definitions, names included. A renamed index
            // is therefore dropped and built again here, not renamed as on a table.
            QSet<QString> sourceIndexes;
            QSet<QString> targetIndexes;
            for (const SchemaSnapshot::Index& index : v.indexes) {
                sourceIndexes.insert(snapshot_detail::canonical(index.definition));
            }
            for (const SchemaSnapshot::Index& index : t.indexes) {
                targetIndexes.insert(snapshot_detail::canonical(index.definition));
            }
            if (sourceIndexes != targetIndexes) {
                d.details.append(QStringLiteral("Indexes"));
                for (const SchemaSnapshot::Index& index : t.indexes) {
                    if (!sourceIndexes.contains(snapshot_detail::canonical(index.definition))) {
                        d.statements.append(
                            in(Phase::dropConstraintsAndIndexes,
                               QStringLiteral("DROP INDEX ") + q(t.schema) + u'.' + q(index.name)));
                    }
                }
                for (const SchemaSnapshot::Index& index : v.indexes) {
                    if (!targetIndexes.contains(snapshot_detail::canonical(index.definition))) {
                        d.statements.append(in(Phase::views, index.definition));
                    }
                }
            }
            if (!detail::same(v.comment, t.comment)) {
                d.details.append(QStringLiteral("Comment"));
                // Postgres rejects COMMENT ON VIEW for a materialized view, so the keyword has to
                // fit the kind. Both sides have the same kind in this branch.
                d.statements.append(
                    in(Phase::comments, commentStatement((v.kind == Table::Kind::materializedView
                                                              ? QStringLiteral("MATERIALIZED VIEW")
                                                              : QStringLiteral("VIEW")) +
                                                             u' ' + name,
                                                         v.comment)));
            }
        } else {
            d.details.append(QStringLiteral("Query"));
            const auto newColumns = columnsOf(v);
            const auto oldColumns = columnsOf(t);
            // CREATE OR REPLACE VIEW may only add columns at the end, so the old columns must be
            // the beginning of the new ones. From (id, name) to (id, name, email) the first two
            // agree and the view is replaced. With (id, email, name) the second differs and it is
            // dropped and created. Materialized views have no such replace at all.
            const bool inPlace = v.kind == Table::Kind::view && t.kind == Table::Kind::view &&
                                 newColumns.size() >= oldColumns.size() &&
                                 newColumns.mid(0, oldColumns.size()) == oldColumns;
            if (inPlace) {
                d.statements.append(in(Phase::views, createViewStatement(v, true)));
            } else {
                // The drop is written for the target's view and the create for the source's,
                // because the kind may differ between them and DROP has to name the kind that
                // exists.
                d.statements.append(in(Phase::dropViews, dropViewStatement(t)));
                d.statements.append(in(Phase::views, createViewStatement(v, false)));
                // The comment and indexes of the old view go with it, so the new one gets its
                // extras just as an added view does.
                d.statements.append(viewExtraStatements(v));
                // Postgres won't drop a view while others read it. The views found in the target
                // therefore have to go along with this one, and they join its entry so that the
                // change isn't applied without them.
                recreateDependants(dependentViews(name), d, sourceByName);
                d.risk = Risk::mayFail;
                d.riskReason = QStringLiteral(
                    "Its columns change, so it’s dropped and created again: that fails "
                    "if anything outside these schemas uses it.");
            }
        }
        if (!d.details.isEmpty()) {
            differences.append(d);
        }
    }
    // Takes the target's views whose name no source view has, including one whose name now belongs
    // to a table. That table is added by compareTables as a separate difference.
    for (const Table& t : target.tables) {
        if (!t.isView() || sources.contains(t.qualifiedName())) {
            continue;
        }
        auto d = relation(Kind::view, t, Change::removed);
        d.target = viewText(t);
        d.statements.append(in(Phase::dropViews, dropViewStatement(t)));
        // Views that read the removed one are in its way here too, whether or not their own text
        // changed, so they are handled in the same entry.
        recreateDependants(dependentViews(t.qualifiedName()), d, sourceByName);
        differences.append(d);
    }
}

} // namespace velto::SchemaDiff
