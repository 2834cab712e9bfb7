#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A built-in function offered by completion.
struct BuiltinFunction {
    enum class Kind { function, aggregate, window };
    QString name;
    QString arguments; ///< one representative argument list
    QString result;
    Kind kind = Kind::function;
    qint64 overloads = 1; ///< how many built-in functions share the name

    /// The case of a letter ("f", "a", "w"); nothing for any other text.
    static std::optional<Kind> kindFromLetter(const QString& letter);

    bool operator==(const BuiltinFunction&) const = default;
};

inline size_t qHash(const BuiltinFunction& b, size_t seed = 0) {
    return catalog_hash::fields(seed, b.name, b.arguments, b.result, b.kind, b.overloads);
}

inline std::optional<BuiltinFunction::Kind> BuiltinFunction::kindFromLetter(const QString& l) {
    if (l == u"f") {
        return Kind::function;
    }
    if (l == u"a") {
        return Kind::aggregate;
    }
    if (l == u"w") {
        return Kind::window;
    }
    return std::nullopt;
}

} // namespace velto
