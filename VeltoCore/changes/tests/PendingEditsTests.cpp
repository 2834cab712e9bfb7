// The pending-edits interfaces' shared behaviour: the value-edit count, the refused-values
// message, the engine rule and its commit note, the empty statement lists, the conflict
// action that holds its model weakly, and the row conflict's derived column lists.

#include "VeltoCore/changes/PendingValueEdits.h"
#include "VeltoCore/changes/RowConflict.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velto;

namespace {

// The least row editor: a change set, refused cells and a recorded conflict.
class FakeEditor : public PendingValueEdits {
    Q_OBJECT
public:
    // The overrides give fixed answers or return the fields below, so the tests see the behaviour
    // of the base classes and not that of an editor.
    DatabaseEngine engine() const override { return m_engine; }
    CommitFraming transactionIndicator() const override { return CommitFraming::transaction; }
    bool isInTransaction() const override { return false; }
    std::optional<CommitFailure> commitFailure() const override { return std::nullopt; }
    bool isCommitting() const override { return false; }
    bool showReview() const override { return false; }
    void setShowReview(bool) override {}
    void discardChanges() override {}
    Review reviewStatements() const override { return QList<ChangeStatement>{}; }
    ChangeSet changes() const override { return m_changes; }
    QStringList refusedValueMessages() const override { return m_refused; }
    // The action comes from the shared helper, which gets the editor itself. It is empty while no
    // conflict is recorded, so callers have to test it before they call it.
    std::function<void()> resolveConflict() const override { return rowConflictAction(*this); }

    const std::optional<RowConflict>& rowConflict() const { return m_rowConflict; }
    bool showsConflict() const { return m_showsConflict; }
    void setShowsConflict(bool shown) {
        // The signal is sent only when the value really changes. The test that counts
        // notifications relies on this.
        if (m_showsConflict != shown) {
            m_showsConflict = shown;
            emit pendingEditsChanged();
        }
    }

    // The fields are public so that a test can set up a state directly; writing to them sends no
    // signal.
    DatabaseEngine m_engine = DatabaseEngine::postgres;
    ChangeSet m_changes;
    QStringList m_refused;
    std::optional<RowConflict> m_rowConflict;
    bool m_showsConflict = false;
};

} // namespace

TEST(PendingValueEdits, CountsChangedRows) {
    FakeEditor editor;
    EXPECT_EQ(editor.changeCount(), 0);
    // The count is of rows, not of values: three edits in row 0 count once, the deletion of row 4
    // once, and the two inserted rows once each although they hold no values, so 1 + 1 + 2 = 4.
    editor.m_changes.setValue(0, "a", EditValue::fromText("1"), std::nullopt);
    editor.m_changes.setValue(0, "b", EditValue::fromText("2"), std::nullopt);
    editor.m_changes.setValue(0, "c", EditValue::null(), QStringLiteral("x"));
    editor.m_changes.markDeleted({4});
    editor.m_changes.insertRow({});
    editor.m_changes.insertRow({});
    EXPECT_EQ(editor.changeCount(), 4);
}

TEST(PendingValueEdits, RefusedValuesMessage) {
    struct Row {
        int count;
        std::optional<QString> message;
    };
    // With nothing refused there is no message at all, not an empty one. One value takes the
    // singular, and from two on the plural is used.
    const Row rows[] = {
        {0, std::nullopt},
        {1, QStringLiteral("1 value won’t be accepted")},
        {2, QStringLiteral("2 values won’t be accepted")},
        {12, QStringLiteral("12 values won’t be accepted")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        FakeEditor editor;
        // The refusals all have the same text on purpose: entries are counted, not distinct texts,
        // so 12 equal ones still give 12.
        for (int i = 0; i < row.count; ++i) {
            editor.m_refused.append(QStringLiteral("not a number"));
        }
        EXPECT_EQ(editor.blockingMessage(), row.message);
    }
}

TEST(PendingEditsModel, EngineRuleAndCommitNote) {
    const QString atomic =
        QStringLiteral("If any row changed since it was loaded, nothing is saved.");
    // Starts with a space because the engine's display name is put in front of it.
    const QString oneByOne =
        QStringLiteral(" saves each change as it runs: if a row changed since it was loaded, that "
                       "change and the ones after it aren’t made, but the ones before it are.");
    struct Row {
        DatabaseEngine engine;
        bool isAtomic;
        QString note;
    };
    // The four SQL engines save all changes or none. MongoDB and Redis keep what ran before a
    // conflict, and their note has to say so.
    const Row rows[] = {
        {DatabaseEngine::postgres, true, atomic},
        {DatabaseEngine::mysql, true, atomic},
        {DatabaseEngine::sqlite, true, atomic},
        {DatabaseEngine::mssql, true, atomic},
        {DatabaseEngine::mongodb, false, "MongoDB" + oneByOne},
        {DatabaseEngine::redis, false, "Redis" + oneByOne},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.engine.rawValue().toStdString());
        FakeEditor editor;
        editor.m_engine = row.engine;
        EXPECT_EQ(editor.isAtomic(), row.isAtomic);
        EXPECT_EQ(editor.commitNote(), row.note);
        // FakeEditor overrides none of these lists, so the checks are on the defaults: an editor
        // with no extra statements has to provide nothing.
        EXPECT_TRUE(editor.preTransactionStatements().isEmpty());
        EXPECT_TRUE(editor.postCommitStatements().isEmpty());
        EXPECT_TRUE(editor.finalStatements().isEmpty());
        EXPECT_EQ(editor.restoredNotice(), std::nullopt);
    }
    // Nothing is set on this editor, so it keeps its initial engine, postgres, which is atomic.
    FakeEditor withoutSession;
    EXPECT_TRUE(withoutSession.isAtomic());
}

TEST(PendingEditsModel, ConflictActionShowsTheSheetAgainWhileTheModelLives) {
    // Held by a unique_ptr so that the editor can be destroyed while the action is still in use.
    auto editor = std::make_unique<FakeEditor>();
    EXPECT_FALSE(editor->resolveConflict()) << "none without a conflict";
    // An empty conflict is enough, since the action depends on whether one is recorded and not on
    // what it holds.
    editor->m_rowConflict = RowConflict{};
    const std::function<void()> action = editor->resolveConflict();
    ASSERT_TRUE(action);
    int notified = 0;
    QObject::connect(editor.get(), &PendingEditsModel::pendingEditsChanged, [&] { ++notified; });
    action();
    EXPECT_TRUE(editor->showsConflict());
    action(); // already shown: no second notification
    EXPECT_EQ(notified, 1);
    // The action must not keep the editor alive, and it must notice that it is gone. With a plain
    // pointer the next call would reach into freed memory.
    editor.reset();
    action(); // the model is gone: nothing happens
}

TEST(RowConflict, DerivedColumnLists) {
    RowConflict conflict;
    conflict.columns = {"a", "b", "c", "d", "e", "f"};
    conflict.loaded = {{"a", QStringLiteral("1")},
                       {"b", std::nullopt},
                       {"c", std::nullopt},
                       {"d", QStringLiteral("x")},
                       {"e", QStringLiteral("same")}};
    // z is edited, and the current row below has a value for it, but it isn't among the columns,
    // so neither list may name it.
    conflict.edits = {{"a", EditValue::fromText("9")},
                      {"d", EditValue::null()},
                      {"e", EditValue::defaultValue()},
                      {"z", EditValue::null()}};
    // Without a current row there is nothing to compare with, so both lists are empty rather than
    // naming each column as changed.
    EXPECT_TRUE(conflict.columnsTheyChanged().isEmpty()) << "none without a current row";
    EXPECT_TRUE(conflict.columnsBothChanged().isEmpty());

    // a: text changed; b: NULL to empty text counts; c: NULL and a missing name are both
    // NULL; d: text to NULL; e: unchanged; f: missing on both sides.
    conflict.current = LoadedValues{{"a", QStringLiteral("2")},
                                    {"b", QStringLiteral("")},
                                    {"d", std::nullopt},
                                    {"e", QStringLiteral("same")},
                                    {"z", QStringLiteral("outside the columns")}};
    EXPECT_EQ(conflict.columnsTheyChanged(), (QStringList{"a", "b", "d"}));
    // Both lists have to agree on a column: b changed but wasn't edited, e was edited but didn't
    // change, which leaves a and d. What the edit would write plays no part: d is NULL in the edit
    // and in the current row and still counts.
    EXPECT_EQ(conflict.columnsBothChanged(), (QStringList{"a", "d"}));
}

TEST(RowConflict, NameList) {
    // Only the last two names are joined by "and", with no comma before it; an empty list gives an
    // empty text.
    EXPECT_EQ(RowConflict::nameList({}), "");
    EXPECT_EQ(RowConflict::nameList({"x"}), "x");
    EXPECT_EQ(RowConflict::nameList({"x", "y"}), "x and y");
    EXPECT_EQ(RowConflict::nameList({"x", "y", "z"}), "x, y and z");
    EXPECT_EQ(RowConflict::nameList({"w", "x", "y", "z"}), "w, x, y and z");
}

TEST(RowConflict, EachRecordedConflictHasItsOwnID) {
    const RowConflict first;
    const RowConflict second;
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    // The id is made when a conflict is constructed and goes along with a copy. A copy is
    // therefore the same conflict, while two conflicts with the same empty content stay apart.
    const RowConflict copy = first;
    EXPECT_EQ(copy, first);
}

#include "PendingEditsTests.moc"
