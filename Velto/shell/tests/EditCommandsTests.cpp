// The Edit menu follows the focused widget: text fields by their own state, the data grid by
// its copy and paste answers; nothing is sent to a widget that cannot take it.

#include "Velto/shell/EditCommands.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace velto;

// Asks EditCommands::availability() which edit actions a widget would take, and sends a command by
// name through perform(), using widgets that are never shown. The clipboard is shared by the whole
// process, so the tests that rely on its content set it first.
TEST(EditCommands, TextFieldsAnswerFromTheirOwnState) {
    // With text on the clipboard, a false canPaste below comes from the field's state, not from an
    // empty clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    struct Row {
        const char* name;
        QLineEdit::EchoMode echo;
        bool readOnly;
        bool select;
        bool cut, copy, paste;
    };
    // Cut needs a selection and a writable field: the read-only row selects everything, yet
    // expects copy true and cut false.
    const Row rows[] = {
        {"nothing selected", QLineEdit::Normal, false, false, false, false, true},
        {"text selected", QLineEdit::Normal, false, true, true, true, true},
        {"read-only", QLineEdit::Normal, true, true, false, true, false},
        {"a password never leaves its field", QLineEdit::Password, false, true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLineEdit line(QStringLiteral("secret"));
        line.setEchoMode(row.echo);
        line.setReadOnly(row.readOnly);
        if (row.select) {
            line.selectAll();
        }
        const auto can = EditCommands::availability(&line);
        EXPECT_EQ(can.canCut, row.cut);
        EXPECT_EQ(can.canCopy, row.copy);
        EXPECT_EQ(can.canPaste, row.paste);
        EXPECT_TRUE(can.canSelectAll);
    }
}

TEST(EditCommands, CopyIsNotSentWhenTheWidgetHasNothingToCopy) {
    // A known text to compare with: a copied password would replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QLineEdit line(QStringLiteral("hunter2"));
    line.setEchoMode(QLineEdit::Password);
    line.selectAll();
    EditCommands::perform(&line, QStringLiteral("copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // The same command must work here, or the check above would also pass if perform() did
    // nothing.
    QPlainTextEdit text(QStringLiteral("SELECT 1"));
    text.selectAll();
    EditCommands::perform(&text, QStringLiteral("copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT 1"));
}

TEST(EditCommands, TheGridAnswersThroughItsCoordinator) {
    GridTableView inert; // no coordinator, no rows: nothing to copy or paste into
    const auto can = EditCommands::availability(&inert);
    EXPECT_FALSE(can.canCopy);
    EXPECT_FALSE(can.canPaste);
    EXPECT_TRUE(can.canSelectAll);
    EXPECT_FALSE(can.canUndo);
    // A null widget, as when nothing has the focus, is valid input and even refuses select all,
    // unlike the empty grid.
    const auto none = EditCommands::availability(nullptr);
    EXPECT_FALSE(none.canCopy || none.canPaste || none.canSelectAll);
}
