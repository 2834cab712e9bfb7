// The cell inspector over a scripted source: when a draft reaches the source and when it
// must not, Escape, NULL cells, the owner's end-editing notification and the JSON check.

#include "Velto/inspector/CellInspector.h"
#include "Velto/inspector/RowInspector.h"
#include "Velto/inspector/tests/FakeInspectorSource.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"
#include "VeltoUI/grid/GridEditing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Format = CellInspector::ValueFormat;

namespace {

// Builds the catalog entry that tells the inspector what kind of cell it shows. Each test passes
// the type's OID, category letter and name together, such as 25, S and text, and the column's own
// name is the same for all of them.
CatalogColumn typed(OID oid, QChar category, QString name, bool notNull = false) {
    CatalogColumn c;
    c.name = QStringLiteral("c");
    c.typeOID = oid;
    c.typeCategory = category;
    c.typeName = std::move(name);
    c.isNotNull = notNull;
    return c;
}

// Runs the event loop for at least the given time. The body runs before the clock is looked at, so
// the default of 0 still makes one pass, enough for queued focus and show events; a longer time
// keeps going round so that timers can fire.
void settle(int ms = 0) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}

/// A cell inspector over a fake source in a shown window, with a workspace for its links.
struct Inspected {
    // The source gets its session before the inspector is built over it, and the workspace shares
    // that session. The inspector asks for its grid through a closure, so it reads the member at
    // the time of the call. It starts on cell {0, 0}, so a test must fill the source in before
    // constructing this.
    explicit Inspected(FakeInspectorSource& s) : source(s) {
        ConnectionProfile profile = fixture.profile;
        session = DatabaseSession::create(profile, PGConnectionConfig());
        source.sessionRef = session;
        workspace =
            std::make_unique<WorkspaceModel>(session, QUuid::createUuid(), fixture.environment());
        inspector = std::make_unique<CellInspector>(
            source, GridPosition{0, 0}, *workspace, [this] { return grid; }, &fixture.defaults);
        inspector->resize(360, 640);
        inspector->show();
        // A widget reports hasFocus only inside the active window, so without this the check in
        // focusEditor would fail.
        QApplication::setActiveWindow(inspector.get());
        settle();
    }
    // The assertion returns from this helper only, not from the calling test, which goes on with a
    // recorded failure.
    void focusEditor() {
        inspector->editor()->setFocus();
        settle();
        ASSERT_TRUE(inspector->editor()->hasFocus());
    }
    // Takes the focus away without moving to another cell, which separates what losing the focus
    // does from what a change of cell does.
    void leaveEditor() {
        inspector->editor()->clearFocus();
        settle();
    }
    // Keys go in at the text cursor, so a test that wants to replace the text selects all of it
    // first, and one that wants to append moves the cursor to the end.
    void type(const QString& text) { QTest::keyClicks(inspector->editor(), text); }

    WorkspaceFixture fixture;
    FakeInspectorSource& source;
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<WorkspaceModel> workspace;
    // Serves purely as an identity to compare notifications against. It points at the fixture,
    // which is no data source, so nothing may dereference it.
    const GridDataSource* grid = reinterpret_cast<const GridDataSource*>(&fixture);
    // Declared last and so destroyed first, while the workspace, session and fixture it was built
    // from still exist. The source belongs to the test, which has to declare it before this
    // struct.
    std::unique_ptr<CellInspector> inspector;
};

} // namespace

// A value the inspector shows differently from how it is stored (cut short at the cell
// text limit, pretty-printed, as a hex dump) used to go back to the source as shown when
// the editor lost the focus, overwriting the whole stored value with its shortened form.
TEST(CellInspector, AValueIsNeverWrittenBackUnlessTheUserChangedIt) {
    struct Row {
        const char* name;
        CatalogColumn column;
        EditValue value;
        Format format;
    };
    // As many characters as the cell text limit plus an ellipsis, the look of a value that was
    // already shortened before it reached the inspector.
    const QString cut = QString(cellTextBytes, u'x') + QString::fromUtf8("…");
    const Row rows[] = {
        {"a value cut at the cell text limit", typed(25, u'S', "text"), EditValue::fromText(cut),
         Format::automatic},
        {"a value too long to edit", typed(25, u'S', "text"),
         EditValue::fromText(QString(CellInspector::kCharacterLimit + 1, u'y')), Format::automatic},
        {"jsonb shown pretty-printed", typed(3802, u'U', "jsonb"),
         EditValue::fromText(R"({"a":[1,2]})"), Format::automatic},
        {"bytea in automatic format", typed(17, u'U', "bytea"), EditValue::fromText("\\x00ff"),
         Format::automatic},
        {"bytea shown as hex", typed(17, u'U', "bytea"), EditValue::fromText("\\x00ff"),
         Format::hex},
        {"text shown as hex", typed(25, u'S', "text"), EditValue::fromText("ab"), Format::hex},
        {"a NULL cell", typed(25, u'S', "text"), EditValue::null(), Format::automatic},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh source for each row, so a write recorded for one case can't be counted against
        // the next.
        FakeInspectorSource source;
        source.names = {"c", "d"};
        source.columns = {{0, row.column}, {1, typed(25, u'S', "text")}};
        source.values = {{0, row.value}, {1, EditValue::fromText("other")}};
        Inspected shown(source);
        shown.inspector->setFormat(row.format);
        // Some cases show no editor, and focusEditor would fail on a hidden one. Where there is
        // one, it is entered and left with no key pressed, so the loss of focus has nothing to
        // record.
        if (shown.inspector->editor()->isVisible()) {
            shown.focusEditor();
            shown.leaveEditor();
        }
        // From here on come the other moments at which a draft could be handed over: a change of
        // format, a move to the neighbouring cell, the grid's end of editing and the inspector's
        // retirement. None may write, because nothing was typed.
        shown.inspector->setFormat(Format::raw);
        shown.inspector->setFormat(Format::automatic);
        shown.inspector->setInspectedCell({0, 1});
        GridEditing::postGridEndEditing(shown.grid, true);
        shown.inspector->retire({});
        // Stricter than comparing the value below: writing the very same text back would leave the
        // value equal but still add an entry here.
        EXPECT_TRUE(source.writes.isEmpty()) << source.writes.size() << " writes";
        EXPECT_EQ(source.values[0], row.value);
    }
}

TEST(CellInspector, ADraftGoesToItsOwnCellWhenTheFocusMoves) {
    FakeInspectorSource source;
    source.names = {"c", "d"};
    source.columns = {{0, typed(25, u'S', "text")}, {1, typed(25, u'S', "text")}};
    source.values = {{0, EditValue::fromText("ann")}, {1, EditValue::fromText("bob")}};
    Inspected shown(source);
    shown.focusEditor();
    // Puts the typed letters behind the stored text, so "ann" and "ie" make "annie".
    shown.inspector->editor()->moveCursor(QTextCursor::End);
    shown.type("ie");
    EXPECT_EQ(shown.inspector->draft(), "annie");
    EXPECT_TRUE(source.writes.isEmpty()) << "typing never changes the source";
    // The move to column 1 is what hands the draft over. The write must still name column 0, where
    // the typing was done, although the inspector already shows "bob" afterwards.
    shown.inspector->setInspectedCell({0, 1});
    ASSERT_EQ(source.writes.size(), 1);
    EXPECT_EQ(source.writes[0], (FakeInspectorSource::Write{0, 0, QStringLiteral("annie")}));
    EXPECT_EQ(shown.inspector->draft(), "bob");
    EXPECT_EQ(shown.inspector->draftPosition(), (GridPosition{0, 1}));
}

TEST(CellInspector, EscapeBringsTheStartTextBackAndRecordsNothing) {
    FakeInspectorSource source;
    source.columns = {{0, typed(25, u'S', "text")}};
    source.values = {{0, EditValue::fromText("ann")}};
    Inspected shown(source);
    shown.focusEditor();
    shown.type("xyz");
    // Escape also drops the focus, and losing the focus normally records a changed draft. The
    // start text has to be back by then, or "xyz" would reach the source.
    QTest::keyClick(shown.inspector->editor(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(shown.inspector->draft(), "ann");
    EXPECT_EQ(shown.inspector->editor()->toPlainText(), "ann");
    EXPECT_FALSE(shown.inspector->editor()->hasFocus());
    EXPECT_TRUE(source.writes.isEmpty());
}

TEST(CellInspector, ANullCellTakesTypedTextOnCtrlReturn) {
    FakeInspectorSource source;
    source.columns = {{0, typed(25, u'S', "text")}};
    source.values = {{0, EditValue::null()}};
    Inspected shown(source);
    // NULL shows as an empty editor with a placeholder, so the text alone can't tell it from an
    // empty string. That is why leaving it untouched must not record "".
    EXPECT_EQ(shown.inspector->editor()->toPlainText(), "");
    EXPECT_EQ(shown.inspector->editor()->placeholderText(), "NULL");
    shown.focusEditor();
    shown.leaveEditor();
    EXPECT_TRUE(source.writes.isEmpty()) << "focusing and leaving a NULL cell changes nothing";
    shown.focusEditor();
    shown.type("a");
    // Ctrl+Return records the draft without the editor losing the focus first. The key must be
    // swallowed, or the text would become "a" and a line break.
    QTest::keyClick(shown.inspector->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(source.writes.size(), 1);
    EXPECT_EQ(source.writes[0].text, "a");
    EXPECT_EQ(shown.inspector->editor()->toPlainText(), "a") << "no line break typed";
}

// The owner's commit ends editing first; a draft still in the inspector's editor used to
// stay behind, so a quick Ctrl+S committed without it.
TEST(CellInspector, TheOwnersEndEditingCommitsTheDraft) {
    FakeInspectorSource source;
    source.columns = {{0, typed(16, u'B', "bit")}};
    source.values = {{0, EditValue::fromText("1")}};
    Inspected shown(source);
    shown.focusEditor();
    // Selects the "1" so that typing replaces it; otherwise the draft would hold both.
    shown.inspector->editor()->selectAll();
    shown.type("ture");
    // The notification goes to every listener, so the inspector has to compare the grid it names
    // with its own. A null grid doesn't match and the draft stays where it is.
    GridEditing::postGridEndEditing(nullptr, true);
    EXPECT_TRUE(source.writes.isEmpty()) << "another grid's notification";
    GridEditing::postGridEndEditing(shown.grid, true);
    ASSERT_EQ(source.writes.size(), 1);
    EXPECT_EQ(source.writes[0].text, "ture");
    shown.type("!");
    // With false the draft is dropped. "ture!" falls back to "ture", the text recorded a moment
    // ago, and not to the "1" the cell began with.
    GridEditing::postGridEndEditing(shown.grid, false);
    EXPECT_EQ(source.writes.size(), 1) << "dropping ends editing without a write";
    EXPECT_EQ(shown.inspector->draft(), "ture");
}

TEST(CellInspector, ALoneBraceInJSONBIsNotValidJSONAfterAQuarterSecond) {
    FakeInspectorSource source;
    source.columns = {{0, typed(3802, u'U', "jsonb")}};
    source.values = {{0, EditValue::fromText("1")}};
    Inspected shown(source);
    shown.focusEditor();
    shown.inspector->editor()->selectAll();
    shown.type("{");
    EXPECT_FALSE(shown.inspector->liveProblem()) << "not before the delay";
    // Waits the check's own delay plus 150 ms of slack, so the test follows the constant if it
    // changes.
    settle(int(CellInspector::kLiveCheckDelay.count()) + 150);
    EXPECT_EQ(shown.inspector->liveProblem(), "Not valid JSON");
    EXPECT_TRUE(shown.inspector->problemLabel()->isVisible());
    EXPECT_EQ(shown.inspector->problemLabel()->text(), "Not valid JSON");
    shown.inspector->editor()->selectAll();
    shown.type("12");
    settle(int(CellInspector::kLiveCheckDelay.count()) + 150);
    EXPECT_FALSE(shown.inspector->liveProblem()) << "a scalar is valid JSON";
    shown.inspector->editor()->selectAll();
    // Makes the text invalid again, so that the problem's absence below comes from leaving the
    // editor and not from the valid "12".
    shown.type("{");
    settle(int(CellInspector::kLiveCheckDelay.count()) + 150);
    shown.leaveEditor();
    EXPECT_FALSE(shown.inspector->liveProblem()) << "gone once the editor loses the focus";
}

TEST(CellInspector, SetToNullAndCopy) {
    FakeInspectorSource source;
    source.columns = {{0, typed(25, u'S', "text")}};
    source.values = {{0, EditValue::defaultValue()}};
    Inspected shown(source);
    EXPECT_EQ(shown.inspector->editor()->placeholderText(), "DEFAULT");
    shown.inspector->copyValue();
    EXPECT_EQ(QApplication::clipboard()->text(), "DEFAULT");
    shown.inspector->storeNull();
    ASSERT_EQ(source.writes.size(), 1);
    // No text means NULL, which differs from an empty string.
    EXPECT_EQ(source.writes[0].text, std::nullopt);
    // After the refresh the same copy has to give NULL in place of DEFAULT, so it must follow the
    // cell's present value.
    shown.inspector->refresh();
    shown.inspector->copyValue();
    EXPECT_EQ(QApplication::clipboard()->text(), "NULL");
}

TEST(CellInspector, TheFormatsAreOneChoiceOfThreeThatAReadersToggleApplies) {
    // Auto, Raw and Hex were read as check boxes, and only a click chose one.
    FakeInspectorSource source;
    source.names = {"c"};
    source.columns = {{0, typed(25, u'S', "text")}};
    source.values = {{0, EditValue::fromText("abc")}};
    Inspected i(source);
    QList<QAbstractButton*> formats;
    // The format buttons are found by their tooltip, which sets them apart from the inspector's
    // other buttons. Changing that text empties the list, and the count below then stops the test.
    for (QAbstractButton* button : i.inspector->findChildren<QAbstractButton*>()) {
        if (button->toolTip() == u"Format") {
            formats.append(button);
        }
    }
    ASSERT_EQ(formats.size(), 3);
    QAbstractButton* hex = nullptr;
    for (QAbstractButton* button : formats) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::RadioButton) << button->text().toStdString();
        if (button->text() == CellInspector::label(Format::hex)) {
            hex = button;
        }
    }
    ASSERT_TRUE(hex);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(hex);
    ASSERT_TRUE(reader->actionInterface());
    // Runs the first action the button offers to assistive software, with no mouse event involved.
    // The format must change all the same, so it can't depend on a click handler alone.
    reader->actionInterface()->doAction(reader->actionInterface()->actionNames().front());
    settle();
    EXPECT_EQ(i.inspector->format(), Format::hex);
}
