// The change-set value: its operations and invariants, equality and hashing, the JSON form
// of an edit value, and what a partly applied commit takes out of it.

#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Decodes the literal as UTF-8, so the é used in the JSON test below reaches the edit value as one
// character.
EditValue text(const char* t) {
    return EditValue::fromText(QString::fromUtf8(t));
}

// Gives the statements the same filler, so the origin is what ties a statement to an edit and
// tells one statement from another in the commit tests.
ChangeStatement statementFor(ChangeStatement::Origin origin) {
    return ChangeStatement{origin, BoundStatement{QStringLiteral("x"), {}}, 1, std::nullopt};
}

} // namespace

// Equal values have to hash alike for QHash and QSet to work. The last check asks for more than
// that: null and default carry no text, so a hash over the text alone would make them collide.
TEST(EditValue, EqualityAndHashFollowCaseAndText) {
    EXPECT_EQ(EditValue::null(), EditValue::null());
    EXPECT_EQ(EditValue::defaultValue(), EditValue::defaultValue());
    EXPECT_EQ(text("a"), text("a"));
    EXPECT_NE(text("a"), text("b"));
    // Empty text is a value of its own and must not collapse into null.
    EXPECT_NE(text(""), EditValue::null());
    EXPECT_NE(EditValue::null(), EditValue::defaultValue());
    EXPECT_EQ(qHash(text("a")), qHash(text("a")));
    EXPECT_NE(qHash(EditValue::null()), qHash(EditValue::defaultValue()));
}

// By default dump() leaves non-ASCII characters as they are and escapes the quote, so é"x comes
// out with a backslash before the quote and é unchanged.
TEST(EditValue, WritesOneMemberObjects) {
    EXPECT_EQ(nlohmann::json(text("é\"x")).dump(), R"({"text":"é\"x"})");
    EXPECT_EQ(nlohmann::json(EditValue::null()).dump(), R"({"null":true})");
    EXPECT_EQ(nlohmann::json(EditValue::defaultValue()).dump(), R"({"default":true})");
    // Reading back what was written must give an equal value, including for empty text, which
    // could be mistaken for a missing member, and for a line break, which JSON has to escape.
    for (const EditValue& value :
         {text(""), text("line\nbreak"), EditValue::null(), EditValue::defaultValue()}) {
        EXPECT_EQ(nlohmann::json(value).get<EditValue>(), value);
    }
}

// The reader looks for text first, then null, then default, whatever the order in the object. For
// null and default the presence of the name decides and the value under it is ignored, so
// {"default":1,"null":"x"} reads as null. A text member holding JSON null is skipped, and the
// search goes on to the next name.
TEST(EditValue, ReadsInItsOrderAndRefusesTheRest) {
    struct Row {
        const char* name;
        const char* json;
        std::optional<EditValue> expected; // none: "Not an edit value"
    };
    const Row rows[] = {
        {"text", R"({"text":"hi"})", text("hi")},
        {"text wins over null", R"({"null":true,"text":"hi"})", text("hi")},
        {"null holding false is still null", R"({"null":false})", EditValue::null()},
        {"null before default", R"({"default":1,"null":"x"})", EditValue::null()},
        {"default holding anything", R"({"default":[]})", EditValue::defaultValue()},
        {"text null counts as absent", R"({"text":null,"default":true})",
         EditValue::defaultValue()},
        {"other members ignored", R"({"extra":1,"null":true})", EditValue::null()},
        {"only text null", R"({"text":null})", std::nullopt},
        {"empty object", R"({})", std::nullopt},
        {"not an object", R"("text")", std::nullopt},
        {"other names never map", R"({"Text":"a","NULL":true})", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsing stays outside the try below, so an exception handled there comes from the
        // conversion and not from a malformed literal in the table.
        const nlohmann::json j = nlohmann::json::parse(row.json);
        if (row.expected) {
            EXPECT_EQ(j.get<EditValue>(), *row.expected);
        } else {
            try {
                (void)j.get<EditValue>();
                // Reached when the conversion returns normally, which would otherwise let a
                // wrongly accepted object pass unnoticed.
                ADD_FAILURE() << "read an edit value";
            } catch (const nlohmann::json::other_error& error) {
                // The library puts its own prefix with the exception name and id before the
                // message, so the end of the text is what gets compared.
                EXPECT_TRUE(QString::fromUtf8(error.what()).endsWith("Not an edit value"))
                    << error.what();
            }
        }
    }
}

// A text member that is present but not a string ends the read with the library's type error. It
// must not fall through to the null member beside it, as a text member holding JSON null would.
TEST(EditValue, ATextMemberOfAnotherKindIsThatMembersError) {
    EXPECT_THROW((void)nlohmann::json::parse(R"({"text":5,"null":true})").get<EditValue>(),
                 nlohmann::json::type_error);
}

TEST(ChangeSet, StartsEmpty) {
    const ChangeSet changes;
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(changes.changedRowCount(), 0);
    EXPECT_EQ(changes.nextInsertID, 1);
}

// An edit equal to what was loaded is no edit. A loaded nullopt stands for NULL, so null matches
// it while empty text does not. Default is recorded against either kind of loaded value, even
// where the loaded text is said to be the default already.
TEST(ChangeSet, SettingTheLoadedValueRemovesTheEdit) {
    struct Row {
        const char* name;
        EditValue value;
        std::optional<QString> loaded;
        // Whether an edit remains after the second setValue.
        bool recorded;
    };
    const Row rows[] = {
        {"same text", text("a"), QStringLiteral("a"), false},
        {"other text", text("b"), QStringLiteral("a"), true},
        {"null on NULL", EditValue::null(), std::nullopt, false},
        {"null on text", EditValue::null(), QStringLiteral("a"), true},
        {"empty text on NULL", text(""), std::nullopt, true},
        {"default on NULL", EditValue::defaultValue(), std::nullopt, true},
        {"default on its own default", EditValue::defaultValue(), QStringLiteral("0"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet changes;
        // Plants an edit that differs from the loaded value in each row of the table, so the cases
        // expecting nothing prove that an existing edit is removed, not merely that a new one is
        // refused.
        changes.setValue(7, "v", text("earlier"), row.loaded);
        changes.setValue(7, "v", row.value, row.loaded);
        EXPECT_EQ(changes.value(7, "v"), row.recorded ? std::optional(row.value) : std::nullopt);
        // Checked apart from value(), because an empty map left behind under row 7 would look the
        // same there while still making the row appear changed.
        EXPECT_EQ(changes.updates.contains(7), row.recorded);
        EXPECT_EQ(changes.changedRowCount(), row.recorded ? 1 : 0);
    }
}

// Covers both ways an edit goes away: setting column a back to its loaded "a0" leaves b alone in
// the row, and removing b then has to take the row's entry with it.
TEST(ChangeSet, RemovingTheLastEditOfARowRemovesTheRow) {
    ChangeSet changes;
    changes.setValue(1, "a", text("x"), QStringLiteral("a0"));
    changes.setValue(1, "b", text("y"), QStringLiteral("b0"));
    changes.setValue(1, "a", text("a0"), QStringLiteral("a0"));
    EXPECT_EQ(changes.updates.value(1).keys(), QStringList{"b"});
    changes.removeValue(1, "b");
    EXPECT_FALSE(changes.updates.contains(1));
    changes.removeValue(9, "b"); // absent: nothing
    EXPECT_TRUE(changes.isEmpty());
}

// Row 1 has three edits and a deletion mark but counts once, row 2 counts for its mark, and the
// two inserted rows count one each, the one without values included: 2 + 2 = 4.
TEST(ChangeSet, AnEditedDeletedRowCountsOnce) {
    ChangeSet changes;
    changes.setValue(1, "a", text("x"), std::nullopt);
    changes.setValue(1, "b", text("y"), std::nullopt);
    changes.setValue(1, "c", text("z"), std::nullopt);
    changes.markDeleted({1, 2});
    changes.insertRow({});
    changes.insertRow({{"a", text("1")}});
    EXPECT_EQ(changes.changedRowCount(), 4);
}

// With row 1 marked, toggling {1, 2} finds row 2 unmarked and so marks both instead of flipping
// each one. The second toggle finds both marked and clears them.
TEST(ChangeSet, ToggleDeletionMarksAllUnlessAllAreMarked) {
    ChangeSet changes;
    changes.setValue(1, "a", text("x"), std::nullopt);
    changes.markDeleted({1});
    changes.toggleDeletion({1, 2});
    EXPECT_EQ(changes.deletions, (QSet<int64_t>{1, 2}));
    changes.toggleDeletion({1, 2});
    EXPECT_TRUE(changes.deletions.isEmpty());
    EXPECT_EQ(changes.value(1, "a"), text("x")) << "edits survive both toggles";
    changes.toggleDeletion({}); // an empty set counts as marked: unmarks nothing
    EXPECT_TRUE(changes.deletions.isEmpty());
}

// The result speaks of the deletion mark alone. Row 4 loses an edit and still gives false, so
// callers can't read false as "nothing was reverted".
TEST(ChangeSet, RevertRowDropsEditsAndMarkAndTellsWhetherItWasMarked) {
    ChangeSet changes;
    changes.setValue(3, "a", text("x"), std::nullopt);
    changes.markDeleted({3});
    EXPECT_TRUE(changes.isDeleted(3));
    EXPECT_TRUE(changes.revertRow(3));
    EXPECT_TRUE(changes.isEmpty());
    changes.setValue(4, "a", text("x"), std::nullopt);
    EXPECT_FALSE(changes.revertRow(4));
    EXPECT_TRUE(changes.isEmpty());
}

TEST(ChangeSet, InsertedIdsAreNeverReused) {
    ChangeSet changes;
    EXPECT_EQ(changes.insertRow({}), 1);
    EXPECT_EQ(changes.insertRow({}), 2);
    changes.removeAll();
    // The id counter has moved past 1 by now, so isEmpty() must look at the pending changes and
    // not at nextInsertID.
    EXPECT_TRUE(changes.isEmpty());
    // Clearing keeps the counter, so an id held from before removeAll() can't come to name a
    // different row.
    EXPECT_EQ(changes.insertRow({}), 3);
}

// An inserted row holds the columns that were given a value, and setting a column to default drops
// it from the row. The first row goes from {a: "1"} to {a: "1", b: null} and then to {b: null}.
// Null is stored, since it differs from leaving the column out.
TEST(ChangeSet, SetInsertedValue) {
    ChangeSet changes;
    const int64_t first = changes.insertRow({{"a", text("1")}});
    const int64_t second = changes.insertRow({});
    changes.setInsertedValue(first, "b", EditValue::null());
    changes.setInsertedValue(first, "a", EditValue::defaultValue());
    changes.setInsertedValue(second, "c", EditValue::defaultValue()); // not held: unchanged
    changes.setInsertedValue(99, "a", text("x"));                     // no such row
    EXPECT_EQ(changes.insertions.at(0).values, (ChangeSet::RowEdits{{"b", EditValue::null()}}));
    EXPECT_TRUE(changes.insertions.at(1).values.isEmpty());
    // The unknown id 42 is ignored, and the remaining row keeps its id although its position in
    // the list changes.
    changes.removeInsertions({first, 42});
    ASSERT_EQ(changes.insertions.size(), 1);
    EXPECT_EQ(changes.insertions.at(0).id, second);
}

TEST(ChangeSet, EqualityAndHashCoverEveryField) {
    ChangeSet a;
    a.setValue(1, "a", text("x"), std::nullopt);
    a.markDeleted({5, 6, 7});
    a.insertRow({{"a", text("1")}});
    // Holds the same content as a, built in another order and with the deletions marked over two
    // calls. A QSet's iteration order can depend on how it was filled, so neither equality nor the
    // hash may rely on it.
    ChangeSet b;
    b.insertRow({{"a", text("1")}});
    b.markDeleted({7});
    b.markDeleted({6, 5});
    b.setValue(1, "a", text("x"), std::nullopt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b)) << "the deletion set hashes whatever its history";

    // Differs from a in the counter alone, with the same pending changes. Inequality is required
    // here, but nothing is asked of the hash.
    ChangeSet c = a;
    c.nextInsertID = 9;
    EXPECT_NE(a, c) << "nextInsertID counts";
    ChangeSet d = a;
    d.setValue(1, "a", text("y"), std::nullopt);
    EXPECT_NE(a, d);
    EXPECT_NE(qHash(a), qHash(d));
}

// Statements run in list order, so those standing before the failed one count as saved. The
// inserted row's id is 1, the same number as an updated row: the origin's kind has to decide which
// edit is taken out, or saving update 1 would also drop the insertion.
TEST(ChangeSet, RemoveSavedChangesTakesOutWhatRanBeforeTheFailure) {
    ChangeSet changes;
    changes.setValue(1, "a", text("x"), std::nullopt);
    changes.setValue(2, "a", text("y"), std::nullopt);
    changes.markDeleted({0});
    const int64_t inserted = changes.insertRow({{"a", text("z")}});
    const QList<ChangeStatement> statements = {
        statementFor(ChangeStatement::Origin::remove(0)),
        statementFor(ChangeStatement::Origin::update(1)),
        statementFor(ChangeStatement::Origin::update(2)),
        statementFor(ChangeStatement::Origin::insert(inserted)),
    };
    // removeSavedChanges() alters the set it is called on, so each scenario works on its own copy.
    ChangeSet partly = changes;
    // The failure is at index 2, so the deletion of row 0 and the update of row 1 are taken out,
    // while the failed update and the insert after it stay pending.
    const auto notice =
        partly.removeSavedChanges(CommitFailure::conflict(statements.at(2), 0), statements);
    EXPECT_EQ(
        notice,
        QStringLiteral("The 2 changes before this one were saved, so they’re no longer among the "
                       "unsaved changes. Until the page reloads, their rows show the values that "
                       "were loaded."));
    EXPECT_FALSE(partly.isDeleted(0));
    EXPECT_FALSE(partly.updates.contains(1));
    EXPECT_TRUE(partly.updates.contains(2));
    EXPECT_EQ(partly.insertions.size(), 1);

    // With the failure at index 1 a single statement was saved, which switches the notice to its
    // singular wording. A server error is placed in the list the same way as a conflict.
    ChangeSet one = changes;
    EXPECT_EQ(one.removeSavedChanges(
                  CommitFailure::server(statements.at(1), PGError(PGError::Kind::server, "e")),
                  statements),
              QStringLiteral("The change before this one was saved, so it’s no longer among the "
                             "unsaved changes. Until the page reloads, its row shows the values "
                             "that were loaded."));
    EXPECT_FALSE(one.isDeleted(0));
}

// Without a known position in the list, or with nothing before that position, no change can be
// taken as saved. The result is then nullopt, so there is no notice to show, and the set must stay
// equal as a whole, counter included.
TEST(ChangeSet, RemoveSavedChangesLeavesAloneWhatDidNotRun) {
    ChangeSet changes;
    // This edit matches the listed statement, so removing it by mistake would show up in the
    // comparison.
    changes.setValue(1, "a", text("x"), std::nullopt);
    const QList<ChangeStatement> statements = {statementFor(ChangeStatement::Origin::update(1))};
    struct Row {
        const char* name;
        CommitFailure failure;
        QList<ChangeStatement> statements;
    };
    const Row rows[] = {
        {"transaction failure", CommitFailure::transaction(PGError(PGError::Kind::server, "e")),
         statements},
        {"empty list", CommitFailure::conflict(statements.at(0), 0), {}},
        {"first statement failed", CommitFailure::conflict(statements.at(0), 0), statements},
        {"failing statement not in the list",
         CommitFailure::conflict(statementFor(ChangeStatement::Origin::update(8)), 0), statements},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet copy = changes;
        EXPECT_EQ(copy.removeSavedChanges(row.failure, row.statements), std::nullopt);
        EXPECT_EQ(copy, changes);
    }
}

// A failed insert is itself taken as saved when the error state is 11000, the message names the
// _id_ index and the row gave no _id of its own. Leaving _id out and setting it to default both
// count as giving none, while an explicit null counts as giving one, just as text does.
TEST(ChangeSet, DuplicateKeyOfAnInsertWithoutItsOwnIdCountsAsSaved) {
    struct Row {
        const char* name;
        ChangeSet::RowEdits values;
        const char* sqlState;
        bool insertSaved;
    };
    const Row rows[] = {
        {"no values", {}, "11000", true},
        {"no _id", {{"name", text("a")}}, "11000", true},
        {"_id as default", {{"_id", EditValue::defaultValue()}}, "11000", true},
        {"_id given as text", {{"_id", text("1")}}, "11000", false},
        {"_id given as null", {{"_id", EditValue::null()}}, "11000", false},
        {"another error", {}, "11001", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet changes;
        changes.setValue(1, "a", text("x"), std::nullopt);
        const int64_t id = changes.insertRow(row.values);
        const QList<ChangeStatement> statements = {
            statementFor(ChangeStatement::Origin::update(1)),
            statementFor(ChangeStatement::Origin::insert(id)),
        };
        // The message is the same for all rows, so the state and the row's values decide the
        // outcome. With state 11001 the insert stays pending despite the duplicate key wording.
        PGError duplicate(PGError::Kind::server,
                          "E11000 duplicate key error collection: app.items index: _id_ dup key: "
                          "{ _id: ObjectId('65a000000000000000000001') }");
        duplicate.sqlState = QString::fromUtf8(row.sqlState);
        const auto notice = changes.removeSavedChanges(
            CommitFailure::server(statements.at(1), duplicate), statements);
        EXPECT_EQ(changes.insertions.isEmpty(), row.insertSaved);
        // The update ran before the failure, so it is taken out whether or not the insert counts
        // as saved.
        EXPECT_TRUE(changes.updates.isEmpty());
        ASSERT_TRUE(notice);
        // One statement precedes the failure. Counting the insert as well makes two, which gives
        // the plural notice.
        EXPECT_TRUE(notice->startsWith(row.insertSaved ? "The 2 changes" : "The change before"))
            << notice->toStdString();
    }
}

TEST(ChangeSet, DuplicateKeyOnAnotherIndexLeavesTheInsertUnsaved) {
    // A duplicate on a unique index other than _id's was counted as saved, and the refused
    // document vanished from the unsaved changes.
    struct Row {
        const char* name;
        const char* message;
        bool insertSaved;
    };
    // The index name has to match as a whole: _id_1 begins with _id_ but is another index, and the
    // name may also be the last thing in the message. When no index is named, the insert stays
    // pending.
    const Row rows[] = {
        {"on _id",
         "E11000 duplicate key error collection: app.items index: _id_ dup key: { _id: 1 }", true},
        {"on _id, message ends there", "E11000 duplicate key error index: _id_", true},
        {"on email",
         "E11000 duplicate key error collection: app.items index: email_1 dup key: "
         "{ email: \"a@b\" }",
         false},
        {"on an index named like _id", "E11000 duplicate key error index: _id_1 dup key: { }",
         false},
        {"no index named", "E11000 duplicate key", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet changes;
        changes.setValue(1, "a", text("x"), std::nullopt);
        // Gives no _id, and the state below is fixed at 11000, so the message alone separates the
        // cases.
        const int64_t id = changes.insertRow({{"email", text("a@b")}});
        const QList<ChangeStatement> statements = {
            statementFor(ChangeStatement::Origin::update(1)),
            statementFor(ChangeStatement::Origin::insert(id)),
        };
        PGError duplicate(PGError::Kind::server, QString::fromUtf8(row.message));
        duplicate.sqlState = "11000";
        const auto notice = changes.removeSavedChanges(
            CommitFailure::server(statements.at(1), duplicate), statements);
        // A refused document has to stay among the insertions, since this set is where its values
        // are pending.
        EXPECT_EQ(changes.insertions.isEmpty(), row.insertSaved);
        EXPECT_TRUE(changes.updates.isEmpty());
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->startsWith(row.insertSaved ? "The 2 changes" : "The change before"))
            << notice->toStdString();
    }
}
