// MySQL and MariaDB structure statements. Every change of a table is one ALTER TABLE with
// all its clauses, so the server makes all of them or none; the same text serves both.

#include "VeltoCore/structure/StructureSQL.h"

#include "sql/SQLQuote.h"

#include <QHash>

namespace velto::StructureSQL {

namespace {

// One dialect is used for quoting on both servers; where they differ, the mariaDB flag decides.
constexpr SQLDialect kDialect = SQLDialect::mysql;

QString quoted(const QString& name) {
    return SQLQuote::identifier(name, kDialect);
}

QString literal(const QString& text) {
    return SQLQuote::literal(text, kDialect);
}

// Name and default are left out because changedColumnClause compares them itself and has shorter
// clauses for them.
bool sameDefinition(const ColumnDesign& d, const ColumnDesign& o) {
    return d.type.trimmed() == o.type.trimmed() && d.isNotNull == o.isNotNull &&
           trimmedText(d.comment) == trimmedText(o.comment) && d.identity == o.identity &&
           d.generated == o.generated;
}

// Picks the narrowest clause that covers the change, or nullopt if there is none. A new name alone
// gives RENAME COLUMN, a new name with a new type CHANGE COLUMN, a new type alone MODIFY COLUMN,
// and a new default alone ALTER COLUMN. The order of the tests matters, since each relies on the
// earlier ones having failed.
std::optional<QString> changedColumnClause(const ColumnDesign& d, const ColumnDesign& o,
                                           bool mariaDB) {
    const bool renamed = d.name != o.name;
    const bool same = sameDefinition(d, o);
    const std::optional<QString> newDefault = trimmedText(d.defaultExpression);
    const bool defaultChanged = d.isPlain() && newDefault != trimmedText(o.defaultExpression);
    if (renamed && same && !defaultChanged) {
        return QStringLiteral("RENAME COLUMN ") + quoted(o.name) + QStringLiteral(" TO ") +
               quoted(d.name);
    }
    // CHANGE COLUMN takes the old name and then a full definition, which starts with the new name.
    if (renamed) {
        return QStringLiteral("CHANGE COLUMN ") + quoted(o.name) + u' ' +
               mysqlColumnDefinition(d, mariaDB);
    }
    if (!same) {
        return QStringLiteral("MODIFY COLUMN ") + mysqlColumnDefinition(d, mariaDB);
    }
    // Tested last because the full definitions above already carry the new default. SET DEFAULT
    // and DROP DEFAULT leave the rest of the column alone.
    if (defaultChanged) {
        const QString action =
            newDefault ? QStringLiteral("SET DEFAULT ") + defaultValueText(*newDefault, kDialect)
                       : QStringLiteral("DROP DEFAULT");
        return QStringLiteral("ALTER COLUMN ") + quoted(d.name) + u' ' + action;
    }
    return std::nullopt;
}

} // namespace

// Writes the complete column, because MODIFY and CHANGE drop each attribute that isn't repeated.
// The same text serves ADD COLUMN and CREATE TABLE.
QString mysqlColumnDefinition(const ColumnDesign& column, bool mariaDB) {
    static const QStringList collatable = {
        QStringLiteral("char"),  QStringLiteral("varchar"),    QStringLiteral("tinytext"),
        QStringLiteral("text"),  QStringLiteral("mediumtext"), QStringLiteral("longtext"),
        QStringLiteral("enum"),  QStringLiteral("set"),        QStringLiteral("character"),
        QStringLiteral("nchar"), QStringLiteral("nvarchar"),   QStringLiteral("national")};
    const QString type = column.type.trimmed();
    const QString base = detail::baseType(type);
    QString text = quoted(column.name) + u' ' + type;
    // COLLATE is valid only for text types, and a type text that already names a collation must
    // not get a second one.
    if (column.collation && collatable.contains(base) && !type.toLower().contains(u"collate")) {
        text += QStringLiteral(" COLLATE ") + *column.collation;
    }
    const std::optional<QString> expression = trimmedText(column.defaultExpression);
    // For a generated column the default field holds the generating expression. Without an
    // expression the column is written as an ordinary one.
    if (column.generated && expression) {
        text += QStringLiteral(" GENERATED ALWAYS AS (") + *expression + QStringLiteral(") ") +
                (*column.generated == ColumnGeneration::stored ? QStringLiteral("STORED")
                                                               : QStringLiteral("VIRTUAL"));
        // MariaDB doesn't accept NOT NULL on a generated column, so it is left out there.
        if (column.isNotNull && !mariaDB) {
            text += QStringLiteral(" NOT NULL");
        }
    } else {
        if (column.isNotNull) {
            text += QStringLiteral(" NOT NULL");
        } else if (base == u"timestamp") {
            // Depending on its settings, the server makes a timestamp NOT NULL unless NULL is
            // written out. Other types are nullable without it.
            text += QStringLiteral(" NULL");
        }
        // An AUTO_INCREMENT column can't have a default, so one left in the design is ignored.
        if (!column.identity && expression) {
            text += QStringLiteral(" DEFAULT ") + defaultValueText(*expression, kDialect);
        }
        if (column.onUpdate && (base == u"timestamp" || base == u"datetime")) {
            text += QStringLiteral(" ON UPDATE ") + *column.onUpdate;
        }
        if (column.identity) {
            text += QStringLiteral(" AUTO_INCREMENT");
        }
    }
    if (column.isInvisible) {
        text += QStringLiteral(" INVISIBLE");
    }
    if (const std::optional<QString> comment = trimmedText(column.comment)) {
        text += QStringLiteral(" COMMENT ") + literal(*comment);
    }
    return text;
}

// FULLTEXT and SPATIAL come before the unique flag, since MySQL has no unique form of either.
// Apart from hash, the method adds nothing after the keys.
QString mysqlIndexDefinition(const IndexDesign& index) {
    const QString method = index.method.toLower();
    QString text = method == u"fulltext"  ? QStringLiteral("FULLTEXT INDEX")
                   : method == u"spatial" ? QStringLiteral("SPATIAL INDEX")
                   : index.isUnique       ? QStringLiteral("UNIQUE INDEX")
                                          : QStringLiteral("INDEX");
    const QString name = index.name.trimmed();
    if (!name.isEmpty()) {
        text += u' ' + quoted(name);
    }
    QStringList keys;
    // Keys are written as they stand, not quoted, so they can carry a prefix length or a
    // direction, as in name(10) DESC. This also means that a name which needs quoting must arrive
    // quoted.
    for (const QString& key : index.keys) {
        if (!key.trimmed().isEmpty()) {
            keys << key.trimmed();
        }
    }
    text += QStringLiteral(" (") + keys.join(QStringLiteral(", ")) + u')';
    if (method == u"hash") {
        text += QStringLiteral(" USING HASH");
    }
    return text;
}

// Collects clauses in a fixed order: drops, changed columns, new columns, new constraints and
// indexes, then comment and name. A set oid or column number marks something the server already
// has; a thing both added and dropped in the draft matches no loop.
QList<Statement> alterMySQL(const TableDesign& original, const TableDesign& draft) {
    // The pointers refer into original.columns, which stays unchanged during the call. Columns are
    // paired by id, so a renamed one still finds its original.
    QHash<QUuid, const ColumnDesign*> originals;
    for (const ColumnDesign& column : original.columns) {
        originals.insert(column.id, &column);
    }
    QStringList clauses;
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (!constraint.isDropped || !constraint.oid) {
            continue;
        }
        switch (constraint.kind) {
        // The primary key is dropped without its name, as a table has only one.
        case ConstraintKind::primaryKey:
            clauses << QStringLiteral("DROP PRIMARY KEY");
            break;
        case ConstraintKind::foreignKey:
            clauses << QStringLiteral("DROP FOREIGN KEY ") + quoted(constraint.name);
            break;
        // A unique constraint is an index in MySQL and is dropped as one.
        case ConstraintKind::unique:
            clauses << QStringLiteral("DROP INDEX ") + quoted(constraint.name);
            break;
        case ConstraintKind::check:
        case ConstraintKind::exclusion:
            clauses << QStringLiteral("DROP CONSTRAINT ") + quoted(constraint.name);
            break;
        }
    }
    for (const IndexDesign& index : draft.indexes) {
        // An index behind a constraint goes with that constraint in the loop above. Dropping it
        // twice would make the whole ALTER TABLE fail.
        if (index.isDropped && index.oid && !index.backsConstraint) {
            clauses << QStringLiteral("DROP INDEX ") + quoted(index.name);
        }
    }
    for (const ColumnDesign& column : draft.columns) {
        if (column.isDropped && column.number) {
            // The draft may have renamed the column before dropping it, but the server knows only
            // the original name.
            clauses << QStringLiteral("DROP COLUMN ") +
                           quoted(originals.value(column.id, &column)->name);
        }
    }
    for (const ColumnDesign& column : draft.columns) {
        if (column.number && !column.isDropped && originals.contains(column.id)) {
            if (std::optional<QString> clause =
                    changedColumnClause(column, *originals.value(column.id), draft.isMariaDB)) {
                clauses << *clause;
            }
        }
    }
    // New columns come before the constraints and indexes below, which may refer to them.
    for (const ColumnDesign& column : draft.columns) {
        if (!column.number && !column.isDropped) {
            clauses << QStringLiteral("ADD COLUMN ") +
                           mysqlColumnDefinition(column, draft.isMariaDB);
        }
    }
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (!constraint.oid && !constraint.isDropped) {
            clauses << QStringLiteral("ADD ") + constraintClause(constraint, kDialect);
        }
    }
    for (const IndexDesign& index : draft.indexes) {
        if (!index.oid && !index.isDropped) {
            clauses << QStringLiteral("ADD ") + mysqlIndexDefinition(index);
        }
    }
    // A removed comment is written as an empty literal, because leaving the clause out would keep
    // the old one.
    if (trimmedText(draft.comment) != trimmedText(original.comment)) {
        clauses << QStringLiteral("COMMENT = ") +
                       literal(trimmedText(draft.comment).value_or(QString()));
    }
    if (draft.name != original.name) {
        // The original schema is named with the new name, so the table stays in its database
        // whichever one is current.
        clauses << QStringLiteral("RENAME TO ") +
                       SQLQuote::qualifiedName(original.schema, draft.name, kDialect);
    }
    // ALTER TABLE without clauses would be pointless, so an unchanged draft gives no statement.
    if (clauses.isEmpty()) {
        return {};
    }
    QList<Statement> list;
    // The table is addressed by its original name, since a rename is itself one of the clauses.
    appendStatement(QStringLiteral("ALTER TABLE ") + original.qualifiedName() +
                        QStringLiteral("\n  ") + clauses.join(QStringLiteral(",\n  ")),
                    Statement::Target::table(), list);
    return list;
}

// Unlike alterMySQL, this ignores oids and column numbers and writes everything not marked as
// dropped, so a design read from an existing table is created in full. Columns, constraints and
// indexes share one comma-separated list inside the parentheses.
QList<Statement> createMySQL(const TableDesign& design) {
    QStringList lines;
    for (const ColumnDesign& column : design.columns) {
        if (!column.isDropped) {
            lines << mysqlColumnDefinition(column, design.isMariaDB);
        }
    }
    for (const ConstraintDesign& constraint : design.constraints) {
        if (!constraint.isDropped) {
            lines << constraintClause(constraint, kDialect);
        }
    }
    for (const IndexDesign& index : design.indexes) {
        if (!index.isDropped) {
            lines << mysqlIndexDefinition(index);
        }
    }
    QString text = QStringLiteral("CREATE TABLE ") + design.qualifiedName() +
                   QStringLiteral(" (\n  ") + lines.join(QStringLiteral(",\n  ")) +
                   QStringLiteral("\n)");
    // A new table has no old comment to clear, so a blank one is simply left out.
    if (const std::optional<QString> comment = trimmedText(design.comment)) {
        text += QStringLiteral(" COMMENT = ") + literal(*comment);
    }
    QList<Statement> list;
    appendStatement(text, Statement::Target::table(), list);
    return list;
}

} // namespace velto::StructureSQL
