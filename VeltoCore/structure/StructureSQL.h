#pragma once

// Table designs made into statements: the statement model every engine's generator
// produces and the structure commit runs, the checks a design passes before any statement
// is made, and the constraint texts the generators and previews share. Every function is
// pure: nothing here fails or reports; what stops a change is a Problem in a list.

#include "VeltoCore/structure/TableDesign.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace velto::StructureSQL {

struct Statement {
    /// The design element a statement changes.
    struct Target {
        enum class Kind { table, column, index, constraint };
        Kind kind = Kind::table;
        QUuid id; ///< null for the table

        static Target table() { return {}; }
        static Target column(QUuid id) { return {Kind::column, id}; }
        static Target index(QUuid id) { return {Kind::index, id}; }
        static Target constraint(QUuid id) { return {Kind::constraint, id}; }
        bool operator==(const Target&) const = default;
    };
    /// When a statement runs: settings before the transaction, the change inside it,
    /// index builds alone after a successful commit, and clean-up whatever happened.
    enum class Phase { beforeTransaction, transaction, afterCommit, cleanup };

    QString sql; ///< for MongoDB a shell command
    Target target;
    Phase phase = Phase::transaction;
    /// Present: a query that must return no rows; its rows fail the commit with this text.
    std::optional<QString> checkFailure;

    bool operator==(const Statement&) const = default;
};

struct Problem {
    Statement::Target target;
    QString message;
    bool isAboutType = false;
    bool operator==(const Problem&) const = default;
};

size_t qHash(const Statement::Target& target, size_t seed = 0);
size_t qHash(const Statement& statement, size_t seed = 0);
size_t qHash(const Problem& problem, size_t seed = 0);

/// The statements that turn `original` into `draft`, in execution order (by the draft's
/// dialect). A change SQLite can't make gives none; problems() says why.
QList<Statement> statements(const TableDesign& original, const TableDesign& draft);
/// The statements that create the design's table.
QList<Statement> createStatements(const TableDesign& design);
/// validationProblems(draft), then for SQLite the reason its change can't be made.
QList<Problem> problems(const TableDesign& original, const TableDesign& draft);
/// What a design lacks before any statement can be made: names, types, index keys,
/// constraint definitions, and names used twice.
QList<Problem> validationProblems(const TableDesign& design);
/// The text that creates the index on the design's table.
QString createIndexSQL(const IndexDesign& index, const TableDesign& design);
/// "CONSTRAINT name definition", or the definition alone when the name is blank.
QString constraintClause(const ConstraintDesign& constraint, SQLDialect dialect);
/// The text that adds the constraint (for SQLite, a note that the table is rebuilt).
QString addConstraintSQL(const ConstraintDesign& constraint, const TableDesign& design);
/// Appends an ordinary transaction statement.
void appendStatement(const QString& sql, Statement::Target target, QList<Statement>& list);

// ---- Default expressions and optional texts ----
/// The text without white space and line breaks at either end; nothing when that leaves
/// nothing (blank text counts as absent).
std::optional<QString> trimmedText(const std::optional<QString>& text);
/// The whole text is one parenthesised group (comments and strings read by the lexer).
bool isParenthesized(const QString& text);
/// The text may follow DEFAULT without parentheses: a string, number, hex or bit string,
/// a keyword value, or (MySQL) a time function call.
bool isPlainLiteral(const QString& text, SQLDialect dialect);
/// What is written after DEFAULT: PostgreSQL takes any expression, the others want
/// parentheses around all but plain literals.
QString defaultValueText(const QString& text, SQLDialect dialect);

// ---- MongoDB: a collection's indexes, as shell commands ----
/// db.getSiblingDB(…).getCollection(…).createIndex({ keys }, { options }).
QString mongoCreateIndex(const IndexDesign& index, const TableDesign& design);
/// Drops of the dropped loaded indexes, then creations of the new ones.
QList<Statement> alterMongo(const TableDesign& original, const TableDesign& draft);
/// createCollection, then each index.
QList<Statement> createMongo(const TableDesign& design);

// ---- MySQL and MariaDB: every change one ALTER TABLE, all or nothing ----
/// A column's text in CREATE TABLE, ADD, MODIFY and CHANGE COLUMN.
QString mysqlColumnDefinition(const ColumnDesign& column, bool mariaDB = false);
/// An index's text inside CREATE TABLE and after ADD.
QString mysqlIndexDefinition(const IndexDesign& index);
/// Nothing when nothing changed, else exactly one statement.
QList<Statement> alterMySQL(const TableDesign& original, const TableDesign& draft);
/// Exactly one CREATE TABLE, indexes inside it.
QList<Statement> createMySQL(const TableDesign& design);

// ---- SQL Server ----
/// " COLLATE name" for character types that don't already carry one; else empty.
QString sqlServerCollateClause(const ColumnDesign& column);
/// A column's text in CREATE TABLE and ADD; with a table, its default is a named constraint.
QString sqlServerColumnDefinition(const ColumnDesign& column,
                                  const std::optional<TableDesign>& table = std::nullopt);
QString sqlServerCreateIndex(const IndexDesign& index, const TableDesign& design);
/// sp_rename's first argument: N'[part].[part]…', every part bracketed.
QString sqlServerRenameObject(const QStringList& parts);
/// The EXEC that adds, updates or drops the MS_Description property of the table or column.
QString sqlServerDescription(const TableDesign& design, const std::optional<QString>& column,
                             const std::optional<QString>& oldComment,
                             const std::optional<QString>& newComment);
/// Appends the drop of the column's default constraint, when its name is known.
void dropSQLServerDefault(const ColumnDesign& column, QList<Statement>& list, const QString& table);
QList<Statement> alterSQLServer(const TableDesign& original, const TableDesign& draft);
QList<Statement> createSQLServer(const TableDesign& design);

// ---- Column definitions and renames ----
/// One column's definition text in the dialect (name, type, then what follows them).
QString columnDefinition(const ColumnDesign& column, SQLDialect dialect);
/// The renames that give `columns` (kept columns in draft order, each with an original in
/// `originals`) their draft names on `table` (quoted). A swap or a chain goes through
/// temporary names velto_rename_1, velto_rename_2, … so no name is ever taken twice.
QList<Statement> renameStatements(const QList<ColumnDesign>& columns,
                                  const QHash<QUuid, ColumnDesign>& originals, const QString& table,
                                  SQLDialect dialect);
/// SQLite's column text, in SQLiteStructure.cpp.
QString sqliteColumnDefinition(const ColumnDesign& column);

// ---- SQLite: renames, added and dropped columns and indexes in place, else a rebuild ----
/// Statements, or the one Problem that stops the change (only a rebuild can give one).
using SQLiteChange = std::variant<QList<Statement>, Problem>;
/// The in-place statements when SQLite can make the change so, else the table's rebuild.
SQLiteChange alterSQLite(const TableDesign& original, const TableDesign& draft);
/// CREATE TABLE without table options, then each index.
QList<Statement> createSQLite(const TableDesign& design);
/// CREATE [UNIQUE] INDEX schema.name ON table (keys as typed); `tableName` replaces the
/// design's name after ON (changes write new indexes against the table's old name).
QString sqliteCreateIndex(const IndexDesign& index, const TableDesign& design,
                          const std::optional<QString>& tableName = std::nullopt);
/// The name made for the unnamed index `indexID`: table, key words, "idx", and a number
/// when another index of the design has that name already.
QString sqliteIndexName(const QUuid& indexID, const TableDesign& design);

namespace detail {
/// The longest run of letters at the start of the trimmed, lower-cased type.
QString baseType(const QString& type);

// Each engine's generator, in its own file.
QList<Statement> postgresStatements(const TableDesign& original, const TableDesign& draft);
QList<Statement> postgresCreateStatements(const TableDesign& design);
QString postgresCreateIndex(const IndexDesign& index, const TableDesign& design);
} // namespace detail

} // namespace velto::StructureSQL
