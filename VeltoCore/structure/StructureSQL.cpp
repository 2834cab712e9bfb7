/*
 * Picks the statement generator for a table design by its dialect and checks designs before any
 * statement is made. statements() and createStatements() hand the work to the engine's generator
 * and give an empty list for Redis. For SQLite, alterSQLite answers with either statements or one
 * Problem: statements() keeps the first, and problems() runs the same call again for the second.
 * An empty list from statements() therefore doesn't say why it's empty, and a caller has to ask
 * problems() as well. The functions share no state, so they may be called in any order.
 */
#include "VeltoCore/structure/StructureSQL.h"

#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>

namespace velto::StructureSQL {

namespace {

using Target = Statement::Target;

// trimmedText gives nothing for text that is only white space, so "  " counts as blank just as ""
// does.
bool isBlank(const QString& text) {
    return !trimmedText(text);
}

QString quotedName(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("”");
}

} // namespace

size_t qHash(const Target& target, size_t seed) {
    return qHashMulti(seed, static_cast<int>(target.kind), target.id);
}

size_t qHash(const Statement& statement, size_t seed) {
    // Whether checkFailure is present is hashed apart from its text: an absent one and a present
    // empty one are unequal, yet value_or below feeds the same empty text for both.
    seed = qHashMulti(seed, statement.sql, qHash(statement.target),
                      static_cast<int>(statement.phase), statement.checkFailure.has_value());
    return qHashMulti(seed, statement.checkFailure.value_or(QString()));
}

size_t qHash(const Problem& problem, size_t seed) {
    return qHashMulti(seed, qHash(problem.target), problem.message, problem.isAboutType);
}

QList<Statement> statements(const TableDesign& original, const TableDesign& draft) {
    switch (draft.dialect) {
    case SQLDialect::postgres:
        return detail::postgresStatements(original, draft);
    case SQLDialect::sqlite: {
        SQLiteChange change = alterSQLite(original, draft);
        // get_if gives null when the variant holds a Problem, so a refused change leaves here as
        // an empty list.
        if (auto* list = std::get_if<QList<Statement>>(&change)) {
            return std::move(*list);
        }
        return {};
    }
    case SQLDialect::mysql:
        return alterMySQL(original, draft);
    case SQLDialect::mongodb:
        return alterMongo(original, draft);
    case SQLDialect::mssql:
        return alterSQLServer(original, draft);
    case SQLDialect::redis:
        return {};
    }
    // Each case above returns, so only a value outside the listed enumerators gets here. With no
    // default label, a compiler that checks enum switches can point out a dialect added without a
    // case.
    return {};
}

QList<Statement> createStatements(const TableDesign& design) {
    switch (design.dialect) {
    case SQLDialect::postgres:
        return detail::postgresCreateStatements(design);
    case SQLDialect::sqlite:
        return createSQLite(design);
    case SQLDialect::mysql:
        return createMySQL(design);
    case SQLDialect::mongodb:
        return createMongo(design);
    case SQLDialect::mssql:
        return createSQLServer(design);
    case SQLDialect::redis:
        return {};
    }
    return {};
}

QList<Problem> problems(const TableDesign& original, const TableDesign& draft) {
    QList<Problem> found = validationProblems(draft);
    if (draft.dialect == SQLDialect::sqlite) {
        // This runs even when validation has already found problems, so alterSQLite has to accept
        // drafts with blank names or types.
        SQLiteChange change = alterSQLite(original, draft);
        if (auto* problem = std::get_if<Problem>(&change)) {
            found.append(std::move(*problem));
        }
    }
    return found;
}

// Collects every problem instead of stopping at the first, so one column can be reported for its
// name and again for its type. Dropped elements are skipped throughout, which lets a draft reuse
// the name of a column it drops.
QList<Problem> validationProblems(const TableDesign& design) {
    QList<Problem> found;
    if (isBlank(design.name)) {
        found.append({Target::table(), QStringLiteral("The table needs a name."), false});
    }

    // Runs after every edit of a wide table: one hash per name, and no regrowth.
    QSet<QString> columnNames;
    columnNames.reserve(design.columns.size());
    for (const ColumnDesign& column : design.columns) {
        if (column.isDropped) {
            continue;
        }
        const QString name = column.name.trimmed();
        // A repeated name leaves the set's size as it was, which shows the duplicate without a
        // second lookup. With "id", "total" and " id ", the third insert keeps the size at 2, so
        // the third column gets the problem and the first stays unmarked.
        const qsizetype before = columnNames.size();
        columnNames.insert(name);
        // Tested before the duplicate check, because the empty name enters the set too: two
        // unnamed columns are each told to have a name, not that they share one.
        if (name.isEmpty()) {
            found.append({Target::column(column.id), QStringLiteral("A column needs a name.")});
        } else if (columnNames.size() == before) {
            found.append({Target::column(column.id), QStringLiteral("Two columns are named ") +
                                                         quotedName(name) + QStringLiteral(".")});
        }
        if (isBlank(column.type)) {
            const QString shown = name.isEmpty() ? QStringLiteral("The new column") : name;
            // The closing true sets isAboutType, which tells this problem apart from a name
            // problem on the same column.
            found.append({Target::column(column.id),
                          quotedName(shown) + QStringLiteral(" needs a type."), true});
        }
    }

    QSet<QString> keyNames; // index names, then key constraint names
    for (const IndexDesign& index : design.indexes) {
        if (index.isDropped) {
            continue;
        }
        // all_of is true for an empty list, so an index without keys is caught along with one
        // whose keys are all blank. Keys "" and "email" pass, since one of them is filled in.
        if (index.isNew() && std::all_of(index.keys.cbegin(), index.keys.cend(),
                                         [](const QString& key) { return isBlank(key); })) {
            found.append(
                {Target::index(index.id), QStringLiteral("An index needs at least one column.")});
        }
        // Unnamed indexes are left out, so several of them don't count as sharing a name.
        if (!index.name.isEmpty()) {
            if (keyNames.contains(index.name)) {
                found.append({Target::index(index.id), QStringLiteral("Two indexes are named ") +
                                                           quotedName(index.name) +
                                                           QStringLiteral(".")});
            } else {
                keyNames.insert(index.name);
            }
        }
    }

    for (const ConstraintDesign& constraint : design.constraints) {
        if (constraint.isDropped || !constraint.isNew()) {
            continue;
        }
        if (isBlank(constraint.definition)) {
            found.append({Target::constraint(constraint.id),
                          QStringLiteral("A constraint needs a definition.")});
        }
        // In PostgreSQL these three kinds are backed by an index named like the constraint, so
        // their names compete with the index names already in keyNames. Other kinds have no such
        // index and aren't compared.
        const bool isKey = constraint.kind == ConstraintKind::primaryKey ||
                           constraint.kind == ConstraintKind::unique ||
                           constraint.kind == ConstraintKind::exclusion;
        if (isKey && !constraint.name.isEmpty()) {
            if (keyNames.contains(constraint.name)) {
                found.append({Target::constraint(constraint.id),
                              QStringLiteral("An index or constraint is already named ") +
                                  quotedName(constraint.name) + QStringLiteral(".")});
            } else {
                keyNames.insert(constraint.name);
            }
        }
    }
    return found;
}

QString createIndexSQL(const IndexDesign& index, const TableDesign& design) {
    switch (design.dialect) {
    case SQLDialect::postgres:
        return detail::postgresCreateIndex(index, design);
    case SQLDialect::sqlite:
        return sqliteCreateIndex(index, design);
    case SQLDialect::mysql:
        return QStringLiteral("ALTER TABLE ") + design.qualifiedName() + QStringLiteral(" ADD ") +
               mysqlIndexDefinition(index);
    case SQLDialect::mongodb:
        return mongoCreateIndex(index, design);
    case SQLDialect::mssql:
        return sqlServerCreateIndex(index, design);
    case SQLDialect::redis:
        return QString();
    }
    return QString();
}

QString constraintClause(const ConstraintDesign& constraint, SQLDialect dialect) {
    const QString definition = constraint.definition.trimmed();
    // Without a name the clause starts at the definition, and the engine names the constraint
    // itself.
    if (isBlank(constraint.name)) {
        return definition;
    }
    return QStringLiteral("CONSTRAINT ") + SQLQuote::identifier(constraint.name, dialect) + u' ' +
           definition;
}

QString addConstraintSQL(const ConstraintDesign& constraint, const TableDesign& design) {
    const QString clause = constraintClause(constraint, design.dialect);
    if (design.dialect == SQLDialect::sqlite) {
        // The line break ends the SQL comment, so the clause stands on its own line. The result is
        // text to read, since a bare constraint clause isn't a statement.
        return QString::fromUtf8(
                   "-- SQLite can’t add a constraint to a table: it’s rebuilt with this one.\n") +
               clause;
    }
    return QStringLiteral("ALTER TABLE ") + design.qualifiedName() + QStringLiteral(" ADD ") +
           clause;
}

// Stops at the first character that isn't a letter: "VARCHAR(255)" gives "varchar", "double
// precision" gives "double" and "int4" gives "int". Text that starts with another character, such
// as "[int]", gives an empty string.
QString detail::baseType(const QString& type) {
    const QString lower = type.trimmed().toLower();
    qsizetype end = 0;
    while (end < lower.size() && lower[end].isLetter()) {
        ++end;
    }
    return lower.left(end);
}

// The statement carries no check query. One that needs another phase or a checkFailure has to be
// built directly.
void appendStatement(const QString& sql, Target target, QList<Statement>& list) {
    list.append(Statement{sql, target, Statement::Phase::transaction, std::nullopt});
}

} // namespace velto::StructureSQL
