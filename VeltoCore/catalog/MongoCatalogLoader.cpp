/*
 * Reads a MongoDB deployment into a Catalog by listing the databases, then the collections of each
 * one, then counting, sampling and listing the indexes of each collection. load opens the
 * exclusive section and loadHeld does the work inside it, awaiting one command before it sends the
 * next. Sampled documents go through inferColumns, and the index and primary key entries refer to
 * the column numbers it hands out, so sampling has to come before both. An error of kind
 * connectionLost ends the load, while another PGError from a command leaves its part empty. The
 * text helpers turn the server's replies back into shell commands.
 */
#include "VeltoCore/catalog/MongoCatalogLoader.h"

#include "ClientCore/TypeOID.h"
#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/connection/MongoReplies.h"
#include "MongoClient/connection/MongoRows.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>

#include <algorithm>

namespace velto::MongoCatalogLoader {

namespace {

// Names compare by the code points of their canonically normalised forms.
bool nameLess(const QString& a, const QString& b) {
    // Form C makes a composed "é" and an "e" with a combining accent compare as equal. Code
    // points, not UTF-16 units, decide the order: U+1F600 sorts after U+FF5E, though its first
    // surrogate, D83D, is the smaller unit.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// A missing field reads as an empty string, just like one that yields no string. In the collection
// sort such entries come first, and the loop after it tests the name again before use.
QString stringField(const BSONDocument& document, const QString& key) {
    const BSONValue* value = document.value(key);
    return value ? value->stringValue().value_or(QString()) : QString();
}

// Uses PostgreSQL's letters: B boolean, N numeric, D date and time, U user-defined, S string. A
// type id without a case of its own counts as a string.
QChar typeCategory(OID oid) {
    switch (oid) {
    case TypeOID::boolean:
        return u'B';
    case TypeOID::int8:
    case TypeOID::int4:
    case TypeOID::float8:
    case TypeOID::numeric:
        return u'N';
    case TypeOID::timestamptz:
        return u'D';
    case TypeOID::jsonb:
        return u'U';
    default:
        return u'S';
    }
}

// Collection names are arguments of shell functions such as getCollection, so they are written as
// string literals and not as identifiers.
QString quoted(const QString& text) {
    return SQLQuote::literal(text, SQLDialect::mongodb);
}

// Expects a name that is already quoted and an index whose "key" is a document, since the key is
// used without a test. Both callers check the key first.
QString createIndexLine(const QString& quotedName, const BSONDocument& index) {
    const BSONValue* key = index.value(QStringLiteral("key"));
    QString line = QStringLiteral("db.getCollection(") + quotedName +
                   QStringLiteral(").createIndex(") + key->asDocument().shellText();
    // An index {v: 2, key: {a: 1}, name: "a_1", unique: true} leaves only unique for the second
    // argument. With nothing left, the argument is omitted.
    const BSONDocument options = indexOptions(index);
    if (!options.isEmpty()) {
        line += QStringLiteral(", ") + options.shellText();
    }
    return line + QLatin1Char(')');
}

// Field order matters here: the server takes the first field of a command document as the
// command's name, so callers put it first.
BSONDocument command(std::initializer_list<std::pair<QString, BSONValue>> fields) {
    return BSONDocument(fields);
}

// The body of the load, inside the exclusive section.
QCoro::Task<Catalog> loadHeld(std::shared_ptr<MongoConnection> connection,
                              std::shared_ptr<DatabaseConnection> held) {
    auto gettingInfo = connection->info();
    const std::optional<PGSessionInfo> info = co_await gettingInfo;
    auto gettingDatabase = connection->database();
    const QString current = co_await gettingDatabase;

    // Without session info the version number is 0. The current database is the whole search path.
    Catalog catalog(info ? info->serverVersion : 0, connection->config().user.value_or(QString()),
                    QStringList{current});
    catalog.engine = DatabaseEngine::mongodb;
    catalog.serverName = QStringLiteral("MongoDB ") + connection->version();

    QStringList names;
    try {
        // The server accepts listDatabases only on "admin". nameOnly spares it the work of
        // measuring each database, and authorizedDatabases limits the reply to those the user has
        // rights on.
        const BSONDocument list = command({{QStringLiteral("listDatabases"), 1},
                                           {QStringLiteral("nameOnly"), true},
                                           {QStringLiteral("authorizedDatabases"), true}});
        auto listing = connection->command(list, QStringLiteral("admin"), held);
        const BSONDocument reply = co_await listing;
        for (const BSONDocument& entry :
             MongoReplies::documents(reply, QStringLiteral("databases"))) {
            if (const BSONValue* name = entry.value(QStringLiteral("name"))) {
                if (const std::optional<QString> text = name->stringValue()) {
                    names.append(*text);
                }
            }
        }
    } catch (const PGError& error) {
        // After another kind of error names stays empty, and the steps below still add the current
        // database.
        if (error.kind == PGError::Kind::connectionLost) {
            throw;
        }
    }
    QStringList databases;
    for (const QString& name : names) {
        // With [admin, shop, local] listed and "admin" current, the result is [admin, shop]. A
        // name that is listed twice is kept once.
        if ((!systemDatabases().contains(name) || name == current) && !databases.contains(name)) {
            databases.append(name);
        }
    }
    // MongoDB creates a database on its first write, so a newly chosen one can be current without
    // being listed.
    if (!databases.contains(current)) {
        databases.append(current);
    }
    std::stable_sort(databases.begin(), databases.end(),
                     [&current](const QString& a, const QString& b) {
                         // When exactly one side is the current database, that side goes first;
                         // otherwise the names decide. With "shop" current, [app, shop, zoo]
                         // becomes [shop, app, zoo].
                         if ((a == current) != (b == current)) {
                             return a == current;
                         }
                         return nameLess(a, b);
                     });

    // Counts across all databases, not per database. As the current one is loaded first, its
    // collections are the first to use up the sampling limit.
    int sampled = 0;
    for (const QString& database : databases) {
        CatalogSchema schema;
        schema.oid = MongoRows::databaseOID(database);
        schema.name = database;
        // Appended before the collections are listed, so that the schema stays in the catalog when
        // the listing fails.
        catalog.schemas.append(schema);

        std::vector<BSONDocument> collections;
        try {
            const BSONDocument list = command({{QStringLiteral("listCollections"), 1},
                                               {QStringLiteral("authorizedCollections"), true}});
            auto listing = connection->cursorCommand(list, database, std::nullopt, held);
            collections = co_await listing;
        } catch (const PGError& error) {
            if (error.kind == PGError::Kind::connectionLost) {
                throw;
            }
        }
        // The order also decides which collections are sampled once there are more than the limit
        // allows.
        std::stable_sort(collections.begin(), collections.end(),
                         [](const BSONDocument& a, const BSONDocument& b) {
                             return nameLess(stringField(a, QStringLiteral("name")),
                                             stringField(b, QStringLiteral("name")));
                         });

        for (const BSONDocument& entry : collections) {
            const BSONValue* nameValue = entry.value(QStringLiteral("name"));
            const std::optional<QString> name = nameValue ? nameValue->stringValue() : std::nullopt;
            // Names with this prefix belong to the server, such as system.views, which stores the
            // view definitions. They are skipped before they cost a count or a sample.
            if (!name || name->startsWith(QLatin1String("system."))) {
                continue;
            }
            const BSONValue* typeValue = entry.value(QStringLiteral("type"));
            // Only the type "view" makes a view. A missing type and other types, such as
            // "timeseries", are loaded as tables.
            const bool isView = typeValue && typeValue->stringValue() == QStringLiteral("view");
            const BSONValue* optionsValue = entry.value(QStringLiteral("options"));
            // Missing options become an empty document, which createStatement writes as no options
            // at all.
            const BSONDocument options = optionsValue && optionsValue->documentValue()
                                             ? *optionsValue->documentValue()
                                             : BSONDocument();
            const OID oid = MongoRows::collectionOID(database, *name);

            CatalogRelation relation;
            relation.oid = oid;
            relation.schemaOID = schema.oid;
            relation.schemaName = database;
            relation.name = *name;
            relation.kind = isView ? RelationKind::view : RelationKind::table;
            relation.dialect = SQLDialect::mongodb;
            // A count without a query is answered from the collection's metadata, whereas counting
            // a view would make the server run its pipeline.
            if (!isView) {
                try {
                    auto counting = connection->command(command({{QStringLiteral("count"), *name}}),
                                                        database, held);
                    const BSONDocument reply = co_await counting;
                    if (const BSONValue* n = reply.value(QStringLiteral("n"))) {
                        relation.estimatedRows = n->intValue();
                    }
                } catch (const PGError& error) {
                    if (error.kind == PGError::Kind::connectionLost) {
                        throw;
                    }
                }
            }
            // Stored before the sample and the index list are read, so the relation remains
            // whatever becomes of those.
            catalog.relations.insert(oid, relation);

            bool hasColumns = false;
            // Past the limit a relation gets no entry in catalog.columns. A failed sample still
            // gets one, inferred from zero documents.
            if (sampled < kMaxSampledRelations) {
                std::vector<BSONDocument> sample;
                try {
                    // With a batch size equal to the limit, the sample normally arrives in the
                    // first reply and needs no further fetch.
                    const BSONDocument find = command({{QStringLiteral("find"), *name},
                                                       {QStringLiteral("limit"), kSampleSize},
                                                       {QStringLiteral("batchSize"), kSampleSize}});
                    auto sampling = connection->cursorCommand(find, database, kSampleSize, held);
                    sample = co_await sampling;
                } catch (const PGError& error) {
                    if (error.kind == PGError::Kind::connectionLost) {
                        throw;
                    }
                }
                // Failed samples count too, so the limit bounds the number of find commands sent,
                // not the number that succeed.
                ++sampled;
                catalog.columns.insert(oid, inferColumns(sample, oid));
                hasColumns = true;
            }
            // Empty for an unsampled relation: its index columns then all get number 0, and it
            // gets no primary key constraint.
            const QList<CatalogColumn> columns =
                hasColumns ? catalog.columns.value(oid) : QList<CatalogColumn>();

            std::vector<BSONDocument> indexes;
            // MongoDB views have no indexes of their own, so there is nothing to list.
            if (!isView) {
                try {
                    auto listing =
                        connection->cursorCommand(command({{QStringLiteral("listIndexes"), *name}}),
                                                  database, std::nullopt, held);
                    indexes = co_await listing;
                } catch (const PGError& error) {
                    if (error.kind == PGError::Kind::connectionLost) {
                        throw;
                    }
                }
            }
            const QString quotedName = quoted(*name);
            for (const BSONDocument& index : indexes) {
                const BSONValue* indexName = index.value(QStringLiteral("name"));
                const BSONValue* key = index.value(QStringLiteral("key"));
                // Name and key are both needed below: the name for the id and the key for the
                // definition and the columns. An entry without either is skipped.
                if (!indexName || !indexName->is(BSONValue::Kind::string) || !key ||
                    !key->documentValue()) {
                    continue;
                }
                CatalogIndex out;
                out.name = indexName->asString();
                // The hashed text looks like "mongo:shop.users.$email_1". It is built from names
                // alone, so it doesn't depend on the position of the index in the reply.
                out.oid =
                    MongoRows::hashedOID(QStringLiteral("mongo:") + database + QLatin1Char('.') +
                                         *name + QStringLiteral(".$") + out.name);
                out.relationOID = oid;
                out.method = QStringLiteral("btree");
                // Special indexes carry their kind as a string value in the key, ordinary ones a
                // direction. {loc: "2dsphere", age: 1} gives "2dsphere", {age: 1} keeps "btree".
                // The first string wins.
                for (const BSONDocument::Field& field : *key->documentValue()) {
                    if (field.value.is(BSONValue::Kind::string)) {
                        out.method = field.value.asString();
                        break;
                    }
                }
                bool unique = false;
                // Accepts true as well as a nonzero number, since the option may be stored as 1. A
                // value of another kind leaves the index non-unique.
                if (const BSONValue* value = index.value(QStringLiteral("unique"))) {
                    if (value->is(BSONValue::Kind::bool_)) {
                        unique = value->asBool();
                    } else if (value->is(BSONValue::Kind::double_) ||
                               value->is(BSONValue::Kind::int32) ||
                               value->is(BSONValue::Kind::int64)) {
                        unique = value->intValue().value_or(0) != 0;
                    }
                }
                out.isPrimary = out.name == QLatin1String("_id_");
                // The server keeps "_id" values unique but doesn't report the unique option for
                // this index, so it is derived from the name.
                out.isUnique = unique || out.isPrimary;
                out.isValid = true;
                out.definition = createIndexLine(quotedName, index);
                for (const QString& field : key->documentValue()->keys()) {
                    // 0 marks a key field without a column of exactly that name. With columns _id
                    // (1) and city (2), the key {city: 1, zip: 1} gives [2, 0], so positions still
                    // match the key.
                    qint16 number = 0;
                    for (const CatalogColumn& column : columns) {
                        if (column.name == field) {
                            number = column.number;
                            break;
                        }
                    }
                    out.columns.append(number);
                }
                if (const BSONValue* filter =
                        index.value(QStringLiteral("partialFilterExpression"));
                    filter && filter->documentValue()) {
                    out.predicate = filter->documentValue()->shellText();
                }
                catalog.indexes[oid].append(out);
            }

            if (!isView) {
                // The constraint comes from the sampled column and not from the index list,
                // because it needs a column number. No "_id" among the columns means no
                // constraint.
                for (const CatalogColumn& column : columns) {
                    if (column.name == QLatin1String("_id")) {
                        CatalogConstraint key;
                        // Ends in "$_id", while the index of the same name is hashed from "$_id_",
                        // so the two ids come from different texts.
                        key.oid = MongoRows::hashedOID(QStringLiteral("mongo:") + database +
                                                       QLatin1Char('.') + *name +
                                                       QStringLiteral(".$_id"));
                        key.relationOID = oid;
                        key.name = QStringLiteral("_id_");
                        key.kind = ConstraintKind::primaryKey;
                        key.columns = {column.number};
                        key.definition = QStringLiteral("_id");
                        catalog.constraints[oid].append(key);
                        break;
                    }
                }
            }
            // Gets the raw index list, including entries skipped above, and filters it by its own
            // rules. For a view the list is empty.
            catalog.createStatements.insert(oid, createStatement(*name, isView, options, indexes));
        }
    }
    catalog.detailsLoaded = true;
    co_return catalog;
}

} // namespace

const QSet<QString>& systemDatabases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QSet<QString> names{QStringLiteral("admin"), QStringLiteral("config"),
                                     QStringLiteral("local")};
    return names;
}

QCoro::Task<Catalog> load(std::shared_ptr<MongoConnection> connection) {
    auto body = [connection](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<Catalog> {
        // The lambda isn't a coroutine itself; it only returns loadHeld's task. loadHeld takes
        // both pointers by value, so its frame owns them and doesn't rely on the lambda's
        // captures.
        return loadHeld(connection, std::move(held));
    };
    auto loading = connection->withExclusiveSection(body);
    co_return co_await loading;
}

QList<CatalogColumn> inferColumns(const std::vector<BSONDocument>& documents, OID relationOID) {
    // The first pass, in MongoRows, fixes the order and type ids of the columns; the loop below
    // collects the type names seen for each field.
    const MongoRows::Columns described = MongoRows::columns(documents, std::nullopt, {});
    QHash<QString, QSet<QString>> typeNames;
    for (const BSONDocument& document : documents) {
        for (const BSONDocument::Field& field : document) {
            // Nulls say nothing about a field's type: one seen as null and as string is "string",
            // not "mixed".
            if (!field.value.is(BSONValue::Kind::null)) {
                typeNames[field.key].insert(field.value.typeName());
            }
        }
    }
    static const QSet<QString> numeric{QStringLiteral("int"), QStringLiteral("long"),
                                       QStringLiteral("double"), QStringLiteral("decimal")};
    QList<CatalogColumn> out;
    // The cap also keeps i + 1 well inside the range of qint16, which ends at 32767.
    const qsizetype count = std::min<qsizetype>(described.keys.size(), kMaxColumns);
    for (qsizetype i = 0; i < count; ++i) {
        const QString& name = described.keys[i];
        const QSet<QString> seen = typeNames.value(name);
        CatalogColumn column;
        column.relationOID = relationOID;
        // Numbers start at 1, which leaves 0 free as the mark for "no such column" in index
        // entries.
        column.number = qint16(i + 1);
        column.name = name;
        column.typeOID = described.described[i].typeOID;
        // -1 is PostgreSQL's value for a type without a modifier.
        column.typeModifier = -1;
        if (seen.size() == 1) {
            column.typeName = *seen.begin();
        } else if (seen.isEmpty()) {
            column.typeName = QStringLiteral("null");
        } else {
            // {int, double} gives "number" and {int, string} gives "mixed". Only the name is
            // chosen here; the type id stays the one MongoRows picked.
            const bool allNumeric = std::all_of(
                seen.begin(), seen.end(), [](const QString& t) { return numeric.contains(t); });
            column.typeName = allNumeric ? QStringLiteral("number") : QStringLiteral("mixed");
        }
        column.typeCategory = typeCategory(column.typeOID);
        column.isNotNull = name == QLatin1String("_id");
        if (column.isNotNull) {
            // A document written without _id gets one from the server: it needs no value of
            // ours, as a column with a default doesn't.
            column.defaultExpression = QStringLiteral("ObjectId()");
        }
        out.append(column);
    }
    return out;
}

QString defaultIndexName(const BSONDocument& key) {
    QStringList parts;
    // {loc: "2dsphere", age: -1} gives the parts "loc_2dsphere" and "age_-1", joined to
    // "loc_2dsphere_age_-1". A value that is neither string nor number counts as 1.
    for (const BSONDocument::Field& field : key) {
        QString value = QStringLiteral("1");
        if (field.value.is(BSONValue::Kind::string)) {
            value = field.value.asString();
        } else if (const std::optional<int64_t> number = field.value.intValue()) {
            value = QString::number(*number);
        }
        parts.append(field.key + QLatin1Char('_') + value);
    }
    return parts.join(QLatin1Char('_'));
}

BSONDocument indexOptions(const BSONDocument& index) {
    const BSONValue* key = index.value(QStringLiteral("key"));
    if (!key || !key->documentValue()) {
        return {};
    }
    // The name the server would choose for this key, needed to tell a chosen name from an
    // automatic one.
    const QString defaultName = defaultIndexName(*key->documentValue());
    BSONDocument out;
    for (const BSONDocument::Field& field : index) {
        // "key" is createIndex's first argument; "v" and "ns" are the index format version and the
        // namespace, which the server fills in itself.
        if (field.key == QLatin1String("v") || field.key == QLatin1String("key") ||
            field.key == QLatin1String("ns")) {
            continue;
        }
        // For the key {email: 1} the name "email_1" is dropped, as createIndex would produce it
        // again, while "by_email" is kept.
        if (field.key == QLatin1String("name") && field.value.is(BSONValue::Kind::string) &&
            field.value.asString() == defaultName) {
            continue;
        }
        out.setValue(field.key, field.value);
    }
    return out;
}

QString createStatement(const QString& collection, bool isView, const BSONDocument& options,
                        const std::vector<BSONDocument>& indexes) {
    const QString name = quoted(collection);
    QStringList lines;
    const BSONValue* viewOn = options.value(QStringLiteral("viewOn"));
    // Only a view with a string viewOn is written as createView, since that call needs a source
    // collection.
    if (isView && viewOn && viewOn->is(BSONValue::Kind::string)) {
        const BSONValue* pipeline = options.value(QStringLiteral("pipeline"));
        lines.append(QStringLiteral("db.createView(") + name + QStringLiteral(", ") +
                     quoted(viewOn->asString()) + QStringLiteral(", ") +
                     (pipeline ? pipeline->shellText() : BSONValue(BSONArray{}).shellText()) +
                     QLatin1Char(')'));
    } else {
        QString line = QStringLiteral("db.createCollection(") + name;
        if (!options.isEmpty()) {
            line += QStringLiteral(", ") + options.shellText();
        }
        lines.append(line + QLatin1Char(')'));
    }
    for (const BSONDocument& index : indexes) {
        const BSONValue* indexName = index.value(QStringLiteral("name"));
        const BSONValue* key = index.value(QStringLiteral("key"));
        // The server creates "_id_" together with the collection, so a line for it would be
        // redundant. The key test meets createIndexLine's precondition.
        if (!key || !key->documentValue() ||
            (indexName && indexName->stringValue() == QStringLiteral("_id_"))) {
            continue;
        }
        lines.append(createIndexLine(name, index));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace velto::MongoCatalogLoader
