#pragma once

// A reader of the CREATE TABLE text that SQLite stores in sqlite_schema. It
// keeps, for every element of the definition list, its exact source text and
// the comments around it, so a rebuild can write untouched parts back byte for
// byte. Pure: no state, no database, safe on any thread.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// One parsed CREATE TABLE statement.
struct SQLiteCreateTable {
    /// The source text of one element of the definition list.
    struct Item {
        QString leading;  ///< comments on the lines before the element, verbatim
        QString body;     ///< first to last significant token, verbatim, no comma
        QString trailing; ///< comments after the element and after its comma on that line
        bool operator==(const Item&) const = default;
    };

    /// One column constraint clause.
    struct Clause {
        enum class Kind {
            primaryKey,
            notNull,
            null,
            unique,
            check,
            defaultValue,
            collate,
            references,
            generated
        };
        Kind kind = Kind::primaryKey;
        std::optional<QString> name;       ///< unquoted CONSTRAINT name
        QString text;                      ///< the clause as written, CONSTRAINT included
        std::optional<QString> expression; ///< check and generated only, trimmed
        bool operator==(const Clause&) const = default;
    };

    struct Column {
        QString name;     ///< unquoted
        QString nameText; ///< exactly as written, quotes or brackets included
        QString type;     ///< the declared type as written; empty when none
        QList<Clause> clauses;
        Item item;

        /// The expression of the first `generated` clause.
        std::optional<QString> generatedExpression() const;
        bool operator==(const Column&) const = default;
    };

    /// One table constraint.
    struct Constraint {
        enum class Kind { primaryKey, unique, check, foreignKey };
        Kind kind = Kind::primaryKey;
        std::optional<QString> name;
        QStringList columns; ///< first name of each element of the first list; empty for check
        std::optional<QString> expression; ///< check only, trimmed
        Item item;
        bool operator==(const Constraint&) const = default;
    };

    /// A CHECK of the table, column or table level, with its name.
    struct Check {
        struct Place {
            enum class Kind { column, table };
            Kind kind = Kind::column;
            int columnIndex = 0;     ///< column: index in `columns`
            int clauseIndex = 0;     ///< column: index in that column's `clauses`
            int constraintIndex = 0; ///< table: index in `constraints`

            static Place column(int columnIndex, int clauseIndex) {
                return {Kind::column, columnIndex, clauseIndex, 0};
            }
            static Place table(int constraintIndex) { return {Kind::table, 0, 0, constraintIndex}; }
            bool operator==(const Place& other) const {
                return kind == other.kind &&
                       (kind == Kind::column
                            ? columnIndex == other.columnIndex && clauseIndex == other.clauseIndex
                            : constraintIndex == other.constraintIndex);
            }
        };
        QString name;
        QString expression;
        Place place;
        bool operator==(const Check&) const = default;
    };

    QList<Column> columns;         ///< in source order; never empty
    QList<Constraint> constraints; ///< in source order, after all columns
    QString options; ///< what follows the list (WITHOUT ROWID, STRICT), trimmed of blanks and ";"

    /// The statement read, or nothing when it is not a CREATE [TEMP] TABLE with a
    /// readable definition list (no message, no partial result).
    static std::optional<SQLiteCreateTable> parse(const QString& sql);
    /// Column checks (columns, then clauses, in order), then table checks; unnamed
    /// ones get a name made from `tableName`, unique among made names in any case.
    QList<Check> checks(const QString& tableName) const;
    /// A CREATE TABLE text, one element a line; `name` is written as given.
    static QString createTableSQL(const QString& name, const QList<Item>& items,
                                  const QString& options);
    /// A CREATE INDEX or CREATE TRIGGER text with `schema` put before the object's
    /// name; unchanged when it is not such a statement, is TEMP, or is qualified.
    static QString qualifyObjectName(const QString& statement, const QString& schema);
    /// Whether a name token of `sql`, unquoted and lower-cased, is in `lowerNames`;
    /// strings and comments never count.
    static bool mentionsAnyName(const QString& sql, const QSet<QString>& lowerNames);
    /// A name token's text without its quotes or brackets; other text unchanged.
    static QString unquotedName(const QString& token);

    bool operator==(const SQLiteCreateTable&) const = default;
};

size_t qHash(const SQLiteCreateTable::Item& item, size_t seed = 0);
size_t qHash(const SQLiteCreateTable::Clause& clause, size_t seed = 0);
size_t qHash(const SQLiteCreateTable::Column& column, size_t seed = 0);
size_t qHash(const SQLiteCreateTable::Constraint& constraint, size_t seed = 0);
size_t qHash(const SQLiteCreateTable::Check::Place& place, size_t seed = 0);
size_t qHash(const SQLiteCreateTable::Check& check, size_t seed = 0);
size_t qHash(const SQLiteCreateTable& table, size_t seed = 0);

} // namespace velto
