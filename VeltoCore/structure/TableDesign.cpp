/*
 * Turns one table of the loaded catalog into an editable design and answers questions about it.
 * TableDesign::from copies columns, indexes and constraints under fresh ids, and for SQLite also
 * gathers the stored texts and the tables that refer to this one. Indexes and constraints point to
 * columns by catalog number, which is how the drop checks tell what a dropped column takes with
 * it. Equality and qHash take in the ids and the edit marks, so a copy equals its source until it
 * is edited, while two loads of a table with columns differ.
 */
#include "VeltoCore/structure/TableDesign.h"

#include "sql/SQLQuote.h"

#include <algorithm>

namespace velto {

// Leaves conversion, collation, onUpdate, isInvisible and defaultConstraint at their defaults;
// TableDesign::from fills in the last four itself.
ColumnDesign ColumnDesign::make(QUuid id, std::optional<qint16> number, QString name, QString type,
                                bool isNotNull, std::optional<QString> defaultExpression,
                                std::optional<QString> comment,
                                std::optional<ColumnIdentity> identity,
                                std::optional<ColumnGeneration> generated) {
    ColumnDesign column;
    column.id = id;
    column.number = number;
    column.name = std::move(name);
    column.type = std::move(type);
    column.isNotNull = isNotNull;
    column.defaultExpression = std::move(defaultExpression);
    column.comment = std::move(comment);
    column.identity = identity;
    column.generated = generated;
    return column;
}

// The oid stays absent, so isNew() holds for the result. Loaded indexes are put together field by
// field in TableDesign::from instead.
IndexDesign IndexDesign::make(QUuid id, QString name, QStringList keys, bool isUnique,
                              QString method, std::optional<QString> predicate, bool concurrently) {
    IndexDesign index;
    index.id = id;
    index.name = std::move(name);
    index.keys = std::move(keys);
    index.isUnique = isUnique;
    index.method = std::move(method);
    index.predicate = std::move(predicate);
    index.concurrently = concurrently;
    return index;
}

// Gives a new constraint without oid or column numbers; TableDesign::from sets both afterwards for
// a loaded one.
ConstraintDesign ConstraintDesign::make(QUuid id, QString name, ConstraintKind kind,
                                        QString definition) {
    ConstraintDesign constraint;
    constraint.id = id;
    constraint.name = std::move(name);
    constraint.kind = kind;
    constraint.definition = std::move(definition);
    return constraint;
}

namespace {

// Qt's own list equality hands memcmp a null pointer when one of two empty lists has no
// storage, which is undefined behaviour.
bool sameNumbers(const QList<qint16>& a, const QList<qint16>& b) {
    // The form with both end iterators compares lengths too: {1, 2} differs from {1, 2, 3}. Order
    // counts as well, so {1, 2} differs from {2, 1}.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

} // namespace

// Written out rather than defaulted so that columnNumbers goes through sameNumbers. A field added
// to the struct has to be added here by hand, or edits to it go unnoticed.
bool IndexDesign::operator==(const IndexDesign& o) const {
    return id == o.id && oid == o.oid && name == o.name && keys == o.keys &&
           isUnique == o.isUnique && method == o.method && predicate == o.predicate &&
           sameNumbers(columnNumbers, o.columnNumbers) && concurrently == o.concurrently &&
           definition == o.definition && isPrimary == o.isPrimary && isValid == o.isValid &&
           backsConstraint == o.backsConstraint && isDropped == o.isDropped;
}

bool ConstraintDesign::operator==(const ConstraintDesign& o) const {
    return id == o.id && oid == o.oid && name == o.name && kind == o.kind &&
           definition == o.definition && sameNumbers(columnNumbers, o.columnNumbers) &&
           isDropped == o.isDropped;
}

TableDesign TableDesign::from(const CatalogRelation& relation, const Catalog& catalog) {
    const OID oid = relation.oid;
    const QList<CatalogConstraint> constraints = catalog.constraints.value(oid);

    // Constraints of these three kinds are backed by an index of the same name. The names are
    // collected first because the index loop below needs them to set backsConstraint.
    QSet<QString> keyNames;
    for (const CatalogConstraint& constraint : constraints) {
        if (constraint.kind == ConstraintKind::primaryKey ||
            constraint.kind == ConstraintKind::unique ||
            constraint.kind == ConstraintKind::exclusion) {
            keyNames.insert(constraint.name);
        }
    }

    TableDesign design;
    design.schema = relation.schemaName;
    design.name = relation.name;
    design.comment = relation.comment;
    design.dialect = relation.dialect;
    design.isMariaDB = catalog.serverName.startsWith(u"MariaDB");

    for (const CatalogColumn& c : catalog.columns.value(oid)) {
        // An identity column's default is withheld, so the design describes its value source once,
        // through identity. A generated column keeps its expression here.
        ColumnDesign column = ColumnDesign::make(
            QUuid::createUuid(), c.number, c.name, c.typeName, c.isNotNull,
            c.identity ? std::nullopt : c.defaultExpression, c.comment, c.identity, c.generated);
        column.collation = c.collation;
        column.onUpdate = c.onUpdate;
        column.isInvisible = c.isInvisible;
        column.defaultConstraint = c.defaultConstraint;
        design.columns.append(std::move(column));
    }

    for (const CatalogIndex& i : catalog.indexes.value(oid)) {
        // keys stays empty for a loaded index: its text is in definition, and its columns are in
        // columnNumbers.
        IndexDesign index;
        index.id = QUuid::createUuid();
        index.oid = i.oid;
        index.name = i.name;
        index.isUnique = i.isUnique;
        index.method = i.method;
        index.predicate = i.predicate;
        index.isPrimary = i.isPrimary;
        index.isValid = i.isValid;
        index.columnNumbers = i.columns;
        index.definition = i.definition;
        // A primary index counts whatever its name; others are matched by name. With a unique
        // constraint users_email_key, the index users_email_key is marked and a plain index
        // users_by_date is not.
        index.backsConstraint = i.isPrimary || keyNames.contains(i.name);
        design.indexes.append(std::move(index));
    }

    // Only the constraints are sorted; columns and indexes keep the catalog's order.
    for (const CatalogConstraint& c : inConstraintOrder(constraints)) {
        ConstraintDesign constraint =
            ConstraintDesign::make(QUuid::createUuid(), c.name, c.kind, c.definition);
        constraint.oid = c.oid;
        constraint.columnNumbers = c.columns;
        design.constraints.append(std::move(constraint));
    }

    const auto create = catalog.createStatements.constFind(oid);
    // Without a stored CREATE text the context stays absent even for a SQLite table, so code that
    // reads design.sqlite has to test it first.
    if (relation.dialect == SQLDialect::sqlite && create != catalog.createStatements.cend()) {
        SQLiteContext context;
        context.createStatement = *create;
        for (const CatalogTrigger& trigger : catalog.triggers.value(oid)) {
            QString text = trigger.definition;
            // Only one semicolon goes, and only if it is the very last character: "END;" becomes
            // "END", while "END;;" keeps one.
            if (text.endsWith(u';')) {
                text.chop(1);
            }
            context.triggers.append(text);
        }
        // A set, so a table with two foreign keys to this one is named once.
        QSet<QString> referencing;
        // Foreign keys are listed under the table that declares them, so finding those that point
        // here means going through the lists of all tables. The table's own references to itself
        // are skipped.
        for (const QList<CatalogConstraint>& list : catalog.constraints) {
            for (const CatalogConstraint& c : list) {
                if (c.kind != ConstraintKind::foreignKey || c.referencedRelationOID != oid ||
                    c.relationOID == oid) {
                    continue;
                }
                const auto owner = catalog.relations.constFind(c.relationOID);
                // A constraint whose owning table isn't in the catalog has no name to give and is
                // passed over.
                if (owner != catalog.relations.cend()) {
                    referencing.insert(owner->name);
                }
            }
        }
        context.referencedBy = QStringList(referencing.cbegin(), referencing.cend());
        // A QSet has no dependable order. Sorting makes the same set of tables give the same list,
        // which equality and the hash rely on.
        std::sort(context.referencedBy.begin(), context.referencedBy.end(),
                  [](const QString& a, const QString& b) { return a < b; });
        const auto rowID = catalog.rowIDNames.constFind(oid);
        if (rowID != catalog.rowIDNames.cend()) {
            context.rowIDName = *rowID;
        }
        design.sqlite = std::move(context);
    }
    return design;
}

// Takes the list by value and sorts that copy, so the caller's list keeps its order. A primary key
// "z" comes before a check "a", because kind decides first; among checks, "Zeta" comes before
// "alpha".
QList<CatalogConstraint> inConstraintOrder(QList<CatalogConstraint> constraints) {
    std::stable_sort(constraints.begin(), constraints.end(),
                     [](const CatalogConstraint& a, const CatalogConstraint& b) {
                         const int rankA = ConstraintKinds::sortOrder(a.kind);
                         const int rankB = ConstraintKinds::sortOrder(b.kind);
                         if (rankA != rankB) {
                             return rankA < rankB;
                         }
                         // Code points, so upper case comes before lower case.
                         return QStringView(a.name).compare(b.name, Qt::CaseSensitive) < 0;
                     });
    return constraints;
}

// Searches in list order and finds dropped columns too; an unknown id gives null. The pointer
// leads into columns, so it must not be kept across a change to that list.
const ColumnDesign* TableDesign::column(const QUuid& id) const {
    const auto found = std::find_if(columns.cbegin(), columns.cend(),
                                    [&](const ColumnDesign& c) { return c.id == id; });
    return found == columns.cend() ? nullptr : &*found;
}

QString TableDesign::qualifiedName() const {
    // The test covers "main" alone: a table of another attached database keeps its schema, since a
    // bare name could resolve to a different table.
    if (dialect == SQLDialect::sqlite && schema == u"main") {
        return SQLQuote::identifier(name, SQLDialect::sqlite);
    }
    return SQLQuote::qualifiedName(schema, name, dialect);
}

// Worked out afresh on each call, so taking back a drop mark shows at once in the two checks
// below.
QSet<qint16> TableDesign::droppedColumnNumbers() const {
    QSet<qint16> numbers;
    for (const ColumnDesign& column : columns) {
        if (column.isDropped && column.number) {
            numbers.insert(*column.number);
        }
    }
    return numbers;
}

namespace {

// An empty list covers nothing, so an element that still has the empty columnNumbers left by make
// gives false.
bool coversAny(const QList<qint16>& numbers, const QSet<qint16>& dropped) {
    return std::any_of(numbers.cbegin(), numbers.cend(),
                       [&](qint16 n) { return dropped.contains(n); });
}

} // namespace

// With column 3 marked dropped, an index over {2, 3} gives true, for one shared column is enough.
// Once the index itself is marked dropped the answer is false, which keeps its own drop apart from
// the one the column causes.
bool TableDesign::indexGoesWithDroppedColumn(const IndexDesign& index) const {
    return !index.isDropped && coversAny(index.columnNumbers, droppedColumnNumbers());
}

bool TableDesign::constraintGoesWithDroppedColumn(const ConstraintDesign& constraint) const {
    return !constraint.isDropped && coversAny(constraint.columnNumbers, droppedColumnNumbers());
}

// The fields here and in equality have to stay in step. Hashing one that equality ignores would
// give equal values different hashes and break lookups in QHash and QSet; leaving out one that it
// compares costs only collisions.
size_t qHash(const ColumnDesign& c, size_t seed) {
    return catalog_hash::fields(seed, c.id, c.number, c.name, c.type, c.isNotNull,
                                c.defaultExpression, c.comment, c.identity, c.generated,
                                c.conversion, c.isDropped, c.collation, c.onUpdate, c.isInvisible,
                                c.defaultConstraint);
}

size_t qHash(const IndexDesign& i, size_t seed) {
    return catalog_hash::fields(seed, i.id, i.oid, i.name, i.keys, i.isUnique, i.method,
                                i.predicate, i.columnNumbers, i.concurrently, i.definition,
                                i.isPrimary, i.isValid, i.backsConstraint, i.isDropped);
}

size_t qHash(const ConstraintDesign& c, size_t seed) {
    return catalog_hash::fields(seed, c.id, c.oid, c.name, c.kind, c.definition, c.columnNumbers,
                                c.isDropped);
}

size_t qHash(const TableDesign::SQLiteContext& c, size_t seed) {
    return catalog_hash::fields(seed, c.createStatement, c.triggers, c.referencedBy, c.rowIDName);
}

// Each element's hash becomes the seed of the next, so the order of columns, indexes and
// constraints affects the result, as it does in equality.
size_t qHash(const TableDesign& d, size_t seed) {
    seed = catalog_hash::fields(seed, d.schema, d.name, d.comment, d.dialect, d.isMariaDB);
    for (const ColumnDesign& c : d.columns) {
        seed = qHash(c, seed);
    }
    for (const IndexDesign& i : d.indexes) {
        seed = qHash(i, seed);
    }
    for (const ConstraintDesign& c : d.constraints) {
        seed = qHash(c, seed);
    }
    // Mixing in the presence flag first keeps an absent context distinct from one whose fields are
    // all empty.
    seed = qHashMulti(seed, d.sqlite.has_value());
    return d.sqlite ? qHash(*d.sqlite, seed) : seed;
}

} // namespace velto
