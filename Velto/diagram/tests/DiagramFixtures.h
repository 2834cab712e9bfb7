#pragma once

// Catalogs written by hand for the diagram's tests, and a store of user defaults in a
// temporary folder.

#include "Velto/diagram/DiagramModel.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <memory>

namespace velto::diagramtest {

struct CatalogBuilder {
    Catalog catalog;

    CatalogBuilder();
    CatalogBuilder& schema(const QString& name);
    CatalogBuilder& relation(OID oid, const QString& schema, const QString& name,
                             RelationKind kind = RelationKind::table);
    CatalogBuilder& column(OID relation, qint16 number, const QString& name, const QString& type,
                           bool notNull = true);
    /// `count` columns c1…cN of type integer.
    CatalogBuilder& columns(OID relation, int count);
    CatalogBuilder& key(OID oid, OID relation, ConstraintKind kind, const QString& name,
                        QList<qint16> columns, std::optional<OID> to = std::nullopt,
                        QList<qint16> toColumns = {});
    std::shared_ptr<const Catalog> make() const { return std::make_shared<Catalog>(catalog); }
};

/// public.customers (id), public.orders (id, customer_id, total) with orders → customers,
/// and public.products (id, name, price) alone.
CatalogBuilder shop();
/// A MongoDB database "db" with three collections.
CatalogBuilder mongo();
/// `count` tables in public, `name` followed by 1, 2, … (oids 1, 2, …), each with an id key,
/// two more columns and, but for the first, a key to the table of half its number.
CatalogBuilder tree(int count, const QString& name = QStringLiteral("table_"));
/// The same with enough tables for a reload to build on the pool.
CatalogBuilder big(const QString& name = QStringLiteral("table_"));

/// Turns the event loop until the model's build has arrived; false after 30 s.
[[nodiscard]] bool waitForBuild(const DiagramModel& model);
/// Turns the event loop until the model's exports are done; false after 30 s.
[[nodiscard]] bool waitForExports(const DiagramModel& model);

ConnectionProfile postgresProfile(const QString& host = QStringLiteral("localhost"),
                                  qint64 port = 5432,
                                  const QString& database = QStringLiteral("shop"));

/// A user-defaults store in its own temporary folder.
struct Defaults {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> store;
    Defaults();
    /// A second store over the same file, as after a restart.
    std::unique_ptr<UserDefaults> reopened() const;
};

/// Where the snapshots go: "diagram-snapshots" under the build folder.
QString snapshotPath(const QString& name);

} // namespace velto::diagramtest
