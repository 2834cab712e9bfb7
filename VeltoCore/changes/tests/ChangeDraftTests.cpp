// Change drafts: made from a change set, written as JSON and read back, placed against
// reloaded rows, and the condition that finds drafted rows by key.

#include "VeltoCore/changes/ChangeDraft.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Decoding as UTF-8 matters for the "é" used further down, which has to become one character and
// not two.
EditValue text(const char* t) {
    return EditValue::fromText(QString::fromUtf8(t));
}

// The result always holds a value, even for empty text. A loaded SQL NULL is written as
// std::nullopt instead, so the two cannot be confused in the expected maps.
std::optional<QString> value(const char* t) {
    return QString::fromUtf8(t);
}

// Rows 0..2 of a keyed table (id, name, note); row 1 has a NULL id.
LoadedValues pageRow(int64_t row) {
    // An unknown row gives an empty map, which has no id value and so looks like a row that cannot
    // be named.
    switch (row) {
    case 0:
        return {{"id", value("1")}, {"name", value("ann")}, {"note", std::nullopt}};
    case 1:
        return {{"id", std::nullopt}, {"name", value("bob")}, {"note", value("x")}};
    case 2:
        return {{"id", value("3")}, {"name", value("cy")}, {"note", value("long")}};
    default:
        return {};
    }
}

} // namespace

// A drafted row is found again only through its key values, so an edit to a row whose id is NULL
// has nothing to be stored under and is skipped without an error. Insertions need no key and are
// kept.
TEST(ChangeDraft, ARowWithoutAnIdentityValueIsLeftOut) {
    ChangeSet changes;
    changes.setValue(0, "name", text("anna"), value("ann"));
    changes.setValue(1, "name", text("bobby"), value("bob"));
    changes.insertRow({{"name", text("new")}});
    const ChangeDraft draft(changes, {"id"}, false, pageRow);
    ASSERT_EQ(draft.rows.size(), 1);
    EXPECT_EQ(draft.rows[0].key, (QMap<QString, QString>{{"id", "1"}}));
    // A row that is only edited, in a table with a real key, keeps just the old values of its
    // edited columns. The note column is therefore absent here, although pageRow supplies it as
    // NULL.
    EXPECT_EQ(draft.rows[0].original, (LoadedValues{{"name", value("ann")}}));
    EXPECT_EQ(draft.rows[0].updates, (ChangeSet::RowEdits{{"name", text("anna")}}));
    EXPECT_FALSE(draft.rows[0].deleted);
    EXPECT_EQ(draft.insertions, (QList<ChangeSet::RowEdits>{{{"name", text("new")}}}));
    // One drafted row plus one insertion gives 2. The skipped edit of row 1 is not counted.
    EXPECT_EQ(draft.changeCount(), 2);
    EXPECT_FALSE(draft.isEmpty());
    // No identity columns: no row can be named.
    EXPECT_TRUE(ChangeDraft(changes, {}, false, pageRow).rows.isEmpty());
}

// Row 2 is both edited and deleted, row 0 only deleted. The draft merges both kinds of change per
// row, so two rows come out and not three.
TEST(ChangeDraft, AnEditedAndDeletedRowIsDraftedOnceWithItsWholeRow) {
    ChangeSet changes;
    changes.setValue(2, "name", text("cyd"), value("cy"));
    changes.markDeleted({2, 0});
    const ChangeDraft draft(changes, {"id"}, false, pageRow);
    ASSERT_EQ(draft.rows.size(), 2); // ascending row order
    EXPECT_EQ(draft.rows[0].key.value("id"), "1");
    EXPECT_TRUE(draft.rows[0].updates.isEmpty());
    EXPECT_EQ(draft.rows[1].key.value("id"), "3");
    EXPECT_TRUE(draft.rows[1].deleted);
    EXPECT_EQ(draft.rows[1].updates, (ChangeSet::RowEdits{{"name", text("cyd")}}));
    // A deletion records the loaded row and not just the edited column, so note is here too. The
    // id is missing because it already stands in the key.
    EXPECT_EQ(draft.rows[1].original,
              (LoadedValues{{"name", value("cy")}, {"note", value("long")}}));
    // The count goes by row: the edit and the deletion of row 2 are one change, the deletion of
    // row 0 the other.
    EXPECT_EQ(draft.changeCount(), 2);
}

// With the third argument true, the key is a row address and not a column of the table. Even a row
// that is only edited then keeps its other loaded values, except those that are too large.
TEST(ChangeDraft, AnAddressIdentityKeepsWholeRowValuesUpToTheLimit) {
    // The letters are ASCII, so the number of characters is also the number of UTF-8 bytes. The
    // two texts lie exactly on the limit and one past it.
    const QString atLimit(ChangeDraft::kMaxOriginalBytes, u'a');
    const QString pastLimit(ChangeDraft::kMaxOriginalBytes + 1, u'b');
    const auto row = [&](int64_t) {
        return LoadedValues{{"rowid", value("7")},
                            {"fits", atLimit},
                            {"big", pastLimit},
                            {"edited", pastLimit},
                            {"gone", std::nullopt}};
    };
    ChangeSet changes;
    changes.setValue(0, "edited", text("short"), pastLimit);
    const ChangeDraft draft(changes, {"rowid"}, true, row);
    ASSERT_EQ(draft.rows.size(), 1);
    // The big column is left out for its size, while the edited column has the same text and
    // stays, because an edit needs its original at any length. NULL is kept as a value, and rowid
    // appears only in the key.
    EXPECT_EQ(draft.rows[0].original,
              (LoadedValues{{"fits", atLimit}, {"edited", pastLimit}, {"gone", std::nullopt}}));
}

// Row 0 carries a NULL edit and a DEFAULT edit, row 2 a deletion, and the insertion has non-ASCII
// text, so one document takes each kind of change through JSON and back.
TEST(ChangeDraft, JSONRoundTripsAndEveryKeyIsRequired) {
    ChangeSet changes;
    changes.setValue(0, "name", EditValue::null(), value("ann"));
    changes.setValue(0, "note", EditValue::defaultValue(), std::nullopt);
    changes.markDeleted({2});
    changes.insertRow({{"name", text("é")}});
    const ChangeDraft draft(changes, {"id"}, false, pageRow);
    const nlohmann::json written = draft;
    // A NULL original is written as a JSON null under its column name. Leaving the name out would
    // make it look like a column that was never recorded.
    EXPECT_EQ(written.at("rows").at(0).at("original").at("note"), nullptr);
    // A NULL edit is an object, so it cannot be mistaken for typed text that happens to read
    // "null".
    EXPECT_EQ(written.at("rows").at(0).at("updates").at("name"), nlohmann::json({{"null", true}}));
    EXPECT_EQ(written.get<ChangeDraft>(), draft);
    // Equal drafts must hash alike, or a hashed container would fail to find a draft that was read
    // back.
    EXPECT_EQ(qHash(written.get<ChangeDraft>()), qHash(draft));

    const nlohmann::json row = written.at("rows").at(0);
    struct Case {
        const char* name;
        nlohmann::json document;
    };
    // The document is taken by value, so each case removes one key from its own copy and the
    // others still start from the full one.
    const auto without = [](nlohmann::json j, const char* key) {
        j.erase(key);
        return j;
    };
    const auto rowWithout = [&](const char* key) {
        nlohmann::json j = written;
        j["rows"][0].erase(key);
        return j;
    };
    // The next two documents have all their keys but a wrong type under one of them. The reader
    // must refuse these and not convert them.
    nlohmann::json badDeleted = written;
    badDeleted["rows"][0]["deleted"] = "yes";
    nlohmann::json badKey = written;
    badKey["rows"][0]["key"]["id"] = 1;
    const Case cases[] = {
        {"no rows", without(written, "rows")},
        {"no insertions", without(written, "insertions")},
        {"no key", rowWithout("key")},
        {"no original", rowWithout("original")},
        {"no updates", rowWithout("updates")},
        {"no deleted", rowWithout("deleted")},
        {"deleted not a boolean", badDeleted},
        {"key value not a string", badKey},
        {"not an object", nlohmann::json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The base exception type covers both failures: the library throws different subclasses
        // for a missing key and for a value of the wrong type.
        EXPECT_THROW(c.document.get<ChangeDraft>(), nlohmann::json::exception);
    }
    nlohmann::json extra = written;
    extra["later"] = 1;
    EXPECT_EQ(extra.get<ChangeDraft>(), draft); // unknown keys are ignored
}

// Rows may have moved, changed or vanished since the draft was made. Placing looks each one up by
// key, applies what still fits to the change set and returns the rest for the caller to report.
TEST(ChangeDraft, PlacingFindsRowsByKeyAndReportsWhatChanged) {
    ChangeDraft draft;
    ChangeDraft::Row moved;
    moved.key = {{"id", "1"}};
    moved.original = {{"name", value("ann")}, {"note", std::nullopt}};
    // The column called dropped is not in the column list given to place, so its edit must be
    // reported and not applied. The insertion below has such a value too.
    moved.updates = {{"name", text("anna")}, {"dropped", text("z")}};
    ChangeDraft::Row gone;
    // No row of the page has id 9, so the lookup returns nothing for this one.
    gone.key = {{"id", "9"}};
    gone.deleted = true;
    ChangeDraft::Row deleted;
    deleted.key = {{"id", "3"}};
    deleted.original = {{"name", value("cy")}};
    deleted.deleted = true;
    draft.rows = {moved, gone, deleted};
    draft.insertions = {{{"name", text("new")}, {"dropped", text("q")}}};

    // The page now holds id 3 at row 0 and id 1, changed by someone else, at row 1.
    const QMap<QString, int64_t> rowsByKey{{"3", 0}, {"1", 1}};
    const auto find = [&](const QMap<QString, QString>& key) -> std::optional<int64_t> {
        const auto found = rowsByKey.constFind(key.value("id"));
        return found == rowsByKey.constEnd() ? std::nullopt : std::optional<int64_t>(*found);
    };
    const auto current = [](int64_t row) {
        return row == 0
                   ? LoadedValues{{"id", value("3")}, {"name", value("cy")}, {"note", value("n")}}
                   : LoadedValues{
                         {"id", value("1")}, {"name", value("ANN")}, {"note", std::nullopt}};
    };
    ChangeSet changes;
    // Drafts hold no insert ids. Starting the counter at 5 shows that a placed insertion takes the
    // next free id, 5, and moves the counter on to 6.
    changes.nextInsertID = 5;
    const ChangeDraft::Placement placement =
        draft.place(changes, {"id", "name", "note"}, find, current);

    EXPECT_EQ(placement.missing, QList<ChangeDraft::Row>{gone});
    EXPECT_EQ(placement.droppedColumns, (QSet<QString>{"dropped"}));
    // Row 1 was drafted over "ann" and now holds "ANN". Row 0 does not count as changed: its
    // drafted name still matches, and its note was not in the draft, so there is nothing to
    // compare it with.
    EXPECT_EQ(placement.changedSince, QSet<int64_t>{1});
    // The baseline holds the drafted values, not the current ones.
    EXPECT_EQ(placement.baselines.value(1),
              (LoadedValues{{"id", value("1")}, {"name", value("ann")}, {"note", std::nullopt}}));
    // A baseline is the current row with the drafted originals laid over it. The draft has no
    // original note for id 3, so the current "n" stays.
    EXPECT_EQ(placement.baselines.value(0),
              (LoadedValues{{"id", value("3")}, {"name", value("cy")}, {"note", value("n")}}));
    EXPECT_EQ(changes.updates,
              (QMap<ChangeSet::RowKey, ChangeSet::RowEdits>{{1, {{"name", text("anna")}}}}));
    EXPECT_EQ(changes.deletions, QSet<ChangeSet::RowKey>{0});
    ASSERT_EQ(changes.insertions.size(), 1);
    EXPECT_EQ(changes.insertions[0].id, 5);
    EXPECT_EQ(changes.insertions[0].values, (ChangeSet::RowEdits{{"name", text("new")}}));
    EXPECT_EQ(changes.nextInsertID, 6);
}

TEST(ChangeDraft, ADraftedEditEqualToItsOriginalRemovesTheCellsEdit) {
    ChangeDraft::Row row;
    row.key = {{"id", "1"}};
    row.original = {{"name", value("ann")}};
    // Neither edit changes anything: the name equals its original, and the note sets NULL where no
    // original was recorded.
    row.updates = {{"name", text("ann")}, {"note", EditValue::null()}};
    const ChangeDraft draft({row}, {});
    ChangeSet changes;
    // The change set already has an edit in this cell. Placing the draft must clear it, or "other"
    // would survive a draft that says the cell is unchanged.
    changes.setValue(0, "name", text("other"), value("x"));
    const auto find = [](const QMap<QString, QString>&) { return std::optional<int64_t>(0); };
    const auto current = [](int64_t) { return LoadedValues{{"name", value("ann")}}; };
    draft.place(changes, {"id", "name", "note"}, find, current);
    // NULL against an absent original counts as equal too.
    EXPECT_TRUE(changes.isEmpty());
}

TEST(ChangeDraft, WithNoCurrentColumnsEverythingIsDropped) {
    ChangeDraft::Row row;
    row.key = {{"id", "1"}};
    row.original = {{"name", value("ann")}};
    row.updates = {{"name", text("b")}};
    const ChangeDraft draft({row}, {{{"name", text("c")}}});
    ChangeSet changes;
    // The current name "zzz" differs from the drafted "ann", yet the row is not reported as
    // changed, since a column that no longer exists is not compared.
    const auto placement = draft.place(
        changes, {}, [](const QMap<QString, QString>&) { return std::optional<int64_t>(0); },
        [](int64_t) {
            return LoadedValues{{"name", value("zzz")}};
        });
    EXPECT_EQ(placement.droppedColumns, QSet<QString>{"name"});
    EXPECT_TRUE(placement.changedSince.isEmpty());
    EXPECT_TRUE(changes.updates.isEmpty());
    ASSERT_EQ(changes.insertions.size(), 1); // kept, with no values
    EXPECT_TRUE(changes.insertions[0].values.isEmpty());
}

TEST(ChangeDraft, LookupFilterNamesTheRowsByKey) {
    const auto rowOf = [](QMap<QString, QString> key) {
        ChangeDraft::Row row;
        row.key = std::move(key);
        return row;
    };
    // The last row has an empty key. It cannot be named, so the expected filters below contain
    // only the other two.
    const QList<ChangeDraft::Row> single = {rowOf({{"id", "1"}}), rowOf({{"id", "it's"}}),
                                            rowOf({})};
    // The middle row lacks b. Half a composite key could match unrelated rows, so the whole row is
    // left out.
    const QList<ChangeDraft::Row> pairs = {rowOf({{"a", "1"}, {"b", "x"}}), rowOf({{"a", "2"}}),
                                           rowOf({{"a", "3"}, {"b", "y"}})};
    struct Case {
        const char* name;
        QList<ChangeDraft::Row> rows;
        QStringList identity;
        SQLDialect dialect;
        QString expected;
    };
    // Without rows or identity the SQL filter is the constant false, because an empty IN list is a
    // syntax error in PostgreSQL and MySQL. The quote in "it's" is doubled inside its literal, and
    // Order is quoted as an identifier while id stays bare.
    const Case cases[] = {
        {"no rows", {}, {"id"}, SQLDialect::postgres, "false"},
        {"no identity", single, {}, SQLDialect::postgres, "false"},
        {"one key", single, {"id"}, SQLDialect::postgres, "id IN ('1', 'it''s')"},
        {"quoted name",
         {rowOf({{"Order", "5"}})},
         {"Order"},
         SQLDialect::postgres,
         "\"Order\" IN ('5')"},
        {"composite", pairs, {"a", "b"}, SQLDialect::sqlite, "(a, b) IN (('1', 'x'), ('3', 'y'))"},
        {"composite mysql",
         pairs,
         {"a", "b"},
         SQLDialect::mysql,
         "(a, b) IN (('1', 'x'), ('3', 'y'))"},
        {"mongo without identity", single, {}, SQLDialect::mongodb, "{ _id: null }"},
        {"mongo without rows", {}, {"_id"}, SQLDialect::mongodb, "{ _id: { $in: [] } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDraft::lookupFilter(c.rows, c.identity, c.dialect), c.expected);
    }
}

// A draft stores keys as text only, so the type the _id had is lost. The filter lists each type
// the text could stand for, and the document is found whichever it was.
TEST(ChangeDraft, AMongoKeyStandsForEachValueItsTextMayBe) {
    ChangeDraft::Row hex;
    hex.key = {{"_id", "507f1f77bcf86cd799439011"}};
    ChangeDraft::Row number;
    number.key = {{"_id", "42"}};
    // Two keys give four candidates: 24 hex digits may be an ObjectId or a string, and 42 may be a
    // number or a string.
    EXPECT_EQ(ChangeDraft::lookupFilter({hex, number}, {"_id"}, SQLDialect::mongodb),
              "{ _id: { $in: [ObjectId('507f1f77bcf86cd799439011'), "
              "'507f1f77bcf86cd799439011', 42, '42'] } }");
}
