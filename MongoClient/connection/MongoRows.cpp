/*
 * Turns schemaless documents into a table of text cells. One pass over the documents fixes the
 * column order and a type per column; a second looks up those keys in each document and writes the
 * cells. The Columns value links the two passes: its key list and its described list are read with
 * the same index, so both must keep the same order. The whole-document form skips the keys and
 * writes one cell per row. Table ids are hashes of a prefixed name, so equal names give equal ids
 * without shared state.
 */
#include "MongoClient/connection/MongoRows.h"

#include "ClientCore/StableHash.h"
#include "ClientCore/TypeOID.h"

#include <QSet>

#include <algorithm>

namespace velto::MongoRows {

namespace {

bool isNumericOID(uint32_t oid) {
    return oid == TypeOID::int4 || oid == TypeOID::int8 || oid == TypeOID::float8 ||
           oid == TypeOID::numeric;
}

const QString internalPrefix = QStringLiteral("__velto_");

} // namespace

// The result is empty for null so that columns() can list the key without letting the null settle
// or change the column's type.
std::optional<uint32_t> typeOID(const BSONValue& value) {
    using Kind = BSONValue::Kind;
    switch (value.kind()) {
    case Kind::null:
        return std::nullopt;
    case Kind::double_:
        return TypeOID::float8;
    case Kind::document:
    case Kind::array:
        return TypeOID::jsonb;
    case Kind::bool_:
        return TypeOID::boolean;
    case Kind::date:
        return TypeOID::timestamptz;
    case Kind::int32:
        return TypeOID::int4;
    case Kind::int64:
        return TypeOID::int8;
    case Kind::decimal128:
        return TypeOID::numeric;
    default:
        return TypeOID::text;
    }
}

Columns columns(const std::vector<BSONDocument>& documents, const std::optional<QString>& ns,
                const MongoFieldNumbers& fieldNumbers) {
    QStringList keys;
    QHash<QString, uint32_t> types;
    QSet<QString> seen;
    for (const BSONDocument& document : documents) {
        for (const BSONDocument::Field& field : document) {
            // The key is recorded before its type is looked at, so a field that is null in all
            // documents still gets a column.
            if (!seen.contains(field.key)) {
                seen.insert(field.key);
                keys.append(field.key);
            }
            const std::optional<uint32_t> oid = typeOID(field.value);
            if (!oid) {
                continue;
            }
            // The merged type doesn't depend on document order. int4 then int8 gives numeric, and
            // a later float8 leaves it numeric; one boolean turns it into text, and text stays,
            // since it isn't a numeric type.
            auto found = types.find(field.key);
            if (found == types.end()) {
                types.insert(field.key, *oid);
            } else if (*found != *oid) {
                *found =
                    isNumericOID(*found) && isNumericOID(*oid) ? TypeOID::numeric : TypeOID::text;
            }
        }
    }
    const qsizetype idIndex = keys.indexOf(QStringLiteral("_id"));
    // Both -1 (no _id) and 0 (already first) need no move.
    if (idIndex > 0) {
        keys.move(idIndex, 0);
    }
    QStringList ordered;
    QStringList internal;
    // Splitting into two lists keeps the order of first appearance within each group, which
    // sorting by prefix would not promise.
    for (const QString& key : keys) {
        (key.startsWith(internalPrefix) ? internal : ordered).append(key);
    }
    ordered.append(internal);

    // For a namespace "shop.orders" this hashes "mongo:shop.orders", the same text collectionOID()
    // builds from the two parts. The spellings must stay in step, or ids from the two places stop
    // matching.
    const uint32_t tableOID = ns ? hashedOID(QStringLiteral("mongo:") + *ns) : 0;
    const auto numbers = fieldNumbers.constFind(tableOID);
    Columns out;
    out.keys = ordered;
    for (const QString& key : ordered) {
        std::optional<int16_t> number;
        if (numbers != fieldNumbers.constEnd()) {
            const auto n = numbers->constFind(key);
            if (n != numbers->constEnd()) {
                number = *n;
            }
        }
        // A key with no entry in types held nothing but nulls and falls back to text. The number
        // stays empty when the table or the field is not in fieldNumbers.
        out.described.append(PGColumn(key, types.value(key, TypeOID::text), -1, tableOID, number));
    }
    return out;
}

namespace {

// The column type matters to the display form alone; the other forms depend on the value's own
// kind.
PGCellText cellText(const BSONValue& value, uint32_t columnType, CellForm form) {
    using Kind = BSONValue::Kind;
    switch (form) {
    case CellForm::json:
    case CellForm::document:
        return value.relaxedExtendedJSON();
    case CellForm::text:
        if (value.is(Kind::document) || value.is(Kind::array) || value.is(Kind::dbPointer) ||
            value.is(Kind::javascriptWithScope)) {
            return value.relaxedExtendedJSON();
        }
        return value.displayText();
    case CellForm::display:
        // The column type is checked too: once a column has merged to text, a bool in it is
        // written with its display text instead of "t".
        if (value.is(Kind::bool_) && columnType == TypeOID::boolean) {
            return value.asBool() ? QStringLiteral("t") : QStringLiteral("f");
        }
        return value.displayText();
    }
    return value.displayText();
}

QList<QList<PGCellText>> rowsOf(const BSONDocument* first, size_t count, const Columns& columns,
                                CellForm form) {
    QList<QList<PGCellText>> out;
    out.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        const BSONDocument& document = first[i];
        if (form == CellForm::document) {
            out.append({BSONValue(document).relaxedExtendedJSON()});
            continue;
        }
        QList<PGCellText> row;
        row.reserve(columns.keys.size());
        for (qsizetype c = 0; c < columns.keys.size(); ++c) {
            const BSONValue* value = document.value(columns.keys[c]);
            // A default PGCellText is NULL and marks an absent field. A stored null goes through
            // cellText() instead, which is how the json form keeps the two apart.
            row.append(value ? cellText(*value, columns.described[c].typeOID, form) : PGCellText());
        }
        out.append(std::move(row));
    }
    return out;
}

} // namespace

QList<QList<PGCellText>> rows(const std::vector<BSONDocument>& documents, const Columns& columns,
                              CellForm form) {
    return rowsOf(documents.data(), documents.size(), columns, form);
}

std::vector<PGResultRef> chunks(const std::vector<BSONDocument>& documents, int chunkSize,
                                const Columns& columns, CellForm form) {
    std::vector<PGResultRef> out;
    // With no documents and chunkSize 0 the step would be 0, but the loop condition 0 < 0 fails
    // first, so it can't spin.
    const size_t size = chunkSize > 0 ? size_t(chunkSize) : documents.size();
    for (size_t start = 0; start < documents.size(); start += size) {
        // Five documents with chunkSize 2 give the ranges 0–2, 2–4 and 4–5; min() cuts the last
        // one short.
        const size_t end = std::min(documents.size(), start + size);
        out.push_back(PGResult::fromRows(
            columns.described, rowsOf(documents.data() + start, end - start, columns, form)));
    }
    return out;
}

Columns documentColumn() {
    Columns out;
    // keys stays empty, because the document form doesn't look fields up. Rows made with these
    // columns in another form would have no cells.
    out.described.append(PGColumn(QStringLiteral("document"), TypeOID::jsonb, -1, 0));
    return out;
}

int64_t fieldsLeftOut(const std::vector<BSONDocument>& documents, const Columns& columns) {
    const QSet<QString> known(columns.keys.cbegin(), columns.keys.cend());
    int64_t count = 0;
    for (const BSONDocument& document : documents) {
        // Counts documents, not fields: one with three unknown fields adds 1.
        count += std::any_of(document.begin(), document.end(),
                             [&known](const BSONDocument::Field& field) {
                                 return !known.contains(field.key);
                             })
                     ? 1
                     : 0;
    }
    return count;
}

uint32_t hashedOID(const QString& text) {
    return stableHash(text.toUtf8());
}

uint32_t databaseOID(const QString& database) {
    return hashedOID(QStringLiteral("mongo:") + database);
}

uint32_t collectionOID(const QString& database, const QString& collection) {
    return hashedOID(QStringLiteral("mongo:") + database + QLatin1Char('.') + collection);
}

} // namespace velto::MongoRows
