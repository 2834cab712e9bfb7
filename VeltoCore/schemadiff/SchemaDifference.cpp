/*
 * Converts the kinds, changes and risks of a schema difference to and from their raw values, and
 * hashes whole differences. One table holds the raw text and title of the object kinds and serves
 * lookups in both directions. A raw value that names no case gives nullopt.
 */
#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <array>

namespace velto {

namespace {

using Kind = SchemaDifference::ObjectKind;

struct KindRow {
    Kind kind;
    const char* raw;
    const char* title;
};

// Rows must stand in the enum's order, because rawValue and title use the enum's number as index:
// view is 5 and reads the sixth row.
constexpr std::array<KindRow, 12> kKinds{{
    {Kind::schema, "schema", "Schema"},
    {Kind::extension, "extension", "Extension"},
    {Kind::type, "type", "Type"},
    {Kind::sequence, "sequence", "Sequence"},
    {Kind::table, "table", "Table"},
    {Kind::view, "view", "View"},
    {Kind::function, "function", "Function"},
    {Kind::column, "column", "Column"},
    {Kind::constraint, "constraint", "Constraint"},
    {Kind::index, "index", "Index"},
    {Kind::trigger, "trigger", "Trigger"},
    {Kind::policy, "policy", "Policy"},
}};

// The presence flag goes in first, so an absent text and an empty one feed the hash differently.
size_t hashText(const std::optional<QString>& text, size_t seed) {
    seed = qHashMulti(seed, text.has_value());
    return text ? qHashMulti(seed, *text) : seed;
}

} // namespace

QString rawValue(SchemaDifference::ObjectKind kind) {
    return QString::fromLatin1(kKinds[size_t(kind)].raw);
}

QString title(SchemaDifference::ObjectKind kind) {
    return QString::fromLatin1(kKinds[size_t(kind)].title);
}

QString rawValue(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return QStringLiteral("added");
    case SchemaDifference::Change::removed:
        return QStringLiteral("removed");
    case SchemaDifference::Change::changed:
        break;
    }
    return QStringLiteral("changed");
}

std::optional<SchemaDifference::ObjectKind> objectKind(const QString& raw) {
    for (const KindRow& row : kKinds) {
        if (raw == QLatin1String(row.raw)) {
            return row.kind;
        }
    }
    return std::nullopt;
}

std::optional<SchemaDifference::Change> change(const QString& raw) {
    // Compares against rawValue's own texts, so reading and writing can't drift apart.
    for (auto c : {SchemaDifference::Change::added, SchemaDifference::Change::removed,
                   SchemaDifference::Change::changed}) {
        if (raw == rawValue(c)) {
            return c;
        }
    }
    return std::nullopt;
}

std::optional<SchemaDifference::Risk> risk(int raw) {
    // Checked before the cast, which would accept any number: 2 gives dataLoss, 3 and -1 give
    // nullopt.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return SchemaDifference::Risk(raw);
}

size_t qHash(const SchemaDifference& d, size_t seed) {
    // Takes in the same fields as the defaulted operator==. Each step's result seeds the next, so
    // the order of details, statements and notes counts, as it does for equality.
    seed = qHashMulti(seed, d.id, rawValue(d.kind), d.name);
    seed = hashText(d.parent, seed);
    seed = qHashMulti(seed, rawValue(d.change), d.details);
    seed = hashText(d.source, seed);
    seed = hashText(d.target, seed);
    seed = qHashMulti(seed, d.statements.size());
    for (const MigrationStatement& statement : d.statements) {
        seed = qHash(statement, seed);
    }
    seed = qHashMulti(seed, std::uint8_t(d.risk));
    seed = hashText(d.riskReason, seed);
    return qHashMulti(seed, d.notes);
}

} // namespace velto
