// SQLite's structure statements. ALTER TABLE there renames a table or a column and adds
// or drops a column, nothing more; every other change rebuilds the table (SQLiteRebuild.cpp).

#include "VeltoCore/structure/SQLiteRebuild.h"

#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>

namespace velto::StructureSQL {

namespace {

using Target = Statement::Target;

QString q(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::sqlite);
}

bool isBlank(const std::optional<QString>& text) {
    return !trimmedText(text);
}

// Takes a whole code point rather than a QChar, so a letter outside the 16-bit range is recognised
// as a letter and not seen as two surrogates.
bool isNameCharacter(char32_t c) {
    return QChar::isLetter(c) || QChar::isDigit(c) || c == U'_';
}

// The first run of letters, digits and underscores in a key text; empty when none.
QString firstWord(const QString& key) {
    // For example `lower(email) DESC` gives `lower`, and `"first name"` gives `first`, because the
    // opening quote is skipped and the space ends the run.
    const QList<uint> points = key.toUcs4();
    qsizetype start = 0;
    while (start < points.size() && !isNameCharacter(points[start])) {
        ++start;
    }
    qsizetype end = start;
    while (end < points.size() && isNameCharacter(points[end])) {
        ++end;
    }
    const QList<uint> run = points.mid(start, end - start);
    // The explicit size is needed because the run has no terminating zero; a size of 0 gives the
    // empty string that sqliteIndexName tests for.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(run.constData()), run.size());
}

// Decides whether a kept column differs in something ALTER TABLE can't express. A plain column
// that differs only in its name returns false, and alterSQLite then renames it in place.
bool needsRebuild(const ColumnDesign& column, const ColumnDesign& original) {
    // Types are compared trimmed but case-sensitively: `INT ` against `INT` is no change, while
    // `int` against `INT` forces a rebuild. A conversion forces one even when type and nullability
    // are the same, since only a rebuild copies the rows.
    if (column.type.trimmed() != original.type.trimmed() ||
        column.isNotNull != original.isNotNull || !isBlank(column.conversion)) {
        return true;
    }
    // An identity or generated column's default slot holds no default to compare.
    return column.isPlain() &&
           trimmedText(column.defaultExpression) != trimmedText(original.defaultExpression);
}

// Mirrors the limits SQLite puts on ADD COLUMN. A false result sends the whole draft to the
// rebuild, not just this column.
bool canBeAddedInPlace(const ColumnDesign& column) {
    if (!column.isPlain()) {
        return false;
    }
    const std::optional<QString> value = trimmedText(column.defaultExpression);
    if (!value) {
        // Without a default the existing rows read NULL in the new column, so it must allow NULL.
        return !column.isNotNull;
    }
    // ADD COLUMN wants a constant default, and a NOT NULL one that isn't NULL.
    const QString upper = value->toUpper();
    // These keywords look like constants but are evaluated when a row is written, and ADD COLUMN
    // refuses them as defaults.
    if (upper == u"CURRENT_TIME" || upper == u"CURRENT_DATE" || upper == u"CURRENT_TIMESTAMP") {
        return false;
    }
    if (column.isNotNull && upper == u"NULL") {
        return false;
    }
    // A default such as `(1 + 2)` is turned down here even though CREATE TABLE accepts it, because
    // ADD COLUMN may refuse a parenthesized expression.
    return isPlainLiteral(*value, SQLDialect::sqlite) && !isParenthesized(*value);
}

// The inequality picks out two of four cases: new and kept (true, false), and loaded and dropped
// (false, true). A constraint added and then dropped within the draft cancels out (true, true),
// and a loaded one that stays gives (false, false).
bool constraintsChange(const TableDesign& draft) {
    return std::any_of(draft.constraints.cbegin(), draft.constraints.cend(),
                       [](const ConstraintDesign& c) { return c.isNew() != c.isDropped; });
}

// SQLite refuses to drop a column that an index, a constraint or a generated column still uses, so
// any such use means a rebuild. The search runs over the loaded table, not the draft: an index
// that the draft drops as well still counts.
bool droppedColumnInUse(const ColumnDesign& dropped, const TableDesign& original,
                        const std::optional<SQLiteCreateTable>& parsed) {
    const qint16 number = dropped.number.value_or(0);
    for (const IndexDesign& index : original.indexes) {
        if (index.columnNumbers.contains(number)) {
            return true;
        }
    }
    for (const ConstraintDesign& constraint : original.constraints) {
        if (constraint.columnNumbers.contains(number)) {
            return true;
        }
    }
    if (parsed) {
        // Lower-cased because SQLite matches column names without regard to case.
        const QSet<QString> names{dropped.name.toLower()};
        for (const SQLiteCreateTable::Column& column : parsed->columns) {
            for (const SQLiteCreateTable::Clause& clause : column.clauses) {
                if (clause.kind == SQLiteCreateTable::Clause::Kind::generated &&
                    SQLiteCreateTable::mentionsAnyName(clause.expression.value_or(QString()),
                                                       names)) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

// Builds the text shared by CREATE TABLE and ADD COLUMN. A generated column keeps its expression
// in the default slot: `total`, `INTEGER`, `a * b`, stored and not null becomes `total INTEGER
// GENERATED ALWAYS AS (a * b) STORED NOT NULL`, with the name quoted as needed. An identity
// column's default slot is left out.
QString sqliteColumnDefinition(const ColumnDesign& column) {
    QString text = q(column.name);
    const QString type = column.type.trimmed();
    // SQLite allows a column without a type, so an empty one adds nothing, not even a space.
    if (!type.isEmpty()) {
        text += u' ' + type;
    }
    const std::optional<QString> expression = trimmedText(column.defaultExpression);
    if (column.generated && expression) {
        text += QStringLiteral(" GENERATED ALWAYS AS (") + *expression + QStringLiteral(") ") +
                (*column.generated == ColumnGeneration::stored ? QStringLiteral("STORED")
                                                               : QStringLiteral("VIRTUAL"));
    } else if (!column.identity && expression) {
        text += QStringLiteral(" DEFAULT ") + defaultValueText(*expression, SQLDialect::sqlite);
    }
    if (column.isNotNull) {
        text += QStringLiteral(" NOT NULL");
    }
    return text;
}

// Works out the name of an unnamed index by naming all unnamed ones in design order until it
// reaches the one asked for. The same design therefore gives the same name on each call, and two
// unnamed indexes on the same key don't collide.
QString sqliteIndexName(const QUuid& indexID, const TableDesign& design) {
    // Explicit names are collected first, so a generated name yields to them wherever they stand
    // in the list. Dropped indexes count too, which keeps their names from being reused. Lower
    // case is used because SQLite compares index names without case.
    QSet<QString> taken;
    for (const IndexDesign& index : design.indexes) {
        const QString name = index.name.trimmed();
        if (!name.isEmpty()) {
            taken.insert(name.toLower());
        }
    }
    for (const IndexDesign& index : design.indexes) {
        if (!index.name.trimmed().isEmpty()) {
            continue;
        }
        QStringList words{design.name};
        for (const QString& key : index.keys) {
            const QString word = firstWord(key);
            if (!word.isEmpty()) {
                words << word;
            }
        }
        words << QStringLiteral("idx");
        const QString base = words.join(u'_');
        QString chosen = base;
        // The first try carries no number. For table `users` and key `email` it is
        // `users_email_idx`; if that is taken, the next is `users_email_idx1`, then
        // `users_email_idx2`.
        for (int n = 1; taken.contains(chosen.toLower()); ++n) {
            chosen = base + QString::number(n);
        }
        taken.insert(chosen.toLower());
        if (index.id == indexID) {
            return chosen;
        }
    }
    // Reached when the id belongs to no unnamed index of this design; no check for a clash is made
    // here.
    return design.name + QStringLiteral("_idx");
}

// The name after ON can be overridden through tableName, while a generated index name still comes
// from design.name. This lets an index be created on a table that currently goes by another name.
QString sqliteCreateIndex(const IndexDesign& index, const TableDesign& design,
                          const std::optional<QString>& tableName) {
    QString name = index.name.trimmed();
    if (name.isEmpty()) {
        name = sqliteIndexName(index.id, design);
    }
    QStringList keys;
    for (const QString& key : index.keys) {
        const QString trimmed = key.trimmed();
        if (!trimmed.isEmpty()) {
            keys << trimmed;
        }
    }
    // In SQLite the schema belongs to the index name; the table after ON must stand without one.
    QString text = QString(index.isUnique ? QStringLiteral("CREATE UNIQUE INDEX ")
                                          : QStringLiteral("CREATE INDEX ")) +
                   q(design.schema) + u'.' + q(name) + QStringLiteral(" ON ") +
                   q(tableName.value_or(design.name)) + QStringLiteral(" (") +
                   keys.join(QStringLiteral(", ")) + u')';
    if (const std::optional<QString> predicate = trimmedText(index.predicate)) {
        text += QStringLiteral(" WHERE ") + *predicate;
    }
    return text;
}

// The table statement goes first because the index statements refer to the table. Columns and
// constraints share one list of lines, columns ahead of constraints as SQLite's grammar demands,
// so the commas come out right whichever of them are skipped.
QList<Statement> createSQLite(const TableDesign& design) {
    QStringList lines;
    for (const ColumnDesign& column : design.columns) {
        if (!column.isDropped) {
            lines << QStringLiteral("  ") + sqliteColumnDefinition(column);
        }
    }
    for (const ConstraintDesign& constraint : design.constraints) {
        if (!constraint.isDropped) {
            lines << QStringLiteral("  ") + constraintClause(constraint, SQLDialect::sqlite);
        }
    }
    QList<Statement> list;
    // Named as every generator names a table: one in main goes bare, and the new-table
    // preview shows what runs.
    appendStatement(QStringLiteral("CREATE TABLE ") + design.qualifiedName() +
                        QStringLiteral(" (\n") + lines.join(QStringLiteral(",\n")) +
                        QStringLiteral("\n)"),
                    Target::table(), list);
    for (const IndexDesign& index : design.indexes) {
        if (!index.isDropped) {
            appendStatement(sqliteCreateIndex(index, design), Target::index(index.id), list);
        }
    }
    return list;
}

// Matches columns by id and not by name, so a renamed column counts as modified rather than as one
// dropped and one added. Unchanged columns land in no list but can still be found in originals.
detail::SQLiteColumnClasses detail::sqliteColumnClasses(const TableDesign& original,
                                                        const TableDesign& draft) {
    SQLiteColumnClasses classes;
    for (const ColumnDesign& column : original.columns) {
        classes.originals.insert(column.id, column);
    }
    for (const ColumnDesign& column : draft.columns) {
        // A column without a number was not loaded from the database. If it is also dropped, it
        // never existed there and needs no statement.
        if (!column.number) {
            if (!column.isDropped) {
                classes.added.append(column);
            }
            continue;
        }
        const auto before = classes.originals.constFind(column.id);
        Q_ASSERT(before != classes.originals.cend());
        if (before == classes.originals.cend()) {
            continue; // a numbered column the table never had: nothing to change
        }
        if (column.isDropped) {
            // The loaded column is taken, not the draft's, so DROP COLUMN uses the name the
            // database knows even if the draft renamed the column before dropping it.
            classes.dropped.append(*before);
        } else if (!(column == *before)) {
            classes.modified.append(column);
        }
    }
    return classes;
}

// Tries to express the draft as ALTER TABLE and index statements, and hands everything to the
// rebuild as soon as one change doesn't fit. The in-place order matters: each step relies on the
// names left by the ones before it.
SQLiteChange alterSQLite(const TableDesign& original, const TableDesign& draft) {
    const detail::SQLiteColumnClasses classes = detail::sqliteColumnClasses(original, draft);
    std::optional<SQLiteCreateTable> parsed;
    if (original.sqlite) {
        parsed = SQLiteCreateTable::parse(original.sqlite->createStatement);
    }

    bool inPlace = !constraintsChange(draft);
    for (const ColumnDesign& column : classes.modified) {
        inPlace = inPlace && !needsRebuild(column, classes.originals.value(column.id));
    }
    for (const ColumnDesign& column : classes.dropped) {
        inPlace = inPlace && !droppedColumnInUse(column, original, parsed);
    }
    for (const ColumnDesign& column : classes.added) {
        inPlace = inPlace && canBeAddedInPlace(column);
    }
    if (!inPlace) {
        return detail::sqliteRebuild(original, draft, classes, parsed);
    }

    // The loaded name serves all the statements below, since the table itself is renamed last.
    const QString table = q(original.schema) + u'.' + q(original.name);
    QList<Statement> list;
    for (const IndexDesign& index : draft.indexes) {
        // Only an index that exists in the database can be dropped, and one that backs a
        // constraint goes with its constraint, as SQLite refuses DROP INDEX for it.
        if (index.isDropped && index.oid && !index.backsConstraint) {
            appendStatement(QStringLiteral("DROP INDEX ") + q(original.schema) + u'.' +
                                q(index.name),
                            Target::index(index.id), list);
        }
    }
    // Dropping before renaming and adding frees names: with `code` dropped, `sku` can be renamed
    // to `code` in the same draft.
    for (const ColumnDesign& column : classes.dropped) {
        appendStatement(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP COLUMN ") +
                            q(column.name),
                        Target::column(column.id), list);
    }
    list += renameStatements(classes.modified, classes.originals, table, SQLDialect::sqlite);
    for (const ColumnDesign& column : classes.added) {
        appendStatement(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") +
                            sqliteColumnDefinition(column),
                        Target::column(column.id), list);
    }
    // Comes after the column changes because the keys may name added or renamed columns. The draft
    // supplies a generated index name, while ON needs original.name as the table still has it.
    for (const IndexDesign& index : draft.indexes) {
        if (index.isNew() && !index.isDropped) {
            appendStatement(sqliteCreateIndex(index, draft, original.name), Target::index(index.id),
                            list);
        }
    }
    if (draft.name != original.name) {
        appendStatement(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" RENAME TO ") +
                            q(draft.name),
                        Target::table(), list);
    }
    return list;
}

} // namespace velto::StructureSQL
