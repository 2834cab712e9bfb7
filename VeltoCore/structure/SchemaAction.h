#pragma once

// A catalog object the sidebar acts on, the drop, truncate, rename and refresh requests made
// on it, and the exact statement of each per engine. Pure values and texts; nothing runs
// here.

#include "VeltoCore/catalog/CatalogExtension.h"
#include "VeltoCore/catalog/CatalogFunction.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/catalog/CatalogType.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QString>
#include <QUuid>

#include <variant>

namespace velto {

/// One catalog object, by value: equal when the case and the record are equal.
struct SchemaObject {
    std::variant<CatalogRelation, CatalogFunction, CatalogType, CatalogExtension> value;

    static SchemaObject relation(CatalogRelation r) { return {std::move(r)}; }
    static SchemaObject function(CatalogFunction f) { return {std::move(f)}; }
    static SchemaObject type(CatalogType t) { return {std::move(t)}; }
    static SchemaObject extensionItem(CatalogExtension e) { return {std::move(e)}; }

    const CatalogRelation* asRelation() const { return std::get_if<CatalogRelation>(&value); }
    const CatalogFunction* asFunction() const { return std::get_if<CatalogFunction>(&value); }
    const CatalogType* asType() const { return std::get_if<CatalogType>(&value); }
    const CatalogExtension* asExtension() const { return std::get_if<CatalogExtension>(&value); }

    /// The bare name: neither quoted nor qualified.
    QString name() const;
    /// The schema it lives in.
    QString schemaName() const;
    /// "table", "materialized view", "procedure", "aggregate", "function", "domain", "type",
    /// "extension", …
    QString kindName() const;
    /// "TABLE", "MATERIALIZED VIEW", "PROCEDURE", "AGGREGATE", "FUNCTION", "DOMAIN", "TYPE",
    /// "EXTENSION", …
    QString keyword() const;
    /// A relation in its own dialect, always with its schema (SQLite's "main" too, so a
    /// TEMP table of the same name is never the one acted on); routines (with their
    /// arguments), types and extensions in PostgreSQL's quoting.
    QString quotedName() const;

    bool operator==(const SchemaObject&) const = default;
};

size_t qHash(const SchemaObject& object, size_t seed = 0);

/// A request to drop, empty, rename or refresh an object; a fresh id per request.
struct SchemaAction {
    enum class Kind { drop, truncate, rename, refresh };

    QUuid id;
    Kind kind = Kind::drop;
    SchemaObject object;

    /// A new request with a fresh id.
    static SchemaAction make(Kind kind, SchemaObject object) {
        return {QUuid::createUuid(), kind, std::move(object)};
    }
    bool operator==(const SchemaAction&) const = default;
};

/// What the confirmation adds to the statement: PostgreSQL's options and the rename target.
struct SchemaActionOptions {
    bool cascade = false;
    bool restartIdentity = false;
    bool concurrently = false;
    QString newName;
};

/// The new name a rename writes: spaces and tabs trimmed from both ends, "…" when nothing is
/// left.
QString schemaRenameTarget(const QString& newName);

/// The statement of the action on the engine, without a closing semicolon; empty where the
/// engine has none (a refresh off PostgreSQL, a MySQL routine's rename).
QString schemaActionStatement(const SchemaAction& action, DatabaseEngine engine,
                              const SchemaActionOptions& options);

} // namespace velto
