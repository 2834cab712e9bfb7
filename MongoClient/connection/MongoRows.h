#pragma once

// Documents have no schema, so a result's columns are found in the documents: one column
// per key in order of first appearance (_id first, the table browser's __velto_ keys
// last), typed by the values seen under it. Every cell is text. Pure: no I/O.

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGResult.h"
#include "MongoClient/bson/BSONValue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto {

/// Table id → field name → field number, for the columns of results from that table.
using MongoFieldNumbers = QHash<uint32_t, QHash<QString, int16_t>>;

namespace MongoRows {

struct Columns {
    QStringList keys;          ///< One field name per column, in column order.
    QList<PGColumn> described; ///< Same order.
    bool operator==(const Columns&) const = default;
};

/// The type number (ClientCore/TypeOID.h) of a value's kind: double float8, document and
/// array jsonb, bool boolean, date timestamptz, int32 int4, int64 int8, decimal128 numeric,
/// everything else text. Null has none (it never decides a column's type).
std::optional<uint32_t> typeOID(const BSONValue& value);

/// The columns of `documents`. Mixed numeric kinds under one key give numeric, any other
/// mix text, only nulls text. `ns` ("database.collection") gives the table id and, through
/// `fieldNumbers`, each column's number.
Columns columns(const std::vector<BSONDocument>& documents, const std::optional<QString>& ns,
                const MongoFieldNumbers& fieldNumbers);

/// What text a cell holds. A file needs more than the grid's text: a number, a bool
/// and a string that reads "true" are all text in a column of mixed kinds.
enum class CellForm {
    /// The grid's: absent, null and undefined are NULL; a bool under a bool column is
    /// "t"/"f"; anything else its display text.
    display,
    /// A text file's (CSV, TSV): as display, but a bool is "true"/"false" under any
    /// column, and documents, arrays and the other values shown as JSON are their Relaxed
    /// Extended JSON.
    text,
    /// A JSON file's: every value present (null and undefined too) is its Relaxed Extended
    /// JSON (BSONValue::relaxedExtendedJSON); only an absent field is NULL.
    json,
    /// A JSON file's whole documents: one jsonb column, `document`, and each row's one
    /// cell the document's Relaxed Extended JSON, its own fields in its own order.
    document,
};

/// The one column of CellForm::document's rows.
Columns documentColumn();

/// How many of `documents` hold a field that isn't among `columns`: what their rows leave
/// out.
int64_t fieldsLeftOut(const std::vector<BSONDocument>& documents, const Columns& columns);

/// One row per document: the first field with each key, in `form` (CellForm::document:
/// the whole document, under documentColumn()).
QList<QList<PGCellText>> rows(const std::vector<BSONDocument>& documents, const Columns& columns,
                              CellForm form = CellForm::display);

/// The rows in results of at most `chunkSize` rows (all in one when chunkSize <= 0);
/// none for no documents.
std::vector<PGResultRef> chunks(const std::vector<BSONDocument>& documents, int chunkSize,
                                const Columns& columns, CellForm form = CellForm::display);

/// The ground layer's stableHash of the UTF-8 text.
uint32_t hashedOID(const QString& text);
/// The table id of a database: hashedOID("mongo:" + name).
uint32_t databaseOID(const QString& database);
/// The table id of a collection: hashedOID("mongo:" + database + "." + collection).
uint32_t collectionOID(const QString& database, const QString& collection);

} // namespace MongoRows
} // namespace velto
