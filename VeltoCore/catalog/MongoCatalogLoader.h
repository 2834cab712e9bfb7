#pragma once

// Maps a MongoDB deployment onto the relational catalog: databases are schemas,
// collections tables and views views; the fields of a sample of each collection's
// documents are its columns, typed from the values seen; indexes are indexes, "_id" is
// the primary key, and each collection gets the shell text that recreates it. The
// load runs in one exclusive section and never fails on a command: each failure leaves
// its part out (see load). Sampling is bounded: 300 relations per load, 100 documents
// each, 2000 columns per relation.

#include "MongoClient/bson/BSONValue.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace velto {
class MongoConnection;
}

namespace velto::MongoCatalogLoader {

/// Relations sampled per load; later ones get no columns.
constexpr int kMaxSampledRelations = 300;
/// Documents sampled per relation.
constexpr int kSampleSize = 100;
/// Columns kept per relation.
constexpr int kMaxColumns = 2000;

/// "admin", "config", "local": listed only when current.
const QSet<QString>& systemDatabases();

/// The catalog of every database the user may list (`detailsLoaded` true). A failing
/// database list leaves the current database, a failing collection list a schema without
/// relations, a failing count no estimate, a failing sample no columns, a failing index
/// list no indexes. Only the exclusive section's own failure (a lost connection) throws.
QCoro::Task<Catalog> load(std::shared_ptr<MongoConnection> connection);

/// Columns from sampled documents: MongoRows' order and type ids; type names from the
/// values' $type names ("number" for numeric mixes, "mixed" otherwise, "null" when
/// only nulls were seen).
QList<CatalogColumn> inferColumns(const std::vector<BSONDocument>& documents, OID relationOID);
/// MongoDB's default index name: "a_1_b_-1", "loc_2dsphere".
QString defaultIndexName(const BSONDocument& key);
/// The index document without v, key, ns and a default name.
BSONDocument indexOptions(const BSONDocument& index);
/// db.createCollection / db.createView with one createIndex line per index but "_id_";
/// every line ends in "\n".
QString createStatement(const QString& collection, bool isView, const BSONDocument& options,
                        const std::vector<BSONDocument>& indexes);

} // namespace velto::MongoCatalogLoader
