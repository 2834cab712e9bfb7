#pragma once

// The enumerations of the catalog. Every one is stored as a one-letter code
// that PostgreSQL itself uses in its system catalogs; the other engines'
// loaders map onto the same letters.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>

namespace velto {

/// Object numbers: PostgreSQL's own OIDs, or synthetic ids with the top bit set.
using OID = quint32;

/// What a relation is; the letter is pg_class.relkind (case-sensitive).
enum class RelationKind { table, partitionedTable, view, materializedView, foreignTable, sequence };

namespace RelationKinds {
/// Every case in declaration order.
inline constexpr std::array<RelationKind, 6> allCases{
    RelationKind::table,        RelationKind::partitionedTable,
    RelationKind::view,         RelationKind::materializedView,
    RelationKind::foreignTable, RelationKind::sequence};
/// The case of a letter ("r", "p", "v", "m", "f", "S"); nothing for any other text.
std::optional<RelationKind> fromLetter(const QString& letter);
/// The one-letter code of a case.
QString letter(RelationKind kind);
/// The text shown in lists and palettes ("Table", "Partitioned table", ...).
QString label(RelationKind kind);
/// The noun of generated DDL ("TABLE", "MATERIALIZED VIEW", ...).
QString sqlKeyword(RelationKind kind);
/// True for `table` and `partitionedTable`.
bool isTable(RelationKind kind);
} // namespace RelationKinds

/// A column's identity; letters "a" and "d" as in pg_attribute.attidentity.
enum class ColumnIdentity { always, byDefault };
/// A generated column's kind; letters "s" and "v".
enum class ColumnGeneration { stored, virtual_ };

/// Declaration order; the letter is pg_constraint.contype.
enum class ConstraintKind { primaryKey, unique, foreignKey, check, exclusion };

namespace ConstraintKinds {
/// The case of a letter ("p", "u", "f", "c", "x"); nothing for any other text.
std::optional<ConstraintKind> fromLetter(const QString& letter);
QString letter(ConstraintKind kind);
/// "Primary key", "Unique", "Foreign key", "Check", "Exclusion".
QString label(ConstraintKind kind);
/// Display rank: primary key 0, unique 1, exclusion 2, foreign key 3, check 4.
int sortOrder(ConstraintKind kind);
} // namespace ConstraintKinds

namespace ColumnIdentities {
std::optional<ColumnIdentity> fromLetter(const QString& letter);
QString letter(ColumnIdentity identity);
} // namespace ColumnIdentities

namespace ColumnGenerations {
std::optional<ColumnGeneration> fromLetter(const QString& letter);
QString letter(ColumnGeneration generation);
} // namespace ColumnGenerations

/// User-defined type kinds; letters as pg_type.typtype.
enum class CatalogTypeKind { enumeration, domain, composite, range };
namespace CatalogTypeKinds {
std::optional<CatalogTypeKind> fromLetter(const QString& letter);
QString letter(CatalogTypeKind kind);
} // namespace CatalogTypeKinds

/// Routine kinds; letters as pg_proc.prokind.
enum class FunctionKind { function, procedure, aggregate, window };
namespace FunctionKinds {
std::optional<FunctionKind> fromLetter(const QString& letter);
QString letter(FunctionKind kind);
} // namespace FunctionKinds

// JSON: the three kinds below encode as a string holding their letter; decoding
// any other string (or a non-string) throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, ColumnIdentity value);
void from_json(const nlohmann::json& json, ColumnIdentity& value);
void to_json(nlohmann::json& json, ColumnGeneration value);
void from_json(const nlohmann::json& json, ColumnGeneration& value);
void to_json(nlohmann::json& json, ConstraintKind value);
void from_json(const nlohmann::json& json, ConstraintKind& value);

} // namespace velto
