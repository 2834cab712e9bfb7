// Choices as a screen reader and the keys make them, in this process with the program's own
// scenes on the Music Store sample: the connection popover's Commit, the toolbar's Data |
// Structure and the diagram's All Columns | Keys Only apply a reader's toggle as they apply a
// click, read as one choice of several, and Tab lands on the chosen segment.
// Snapshots: snapshots/app/reader-*.png.

#include "Velto/app/AppModel.h"
#include "Velto/diagram/DiagramModel.h"
#include "Velto/diagram/DiagramView.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "testsupport/ReaderAction.h"
#include "testsupport/ViewCheck.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::App;
using velto::test::readerToggles;
using velto::test::waitUntil;

namespace {

void saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(dir);
    widget.grab().save(dir + QStringLiteral("/reader-") + name + QStringLiteral(".png"));
}

SegmentButton* segmentNamed(QWidget& root, const QString& text) {
    for (SegmentButton* b : root.findChildren<SegmentButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

/// Only the check of choices that follow a click and not their state.
QStringList choiceFaults(QWidget& root) {
    test::ViewCheckOptions options;
    options.fit = options.fonts = options.contrast = options.names = options.covers = false;
    options.items = options.selections = false;
    return test::viewFaults(root, options);
}

/// Tab from `from` until the keys reach one of `group`; that one, or none within 40 steps.
QWidget* tabInto(QWidget& from, const QList<QWidget*>& group) {
    from.setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) {
            return nullptr;
        }
        QTest::keyClick(focus, Qt::Key_Tab);
        if (group.contains(QApplication::focusWidget())) {
            return QApplication::focusWidget();
        }
    }
    return nullptr;
}

bool isRadio(QWidget& widget) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&widget);
    return reader && reader->role() == QAccessible::RadioButton;
}

} // namespace

// Mended: a reader's toggle of Commit "Manually" returned success while the popover still
// showed "Automatically" and the next update committed at once; and Tab landed on the
// unchecked segment, so the first arrow only moved the focus.
TEST(VeltoReader, TheConnectionPopoversCommitAppliesAReadersToggleAndTabLandsOnTheChoice) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    ConnectionCapsule* capsule = view->toolbar()->capsule();
    capsule->setShowDetails(true);
    ASSERT_TRUE(waitUntil([&] { return capsule->details() && capsule->details()->isVisible(); }));
    QWidget* details = capsule->details();
    SegmentButton* automatic = segmentNamed(*details, QStringLiteral("Automatically"));
    SegmentButton* manual = segmentNamed(*details, QStringLiteral("Manually"));
    ASSERT_TRUE(automatic && manual);
    EXPECT_TRUE(isRadio(*manual)) << "one choice of two, not a check box";
    EXPECT_TRUE(choiceFaults(*details).isEmpty())
        << choiceFaults(*details).join('\n').toStdString();
    ASSERT_FALSE(window->session()->manualCommit());
    ASSERT_TRUE(automatic->isChecked());

    details->activateWindow();
    QApplication::setActiveWindow(details->window());
    QWidget* landed = tabInto(*details, {automatic, manual});
    EXPECT_EQ(landed, automatic) << "Tab lands on the chosen segment";

    ASSERT_TRUE(readerToggles(*manual));
    EXPECT_TRUE(manual->isChecked());
    EXPECT_TRUE(window->session()->manualCommit()) << "the reader's choice applies";
    if (landed) {
        EXPECT_EQ(QApplication::focusWidget(), manual) << "the keys follow the choice";
    }
    saveSnapshot(*details, "commit-manually");
    // Back by the keys: the first arrow moves the choice.
    QTest::keyClick(manual, Qt::Key_Left);
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_FALSE(window->session()->manualCommit());
    capsule->setShowDetails(false);
}

// Mended: the toolbar's Data | Structure and the diagram's All Columns | Keys Only drew a
// reader's choice and left the view as it was.
TEST(VeltoReader, DataStructureAndTheDiagramsDetailApplyAReadersToggle) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    ASSERT_TRUE(genres);
    auto table = window->workspace()->openTable(*genres, true);
    ASSERT_TRUE(table);
    QWidget* modes = view->toolbar()->item(QStringLiteral("modes"));
    ASSERT_TRUE(modes);
    ASSERT_TRUE(waitUntil([&] { return modes->isVisible(); }));
    SegmentButton* structure = segmentNamed(*modes, QStringLiteral("Structure"));
    ASSERT_TRUE(structure);
    EXPECT_TRUE(isRadio(*structure));
    EXPECT_TRUE(choiceFaults(*view).isEmpty()) << choiceFaults(*view).join('\n').toStdString();
    ASSERT_TRUE(readerToggles(*structure));
    EXPECT_EQ(table->mode(), TableTabModel::Mode::structure);
    ASSERT_TRUE(waitUntil([&] { return structure->isChecked(); }));
    saveSnapshot(*view->toolbar(), "structure");

    auto diagram = window->workspace()->openDiagram();
    ASSERT_TRUE(diagram);
    DiagramView* drawn = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (DiagramView* v : window->findChildren<DiagramView*>()) {
            if (v->isVisible()) {
                drawn = v;
            }
        }
        return drawn != nullptr;
    }));
    SegmentButton* keys = segmentNamed(*drawn, QStringLiteral("Keys Only"));
    ASSERT_TRUE(keys);
    EXPECT_TRUE(isRadio(*keys));
    EXPECT_TRUE(choiceFaults(*drawn).isEmpty()) << choiceFaults(*drawn).join('\n').toStdString();
    ASSERT_TRUE(readerToggles(*keys));
    EXPECT_EQ(diagram->detail(), DiagramModel::Detail::keys);
    saveSnapshot(*drawn, "keys-only");
}

// Mended: the tab strip's filler and each Structure section's scroll area were nameless Tab
// stops, and the workspace's tabs read as fillers rather than page tabs.
TEST(VeltoReader, TabsReadAsPageTabsAndNoTabStopIsNameless) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    const auto albums = window->session()->catalog()->relationNamed("main", "albums");
    ASSERT_TRUE(genres && albums);
    auto first = window->workspace()->openTable(*genres, true);
    auto second = window->workspace()->openTable(*albums, true);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(waitUntil([&] { return view->tabStrip()->chips().size() == 2; }));
    TabChip* chip = view->tabStrip()->chips().first();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(chip);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::PageTab);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(reader->state().selected) << "the second tab shows";
    ASSERT_TRUE(reader->actionInterface());
    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return chip->isSelected(); }));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(chip)->state().selected);

    second->setMode(TableTabModel::Mode::structure);
    window->workspace()->setSelectedTabID(window->workspace()->tabs().back()->id());
    QTest::qWait(200);
    // Every scroll area the keys stop at in the window has a name to read.
    QStringList nameless;
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (area->isVisible() && area->isEnabled() && (area->focusPolicy() & Qt::TabFocus)) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
            if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty()) {
                nameless << QString::fromLatin1(area->metaObject()->className()) + u' ' +
                                area->objectName();
            }
        }
    }
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join(", ").toStdString();
    saveSnapshot(*window, "structure-tab");
}

// Mended: going back to a table tab left on Structure put the keys in "Add a comment"
// rather than where the user left them.
TEST(VeltoReader, GoingBackToATabLeftOnStructureFindsTheKeysWhereTheUserLeftThem) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    const auto albums = window->session()->catalog()->relationNamed("main", "albums");
    ASSERT_TRUE(genres && albums);
    auto table = window->workspace()->openTable(*genres, true);
    ASSERT_TRUE(table);
    const QUuid first = window->workspace()->tabs().back()->id();
    table->setMode(TableTabModel::Mode::structure);
    // The keys on the structure's last control, as Tab or a click leaves them.
    QWidget* grid = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QWidget* page = view->contentPage();
        if (!page || table->mode() != TableTabModel::Mode::structure) {
            return false;
        }
        grid = nullptr;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                grid = w;
            }
        }
        return grid != nullptr;
    }));
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(grid->hasFocus());
    window->workspace()->openTable(*albums, true);
    ASSERT_TRUE(waitUntil([&] { return !grid->isVisible(); }));
    window->workspace()->setSelectedTabID(first);
    EXPECT_TRUE(waitUntil([&] { return grid->hasFocus(); }))
        << "the keys are in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
}
