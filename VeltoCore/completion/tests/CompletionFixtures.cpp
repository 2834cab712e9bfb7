/*
 * Builds small catalogs by hand for five engines, so that completion can be tried without a
 * server. Each public function creates a catalog, fills in its schemas, adds relations and columns
 * through the shared helpers and returns the result by value, so a caller can change its own copy.
 * Object ids tie the parts together: columns and constraints carry the id of their relation, and
 * the same id is the key in the catalog's maps. Ids have to be unique within one catalog only, and
 * the functions reuse them.
 */
#include "CompletionFixtures.h"

namespace velto::completion_fixtures {
namespace {

// Starts from the placeholder for the schema and dialect, then sets id, name and kind over it. The
// defaults suit a PostgreSQL table, so the other engines must pass their dialect.
CatalogRelation relation(OID oid, const CatalogSchema& schema, QString name,
                         SQLDialect dialect = SQLDialect::postgres,
                         RelationKind kind = RelationKind::table) {
    CatalogRelation r = CatalogRelation::placeholder(schema, dialect);
    r.oid = oid;
    r.name = std::move(name);
    r.kind = kind;
    return r;
}

// The relation id must be the one under which the column is added, as nothing here compares them.
// Numbers start at 1, and foreign keys refer to columns by them.
CatalogColumn column(OID relationOID, qint16 number, QString name, QString type) {
    CatalogColumn c;
    c.relationOID = relationOID;
    c.number = number;
    c.name = std::move(name);
    c.typeName = std::move(type);
    return c;
}

// A relation given no columns gets no entry in the column map, so looking it up there with value()
// yields an empty list. Adding a second relation with the same id replaces the first.
void add(Catalog& catalog, const CatalogRelation& r, QList<CatalogColumn> columns = {}) {
    catalog.relations.insert(r.oid, r);
    if (!columns.isEmpty()) {
        catalog.columns.insert(r.oid, columns);
    }
}

// The two number lists pair up by position: {2} and {1} mean that column 2 of the owning relation
// points to column 1 of the referenced one.
CatalogConstraint foreignKey(OID oid, OID from, QList<qint16> columns, OID to,
                             QList<qint16> referenced, QString name) {
    CatalogConstraint c;
    c.oid = oid;
    c.relationOID = from;
    c.name = std::move(name);
    c.kind = ConstraintKind::foreignKey;
    c.columns = std::move(columns);
    c.referencedRelationOID = to;
    c.referencedColumns = std::move(referenced);
    return c;
}

} // namespace

// Two ordinary schemas stand beside the two system ones. "sales" is missing from the list given to
// the constructor, which names "public" alone.
Catalog postgres() {
    Catalog catalog(150000, QStringLiteral("app"), {QStringLiteral("public")});
    const CatalogSchema pub{1, QStringLiteral("public"), std::nullopt, QStringLiteral("app")};
    const CatalogSchema sales{2, QStringLiteral("sales"), std::nullopt, QStringLiteral("app")};
    const CatalogSchema pgCatalog{3, QStringLiteral("pg_catalog"), std::nullopt, {}};
    const CatalogSchema info{4, QStringLiteral("information_schema"), std::nullopt, {}};
    catalog.schemas = {pub, sales, pgCatalog, info};

    // The one relation in this catalog that is given a row estimate here.
    auto customers = relation(10, pub, QStringLiteral("customers"));
    customers.estimatedRows = 1500;
    // customers has a customer_id of its own, a uuid, while the column of that name in orders is
    // an integer. Joining on equal names would therefore differ from following the foreign key.
    add(catalog, customers,
        {column(10, 1, QStringLiteral("id"), QStringLiteral("integer")),
         column(10, 2, QStringLiteral("name"), QStringLiteral("text")),
         column(10, 3, QStringLiteral("customer_id"), QStringLiteral("uuid"))});
    // "Status" has a capital letter, so PostgreSQL needs it quoted; unquoted names are folded to
    // lower case.
    add(catalog, relation(11, pub, QStringLiteral("orders")),
        {column(11, 1, QStringLiteral("id"), QStringLiteral("integer")),
         column(11, 2, QStringLiteral("customer_id"), QStringLiteral("integer")),
         column(11, 3, QStringLiteral("total"), QStringLiteral("numeric(12,2)")),
         column(11, 4, QStringLiteral("Status"), QStringLiteral("text"))});
    add(catalog,
        relation(12, pub, QStringLiteral("order_summary"), SQLDialect::postgres,
                 RelationKind::view),
        {column(12, 1, QStringLiteral("customer"), QStringLiteral("text"))});
    // Marked as a partition after creation, since the helper has no argument for it. Its name
    // begins with "orders", so a prefix that finds the parent table fits this one too.
    auto partition = relation(13, pub, QStringLiteral("orders_2024"));
    partition.isPartition = true;
    add(catalog, partition);
    add(catalog, relation(20, sales, QStringLiteral("invoices")),
        {column(20, 1, QStringLiteral("number"), QStringLiteral("bigint"))});
    // The system relations have no columns; they stand for their schemas by name.
    add(catalog, relation(30, pgCatalog, QStringLiteral("pg_class")));
    add(catalog, relation(31, info, QStringLiteral("tables")));
    // Stored under 11, the table that owns the key. Column 2 of orders, customer_id, points to
    // column 1 of customers, id.
    catalog.constraints.insert(
        11, {foreignKey(100, 11, {2}, 10, {1}, QStringLiteral("orders_customer_id_fkey"))});

    // Covers a function with an argument, one without, and a procedure that has neither arguments
    // nor a result.
    catalog.functions = {
        {500, QStringLiteral("public"), QStringLiteral("order_total"), QStringLiteral("integer"),
         QStringLiteral("numeric"), FunctionKind::function, QStringLiteral("sql")},
        {501, QStringLiteral("public"), QStringLiteral("next_ticket"), QString(),
         QStringLiteral("bigint"), FunctionKind::function, QStringLiteral("sql")},
        {502, QStringLiteral("public"), QStringLiteral("archive_orders"), QString(), QString(),
         FunctionKind::procedure, QStringLiteral("plpgsql")}};
    // Holds an aggregate, two plain functions and a window function, so each of these kinds can be
    // told apart.
    catalog.builtinFunctions = {{QStringLiteral("count"), QStringLiteral("\"any\""),
                                 QStringLiteral("bigint"), BuiltinFunction::Kind::aggregate, 1},
                                {QStringLiteral("now"), QString(),
                                 QStringLiteral("timestamp with time zone"),
                                 BuiltinFunction::Kind::function, 1},
                                {QStringLiteral("lower"), QStringLiteral("text"),
                                 QStringLiteral("text"), BuiltinFunction::Kind::function, 3},
                                {QStringLiteral("row_number"), QString(), QStringLiteral("bigint"),
                                 BuiltinFunction::Kind::window, 1}};

    CatalogType mood;
    mood.oid = 600;
    mood.schemaName = QStringLiteral("public");
    mood.name = QStringLiteral("mood");
    mood.kind = CatalogTypeKind::enumeration;
    // The labels are not in alphabetical order, so a list that sorts them can be told from one
    // that keeps their declared order.
    mood.enumLabels = {QStringLiteral("sad"), QStringLiteral("ok"), QStringLiteral("happy"),
                       QStringLiteral("ecstatic"), QStringLiteral("meh")};
    // A domain outside "public" whose name has a capital letter, so it takes both a schema and
    // quotes to write it in SQL.
    CatalogType positive;
    positive.oid = 601;
    positive.schemaName = QStringLiteral("sales");
    positive.name = QStringLiteral("Positive");
    positive.kind = CatalogTypeKind::domain;
    positive.baseType = QStringLiteral("integer");
    // A range type, which sets neither labels nor a base type.
    CatalogType span;
    span.oid = 602;
    span.schemaName = QStringLiteral("public");
    span.name = QStringLiteral("span");
    span.kind = CatalogTypeKind::range;
    catalog.types = {mood, positive, span};
    return catalog;
}

// The engine is mysql and the relations pass that dialect explicitly, because the helper would
// otherwise make them PostgreSQL ones.
Catalog mariadb() {
    Catalog catalog(101100, QStringLiteral("app"), {QStringLiteral("shop")});
    catalog.engine = DatabaseEngine::mysql;
    const CatalogSchema shop{1, QStringLiteral("shop"), std::nullopt, {}};
    // The blank in the name means it must be quoted with backticks in a statement.
    const CatalogSchema audit{2, QStringLiteral("audit log"), std::nullopt, {}};
    catalog.schemas = {shop, audit};
    add(catalog, relation(10, shop, QStringLiteral("customers"), SQLDialect::mysql),
        {column(10, 1, QStringLiteral("id"), QStringLiteral("int(11)"))});
    // ORDER is a reserved word and "customer id" contains a blank, so both need quoting; "id" does
    // not.
    add(catalog, relation(11, shop, QStringLiteral("order"), SQLDialect::mysql),
        {column(11, 1, QStringLiteral("id"), QStringLiteral("int(11)")),
         column(11, 2, QStringLiteral("customer id"), QStringLiteral("int(11)")),
         column(11, 3, QStringLiteral("Total"), QStringLiteral("decimal(10,2)"))});
    add(catalog, relation(20, audit, QStringLiteral("events"), SQLDialect::mysql));
    // Column 2 of order, "customer id", refers to column 1 of customers. The ids equal those in
    // postgres(), which is harmless as the catalogs are separate.
    catalog.constraints.insert(11, {foreignKey(100, 11, {2}, 10, {1}, QStringLiteral("fk_cust"))});
    return catalog;
}

// Has a main and an attached schema. The table is called "group", a reserved word, and its column
// "Name" has a capital letter.
Catalog sqlite() {
    Catalog catalog(3040000, QString(), {QStringLiteral("main")});
    catalog.engine = DatabaseEngine::sqlite;
    const CatalogSchema main{1, QStringLiteral("main"), std::nullopt, {}};
    const CatalogSchema attached{2, QStringLiteral("archive"), std::nullopt, {}};
    catalog.schemas = {main, attached};
    add(catalog, relation(10, main, QStringLiteral("group"), SQLDialect::sqlite),
        {column(10, 1, QStringLiteral("Name"), QStringLiteral("TEXT"))});
    add(catalog, relation(20, attached, QStringLiteral("notes"), SQLDialect::sqlite));
    return catalog;
}

Catalog mongodb() {
    Catalog catalog(70000, QString(), {QStringLiteral("shop")});
    catalog.engine = DatabaseEngine::mongodb;
    const CatalogSchema shop{1, QStringLiteral("shop"), std::nullopt, {}};
    const CatalogSchema other{2, QStringLiteral("other"), std::nullopt, {}};
    catalog.schemas = {shop, other};
    // "name" and "nationality" share their first two letters, so the word "na" keeps both and
    // drops "_id" and "qty".
    add(catalog, relation(10, shop, QStringLiteral("orders"), SQLDialect::mongodb),
        {column(10, 1, QStringLiteral("_id"), QStringLiteral("objectId")),
         column(10, 2, QStringLiteral("name"), QStringLiteral("string")),
         column(10, 3, QStringLiteral("qty"), QStringLiteral("int")),
         column(10, 4, QStringLiteral("nationality"), QStringLiteral("string"))});
    add(catalog, relation(11, shop, QStringLiteral("Zeta"), SQLDialect::mongodb));
    add(catalog, relation(12, shop, QStringLiteral("alpha"), SQLDialect::mongodb));
    // The "-" keeps this collection out of the names after "db.", but its field is still found
    // through getCollection("order-items").
    add(catalog, relation(13, shop, QStringLiteral("order-items"), SQLDialect::mongodb),
        {column(13, 1, QStringLiteral("sku"), QStringLiteral("string"))});
    add(catalog, relation(14, shop, QStringLiteral("\u00e9t\u00e9_2024"), SQLDialect::mongodb));
    // Belongs to the other database, so it must not appear while "shop" is current.
    add(catalog, relation(20, other, QStringLiteral("logs"), SQLDialect::mongodb));
    return catalog;
}

Catalog redis() {
    Catalog catalog(70200, QString(), {QStringLiteral("db0")});
    catalog.engine = DatabaseEngine::redis;
    const CatalogSchema db0{1, QStringLiteral("db0"), std::nullopt, {}};
    const CatalogSchema db1{2, QStringLiteral("db1"), std::nullopt, {}};
    catalog.schemas = {db0, db1};
    // Takes the id as an argument so that the columns carry the id of the relation they are added
    // to.
    const auto keyColumns = [](OID oid) {
        return QList<CatalogColumn>{
            column(oid, 1, QStringLiteral("key"), QStringLiteral("key")),
            column(oid, 2, QStringLiteral("type"), QStringLiteral("text")),
            column(oid, 3, QStringLiteral("ttl"), QStringLiteral("int")),
            column(oid, 4, QStringLiteral("size"), QStringLiteral("int")),
            column(oid, 5, QStringLiteral("value"), QStringLiteral("text"))};
    };
    // The group "*" is left out of the key groups, so it gives no prefix and no fields.
    add(catalog, relation(10, db0, QStringLiteral("*"), SQLDialect::redis), keyColumns(10));
    // The one group here with columns typed as hash fields. One of them is called "value", the
    // same name as a column in keyColumns.
    add(catalog, relation(11, db0, QStringLiteral("user:*"), SQLDialect::redis),
        {column(11, 1, QStringLiteral("key"), QStringLiteral("key")),
         column(11, 2, QStringLiteral("name"), QStringLiteral("hash field")),
         column(11, 3, QStringLiteral("email"), QStringLiteral("hash field")),
         column(11, 4, QStringLiteral("value"), QStringLiteral("hash field")),
         column(11, 5, QStringLiteral("ttl"), QStringLiteral("int"))});
    add(catalog, relation(12, db0, QStringLiteral("order:*"), SQLDialect::redis), keyColumns(12));
    // Lies in db1, so its prefix is not offered while db0 is current.
    add(catalog, relation(20, db1, QStringLiteral("session:*"), SQLDialect::redis), keyColumns(20));
    // Put in unsorted on purpose of order: items() returns user:1, user:10, user:2, because names
    // are compared character by character and not as numbers.
    catalog.sampledKeys.insert(11, {"user:2", "user:1", "user:10"});
    catalog.sampledKeys.insert(12, {"order:7"});
    return catalog;
}

} // namespace velto::completion_fixtures
