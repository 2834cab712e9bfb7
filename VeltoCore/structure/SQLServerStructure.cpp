// SQL Server's structure statements: one small statement per step. A default is a named
// constraint, dropped before a type change and made again after; renames go through
// sp_rename; comments are MS_Description extended properties.

#include "VeltoCore/structure/StructureSQL.h"

#include "sql/SQLQuote.h"

#include <QHash>

namespace velto::StructureSQL {

namespace {

// Turns table designs into T-SQL text, gathered in an ordered list whose statements carry the
// table, column, constraint or index they serve. alterSQLServer matches a draft's columns to the
// loaded ones by id and lists drops first, then column renames, column changes and additions, with
// the table's own rename at the end; createSQLServer writes one CREATE TABLE and then what needs
// the table to exist. Both use the same writers for column definitions, indexes and comments. The
// list has to run in order: statements name the table as it was loaded, but kept columns by their
// draft names once the renames are through.
constexpr SQLDialect kDialect = SQLDialect::mssql;

QString quoted(const QString& name) {
    return SQLQuote::identifier(name, kDialect);
}

QString literal(const QString& text) {
    return SQLQuote::literal(text, kDialect);
}

QString trimmed(const std::optional<QString>& text) {
    return trimmedText(text).value_or(QString());
}

// The parts are joined before quoting, so the result is one identifier: table Orders and column
// Total give DF_Orders_Total. This names defaults being made; a default being dropped goes by the
// name loaded with its column.
QString defaultConstraintName(const QString& table, const QString& column) {
    return quoted(QStringLiteral("DF_") + table + u'_' + column);
}

// Keeps the leading run of letters, digits and underscores, so "created_at DESC" gives created_at
// and "lower(name)" gives lower. A key that starts with a bracket or quote gives an empty stem.
QString keyStem(const QString& key) {
    const QString text = key.trimmed();
    qsizetype end = 0;
    while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == u'_')) {
        ++end;
    }
    return text.left(end);
}

// A unique index on Users over "email" and "created_at DESC" becomes UX_Users_email_created_at.
// Keys with an empty stem add nothing to the name.
QString madeUpIndexName(const IndexDesign& index, const QString& table) {
    QStringList stems;
    for (const QString& key : index.keys) {
        const QString stem = keyStem(key);
        if (!stem.isEmpty()) {
            stems << stem;
        }
    }
    return (index.isUnique ? QStringLiteral("UX") : QStringLiteral("IX")) + u'_' + table + u'_' +
           stems.join(u'_');
}

QString nullability(const ColumnDesign& column) {
    return column.isNotNull ? QStringLiteral("NOT NULL") : QStringLiteral("NULL");
}

using Target = Statement::Target;

} // namespace

// sp_rename reads its first argument as a multi-part name: a dot inside a part would
// split it, so every part is bracketed.
QString sqlServerRenameObject(const QStringList& parts) {
    QStringList bracketed;
    for (const QString& part : parts) {
        // A closing bracket inside a name is doubled so that it can't end the part early: dbo,
        // Orders and a]b join as [dbo].[Orders].[a]]b].
        bracketed << u'[' + QString(part).replace(u']', QStringLiteral("]]")) + u']';
    }
    return SQLQuote::literal(bracketed.join(u'.'), kDialect);
}

// The result is either empty or starts with a space, so callers append it straight after the type.
QString sqlServerCollateClause(const ColumnDesign& column) {
    static const QStringList collatable = {QStringLiteral("char"),  QStringLiteral("varchar"),
                                           QStringLiteral("nchar"), QStringLiteral("nvarchar"),
                                           QStringLiteral("text"),  QStringLiteral("ntext")};
    // SQL Server accepts COLLATE on character types alone, and a type typed with its own COLLATE
    // must not get a second one.
    if (!column.collation || !collatable.contains(detail::baseType(column.type)) ||
        column.type.toLower().contains(u"collate")) {
        return QString();
    }
    return QStringLiteral(" COLLATE ") + *column.collation;
}

QString sqlServerColumnDefinition(const ColumnDesign& column,
                                  const std::optional<TableDesign>& table) {
    QString text = quoted(column.name);
    const QString expression = trimmed(column.defaultExpression);
    // A computed column takes its type from its expression, so this branch returns before type,
    // default and nullability are written: [total] AS (price * qty) PERSISTED. With a blank
    // expression the column is written as an ordinary one.
    if (column.generated && !expression.isEmpty()) {
        text += QStringLiteral(" AS (") + expression + u')';
        if (*column.generated == ColumnGeneration::stored) {
            text += QStringLiteral(" PERSISTED");
        }
        return text;
    }
    text += u' ' + column.type.trimmed() + sqlServerCollateClause(column);
    // SQL Server refuses a default on an identity column, so the expression is left out there.
    if (!column.identity && !expression.isEmpty()) {
        // Without a table there is nothing to build the constraint's name from, and SQL Server
        // makes one up for the default.
        if (table) {
            text +=
                QStringLiteral(" CONSTRAINT ") + defaultConstraintName(table->name, column.name);
        }
        text += QStringLiteral(" DEFAULT ") + expression;
    }
    if (column.identity) {
        text += QStringLiteral(" IDENTITY(1, 1)");
    }
    return text + u' ' + nullability(column);
}

QString sqlServerCreateIndex(const IndexDesign& index, const TableDesign& design) {
    QString text = QStringLiteral("CREATE");
    if (index.isUnique) {
        text += QStringLiteral(" UNIQUE");
    }
    // Other methods add no keyword, which SQL Server takes as a nonclustered index.
    if (index.method.toLower() == u"clustered") {
        text += QStringLiteral(" CLUSTERED");
    }
    const QString name = index.name.trimmed();
    // The design passed in supplies both the ON table and the made-up name, so it must be the one
    // whose name the table bears when the statement runs.
    text += QStringLiteral(" INDEX ") +
            quoted(name.isEmpty() ? madeUpIndexName(index, design.name) : name) +
            QStringLiteral(" ON ") + design.qualifiedName() + QStringLiteral(" (");
    QStringList keys;
    // Keys go in as typed, so a DESC after the column name is kept; blank ones are skipped.
    for (const QString& key : index.keys) {
        if (!key.trimmed().isEmpty()) {
            keys << key.trimmed();
        }
    }
    text += keys.join(QStringLiteral(", ")) + u')';
    const QString predicate = trimmed(index.predicate);
    if (!predicate.isEmpty()) {
        text += QStringLiteral(" WHERE ") + predicate;
    }
    return text;
}

QString sqlServerDescription(const TableDesign& design, const std::optional<QString>& column,
                             const std::optional<QString>& oldComment,
                             const std::optional<QString>& newComment) {
    // The old and new comment choose the procedure: none before means add, both present means
    // update, and a comment taken away means drop. Callers must not pass two empty ones, since
    // that would choose add with no value.
    const QString procedure = !oldComment  ? QStringLiteral("sp_addextendedproperty")
                              : newComment ? QStringLiteral("sp_updateextendedproperty")
                                           : QStringLiteral("sp_dropextendedproperty");
    QStringList arguments = {QStringLiteral("@name = N'MS_Description'")};
    // sp_dropextendedproperty takes no @value, so the argument is written just when there is a new
    // comment.
    if (newComment) {
        arguments << QStringLiteral("@value = ") + literal(*newComment);
    }
    arguments << QStringLiteral("@level0type = N'SCHEMA'")
              << QStringLiteral("@level0name = ") + literal(design.schema)
              << QStringLiteral("@level1type = N'TABLE'")
              << QStringLiteral("@level1name = ") + literal(design.name);
    // Without the level 2 pair the property belongs to the table itself.
    if (column) {
        arguments << QStringLiteral("@level2type = N'COLUMN'")
                  << QStringLiteral("@level2name = ") + literal(*column);
    }
    return QStringLiteral("EXEC sys.") + procedure + u' ' + arguments.join(QStringLiteral(", "));
}

void dropSQLServerDefault(const ColumnDesign& column, QList<Statement>& list,
                          const QString& table) {
    // Adds nothing when the column has no known constraint name, so callers needn't check first.
    if (column.defaultConstraint) {
        appendStatement(QStringLiteral("ALTER TABLE ") + table +
                            QStringLiteral(" DROP CONSTRAINT ") + quoted(*column.defaultConstraint),
                        Target::column(column.id), list);
    }
}

QList<Statement> alterSQLServer(const TableDesign& original, const TableDesign& draft) {
    QList<Statement> list;
    const QString table = original.qualifiedName();
    const QString alter = QStringLiteral("ALTER TABLE ") + table;
    // The pointers refer into original.columns, which stays unchanged for the whole call. Looking
    // up by id still finds a column whose name the draft changed.
    QHash<QUuid, const ColumnDesign*> originals;
    for (const ColumnDesign& column : original.columns) {
        originals.insert(column.id, &column);
    }

    // Constraints and indexes go before columns, because SQL Server won't drop a column that one
    // of them still uses. An oid marks a constraint the database already has; one both added and
    // dropped in the draft yields no statement.
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (constraint.oid && constraint.isDropped) {
            appendStatement(alter + QStringLiteral(" DROP CONSTRAINT ") + quoted(constraint.name),
                            Target::constraint(constraint.id), list);
        }
    }
    for (const IndexDesign& index : draft.indexes) {
        // An index that backs a constraint goes away with that constraint, and SQL Server rejects
        // DROP INDEX on it.
        if (index.oid && index.isDropped && !index.backsConstraint) {
            appendStatement(QStringLiteral("DROP INDEX ") + quoted(index.name) +
                                QStringLiteral(" ON ") + table,
                            Target::index(index.id), list);
        }
    }
    for (const ColumnDesign& column : draft.columns) {
        if (column.number && column.isDropped) {
            // The loaded column gives the name, since the draft may have renamed the column before
            // dropping it and no rename has run at this point.
            const ColumnDesign& loaded = *originals.value(column.id, &column);
            // A default is a constraint bound to the column and would block DROP COLUMN.
            dropSQLServerDefault(loaded, list, table);
            appendStatement(alter + QStringLiteral(" DROP COLUMN ") + quoted(loaded.name),
                            Target::column(column.id), list);
        }
    }

    QList<std::pair<const ColumnDesign*, const ColumnDesign*>> compared; // draft, original
    for (const ColumnDesign& column : draft.columns) {
        if (column.number && !column.isDropped && originals.contains(column.id)) {
            compared.append(std::make_pair(&column, originals.value(column.id)));
        }
    }
    // The renames are all listed before other changes to kept columns, so the statements after
    // this loop can use d->name.
    for (const auto& [d, o] : compared) {
        if (d->name != o->name) {
            // The new name is passed as plain text without brackets, because sp_rename would make
            // them part of the name.
            appendStatement(QStringLiteral("EXEC sp_rename ") +
                                sqlServerRenameObject({original.schema, original.name, o->name}) +
                                QStringLiteral(", ") + literal(d->name) +
                                QStringLiteral(", 'COLUMN'"),
                            Target::column(d->id), list);
        }
    }
    for (const auto& [d, o] : compared) {
        const bool typeChanged = d->type.trimmed() != o->type.trimmed();
        const bool nullabilityChanged = d->isNotNull != o->isNotNull;
        const std::optional<QString> newDefault = trimmedText(d->defaultExpression);
        const std::optional<QString> oldDefault = trimmedText(o->defaultExpression);
        const bool defaultChanged = newDefault != oldDefault;
        const bool plain = d->isPlain();
        // A bound default blocks a type change, so it goes even when its own text is unchanged:
        // int with default 0 turned into bigint gives a drop, an ALTER COLUMN and the same default
        // added again.
        if (oldDefault && (typeChanged || (plain && defaultChanged))) {
            dropSQLServerDefault(*o, list, table);
        }
        if (typeChanged || nullabilityChanged) {
            // ALTER COLUMN states the whole column: a COLLATE left out would reset the text to the
            // database's default collation, and a NOT NULL left out could make the column
            // nullable.
            appendStatement(alter + QStringLiteral(" ALTER COLUMN ") + quoted(d->name) + u' ' +
                                d->type.trimmed() + sqlServerCollateClause(*d) + u' ' +
                                nullability(*d),
                            Target::column(d->id), list);
        }
        // Covers a default that is new, changed or taken off above for a type change. When the
        // draft has cleared the default, the drop is all that happens.
        if (plain && newDefault && (!oldDefault || defaultChanged || typeChanged)) {
            appendStatement(alter + QStringLiteral(" ADD CONSTRAINT ") +
                                defaultConstraintName(draft.name, d->name) +
                                QStringLiteral(" DEFAULT ") + *newDefault +
                                QStringLiteral(" FOR ") + quoted(d->name),
                            Target::column(d->id), list);
        }
        const std::optional<QString> newComment = trimmedText(d->comment);
        const std::optional<QString> oldComment = trimmedText(o->comment);
        if (newComment != oldComment) {
            // The table still has its loaded name here while the column already has its new one,
            // hence original together with d->name.
            appendStatement(sqlServerDescription(original, d->name, oldComment, newComment),
                            Target::column(d->id), list);
        }
    }

    for (const ColumnDesign& column : draft.columns) {
        if (column.number || column.isDropped) {
            continue;
        }
        // Passing the draft puts the table's coming name into the default's constraint name, the
        // same as for kept columns.
        appendStatement(alter + QStringLiteral(" ADD ") + sqlServerColumnDefinition(column, draft),
                        Target::column(column.id), list);
        if (const std::optional<QString> comment = trimmedText(column.comment)) {
            appendStatement(sqlServerDescription(original, column.name, std::nullopt, comment),
                            Target::column(column.id), list);
        }
    }
    // New constraints and indexes follow the new columns because they may refer to them.
    for (const ConstraintDesign& constraint : draft.constraints) {
        if (!constraint.oid && !constraint.isDropped) {
            appendStatement(alter + QStringLiteral(" ADD ") +
                                constraintClause(constraint, kDialect),
                            Target::constraint(constraint.id), list);
        }
    }
    for (const IndexDesign& index : draft.indexes) {
        if (!index.oid && !index.isDropped) {
            // The loaded design is passed because the table has not been renamed yet.
            appendStatement(sqlServerCreateIndex(index, original), Target::index(index.id), list);
        }
    }
    const std::optional<QString> newComment = trimmedText(draft.comment);
    const std::optional<QString> oldComment = trimmedText(original.comment);
    if (newComment != oldComment) {
        appendStatement(sqlServerDescription(original, std::nullopt, oldComment, newComment),
                        Target::table(), list);
    }
    // This has to stay last: the statements before it address the table by its loaded name.
    if (draft.name != original.name) {
        appendStatement(QStringLiteral("EXEC sp_rename ") +
                            sqlServerRenameObject({original.schema, original.name}) +
                            QStringLiteral(", ") + literal(draft.name),
                        Target::table(), list);
    }
    return list;
}

QList<Statement> createSQLServer(const TableDesign& design) {
    QStringList lines;
    for (const ColumnDesign& column : design.columns) {
        if (!column.isDropped) {
            lines << QStringLiteral("  ") + sqlServerColumnDefinition(column, design);
        }
    }
    for (const ConstraintDesign& constraint : design.constraints) {
        if (!constraint.isDropped) {
            lines << QStringLiteral("  ") + constraintClause(constraint, kDialect);
        }
    }
    QList<Statement> list;
    appendStatement(QStringLiteral("CREATE TABLE ") + design.qualifiedName() +
                        QStringLiteral(" (\n") + lines.join(QStringLiteral(",\n")) +
                        QStringLiteral("\n)"),
                    Target::table(), list);
    // Indexes, and the comments below them, are separate statements that need the table to exist,
    // so they follow the CREATE TABLE.
    for (const IndexDesign& index : design.indexes) {
        if (!index.isDropped) {
            appendStatement(sqlServerCreateIndex(index, design), Target::index(index.id), list);
        }
    }
    if (const std::optional<QString> comment = trimmedText(design.comment)) {
        appendStatement(sqlServerDescription(design, std::nullopt, std::nullopt, comment),
                        Target::table(), list);
    }
    // Columns come with no old comment, so sqlServerDescription picks sp_addextendedproperty for
    // each one that has text.
    for (const ColumnDesign& column : design.columns) {
        if (column.isDropped) {
            continue;
        }
        if (const std::optional<QString> comment = trimmedText(column.comment)) {
            appendStatement(sqlServerDescription(design, column.name, std::nullopt, comment),
                            Target::column(column.id), list);
        }
    }
    return list;
}

} // namespace velto::StructureSQL
