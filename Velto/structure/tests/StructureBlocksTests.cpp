// The structure tab's small views: rows that say new, dropped and failed by their looks,
// their menus, the inline field's commit rules, the list's add button, and the column
// picker's insertion.

#include "Velto/structure/StructureBlocks.h"
#include "Velto/structure/StructurePreview.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/tags/Tag.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

// Searches the row's whole child tree, so a tag nested in an inner layout widget is found too. The
// texts keep the order of the child list, which lets the caller compare which tags exist and their
// sequence at once.
QStringList tagTexts(const QWidget& row) {
    QStringList texts;
    for (const Tag* tag : row.findChildren<Tag*>()) {
        texts.append(tag->text());
    }
    return texts;
}

} // namespace

TEST(ItemRow, NewAndDroppedShowsBothTagsOnTheDroppedBackground) {
    ItemRow::Data data;
    data.title = QStringLiteral("orders_total");
    data.detail = QStringLiteral("CREATE INDEX orders_total ON public.orders (total)");
    data.isNew = true;
    data.isDropped = true;
    // The caller's own tag. The expected list below has it last, so the state tags that the row
    // adds from isNew and isDropped come before the ones handed in.
    data.tags = {{QStringLiteral("BTREE"), Qt::gray}};
    ItemRow row(data);
    row.resize(400, 60);
    EXPECT_EQ(tagTexts(row), (QStringList{QStringLiteral("NEW"), QStringLiteral("WILL BE DROPPED"),
                                          QStringLiteral("BTREE")}));
    // grab() renders the row without a shown window. The image is in device pixels, so the sample
    // point below is worked out from the image's size and not from the row's 400 by 60.
    const QImage image = row.grab().toImage();
    expectReadableEverywhere(row, QStringLiteral("StructureBlocksTests.cpp:50"));
    // At a pixel ratio of 1 and the requested size this is pixel (370, 30), near the right edge at
    // mid-height. Comparing red with green, not with a fixed colour, leaves the tint's exact
    // strength open.
    const QColor inside = image.pixelColor(image.width() - 30, image.height() / 2);
    EXPECT_GT(inside.red(), inside.green()) << "the dropped rule wins: a red tint";
}

TEST(ItemRow, TheMenuCopiesTheDetailAndRepeatsADisabledAction) {
    int performed = 0;
    ItemRow::Data data;
    data.title = QStringLiteral("orders_pkey");
    // A null detail must not remove or disable the copy item: the menu still offers Copy SQL, and
    // triggering it writes an empty text.
    data.detail = QString();
    data.failed = true;
    // The false makes the action unavailable. It stays visible in both places, as a disabled
    // button with its title for a tooltip and as a disabled menu item.
    data.action = ItemRow::Action{QStringLiteral("Drop Index"), QStringLiteral("trash"), false,
                                  [&performed] { ++performed; }};
    ItemRow row(data);
    EXPECT_FALSE(row.actionButton()->isEnabled());
    EXPECT_EQ(row.actionButton()->toolTip(), QStringLiteral("Drop Index"));
    // The caller owns the menu that makeMenu returns. Declared after the row, it is also destroyed
    // before it.
    std::unique_ptr<QMenu> menu(row.makeMenu());
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Copy SQL"));
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->text(), QStringLiteral("Drop Index"));
    EXPECT_FALSE(items[1]->isEnabled());
    // Puts a known text on the clipboard first, since an empty clipboard afterwards would
    // otherwise not prove that the item wrote anything.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    items[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString()) << "an empty detail copies empty";
    EXPECT_EQ(performed, 0);
}

TEST(InlineTextField, ReturnCommitsAlwaysLeavingOnlyAChangeAndEscapeRestores) {
    QWidget window;
    QStringList commits;
    auto* field = new InlineTextField(
        InlineTextField::Axis::horizontal,
        [&commits](const QString& text) { commits.append(text); }, &window);
    // A second focusable widget, so that the field can lose focus to something inside the same
    // window.
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    // Sets the value that later edits are measured against. It reports no commit itself: after
    // Return the list holds exactly one entry.
    field->setValue(QStringLiteral("orders"));
    window.show();
    // The cast is unchecked and relies on the horizontal axis, for which the editor is a
    // QLineEdit.
    auto* line = static_cast<QLineEdit*>(field->editor());
    EXPECT_EQ(field->text(), QStringLiteral("orders"));

    line->setFocus();
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(commits, QStringList{QStringLiteral("orders")}) << "Return on an unchanged text";
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(commits.size(), 1) << "leaving an unchanged field commits nothing";

    line->setFocus();
    line->setText(QStringLiteral("customers"));
    // A value set during an edit leaves the typed text alone but becomes the one Escape goes back
    // to. The field held "orders", shows "customers", and Escape gives "from elsewhere", not
    // "orders".
    field->setValue(QStringLiteral("from elsewhere"));
    EXPECT_EQ(field->text(), QStringLiteral("customers")) << "an edit is never overwritten";
    QTest::keyClick(line, Qt::Key_Escape);
    EXPECT_EQ(field->text(), QStringLiteral("from elsewhere"));
    // Escape also gives up the focus. That must not count as leaving with a change, so the text
    // has to be restored by the time the focus loss is judged, and the commit count stays at 1.
    EXPECT_FALSE(line->hasFocus());
    EXPECT_EQ(commits.size(), 1);

    line->setFocus();
    line->setText(QStringLiteral("invoices"));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(commits.last(), QStringLiteral("invoices"));
}

TEST(ItemList, WithoutAnAddTitleHasNoButtonAndKeepsRowsByKey) {
    ItemList bare(std::nullopt, [] {});
    // Without a title there is no button to disable, and setting a blocker must still be harmless.
    bare.setAddBlocker(QStringLiteral("ignored"));
    EXPECT_EQ(bare.addButton(), nullptr);

    int adds = 0;
    ItemList list(QStringLiteral("Add Index…"), [&adds] { ++adds; });
    list.setAddBlocker(QStringLiteral("The connection is read-only."));
    EXPECT_FALSE(list.addButton()->isEnabled());
    EXPECT_EQ(list.addButton()->toolTip(), QStringLiteral("The connection is read-only."));
    list.setAddBlocker(std::nullopt);
    // click() does nothing on a disabled button, so the count of 1 also proves that clearing the
    // blocker enabled it again.
    list.addButton()->click();
    EXPECT_EQ(adds, 1);

    ItemRow::Data a;
    a.title = QStringLiteral("a");
    ItemRow::Data b;
    b.title = QStringLiteral("b");
    list.setEntries({{QStringLiteral("1"), a}, {QStringLiteral("2"), b}});
    ItemRow* first = list.rows().at(0);
    a.title = QStringLiteral("a2");
    // Key "1" stays and key "2" goes. The surviving row must be the same object with new data, so
    // a pointer to it outlives an update that keeps its key.
    list.setEntries({{QStringLiteral("1"), a}});
    ASSERT_EQ(list.rows().size(), 1);
    EXPECT_EQ(list.rows().at(0), first);
    EXPECT_EQ(first->data().title, QStringLiteral("a2"));
}

TEST(ColumnPicker, AppendsTheQuotedNameAfterTrimmedSpacesAndTabs) {
    struct Row {
        const char* name;
        QString text;
        QString column;
        SQLDialect dialect;
        QString expected;
    };
    // Trailing spaces and tabs are cut before deciding on a comma: "email  " becomes "email" and
    // gets ", created_at", while three spaces become nothing and get the name alone. A line break
    // is not cut. Quotes follow the dialect and appear where the name needs them.
    const QList<Row> rows = {
        {"empty field", "", "id", SQLDialect::postgres, "id"},
        {"two trailing spaces", "email  ", "created_at", SQLDialect::postgres, "email, created_at"},
        {"only spaces", "   ", "id", SQLDialect::postgres, "id"},
        {"line break stays", "email\n", "id", SQLDialect::postgres, "email\n, id"},
        {"reserved word, PostgreSQL", "", "order", SQLDialect::postgres, "\"order\""},
        {"a space, MySQL", "a", "my col", SQLDialect::mysql, "a, `my col`"},
        {"a space, SQL Server", "", "my col", SQLDialect::mssql, "[my col]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ColumnPicker::inserting(row.text, row.column, row.dialect), row.expected);
    }

    QString field = QStringLiteral("a");
    // The picker works on the text through these two functions, one to read and one to write, so
    // the text stays with the caller.
    ColumnPicker picker([&field] { return field; }, [&field](const QString& t) { field = t; });
    picker.setColumns({QStringLiteral("my col")}, SQLDialect::postgres);
    const QList<QPushButton*> buttons = picker.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("my col")) << "the label is the bare name";
    buttons[0]->click();
    // The second click reads what the first wrote: "a", then a, "my col", then the name once more.
    // A column already in the list is not filtered out.
    buttons[0]->click();
    EXPECT_EQ(field, QStringLiteral("a, \"my col\", \"my col\""));
}

TEST(ColumnPicker, OffersTheDraftColumnsThatAreNotDropped) {
    TableDesign design;
    design.columns = {ColumnDesign::make(QUuid::createUuid(), 1, "id", "integer"),
                      ColumnDesign::make(QUuid::createUuid(), 2, "gone", "text"),
                      ColumnDesign::make(QUuid::createUuid(), std::nullopt, "added", "text")};
    design.columns[1].isDropped = true;
    EXPECT_EQ(ColumnPicker::offered(design),
              (QStringList{QStringLiteral("id"), QStringLiteral("added")}));
}

TEST(SQLPreview, ShowsTheStatementAndAnEmptyBoxForNone) {
    SQLPreview preview;
    preview.setStatement(QStringLiteral("CREATE INDEX ON t (a)"), SQLDialect::postgres);
    EXPECT_EQ(preview.sql(), QStringLiteral("CREATE INDEX ON t (a)"));
    // A null statement must clear the earlier one; otherwise the box would go on showing SQL that
    // no longer applies.
    preview.setStatement(QString(), SQLDialect::redis);
    EXPECT_EQ(preview.sql(), QString());
}
