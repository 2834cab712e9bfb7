#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A user-defined type. Identified in lists by `oid`.
struct CatalogType {
    OID oid = 0;
    QString schemaName;
    QString name;
    CatalogTypeKind kind = CatalogTypeKind::enumeration;
    QStringList enumLabels;          ///< in sort order; empty unless an enumeration
    std::optional<QString> baseType; ///< a domain's base type as the server formats it

    bool operator==(const CatalogType&) const = default;
};

inline size_t qHash(const CatalogType& t, size_t seed = 0) {
    return catalog_hash::fields(seed, t.oid, t.schemaName, t.name, t.kind, t.enumLabels,
                                t.baseType);
}

/// A user-defined routine. Identified in lists by `oid`.
struct CatalogFunction {
    OID oid = 0;
    QString schemaName;
    QString name;
    QString arguments; ///< identity argument list as the server prints it
    QString result;    ///< empty for procedures
    FunctionKind kind = FunctionKind::function;
    QString language;

    bool operator==(const CatalogFunction&) const = default;
};

inline size_t qHash(const CatalogFunction& f, size_t seed = 0) {
    return catalog_hash::fields(seed, f.oid, f.schemaName, f.name, f.arguments, f.result, f.kind,
                                f.language);
}

/// An installed extension. Identified in lists by `name`.
struct CatalogExtension {
    QString name;
    QString version;
    QString schemaName;

    bool operator==(const CatalogExtension&) const = default;
};

inline size_t qHash(const CatalogExtension& e, size_t seed = 0) {
    return catalog_hash::fields(seed, e.name, e.version, e.schemaName);
}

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
