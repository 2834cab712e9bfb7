/*
 * Checks what a grid cell shows and speaks, and how the in-place editor ends an edit. The view
 * tests set cell and rowState on a bare GridCellView, then read the state, texts and cached
 * attribute sets that follow from the two together. The editor tests send key events straight to a
 * GridCellEditor and record what its onFinish callback receives: an optional text and the movement
 * to make next. Painting, widgets and the clipboard need a QApplication to exist before these
 * tests run.
 */
#include "VeltoUI/grid/GridCellEditor.h"
#include "VeltoUI/grid/GridCellView.h"
#include "VeltoUI/grid/GutterCellView.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace velto;

// A cell's own conflict or invalid state wins over its row's state, while a modified cell gives
// way to a deleted row. The spoken value is the text followed by a phrase for the effective state,
// so "9" in a deleted row becomes "9, marked for deletion". A null cell is spoken as "null"
// whatever text it shows.
TEST(GridCellView, EffectiveStateTextAndAccessibility) {
    struct Row {
        const char* name;
        GridCell cell;
        GridCellState rowState;
        GridCellState effective;
        const char* shown;
        const char* spoken;
    };
    const Row rows[] = {
        {"empty normal cell", GridCell{}, GridCellState::normal, GridCellState::normal, "", ""},
        {"NULL shows the null text", GridCell{"NULL", true}, GridCellState::normal,
         GridCellState::normal, "NULL", "null"},
        {"default shows its own text", GridCell{"now()", true, true}, GridCellState::normal,
         GridCellState::normal, "now()", "null"},
        {"conflict inside a deleted row keeps its own mark",
         GridCell{"9", false, false, GridCellState::conflict}, GridCellState::deleted,
         GridCellState::conflict, "9", "9, conflict"},
        {"modified inside a deleted row is deleted",
         GridCell{"9", false, false, GridCellState::modified}, GridCellState::deleted,
         GridCellState::deleted, "9", "9, marked for deletion"},
        {"invalid cell", GridCell{"x", false, false, GridCellState::invalid},
         GridCellState::inserted, GridCellState::invalid, "x", "x, not a valid value"},
        {"found by its row", GridCell{"x"}, GridCellState::found, GridCellState::found, "x",
         "x, matches the search"},
        {"new row", GridCell{"x"}, GridCellState::inserted, GridCellState::inserted, "x",
         "x, new row"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GridCellView v;
        v.cell = row.cell;
        v.rowState = row.rowState;
        EXPECT_EQ(v.effectiveState(), row.effective);
        EXPECT_EQ(v.displayText(), QString::fromUtf8(row.shown));
        EXPECT_EQ(v.accessibilityValue(), QString::fromUtf8(row.spoken));
    }
    // Normal has no tint, so the optional color is empty and must be tested before it is
    // dereferenced.
    EXPECT_FALSE(GridCellView::tintColor(GridCellState::normal));
    EXPECT_NEAR(GridCellView::tintColor(GridCellState::invalid)->alphaF(), 0.34, 0.01);
    GutterCellView gutter;
    gutter.label = "1,204";
    EXPECT_EQ(gutter.accessibilityLabel(), "Row 1,204");
}

TEST(GridCellView, AttributeSetsAreBuiltOncePerKey) {
    // The cache is static and outlives a view, so entries left by earlier painting would spoil the
    // counts below.
    GridCellView::clearAttributeCache();
    QImage image(200, 22, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    GridCellView v;
    v.cell = GridCell{"a"};
    // The view keeps the same state and font across these paints, so they share one key and leave
    // one entry.
    for (int i = 0; i < 50; ++i) {
        v.paint(p, QRectF(0, 0, 200, 22), QApplication::palette(), 0.5);
    }
    EXPECT_EQ(GridCellView::attributeCacheSize(), 1);
    // The null flag is part of the key and makes a second set. It stays on when the row becomes
    // deleted, which makes a third, not a return to the first.
    v.cell.isNull = true;
    v.paint(p, QRectF(0, 0, 200, 22), QApplication::palette(), 0.5);
    v.rowState = GridCellState::deleted;
    v.paint(p, QRectF(0, 0, 200, 22), QApplication::palette(), 0.5);
    EXPECT_EQ(GridCellView::attributeCacheSize(), 3);
    // In the key, the fourth flag gives the struck-out font and the first one the italic font.
    // These lookups come after the last count because they may add entries themselves.
    EXPECT_TRUE(
        GridCellView::attributes({false, false, false, true, 12.5, GridStyle::FontDesign::system})
            .font.strikeOut());
    EXPECT_TRUE(
        GridCellView::attributes({true, false, false, false, 12.5, GridStyle::FontDesign::system})
            .font.italic());
}

TEST(GridCellEditor, ReportsOnceAndKeepsLineFeeds) {
    struct Row {
        const char* name;
        QList<std::pair<int, Qt::KeyboardModifiers>> keys;
        // Absent means the edit was dropped, which differs from an edit that ended with an empty
        // text.
        std::optional<QString> text;
        GridCellEditor::Movement movement;
    };
    using M = GridCellEditor::Movement;
    // Return, Tab and Shift-Tab report the text with a direction. Alt-Return adds a line feed and
    // keeps the edit open, so the plain Return after it reports "start\n".
    const Row rows[] = {
        {"Return", {{Qt::Key_Return, Qt::NoModifier}}, QString("start"), M::down},
        {"Tab", {{Qt::Key_Tab, Qt::NoModifier}}, QString("start"), M::next},
        {"Shift-Tab", {{Qt::Key_Backtab, Qt::ShiftModifier}}, QString("start"), M::previous},
        {"Escape drops the text", {{Qt::Key_Escape, Qt::NoModifier}}, std::nullopt, M::none},
        {"Alt-Return then Return",
         {{Qt::Key_Return, Qt::AltModifier}, {Qt::Key_Return, Qt::NoModifier}},
         QString("start\n"),
         M::down},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget parent;
        parent.resize(300, 40);
        // The parent owns the editor and deletes it at the end of each pass.
        auto* editor = new GridCellEditor(QRect(0, 0, 200, 22), GridStyle{},
                                          GridColumn::Alignment::trailing, &parent);
        editor->setText("start");
        // Puts the cursor after the text without selecting it, so the line feed from Alt-Return is
        // appended and replaces nothing.
        editor->end(false);
        int reports = 0;
        std::optional<QString> text;
        M movement = M::none;
        editor->onFinish = [&](std::optional<QString> t, M m) {
            ++reports;
            text = t;
            movement = m;
        };
        parent.show();
        for (auto [key, mods] : row.keys) {
            QKeyEvent press(QEvent::KeyPress, key, mods);
            // sendEvent returns after the editor has handled the key, so the captured results can
            // be read without running an event loop.
            QApplication::sendEvent(editor, &press);
        }
        editor->finish(QString("again"), M::next); // a later trigger is ignored
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(movement, row.movement);
        EXPECT_TRUE(editor->finished());
        // Masking leaves out other alignment flags, such as a vertical one. Trailing columns align
        // to the right.
        EXPECT_EQ(editor->alignment() & Qt::AlignRight, Qt::AlignRight);
    }
    {
        // The editor took every Tab, so Ctrl+Tab never reached the window to switch tabs.
        QWidget parent;
        auto* editor = new GridCellEditor(QRect(0, 0, 200, 22), GridStyle{},
                                          GridColumn::Alignment::leading, &parent);
        int reports = 0;
        editor->onFinish = [&](std::optional<QString>, M) { ++reports; };
        parent.show();
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            // Qt sends ShortcutOverride before a shortcut is tried, and a widget that accepts it
            // claims the key for itself. A new event starts out accepted, so it is ignored first;
            // otherwise the check could not tell whether the editor had claimed it.
            QKeyEvent override(QEvent::ShortcutOverride, key, Qt::ControlModifier);
            override.ignore();
            QApplication::sendEvent(editor, &override);
            EXPECT_FALSE(override.isAccepted()) << "the window's shortcut may take it";
            // The press can still arrive when no shortcut takes it, and it must leave the edit
            // open too.
            QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
            QApplication::sendEvent(editor, &press);
        }
        EXPECT_EQ(reports, 0) << "Ctrl+Tab doesn't end the edit";
    }
    QWidget parent;
    // Declared after its parent, so it is destroyed first and detaches itself before the parent
    // deletes its children.
    GridCellEditor lone(QRect(0, 0, 10, 10), GridStyle{}, GridColumn::Alignment::leading, &parent);
    lone.finish(std::nullopt, GridCellEditor::Movement::none);
    EXPECT_TRUE(lone.finished()) << "finishes without an onFinish";
    EXPECT_EQ(lone.accessibleName(), "Edit cell");
}

TEST(GridCellEditor, TypedAndPastedCharactersAreTheValue) {
    // A cell's value keeps carriage returns, no-break spaces and separators as typed or
    // pasted, whatever the line draws for them.
    const QString pasted = QStringLiteral("a\r\nb\rc\u00a0d\u2028e\u2029f\n\rg\uFEFF");
    QWidget parent;
    parent.resize(300, 40);
    auto* editor = new GridCellEditor(QRect(0, 0, 200, 22), GridStyle{},
                                      GridColumn::Alignment::leading, &parent);
    // Stays absent until the edit ends, so a callback that never runs fails the final comparison.
    std::optional<QString> value;
    editor->onFinish = [&](std::optional<QString> t, GridCellEditor::Movement) { value = t; };
    parent.show();
    editor->setFocus();
    QApplication::clipboard()->setText(pasted);
    editor->paste();
    // The typed character travels in the event's text, as it would from a keyboard. It lands after
    // the pasted text, hence the single extra U+00A0 expected at the end.
    QKeyEvent nbsp(QEvent::KeyPress, Qt::Key_nobreakspace, Qt::NoModifier,
                   QStringLiteral("\u00a0"));
    QApplication::sendEvent(editor, &nbsp);
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &returnKey);
    EXPECT_EQ(value, pasted + QChar(0x00A0));
}
