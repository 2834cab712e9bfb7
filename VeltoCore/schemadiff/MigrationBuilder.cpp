// The statement writers the comparison passes share, and the dependants of dropped views.

#include "VeltoCore/schemadiff/SchemaDiff.h"

#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/structure/TableDesign.h"
#include "sql/SQLQuote.h"

#include <QSet>
#include <QUuid>

namespace velto::SchemaDiff {

namespace {

using Table = SchemaSnapshot::Table;
using Phase = MigrationStatement::Phase;

QString q(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}

MigrationStatement in(Phase phase, QString sql) {
    return MigrationStatement{std::move(sql), phase, false};
}

// PostgreSQL rejects DROP VIEW and COMMENT ON VIEW for a materialized view, so the words must
// follow the view's kind.
QString viewWord(const Table& view) {
    return view.kind == Table::Kind::materializedView ? QStringLiteral("MATERIALIZED VIEW")
                                                      : QStringLiteral("VIEW");
}

// One identifier of the server's quote_ident output starting at `at`: "…" with doubled
// quotes, or a bare run up to the next point. Nothing when the text is malformed.
std::optional<QString> readIdentifier(const QString& text, qsizetype& at) {
    if (at >= text.size()) {
        return std::nullopt;
    }
    QString name;
    if (text[at] == u'"') {
        ++at;
        while (at < text.size()) {
            if (text[at] == u'"') {
                // A doubled quote stands for one quote inside the name: "a""b" is read as a"b. A
                // single one ends the name.
                if (at + 1 < text.size() && text[at + 1] == u'"') {
                    name += u'"';
                    at += 2;
                    continue;
                }
                // Steps past the closing quote, so the caller finds the point or the end of the
                // text at this position.
                ++at;
                return name;
            }
            name += text[at++];
        }
        return std::nullopt; // unclosed quote
    }
    // A bare name also stops at a quote. For ab"c this returns ab with the position on the quote,
    // which relationKey then takes as malformed.
    while (at < text.size() && text[at] != u'.' && text[at] != u'"') {
        name += text[at++];
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace

// Without a comment this writes IS NULL, which removes an existing one in PostgreSQL, so the same
// call serves for setting and clearing.
QString commentStatement(const QString& target, const std::optional<QString>& comment) {
    return QStringLiteral("COMMENT ON ") + target + QStringLiteral(" IS ") +
           (comment ? SQLQuote::postgresLiteral(*comment) : QStringLiteral("NULL"));
}

// The statement that creates the type comes first and the one for its comment, if any, second.
// They must run in that order, since a comment needs its type to exist.
QStringList createTypeStatements(const SchemaSnapshot::UserType& type) {
    using Kind = SchemaSnapshot::UserType::Kind;
    const QString name = type.qualifiedName();
    QString text;
    switch (type.kind) {
    case Kind::enumeration: {
        QStringList labels;
        for (const QString& label : type.labels) {
            labels.append(SQLQuote::postgresLiteral(label));
        }
        text = QStringLiteral("CREATE TYPE ") + name + QStringLiteral(" AS ENUM (") +
               labels.join(QStringLiteral(", ")) + u')';
        break;
    }
    case Kind::domain:
        text = QStringLiteral("CREATE DOMAIN ") + name + QStringLiteral(" AS ") +
               type.baseType.value_or(QStringLiteral("text"));
        if (type.defaultExpression) {
            text += QStringLiteral(" DEFAULT ") + *type.defaultExpression;
        }
        if (type.notNull) {
            text += QStringLiteral(" NOT NULL");
        }
        for (const QStringList& check : type.checks) {
            // Only entries of a name and an expression can form a constraint; others are left out.
            // The expression is appended as it stands, so it has to bring its own CHECK keyword.
            if (check.size() == 2) {
                text += QStringLiteral(" CONSTRAINT ") + q(check[0]) + u' ' + check[1];
            }
        }
        break;
    case Kind::composite: {
        QStringList attributes;
        for (const QStringList& attribute : type.attributes) {
            if (attribute.size() == 2) {
                attributes.append(q(attribute[0]) + u' ' + attribute[1]);
            }
        }
        text = QStringLiteral("CREATE TYPE ") + name + QStringLiteral(" AS (") +
               attributes.join(QStringLiteral(", ")) + u')';
        break;
    }
    case Kind::range:
        text = QStringLiteral("CREATE TYPE ") + name + QStringLiteral(" AS RANGE (subtype = ") +
               type.baseType.value_or(QStringLiteral("integer")) + u')';
        break;
    }
    QStringList statements{text};
    if (type.comment) {
        statements.append(commentStatement(QStringLiteral("TYPE ") + name, type.comment));
    }
    return statements;
}

// Only the maximum may be empty, in which case its clause is left out and the server uses its
// default. The other values are written without a test, so an empty one would leave a clause
// without its number.
QString createSequenceStatement(const SchemaSnapshot::Sequence& s) {
    QString text = QStringLiteral("CREATE SEQUENCE ") + s.qualifiedName() + QStringLiteral(" AS ") +
                   s.type + QStringLiteral(" INCREMENT BY ") + s.increment +
                   QStringLiteral(" MINVALUE ") + s.minimum;
    if (!s.maximum.isEmpty()) {
        text += QStringLiteral(" MAXVALUE ") + s.maximum;
    }
    text += QStringLiteral(" START WITH ") + s.start + QStringLiteral(" CACHE ") + s.cache;
    if (s.cycles) {
        text += QStringLiteral(" CYCLE");
    }
    return text;
}

// Strips trailing semicolons along with the spaces between them: "SELECT 1 ; ;" becomes "SELECT 1
// ;" and then "SELECT 1". The statement writers here return text without a terminator, and
// tableDefinition adds its own.
QString trimmedDefinition(const QString& definition) {
    QString text = definition.trimmed();
    while (text.endsWith(u';')) {
        text.chop(1);
        text = text.trimmed();
    }
    return text;
}

QString columnDefinition(const SchemaSnapshot::Column& column) {
    QString type = column.type;
    // The collation travels inside the type text, which places it directly after the type.
    if (column.collation) {
        type += QStringLiteral(" COLLATE ") + *column.collation;
    }
    const ColumnDesign design = ColumnDesign::make(QUuid::createUuid(), std::nullopt, column.name,
                                                   type, column.notNull, column.defaultExpression,
                                                   std::nullopt, column.identity, column.generated);
    return StructureSQL::columnDefinition(design, SQLDialect::postgres);
}

QString createTableStatement(const Table& table) {
    const QString head =
        table.unlogged ? QStringLiteral("CREATE UNLOGGED TABLE") : QStringLiteral("CREATE TABLE");
    const QString name = table.qualifiedName();
    // A partition takes its columns from the parent, so this branch returns before columns,
    // constraints and options are written. A missing bound makes it the default partition. A
    // partition key here means that the partition is itself divided further.
    if (table.partitionOf) {
        QString text = head + u' ' + name + QStringLiteral(" PARTITION OF ") + *table.partitionOf +
                       u' ' + table.partitionBound.value_or(QStringLiteral("DEFAULT"));
        if (table.partitionKey) {
            text += QStringLiteral(" PARTITION BY ") + *table.partitionKey;
        }
        return text;
    }
    QStringList lines;
    for (const SchemaSnapshot::Column& column : table.columns) {
        lines.append(QStringLiteral("  ") + columnDefinition(column));
    }
    for (const SchemaSnapshot::Constraint& constraint : table.constraints) {
        // Foreign keys stay out because the table they refer to may not exist yet. tableDefinition
        // writes them as separate ALTER TABLE statements after the table.
        if (constraint.kind != ConstraintKind::foreignKey) {
            lines.append(QStringLiteral("  CONSTRAINT ") + q(constraint.name) + u' ' +
                         constraint.definition);
        }
    }
    QString text = head + u' ' + name + QStringLiteral(" (\n") + lines.join(QStringLiteral(",\n")) +
                   QStringLiteral("\n)");
    // PostgreSQL's grammar wants PARTITION BY before WITH, so these two blocks can't trade places.
    if (table.partitionKey) {
        text += QStringLiteral(" PARTITION BY ") + *table.partitionKey;
    }
    if (!table.options.isEmpty()) {
        text += QStringLiteral(" WITH (") + table.options.join(QStringLiteral(", ")) + u')';
    }
    return text;
}

// Writes only what differs from PostgreSQL's defaults: a permissive policy for ALL commands and
// the role PUBLIC gets no AS, FOR or TO clause.
QString createPolicyStatement(const SchemaSnapshot::Policy& policy, const QString& table) {
    QString text =
        QStringLiteral("CREATE POLICY ") + q(policy.name) + QStringLiteral(" ON ") + table;
    if (!policy.permissive) {
        text += QStringLiteral(" AS RESTRICTIVE");
    }
    if (policy.command != QLatin1String("ALL")) {
        text += QStringLiteral(" FOR ") + policy.command;
    }
    QStringList roles;
    for (const QString& role : policy.roles) {
        // PUBLIC is a keyword here. In quotes it would name an ordinary role of that name.
        roles.append(role == QLatin1String("PUBLIC") ? role : q(role));
    }
    if (!roles.isEmpty() && roles != QStringList{QStringLiteral("PUBLIC")}) {
        text += QStringLiteral(" TO ") + roles.join(QStringLiteral(", "));
    }
    if (policy.using_) {
        text += QStringLiteral(" USING (") + *policy.using_ + u')';
    }
    if (policy.withCheck) {
        text += QStringLiteral(" WITH CHECK (") + *policy.withCheck + u')';
    }
    return text;
}

// Joins the full text of a table, each statement closed by a semicolon and set apart by an empty
// line. The table comes first because everything after it refers to it. Constraints other than
// foreign keys are already inside the CREATE TABLE.
QString tableDefinition(const Table& table) {
    const QString name = table.qualifiedName();
    QStringList blocks{createTableStatement(table) + u';'};
    for (const SchemaSnapshot::Constraint& constraint : table.constraints) {
        if (constraint.kind == ConstraintKind::foreignKey) {
            blocks.append(QStringLiteral("ALTER TABLE ") + name +
                          QStringLiteral(" ADD CONSTRAINT ") + q(constraint.name) + u' ' +
                          constraint.definition + u';');
        }
    }
    for (const SchemaSnapshot::Index& index : table.indexes) {
        blocks.append(index.definition + u';');
    }
    for (const SchemaSnapshot::Trigger& trigger : table.triggers) {
        blocks.append(trigger.definition + u';');
    }
    for (const SchemaSnapshot::Policy& policy : table.policies) {
        blocks.append(createPolicyStatement(policy, name) + u';');
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// The table carries the wanted state and the two flags the present one; a statement appears only
// where they differ. Wanted on and present off gives ENABLE, the reverse DISABLE, and two equal
// values nothing. The forced setting is compared independently in the same way.
QList<MigrationStatement> rowSecurityStatements(const Table& table, bool rowSecurity,
                                                bool forceRowSecurity) {
    const QString head = QStringLiteral("ALTER TABLE ") + table.qualifiedName() + u' ';
    QList<MigrationStatement> statements;
    if (table.rowSecurity != rowSecurity) {
        statements.append(
            in(Phase::triggersAndPolicies,
               head + (table.rowSecurity ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE")) +
                   QStringLiteral(" ROW LEVEL SECURITY")));
    }
    if (table.forceRowSecurity != forceRowSecurity) {
        statements.append(in(
            Phase::triggersAndPolicies,
            head + (table.forceRowSecurity ? QStringLiteral("FORCE") : QStringLiteral("NO FORCE")) +
                QStringLiteral(" ROW LEVEL SECURITY")));
    }
    return statements;
}

QString createViewStatement(const Table& view, bool replace) {
    const QString body = trimmedDefinition(view.viewDefinition.value_or(QStringLiteral("SELECT")));
    // PostgreSQL has no OR REPLACE for materialized views, so "replace" has no effect on them. To
    // change one, it must be dropped first.
    if (view.kind == Table::Kind::materializedView) {
        return QStringLiteral("CREATE MATERIALIZED VIEW ") + view.qualifiedName() +
               QStringLiteral(" AS\n") + body;
    }
    return (replace ? QStringLiteral("CREATE OR REPLACE VIEW") : QStringLiteral("CREATE VIEW")) +
           u' ' + view.qualifiedName() + QStringLiteral(" AS\n") + body;
}

QString dropViewStatement(const Table& view) {
    return QStringLiteral("DROP ") + viewWord(view) + u' ' + view.qualifiedName();
}

// Dropping a view also removes its indexes, triggers and comments, so a view created anew needs
// these statements as well. The indexes share the phase of the view's creation and must follow it
// in the list; triggers and comments go to phases of their own.
QList<MigrationStatement> viewExtraStatements(const Table& view) {
    const QString name = view.qualifiedName();
    QList<MigrationStatement> statements;
    for (const SchemaSnapshot::Index& index : view.indexes) {
        statements.append(in(Phase::views, index.definition));
    }
    for (const SchemaSnapshot::Trigger& trigger : view.triggers) {
        statements.append(in(Phase::triggersAndPolicies, trigger.definition));
    }
    if (view.comment) {
        statements.append(
            in(Phase::comments, commentStatement(viewWord(view) + u' ' + name, view.comment)));
    }
    for (const SchemaSnapshot::Column& column : view.columns) {
        if (column.comment) {
            statements.append(in(Phase::comments, QStringLiteral("COMMENT ON COLUMN ") + name +
                                                      u'.' + q(column.name) +
                                                      QStringLiteral(" IS ") +
                                                      SQLQuote::postgresLiteral(*column.comment)));
        }
    }
    return statements;
}

// Reads the server's schema and name and quotes them again with SQLQuote, so that the result can
// be compared with qualifiedName(), whatever quotes the server used. Text that isn't exactly two
// identifiers with a point between, such as "orders" or "a.b.c", comes back unchanged.
QString relationKey(const QString& serverText) {
    qsizetype at = 0;
    const std::optional<QString> schema = readIdentifier(serverText, at);
    if (!schema || at >= serverText.size() || serverText[at] != u'.') {
        return serverText;
    }
    ++at;
    const std::optional<QString> name = readIdentifier(serverText, at);
    if (!name || at != serverText.size()) {
        return serverText;
    }
    return SQLQuote::postgresQualifiedName(*schema, *name);
}

// Puts each view after those it depends on, as creation needs. If a uses b and b uses c, the input
// a, b, c comes out as c, b, a. Views that don't depend on each other keep their input order.
QList<Table> orderedViews(const QList<Table>& views) {
    // The pointers refer to elements of the parameter, so they hold for the length of this call.
    QHash<QString, const Table*> byName;
    for (const Table& view : views) {
        const QString name = view.qualifiedName();
        if (!byName.contains(name)) {
            byName.insert(name, &view); // the first of a repeated name counts
        }
    }
    QSet<QString> done;
    // Names enter when their view is pushed and are not taken out afterwards. That breaks cycles:
    // if a and b use each other, starting from a puts b first and then a, and the loop ends.
    QSet<QString> inProgress;
    QList<Table> output;
    // Depth-first with an explicit stack, so a long chain of views can't exhaust the stack.
    struct Frame {
        const Table* view;
        QString name;
        // The next dependency to look at, so a view resumes where it left off once the one pushed
        // above it is finished.
        qsizetype next = 0;
    };
    for (const Table& start : views) {
        const QString startName = start.qualifiedName();
        if (done.contains(startName) || inProgress.contains(startName)) {
            continue;
        }
        QList<Frame> stack{Frame{&start, startName}};
        inProgress.insert(startName);
        while (!stack.isEmpty()) {
            Frame& frame = stack.last();
            if (frame.next < frame.view->dependsOn.size()) {
                // The counter moves on before anything is pushed. Otherwise the view would look at
                // the same dependency again on its return.
                const QString key = relationKey(frame.view->dependsOn[frame.next++]);
                const auto found = byName.constFind(key);
                // Dependencies that aren't in the given list, such as tables, are passed over:
                // they don't affect the order and aren't added to the output.
                if (found == byName.constEnd() || done.contains(key) || inProgress.contains(key)) {
                    continue;
                }
                inProgress.insert(key);
                // Appending can move the frames in memory and leave the reference above dangling,
                // so the loop starts over at once and fetches it again.
                stack.append(Frame{*found, key});
                continue;
            }
            done.insert(frame.name);
            // All dependencies have been dealt with by now. The copy has to come before the frame
            // is removed, because the view is reached through it.
            output.append(*frame.view);
            stack.removeLast();
        }
    }
    return output;
}

// Wraps the statements already in the difference: the dependants are dropped before them and
// created again after them. With v2 using v1, the creations run v1, then v2. The new definitions
// come from the source, so the dependants also take on the source's form.
void recreateDependants(const QList<Table>& dependants, SchemaDifference& difference,
                        const QHash<QString, Table>& sourceViews) {
    QList<MigrationStatement> drops;
    for (const Table& view : dependants) {
        // The drops keep the order of the given list. They have no CASCADE, and PostgreSQL refuses
        // to drop a view that another still uses, so the list has to name users before the views
        // they use.
        drops.append(in(Phase::dropViews, dropViewStatement(view)));
    }
    difference.statements = drops + difference.statements;
    for (const Table& view : orderedViews(dependants)) {
        const auto source = sourceViews.constFind(view.qualifiedName());
        // A view the source doesn't have is dropped above and not created again, and it gets no
        // detail here.
        if (source == sourceViews.constEnd()) {
            continue;
        }
        difference.details.append(QStringLiteral("Recreates ") + view.qualifiedName() +
                                  QStringLiteral(", which uses it"));
        // A plain CREATE is enough, since the drop at the front has already cleared the name.
        difference.statements.append(in(Phase::views, createViewStatement(*source, false)));
        difference.statements.append(viewExtraStatements(*source));
    }
}

} // namespace velto::SchemaDiff
