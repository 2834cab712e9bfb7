// PostgreSQL scripts are blocks joined by blank lines; SQL Server's are one CREATE TABLE
// followed by blank-line separated extras and GO before each trigger, because a trigger
// must be the first statement of its batch.

#include "VeltoCore/structure/TableDDL.h"

#include "VeltoCore/structure/StructureSQL.h"
#include "sql/SQLQuote.h"

#include <algorithm>

namespace velto::TableDDL {

namespace {

// p and lit quote names and texts for PostgreSQL, s and n do the same for SQL Server. Taking one
// from the wrong pair would write the other dialect's quoting into the script.
QString p(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}

QString lit(const QString& text) {
    return SQLQuote::postgresLiteral(text);
}

QString s(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::mssql);
}

QString n(const QString& text) {
    return SQLQuote::literal(text, SQLDialect::mssql);
}

/// The relation's quoted name in its own dialect.
QString quoted(const CatalogRelation& relation) {
    return SQLQuote::qualifiedName(relation.schemaName, relation.name, relation.dialect);
}

// The blocks bring their own semicolons: "A;" and "B;" become "A;", a blank line, "B;" and a
// closing line break.
QString blocks(const QStringList& list) {
    return list.join(QStringLiteral("\n\n")) + u'\n';
}

// Wraps the catalog column in a temporary ColumnDesign with a null id, so the text comes from the
// same columnDefinition that the structure statements use.
QString columnLine(const CatalogColumn& column, const CatalogRelation& relation) {
    // When the column can be written as serial, that word replaces the type and the default is
    // left out. Serial brings its own nextval default, and PostgreSQL refuses a column with two
    // defaults.
    const std::optional<QString> serial = serialType(column, relation);
    ColumnDesign design =
        ColumnDesign::make(QUuid(), column.number, column.name, serial.value_or(column.typeName),
                           column.isNotNull, serial ? std::nullopt : column.defaultExpression,
                           std::nullopt, column.identity, column.generated);
    return QStringLiteral("  ") + StructureSQL::columnDefinition(design, SQLDialect::postgres);
}

// PostgreSQL makes the index of a primary key, unique or exclusion constraint itself, under the
// constraint's name, so creating it again would fail on the taken name. The kind is compared as
// well, so a check constraint that happens to share an index's name doesn't hide that index.
bool writtenByConstraint(const CatalogIndex& index, const QList<CatalogConstraint>& constraints) {
    return std::any_of(constraints.begin(), constraints.end(), [&](const CatalogConstraint& c) {
        return c.name == index.name &&
               (c.kind == ConstraintKind::primaryKey || c.kind == ConstraintKind::unique ||
                c.kind == ConstraintKind::exclusion);
    });
}

QString policyBlock(const CatalogPolicy& policy, const QString& table) {
    QString text =
        QStringLiteral("CREATE POLICY ") + p(policy.name) + QStringLiteral(" ON ") + table;
    // Permissive is PostgreSQL's default, as is FOR ALL below, so only a departure from either is
    // written.
    if (!policy.permissive) {
        text += QStringLiteral(" AS RESTRICTIVE");
    }
    if (policy.command != QStringLiteral("ALL")) {
        text += QStringLiteral(" FOR ") + policy.command;
    }
    // No roles, or PUBLIC alone, means everyone, which is what a policy without TO applies to.
    const bool everyone =
        policy.roles.isEmpty() ||
        (policy.roles.size() == 1 && policy.roles.first() == QStringLiteral("PUBLIC"));
    if (!everyone) {
        QStringList roles;
        for (const QString& role : policy.roles) {
            // PUBLIC is a key word here. Quoted, it would name an ordinary role.
            roles << (role == QStringLiteral("PUBLIC") ? role : p(role));
        }
        text += QStringLiteral(" TO ") + roles.join(QStringLiteral(", "));
    }
    if (policy.using_) {
        // The parentheses are added here because the syntax demands them around the expression,
        // which is written as stored.
        text += QStringLiteral("\n  USING (") + *policy.using_ + u')';
    }
    if (policy.withCheck) {
        text += QStringLiteral("\n  WITH CHECK (") + *policy.withCheck + u')';
    }
    return text + u';';
}

void appendTriggers(const CatalogRelation& relation, const Catalog& catalog, const QString& table,
                    QStringList& list) {
    for (const CatalogTrigger& trigger : catalog.triggers.value(relation.oid)) {
        list << trigger.definition + u';';
        // The definition only creates the trigger, and a new trigger starts enabled, so the
        // disabled state needs its own statement after it.
        if (!trigger.isEnabled) {
            list << QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DISABLE TRIGGER ") +
                        p(trigger.name) + u';';
        }
    }
}

// Serves tables and views alike, because PostgreSQL's COMMENT ON COLUMN reads the same for both.
// The table argument must already be quoted, as it's joined to the column name with a plain dot.
void appendColumnComments(const CatalogRelation& relation, const Catalog& catalog,
                          const QString& table, QStringList& list) {
    for (const CatalogColumn& column : catalog.columns.value(relation.oid)) {
        if (column.comment) {
            list << QStringLiteral("COMMENT ON COLUMN ") + table + u'.' + p(column.name) +
                        QStringLiteral(" IS ") + lit(*column.comment) + u';';
        }
    }
}

/// "key 'value'" for each option that has "=", the key before its first one.
QStringList foreignOptionTexts(const QStringList& options) {
    QStringList texts;
    for (const QString& option : options) {
        const qsizetype equals = option.indexOf(u'=');
        if (equals >= 0) {
            // Only the first "=" separates, so "filter=a=b" has the key filter and the value
            // 'a=b', and "note=" gives an empty literal.
            texts << p(option.left(equals)) + u' ' + lit(option.mid(equals + 1));
        }
    }
    return texts;
}

} // namespace

// The CREATE comes first because the later blocks name the table: indexes, row security, policies,
// triggers and comments in turn. Columns, constraints and the like are looked up in the catalog by
// the relation's oid, while extras supplies what the catalog records don't, such as partitioning
// and the foreign server.
QString postgresTable(const CatalogRelation& relation, const Catalog& catalog,
                      const TableExtras& extras) {
    const QString table = quoted(relation);
    // Foreign is tested before unlogged because PostgreSQL has no unlogged foreign tables.
    const QString head = extras.foreignServer ? QStringLiteral("CREATE FOREIGN TABLE")
                         : extras.unlogged    ? QStringLiteral("CREATE UNLOGGED TABLE")
                                              : QStringLiteral("CREATE TABLE");
    const QList<CatalogConstraint> constraints = catalog.constraints.value(relation.oid);
    QStringList list;

    const bool isPartition = extras.partitionParent.has_value();
    if (isPartition) {
        // A partition takes its columns from the parent, so no column list is written. The parent
        // goes in as it stands and must already be quoted and qualified. Without a bound the text
        // says DEFAULT, which makes it the parent's default partition.
        QString text = head + u' ' + table + QStringLiteral(" PARTITION OF ") +
                       *extras.partitionParent + u'\n' +
                       extras.partitionBound.value_or(QStringLiteral("DEFAULT"));
        // A partition can itself be partitioned. Its key follows the bound, as the syntax
        // requires.
        if (extras.partitionKey) {
            text += QStringLiteral("\nPARTITION BY ") + *extras.partitionKey;
        }
        list << text + u';';
    } else {
        // Columns and constraints share one list so that the join puts commas between them and
        // none after the last.
        QStringList lines;
        for (const CatalogColumn& column : catalog.columns.value(relation.oid)) {
            lines << columnLine(column, relation);
        }
        for (const CatalogConstraint& constraint : constraints) {
            lines << QStringLiteral("  CONSTRAINT ") + p(constraint.name) + u' ' +
                         constraint.definition;
        }
        QString text = head + u' ' + table + QStringLiteral(" (\n") +
                       lines.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
        // The clauses follow the order of PostgreSQL's grammar: PARTITION BY before WITH, and
        // SERVER before OPTIONS. Swapping them would make the statement a syntax error.
        if (extras.partitionKey) {
            text += QStringLiteral("\nPARTITION BY ") + *extras.partitionKey;
        }
        if (!extras.options.isEmpty()) {
            text += QStringLiteral("\nWITH (") + extras.options.join(QStringLiteral(", ")) + u')';
        }
        if (extras.foreignServer) {
            text += QStringLiteral("\nSERVER ") + p(*extras.foreignServer);
            const QStringList options = foreignOptionTexts(extras.foreignOptions);
            if (!options.isEmpty()) {
                text += QStringLiteral("\nOPTIONS (") + options.join(QStringLiteral(", ")) + u')';
            }
        }
        list << text + u';';

        for (const CatalogIndex& index : catalog.indexes.value(relation.oid)) {
            if (!writtenByConstraint(index, constraints)) {
                list << index.definition + u';';
            }
        }
    }

    if (relation.rowLevelSecurity) {
        list << QStringLiteral("ALTER TABLE ") + table +
                    QStringLiteral(" ENABLE ROW LEVEL SECURITY;");
    }
    // Independent of the enabling above: PostgreSQL keeps two flags, and forcing only makes the
    // policies bind the table's owner too. Either can be set without the other.
    if (extras.forcesRowSecurity) {
        list << QStringLiteral("ALTER TABLE ") + table +
                    QStringLiteral(" FORCE ROW LEVEL SECURITY;");
    }
    for (const CatalogPolicy& policy : catalog.policies.value(relation.oid)) {
        list << policyBlock(policy, table);
    }
    appendTriggers(relation, catalog, table, list);
    if (relation.comment) {
        list << QStringLiteral("COMMENT ON TABLE ") + table + QStringLiteral(" IS ") +
                    lit(*relation.comment) + u';';
    }
    appendColumnComments(relation, catalog, table, list);
    return blocks(list);
}

QString view(const CatalogRelation& relation, const Catalog& catalog,
             const std::optional<QString>& query) {
    const QString table = quoted(relation);
    QString body = query.value_or(QString()).trimmed();
    // The query is placed inside a larger statement, where its own semicolon would end it too
    // early, before WITH DATA for example. Trimming comes first so that "SELECT 1;" followed by a
    // line break is recognised as well.
    if (body.endsWith(u';')) {
        body.chop(1);
    }
    const bool materialized = relation.kind == RelationKind::materializedView;
    QStringList list;
    if (materialized) {
        // PostgreSQL has no OR REPLACE for materialized views, so unlike the plain view below,
        // this script fails when the object already exists.
        list << QStringLiteral("CREATE MATERIALIZED VIEW ") + table + QStringLiteral(" AS\n") +
                    body + QStringLiteral("\nWITH DATA;");
        // No filter for constraint indexes is needed, as a materialized view can't have
        // constraints.
        for (const CatalogIndex& index : catalog.indexes.value(relation.oid)) {
            list << index.definition + u';';
        }
    } else {
        list << QStringLiteral("CREATE OR REPLACE VIEW ") + table + QStringLiteral(" AS\n") + body +
                    u';';
    }
    for (const CatalogTrigger& trigger : catalog.triggers.value(relation.oid)) {
        list << trigger.definition + u';';
    }
    if (relation.comment) {
        list << QStringLiteral("COMMENT ON ") +
                    (materialized ? QStringLiteral("MATERIALIZED VIEW") : QStringLiteral("VIEW")) +
                    u' ' + table + QStringLiteral(" IS ") + lit(*relation.comment) + u';';
    }
    appendColumnComments(relation, catalog, table, list);
    return blocks(list);
}

QString sequence(const CatalogRelation& relation, const Sequence& sequence) {
    const QString name = quoted(relation);
    QStringList list;
    // An identity column makes and owns its sequence, so the script opens with a note on that and
    // leaves out the OWNED BY written for other owned sequences further down.
    if (sequence.isIdentity && sequence.ownedBy) {
        list << QStringLiteral("-- Made by the identity column ") + *sequence.ownedBy +
                    QStringLiteral("; recreating the table recreates it.");
    }
    QString create = QStringLiteral("CREATE SEQUENCE ") + name + QStringLiteral(" AS ") +
                     sequence.type + QStringLiteral("\n  INCREMENT BY ") + sequence.increment +
                     QStringLiteral("\n  MINVALUE ") + sequence.minimum;
    // An empty maximum drops the clause and leaves the limit to the engine.
    if (!sequence.maximum.isEmpty()) {
        create += QStringLiteral("\n  MAXVALUE ") + sequence.maximum;
    }
    create += QStringLiteral("\n  START WITH ") + sequence.start + QStringLiteral("\n  CACHE ") +
              sequence.cache;
    if (sequence.cycles) {
        create += QStringLiteral("\n  CYCLE");
    }
    list << create + u';';
    if (sequence.ownedBy && !sequence.isIdentity) {
        list << QStringLiteral("ALTER SEQUENCE ") + name + QStringLiteral(" OWNED BY ") +
                    *sequence.ownedBy + u';';
    }
    // setval's third argument true marks the value as already used: with a last value of 41 and an
    // increment of 1, the next call gives 42. The name is quoted as an identifier and then again
    // as a literal, because setval reads its text as an identifier. Without a last value, the
    // sequence begins at START WITH.
    if (sequence.lastValue) {
        list << QStringLiteral("SELECT setval(") + lit(name) + QStringLiteral(", ") +
                    *sequence.lastValue + QStringLiteral(", true);");
    }
    if (relation.comment) {
        list << QStringLiteral("COMMENT ON SEQUENCE ") + name + QStringLiteral(" IS ") +
                    lit(*relation.comment) + u';';
    }
    return blocks(list);
}

QString sqlServerTable(const CatalogRelation& relation, const Catalog& catalog) {
    const QList<CatalogColumn> columns = catalog.columns.value(relation.oid);
    QStringList lines;
    for (const CatalogColumn& column : columns) {
        // A computed column takes its type from the expression, so it's written without a type,
        // default or nullability, and the loop moves on.
        if (column.generated && column.defaultExpression) {
            QString line =
                s(column.name) + QStringLiteral(" AS (") + *column.defaultExpression + u')';
            if (*column.generated == ColumnGeneration::stored) {
                line += QStringLiteral(" PERSISTED");
            }
            lines << line;
            continue;
        }
        QString line = s(column.name) + u' ' + column.typeName;
        if (column.collation) {
            line += QStringLiteral(" COLLATE ") + *column.collation;
        }
        if (column.identity) {
            line += QStringLiteral(" IDENTITY(1, 1)");
        }
        if (column.defaultExpression) {
            // Writing the default's own name keeps it the same in the new table. Without it, SQL
            // Server would generate one.
            if (column.defaultConstraint) {
                line += QStringLiteral(" CONSTRAINT ") + s(*column.defaultConstraint);
            }
            line += QStringLiteral(" DEFAULT ") + *column.defaultExpression;
        }
        // Nullability is always spelled out, because what SQL Server assumes for a column that
        // says neither depends on session and database settings.
        line += column.isNotNull ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL");
        lines << line;
    }

    const QList<CatalogConstraint> constraints =
        inConstraintOrder(catalog.constraints.value(relation.oid));
    for (const CatalogConstraint& constraint : constraints) {
        lines << QStringLiteral("CONSTRAINT ") + s(constraint.name) + u' ' + constraint.definition;
    }
    // The indent is added once the list is complete, so computed columns, ordinary columns and
    // constraints all get it in one place.
    for (QString& line : lines) {
        line.prepend(QStringLiteral("  "));
    }

    QString text = QStringLiteral("CREATE TABLE ") +
                   SQLQuote::qualifiedName(relation.schemaName, relation.name, SQLDialect::mssql) +
                   QStringLiteral(" (\n") + lines.join(QStringLiteral(",\n")) +
                   QStringLiteral("\n);\n");
    for (const CatalogIndex& index : catalog.indexes.value(relation.oid)) {
        // The index behind a key constraint carries the constraint's name and is made by the
        // CREATE TABLE above, so writing it again would clash.
        const bool namedLikeAConstraint =
            std::any_of(constraints.begin(), constraints.end(),
                        [&](const CatalogConstraint& c) { return c.name == index.name; });
        if (!namedLikeAConstraint) {
            // The text so far ends in a line break, so starting with another one leaves a blank
            // line between the parts.
            text += u'\n' + index.definition + QStringLiteral(";\n");
        }
    }
    if (relation.comment) {
        text += u'\n' + sqlServerComment(relation, std::nullopt, *relation.comment) +
                QStringLiteral(";\n");
    }
    for (const CatalogColumn& column : columns) {
        if (column.comment) {
            text += u'\n' + sqlServerComment(relation, column.name, *column.comment) +
                    QStringLiteral(";\n");
        }
    }
    for (const CatalogTrigger& trigger : catalog.triggers.value(relation.oid)) {
        // Triggers come last because a trigger's body runs to the end of its batch: a statement
        // added after one without a GO would become part of that body. The closing line break
        // keeps the next GO on a line of its own, where client tools look for it.
        text += QStringLiteral("GO\n\n") + trigger.definition + u'\n';
    }
    return text;
}

QString sqlServerSequence(const CatalogRelation& relation, const Sequence& sequence) {
    QString text = QStringLiteral("CREATE SEQUENCE ") +
                   SQLQuote::qualifiedName(relation.schemaName, relation.name, SQLDialect::mssql) +
                   QStringLiteral(" AS ") + sequence.type + QStringLiteral("\n  START WITH ") +
                   sequence.start + QStringLiteral("\n  INCREMENT BY ") + sequence.increment +
                   QStringLiteral("\n  MINVALUE ") + sequence.minimum;
    if (!sequence.maximum.isEmpty()) {
        text += QStringLiteral("\n  MAXVALUE ") + sequence.maximum;
    }
    // Both states are written here, while the PostgreSQL script names only CYCLE and leaves the
    // other to the default.
    text += sequence.cycles ? QStringLiteral("\n  CYCLE") : QStringLiteral("\n  NO CYCLE");
    text += QStringLiteral(";\n");
    if (sequence.lastValue) {
        // The value is given as a comment only. Running the script makes a sequence that begins
        // again at START WITH, whatever was reached before.
        text += QStringLiteral("\n-- Current value: ") + *sequence.lastValue + u'\n';
    }
    return text;
}

// Decides whether a column can be written with PostgreSQL's serial shorthand, which holds only for
// an integer type whose default calls the sequence serial would have made. A default on a sequence
// with another name, such as a shared one, gives nothing and stays an ordinary default.
std::optional<QString> serialType(const CatalogColumn& column, const CatalogRelation& relation) {
    // Identity and generated columns have their own syntax, and a column without a default draws
    // on no sequence.
    if (column.identity || column.generated || !column.defaultExpression) {
        return std::nullopt;
    }
    QString serial;
    if (column.typeName == QStringLiteral("integer")) {
        serial = QStringLiteral("serial");
    } else if (column.typeName == QStringLiteral("bigint")) {
        serial = QStringLiteral("bigserial");
    } else if (column.typeName == QStringLiteral("smallint")) {
        serial = QStringLiteral("smallserial");
    } else {
        return std::nullopt;
    }
    // The sequence PostgreSQL names for a serial column, inside nextval's literal.
    const QString bare = p(relation.name + u'_' + column.name + QStringLiteral("_seq"));
    const QString qualified = p(relation.schemaName) + u'.' + bare;
    // PostgreSQL shows the schema only when the sequence isn't found through the search path, so
    // both spellings are tried. For public.orders.id they are nextval('orders_id_seq'::regclass)
    // and nextval('public.orders_id_seq'::regclass).
    for (const QString& name : {bare, qualified}) {
        QString inLiteral = name;
        // The name sits inside a string literal, where an apostrophe is doubled, so the comparison
        // text has to double it too.
        inLiteral.replace(u'\'', QStringLiteral("''"));
        if (*column.defaultExpression ==
            QStringLiteral("nextval('") + inLiteral + QStringLiteral("'::regclass)")) {
            return serial;
        }
    }
    return std::nullopt;
}

// Returns the call without a semicolon, which the caller adds. The procedure adds a property and
// fails if it's already there, which suits a table just created. Schema, table and column go in as
// text literals through n, because the parameters take plain names and brackets would count as
// part of them.
QString sqlServerComment(const CatalogRelation& relation, const std::optional<QString>& column,
                         const QString& comment) {
    QStringList arguments{
        QStringLiteral("@name = N'MS_Description'"),
        QStringLiteral("@value = ") + n(comment),
        QStringLiteral("@level0type = N'SCHEMA'"),
        QStringLiteral("@level0name = ") + n(relation.schemaName),
        QStringLiteral("@level1type = N'TABLE'"),
        QStringLiteral("@level1name = ") + n(relation.name),
    };
    // The level 2 pair narrows the property to one column. Without it, the description belongs to
    // the table itself.
    if (column) {
        arguments << QStringLiteral("@level2type = N'COLUMN'")
                  << QStringLiteral("@level2name = ") + n(*column);
    }
    return QStringLiteral("EXEC sys.sp_addextendedproperty ") +
           arguments.join(QStringLiteral(", "));
}

} // namespace velto::TableDDL
