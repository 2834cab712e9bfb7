// The MongoDB side of ChangeSetSQL: one deleteOne, updateOne or insertOne shell statement
// per change, each naming its document by _id (read back as the type it is stored as) and,
// with conflict detection, by the loaded values of the fields it touches. Values are BSON
// built from the cell texts and written as shell text, which the connection's shell parser
// reads back into the same values (the round trip is tested with arbitrary keys and texts).

#include "VeltoCore/changes/ChangeSetSQL.h"

#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/bson/ObjectID.h"
#include "MongoClient/shell/ShellParseError.h"
#include "MongoClient/shell/ShellParser.h"
#include "sql/SQLQuote.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace velto {

namespace {

const QString kID = QStringLiteral("_id");
const QString kIDType = QStringLiteral("__velto_id_type");

// Column types whose cells must read as that type: mongoValue refuses a text that comes back as a
// string.
constexpr std::array<const char16_t*, 8> kStrictTypes = {u"objectId", u"int",    u"long", u"double",
                                                         u"decimal",  u"number", u"bool", u"date"};
// Column types left out of the conflict check: mongoFilter doesn't compare their loaded values.
constexpr std::array<const char16_t*, 5> kUncheckedTypes = {u"mixed", u"null", u"object", u"array",
                                                            u"regex"};

template <size_t N>
bool among(const std::array<const char16_t*, N>& list, const QString& name) {
    return std::any_of(list.begin(), list.end(), [&](const char16_t* n) { return name == n; });
}

// None stands for two cases alike: a column that was not loaded, and one loaded as NULL.
std::optional<QString> loadedText(const LoadedValues& values, const QString& column) {
    const auto found = values.constFind(column);
    return found == values.constEnd() ? std::nullopt : *found;
}

// BSON keys are C strings: a U+0000 in a name would cut it short on the wire, and the
// shell text could not stand for it either.
void checkFieldName(const QString& name) {
    if (name.contains(QChar(u'\0'))) {
        throw ChangeSetError::invalidValue(name, QStringLiteral("has a NUL character in its name"));
    }
}

ChangeStatement made(ChangeStatement::Origin origin, QString text) {
    ChangeStatement out;
    out.origin = origin;
    out.statement.sql = std::move(text);
    out.expectedRows = 1;
    return out;
}

} // namespace

// Types a cell text by its column. A field that no column lists is passed on without a type, so
// nothing is refused for its type here.
BSONValue ChangeSetSQL::mongoValue(const QString& text, const QString& field) const {
    const std::optional<CatalogColumn> known = column(field);
    const std::optional<QString> type =
        known ? std::optional<QString>(known->typeName) : std::nullopt;
    // Documents and arrays are parsed as shell text; a parse error is rethrown as a ChangeSetError
    // naming the field, the type mongoFilter catches.
    if (type && (*type == u"object" || *type == u"array")) {
        try {
            return ShellParser::parseValue(text, true);
        } catch (const MongoShell::ParseError& e) {
            throw ChangeSetError::invalidValue(
                field, QStringLiteral("isn’t a document or array: ") + e.message);
        }
    }
    BSONValue value = BSONValue::fromText(text, type);
    // A string coming back for a strict type means the text didn't read as one: if “abc” does so
    // in an int column, the error says it “holds int values; “abc” isn’t one”.
    if (type && value.kind() == BSONValue::Kind::string && among(kStrictTypes, *type)) {
        const QString what =
            *type == u"objectId" ? QStringLiteral("ObjectIds") : *type + QStringLiteral(" values");
        throw ChangeSetError::invalidValue(field, QStringLiteral("holds ") + what +
                                                      QStringLiteral("; “") + text +
                                                      QStringLiteral("” isn’t one"));
    }
    return value;
}

// Builds the filter that finds one loaded row: _id first, then, with conflict detection, the
// loaded values of the fields that can be checked. If a checked field has since changed on the
// server, nothing matches and the statement affects no document.
BSONDocument ChangeSetSQL::mongoFilter(const LoadedValues& loaded,
                                       const QStringList& fieldsToCheck) const {
    const std::optional<QString> idText = loadedText(loaded, kID);
    if (!idText) {
        throw ChangeSetError::missingKey(kID);
    }
    BSONValue id;
    const std::optional<CatalogColumn> idColumn = column(kID);
    // The stored type wins over the column's. A text that can't be read exactly as that type is
    // refused, since an _id of another type would name another document or none.
    if (const std::optional<QString> tag = loadedText(loaded, kIDType)) {
        std::optional<BSONValue> exact = BSONValue::fromTextExactly(*idText, *tag);
        if (!exact) {
            throw ChangeSetError::invalidValue(kID,
                                               QStringLiteral("“") + *idText +
                                                   QStringLiteral("” can’t be read back as the ") +
                                                   *tag + QStringLiteral(" it is stored as"));
        }
        id = std::move(*exact);
    } else if (idColumn && idColumn->typeName != u"mixed") {
        id = mongoValue(*idText, kID);
    } else {
        // With no stored type and no single column type, the text may stand for several values.
        // One candidate is used as it is; otherwise $in matches an _id equal to any of them.
        std::vector<BSONValue> candidates = BSONValue::candidates(*idText);
        if (candidates.size() == 1) {
            id = std::move(candidates.front());
        } else {
            id = BSONValue(BSONDocument{{QStringLiteral("$in"), BSONValue(std::move(candidates))}});
        }
    }
    BSONDocument filter{{kID, std::move(id)}};
    if (!detectConflicts) {
        return filter;
    }
    for (const QString& field : fieldsToCheck) {
        // A field absent from the loaded values has nothing to compare with, whereas one loaded as
        // NULL goes on to the null check below.
        if (field == kID || field == kIDType || !loaded.contains(field)) {
            continue;
        }
        const std::optional<CatalogColumn> known = column(field);
        if (!known || among(kUncheckedTypes, known->typeName)) {
            continue;
        }
        // Outside the try below, so a NUL in a name stops the build instead of dropping the field
        // from the check.
        checkFieldName(field);
        const std::optional<QString> value = loaded.value(field);
        if (!value) {
            // In MongoDB, equality with null matches a missing field as well as a stored null, so
            // either passes.
            filter.setValue(field, BSONValue());
            continue;
        }
        try {
            filter.setValue(field, mongoValue(*value, field));
        } catch (const ChangeSetError&) {
            // A loaded text that doesn't read back is left out of the check.
        }
    }
    return filter;
}

// Emits deletions, then updates, then insertions, one statement per row. A value that can't be
// built throws, so no partial list is returned.
QList<ChangeStatement> ChangeSetSQL::mongoStatements(const ChangeSet& changes,
                                                     const LoadedRows& loaded) const {
    const QString collection =
        QStringLiteral("db.getSiblingDB(") + SQLQuote::literal(schema, SQLDialect::mongodb) +
        QStringLiteral(").getCollection(") + SQLQuote::literal(table, SQLDialect::mongodb) + u')';
    QList<ChangeStatement> result;

    QList<ChangeSet::RowKey> deleted = changes.deletions.values();
    // The set has no fixed order; sorting by row key gives the same statement order for the same
    // changes.
    std::sort(deleted.begin(), deleted.end());
    QStringList everyField;
    for (const CatalogColumn& c : columns) {
        everyField.append(c.name);
    }
    for (const ChangeSet::RowKey row : deleted) {
        // A deletion is checked against every column, since it discards the whole document; an
        // update checks only its edited fields.
        const BSONDocument filter = mongoFilter(loaded(row), everyField);
        result.append(made(ChangeStatement::Origin::remove(row),
                           collection + QStringLiteral(".deleteOne(") + filter.shellText() + u')'));
    }

    for (auto edit = changes.updates.cbegin(); edit != changes.updates.cend(); ++edit) {
        // A row both edited and deleted gets only its deleteOne.
        if (changes.deletions.contains(edit.key())) {
            continue;
        }
        BSONDocument set;
        BSONDocument unset;
        QStringList edited;
        // QMap keeps the fields sorted by name.
        for (auto field = edit->cbegin(); field != edit->cend(); ++field) {
            checkFieldName(field.key());
            edited.append(field.key());
            if (field->isNull()) {
                set.setValue(field.key(), BSONValue());
            } else if (field->isDefault()) {
                unset.setValue(field.key(), BSONValue(QString()));
            } else {
                set.setValue(field.key(), mongoValue(field->text, field.key()));
            }
        }
        // Edits of a to NULL, b to the default and c to a text give a $set with a and c and an
        // $unset with b. An operator with no fields is left out.
        BSONDocument update;
        if (!set.isEmpty()) {
            update.setValue(QStringLiteral("$set"), BSONValue(std::move(set)));
        }
        if (!unset.isEmpty()) {
            update.setValue(QStringLiteral("$unset"), BSONValue(std::move(unset)));
        }
        const BSONDocument filter =
            mongoFilter(loaded(edit.key()), detectConflicts ? edited : QStringList());
        result.append(made(ChangeStatement::Origin::update(edit.key()),
                           collection + QStringLiteral(".updateOne(") + filter.shellText() +
                               QStringLiteral(", ") + update.shellText() + u')'));
    }

    for (const ChangeSet::InsertedRow& row : changes.insertions) {
        BSONDocument document;
        for (const QString& field : sortedByPosition(row.values.keys())) {
            checkFieldName(field);
            const EditValue& value = row.values[field];
            // A defaulted field is left out, so the document is stored without it.
            if (value.isDefault()) {
                continue;
            }
            document.setValue(field, value.isNull() ? BSONValue() : mongoValue(value.text, field));
        }
        // The _id is made here, so the statement text already names it; the other fields are
        // copied in after it so that _id comes first.
        if (!document.value(kID)) {
            BSONDocument withID{
                {kID, BSONValue(ObjectID::generate(QDateTime::currentDateTimeUtc()))}};
            for (const auto& field : document) {
                withID.setValue(field.key, field.value);
            }
            document = std::move(withID);
        }
        result.append(
            made(ChangeStatement::Origin::insert(row.id),
                 collection + QStringLiteral(".insertOne(") + document.shellText() + u')'));
    }
    return result;
}

} // namespace velto
