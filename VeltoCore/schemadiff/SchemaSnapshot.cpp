/*
 * Gives schema snapshots their value behaviour: equality and hashing that see texts as Unicode,
 * qualified names, and conversions between kinds and raw texts. Texts are brought to NFC before
 * they are hashed or found to differ, and the header's templates carry this through lists,
 * optionals and nested structs down to the overloads here. Each same and its hashOf must keep
 * agreeing, since equal values have to hash alike. The parsers answer malformed input with an
 * empty list or nullopt.
 */
#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include "sql/SQLQuote.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto {

namespace snapshot_detail {

QString canonical(const QString& text) {
    // Nothing below U+0300 composes with anything: the common case needs no work.
    const bool plain =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
    // U+00E9 lies below the limit and comes back as it is, while e followed by U+0301 is composed
    // into that same U+00E9. Surrogates lie above the limit, so characters beyond the basic plane
    // take the normalizing path.
    return plain ? text : text.normalized(QString::NormalizationForm_C);
}

bool same(const QString& a, const QString& b) {
    // Identical texts are settled without normalizing; only differing ones pay for it.
    return a == b || canonical(a) == canonical(b);
}

size_t hashOf(const QString& text, size_t seed) {
    // Hashing the raw text instead would give equal spellings different hashes and break lookups
    // in a QHash or QSet.
    return qHash(canonical(text), seed);
}

bool same(const QDateTime& a, const QDateTime& b) {
    return a == b;
}

// The validity flag tells an invalid value from the epoch, whose milliseconds are 0 as well.
size_t hashOf(const QDateTime& value, size_t seed) {
    // The instant only, as equality sees it.
    return qHashMulti(seed, value.isValid(), value.isValid() ? value.toMSecsSinceEpoch() : 0);
}

bool same(const QMap<QString, std::optional<QString>>& a,
          const QMap<QString, std::optional<QString>>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Keys are compared in their canonical forms, so the map's own order cannot mislead.
    QMap<QString, std::optional<QString>> left;
    QMap<QString, std::optional<QString>> right;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        left.insert(canonical(it.key()), it.value());
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        right.insert(canonical(it.key()), it.value());
    }
    // Two spellings of one name in a map merge into one key here, so the sizes can differ although
    // they matched above. The loop below tests only the end of `left` and relies on this check.
    if (left.size() != right.size()) {
        return false;
    }
    for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
        if (l.key() != r.key() || !same(l.value(), r.value())) {
            return false;
        }
    }
    return true;
}

size_t hashOf(const QMap<QString, std::optional<QString>>& map, size_t seed) {
    // Order-independent: a sum of per-entry hashes.
    size_t sum = 0;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The key's hash seeds the value's, which ties each comment to its schema; summing keys
        // and values separately would miss a swap. The sum may wrap around, which is well defined
        // for size_t.
        sum += hashOf(it.value(), hashOf(it.key(), 0));
    }
    return qHashMulti(seed, map.size(), sum);
}

} // namespace snapshot_detail

SchemaSnapshot::SchemaSnapshot(int64_t serverVersion, QString database, QDateTime takenAt,
                               QMap<QString, std::optional<QString>> schemas)
    : serverVersion(serverVersion), database(std::move(database)), takenAt(std::move(takenAt)),
      schemas(std::move(schemas)) {}

QString SchemaSnapshot::UserType::qualifiedName() const {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString SchemaSnapshot::Sequence::qualifiedName() const {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString SchemaSnapshot::Table::qualifiedName() const {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString SchemaSnapshot::Function::qualifiedName() const {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString SchemaSnapshot::Function::signature() const {
    // Without arguments the empty parentheses stay, so the text still reads as a function and not
    // as a bare name.
    return qualifiedName() + u'(' + arguments + u')';
}

QString SchemaSnapshot::Index::definitionWithoutName() const {
    // The words around the name confine the match to its place in the statement: for an index a,
    // "CREATE INDEX a ON t (a)" becomes "CREATE INDEX ON t (a)" and the column a is untouched.
    const QString named =
        QStringLiteral(" INDEX ") + SQLQuote::postgresIdentifier(name) + QStringLiteral(" ON ");
    QString result = definition;
    result.replace(named, QStringLiteral(" INDEX ON "));
    return result;
}

// All or nothing: [["a","b"],[]] gives two lists, the second empty, but [["a","b"],[1]] gives
// none, as the lists already read are discarded. Callers can't tell absent or malformed text from
// an empty array.
QList<QStringList> SchemaSnapshot::parseStringLists(const std::optional<QString>& text) {
    if (!text) {
        return {};
    }
    const auto parsed = nlohmann::json::parse(text->toStdString(), nullptr,
                                              /*allow_exceptions=*/false);
    if (!parsed.is_array()) {
        return {}; // also a discarded (invalid) document
    }
    QList<QStringList> lists;
    lists.reserve(qsizetype(parsed.size()));
    for (const auto& inner : parsed) {
        if (!inner.is_array()) {
            return {};
        }
        QStringList list;
        for (const auto& element : inner) {
            if (!element.is_string()) {
                return {};
            }
            // get_ref reads the string without copying it and throws on any other type, so the
            // check above must come first.
            list.append(QString::fromStdString(element.get_ref<const std::string&>()));
        }
        lists.append(list);
    }
    return lists;
}

namespace UserTypeKinds {
QString rawText(SchemaSnapshot::UserType::Kind kind) {
    switch (kind) {
    case SchemaSnapshot::UserType::Kind::enumeration:
        return QStringLiteral("enumeration");
    case SchemaSnapshot::UserType::Kind::domain:
        return QStringLiteral("domain");
    case SchemaSnapshot::UserType::Kind::composite:
        return QStringLiteral("composite");
    case SchemaSnapshot::UserType::Kind::range:
        return QStringLiteral("range");
    }
    // Reached only by a value outside the enum; the result is then a null text.
    return {};
}

std::optional<SchemaSnapshot::UserType::Kind> fromRawText(const QString& text) {
    // Kinds are listed by hand: one added to rawText but not here could be written but not read
    // back.
    for (auto kind :
         {SchemaSnapshot::UserType::Kind::enumeration, SchemaSnapshot::UserType::Kind::domain,
          SchemaSnapshot::UserType::Kind::composite, SchemaSnapshot::UserType::Kind::range}) {
        if (rawText(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}
} // namespace UserTypeKinds

namespace TableKinds {
QString rawText(SchemaSnapshot::Table::Kind kind) {
    switch (kind) {
    case SchemaSnapshot::Table::Kind::table:
        return QStringLiteral("table");
    case SchemaSnapshot::Table::Kind::partitioned:
        return QStringLiteral("partitioned");
    case SchemaSnapshot::Table::Kind::view:
        return QStringLiteral("view");
    case SchemaSnapshot::Table::Kind::materializedView:
        return QStringLiteral("materializedView");
    }
    return {};
}

std::optional<SchemaSnapshot::Table::Kind> fromRawText(const QString& text) {
    for (auto kind :
         {SchemaSnapshot::Table::Kind::table, SchemaSnapshot::Table::Kind::partitioned,
          SchemaSnapshot::Table::Kind::view, SchemaSnapshot::Table::Kind::materializedView}) {
        // The match is exact and case-sensitive, so "materializedview" gives nullopt.
        if (rawText(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}
} // namespace TableKinds

} // namespace velto
