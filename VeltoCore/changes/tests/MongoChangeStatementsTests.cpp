// The MongoDB change builder: filters by _id and loaded values, $set and $unset, inserts
// with a new ObjectId, refusals, and the round trip of its shell text through the shell
// parser for arbitrary field names and texts.

#include "VeltoCore/changes/ChangeSetSQL.h"

#include "MongoClient/shell/ShellParser.h"
#include "MongoClient/tests/BSONTestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Checks the builder without a connection: change sets and loaded values go into ChangeSetSQL, and
// the shell text or the refusal that comes back is compared. collection() gives the catalog and
// document() the loaded values that fit it; only() returns the text of a set that makes one
// statement, and refusal() the error of a set that can't be written. The last test leaves the
// builder out and sends random documents through their text form and the shell parser.
CatalogColumn field(const char* name, qint16 number, const char* type) {
    CatalogColumn c;
    c.name = QString::fromUtf8(name);
    c.number = number;
    c.typeName = QString::fromUtf8(type);
    return c;
}

// The filter tests rely on two groups of types here: objectId, string and int are compared with
// their loaded values, while array, object and mixed are left out of conflict filters.
ChangeSetSQL collection(bool detectConflicts = true) {
    ChangeSetSQL sql;
    sql.dialect = SQLDialect::mongodb;
    sql.schema = QStringLiteral("app");
    sql.table = QStringLiteral("items");
    sql.detectConflicts = detectConflicts;
    sql.columns = {field("_id", 1, "objectId"), field("name", 2, "string"),
                   field("qty", 3, "int"),      field("tags", 4, "array"),
                   field("meta", 5, "object"),  field("any", 6, "mixed")};
    return sql;
}

const QString kHex = QStringLiteral("65a1b2c3d4e5f60718293a4b");

// These are the texts a row was loaded with, not BSON values. The 7 in the mixed field could stand
// for a number or a string, which is why such a field can't be compared exactly.
LoadedValues document() {
    return {{"_id", kHex},
            {"__velto_id_type", QStringLiteral("objectId")},
            {"name", QStringLiteral("pen")},
            {"qty", QStringLiteral("3")},
            {"tags", QStringLiteral("['a']")},
            {"meta", QStringLiteral("{ x: 1 }")},
            {"any", QStringLiteral("7")}};
}

EditValue text(const char* t) {
    return EditValue::fromText(QString::fromUtf8(t));
}

// The count is checked with EXPECT because ASSERT can't be used in a function that returns a
// value. value(0) then gives an empty statement for an empty list, so a wrong count fails the test
// instead of reading out of bounds.
QString only(const ChangeSetSQL& sql, const ChangeSet& changes,
             const LoadedValues& loaded = document()) {
    const QList<ChangeStatement> list =
        sql.statements(changes, [&](ChangeSet::RowKey) { return loaded; });
    EXPECT_EQ(list.size(), 1);
    return list.value(0).statement.sql;
}

// The edits go to row key 2, which is the number that the origin check expects back.
ChangeSet edit(ChangeSet::RowEdits edits) {
    ChangeSet changes;
    changes.updates.insert(2, std::move(edits));
    return changes;
}

ChangeSetError refusal(const ChangeSetSQL& sql, const ChangeSet& changes,
                       const LoadedValues& loaded = document()) {
    try {
        (void)sql.statements(changes, [&](ChangeSet::RowKey) { return loaded; });
    } catch (const ChangeSetError& e) {
        return e;
    }
    // Reached only when nothing was thrown. The failure is recorded here, and the error returned
    // below is one that no row of the refusals table expects.
    ADD_FAILURE() << "no refusal";
    return ChangeSetError::noRowIdentity();
}

// Database and collection are passed as string literals, so their names need not be valid
// identifiers of the shell.
const QString kTarget = QStringLiteral("db.getSiblingDB('app').getCollection('items')");

} // namespace

TEST(MongoChangeStatements, UpdateSetsAndUnsetsWithTheEditedFieldsInItsFilter) {
    // All three edited fields could join _id in the filter, but tags is an array and isn't
    // compared, which leaves name and qty with their loaded values 'pen' and 3. DEFAULT and NULL
    // differ: DEFAULT removes the field with $unset, NULL stores a null with $set.
    const ChangeStatement s = collection()
                                  .statements(edit({{"qty", text("4")},
                                                    {"name", EditValue::defaultValue()},
                                                    {"tags", EditValue::null()}}),
                                              [](ChangeSet::RowKey) { return document(); })
                                  .value(0);
    EXPECT_EQ(s.statement.sql, kTarget + ".updateOne({ _id: ObjectId('" + kHex +
                                   "'), name: 'pen', qty: 3 }, { $set: { qty: 4, tags: null }, "
                                   "$unset: { name: '' } })");
    EXPECT_EQ(s.origin, ChangeStatement::Origin::update(2));
    // The expected count of 1 is what lets the committer see a write that matched nothing as a
    // conflict.
    EXPECT_EQ(s.expectedRows, 1);
    // The values are already written into the shell text, so nothing is left to bind.
    EXPECT_TRUE(s.statement.parameters.isEmpty());

    EXPECT_EQ(only(collection(false), edit({{"name", EditValue::defaultValue()}})),
              kTarget + ".updateOne({ _id: ObjectId('" + kHex + "') }, { $unset: { name: '' } })")
        << "without conflict detection the filter is _id alone";
}

TEST(MongoChangeStatements, TheIDIsReadBackAsItsTaggedOrCatalogType) {
    struct Row {
        const char* name;
        std::optional<QString> tag;
        const char* idType;
        const char* idText;
        const char* filter;
    };
    // The tag wins over the catalog type: the same 24 digits become an ObjectId under one tag and
    // a string under the other, though the column says objectId both times. Without a tag, 42 in a
    // mixed column may be the number or the string, so $in offers both, while pen can only be a
    // string. Long('5') keeps the 64-bit type that a bare 5 wouldn't show.
    const Row rows[] = {
        {"tagged objectId", QStringLiteral("objectId"), "objectId", "65a1b2c3d4e5f60718293a4b",
         "{ _id: ObjectId('65a1b2c3d4e5f60718293a4b') }"},
        {"tagged string", QStringLiteral("string"), "objectId", "65a1b2c3d4e5f60718293a4b",
         "{ _id: '65a1b2c3d4e5f60718293a4b' }"},
        {"tagged long", QStringLiteral("long"), "mixed", "5", "{ _id: Long('5') }"},
        {"untagged int", std::nullopt, "int", "42", "{ _id: 42 }"},
        {"untagged mixed", std::nullopt, "mixed", "42", "{ _id: { $in: [42, '42'] } }"},
        {"untagged mixed text", std::nullopt, "mixed", "pen", "{ _id: 'pen' }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSetSQL sql = collection(false);
        // Index 0 is _id because collection() lists it first.
        sql.columns[0].typeName = QString::fromUtf8(row.idType);
        LoadedValues loaded = {{"_id", QString::fromUtf8(row.idText)}};
        if (row.tag) {
            loaded.insert("__velto_id_type", *row.tag);
        }
        // A deletion with conflict detection off has a filter of _id alone, so the text shows
        // nothing but how the id was read.
        ChangeSet changes;
        changes.deletions.insert(1);
        EXPECT_EQ(
            only(sql, changes, loaded).toStdString(),
            QString(kTarget + ".deleteOne(" + QString::fromUtf8(row.filter) + ")").toStdString());
    }
}

TEST(MongoChangeStatements, DeleteChecksEveryComparableField) {
    ChangeSet changes;
    changes.deletions.insert(2);
    // The row is both edited and deleted. Only the deletion may go out; a second statement would
    // fail the count in only().
    changes.updates.insert(2, {{"name", text("ignored")}});
    EXPECT_EQ(only(collection(), changes),
              kTarget + ".deleteOne({ _id: ObjectId('" + kHex + "'), name: 'pen', qty: 3 })")
        << "arrays, objects and mixed fields are left out; the edit is not written";

    LoadedValues nullName = document();
    // A loaded NULL is a known value and is compared as null. A text that doesn't fit its type,
    // such as "many" for an int, can't be compared, so the field is dropped from the filter and
    // the delete still goes ahead. An _id like that is refused instead, as the test of refusals
    // shows.
    nullName["name"] = std::nullopt;
    nullName["qty"] = QStringLiteral("many"); // doesn't read back as an int: left out
    EXPECT_EQ(only(collection(), changes, nullName),
              kTarget + ".deleteOne({ _id: ObjectId('" + kHex + "'), name: null })");
}

TEST(MongoChangeStatements, InsertPutsANewObjectIdFirstAndFieldsInCatalogOrder) {
    ChangeSet changes;
    // zeta and alpha aren't in the catalog, so they follow _id in name order, alpha first although
    // it was given last. qty and meta come next in catalog order. name is DEFAULT and is left out,
    // while the NULL of alpha is written.
    changes.insertRow({{"qty", text("2")},
                       {"zeta", text("z")},
                       {"name", EditValue::defaultValue()},
                       {"meta", text("{ a: [1, 'b'] }")},
                       {"alpha", EditValue::null()}});
    // An ObjectId begins with four bytes of seconds since 1970, highest byte first, so comparing
    // the first 8 hex digits as text compares times. This one is made before the insert and is a
    // lower bound; the clock may reach the next second in between, so equality would be too
    // strict.
    const QString before = ObjectID::generate(QDateTime::currentDateTimeUtc()).hex();
    const QString sql = only(collection(), changes);
    const QString prefix = kTarget + ".insertOne({ _id: ObjectId('";
    ASSERT_TRUE(sql.startsWith(prefix)) << sql.toStdString();
    const QString hex = sql.mid(prefix.size(), 24);
    EXPECT_GE(hex.left(8), before.left(8)) << "an id of this moment";
    EXPECT_EQ(sql.mid(prefix.size() + 24).toStdString(),
              ("'), alpha: null, zeta: 'z', qty: 2, meta: { a: [1, 'b'] } })"))
        << "unknown fields first, DEFAULT left out";

    ChangeSet own;
    // A typed _id is used and no new one is made. It still goes first, although it was given after
    // name.
    own.insertRow({{"name", text("x")}, {"_id", text("65a1b2c3d4e5f60718293a4b")}});
    EXPECT_EQ(only(collection(), own),
              kTarget + ".insertOne({ _id: ObjectId('65a1b2c3d4e5f60718293a4b'), name: 'x' })");
}

TEST(MongoChangeStatements, Refusals) {
    LoadedValues noID = document();
    noID["_id"] = std::nullopt;
    LoadedValues badTag = document();
    // The tag still says objectId, and "xyz" isn't 24 hex digits, so tag and text contradict each
    // other.
    badTag["_id"] = QStringLiteral("xyz");
    ChangeSet deletion;
    deletion.deletions.insert(1);
    struct Row {
        const char* name;
        ChangeSet changes;
        LoadedValues loaded;
        ChangeSetError error;
    };
    // Without a readable loaded _id the document can't be addressed, so even a deletion is
    // refused. The typed values are refused because they don't fit the catalog type and would
    // otherwise be stored as another one; for meta the parser's own reason follows the colon. A
    // NUL can't stand in a field name because BSON ends names with that character.
    const Row rows[] = {
        {"no _id", deletion, noID, ChangeSetError::missingKey("_id")},
        {"an _id that isn't its type", edit({{"name", text("x")}}), badTag,
         ChangeSetError::invalidValue("_id",
                                      "“xyz” can’t be read back as the objectId it is stored as")},
        {"an int", edit({{"qty", text("abc")}}), document(),
         ChangeSetError::invalidValue("qty", "holds int values; “abc” isn’t one")},
        {"an ObjectId", edit({{"_id", text("abc")}}), document(),
         ChangeSetError::invalidValue("_id", "holds ObjectIds; “abc” isn’t one")},
        {"an object", edit({{"meta", text("{ a: ")}}), document(),
         ChangeSetError::invalidValue("meta",
                                      "isn’t a document or array: A value is missing here")},
        {"a NUL in a field name", edit({{QString(QChar(u'\0')) + "x", text("1")}}), document(),
         ChangeSetError::invalidValue(QString(QChar(u'\0')) + "x",
                                      "has a NUL character in its name")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChangeSetError error = refusal(collection(), row.changes, row.loaded);
        EXPECT_EQ(error, row.error) << error.description().toStdString();
    }
    // This is the text that was refused for meta. With no catalog type to break, it is written as
    // a plain string, and the filter stays at _id because no value was loaded for the field.
    EXPECT_EQ(only(collection(), edit({{"unknown", text("{ a: ")}})),
              kTarget + ".updateOne({ _id: ObjectId('" + kHex +
                  "') }, { $set: { unknown: '{ a: ' } })")
        << "a field the catalog lacks is never refused";
}

TEST(MongoChangeStatements, ShellTextReadsBackAsTheSameDocument) {
    // The statements travel as shell text: any key or text that the text could not stand
    // for exactly would write another value than the one the user typed.
    QRandomGenerator random(20240131);
    // Mostly characters that a quoted text has to escape or that a parser might take for syntax:
    // quotes, backslash, line ends, brackets, control characters. 0x2028 is a line separator,
    // which JavaScript counts as a line end, and 0xFEFF is the byte order mark. A new escape in
    // the shell text belongs in this list too.
    const QList<char16_t> alphabet = {u'a', u'Z',  u'0',  u'9',  u'_',  u'$', u'.',   u' ',  u'\'',
                                      u'"', u'\\', u'\n', u'\t', u'\r', u'/', u'{',   u'}',  u'(',
                                      u')', u'`',  u'é',  u'“',  0x1F,  0x7F, 0x2028, 0xFEFF};
    // The length is 0 to 11 steps, as the upper bound is exclusive, so empty names and texts come
    // up as well. A step that adds the emoji adds two UTF-16 units. NUL is allowed for values
    // only, since a BSON name can't hold it.
    const auto anyText = [&](bool allowNul) {
        QString out;
        const int length = random.bounded(0, 12);
        for (int i = 0; i < length; ++i) {
            if (allowNul && random.bounded(20) == 0) {
                out += QChar(u'\0');
            } else if (random.bounded(15) == 0) {
                out += QString::fromUcs4(U"😀", 1); // a pair of surrogates
            } else {
                out += QChar(alphabet[random.bounded(int(alphabet.size()))]);
            }
        }
        return out;
    };
    // The generator has a fixed seed, so each run makes the same 2000 documents and the round
    // number in a message is enough to find a case again.
    for (int round = 0; round < 2000; ++round) {
        BSONDocument inner;
        BSONDocument doc;
        for (int i = random.bounded(1, 5); i > 0; --i) {
            inner.setValue(anyText(false), BSONValue(anyText(true)));
            doc.setValue(anyText(false), BSONValue(anyText(true)));
        }
        doc.setValue(anyText(false), BSONValue(inner));
        // 2 to the 40th, 1099511627776, doesn't fit in 32 bits, so it comes back equal only if
        // text and parser keep the full 64-bit value.
        doc.setValue(anyText(false), BSONValue(BSONArray{BSONValue(anyText(true)),
                                                         BSONValue::int64(int64_t(1) << 40)}));
        const QString shell = doc.shellText();
        BSONValue back;
        try {
            back = ShellParser::parseValue(shell, true);
        } catch (const std::exception& e) {
            // The exception is caught so that the message can show the round and the text that
            // didn't parse.
            FAIL() << "round " << round << ": " << e.what() << " in " << shell.toStdString();
        }
        // The next line dereferences this result, so a value that isn't a document has to end the
        // test here.
        ASSERT_TRUE(back.documentValue()) << shell.toStdString();
        ASSERT_EQ(*back.documentValue(), doc) << "round " << round << ": " << shell.toStdString();
    }
}
