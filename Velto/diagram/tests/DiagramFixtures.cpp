/*
 * Builds hand-written catalogs in memory, waits on a model's background work and supplies
 * throwaway settings stores, so diagram tests can run without a server. Builder calls append to
 * one catalog and return the builder, so they chain; a ready fixture comes back by value and a
 * test may extend it before make() copies the catalog out. Relations, columns and keys are tied
 * together only by the oids the caller passes, and nothing checks that an oid exists or is new.
 */
#include "DiagramFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

namespace velto::diagramtest {

CatalogBuilder::CatalogBuilder() {
    // A model given a catalog without this flag draws no tables, so it is set for every builder
    // and a test that wants the pending state clears it.
    catalog.detailsLoaded = true;
}

CatalogBuilder& CatalogBuilder::schema(const QString& name) {
    CatalogSchema s;
    // Numbered by position, so the first schema gets 1. Relations name their schema by text, so a
    // relation may carry the same number.
    s.oid = OID(catalog.schemas.size() + 1);
    s.name = name;
    catalog.schemas.append(s);
    return *this;
}

CatalogBuilder& CatalogBuilder::relation(OID oid, const QString& schema, const QString& name,
                                         RelationKind kind) {
    CatalogRelation r;
    r.oid = oid;
    r.schemaName = schema;
    r.name = name;
    r.kind = kind;
    catalog.relations.insert(oid, r);
    return *this;
}

CatalogBuilder& CatalogBuilder::column(OID relation, qint16 number, const QString& name,
                                       const QString& type, bool notNull) {
    CatalogColumn c;
    c.relationOID = relation;
    c.number = number;
    c.name = name;
    c.typeName = type;
    c.isNotNull = notNull;
    // The list for a relation is created on its first column, and columns stay in call order
    // whatever their numbers.
    catalog.columns[relation].append(c);
    return *this;
}

CatalogBuilder& CatalogBuilder::columns(OID relation, int count) {
    for (int i = 1; i <= count; ++i) {
        column(relation, qint16(i), QStringLiteral("c%1").arg(i), QStringLiteral("integer"));
    }
    return *this;
}

CatalogBuilder& CatalogBuilder::key(OID oid, OID relation, ConstraintKind kind, const QString& name,
                                    QList<qint16> columns, std::optional<OID> to,
                                    QList<qint16> toColumns) {
    CatalogConstraint c;
    c.oid = oid;
    c.relationOID = relation;
    c.name = name;
    c.kind = kind;
    c.columns = std::move(columns);
    c.referencedRelationOID = to;
    c.referencedColumns = std::move(toColumns);
    catalog.constraints[relation].append(c);
    return *this;
}

CatalogBuilder shop() {
    CatalogBuilder b;
    // The two pg_ schemas are there to be left out of the model's list of schema names, while
    // sales has to be listed although it holds no relation.
    b.schema("public").schema("sales").schema("pg_toast").schema("pg_temp_3");
    b.relation(10, "public", "customers")
        .column(10, 1, "id", "integer")
        .column(10, 2, "email", "character varying(255)", false)
        .key(100, 10, ConstraintKind::primaryKey, "customers_pkey", {1})
        .relation(20, "public", "orders")
        .column(20, 1, "id", "bigint")
        .column(20, 2, "customer_id", "integer")
        .column(20, 3, "placed_at", "timestamp with time zone", false)
        .key(200, 20, ConstraintKind::primaryKey, "orders_pkey", {1})
        .key(201, 20, ConstraintKind::foreignKey, "orders_customer_id_fkey", {2}, 10, {1})
        .relation(30, "public", "products")
        .column(30, 1, "id", "integer")
        .column(30, 2, "name", "text")
        .column(30, 3, "price", "numeric(10,2)", false)
        .key(300, 30, ConstraintKind::primaryKey, "products_pkey", {1});
    return b;
}

CatalogBuilder mongo() {
    CatalogBuilder b;
    b.catalog.engine = DatabaseEngine::mongodb;
    b.schema("db");
    int oid = 1;
    for (const char* name : {"events", "orders", "users"}) {
        b.relation(OID(oid), "db", name).column(OID(oid), 1, "_id", "objectId");
        b.column(OID(oid), 2, "createdAt", "date", false);
        ++oid;
    }
    return b;
}

CatalogBuilder tree(int count, const QString& name) {
    CatalogBuilder b;
    b.schema("public");
    for (int i = 1; i <= count; ++i) {
        const OID oid = OID(i);
        b.relation(oid, "public", name + QString::number(i))
            .column(oid, 1, "id", "integer")
            .column(oid, 2, "parent_id", "integer", false)
            .column(oid, 3, "noted_at", "timestamp with time zone", false)
            .key(100000 + oid, oid, ConstraintKind::primaryKey, "pk", {1});
        if (i > 1) {
            // Integer division makes a binary tree: tables 6 and 7 both point at 3, and table 1 is
            // the root without a foreign key. Any count gives count - 1 edges. The offsets 100000
            // and 200000 keep key oids apart from table oids.
            b.key(200000 + oid, oid, ConstraintKind::foreignKey, "fk", {2}, OID(i / 2), {1});
        }
    }
    return b;
}

CatalogBuilder big(const QString& name) {
    return tree(int(DiagramModel::backgroundFrom) + 200, name);
}

bool waitForBuild(const DiagramModel& model) {
    QElapsedTimer clock;
    clock.start();
    while (model.isBuilding() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Reads the state again instead of the clock, so a build that lands in the last turn still
    // counts as arrived.
    return !model.isBuilding();
}

bool waitForExports(const DiagramModel& model) {
    QElapsedTimer clock;
    clock.start();
    while (model.isExporting() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return !model.isExporting();
}

ConnectionProfile postgresProfile(const QString& host, qint64 port, const QString& database) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.host = host;
    p.port = port;
    p.database = database;
    return p;
}

// The store opens a file inside dir, so dir has to stay declared before store: it is then created
// first and removed last.
Defaults::Defaults() : store(std::make_unique<UserDefaults>(dir.filePath("defaults.json"))) {}

std::unique_ptr<UserDefaults> Defaults::reopened() const {
    return std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
}

QString snapshotPath(const QString& name) {
    QDir dir(QCoreApplication::applicationDirPath());
    // Creates the folder on first use and does nothing when it is already there.
    dir.mkpath(QStringLiteral("diagram-snapshots"));
    return dir.filePath(QStringLiteral("diagram-snapshots/") + name);
}

} // namespace velto::diagramtest
