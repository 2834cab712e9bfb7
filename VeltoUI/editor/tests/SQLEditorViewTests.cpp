#include "VeltoUI/editor/CompletionPopup.h"
#include "VeltoUI/editor/LineNumberRuler.h"
#include "VeltoUI/editor/LongTextView.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextLayout.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/editor/TextLoad.h"
#include "VeltoUI/style/Announcer.h"
#include "VeltoUI/style/Palette.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/CompletionAnalyzer.h"
#include "testsupport/RunTask.h"
#include "testsupport/ViewCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using velto::test::expectReadableEverywhere;

namespace velto {
namespace {

// CTest lists the tests by running this program without the test environment; the Qt
// application made in main needs a platform then too, and no display is guaranteed.
const bool offscreenPlatform = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

using namespace std::chrono_literals;

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = QString()) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &event);
}

void type(QWidget* target, const QString& text) {
    for (QChar c : text) {
        press(target, 0, Qt::NoModifier, QString(c));
    }
}

// An editor over a controller holding `text` with the selection written as [..] or a caret |.
struct Fixture {
    SQLEditorController controller;
    std::unique_ptr<SQLEditor> editor;
    SQLTextView* view = nullptr;

    explicit Fixture(QString text, bool suggests = true) {
        qsizetype start = text.indexOf(u'[');
        qsizetype end = -1;
        if (start >= 0) {
            text.remove(start, 1);
            end = text.indexOf(u']');
            text.remove(end, 1);
        } else {
            start = text.indexOf(u'|');
            if (start >= 0) {
                text.remove(start, 1);
            } else {
                start = 0;
            }
            end = start;
        }
        controller.storeText(text);
        controller.storeSelection({start, end});
        editor = std::make_unique<SQLEditor>(&controller, 12, true, suggests);
        editor->resize(640, 400);
        editor->show();
        view = editor->textView();
    }
};

// The view keeps its text as pieces edit by edit, so that nothing on a key's turn makes the
// whole text: after every kind of edit they read as the document holds it.
TEST(SQLTextView, ItsKeptTextFollowsEveryKindOfEdit) {
    const QString start = QStringLiteral("select a,\n  b\nfrom t;\n").repeated(300);
    Fixture f(QStringLiteral("|") + start);
    SQLTextView& view = *f.view;
    view.setFocus();
    const qint64 reads = SQLTextView::wholeTextReads();
    struct Step {
        const char* name;
        std::function<void()> edit;
    };
    const auto caret = [&](int at) {
        QTextCursor c = view.textCursor();
        c.setPosition(at);
        view.setTextCursor(c);
    };
    const auto select = [&](int from, int to) {
        QTextCursor c = view.textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
    };
    const Step steps[] = {
        {"typing", [&] { type(&view, QStringLiteral("-- x")); }},
        {"backspace", [&] { press(&view, Qt::Key_Backspace); }},
        {"return with indent",
         [&] {
             caret(13);
             press(&view, Qt::Key_Return);
         }},
        {"typing over a selection",
         [&] {
             select(20, 60);
             type(&view, QStringLiteral("yz"));
         }},
        {"undo", [&] { view.undo(); }},
        {"redo", [&] { view.redo(); }},
        {"undo to the start",
         [&] {
             while (view.document()->isUndoAvailable()) {
                 view.undo();
             }
         }},
        {"paste with carriage returns and a no-break space",
         [&] {
             caret(5);
             QApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\rthree\u00a0four"));
             view.paste();
             // As pasted: the document draws the carriage returns, the text keeps them.
             EXPECT_TRUE(f.controller.snapshot().toString().contains(
                 QStringLiteral("one\r\ntwo\rthree\u00a0four")));
         }},
        {"indent lines",
         [&] {
             select(0, 40);
             press(&view, Qt::Key_Tab);
         }},
        {"comment lines", [&] { press(&view, Qt::Key_Slash, Qt::ControlModifier); }},
        {"select all and delete",
         [&] {
             view.selectAll();
             press(&view, Qt::Key_Delete);
         }},
        {"typing into the empty text", [&] { type(&view, QStringLiteral("select 1")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        const QString document = view.textBetween(0, view.textLength());
        EXPECT_EQ(f.controller.snapshot().toString(), document);
        EXPECT_TRUE(f.controller.textEquals(document));
        EXPECT_FALSE(f.controller.textEquals(document + u'x'));
        EXPECT_EQ(f.controller.textLength(), document.size());
    }
    EXPECT_EQ(SQLTextView::wholeTextReads(), reads) << "an edit asked for the whole text";
    EXPECT_EQ(f.controller.text(), view.textBetween(0, view.textLength()));
    // Undone back to where it began: the same text as at the start, without a copy of it.
    f.controller.setText(start);
    type(&view, QStringLiteral("abc"));
    for (int i = 0; i < 3; ++i) {
        press(&view, Qt::Key_Backspace);
    }
    EXPECT_TRUE(f.controller.textEquals(start));
    EXPECT_EQ(f.controller.snapshot().toString().constData(), start.constData())
        << "the text typed and taken back is no longer the string it was set to";
}

TEST(SQLTextView, IndentationAndCommentCommands) {
    struct Row {
        const char* name;
        QString text;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
        TextRange selected;
    };
    const Row rows[] = {
        {"enter repeats the indent",
         "    select 1|",
         Qt::Key_Return,
         Qt::NoModifier,
         "    select 1\n    ",
         {17, 17}},
        {"enter inside the blanks copies those before the caret",
         "  |  select",
         Qt::Key_Return,
         Qt::NoModifier,
         "  \n    select",
         {5, 5}},
        {"enter without blanks adds nothing",
         "select|",
         Qt::Key_Return,
         Qt::NoModifier,
         "select\n",
         {7, 7}},
        {"tab inside one line replaces the selection",
         "se[le]ct",
         Qt::Key_Tab,
         Qt::NoModifier,
         "se  ct",
         {4, 4}},
        {"tab across lines indents them",
         "a[b\nc]d\ne",
         Qt::Key_Tab,
         Qt::NoModifier,
         "  ab\n  cd\ne",
         {0, 9}},
        {"backtab: tab, one space, two of three",
         "\ta\n b\n   c\nd[]",
         Qt::Key_Backtab,
         Qt::NoModifier,
         "\ta\n b\n   c\nd",
         {11, 12}},
        {"backtab on touched lines",
         "[\ta\n b\n   c\nd]",
         Qt::Key_Backtab,
         Qt::NoModifier,
         "a\nb\n c\nd",
         {0, 8}},
        {"comment skips blank lines",
         "[a\n\nb]",
         Qt::Key_Slash,
         Qt::ControlModifier,
         "-- a\n\n-- b",
         {0, 10}},
        {"uncomment restores",
         "[-- a\n\n-- b]",
         Qt::Key_Slash,
         Qt::ControlModifier,
         "a\n\nb",
         {0, 4}},
        {"mixed lines all get a marker",
         "[-- a\nb]",
         Qt::Key_Slash,
         Qt::ControlModifier,
         "-- -- a\n-- b",
         {0, 12}},
        {"marker after the indentation",
         "  sel|ect\n",
         Qt::Key_Slash,
         Qt::ControlModifier,
         "  -- select\n",
         {0, 11}},
        {"uncomment takes one space only",
         "  --  wo|rd",
         Qt::Key_Slash,
         Qt::ControlModifier,
         "   word",
         {0, 7}},
        {"blank lines only stay", "[  \n\t]", Qt::Key_Slash, Qt::ControlModifier, "  \n\t", {0, 4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(row.text);
        int changes = 0;
        f.controller.onTextChange = [&] { ++changes; };
        press(f.view, row.key, row.modifiers);
        EXPECT_EQ(f.controller.text(), row.expected);
        EXPECT_EQ(f.controller.selectedRange(), row.selected);
        EXPECT_GE(changes, 1);
    }
}

TEST(SQLSyntaxHighlighter, BracketsMatchWithinTheirFamilyOutsideStrings) {
    struct Row {
        const char* name;
        QString span;
        qsizetype caret;
        std::optional<TextRange> bracket;
        std::optional<TextRange> partner;
    };
    const Row rows[] = {
        {"after a closing round bracket", "f(a, (b))", 9, TextRange{8, 9}, TextRange{1, 2}},
        {"before an opening bracket", "f(a)", 1, TextRange{1, 2}, TextRange{3, 4}},
        {"a lone closing bracket", "a)", 2, TextRange{1, 2}, std::nullopt},
        {"round never pairs with square", "a[1)", 4, TextRange{3, 4}, std::nullopt},
        {"square pairs", "a[1]", 4, TextRange{3, 4}, TextRange{1, 2}},
        {"the closing one before the caret wins", "(a)(b)", 3, TextRange{2, 3}, TextRange{0, 1}},
        {"brackets in strings do not count", "('(')", 5, TextRange{4, 5}, TextRange{0, 1}},
        {"in a comment nothing is matched", "-- ()", 5, std::nullopt, std::nullopt},
        {"no bracket at the caret", "select 1", 3, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found =
            SQLSyntaxHighlighter::matchBrackets(row.span, row.caret, SQLDialect::postgres);
        ASSERT_EQ(found.has_value(), row.bracket.has_value());
        if (found) {
            EXPECT_EQ(found->bracket, *row.bracket);
            EXPECT_EQ(found->partner, row.partner);
        }
    }
}

TEST(SQLSyntaxHighlighter, SplitsUpTo40000UnitsAtOnceAndLongerTextsInTheBackground) {
    for (const qsizetype length : {qsizetype(40'000), qsizetype(40'001)}) {
        SCOPED_TRACE(length);
        QString text = QStringLiteral("select 1;\n");
        text += QString(length - text.size() - 9, u' ');
        text += QStringLiteral("select 2;");
        ASSERT_EQ(text.size(), length);
        Fixture f{QString()};
        f.controller.setText(text);
        SQLSyntaxHighlighter& h = f.view->highlighter();
        if (length == 40'000) {
            EXPECT_FALSE(h.hasPendingSplit());
            EXPECT_EQ(h.statementRanges().size(), 2u);
            continue;
        }
        EXPECT_TRUE(h.hasPendingSplit());
        // Typing again within 120 ms cancels the pending split and starts the wait afresh.
        test::spinFor(60ms);
        type(f.view, QStringLiteral(" "));
        const qint64 version = h.version();
        int installed = 0;
        QObject::connect(&h, &SQLSyntaxHighlighter::splitInstalled, [&] { ++installed; });
        test::spinFor(80ms);
        EXPECT_EQ(installed, 0);
        for (int i = 0; i < 100 && installed == 0; ++i) {
            test::spinFor(20ms);
        }
        EXPECT_EQ(installed, 1);
        EXPECT_EQ(h.version(), version);
        EXPECT_EQ(h.statementRanges().size(), 2u);
    }
}

TEST(SQLSyntaxHighlighter, CurrentStatementAndErrorMark) {
    Fixture single(QStringLiteral("select 1|"));
    EXPECT_EQ(single.controller.currentStatementRange(), std::nullopt);

    Fixture f(QStringLiteral("\n\nselect 1;  \nselect| 2;"));
    EXPECT_EQ(f.controller.currentStatementRange(), (TextRange{14, 23}));
    f.controller.select({0, 0}); // blank lines before the first statement
    EXPECT_EQ(f.controller.currentStatementRange(), (TextRange{2, 11}));

    f.controller.markError(TextRange{2, 8});
    EXPECT_EQ(f.view->highlighter().errorRange(), (TextRange{2, 8}));
    type(f.view, QStringLiteral("x")); // any edit removes the mark
    EXPECT_EQ(f.view->highlighter().errorRange(), std::nullopt);
    f.controller.markError(TextRange{50, 2});
    EXPECT_EQ(f.view->highlighter().errorRange(), std::nullopt);
}

TEST(SQLTextView, CompletionOpensRefreshesAndAccepts) {
    Fixture f(QStringLiteral("SELECT |"));
    QList<CompletionRequest> requests;
    QList<CompletionItem> accepted;
    f.controller.completionProvider = [&](const CompletionRequest& request) {
        requests << request;
        return QList<CompletionItem>{
            {CompletionItem::Kind::function, "count", "aggregate", "count()", -1},
            {CompletionItem::Kind::column, "customer_id", "integer"},
            {CompletionItem::Kind::column, "created", "date"}};
    };
    f.controller.onCompletionAccepted = [&](const CompletionItem& item) { accepted << item; };
    type(f.view, QStringLiteral("c"));
    CompletionPopup& popup = f.view->completion();
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(requests.back().prefix, QStringLiteral("c"));
    EXPECT_EQ(popup.selectedRow(), 0);
    EXPECT_EQ(popup.panel()->height(), 3 * 24 + 10);

    press(f.view, Qt::Key_Down);
    press(f.view, Qt::Key_Down);
    press(f.view, Qt::Key_Down); // stays on the last row
    EXPECT_EQ(popup.selectedRow(), 2);
    press(f.view, Qt::Key_PageUp);
    EXPECT_EQ(popup.selectedRow(), 0);
    press(f.view, Qt::Key_Tab);
    EXPECT_FALSE(popup.isVisible());
    // The caret offset -1 leaves the caret between the parentheses.
    EXPECT_EQ(f.controller.text(), QStringLiteral("SELECT count()"));
    EXPECT_EQ(f.controller.selectedRange(), (TextRange{13, 13}));
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted.front().label, QStringLiteral("count"));

    // Keys are not taken while hidden; Escape closes; left and right close.
    press(f.view, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    press(f.view, Qt::Key_Space, Qt::MetaModifier);
    EXPECT_TRUE(popup.isVisible());
    press(f.view, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    press(f.view, Qt::Key_Space, Qt::MetaModifier);
    press(f.view, Qt::Key_Left);
    EXPECT_FALSE(popup.isVisible());
}

// Only Tab accepted, so Return in an open list broke the line mid-word ("o.cu⏎ = c.id");
// Return and keypad Enter accept again, and only a word typed in full lets Return start a
// line ("MULTI", Return, "SET …" must not become "MULTI SET …").
TEST(SQLTextView, ReturnEnterAndTabAcceptUnlessTheWordIsTypedInFull) {
    struct Row {
        const char* name;
        QString typed;
        QList<int> moves; // keys pressed before the accepting one
        int key;
        Qt::KeyboardModifiers modifiers;
        QString expected; // after "… WHERE "
    };
    const Row rows[] = {
        {"return accepts", "o.cu", {}, Qt::Key_Return, Qt::NoModifier, "o.customer_id"},
        {"keypad enter accepts", "o.cu", {}, Qt::Key_Enter, Qt::KeypadModifier, "o.customer_id"},
        {"tab accepts", "o.cu", {}, Qt::Key_Tab, Qt::NoModifier, "o.customer_id"},
        {"return after a move accepts that row",
         "o.cu",
         {Qt::Key_Down},
         Qt::Key_Return,
         Qt::NoModifier,
         "o.custom"},
        {"return on the word typed in full starts a line",
         "o.custom",
         {},
         Qt::Key_Return,
         Qt::NoModifier,
         "o.custom\n"},
        {"letter case aside", "o.CUSTOM", {}, Qt::Key_Return, Qt::NoModifier, "o.CUSTOM\n"},
        {"return on another row accepts it",
         "o.custom",
         {Qt::Key_Down},
         Qt::Key_Return,
         Qt::NoModifier,
         "o.customer_id"},
        {"tab on the word typed in full accepts it",
         "o.CUSTOM",
         {},
         Qt::Key_Tab,
         Qt::NoModifier,
         "o.custom"},
    };
    const QString base = QStringLiteral("SELECT * FROM orders o WHERE ");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(base + QStringLiteral("|"));
        f.controller.completionProvider = [](const CompletionRequest& request) {
            QList<CompletionItem> items{{CompletionItem::Kind::column, "custom", "text"},
                                        {CompletionItem::Kind::column, "customer_id", "integer"}};
            if (request.prefix.size() <= 2) {
                std::swap(items[0], items[1]);
            }
            return items;
        };
        type(f.view, row.typed);
        ASSERT_TRUE(f.view->completion().isVisible());
        for (int key : row.moves) {
            press(f.view, key);
        }
        press(f.view, row.key, row.modifiers);
        EXPECT_FALSE(f.view->completion().isVisible());
        EXPECT_EQ(f.controller.text(), base + row.expected);
    }

    // Through the running view: Return ends the line after a whole word, then types on.
    Fixture f(QStringLiteral("|"));
    f.controller.completionProvider = [](const CompletionRequest&) {
        return QList<CompletionItem>{{CompletionItem::Kind::keyword, "MULTI", "", "MULTI ", 0},
                                     {CompletionItem::Kind::keyword, "MULTIPLY", ""}};
    };
    type(f.view, QStringLiteral("MULTI"));
    ASSERT_TRUE(f.view->completion().isVisible());
    press(f.view, Qt::Key_Return);
    EXPECT_FALSE(f.view->completion().isVisible());
    type(f.view, QStringLiteral("SET"));
    EXPECT_EQ(f.controller.text(), QStringLiteral("MULTI\nSET"));

    // A name typed in full whose item writes its schema too names another table: Return
    // wrote a line under `t`, which the session read as the first schema's t.
    Fixture g(QStringLiteral("DELETE FROM |"));
    g.controller.completionProvider = [](const CompletionRequest&) {
        return QList<CompletionItem>{{CompletionItem::Kind::table, "t", "public", "public.t", 0}};
    };
    type(g.view, QStringLiteral("t"));
    press(g.view, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(g.view->completion().isVisible());
    press(g.view, Qt::Key_Return);
    EXPECT_EQ(g.controller.text(), QStringLiteral("DELETE FROM public.t"));
}

// While an alias was typed after AS, keywords were offered that Tab would put in its place.
TEST(SQLTextView, NoCompletionsWhileAnAliasIsTyped) {
    Fixture f(QStringLiteral("SELECT count(id) AS |"));
    int asked = 0;
    f.controller.completionProvider = [&](const CompletionRequest&) {
        ++asked;
        return QList<CompletionItem>{{CompletionItem::Kind::keyword, "NOT", ""},
                                     {CompletionItem::Kind::keyword, "NULL", ""}};
    };
    type(f.view, QStringLiteral("n"));
    EXPECT_FALSE(f.view->completion().isVisible());
    press(f.view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(f.view->completion().isVisible());
    EXPECT_EQ(asked, 0);
    // Past the alias the keywords come back.
    type(f.view, QStringLiteral(" FROM t WHERE id IS N"));
    EXPECT_TRUE(f.view->completion().isVisible());
    // A run that starts closes the list.
    f.controller.dismissCompletions();
    EXPECT_FALSE(f.view->completion().isVisible());
}

TEST(SQLTextView, SuggestionsOffOpenOnlyWhenAskedAndBackspaceOnlyRefreshes) {
    Fixture f(QStringLiteral("SELECT x|"), false);
    int calls = 0;
    f.controller.completionProvider = [&](const CompletionRequest&) {
        ++calls;
        return QList<CompletionItem>{{CompletionItem::Kind::column, "xa", ""},
                                     {CompletionItem::Kind::column, "xb", ""}};
    };
    type(f.view, QStringLiteral("a"));
    EXPECT_FALSE(f.view->completion().isVisible());
    EXPECT_EQ(calls, 0);
    press(f.view, Qt::Key_Backspace);
    EXPECT_FALSE(f.view->completion().isVisible());
    f.controller.showCompletions();
    EXPECT_TRUE(f.view->completion().isVisible());
    type(f.view, QStringLiteral("b")); // an open popup refreshes while typing
    EXPECT_TRUE(f.view->completion().isVisible());
    EXPECT_EQ(f.view->completion().request()->prefix, QStringLiteral("xb"));
    press(f.view, Qt::Key_Backspace);
    EXPECT_TRUE(f.view->completion().isVisible());
    // A non-typing edit closes it.
    f.controller.replaceText(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(f.view->completion().isVisible());
}

TEST(SQLTextView, TypingAndReturnPastTheLastVisibleLineScrollToTheCaret) {
    // Typed text and Return went in through a copy of the cursor: with the caret on line 17
    // of a view showing nine lines, the view stayed at its first lines.
    QString sixteen;
    for (int line = 1; line <= 16; ++line) {
        sixteen += QStringLiteral("select %1;\n").arg(line);
    }
    struct Row {
        const char* name;
        QString start;
        bool returns; // Return then a statement on each line, or one letter at the end
    } rows[] = {{"Return", QStringLiteral("|"), true},
                {"Return keeping the indent", QStringLiteral("  |"), true},
                {"a letter", sixteen + QStringLiteral("|"), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(row.start);
        f.editor->resize(640, 10 * f.view->fontMetrics().height());
        QCoreApplication::processEvents();
        f.view->verticalScrollBar()->setValue(0);
        if (row.returns) {
            for (int line = 1; line <= 16; ++line) {
                type(f.view, QStringLiteral("select %1;").arg(line));
                press(f.view, Qt::Key_Return);
            }
        }
        type(f.view, QStringLiteral("x"));
        const QRect caret = f.view->cursorRect();
        EXPECT_GT(f.view->verticalScrollBar()->value(), 0);
        EXPECT_GE(caret.top(), 0);
        EXPECT_LE(caret.bottom(), f.view->viewport()->height())
            << "the caret on line " << f.view->textCursor().blockNumber() + 1;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(f.editor->grab().save(
            dir + QStringLiteral("/editor-follows-caret-%1.png").arg(&row - rows)));
    }
}

TEST(SQLTextView, TypingRulesForOpeningAndClosing) {
    Fixture f(QStringLiteral("SELECT * FROM orders o WHERE o|"));
    QList<CompletionItem> answer{{CompletionItem::Kind::column, "id", "integer"},
                                 {CompletionItem::Kind::column, "total", "numeric"}};
    f.controller.completionProvider = [&](const CompletionRequest&) { return answer; };
    type(f.view, QStringLiteral("."));
    // Right after a dot the prefix is empty, yet completion is asked for.
    EXPECT_TRUE(f.view->completion().isVisible());
    type(f.view, QStringLiteral(" "));
    EXPECT_FALSE(f.view->completion().isVisible());
    // A single item that is already the typed word closes the popup.
    answer = {{CompletionItem::Kind::column, "ID", "integer"}};
    f.controller.select({f.controller.text().size(), f.controller.text().size()});
    type(f.view, QStringLiteral("= o.i"));
    EXPECT_TRUE(f.view->completion().isVisible());
    type(f.view, QStringLiteral("d"));
    EXPECT_FALSE(f.view->completion().isVisible());
}

TEST(LineNumberRuler, CacheFollowsEditsAndWidthFollowsDigits) {
    Fixture f(QStringLiteral("a|"));
    LineNumberRuler& ruler = f.view->ruler();
    EXPECT_EQ(ruler.currentLineStarts(), std::vector<qsizetype>({0}));
    press(f.view, Qt::Key_Return);
    EXPECT_EQ(ruler.currentLineStarts(), std::vector<qsizetype>({0, 2}));
    EXPECT_EQ(ruler.thickness(), 34);
    f.controller.replaceRange({1, 1}, QStringLiteral("\nx\ny\nz"));
    EXPECT_EQ(ruler.currentLineStarts(), std::vector<qsizetype>({0, 2, 4, 6, 8}));
    f.controller.replaceRange({1, 7}, QString());
    EXPECT_EQ(ruler.currentLineStarts(), std::vector<qsizetype>({0, 2}));
    QString lines;
    for (int i = 1; i < 99; ++i) {
        lines += QStringLiteral("x\n");
    }
    f.controller.replaceText(lines + QStringLiteral("x"));
    EXPECT_EQ(ruler.currentLineStarts().size(), 99u);
    EXPECT_EQ(ruler.thickness(), 34);
    type(f.view, QStringLiteral("\n"));
    press(f.view, Qt::Key_Return);
    EXPECT_EQ(ruler.thickness(), 42);
    EXPECT_EQ(ruler.lineNumber(0), 1);
    EXPECT_EQ(ruler.lineNumber(3), 2);
}

TEST(SQLEditor, AViewRebuiltKeepsTextAndSelection) {
    SQLEditorController controller(QStringLiteral("select 1"));
    controller.storeSelection({50, 60});
    {
        SQLEditor editor(&controller, 12, true, true);
        EXPECT_EQ(controller.selectedRange(), (TextRange{8, 8}));
        controller.select({0, 6});
        type(editor.textView(), QStringLiteral("SELECT"));
    }
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_EQ(controller.text(), QStringLiteral("SELECT 1"));
    EXPECT_EQ(controller.storedSelection(), (TextRange{6, 6}));
    SQLEditor again(&controller, 12, true, true);
    EXPECT_EQ(controller.selectedRange(), (TextRange{6, 6}));
}

TEST(SQLHighlighter, FormatsOfReadOnlyText) {
    EXPECT_TRUE(SQLHighlighter::formats(QString(), SQLDialect::postgres).isEmpty());
    EXPECT_TRUE(SQLHighlighter::formats(QStringLiteral("a b c"), SQLDialect::postgres).isEmpty());
    // The word after a dot stays plain even when it is a keyword.
    const auto ranges =
        SQLHighlighter::formats(QStringLiteral("select t.from"), SQLDialect::postgres);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges.front().start, 0);
    EXPECT_EQ(ranges.front().length, 6);
    EXPECT_EQ(ranges.front().format.fontWeight(), QFont::DemiBold);
}

TEST(SQLHighlighter, EachAppearancesColoursReadOnItsWindowAndBase) {
    // The dark appearance drew the light colours: pink keywords at 3:1 on the dark base.
    for (const QPalette& appearance : {Palette::lightAppearance(), Palette::darkAppearance()}) {
        const bool dark = Palette::isDark(appearance);
        SCOPED_TRACE(dark ? "dark" : "light");
        for (int k = 0; k <= int(TokenKind::other); ++k) {
            const auto colour = SQLHighlighter::color(TokenKind(k), dark);
            if (!colour) {
                continue;
            }
            for (auto role : {QPalette::Window, QPalette::Base}) {
                const QColor bg = appearance.color(role);
                EXPECT_GE(Palette::contrast(Palette::over(*colour, bg), bg), 4.5)
                    << "kind " << k << " on " << bg.name().toStdString();
            }
        }
    }
    // The light ones as they were.
    EXPECT_EQ(SQLHighlighter::color(TokenKind::keyword, false), QColor(0xCA, 0x1D, 0x69));
}

TEST(SQLSyntaxHighlighter, ClientCommandsAndExecutableCommentsAreColouredAsTheyRead) {
    // A psql command after other text on its line, the mysql client's \u and the sqlite3
    // shell's dot-commands read as SQL; an executable comment keeps a comment's colour.
    struct Row {
        const char* name;
        SQLDialect dialect;
        QString text;
        QString command; // coloured as a client command
        QString comment; // coloured as a comment
    } rows[] = {
        {"psql", SQLDialect::postgres,
         QStringLiteral("\\echo starting \\c staging\nselect 1; \\c shop\ndrop table dup_test;"),
         QStringLiteral("\\c shop"), QString()},
        {"mysql", SQLDialect::mysql,
         QStringLiteral("/*!40000 use staging */;\n\\u staging\nselect 1 /*!50100 PARTITION BY "
                        "HASH (id) */;"),
         QStringLiteral("\\u staging"), QStringLiteral("/*!40000 use staging */")},
        {"sqlite", SQLDialect::sqlite,
         QStringLiteral(".open b.db\nselect 1;\ndrop table dup_test;"),
         QStringLiteral(".open b.db"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f(row.text);
        f.controller.setDialect(row.dialect);
        f.editor->resize(640, 160);
        QApplication::processEvents();
        f.view->highlighter().applyVisible();
        const auto colourAt = [&](qsizetype offset) -> std::optional<QColor> {
            const QTextBlock block = f.view->document()->findBlock(int(offset));
            for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
                const int at = int(offset) - block.position();
                if (r.start <= at && at < r.start + r.length &&
                    r.format.hasProperty(QTextFormat::ForegroundBrush)) {
                    return r.format.foreground().color();
                }
            }
            return std::nullopt;
        };
        const bool dark = Palette::isDark(f.view->palette());
        const qsizetype command = row.text.indexOf(row.command);
        EXPECT_EQ(colourAt(command + row.command.size() - 1),
                  SQLHighlighter::color(TokenKind::metaCommand, dark));
        if (!row.comment.isEmpty()) {
            EXPECT_EQ(colourAt(row.text.indexOf(row.comment) + 10),
                      SQLHighlighter::color(TokenKind::blockComment, dark));
        }
        QDir().mkpath(QStringLiteral(VELTO_SNAPSHOT_DIR));
        EXPECT_TRUE(
            f.editor->grab().save(QStringLiteral(VELTO_SNAPSHOT_DIR "/client-commands-%1.png")
                                      .arg(QString::fromUtf8(row.name))));
    }
}

TEST(SQLSyntaxHighlighter, ScrollingColoursTheNewlyVisibleLines) {
    QString text;
    for (int i = 0; i < 3000; ++i) {
        text += QStringLiteral("select %1;\n").arg(i);
    }
    Fixture f(text);
    f.view->verticalScrollBar()->setValue(0);
    QTextBlock last = f.view->document()->lastBlock().previous();
    last.layout()->setFormats({}); // as if never shown
    f.view->highlighter().applyVisible();
    EXPECT_TRUE(last.layout()->formats().isEmpty()); // far below the visible part
    f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->maximum());
    EXPECT_FALSE(last.layout()->formats().isEmpty());
}

TEST(SQLSyntaxHighlighter, AShortViewColoursOnlyWhatIsNearItsLines) {
    // Fault: in a view less than 200 pixels high (a pane dragged small, a page being shown)
    // every line to the end counted as visible, so the whole text was laid out and coloured.
    QString text;
    for (int i = 0; i < 3000; ++i) {
        text += QStringLiteral("select %1;\n").arg(i);
    }
    for (const int height : {60, 100, 400}) {
        SCOPED_TRACE(height);
        Fixture f(text);
        f.editor->resize(640, height);
        QApplication::processEvents();
        const int lineHeight = f.view->fontMetrics().lineSpacing();
        const int lines = (f.view->viewport()->height() + 200) / lineHeight + 2;
        const TextRange visible = f.view->visibleCharacterRange(200);
        EXPECT_EQ(visible.lower, 0);
        EXPECT_LE(f.view->document()->findBlock(int(visible.upper)).blockNumber(), lines);
        EXPECT_TRUE(f.view->document()->findBlockByNumber(lines * 2).layout()->formats().isEmpty());
    }
}

TEST(CompletionPopup, HeightPlacementAndKeysWhileHidden) {
    CompletionPopup popup;
    QWidget window;
    window.resize(300, 200);
    window.show();
    CompletionRequest request;
    QList<CompletionItem> eleven;
    for (int i = 0; i < 11; ++i) {
        eleven.append({CompletionItem::Kind::column, QStringLiteral("c%1").arg(i), QString()});
    }
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(popup.handleKey(&down)); // hidden: never consumed
    popup.show({eleven.front()}, request, QRect(100, 100, 1, 16), &window);
    EXPECT_EQ(popup.panel()->height(), 34);
    EXPECT_EQ(popup.panel()->width(), 420);
    EXPECT_EQ(popup.panel()->x(), 72);
    EXPECT_EQ(popup.panel()->y(), 100 + 16 + 4 - 1);
    popup.show(eleven, request, QRect(100, 100, 1, 16), &window);
    EXPECT_EQ(popup.panel()->height(), 264);
    // Near the bottom of the screen the list goes above the caret line.
    const int bottom = window.screen()->availableGeometry().bottom();
    popup.show(eleven, request, QRect(100, bottom - 20, 1, 16), &window);
    EXPECT_EQ(popup.panel()->y(), bottom - 20 - 264 - 4);
    // Without a window it always goes below.
    popup.show(eleven, request, QRect(100, bottom - 20, 1, 16), nullptr);
    EXPECT_EQ(popup.panel()->y(), bottom - 20 + 16 + 4 - 1);
    // An empty list closes; accepting without a request calls nothing.
    int accepted = 0;
    popup.onAccept = [&](const CompletionItem&, const CompletionRequest&) { ++accepted; };
    popup.show({}, request, QRect(), nullptr);
    EXPECT_FALSE(popup.isVisible());
    popup.accept();
    popup.close();
    EXPECT_EQ(accepted, 0);
    // Page Down on five rows from row 0 ends on row 4.
    popup.show(eleven.mid(0, 5), request, QRect(100, 100, 1, 16), &window);
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    EXPECT_TRUE(popup.handleKey(&pageDown));
    EXPECT_EQ(popup.selectedRow(), 4);
}

// Mended: the panel's frame took its pixels from the list, so two rows came with a scroll bar.
TEST(CompletionPopup, AListThatFitsHasNoScrollBar) {
    CompletionPopup popup;
    QWidget window;
    window.resize(300, 200);
    window.show();
    CompletionRequest request;
    QList<CompletionItem> items;
    for (int i = 0; i < 11; ++i) {
        items.append({CompletionItem::Kind::column, QStringLiteral("c%1").arg(i), QString()});
    }
    for (const int rows : {1, 2, 3, 10, 11}) {
        SCOPED_TRACE(rows);
        popup.show(items.mid(0, rows), request, QRect(100, 100, 1, 16), &window);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        const bool scrolls = rows > 10;
        EXPECT_EQ(popup.table()->verticalScrollBar()->isVisible(), scrolls);
        if (!scrolls) {
            EXPECT_GE(popup.table()->viewport()->height(), rows * 24);
        }
    }
    popup.close();
}

// The detail column was measured in whole pixels and elided to that width, so "integer"
// showed as "integ…" with room to spare; and the list had no name for assistive technology,
// nor was its highlighted item ever announced (the keyboard focus stays in the editor).
TEST(CompletionPopup, DetailsShowWholeAndTheHighlightedItemIsAnnounced) {
    struct Heard {
        QAccessible::Event type;
        QObject* object;
        int child;
    };
    static QList<Heard> heard;
    heard.clear();
    Announcer::setObserver([](QAccessibleEvent* event) {
        heard.append({event->type(), event->object(), event->child()});
    });

    CompletionPopup popup;
    QWidget window;
    window.resize(300, 200);
    window.show();
    const QString wide = QStringLiteral("a detail far wider than half of the list could ever be");
    const QList<CompletionItem> items{
        {CompletionItem::Kind::column, "customer_id", "integer"},
        {CompletionItem::Kind::column, "placed_at", "timestamp with time zone"},
        {CompletionItem::Kind::type, "int4", "integ"},
        {CompletionItem::Kind::column, "note", wide},
        {CompletionItem::Kind::keyword, "NOT", ""}};
    CompletionRequest request;
    popup.show(items, request, QRect(100, 100, 1, 16), &window);
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(popup.shownDetail(row), items[row].detail);
    }
    EXPECT_TRUE(popup.shownDetail(3).endsWith(QStringLiteral("\u2026")));
    EXPECT_EQ(popup.shownDetail(4), QString());

    EXPECT_EQ(popup.panel()->accessibleName(), QStringLiteral("Completions"));
    EXPECT_EQ(popup.table()->accessibleName(), QStringLiteral("Completions"));
    const auto announced = [&] {
        for (auto it = heard.crbegin(); it != heard.crend(); ++it) {
            if (it->type == QAccessible::Focus && it->object == popup.table()) {
                return it->child;
            }
        }
        return -1;
    };
    EXPECT_EQ(announced(), 0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    ASSERT_TRUE(popup.handleKey(&down));
    EXPECT_EQ(announced(), 1);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(popup.table());
    ASSERT_TRUE(list);
    QAccessibleInterface* item = list->child(1);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("placed_at, timestamp with time zone"));
    popup.close();
    Announcer::setObserver(nullptr);
}

// Redis and MongoDB tabs named their editor "SQL editor" for assistive technology.
TEST(SQLEditor, TheEditorIsNamedInItsEnginesWords) {
    const struct {
        SQLDialect dialect;
        const char* name;
    } rows[] = {{SQLDialect::postgres, "SQL editor"},
                {SQLDialect::sqlite, "SQL editor"},
                {SQLDialect::redis, "Redis command editor"},
                {SQLDialect::mongodb, "MongoDB command editor"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController controller(QStringLiteral("PING"));
        controller.setDialect(row.dialect);
        {
            SQLEditor editor(&controller, 12, true, true);
            EXPECT_EQ(editor.textView()->accessibleName(), QString::fromLatin1(row.name));
        }
        // Read-only, a very long text keeps the name.
        controller.setText(QString(SQLTextView::longLineLimit + 10, u'x'));
        SQLEditor longEditor(&controller, 12, true, true);
        ASSERT_TRUE(longEditor.longTextView());
        EXPECT_EQ(longEditor.longTextView()->accessibleName(), QString::fromLatin1(row.name));
    }
    // A dialect set while the view is shown renames it.
    SQLEditorController controller(QStringLiteral("PING"));
    SQLEditor editor(&controller, 12, true, true);
    controller.setDialect(SQLDialect::redis);
    EXPECT_EQ(editor.textView()->accessibleName(), QStringLiteral("Redis command editor"));
}

TEST(SQLEditor, UpdateTogglesWrappingAndLeavesAnEqualFontAlone) {
    SQLEditorController controller(QStringLiteral("select 1"));
    SQLEditor editor(&controller, 12, true, true);
    SQLTextView* view = editor.textView();
    const QFont font = view->font();
    editor.update(&controller, 12, false, false);
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_FALSE(view->suggestsWhileTyping);
    editor.update(&controller, 12, true, true);
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->font(), font);
    editor.update(&controller, 15, true, true);
    EXPECT_EQ(view->font().pointSizeF(), 15);
    // A new controller is bound both ways; the text stays what the view shows.
    SQLEditorController other(QStringLiteral("other"));
    editor.update(&other, 15, true, true);
    EXPECT_EQ(other.textView(), view);
    EXPECT_EQ(other.text(), QStringLiteral("select 1"));
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_EQ(controller.text(), QStringLiteral("select 1"));
}

TEST(SQLEditor, Snapshot) {
    // Colours, the current statement's shade, a bracket pair, an error mark and line numbers.
    Fixture f(QStringLiteral("-- monthly totals\nSELECT c.name, count(*) AS orders\n"
                             "FROM customers c\nJOIN orders o ON o.customer_id = c.id\n"
                             "WHERE o.total > 100.50 AND o.status = 'paid'\n"
                             "GROUP BY c.name;\n\nSELECT now()|;\nSELECT $1::int, \"Quoted\";\n"));
    f.controller.markError(TextRange{123, 129}); // 100.50
    f.editor->resize(560, 260);
    QApplication::processEvents();
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("sql-editor.png"));
    ASSERT_TRUE(f.editor->grab().save(path));
    expectReadableEverywhere(*f.editor, QStringLiteral("SQL editor"));

    f.controller.completionProvider = [](const CompletionRequest&) {
        return QList<CompletionItem>{
            {CompletionItem::Kind::column, "customer_id", "orders \u00B7 integer"},
            {CompletionItem::Kind::table, "customers", "public \u00B7 ~1.5K rows"},
            {CompletionItem::Kind::function, "count", "aggregate \u00B7 (\"any\") \u2192 bigint",
             "count()", -1},
            {CompletionItem::Kind::keyword, "CASE", "", "CASE "}};
    };
    f.controller.select({167, 167}); // after GROUP BY c.name
    type(f.view, QStringLiteral(", cu"));
    ASSERT_TRUE(f.view->completion().isVisible());
    QApplication::processEvents();
    ASSERT_TRUE(f.view->completion().panel()->grab().save(
        QDir(dir).filePath(QStringLiteral("completion-popup.png"))));
}

} // namespace
} // namespace velto

namespace velto {
namespace {

// Counts the paints of a widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Spins until `done` holds; false after the deadline, which only guards against a hang.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadline.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(SQLEditor, LongTextsOpenInAShownWindowAndTheirTabCloses) {
    // Fault: a restored tab with a long line laid it out wrapped on every width change and
    // coloured it whole, so a 1 MB line held the window for a minute and 5 MB never showed.
    const QString oneLine = QStringLiteral("select 'abc', 12345 from t where x = 1; ")
                                .repeated(5 * 1024 * 1024 / 40)
                                .left(5 * 1024 * 1024);
    QString shortLines;
    shortLines.reserve(6'700'000 + 40);
    for (int i = 0; shortLines.size() < 6'700'000; ++i) {
        shortLines += QStringLiteral("SELECT c%1 FROM t%2 x;\n").arg(i % 1000).arg(i);
    }
    struct Row {
        const char* name;
        const QString& text;
        QPlainTextEdit::LineWrapMode wrap;
        bool readOnlyFirst;
    };
    const Row rows[] = {
        {"5 MB in one line", oneLine, QPlainTextEdit::NoWrap, true},
        // Short lines open editable: their document is built away from the main thread.
        {"6.7 MB in short lines", shortLines, QPlainTextEdit::WidgetWidth, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        window.resize(900, 600);
        window.show();
        QApplication::processEvents();
        // As a restored tab: its text is set before the editor is shown.
        SQLEditorController controller(row.text);
        auto* editor = new SQLEditor(&controller, 12, true, true);
        if (row.readOnlyFirst) {
            // The line opens read-only; the editable view comes only when asked for.
            ASSERT_NE(editor->longTextView(), nullptr);
            EXPECT_EQ(editor->textView(), nullptr);
            PaintCounter shown;
            editor->longTextView()->viewport()->installEventFilter(&shown);
            layout->addWidget(editor);
            ASSERT_TRUE(spinUntil([&] { return shown.paints > 0; })) << "never painted";
            editor->editAnywayButton()->click();
        }
        SQLTextView* view = editor->textView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->lineWrapMode(), row.wrap);
        PaintCounter counter;
        view->viewport()->installEventFilter(&counter);
        layout->addWidget(editor);
        ASSERT_TRUE(spinUntil([&] { return counter.paints > 0; })) << "never painted";
        for (const int width : {700, 1000}) {
            const int before = counter.paints;
            window.resize(width, 600);
            ASSERT_TRUE(spinUntil([&] { return counter.paints > before; }))
                << "never painted at " << width;
        }
        EXPECT_EQ(view->lineWrapMode(), row.wrap);
        const QTextBlock first = view->document()->firstBlock();
        EXPECT_EQ(first.layout()->formats().isEmpty(), SQLTextView::isLongLine(first))
            << "a long line stays plain, short ones are coloured";
        // Closing the tab: the controller keeps the text.
        delete editor;
        QApplication::processEvents();
        EXPECT_EQ(controller.textView(), nullptr);
        EXPECT_EQ(controller.text().size(), row.text.size());
    }
}

TEST(SQLTextView, ALongLineTurnsWrappingOff) {
    // Fault: wrapping stayed on for a pasted long line, and its layout was redone on every
    // width change.
    const QString longLine(SQLTextView::longLineLimit + 1, u'x');
    EXPECT_FALSE(SQLTextView::hasLongLine(QString(SQLTextView::longLineLimit, u'x')));
    EXPECT_TRUE(SQLTextView::hasLongLine(longLine));
    EXPECT_TRUE(SQLTextView::hasLongLine(QStringLiteral("a\n") + longLine + u'\n'));
    Fixture f(QStringLiteral("select 1|"));
    EXPECT_EQ(f.view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    f.view->textCursor().insertText(longLine);
    EXPECT_EQ(f.view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(f.view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(f.view->document()->firstBlock().layout()->cacheEnabled());
    // A paste of a long line turns it off before the line arrives.
    Fixture pasted(QStringLiteral("select 1|"));
    QApplication::clipboard()->setText(longLine);
    pasted.view->paste();
    EXPECT_EQ(pasted.view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pasted.view->textLength(), 8 + longLine.size());
    // Setting a text of short lines again follows the wish to wrap.
    f.controller.setText(QStringLiteral("select 2"));
    EXPECT_EQ(f.view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST(SQLEditor, OnlyATextWithALineOverTheLimitOpensReadOnly) {
    const QString atLimit(SQLTextView::longLineLimit, u'x');
    const QString overLimit = atLimit + u'y';
    struct Row {
        const char* name;
        QString text;
        bool readOnly;
    };
    const Row rows[] = {
        {"a line at the limit", atLimit, false},
        {"a line one over it", overLimit, true},
        {"a long line among short ones", QStringLiteral("select 1;\n") + overLimit + u'\n', true},
        {"many short lines", QStringLiteral("select 1;\n").repeated(20'000), false},
        // Qt takes a whole text in one go: 0.8 s for 6.7 MB held the window at launch.
        {"short lines at the size limit", QString(LongTextView::largeTextLimit, u'\n'), false},
        {"short lines over it", QString(LongTextView::largeTextLimit + 1, u'\n'), true},
        {"no text", QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController controller(row.text);
        SQLEditor editor(&controller, 12, true, true);
        EXPECT_EQ(editor.longTextView() != nullptr, row.readOnly);
        EXPECT_EQ(editor.textView() == nullptr, row.readOnly);
        EXPECT_EQ(editor.editAnywayButton() != nullptr, row.readOnly);
        EXPECT_EQ(controller.text(), row.text);
    }
    // A large text of short lines says why it is read-only in its own words.
    SQLEditorController large(QString(LongTextView::largeTextLimit + 1, u'\n'));
    SQLEditor editor(&large, 12, true, true);
    ASSERT_NE(editor.longTextMessage(), nullptr);
    EXPECT_EQ(editor.longTextMessage()->text(),
              QStringLiteral("This text has %1 characters, too many to edit without holding Velto "
                             "up, so it opens read-only. You can select, copy and run it.")
                  .arg(QLocale().toString(qlonglong(LongTextView::largeTextLimit + 1))));
}

TEST(SQLEditor, AReadOnlyLongLineSelectsCopiesRefusesEditsAndOpensForEditingOnRequest) {
    // Fault: a restored tab with a line of megabytes froze the window at every launch while
    // Qt laid the line out; now it opens read-only and lays out nothing.
    const QString line = QStringLiteral("select 'abc', 12345 from t where x = 1; ").repeated(2'000);
    const QString text = QStringLiteral("-- one line\n") + line + QStringLiteral("\nselect 2;");
    SQLEditorController controller(text);
    controller.storeSelection({12, 18});
    int selections = 0;
    controller.onSelectionChange = [&] { ++selections; };
    auto editor = std::make_unique<SQLEditor>(&controller, 12, true, true);
    LongTextView* view = editor->longTextView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(controller.textView(), view);
    EXPECT_EQ(editor->longTextMessage()->text(),
              QStringLiteral("This text has a line of %1 characters, too long to edit without "
                             "holding Velto up, so it opens read-only. You can select, copy and "
                             "run it.")
                  .arg(QLocale().toString(qlonglong(line.size()))));
    EXPECT_EQ(editor->editAnywayButton()->text(), QStringLiteral("Edit Anyway"));
    EXPECT_EQ(view->lineCount(), 3);
    EXPECT_EQ(view->longestLine(), line.size());
    // The stored selection comes back, and the model reads text and selection as from the
    // editable view (a run takes the statement at the caret or the selection).
    EXPECT_EQ(controller.selectedRange(), (TextRange{12, 18}));
    EXPECT_EQ(controller.text(), text);

    // Edits are refused and change nothing.
    controller.replaceText(QStringLiteral("select 1"));
    controller.replaceRange({0, 2}, QStringLiteral("++"));
    EXPECT_EQ(controller.text(), text);

    // Keys move and extend the selection; Copy puts the selection on the clipboard.
    view->resize(600, 300);
    press(view, Qt::Key_Home);
    press(view, Qt::Key_Right, Qt::ShiftModifier);
    press(view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(controller.selectedRange(), (TextRange{12, 14}));
    EXPECT_GT(selections, 0);
    press(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("se"));
    press(view, Qt::Key_End);
    EXPECT_EQ(view->caret(), 12 + line.size());
    EXPECT_GT(view->firstColumn(), 0) << "the end of the line is scrolled into view";
    press(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(view->canCopy());
    view->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // A click lands in the cell under the pointer, counted from the first column shown.
    press(view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->firstColumn(), 0);
    const QFontMetricsF metrics(view->font());
    const int x = 6 + int(metrics.horizontalAdvance(QLatin1Char('M')) * 3);
    const int y = 6 + view->fontMetrics().lineSpacing() + 2;
    EXPECT_EQ(view->offsetAt(QPoint(x, y)), 12 + 3);
    // An error mark from a run is kept and scrolled to.
    controller.markError(TextRange{12 + 40'000, 12 + 40'010});
    ASSERT_TRUE(view->errorMark().has_value());
    EXPECT_GT(view->firstColumn(), 30'000);

    // Edit Anyway: the editable view takes the text and the selection, and the controller.
    controller.select({20, 25});
    editor->editAnyway();
    SQLTextView* editable = editor->textView();
    ASSERT_NE(editable, nullptr);
    EXPECT_EQ(editor->longTextView(), nullptr);
    EXPECT_EQ(controller.textView(), editable);
    EXPECT_EQ(controller.text(), text);
    EXPECT_EQ(controller.selectedRange(), (TextRange{20, 25}));
    EXPECT_EQ(editable->lineWrapMode(), QPlainTextEdit::NoWrap);
    controller.replaceRange({0, 2}, QStringLiteral("++"));
    EXPECT_TRUE(controller.text().startsWith(QStringLiteral("++ one line")));
    QApplication::processEvents(); // the read-only view goes

    // Closing the tab: the controller keeps the text.
    editor.reset();
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_TRUE(controller.text().startsWith(QStringLiteral("++ one line")));
}

TEST(SQLEditor, AReadOnlyViewGivenAShortTextTurnsEditableAndClosesKeepingItsText) {
    const QString longLine(SQLTextView::longLineLimit + 1, u'x');
    SQLEditorController controller(longLine);
    {
        SQLEditor editor(&controller, 12, true, true);
        ASSERT_NE(editor.longTextView(), nullptr);
        controller.setText(QStringLiteral("select 1"));
        ASSERT_NE(editor.textView(), nullptr);
        EXPECT_EQ(editor.longTextView(), nullptr);
        EXPECT_EQ(controller.textView(), editor.textView());
        EXPECT_EQ(editor.textView()->toPlainText(), QStringLiteral("select 1"));
    }
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_EQ(controller.text(), QStringLiteral("select 1"));
    // Closed while read-only.
    controller.setText(longLine);
    {
        SQLEditor editor(&controller, 12, true, true);
        ASSERT_NE(editor.longTextView(), nullptr);
        editor.longTextView()->select({3, 5});
    }
    EXPECT_EQ(controller.textView(), nullptr);
    EXPECT_EQ(controller.text(), longLine);
    EXPECT_EQ(controller.storedSelection(), (TextRange{3, 5}));
}

TEST(SQLEditor, ReadOnlyLongLineSnapshot) {
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    QString line = QStringLiteral("insert into t (a, b) values ");
    for (int i = 0; line.size() < 5 * 1024 * 1024; ++i) {
        line += QStringLiteral("(%1, 'row %1'), ").arg(i);
    }
    SQLEditorController controller(QStringLiteral("-- restored\n") + line + u';');
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* editor = new SQLEditor(&controller, 12, true, true);
    layout->addWidget(editor);
    window.resize(820, 360);
    window.show();
    QApplication::processEvents();
    LongTextView* view = editor->longTextView();
    ASSERT_NE(view, nullptr);
    controller.select({12 + 1'000'000, 12 + 1'000'040});
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QDir(dir).filePath(QStringLiteral("long-line-read-only.png"))));
    expectReadableEverywhere(window, QStringLiteral("SQLEditorViewTests.cpp:801"));
}

// Short SQL lines past SQLTextView::backgroundLoadLimit, about 40 units a line.
QString largeScript(qsizetype units, const QString& lineEnd = QStringLiteral("\n")) {
    QString text;
    text.reserve(units + 80);
    for (int i = 0; text.size() < units; ++i) {
        text += (i % 3 == 2 ? QStringLiteral("  (%1, 'it''s (%1)');")
                            : QStringLiteral("  (%1, 'item %1'),"))
                    .arg(i);
        if (i % 3 == 2) {
            text += lineEnd + QStringLiteral("INSERT INTO t (a, b) VALUES");
        }
        text += lineEnd;
    }
    return text;
}

TEST(SQLTextView, ALargeTextShowsItsFirstLinesAtOnceAndTakesTheWholeTextWhenBuilt) {
    const QString text = largeScript(SQLTextView::backgroundLoadLimit + 200'000);
    SQLEditorController controller(text);
    const TextRange stored{text.size() - 30, text.size() - 10};
    controller.storeSelection(stored);
    SQLEditor editor(&controller, 12, true, true);
    editor.resize(640, 400);
    editor.show();
    SQLTextView* view = editor.textView();
    ASSERT_NE(view, nullptr) << "short lines open editable";
    int loaded = 0;
    QObject::connect(view, &SQLTextView::loaded, [&] { ++loaded; });
    // At once: the first lines, read-only; the model reads the whole text and its selection.
    ASSERT_TRUE(view->isLoading());
    EXPECT_LE(view->textLength(), SQLSyntaxHighlighter::immediateSplitLimit);
    EXPECT_TRUE(text.startsWith(view->toPlainText() + u'\n'));
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(controller.text(), text);
    EXPECT_EQ(controller.selectedRange(), stored);
    const int lines = int(text.count(u'\n')) + 1;
    EXPECT_EQ(view->ruler().thickness(), LineNumberRuler::thicknessFor(lines))
        << "the ruler is as wide as the whole text needs";

    ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_FALSE(view->document()->isUndoAvailable()) << "setting a text is not an edit";
    EXPECT_EQ(view->selectedRange(), stored);
    EXPECT_EQ(controller.selectedRange(), stored);
    EXPECT_EQ(view->ruler().lineNumber(text.size()), lines);
    EXPECT_EQ(view->highlighter().statementRanges(),
              SQLSyntaxHighlighter::split(text, SQLDialect::postgres));
    EXPECT_FALSE(view->highlighter().hasPendingSplit());
    // An edit now is an ordinary one.
    type(view, QStringLiteral("x"));
    EXPECT_EQ(controller.text(), text.left(stored.lower) + u'x' + text.mid(stored.upper));
    view->undo();
    EXPECT_EQ(controller.text(), text);
}

TEST(SQLTextView, ALargeTextArrivesOverManyTurnsAndIsColouredToItsEnd) {
    // Building the whole document at once and swapping it in held the main thread for a tenth
    // of a second after the first paint: the text goes in a slice at a time, between the
    // event loop's turns, and what arrives far down is coloured like the rest.
    const QString text = largeScript(SQLTextView::backgroundLoadLimit * 3);
    SQLEditorController controller(text);
    SQLEditor editor(&controller, 12, true, true);
    editor.resize(640, 400);
    editor.show();
    SQLTextView* view = editor.textView();
    ASSERT_TRUE(view->isLoading());
    const qsizetype first = view->textLength();
    QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return view->textLength() > first; }));
    EXPECT_TRUE(view->isLoading()) << "one turn puts a few slices in, not the whole text";
    EXPECT_LT(view->textLength(), text.size());
    EXPECT_TRUE(text.startsWith(view->toPlainText())) << "what has arrived is the text's start";
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->ruler().lineNumber(view->textLength()), view->document()->blockCount())
        << "the ruler follows what has arrived";

    ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_EQ(view->document()->blockCount(), text.count(u'\n') + 1);
    // The scroll bar follows the load only now and then, but ends with the whole text's range.
    const int maximum = view->verticalScrollBar()->maximum();
    emit view->document()->documentLayout()->documentSizeChanged(
        view->document()->documentLayout()->documentSize());
    EXPECT_EQ(view->verticalScrollBar()->maximum(), maximum);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(view->highlighter().statementRanges(),
              SQLSyntaxHighlighter::split(text, SQLDialect::postgres));
    // The last statement, scrolled to, is coloured; "INSERT" is a keyword.
    const qsizetype lastInsert = text.lastIndexOf(QStringLiteral("INSERT"));
    controller.select({lastInsert, lastInsert});
    QApplication::processEvents();
    const QTextBlock block = view->document()->findBlock(int(lastInsert));
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    const bool keywordColoured =
        std::any_of(formats.begin(), formats.end(), [&](const QTextLayout::FormatRange& r) {
            return r.start == lastInsert - block.position() && r.length == 6 &&
                   r.format.hasProperty(QTextFormat::ForegroundBrush);
        });
    EXPECT_TRUE(keywordColoured);
    // Selected while it arrived, a range far down is there once it is whole.
    EXPECT_EQ(controller.currentStatementRange(),
              SQLSyntaxHighlighter::split(text, SQLDialect::postgres).back());
}

TEST(SQLTextView, WhatNeedsTheWholeTextWhileItLoadsWaitsForIt) {
    // Nothing typed or asked for before the text is built is lost or read from the part shown.
    const QString text = largeScript(SQLTextView::backgroundLoadLimit + 1);
    struct Row {
        const char* name;
        std::function<void(SQLEditorController&, SQLTextView*)> act;
        std::function<QString()> expected;
    };
    const qsizetype end = text.size();
    const Row rows[] = {
        {"a key at the stored caret", [](SQLEditorController&, SQLTextView* v) { type(v, "z"); },
         [&] { return text + u'z'; }},
        {"a range replaced",
         [end](SQLEditorController& c, SQLTextView*) {
             c.replaceRange({end - 1, end}, "!");
         },
         [&] { return text.left(end - 1) + u'!'; }},
        {"a selection past the part shown, then a key",
         [end](SQLEditorController& c, SQLTextView* v) {
             c.select({end - 2, end});
             type(v, "q");
         },
         [&] { return text.left(end - 2) + u'q'; }},
    };
    for (const Row& row : rows) {
        // At once, and after part of the rest has gone in.
        for (const bool partly : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (partly ? ", part of the rest in" : ""));
            SQLEditorController controller(text);
            controller.storeSelection({end, end});
            SQLEditor editor(&controller, 12, true, true);
            editor.show();
            SQLTextView* view = editor.textView();
            ASSERT_TRUE(view->isLoading());
            if (partly) {
                const qsizetype first = view->textLength();
                ASSERT_TRUE(spinUntil([&] { return view->textLength() > first; }));
                ASSERT_TRUE(view->isLoading());
            }
            row.act(controller, view);
            EXPECT_FALSE(view->isLoading());
            EXPECT_EQ(controller.text(), row.expected());
            EXPECT_EQ(view->highlighter().statementRanges(),
                      SQLSyntaxHighlighter::split(view->toPlainText(), SQLDialect::postgres));
            view->undo();
            EXPECT_EQ(controller.text(), text) << "the edit is the only one to undo";
        }
    }
    // The statement Run Statement takes is the whole text's, not the part's.
    SQLEditorController controller(text);
    controller.storeSelection({end - 3, end - 3});
    SQLEditor editor(&controller, 12, true, true);
    ASSERT_TRUE(editor.textView()->isLoading());
    const auto statement = controller.currentStatementRange();
    EXPECT_FALSE(editor.textView()->isLoading());
    const auto ranges = SQLSyntaxHighlighter::split(text, SQLDialect::postgres);
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(*statement, ranges.back());
}

TEST(SQLTextView, ANewerTextSetWhileOneLoadsWins) {
    const QString first = largeScript(SQLTextView::backgroundLoadLimit + 1);
    const QString second = QStringLiteral("-- second\n") + first;
    struct Row {
        const char* name;
        QString newer;
    };
    const Row rows[] = {{"a short text", QStringLiteral("select 1;")},
                        {"another large text", second}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController controller(first);
        SQLEditor editor(&controller, 12, true, true);
        editor.show();
        SQLTextView* view = editor.textView();
        ASSERT_TRUE(view->isLoading());
        int loaded = 0;
        QObject::connect(view, &SQLTextView::loaded, [&] { ++loaded; });
        controller.setText(row.newer);
        ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
        test::spinFor(300ms); // the first build, cancelled, delivers nothing
        EXPECT_EQ(loaded, row.newer.size() > SQLTextView::backgroundLoadLimit ? 1 : 0);
        EXPECT_EQ(view->toPlainText(), row.newer);
        EXPECT_EQ(controller.text(), row.newer);
        EXPECT_FALSE(view->isReadOnly());
    }
    // A view closed while its text loads lets the build go.
    auto controller = std::make_unique<SQLEditorController>(first);
    auto editor = std::make_unique<SQLEditor>(controller.get(), 12, true, true);
    ASSERT_TRUE(editor->textView()->isLoading());
    editor.reset();
    test::spinFor(300ms);
    EXPECT_EQ(controller->text(), first);
}

TEST(SQLTextView, ALargeTextWithCarriageReturnsLoadsAsItIs) {
    // The editor's text was the document's: "\r\n" and "\r" read back as "\n", no-break
    // spaces as spaces, separators as line feeds. It is the text given, character for
    // character, as it loads; only line feeds end its lines, and its statements are the text's.
    struct Row {
        const char* name;
        QString text;
    };
    const QString plain = largeScript(SQLTextView::backgroundLoadLimit + 1);
    // Lone carriage returns, no-break spaces and line separators in a text of line feeds.
    QString marked = plain;
    const QChar marks[] = {QChar(u'\r'), QChar(0x00A0), QChar(QChar::LineSeparator)};
    for (qsizetype at = 100, i = 0; at < marked.size(); at += 40'000, ++i) {
        marked[at] = marks[i % 3];
    }
    // Paragraph separators: each ends a line, as a line feed does. The ruler takes the slices'
    // lines from the slices themselves; reading them back out of the document cost a sixth of
    // a large load's main-thread time.
    QString paragraphs = plain;
    for (qsizetype at = 70; at < paragraphs.size(); at += 30'000) {
        paragraphs[at] = QChar(QChar::ParagraphSeparator);
    }
    const Row rows[] = {
        {"\\r\\n", largeScript(SQLTextView::backgroundLoadLimit + 1, QStringLiteral("\r\n"))},
        {"marks", marked},
        {"paragraph separators", paragraphs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLEditorController controller(row.text);
        SQLEditor editor(&controller, 12, true, true);
        SQLTextView* view = editor.textView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isLoading());
        EXPECT_EQ(controller.text(), row.text);
        ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
        EXPECT_TRUE(controller.textEquals(row.text));
        EXPECT_EQ(controller.text(), row.text);
        EXPECT_EQ(view->document()->blockCount(), row.text.count(u'\n') + 1);
        EXPECT_EQ(view->ruler().currentLineStarts(), [&] {
            LineNumberRuler ruler(view);
            return ruler.currentLineStarts(); // counted afresh from the document
        }());
        EXPECT_EQ(view->highlighter().statementRanges(),
                  SQLSyntaxHighlighter::split(row.text, SQLDialect::postgres));
    }
}

TEST(SQLEditor, ALongLineFurtherOnInALargeTextTurnsItReadOnlyAsItLoads) {
    // Reading 10 MB for a long line before the editor showed held the window; only a large
    // text's first lines are read at once, and a long line further on is found as it loads.
    const QString overLimit(SQLTextView::longLineLimit + 1, u'x');
    const auto withLongLineAfter = [&](qsizetype units) {
        return largeScript(units) + overLimit + u'\n' +
               largeScript(SQLTextView::backgroundLoadLimit + 200'000 - units);
    };
    const TextRange stored{20, 30};
    struct Row {
        const char* name;
        QString text;
        bool typeAtOnce; // a key before the worker has read the text
    };
    const Row rows[] = {
        {"after a few lines", withLongLineAfter(30'000), false},
        {"after a megabyte", withLongLineAfter(SQLTextView::backgroundLoadLimit + 100'000), false},
        {"after a megabyte, a key at once",
         withLongLineAfter(SQLTextView::backgroundLoadLimit + 100'000), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString& text = row.text;
        SQLEditorController controller(text);
        controller.storeSelection(stored);
        SQLEditor editor(&controller, 12, true, true);
        editor.resize(640, 400);
        editor.show();
        SQLTextView* view = editor.textView();
        ASSERT_NE(view, nullptr) << "the first units have no long line";
        ASSERT_TRUE(view->isLoading());
        EXPECT_TRUE(view->isReadOnly());
        if (row.typeAtOnce) {
            type(view, QStringLiteral("z"));
        }
        ASSERT_TRUE(spinUntil([&] { return editor.longTextView() != nullptr; }));
        EXPECT_EQ(editor.textView(), nullptr);
        EXPECT_EQ(controller.textView(), editor.longTextView());
        EXPECT_EQ(controller.text(), text) << "nothing typed went in, nothing was lost";
        EXPECT_EQ(controller.selectedRange(), stored);
        EXPECT_TRUE(editor.longTextMessage()->text().startsWith(
            QStringLiteral("This text has a line of %1 characters")
                .arg(QLocale().toString(qlonglong(overLimit.size())))));
        QApplication::processEvents(); // the editable view goes
    }
    // Edit Anyway: the editable view takes it all, unwrapped, without turning back.
    const QString& text = rows[1].text;
    SQLEditorController controller(text);
    SQLEditor editor(&controller, 12, true, true);
    editor.show();
    ASSERT_TRUE(spinUntil([&] { return editor.longTextView() != nullptr; }));
    editor.editAnywayButton()->click();
    SQLTextView* view = editor.textView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(editor.textView(), view);
    EXPECT_EQ(editor.longTextView(), nullptr);
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(view->toPlainText(), text);
}

TEST(SQLTextView, WhileALargeTextLoadsItsTextAndSelectionAreTheDocuments) {
    // Fault: while a text with "\r\n" loaded, the editor's text kept them but its selection
    // counted the document's single line ends, so Run Statement took a statement further up.
    const QString text = largeScript(SQLTextView::backgroundLoadLimit + 1, QStringLiteral("\r\n"));
    const QString& document = text; // the document draws its carriage returns, it keeps them
    SQLEditorController controller(text);
    SQLEditor editor(&controller, 12, true, true);
    editor.resize(640, 400);
    editor.show();
    SQLTextView* view = editor.textView();
    ASSERT_TRUE(view->isLoading());
    // A click on the 300th line's INSERT, in the part shown.
    const qsizetype insert = document.indexOf(QStringLiteral("INSERT"),
                                              view->document()->findBlockByNumber(300).position());
    QTextCursor caret(view->document());
    caret.setPosition(int(insert));
    view->setTextCursor(caret);
    ASSERT_TRUE(view->isLoading());
    EXPECT_EQ(controller.text(), document);
    EXPECT_EQ(controller.selectedRange(), (TextRange{insert, insert}));
    const auto statement = StatementSplitter::statementAt(
        controller.selectedRange().lower,
        StatementSplitter::split(controller.text(), SQLDialect::postgres));
    ASSERT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->text.startsWith(QStringLiteral("INSERT INTO t (a, b) VALUES\r\n")));
    EXPECT_EQ(statement->bodyRange.lower, insert);
    ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
    EXPECT_EQ(controller.text(), document);
    EXPECT_EQ(controller.selectedRange(), (TextRange{insert, insert}));
}

TEST(SQLSyntaxHighlighter, EditsOfALongTextAreSplitAgainAroundThemAsTheWholeTextSplits) {
    // Splitting 10 MB again after each pause in typing copied the whole text on the main
    // thread; an edit is split again around itself, with the same result.
    const QString text = largeScript(120'000);
    struct Row {
        const char* name;
        qsizetype at;
        qsizetype removed;
        QString inserted;
    };
    const qsizetype middle = text.indexOf(QStringLiteral("INSERT"), text.size() / 2);
    const Row rows[] = {
        {"a letter in a statement", middle + 3, 0, QStringLiteral("x")},
        {"a semicolon typed", middle + 12, 0, QStringLiteral(";")},
        {"a semicolon deleted", text.indexOf(u';', middle), 1, QString()},
        {"a quote opened", middle + 2, 0, QStringLiteral("'")},
        {"a comment opened", middle, 0, QStringLiteral("/*")},
        {"statements pasted", middle, 0, QStringLiteral("select 1; select 2;\nselect (3;")},
        {"at the start", 0, 0, QStringLiteral("select 0;")},
        {"at the end", text.size(), 0, QStringLiteral("select 9")},
        {"a dollar body opened", middle, 0, QStringLiteral("do $$ begin ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f{QString()};
        f.controller.setText(text);
        SQLSyntaxHighlighter& h = f.view->highlighter();
        ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
        f.controller.replaceRange({row.at, row.at + row.removed}, row.inserted);
        ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
        const QString edited = f.view->toPlainText();
        EXPECT_EQ(h.statementRanges(), SQLSyntaxHighlighter::split(edited, SQLDialect::postgres));
        // Typing on keeps them so, key by key.
        type(f.view, QStringLiteral("a;'b"));
        ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
        EXPECT_EQ(h.statementRanges(),
                  SQLSyntaxHighlighter::split(f.view->toPlainText(), SQLDialect::postgres));
    }
    // Typing in the middle splits at once, without a background split.
    Fixture f{QString()};
    f.controller.setText(text);
    SQLSyntaxHighlighter& h = f.view->highlighter();
    ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
    f.controller.select({middle + 3, middle + 3});
    type(f.view, QStringLiteral("x"));
    EXPECT_FALSE(h.hasPendingSplit());
    EXPECT_EQ(h.statementRanges(),
              SQLSyntaxHighlighter::split(f.view->toPlainText(), SQLDialect::postgres));
}

// The foreground the colouring gave the character at `offset`, if any.
std::optional<QColor> foregroundAt(SQLTextView& view, qsizetype offset) {
    const QTextBlock block = view.document()->findBlock(int(offset));
    const int inside = int(offset - block.position());
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.start <= inside && inside < range.start + range.length &&
            range.format.hasProperty(QTextFormat::ForegroundBrush)) {
            return range.format.foreground().color();
        }
    }
    return std::nullopt;
}

void placeCaret(SQLTextView& view, qsizetype at) {
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(int(at));
    view.setTextCursor(cursor);
}

TEST(SQLSyntaxHighlighter, AQuoteOpenedNearTheTopColoursWhatIsShownAtOnceAndTheRestOnceSplit) {
    // A quote typed near the top of a long script split it again statement by statement to
    // the end on the key's turn (85-134 ms at 10 MB); the shown lines are coloured at once
    // now and the split goes to the worker, after which the open string colours to the
    // text's end, past where the colouring would lex from a statement's start.
    QString text;
    while (text.size() < 900'000) {
        text += QStringLiteral("select c1 from t where c2 = 3;\n");
    }
    Fixture f{QString()};
    f.controller.setText(text);
    SQLTextView& view = *f.view;
    SQLSyntaxHighlighter& h = view.highlighter();
    ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
    const bool dark = Palette::isDark(view.palette());
    const QColor string = *SQLHighlighter::color(TokenKind::string, dark);
    const QColor keyword = *SQLHighlighter::color(TokenKind::keyword, dark);
    view.setFocus();
    placeCaret(view, 7); // "select |c1"
    const qint64 reads = SQLTextView::wholeTextReads();
    type(&view, QStringLiteral("'"));
    EXPECT_TRUE(h.hasPendingSplit()) << "the split goes to the worker";
    EXPECT_EQ(foregroundAt(view, 40), string) << "the shown lines, at once";
    ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
    EXPECT_EQ(h.statementRanges(),
              SQLSyntaxHighlighter::split(view.toPlainText(), SQLDialect::postgres));
    const qsizetype last = view.textLength() - 10;
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    EXPECT_EQ(foregroundAt(view, last), string) << "the open string, to the end";
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(VELTO_SNAPSHOT_DIR));
    EXPECT_TRUE(f.editor->grab().save(
        QDir(QStringLiteral(VELTO_SNAPSHOT_DIR)).filePath(QStringLiteral("open-string-end.png"))));
    // Letters inside it, then its closing quote: the end is SQL again.
    view.verticalScrollBar()->setValue(0);
    placeCaret(view, 8);
    type(&view, QStringLiteral("abc'"));
    ASSERT_TRUE(spinUntil([&] { return !h.hasPendingSplit(); }));
    EXPECT_EQ(h.statementRanges(),
              SQLSyntaxHighlighter::split(view.toPlainText(), SQLDialect::postgres));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const qsizetype select = view.toPlainText().lastIndexOf(QStringLiteral("select"));
    EXPECT_EQ(foregroundAt(view, select), keyword);
    EXPECT_EQ(SQLTextView::wholeTextReads(), reads);
}

TEST(SQLTextView, CompletionReadsALongStatementNearTheCaretAsTheWholeStatementReads) {
    // Completion copied and lexed the caret's statement from its start to its end on every
    // key: with a quote left open near the top of a 10 MB script that was the whole script
    // (50-55 ms a letter). It reads the statement near the caret now, with a long one's
    // head, and asks for what the whole statement gave.
    QString list;
    for (int i = 0; list.size() < 60'000; ++i) {
        list += QStringLiteral("  %1, %2,\n").arg(i).arg(i * 7);
    }
    QString noQuotes;
    while (noQuotes.size() < 300'000) {
        noQuotes += QStringLiteral("select c1 from t;\n");
    }
    struct Row {
        const char* name;
        QString text; ///< the caret at "|"
    };
    const Row rows[] = {
        {"a short statement in a long text", noQuotes + QStringLiteral("select u.| from users u;")},
        {"far into a long statement",
         QStringLiteral(
             "SELECT u.id FROM users u JOIN orders o ON o.user_id = u.id WHERE u.id IN (\n") +
             list + QStringLiteral("  0) AND u.|\nORDER BY 1;\nselect 2;")},
        {"a long select list, its tables after the caret",
         QStringLiteral("SELECT\n") + list + QStringLiteral("  o.|\nFROM orders o;")},
        {"in a string left open high above", QStringLiteral("select '|") + noQuotes},
        {"far into a string left open high above",
         QStringLiteral("select '") + noQuotes + QStringLiteral("abc|\nselect 1 from t;")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString text = row.text;
        const qsizetype caret = text.indexOf(u'|');
        text.remove(caret, 1);
        Fixture f{QString()};
        std::optional<CompletionRequest> asked;
        f.controller.completionProvider = [&](const CompletionRequest& request) {
            asked = request;
            return QList<CompletionItem>{};
        };
        f.controller.setText(text);
        SQLTextView& view = *f.view;
        ASSERT_TRUE(spinUntil([&] { return !view.highlighter().hasPendingSplit(); }));
        // The whole statement's request, as completion made it before.
        const std::vector<SQLStatement> statements =
            StatementSplitter::split(text, SQLDialect::postgres);
        qsizetype start = 0, end = text.size();
        for (size_t i = 0; i < statements.size(); ++i) {
            if (statements[i].range.lower <= caret) {
                start = statements[i].range.lower;
                end = i + 1 < statements.size() ? statements[i + 1].range.lower : text.size();
            }
        }
        CompletionRequest whole = CompletionAnalyzer::request(text.mid(start, end - start),
                                                              caret - start, SQLDialect::postgres);
        placeCaret(view, caret);
        view.updateCompletion(true);
        ASSERT_EQ(asked.has_value(), !whole.context.isNone());
        if (!asked) {
            continue;
        }
        EXPECT_EQ(asked->context, whole.context);
        EXPECT_EQ(asked->prefix, whole.prefix);
        EXPECT_EQ(asked->replacementRange, (TextRange{whole.replacementRange.lower + start,
                                                      whole.replacementRange.upper + start}));
        const auto names = [](const CompletionRequest& r) {
            QStringList out;
            for (const TableReference& t : r.tables) {
                out << t.schema.value_or(QString()) + u'.' + t.name + u' ' +
                           t.alias.value_or(QString());
            }
            return out;
        };
        EXPECT_EQ(names(*asked), names(whole));
    }
}

// A wrapped text of `lines` lines of about 110 characters: two lines at 640 pixels.
QString wrappingScript(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i) {
        text += QStringLiteral("select c%1, a_column_with_a_long_name, another_column_with_a_long_"
                               "name from some_table where x = %1;\n")
                    .arg(i);
    }
    return text;
}

TEST(SQLTextView, AWidthChangeLaysALargeTextOutForItInBoundedSteps) {
    // The assistant panel opening beside a 10 MB tab, or the window's first resize, laid every
    // wrapped line out again in one turn at the new width: 36-81 ms, 100 ms for 310,000 lines.
    Fixture f{QString()};
    f.controller.setText(wrappingScript(40'000));
    SQLTextView& view = *f.view;
    SQLTextLayout& layout = view.textLayout();
    QTextDocument& document = *view.document();
    ASSERT_TRUE(spinUntil([&] { return !view.isLoading() && !layout.isSettling(); }));
    ASSERT_EQ(view.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The caret and the view in the middle; lines far below laid out, as scrolling there did.
    QTextCursor caret(&document);
    caret.setPosition(document.findBlockByNumber(20'000).position() + 5);
    view.setTextCursor(caret);
    view.ensureCursorVisible();
    QApplication::processEvents();
    const int top = view.firstShownBlock().blockNumber();
    ASSERT_GT(top, 19'000);
    std::vector<QTextBlock> far;
    for (int n = 30'000; n < 30'100; ++n) {
        far.push_back(document.findBlockByNumber(n));
        layout.blockBoundingRect(far.back());
    }
    const int wrappedBefore = far.front().lineCount();
    ASSERT_GT(wrappedBefore, 1) << "the lines don't wrap";

    // Two resizes in one turn, the second to no width at all, then a narrower width.
    f.editor->resize(f.editor->width() - 1, f.editor->height());
    f.editor->resize(0, f.editor->height());
    EXPECT_GT(layout.wrapWidth().value_or(0), 0) << "laid out for no width";
    f.editor->resize(260, f.editor->height());
    const qreal width = view.viewport()->width();
    EXPECT_EQ(layout.wrapWidth(), width);
    // The change's turn and the one after it: the shown lines laid out for the new width, the
    // far ones not yet.
    QApplication::processEvents();
    EXPECT_EQ(view.firstShownBlock().blockNumber(), top);
    int shown = 0;
    for (QTextBlock block = view.firstShownBlock();
         block.isValid() && view.blockRect(block).top() < view.viewport()->height();
         block = block.next(), ++shown) {
        EXPECT_TRUE(layout.isLaidOutForWidth(block)) << "block " << block.blockNumber();
    }
    EXPECT_GT(shown, 0);
    EXPECT_TRUE(layout.isSettling());
    for (const QTextBlock& block : far) {
        ASSERT_EQ(block.lineCount(), wrappedBefore) << "every block was laid out in one turn";
    }

    // Then the rest, a step a turn: every block of more lines than one is laid out for the
    // width, so the scroll bar counts their lines as they are now.
    ASSERT_TRUE(spinUntil([&] { return !layout.isSettling(); }));
    for (const QTextBlock& block : far) {
        EXPECT_TRUE(layout.isLaidOutForWidth(block));
        EXPECT_EQ(block.lineCount(), block.layout()->lineCount());
        EXPECT_GT(block.lineCount(), wrappedBefore) << "not wrapped at the new width";
    }
    int stale = 0;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        stale += block.lineCount() > 1 && !layout.isLaidOutForWidth(block) ? 1 : 0;
    }
    EXPECT_EQ(stale, 0);
    // The place kept: the same line at the top, the caret where it was, the number beside it
    // that of its line, and the scroll bar at that line of the text's lines.
    const QTextBlock first = view.firstShownBlock();
    EXPECT_EQ(first.blockNumber(), top);
    EXPECT_EQ(view.textCursor().position(), caret.position());
    EXPECT_EQ(view.ruler().lineNumber(first.position()), top + 1);
    const QScrollBar& bar = *view.verticalScrollBar();
    EXPECT_GE(bar.value(), first.firstLineNumber());
    EXPECT_LT(bar.value(), first.firstLineNumber() + first.lineCount());
    EXPECT_LE(bar.maximum(), document.lineCount());
    EXPECT_GT(bar.maximum(), document.lineCount() - 100);
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(f.editor->grab().save(QDir(dir).filePath(QStringLiteral("narrowed-text.png"))));
}

TEST(SQLTextView, AnEditLaysItsOwnLineOutAndNoOther) {
    // Backspace in the first line of a 10 MB statement held the window 74-109 ms: the edited
    // line had been the widest, and Qt's layout looked through every line for the next widest,
    // making a layout for each, though wrapped lines all fit the view's width.
    QString text = QStringLiteral("INSERT INTO items (id, name, price) VALUES\n");
    for (int i = 0; i < 60'000; ++i) {
        text += QStringLiteral("  (%1, 'item %1', %2.50),\n").arg(i).arg(i % 1000);
    }
    text += QStringLiteral("  (0, 'last', 1.50);\n");
    Fixture f{QString()};
    f.controller.setText(text);
    SQLTextView& view = *f.view;
    SQLTextLayout& layout = view.textLayout();
    ASSERT_TRUE(spinUntil([&] { return !view.isLoading() && !layout.isSettling(); }));
    QApplication::processEvents();
    const QTextBlock first = view.document()->firstBlock();
    QTextCursor caret(view.document());
    caret.setPosition(17);
    view.setTextCursor(caret);
    view.setFocus();
    QApplication::processEvents();
    int sizeChanges = 0;
    QObject::connect(&layout, &QAbstractTextDocumentLayout::documentSizeChanged,
                     [&sizeChanges] { ++sizeChanges; });
    const QSizeF size = layout.documentSize();
    const int lines = view.document()->lineCount();
    type(&view, QStringLiteral(" "));
    press(&view, Qt::Key_Backspace);
    QApplication::processEvents();
    EXPECT_EQ(sizeChanges, 0) << "the text's size was taken again";
    EXPECT_EQ(layout.documentSize(), size);
    EXPECT_TRUE(layout.isLaidOutForWidth(first));
    // A key that makes its line one more counts that line at once, for the scroll bar.
    QTextCursor(first).insertText(QStringLiteral("x").repeated(400));
    EXPECT_GT(first.lineCount(), 1);
    EXPECT_EQ(view.document()->lineCount(), lines + first.lineCount() - 1);
    EXPECT_EQ(sizeChanges, 1);
}

TEST(SQLEditor, LargeTextSnapshots) {
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    const QString text = largeScript(SQLTextView::backgroundLoadLimit + 500'000);
    SQLEditorController controller(text);
    SQLEditor editor(&controller, 12, true, true);
    editor.resize(700, 360);
    editor.show();
    QApplication::processEvents();
    ASSERT_TRUE(editor.textView()->isLoading());
    ASSERT_TRUE(editor.grab().save(QDir(dir).filePath(QStringLiteral("large-text-loading.png"))));
    expectReadableEverywhere(editor, QStringLiteral("SQLEditorViewTests.cpp:1023"));
    ASSERT_TRUE(spinUntil([&] { return !editor.textView()->isLoading(); }));
    controller.select({text.size() - 200, text.size() - 200});
    QApplication::processEvents();
    ASSERT_TRUE(editor.grab().save(QDir(dir).filePath(QStringLiteral("large-text-loaded.png"))));
    expectReadableEverywhere(editor, QStringLiteral("SQLEditorViewTests.cpp:1027"));
}

TEST(SQLTextView, CharactersTheDocumentWouldChangeAreDrawnAsStandInsAndKept) {
    // The document makes a carriage return or a paragraph separator a line break and reads
    // no-break spaces and line separators back otherwise; a file's byte that isn't text has no
    // glyph. Each is drawn as a stand-in while the text holds the character itself, through
    // typing, copy, paste and undo.
    const QString text = QStringLiteral("select 'a\r\nb', 'c\rd', 'e\n\rf',\n  'g\u2029h', "
                                        "'nb\u00a0sp', 'ls\u2028x', 'byte ") +
                         QChar(0xDCFF) + QStringLiteral("';\r\n");
    Fixture f(text);
    SQLTextView& view = *f.view;
    view.setFocus();
    EXPECT_EQ(f.controller.text(), text);
    const QString drawn = view.document()->toPlainText();
    EXPECT_EQ(drawn.count(QChar(0x23CE)), 4) << "each carriage return as ⏎";
    EXPECT_EQ(drawn.count(QChar(0x00B6)), 1) << "the paragraph separator as ¶";
    EXPECT_EQ(drawn.count(QChar::ReplacementCharacter), 1) << "the byte as �";
    EXPECT_EQ(view.document()->blockCount(), text.count(u'\n') + 1) << "only line feeds end lines";
    // Typed right after a stand-in, a character is itself.
    QTextCursor caret = view.textCursor();
    caret.setPosition(int(text.indexOf(u'\r') + 1));
    view.setTextCursor(caret);
    type(&view, QStringLiteral("\u00a0x"));
    QString typed = text;
    typed.insert(text.indexOf(u'\r') + 1, QStringLiteral("\u00a0x"));
    EXPECT_EQ(f.controller.text(), typed);
    view.undo();
    EXPECT_EQ(f.controller.text(), text);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text) << "copied as the text, not as drawn";
    press(&view, Qt::Key_Delete);
    EXPECT_TRUE(f.controller.text().isEmpty());
    view.undo();
    EXPECT_EQ(f.controller.text(), text) << "undo gives the characters back, not their stand-ins";
    view.selectAll();
    view.paste();
    EXPECT_EQ(f.controller.text(), text);
    f.editor->resize(560, 160);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(f.editor->grab().save(dir + QStringLiteral("/editor-stand-ins.png")));
}

} // namespace
} // namespace velto
