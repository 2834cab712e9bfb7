/*
 * Translates the catalog's enumerations to and from their one-letter codes, and some of them to
 * display text, SQL keywords and JSON. One table per enumeration serves both directions, so the
 * public fromLetter and letter functions are thin wrappers over caseOf and letterOf. JSON uses the
 * same tables, but decoding throws where fromLetter returns nothing. A new enumeration case needs
 * a table entry and, where the kind has them, a branch in each switch.
 */
#include "VeltoCore/catalog/CatalogKinds.h"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

// One table per enumeration: case and letter side by side.
template <typename E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, char16_t>, N>& table, const QString& text) {
    // Rejects empty text before at(0) is read, and longer text such as "pk" rather than judging it
    // by its first letter.
    if (text.size() != 1) {
        return std::nullopt;
    }
    for (const auto& [value, code] : table) {
        // The comparison is exact, so for relations "S" is a sequence while "s" matches nothing.
        if (text.at(0).unicode() == code) {
            return value;
        }
    }
    return std::nullopt;
}

// The reverse of caseOf. A value without a table entry gives an empty string, which caseOf in turn
// rejects.
template <typename E, std::size_t N>
QString letterOf(const std::array<std::pair<E, char16_t>, N>& table, E value) {
    for (const auto& [candidate, code] : table) {
        if (candidate == value) {
            return QString(QChar(code));
        }
    }
    return {};
}

// The size is written out by hand in these tables. Too many entries fail to compile, but too few
// leave zero-filled pairs at the end, so change the size together with the entries.
constexpr std::array<std::pair<RelationKind, char16_t>, 6> relationLetters{{
    {RelationKind::table, u'r'},
    {RelationKind::partitionedTable, u'p'},
    {RelationKind::view, u'v'},
    {RelationKind::materializedView, u'm'},
    {RelationKind::foreignTable, u'f'},
    {RelationKind::sequence, u'S'},
}};

// Letters are unique only within one table: "p" is a primary key here, a partitioned table above
// and a procedure among the routines. A letter must be decoded by its own kind's functions.
constexpr std::array<std::pair<ConstraintKind, char16_t>, 5> constraintLetters{{
    {ConstraintKind::primaryKey, u'p'},
    {ConstraintKind::unique, u'u'},
    {ConstraintKind::foreignKey, u'f'},
    {ConstraintKind::check, u'c'},
    {ConstraintKind::exclusion, u'x'},
}};

// There is no entry for a column without identity; that state is an empty optional in
// CatalogColumn, and empty text decodes to it.
constexpr std::array<std::pair<ColumnIdentity, char16_t>, 2> identityLetters{{
    {ColumnIdentity::always, u'a'},
    {ColumnIdentity::byDefault, u'd'},
}};

// The underscore in `virtual_` is needed because `virtual` is a C++ keyword; it does not affect
// the stored letter.
constexpr std::array<std::pair<ColumnGeneration, char16_t>, 2> generationLetters{{
    {ColumnGeneration::stored, u's'},
    {ColumnGeneration::virtual_, u'v'},
}};

// "r" means range here but an ordinary table in relationLetters.
constexpr std::array<std::pair<CatalogTypeKind, char16_t>, 4> typeKindLetters{{
    {CatalogTypeKind::enumeration, u'e'},
    {CatalogTypeKind::domain, u'd'},
    {CatalogTypeKind::composite, u'c'},
    {CatalogTypeKind::range, u'r'},
}};

// BuiltinFunction::kindFromLetter tests "f", "a" and "w" in code of its own, so a change to this
// table does not reach it.
constexpr std::array<std::pair<FunctionKind, char16_t>, 4> functionLetters{{
    {FunctionKind::function, u'f'},
    {FunctionKind::procedure, u'p'},
    {FunctionKind::aggregate, u'a'},
    {FunctionKind::window, u'w'},
}};

// The strict counterpart of caseOf for JSON input. `what` names the kind in the message: "q" read
// as a constraint kind reports an unknown constraint kind letter "q".
template <typename E, std::size_t N>
E decodeLetter(const std::array<std::pair<E, char16_t>, N>& table, const nlohmann::json& json,
               const char* what) {
    // Both failures throw the same exception type and id, so a caller needs one handler. Checking
    // here first also gives a message that names the kind, which the library's own conversion
    // error would not.
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, std::string(what) + " must be a string",
                                                 &json);
    }
    const auto text = QString::fromStdString(json.get<std::string>());
    if (auto value = caseOf(table, text)) {
        return *value;
    }
    throw nlohmann::json::type_error::create(
        302, std::string("unknown ") + what + " letter \"" + text.toStdString() + "\"", &json);
}

} // namespace

namespace RelationKinds {
std::optional<RelationKind> fromLetter(const QString& letter) {
    return caseOf(relationLetters, letter);
}
QString letter(RelationKind kind) {
    return letterOf(relationLetters, kind);
}
// The switch has no default, which lets a compiler warn about an unhandled case; the empty string
// after it covers values outside the enumeration.
QString label(RelationKind kind) {
    switch (kind) {
    case RelationKind::table:
        return QStringLiteral("Table");
    case RelationKind::partitionedTable:
        return QStringLiteral("Partitioned table");
    case RelationKind::view:
        return QStringLiteral("View");
    case RelationKind::materializedView:
        return QStringLiteral("Materialized view");
    case RelationKind::foreignTable:
        return QStringLiteral("Foreign table");
    case RelationKind::sequence:
        return QStringLiteral("Sequence");
    }
    return {};
}
// Partitioned tables share the keyword of plain ones, as PostgreSQL's DDL does, so the kind cannot
// be recovered from the keyword.
QString sqlKeyword(RelationKind kind) {
    switch (kind) {
    case RelationKind::table:
    case RelationKind::partitionedTable:
        return QStringLiteral("TABLE");
    case RelationKind::view:
        return QStringLiteral("VIEW");
    case RelationKind::materializedView:
        return QStringLiteral("MATERIALIZED VIEW");
    case RelationKind::foreignTable:
        return QStringLiteral("FOREIGN TABLE");
    case RelationKind::sequence:
        return QStringLiteral("SEQUENCE");
    }
    return {};
}
// Catalog::rowIdentity relies on this to decide which relations may fall back to a row address.
// Foreign tables do not count.
bool isTable(RelationKind kind) {
    return kind == RelationKind::table || kind == RelationKind::partitionedTable;
}
} // namespace RelationKinds

namespace ConstraintKinds {
std::optional<ConstraintKind> fromLetter(const QString& letter) {
    return caseOf(constraintLetters, letter);
}
QString letter(ConstraintKind kind) {
    return letterOf(constraintLetters, kind);
}
QString label(ConstraintKind kind) {
    switch (kind) {
    case ConstraintKind::primaryKey:
        return QStringLiteral("Primary key");
    case ConstraintKind::unique:
        return QStringLiteral("Unique");
    case ConstraintKind::foreignKey:
        return QStringLiteral("Foreign key");
    case ConstraintKind::check:
        return QStringLiteral("Check");
    case ConstraintKind::exclusion:
        return QStringLiteral("Exclusion");
    }
    return {};
}
// The rank differs from declaration order, where foreign key and check precede exclusion, so the
// enumeration's own value cannot replace it. Anything unknown sorts last with 5.
int sortOrder(ConstraintKind kind) {
    switch (kind) {
    case ConstraintKind::primaryKey:
        return 0;
    case ConstraintKind::unique:
        return 1;
    case ConstraintKind::exclusion:
        return 2;
    case ConstraintKind::foreignKey:
        return 3;
    case ConstraintKind::check:
        return 4;
    }
    return 5;
}
} // namespace ConstraintKinds

namespace ColumnIdentities {
std::optional<ColumnIdentity> fromLetter(const QString& letter) {
    return caseOf(identityLetters, letter);
}
QString letter(ColumnIdentity identity) {
    return letterOf(identityLetters, identity);
}
} // namespace ColumnIdentities

namespace ColumnGenerations {
std::optional<ColumnGeneration> fromLetter(const QString& letter) {
    return caseOf(generationLetters, letter);
}
QString letter(ColumnGeneration generation) {
    return letterOf(generationLetters, generation);
}
} // namespace ColumnGenerations

namespace CatalogTypeKinds {
std::optional<CatalogTypeKind> fromLetter(const QString& letter) {
    return caseOf(typeKindLetters, letter);
}
QString letter(CatalogTypeKind kind) {
    return letterOf(typeKindLetters, kind);
}
} // namespace CatalogTypeKinds

namespace FunctionKinds {
std::optional<FunctionKind> fromLetter(const QString& letter) {
    return caseOf(functionLetters, letter);
}
QString letter(FunctionKind kind) {
    return letterOf(functionLetters, kind);
}
} // namespace FunctionKinds

// The JSON library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the enumerations.
void to_json(nlohmann::json& json, ColumnIdentity value) {
    json = ColumnIdentities::letter(value).toStdString();
}
// The assignment happens only after decoding succeeds, so a throw leaves `value` as it was.
void from_json(const nlohmann::json& json, ColumnIdentity& value) {
    value = decodeLetter(identityLetters, json, "column identity");
}
// `stored` is written as "s", and from_json reads it back through the same table.
void to_json(nlohmann::json& json, ColumnGeneration value) {
    json = ColumnGenerations::letter(value).toStdString();
}
void from_json(const nlohmann::json& json, ColumnGeneration& value) {
    value = decodeLetter(generationLetters, json, "column generation");
}
// Encodes the letter and not the enumerator's number, so reordering ConstraintKind leaves existing
// JSON readable, while changing a letter in the table does not.
void to_json(nlohmann::json& json, ConstraintKind value) {
    json = ConstraintKinds::letter(value).toStdString();
}
void from_json(const nlohmann::json& json, ConstraintKind& value) {
    value = decodeLetter(constraintLetters, json, "constraint kind");
}

} // namespace velto
