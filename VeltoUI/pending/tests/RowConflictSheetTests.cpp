/*
 * Checks the sheet that asks what to do when a row changed or vanished before the user's change to
 * it was saved. Every test starts from one sample conflict and varies it: without `current` the
 * row can't be shown as it is now, and without edits there is nothing of the user's to compare.
 * The sheet and its warning work column by column from the loaded values, the current ones and the
 * edits. A choice is followed into the fake model's `used` and `kept` lists. One test switches the
 * palette of the whole application and has to put it back.
 */
#include "VeltoUI/pending/RowConflictSheet.h"

#include "VeltoUI/pending/tests/FakePendingModel.h"
#include "VeltoUI/pending/tests/PendingViewTestSupport.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace velto {
namespace {

using test::FakePendingModel;

/// id, name, email, city; someone else changed email and city; the user edited name and
/// city.
RowConflict changedRow() {
    RowConflict conflict;
    conflict.row = 4;
    // The order matters: the tests compare the sheet's columns as ordered lists, and showing all
    // of them must give exactly this one.
    conflict.columns = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("email"),
                        QStringLiteral("city")};
    conflict.loaded = {{QStringLiteral("id"), QStringLiteral("5")},
                       {QStringLiteral("name"), QStringLiteral("Ada")},
                       {QStringLiteral("email"), std::nullopt},
                       {QStringLiteral("city"), QStringLiteral("Oslo")}};
    // email goes from NULL to an empty text, a difference that is easily lost but has to count as
    // a change. city has a line break, for the test of the one-line preview.
    conflict.current = LoadedValues{{QStringLiteral("id"), QStringLiteral("5")},
                                    {QStringLiteral("name"), QStringLiteral("Ada")},
                                    {QStringLiteral("email"), QString()},
                                    {QStringLiteral("city"), QStringLiteral("Bergen\nNorway")}};
    // The edit to city sets the column's default and so has no text of its own; it still has to
    // count as the user's change.
    conflict.edits = {{QStringLiteral("name"), EditValue::fromText("Ada L.")},
                      {QStringLiteral("city"), EditValue::defaultValue()}};
    return conflict;
}

// Keeps the sheet's order, so comparing the whole list tests which buttons there are as well as
// their places.
QStringList buttonTitles(const RowConflictSheet& sheet) {
    QStringList titles;
    for (QPushButton* button : sheet.buttons()) {
        titles.append(button->text());
    }
    return titles;
}

// The engine matters because the end of the subtitle depends on it.
std::shared_ptr<FakePendingModel> resolver(DatabaseEngine engine = DatabaseEngine::postgres) {
    auto model = std::make_shared<FakePendingModel>();
    model->setSession(test::offlineSession(engine));
    return model;
}

// Runs four conflicts through the same checks. Only email and city are named as changed, since id
// (5) and name (Ada) are the same in `loaded` and `current`; the user's own edit to name isn't
// someone else's change.
TEST(RowConflictSheet, CasesGiveTheirTitleSubtitleTableAndButtons) {
    RowConflict deletion = changedRow();
    deletion.isDeletion = true;
    // A deletion has no edits, which is why its expected table lacks the "Yours" column.
    deletion.edits.clear();
    RowConflict gone = deletion;
    // Without current values there is nothing to compare, so both cases that lack them expect no
    // headers, and Discard My Changes as the only choice besides Cancel.
    gone.current.reset();
    RowConflict noKey = changedRow();
    noKey.current.reset();
    noKey.withoutKey = true;
    const QString nothing = QStringLiteral(" Nothing was saved.");
    struct Row {
        const char* name;
        RowConflict conflict;
        QString title;
        QString subtitle;
        QStringList headers;
        QStringList buttons;
        int defaultButton; ///< -1: none
    };
    const Row rows[] = {
        {"a changed row",
         changedRow(),
         QStringLiteral("This row changed since you loaded it"),
         QStringLiteral("Someone saved changes to email and city after you loaded it.") + nothing,
         {QStringLiteral("Column"), QStringLiteral("When loaded"), QStringLiteral("Now"),
          QStringLiteral("Yours")},
         {QStringLiteral("Cancel"), QStringLiteral("Use Theirs"),
          QStringLiteral("Keep My Changes")},
         2},
        {"a deletion of a changed row",
         deletion,
         QStringLiteral("This row changed before your delete"),
         QStringLiteral("Someone saved changes to email and city after you loaded it.") + nothing,
         {QStringLiteral("Column"), QStringLiteral("When loaded"), QStringLiteral("Now")},
         {QStringLiteral("Cancel"), QStringLiteral("Keep Row"), QStringLiteral("Delete Anyway")},
         2},
        {"a deletion of a row that is gone",
         gone,
         QStringLiteral("This row is gone"),
         QStringLiteral("It was deleted, or its key was changed, after you loaded it.") + nothing,
         {},
         {QStringLiteral("Cancel"), QStringLiteral("Discard My Changes")},
         -1},
        {"a table without a key",
         noKey,
         QStringLiteral("This row changed or is gone"),
         QStringLiteral("Someone changed or deleted it after you loaded it. The table has no "
                        "key, so its new version can’t be found to show here: reload to see the "
                        "table as it is now.") +
             nothing,
         {},
         {QStringLiteral("Cancel"), QStringLiteral("Discard My Changes")},
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RowConflictSheet sheet(row.conflict, resolver());
        EXPECT_EQ(sheet.titleText(), row.title);
        EXPECT_EQ(sheet.subtitleText(), row.subtitle);
        EXPECT_EQ(sheet.headerTitles(), row.headers);
        EXPECT_EQ(buttonTitles(sheet), row.buttons);
        // Looks at every button, so a second default would fail too. With -1 no index matches:
        // where the only action is to discard the user's work, Return must not have a default to
        // press.
        for (int i = 0; i < sheet.buttons().size(); ++i) {
            EXPECT_EQ(sheet.buttons()[i]->isDefault(), i == row.defaultButton) << i;
        }
        // The box that shows all columns exists only together with the table, which needs the
        // row's current values.
        EXPECT_EQ(bool(sheet.showAllBox()), row.conflict.current.has_value());
        EXPECT_FALSE(sheet.showsAll());
        // Uses the size the sheet asks for itself, so the check finds text that this size would
        // cut off.
        sheet.resize(sheet.sizeHint());
        sheet.show();
        QApplication::processEvents();
        test::expectReadableEverywhere(sheet, QString::fromLatin1(row.name));
    }
}

// id is left out because it was neither changed nor edited. name is listed for its edit, email for
// the change and city for both.
TEST(RowConflictSheet, ListsChangedAndEditedColumnsUntilAllAreAsked) {
    RowConflictSheet sheet(changedRow(), resolver());
    // NULL loaded and empty text now counts as a change.
    EXPECT_EQ(sheet.shownColumns(), (QStringList{QStringLiteral("name"), QStringLiteral("email"),
                                                 QStringLiteral("city")}));
    sheet.showAllBox()->setChecked(true);
    EXPECT_EQ(sheet.shownColumns(), changedRow().columns);
    // Only city is on both sides: name was edited but is still Ada in the table, and email was
    // changed but not edited.
    EXPECT_EQ(RowConflictSheet::warning(changedRow()),
              QStringLiteral("You both changed city. Keeping your changes replaces theirs."));
    sheet.resize(sheet.sizeHint());
    sheet.show();
    QApplication::processEvents();
    EXPECT_TRUE(test::saveSnapshot(sheet, QStringLiteral("row-conflict-sheet")));
    test::expectReadableEverywhere(sheet, QStringLiteral("row conflict sheet"));

    // A value with a line break shows its one-line preview; the tooltip holds all of it.
    bool preview = false;
    // The label is found by its tooltip because its text is shortened. `preview` starts as false,
    // so a missing label fails the test as well.
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        if (label->toolTip() == QStringLiteral("Bergen\nNorway")) {
            preview = !label->text().contains(QLatin1Char('\n'));
        }
    }
    EXPECT_TRUE(preview);
}

TEST(RowConflictSheet, TheTableFollowsTheAppearance) {
    // The table kept the light fill it was built with under the dark appearance, and its
    // values a grey made from the light text colour.
    RowConflictSheet sheet(changedRow(), resolver());
    sheet.resize(sheet.sizeHint());
    sheet.show();
    QApplication::processEvents();
    auto* table = sheet.findChild<QScrollArea*>();
    ASSERT_TRUE(table);
    // Right of the columns, inside the rounded corners: the fill alone.
    const auto fillOf = [&] {
        // The point is in logical pixels but the grabbed image is in device pixels, so it is
        // multiplied by the ratio: at 2, a point at x = 100 is read at x = 200.
        const QPoint at(table->width() - 14, table->height() / 2);
        return table->grab().toImage().pixelColor(at * table->devicePixelRatioF());
    };
    // A copy, not a reference, because the application's palette is replaced below and this one is
    // needed to restore it.
    const QPalette light = QApplication::palette();
    EXPECT_EQ(fillOf(), light.color(QPalette::AlternateBase));
    // The sheet is already open, so this tests that it follows the switch and not just that it is
    // built in the right colours.
    Palette::applyToApp(Palette::darkAppearance());
    QApplication::processEvents();
    EXPECT_EQ(fillOf(), QApplication::palette().color(QPalette::AlternateBase));
    // A plain value is in the text colour of the appearance, not the light one made readable.
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // Oslo is the loaded city, found by its tooltip like the preview above.
        if (label->toolTip() == QStringLiteral("Oslo")) {
            EXPECT_EQ(label->palette().color(label->foregroundRole()),
                      QApplication::palette().color(QPalette::WindowText));
        }
    }
    // The palette belongs to the application, which later tests in the same process share. The one
    // assertion that can leave this test early comes before the switch, so this line is still
    // reached when a colour is wrong.
    Palette::applyToApp(light);
}

// A column counts when its current value differs from the loaded one and it has an edit. city went
// from Oslo to Rome while the edit says Oslo: it is named although the edit equals the loaded
// value, because keeping it would still replace Rome. email has neither a change nor an edit.
TEST(RowConflictSheet, WarningNamesTheColumnsBothChanged) {
    RowConflict conflict = changedRow();
    conflict.current = LoadedValues{{QStringLiteral("id"), QStringLiteral("6")},
                                    {QStringLiteral("name"), QStringLiteral("Bo")},
                                    {QStringLiteral("email"), std::nullopt},
                                    {QStringLiteral("city"), QStringLiteral("Rome")}};
    conflict.edits = {{QStringLiteral("id"), EditValue::fromText("7")},
                      {QStringLiteral("name"), EditValue::null()},
                      {QStringLiteral("city"), EditValue::fromText("Oslo")}};
    EXPECT_EQ(RowConflictSheet::warning(conflict),
              QStringLiteral("You both changed id, name and city. Keeping your changes replaces "
                             "theirs."));
    // With id gone, two names are left, which are joined by "and" without a comma.
    conflict.edits.remove(QStringLiteral("id"));
    EXPECT_EQ(RowConflictSheet::warning(conflict),
              QStringLiteral("You both changed name and city. Keeping your changes replaces "
                             "theirs."));
    conflict.edits.clear();
    // Without edits nothing can be replaced, and the result is no warning at all, not an empty
    // text.
    EXPECT_EQ(RowConflictSheet::warning(conflict), std::nullopt);
}

TEST(RowConflictSheet, AnUnchangedRowIsItAndListsOnlyTheEditedColumns) {
    RowConflict conflict = changedRow();
    // No column differs now, so the subtitle has none to name and says "it" instead. The table is
    // left with the columns the user edited.
    conflict.current = conflict.loaded;
    RowConflictSheet sheet(conflict, resolver());
    EXPECT_EQ(
        sheet.subtitleText(),
        QStringLiteral("Someone saved changes to it after you loaded it. Nothing was saved."));
    EXPECT_EQ(sheet.shownColumns(), (QStringList{QStringLiteral("name"), QStringLiteral("city")}));
    EXPECT_EQ(RowConflictSheet::warning(conflict), std::nullopt);
}

TEST(RowConflictSheet, OneByOneEnginesSayTheLaterChangesWerentSaved) {
    // Goes through all the engines, so one added later is tested too, and is expected to save
    // nothing unless it is also named in `oneByOne`.
    for (DatabaseEngine engine : DatabaseEngine::allCases()) {
        SCOPED_TRACE(engine.displayName().toStdString());
        RowConflictSheet sheet(changedRow(), resolver(engine));
        // These two apply changes one after another, so the ones before the conflict stay saved
        // and "Nothing was saved" would be untrue.
        const bool oneByOne = engine == DatabaseEngine::mongodb || engine == DatabaseEngine::redis;
        EXPECT_TRUE(sheet.subtitleText().endsWith(
            oneByOne ? QStringLiteral(" Your change to it, and the ones after it, weren’t saved.")
                     : QStringLiteral(" Nothing was saved.")));
    }
}

TEST(RowConflictSheet, ButtonsResolveThroughTheModelAndCancelKeepsTheConflict) {
    auto model = resolver();
    // Built once and given to every sheet, because the checks below compare its id with the one
    // that reached the model.
    const RowConflict conflict = changedRow();
    {
        RowConflictSheet sheet(conflict, model);
        // The buttons are picked by index, in the order the cases above expect: 0 is Cancel, 1 Use
        // Theirs and 2 Keep My Changes. Cancel must leave both lists empty.
        sheet.buttons()[0]->click();
        EXPECT_TRUE(model->kept.isEmpty());
        EXPECT_TRUE(model->used.isEmpty());
    }
    {
        // A new sheet for each choice, but the same model: its lists keep growing across the
        // blocks, so each block checks the list that its own button fills.
        RowConflictSheet sheet(conflict, model);
        sheet.buttons()[1]->click();
        ASSERT_EQ(model->used.size(), 1);
        EXPECT_EQ(model->used[0].id, conflict.id);
    }
    {
        RowConflictSheet sheet(conflict, model);
        sheet.show();
        // Return presses the default, Keep My Changes: it re-bases and commits again, and the
        // commit passes through the host's production check.
        QTest::keyClick(&sheet, Qt::Key_Return);
        ASSERT_EQ(model->kept.size(), 1);
        EXPECT_EQ(model->kept[0].id, conflict.id);
    }
}

} // namespace
} // namespace velto
