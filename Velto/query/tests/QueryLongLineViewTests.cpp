// A query tab whose text holds a line too long to lay out in one frame: it opens read-only,
// runs, copies and closes like any other tab, and opens for editing when asked.

#include "Velto/query/QueryEditorView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"

#include "VeltoUI/editor/LongTextView.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(QueryLongLineView, ARestoredLongLineRunsCopiesAndClosesWhileReadOnly) {
    // Fault: a restored tab with a line of megabytes froze the window at every launch.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    const QString value(SQLTextView::longLineLimit + 5'000, u'x');
    const QString text =
        QStringLiteral("SELECT length('") + value + QStringLiteral("') AS n;\nSELECT 2 AS two;");
    auto model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session,
                                                    QStringLiteral("Query 1"), text);
    ViewStores stores;
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* view = new QueryEditorView(*model, stores.environment());
    layout->addWidget(view);
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    LongTextView* shown = view->editor()->longTextView();
    ASSERT_NE(shown, nullptr) << "the text opens read-only";
    EXPECT_EQ(view->editor()->textView(), nullptr);
    EXPECT_TRUE(view->editor()->editAnywayButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return shown->hasFocus(); })) << "the text view takes the focus";

    // Run Statement takes the statement at the caret, Run All both.
    model->run(false);
    awaitRun(*model);
    ASSERT_EQ(statusNames(model->runs()), QStringList{"done"});
    EXPECT_EQ(model->runs()[0]->valueText(0, 0), QString::number(value.size()));
    model->run(true);
    awaitRun(*model);
    EXPECT_EQ(statusNames(model->runs()), (QStringList{"done", "done"}));

    // Select All and Copy hand the whole text out.
    shown->selectAll();
    shown->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    // Closing the tab while read-only keeps the text in the model.
    window.reset();
    EXPECT_EQ(model->editor().textView(), nullptr);
    EXPECT_EQ(model->editor().text(), text);
    session->disconnect();
}

TEST(QueryLongLineView, EditAnywayOpensTheTextForEditing) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    const QString text = QStringLiteral("SELECT '") +
                         QString(SQLTextView::longLineLimit + 1, u'y') + QStringLiteral("';");
    auto model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session,
                                                    QStringLiteral("Query 1"), text);
    ViewStores stores;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QueryEditorView(*model, stores.environment());
    layout->addWidget(view);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(view->editor()->longTextView(), nullptr);
    view->editor()->editAnywayButton()->click();
    SQLTextView* editor = view->editor()->textView();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(view->editor()->longTextView(), nullptr);
    EXPECT_EQ(model->editor().textView(), editor);
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, " -- edited");
    EXPECT_EQ(model->editor().text(), text + QStringLiteral(" -- edited"));
    session->disconnect();
}
