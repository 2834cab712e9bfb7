/*
 * Drives the controller without a real widget: a recording surface keeps text and selection in
 * plain fields and counts the calls it receives, and the tests compare those records with what the
 * controller answers. They cover the controller on its own, bound to a surface, and after letting
 * go of one. Change reports come from the surface's edit hook, which the tests wire to the
 * controller's callback, so a count of one means that the controller adds no report of its own.
 */
#include "VeltoUI/editor/SQLEditorController.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto {
namespace {

// A stand-in view that records what the controller asks of it.
class RecordingSurface : public SQLEditorSurface {
public:
    QString text;
    TextRange selection;
    // Makes replaceAsEdit return false and touch nothing, as a view that takes no edits would.
    bool refuseEdits = false;
    std::optional<TextRange> errorMark;
    std::vector<TextRange> revealed;
    int rehighlights = 0;
    int directWrites = 0;
    int edits = 0;
    int focusCalls = 0;
    int completionCalls = 0;
    int placeholderCalls = 0;
    // Runs once an edit is in, so a handler that reads the text or selection sees the new state.
    std::function<void()> afterEdit;

    QString surfaceText() const override { return text; }
    void setSurfaceText(const QString& t) override {
        text = t;
        ++directWrites;
        // A direct write counts as one recolouring, so a test that expects exactly one also shows
        // that the controller does not ask for another.
        ++rehighlights;
    }
    TextRange surfaceSelection() const override { return selection; }
    void selectAndReveal(TextRange range) override {
        selection = range;
        revealed.push_back(range);
        // Revealing counts as taking the focus, so a separate focusSurface call from the
        // controller would show up as a second one.
        ++focusCalls;
    }
    void focusSurface() override { ++focusCalls; }
    void openCompletion() override { ++completionCalls; }
    void closeCompletion() override {}
    bool replaceAsEdit(TextRange range, const QString& t) override {
        if (refuseEdits) {
            return false;
        }
        // Nothing is clamped here, so the controller must pass a range that lies in the text:
        // QString::left with a negative count, for one, returns the whole string.
        text = text.left(range.lower) + t + text.mid(range.upper);
        // Leaves a bare caret behind the inserted text; a selection over that text can only come
        // from a later selectAndReveal.
        selection = {range.lower + t.size(), range.lower + t.size()};
        ++edits;
        if (afterEdit) {
            afterEdit();
        }
        return true;
    }
    void setErrorMark(std::optional<TextRange> range) override { errorMark = range; }
    // A fixed answer, unlike the selections used in the tests, so that a result of 2 to 5 must
    // have come from the surface.
    std::optional<TextRange> currentStatementRange() const override { return TextRange{2, 5}; }
    void rehighlight() override { ++rehighlights; }
    void placeholderChanged() override { ++placeholderCalls; }
};

TEST(SQLEditorController, WithoutAViewItKeepsTextAndAnswersEmptySelection) {
    SQLEditorController controller(QStringLiteral("select 1"));
    EXPECT_EQ(controller.text(), QStringLiteral("select 1"));
    EXPECT_EQ(controller.selectedRange(), (TextRange{0, 0}));
    EXPECT_FALSE(controller.hasSelection());
    EXPECT_EQ(controller.currentStatementRange(), std::nullopt);
    EXPECT_EQ(controller.dialect(), SQLDialect::postgres);
    EXPECT_EQ(controller.placeholder(), std::nullopt);
    // These need a view and quietly do nothing.
    controller.select({0, 3});
    controller.focus();
    controller.showCompletions();
    controller.markError(TextRange{0, 1});
    // The select call above left no trace: with no view bound, the answer stays the empty range at
    // 0.
    EXPECT_EQ(controller.selectedRange(), (TextRange{0, 0}));

    controller.replaceText(QStringLiteral("select 2"));
    EXPECT_EQ(controller.text(), QStringLiteral("select 2"));
    // With no view, replacing the text also moves the initial text along.
    EXPECT_EQ(controller.initialText(), QStringLiteral("select 2"));
}

TEST(SQLEditorController, ReplaceRangeClampsWithAndWithoutAView) {
    struct Row {
        const char* name;
        TextRange range;
        QString inserted;
        QString expected;
        TextRange selected;
    };
    // The text is 8 units long. A start of 50 becomes 8, so ";" is appended and selected as 8 to
    // 9. For -4 to 6 the end stays at 6 and only the start moves to 0: "select" is replaced, not
    // ten units counted from the start.
    const Row rows[] = {
        {"inside", {7, 8}, QStringLiteral("42"), QStringLiteral("select 42"), {7, 9}},
        {"start past the end appends",
         {50, 52},
         QStringLiteral(";"),
         QStringLiteral("select 1;"),
         {8, 9}},
        {"length past the end replaces to the end",
         {7, 100},
         QStringLiteral("x"),
         QStringLiteral("select x"),
         {7, 8}},
        {"empty range inserts",
         {0, 0},
         QStringLiteral("-- "),
         QStringLiteral("-- select 1"),
         {0, 3}},
        {"negative start is the start",
         {-4, 6},
         QStringLiteral("SELECT"),
         QStringLiteral("SELECT 1"),
         {0, 6}},
    };
    // Each row runs twice, on the controller's own text and through a view, so that both paths
    // must clamp alike.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController headless(QStringLiteral("select 1"));
        headless.replaceRange(row.range, row.inserted);
        EXPECT_EQ(headless.text(), row.expected);

        SQLEditorController controller;
        RecordingSurface view;
        view.text = QStringLiteral("select 1");
        controller.attachView(&view);
        int changes = 0;
        // The callback is looked up when the edit happens, not now, so it may be assigned on the
        // next line.
        view.afterEdit = [&] { controller.onTextChange(); };
        controller.onTextChange = [&] { ++changes; };
        controller.replaceRange(row.range, row.inserted);
        EXPECT_EQ(controller.text(), row.expected);
        // The controller selects what it inserted, rather than leaving the caret that the surface
        // put behind it.
        EXPECT_EQ(controller.selectedRange(), row.selected);
        ASSERT_EQ(view.revealed.size(), 1u);
        EXPECT_EQ(view.focusCalls, 1);
        EXPECT_EQ(changes, 1);
        controller.detachView(&view);
    }
}

TEST(SQLEditorController, ARefusedChangeLeavesEverythingAlone) {
    SQLEditorController controller;
    RecordingSurface view;
    view.text = QStringLiteral("select 1");
    view.selection = {1, 2};
    view.refuseEdits = true;
    controller.attachView(&view);
    // Both ways of editing must accept the refusal: no fallback to a direct write, and no reveal
    // of a range that was never inserted.
    controller.replaceRange({0, 6}, QStringLiteral("SELECT"));
    controller.replaceText(QStringLiteral("other"));
    EXPECT_EQ(controller.text(), QStringLiteral("select 1"));
    EXPECT_EQ(controller.selectedRange(), (TextRange{1, 2}));
    EXPECT_TRUE(view.revealed.empty());
}

TEST(SQLEditorController, WritingTextIsDirectAndReplaceTextIsAnEdit) {
    SQLEditorController controller;
    RecordingSurface view;
    controller.attachView(&view);
    int changes = 0;
    view.afterEdit = [&] { controller.onTextChange(); };
    controller.onTextChange = [&] { ++changes; };

    controller.setText(QStringLiteral("select 1"));
    EXPECT_EQ(view.text, QStringLiteral("select 1"));
    EXPECT_EQ(view.directWrites, 1);
    EXPECT_EQ(view.rehighlights, 1);
    // A direct write does not run the edit hook, so zero here means that the controller does not
    // report its own write as a change by the user.
    EXPECT_EQ(changes, 0);

    controller.replaceText(QStringLiteral("select 2"));
    EXPECT_EQ(view.text, QStringLiteral("select 2"));
    EXPECT_EQ(view.edits, 1);
    EXPECT_EQ(changes, 1);
}

TEST(SQLEditorController, SelectAndMarkErrorClampOrReject) {
    struct Row {
        const char* name;
        TextRange range;
        std::optional<TextRange> expected;
    };
    // Here the start decides: inside the text or right at its end, 8, it is accepted and only the
    // end is cut, so 6 to 40 becomes 6 to 8. A start of 9 or -1 is refused, where replaceRange
    // would have moved it into the text.
    const Row rows[] = {
        {"inside", {2, 4}, TextRange{2, 4}},
        {"cut at the end", {6, 40}, TextRange{6, 8}},
        {"at the end", {8, 8}, TextRange{8, 8}},
        {"past the end is rejected", {9, 10}, std::nullopt},
        {"negative is rejected", {-1, 3}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController controller;
        RecordingSurface view;
        view.text = QStringLiteral("select 1");
        // A mark is set beforehand because clearing could not be told from doing nothing if there
        // were none.
        view.errorMark = TextRange{0, 1};
        controller.attachView(&view);
        controller.select(row.range);
        if (row.expected) {
            ASSERT_EQ(view.revealed.size(), 1u);
            EXPECT_EQ(view.revealed.front(), *row.expected);
        } else {
            EXPECT_TRUE(view.revealed.empty());
        }
        controller.markError(row.range);
        // A rejected range clears an existing mark, like an absent one.
        EXPECT_EQ(view.errorMark, row.expected);
    }
    SQLEditorController controller;
    RecordingSurface view;
    view.errorMark = TextRange{0, 1};
    controller.attachView(&view);
    controller.markError(std::nullopt);
    EXPECT_EQ(view.errorMark, std::nullopt);
}

TEST(SQLEditorController, ViewOnlyOperationsReachTheView) {
    SQLEditorController controller;
    RecordingSurface view;
    view.text = QStringLiteral("select 1; select 2");
    view.selection = {3, 5};
    controller.attachView(&view);
    EXPECT_TRUE(controller.hasSelection());
    EXPECT_EQ(controller.selectedRange(), (TextRange{3, 5}));
    EXPECT_EQ(controller.currentStatementRange(), (TextRange{2, 5}));
    controller.focus();
    controller.showCompletions();
    EXPECT_EQ(view.focusCalls, 1);
    EXPECT_EQ(view.completionCalls, 1);
}

TEST(SQLEditorController, DialectAndPlaceholderReachTheViewOnlyWhenChanged) {
    SQLEditorController controller;
    RecordingSurface view;
    controller.attachView(&view);
    // Postgres is the dialect a new controller starts with, so setting it changes nothing and must
    // not cost a recolouring.
    controller.setDialect(SQLDialect::postgres);
    EXPECT_EQ(view.rehighlights, 0);
    controller.setDialect(SQLDialect::mysql);
    EXPECT_EQ(view.rehighlights, 1);
    EXPECT_EQ(controller.dialect(), SQLDialect::mysql);

    controller.setPlaceholder(std::nullopt);
    EXPECT_EQ(view.placeholderCalls, 0);
    controller.setPlaceholder(QStringLiteral("Type SQL"));
    controller.setPlaceholder(QStringLiteral("Type SQL"));
    // The same words given twice reach the view once; the comparison is by content, as the two
    // strings are built separately.
    EXPECT_EQ(view.placeholderCalls, 1);
    controller.setPlaceholder(std::nullopt);
    EXPECT_EQ(view.placeholderCalls, 2);
}

TEST(SQLEditorController, DetachingKeepsTheViewsTextAndSelection) {
    SQLEditorController controller(QStringLiteral("old"));
    RecordingSurface view;
    controller.attachView(&view);
    // Set on the view directly, after attaching and without any report, so the controller can know
    // this text only by reading it from the view, at the latest while detaching.
    view.text = QStringLiteral("select now()");
    view.selection = {7, 10};
    RecordingSurface stranger;
    controller.detachView(&stranger); // not the bound view: still bound afterwards
    EXPECT_EQ(controller.textView(), &view);
    controller.detachView(&view);
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_EQ(controller.text(), QStringLiteral("select now()"));
    // The range, which covers "now", survives as the stored selection, while selectedRange answers
    // for a bound view only and falls back to the empty range.
    EXPECT_EQ(controller.storedSelection(), (TextRange{7, 10}));
    EXPECT_EQ(controller.selectedRange(), (TextRange{0, 0}));
}

} // namespace
} // namespace velto
