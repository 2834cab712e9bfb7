/*
 * Turns a change set into rows named by key values, writes the condition that reloads those rows,
 * and replays the edits on what was reloaded. The constructor asks its callback for row values by
 * page index, but the draft itself keeps no index, so place has to ask findRow where each key sits
 * now. Between the two, lookupFilter works from the stored keys alone. The JSON functions carry
 * the same data through storage and read it back strictly, throwing on a wrong type. The qHash
 * functions pass one running seed through the fields that equality compares.
 */
#include "VeltoCore/changes/ChangeDraft.h"

#include "MongoClient/bson/BSONValue.h"
#include "sql/SQLQuote.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto {

namespace {

// Measured in UTF-8 bytes, not in QString's UTF-16 units: 30000 characters of three bytes each
// make 90000 bytes and do not fit. Exactly 65536 bytes still fit, and so does NULL.
bool fitsOriginal(const std::optional<QString>& value) {
    return !value || value->toUtf8().size() <= ChangeDraft::kMaxOriginalBytes;
}

// Whether a reloaded value differs from the drafted one: NULL differs from any text, a
// missing column differs from a drafted text, two NULLs are equal.
bool differs(const LoadedValues& current, const QString& column,
             const std::optional<QString>& original) {
    const auto found = current.constFind(column);
    if (found == current.constEnd()) {
        return original.has_value();
    }
    return *found != original;
}

// Filters on the first identity column only, so with a longer key it can select more documents
// than were drafted; findRow still gets the whole key when the draft is placed.
QString mongoLookup(const QList<ChangeDraft::Row>& rows, const QStringList& identity) {
    if (identity.isEmpty()) {
        return QStringLiteral("{ _id: null }");
    }
    const QString& first = identity.first();
    BSONArray list;
    for (const ChangeDraft::Row& row : rows) {
        const auto found = row.key.constFind(first);
        if (found == row.key.constEnd()) {
            continue;
        }
        // A drafted key is plain text and no longer tells its BSON type, so each value that
        // candidates gives for it joins the one list, and a document matches on any of them.
        for (BSONValue& value : BSONValue::candidates(*found)) {
            list.push_back(std::move(value));
        }
    }
    // When no row holds the first column the list is empty, and an empty $in matches no document.
    const BSONDocument in{{QStringLiteral("$in"), BSONValue(std::move(list))}};
    const BSONDocument filter{{first, BSONValue(in)}};
    return filter.shellText();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// get throws a type_error for anything but a JSON string, so a number or null is refused rather
// than converted.
QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A missing key ends in the out_of_range that at() throws, a non-object in a type_error; both
// derive from nlohmann::json::exception. The reference points into j, so j must outlive it.
const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) {
        throw nlohmann::json::type_error::create(302, "not an object", nullptr);
    }
    return j.at(key);
}

const nlohmann::json& objectMember(const nlohmann::json& j, const char* key) {
    const nlohmann::json& value = member(j, key);
    if (!value.is_object()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " is no object", nullptr);
    }
    return value;
}

const nlohmann::json& arrayMember(const nlohmann::json& j, const char* key) {
    const nlohmann::json& value = member(j, key);
    if (!value.is_array()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " is no array", nullptr);
    }
    return value;
}

nlohmann::json editsToJSON(const ChangeSet::RowEdits& edits) {
    // Starts as an object because a default json is null: an empty edit set must be written as {}
    // for editsFromJSON to accept it.
    nlohmann::json object = nlohmann::json::object();
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
        object[utf8(it.key())] = it.value();
    }
    return object;
}

ChangeSet::RowEdits editsFromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(302, "edits are no object", nullptr);
    }
    ChangeSet::RowEdits edits;
    for (auto it = object.begin(); it != object.end(); ++it) {
        edits.insert(QString::fromStdString(it.key()), it.value().get<EditValue>());
    }
    return edits;
}

} // namespace

ChangeDraft::ChangeDraft(const ChangeSet& changes, const QStringList& identity,
                         bool matchesWholeRow, const RowValues& originalRow) {
    // A row both edited and deleted is listed once: updates on rows 5 and 2 with deletions of 2
    // and 9 give 2, 5, 9 after the sort.
    QList<ChangeSet::RowKey> indexes = changes.updates.keys();
    for (ChangeSet::RowKey row : changes.deletions) {
        if (!changes.updates.contains(row)) {
            indexes.append(row);
        }
    }
    // Equality and hash of a draft depend on the order of its rows, so that order must not hang on
    // how the containers iterate.
    std::sort(indexes.begin(), indexes.end());
    const QSet<QString> identitySet(identity.cbegin(), identity.cend());
    for (ChangeSet::RowKey index : indexes) {
        // Without identity columns the key loop below would run zero times and leave complete
        // true, adding rows with an empty key. Insertions need no key and are still kept.
        if (identity.isEmpty()) {
            break;
        }
        const LoadedValues values = originalRow(index);
        Row row;
        bool complete = true;
        for (const QString& column : identity) {
            const auto found = values.constFind(column);
            // NULL counts as lacking too: Row::key holds plain text, and an SQL IN never matches a
            // NULL.
            if (found == values.constEnd() || !found->has_value()) {
                complete = false;
                break;
            }
            row.key.insert(column, **found);
        }
        if (!complete) {
            continue;
        }
        row.deleted = changes.deletions.contains(index);
        row.updates = changes.updates.value(index);
        // A deletion may have no edits to compare by, so it keeps the row's other values for place
        // to check. Identity columns are skipped here because the key already has them.
        if (row.deleted || matchesWholeRow) {
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (!identitySet.contains(it.key()) && fitsOriginal(it.value())) {
                    row.original.insert(it.key(), it.value());
                }
            }
        }
        if (!row.deleted) {
            // An edited column's value goes in whatever its length: the edit is matched by it.
            for (auto it = row.updates.cbegin(); it != row.updates.cend(); ++it) {
                const auto found = values.constFind(it.key());
                if (found != values.constEnd()) {
                    row.original.insert(it.key(), *found);
                } else {
                    row.original.remove(it.key());
                }
            }
        }
        rows.append(std::move(row));
    }
    for (const ChangeSet::InsertedRow& inserted : changes.insertions) {
        insertions.append(inserted.values);
    }
}

ChangeDraft::Placement ChangeDraft::place(ChangeSet& changes, const QSet<QString>& columns,
                                          const RowFinder& findRow,
                                          const RowValues& currentRow) const {
    Placement placement;
    for (const Row& row : rows) {
        const std::optional<int64_t> found = findRow(row.key);
        if (!found) {
            // The row is handed back whole, edits included, and nothing of it reaches changes.
            placement.missing.append(row);
            continue;
        }
        const int64_t index = *found;
        const LoadedValues current = currentRow(index);
        LoadedValues baseline = current;
        for (auto it = row.original.cbegin(); it != row.original.cend(); ++it) {
            // A column the table lost would count as differing from its drafted text and mark the
            // row as changed, so it is left out of both the comparison and the baseline.
            if (!columns.contains(it.key())) {
                continue;
            }
            // Compared with the reloaded values, not with the baseline being built. With a drafted
            // original of a, a reloaded b and an edit to c, the row goes into changedSince, its
            // baseline holds a, and the edit is recorded against a.
            if (differs(current, it.key(), it.value())) {
                placement.changedSince.insert(index);
            }
            baseline.insert(it.key(), it.value());
        }
        // Laid over last, so for an identity column the key's text wins over both the reloaded
        // value and the original.
        for (auto it = row.key.cbegin(); it != row.key.cend(); ++it) {
            baseline.insert(it.key(), it.value());
        }
        placement.baselines.insert(index, std::move(baseline));
        for (auto it = row.updates.cbegin(); it != row.updates.cend(); ++it) {
            if (!columns.contains(it.key())) {
                placement.droppedColumns.insert(it.key());
                continue;
            }
            changes.setValue(index, it.key(), it.value(), row.original.value(it.key()));
        }
        // Not an alternative to the edits above: a drafted row can carry both, and both are
        // replayed.
        if (row.deleted) {
            changes.markDeleted({index});
        }
    }
    for (const ChangeSet::RowEdits& values : insertions) {
        ChangeSet::RowEdits kept;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (columns.contains(it.key())) {
                kept.insert(it.key(), it.value());
            } else {
                placement.droppedColumns.insert(it.key());
            }
        }
        // An insertion whose columns are all gone is still inserted, with no values, so the number
        // of new rows stays the same.
        changes.insertRow(std::move(kept));
    }
    return placement;
}

// Apart from the dialect's quoting, keys 1 and 2 of a column id give id IN ('1', '2'); two columns
// give tuples on both sides, as in (a, b) IN (('1', 'x'), ('2', 'y')).
QString ChangeDraft::lookupFilter(const QList<Row>& rows, const QStringList& identity,
                                  SQLDialect dialect) {
    if (dialect == SQLDialect::mongodb) {
        return mongoLookup(rows, identity);
    }
    QStringList tuples;
    for (const Row& row : rows) {
        QStringList literals;
        for (const QString& column : identity) {
            const auto found = row.key.constFind(column);
            if (found == row.key.constEnd()) {
                break;
            }
            literals.append(SQLQuote::literal(*found, dialect));
        }
        // A missing key column ends the loop above early and leaves the list short. Such a row is
        // skipped, since one tuple of the wrong length would spoil the condition for all the
        // others.
        if (identity.isEmpty() || literals.size() != identity.size()) {
            continue;
        }
        tuples.append(identity.size() == 1 ? literals.first()
                                           : u'(' + literals.join(QStringLiteral(", ")) + u')');
    }
    // IN with an empty list is a syntax error in many SQL engines, so a constant stands in for it.
    if (tuples.isEmpty()) {
        return QStringLiteral("false");
    }
    QStringList names;
    for (const QString& column : identity) {
        names.append(SQLQuote::identifier(column, dialect));
    }
    const QString target =
        names.size() == 1 ? names.first() : u'(' + names.join(QStringLiteral(", ")) + u')';
    return target + QStringLiteral(" IN (") + tuples.join(QStringLiteral(", ")) + u')';
}

size_t qHash(const ChangeDraft::Row& row, size_t seed) {
    size_t h = qHashMulti(seed, row.deleted);
    for (auto it = row.key.cbegin(); it != row.key.cend(); ++it) {
        h = qHashMulti(h, it.key(), it.value());
    }
    for (auto it = row.original.cbegin(); it != row.original.cend(); ++it) {
        // has_value goes in beside the text because value_or turns NULL into an empty string, and
        // the two are unequal originals.
        h = qHashMulti(h, it.key(), it.value().has_value(), it.value().value_or(QString()));
    }
    for (auto it = row.updates.cbegin(); it != row.updates.cend(); ++it) {
        h = qHashMulti(h, it.key(), it.value());
    }
    return h;
}

size_t qHash(const ChangeDraft& draft, size_t seed) {
    // The counts go in first because an insertion without values adds nothing in the loop below.
    size_t h = qHashMulti(seed, draft.rows.size(), draft.insertions.size());
    for (const ChangeDraft::Row& row : draft.rows) {
        h = qHash(row, h);
    }
    for (const ChangeSet::RowEdits& values : draft.insertions) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            h = qHashMulti(h, it.key(), it.value());
        }
    }
    return h;
}

void to_json(nlohmann::json& j, const ChangeDraft::Row& row) {
    nlohmann::json key = nlohmann::json::object();
    for (auto it = row.key.cbegin(); it != row.key.cend(); ++it) {
        key[utf8(it.key())] = utf8(it.value());
    }
    nlohmann::json original = nlohmann::json::object();
    for (auto it = row.original.cbegin(); it != row.original.cend(); ++it) {
        // NULL becomes JSON null and empty text stays "", so the two remain distinct when read
        // back.
        original[utf8(it.key())] =
            it.value() ? nlohmann::json(utf8(*it.value())) : nlohmann::json(nullptr);
    }
    j = nlohmann::json{{"key", std::move(key)},
                       {"original", std::move(original)},
                       {"updates", editsToJSON(row.updates)},
                       {"deleted", row.deleted}};
}

void to_json(nlohmann::json& j, const ChangeDraft& draft) {
    // Both lists start as arrays, so an empty draft writes [] for each; arrayMember would refuse a
    // null.
    nlohmann::json rows = nlohmann::json::array();
    for (const ChangeDraft::Row& row : draft.rows) {
        rows.push_back(row);
    }
    nlohmann::json insertions = nlohmann::json::array();
    for (const ChangeSet::RowEdits& values : draft.insertions) {
        insertions.push_back(editsToJSON(values));
    }
    j = nlohmann::json{{"rows", std::move(rows)}, {"insertions", std::move(insertions)}};
}

void from_json(const nlohmann::json& j, ChangeDraft::Row& row) {
    // The loops below only insert, so entries already in row would otherwise survive. A throw
    // further down leaves row partly filled.
    row = ChangeDraft::Row();
    const nlohmann::json& key = objectMember(j, "key");
    for (auto it = key.begin(); it != key.end(); ++it) {
        row.key.insert(QString::fromStdString(it.key()), text(it.value()));
    }
    const nlohmann::json& original = objectMember(j, "original");
    for (auto it = original.begin(); it != original.end(); ++it) {
        // Null has to be split off first, since text throws on it. The key loop above has no such
        // branch, so a null key value is refused.
        row.original.insert(QString::fromStdString(it.key()),
                            it.value().is_null() ? std::nullopt
                                                 : std::optional<QString>(text(it.value())));
    }
    row.updates = editsFromJSON(objectMember(j, "updates"));
    const nlohmann::json& deleted = member(j, "deleted");
    if (!deleted.is_boolean()) {
        throw nlohmann::json::type_error::create(302, "deleted is no boolean", nullptr);
    }
    row.deleted = deleted.get<bool>();
}

void from_json(const nlohmann::json& j, ChangeDraft& draft) {
    // Cleared first because both loops append. Members other than the two lists are ignored.
    draft = ChangeDraft();
    for (const nlohmann::json& row : arrayMember(j, "rows")) {
        draft.rows.append(row.get<ChangeDraft::Row>());
    }
    for (const nlohmann::json& values : arrayMember(j, "insertions")) {
        draft.insertions.append(editsFromJSON(values));
    }
}

} // namespace velto
