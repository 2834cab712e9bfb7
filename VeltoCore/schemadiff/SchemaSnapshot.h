#pragma once

// The structure of some schemas of one PostgreSQL database at one moment: both sides of a
// schema comparison. Plain values: objects refer to each other only by names held in
// strings (a table's partitionOf, a sequence's ownedBy, a view's dependsOn).
//
// Equality and hashing cover every field. Texts compare as Unicode texts, so canonically
// equivalent spellings (a precomposed letter and its decomposed form) are equal and hash
// alike; nothing is case-folded or trimmed. Lists compare in order.

#include "ClientCore/PGError.h"
#include "ClientCore/PGStatementResult.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

namespace velto {

class DatabaseConnection;

namespace snapshot_detail {
/// The text in its NFC form; texts that can hold nothing to compose come back as they are.
QString canonical(const QString& text);
bool same(const QString& a, const QString& b);
size_t hashOf(const QString& text, size_t seed);
bool same(const QDateTime& a, const QDateTime& b);
size_t hashOf(const QDateTime& value, size_t seed);

template <typename T>
bool same(const T& a, const T& b);
template <typename T>
size_t hashOf(const T& value, size_t seed);

template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || same(*a, *b);
}
template <typename T>
bool same(const QList<T>& a, const QList<T>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}
bool same(const QMap<QString, std::optional<QString>>& a,
          const QMap<QString, std::optional<QString>>& b);
size_t hashOf(const QMap<QString, std::optional<QString>>& map, size_t seed);

template <typename T>
size_t hashOf(const std::optional<T>& value, size_t seed) {
    seed = qHashMulti(seed, value.has_value());
    return value ? hashOf(*value, seed) : seed;
}
template <typename T>
size_t hashOf(const QList<T>& values, size_t seed) {
    seed = qHashMulti(seed, values.size());
    for (const auto& value : values) {
        seed = hashOf(value, seed);
    }
    return seed;
}

template <typename T>
bool same(const T& a, const T& b) {
    if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
        return a == b;
    } else {
        // A snapshot struct: field by field.
        return std::apply(
            [&](const auto&... left) {
                return std::apply([&](const auto&... right) { return (same(left, right) && ...); },
                                  b.fields());
            },
            a.fields());
    }
}
template <typename T>
size_t hashOf(const T& value, size_t seed) {
    if constexpr (std::is_enum_v<T>) {
        return qHashMulti(seed, static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return qHashMulti(seed, value);
    } else {
        std::apply([&](const auto&... field) { ((seed = hashOf(field, seed)), ...); },
                   value.fields());
        return seed;
    }
}
} // namespace snapshot_detail

/// Equality and qHash for a snapshot struct, from its fields().
#define VELTO_SNAPSHOT_VALUE(Type)                                                                 \
    bool operator==(const Type& other) const {                                                     \
        return snapshot_detail::same(*this, other);                                                \
    }                                                                                              \
    friend size_t qHash(const Type& value, size_t seed = 0) {                                      \
        return snapshot_detail::hashOf(value, seed);                                               \
    }

struct SchemaSnapshot {
    struct Extension {
        QString name;
        QString version;
        QString schema; ///< where the extension's objects live

        auto fields() const { return std::tie(name, version, schema); }
        VELTO_SNAPSHOT_VALUE(Extension)
    };

    struct UserType {
        enum class Kind { enumeration, domain, composite, range };

        QString schema;
        QString name;
        Kind kind = Kind::enumeration;
        QStringList labels;                       ///< enumeration labels in defined order
        std::optional<QString> baseType;          ///< domain: base type; range: subtype
        bool notNull = false;                     ///< domain declared NOT NULL
        std::optional<QString> defaultExpression; ///< domain default
        QList<QStringList> checks;                ///< domain checks: (name, definition), by name
        QList<QStringList> attributes;            ///< composite: (name, type), in attribute order
        std::optional<QString> comment;

        /// postgresIdentifier(schema).postgresIdentifier(name).
        QString qualifiedName() const;

        auto fields() const {
            return std::tie(schema, name, kind, labels, baseType, notNull, defaultExpression,
                            checks, attributes, comment);
        }
        VELTO_SNAPSHOT_VALUE(UserType)
    };

    struct Sequence {
        QString schema;
        QString name;
        QString type;
        QString start; ///< the parameters as decimal numbers in text form
        QString increment;
        QString minimum;
        QString maximum;
        QString cache;
        bool cycles = false;
        std::optional<QString> ownedBy; ///< "schema"."table"."column", server-quoted
        std::optional<QString> comment;

        QString qualifiedName() const;

        auto fields() const {
            return std::tie(schema, name, type, start, increment, minimum, maximum, cache, cycles,
                            ownedBy, comment);
        }
        VELTO_SNAPSHOT_VALUE(Sequence)
    };

    struct Column {
        QString name;
        QString type; ///< formatted type with its modifiers
        bool notNull = false;
        std::optional<QString> defaultExpression; ///< for a generated column, its expression
        std::optional<ColumnIdentity> identity;
        std::optional<ColumnGeneration> generated;
        std::optional<QString> collation; ///< only when not the type's default
        std::optional<QString> comment;

        auto fields() const {
            return std::tie(name, type, notNull, defaultExpression, identity, generated, collation,
                            comment);
        }
        VELTO_SNAPSHOT_VALUE(Column)
    };

    struct Constraint {
        QString name;
        ConstraintKind kind = ConstraintKind::primaryKey;
        QString definition; ///< the clause without the name

        auto fields() const { return std::tie(name, kind, definition); }
        VELTO_SNAPSHOT_VALUE(Constraint)
    };

    struct Index {
        QString name;
        QString definition; ///< the whole CREATE INDEX statement

        /// The definition with " INDEX <quoted name> ON " made " INDEX ON ", so two indexes
        /// compare regardless of their names; unchanged when the name is quoted otherwise.
        QString definitionWithoutName() const;

        auto fields() const { return std::tie(name, definition); }
        VELTO_SNAPSHOT_VALUE(Index)
    };

    struct Trigger {
        QString name;
        QString definition;  ///< the whole CREATE TRIGGER statement
        bool enabled = true; ///< false only when disabled

        auto fields() const { return std::tie(name, definition, enabled); }
        VELTO_SNAPSHOT_VALUE(Trigger)
    };

    struct Policy {
        QString name;
        QString command; ///< "ALL", "SELECT", "INSERT", "UPDATE" or "DELETE"
        bool permissive = true;
        QStringList roles;             ///< ascending; the public pseudo-role as "PUBLIC"
        std::optional<QString> using_; ///< USING expression ("using" in the file)
        std::optional<QString> withCheck;

        auto fields() const {
            return std::tie(name, command, permissive, roles, using_, withCheck);
        }
        VELTO_SNAPSHOT_VALUE(Policy)
    };

    /// Tables and views alike.
    struct Table {
        enum class Kind { table, partitioned, view, materializedView };

        QString schema;
        QString name;
        Kind kind = Kind::table;
        bool unlogged = false;
        QList<Column> columns;         ///< in column-number order
        QList<Constraint> constraints; ///< its own, by name
        QList<Index> indexes;          ///< those backing no constraint, by name
        QList<Trigger> triggers;       ///< user triggers, by name
        QList<Policy> policies;        ///< by name
        bool rowSecurity = false;
        bool forceRowSecurity = false;
        std::optional<QString> partitionKey;
        std::optional<QString> partitionOf; ///< the parent, "schema"."name" server-quoted
        std::optional<QString> partitionBound;
        std::optional<QString> viewDefinition;
        QStringList options; ///< storage parameters as name=value
        std::optional<QString> comment;
        /// Held under ACCESS EXCLUSIVE when taken: its server-rendered texts were not read.
        bool locked = false;
        QStringList dependsOn; ///< views: relations their rules use, server-quoted, ascending

        QString qualifiedName() const;
        /// True for `view` and `materializedView`.
        bool isView() const { return kind == Kind::view || kind == Kind::materializedView; }

        auto fields() const {
            return std::tie(schema, name, kind, unlogged, columns, constraints, indexes, triggers,
                            policies, rowSecurity, forceRowSecurity, partitionKey, partitionOf,
                            partitionBound, viewDefinition, options, comment, locked, dependsOn);
        }
        VELTO_SNAPSHOT_VALUE(Table)
    };

    /// Functions (window functions included) and procedures.
    struct Function {
        QString schema;
        QString name;
        QString arguments; ///< identity arguments without parentheses
        bool isProcedure = false;
        std::optional<QString> result; ///< absent for procedures
        QString definition;            ///< the whole CREATE OR REPLACE statement
        std::optional<QString> comment;

        QString qualifiedName() const;
        /// qualifiedName(arguments): tells a function from its overloads.
        QString signature() const;

        auto fields() const {
            return std::tie(schema, name, arguments, isProcedure, result, definition, comment);
        }
        VELTO_SNAPSHOT_VALUE(Function)
    };

    int64_t serverVersion = 0; ///< 0 when the connection reports none
    QString database;          ///< empty when the connection reports none
    QDateTime takenAt;
    QMap<QString, std::optional<QString>> schemas; ///< schema name to comment
    QList<Extension> extensions;                   ///< by name
    QList<UserType> types;                         ///< by schema, then name
    QList<Sequence> sequences;                     ///< by schema, then name
    QList<Table> tables;                           ///< by schema, then name
    QList<Function> functions;                     ///< by schema, name, then arguments

    SchemaSnapshot() = default;
    /// The five object lists start empty.
    SchemaSnapshot(int64_t serverVersion, QString database, QDateTime takenAt,
                   QMap<QString, std::optional<QString>> schemas);

    /// A JSON array of arrays of strings as lists of texts; anything else gives an empty list.
    static QList<QStringList> parseStringLists(const std::optional<QString>& text);

    // The snapshot file: one JSON object, members sorted case-insensitively with digit runs
    // by value, absent optionals left out, takenAt in whole seconds UTC.

    /// The bytes of the snapshot file; never fails.
    QByteArray encodeFile() const;
    /// What decoding may cost in memory: 2 GB.
    static constexpr int64_t kDecodeBudget = int64_t(2) << 30;
    /// Decodes the bytes of a snapshot file strictly, or throws `unreadableFileError`. A file
    /// whose decoding would cost more than `budget` bytes is refused first, by a count that
    /// builds nothing: "“x.json” is too large to read: it would take more than 2 GB of memory.".
    static SchemaSnapshot decodeFile(const QByteArray& data, const QString& fileName,
                                     int64_t budget = kDecodeBudget);
    /// Writes the file atomically (a temporary file moved into place), so an existing file is
    /// kept or wholly replaced; throws an internal PGError with the file system's description.
    void writeFile(const QString& path) const;
    /// Reads and decodes the whole file; a FIFO, device or folder is refused without
    /// waiting, a file over 1 GB by its size before anything is read ("“x.json” is too large
    /// to read: it is larger than 1 GB."), and any failure but those two and the budget's is
    /// `unreadableFileError` of its name.
    static SchemaSnapshot readFile(const QString& path);
    // Reading a live database (PostgreSQL), on a connection opened for the purpose
    // (SnapshotConnection): empty search path, read-only, 5 s lock timeout.

    /// The user schemas of the connected database, ascending; the query's error passes on.
    static QCoro::Task<QStringList> schemaNames(std::shared_ptr<DatabaseConnection> connection);
    /// The named schemas (missing ones and an empty list are no error) in one round trip of
    /// twelve statements, retried on transient catalog errors. A relation under ACCESS
    /// EXCLUSIVE comes out `locked`, its server-rendered texts unread. Throws the query's error,
    /// or an internal one when the reply does not hold twelve results.
    static QCoro::Task<SchemaSnapshot> take(std::shared_ptr<DatabaseConnection> connection,
                                            QStringList schemas);
    /// The statement of `schemaNames`.
    static QString schemaNamesSQL();
    /// The batch of `take` exactly as sent; `serverVersion` absent without session facts.
    static QString takeSQL(const QStringList& schemas, std::optional<int64_t> serverVersion);
    /// Builds the snapshot from the twelve replies; pure, never blocks.
    static SchemaSnapshot fromReplies(const QList<PGStatementResult>& results,
                                      int64_t serverVersion, QString database, QDateTime takenAt);

    /// The name a save offers: display name (through FileNames::safeFileName), a space, the
    /// UTC day as 2026-03-01, ".json".
    static QString suggestedFileName(const QString& displayName, const QDateTime& now);
    /// Internal: "“x.json” isn’t a schema snapshot saved by Velto." (the file's last component).
    static PGError unreadableFileError(const QString& fileName);
    /// The member order of the file: case-insensitive, runs of digits by their value.
    static bool fileKeyLess(const QString& a, const QString& b);

    auto fields() const {
        return std::tie(serverVersion, database, takenAt, schemas, extensions, types, sequences,
                        tables, functions);
    }
    VELTO_SNAPSHOT_VALUE(SchemaSnapshot)
};

namespace UserTypeKinds {
/// "enumeration", "domain", "composite", "range".
QString rawText(SchemaSnapshot::UserType::Kind kind);
std::optional<SchemaSnapshot::UserType::Kind> fromRawText(const QString& text);
} // namespace UserTypeKinds

namespace TableKinds {
/// "table", "partitioned", "view", "materializedView".
QString rawText(SchemaSnapshot::Table::Kind kind);
std::optional<SchemaSnapshot::Table::Kind> fromRawText(const QString& text);
} // namespace TableKinds

} // namespace velto
