// How the structure tab moves: the pending-changes bar comes in from the bottom edge with a
// spring and the refusal banner fades in and out; with Reduce Motion on (its stand-in user
// default) nothing moves and the fades are a short ease-in-out.

#include "Velto/structure/ColumnsSection.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureMotion.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "platform/ReduceMotion.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVariantAnimation>

using namespace velto;
using namespace velto::test;

namespace {

// One round may post events that only the next one handles, such as a layout request after a
// resize, hence several. These calls don't carry out deferred deletes; finish() sends those
// itself.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
    }
}

const QString kKey = QString::fromLatin1(reduceMotionKey);

// Puts the setting for one test and takes it away after.
struct ReduceMotion {
    // An empty optional removes the key, which tests the setting when absent and not when it is
    // false.
    explicit ReduceMotion(std::optional<bool> on) {
        if (on) {
            UserDefaults::standard().set(kKey, *on);
        } else {
            UserDefaults::standard().remove(kKey);
        }
    }
    // Removes the key instead of putting back an earlier value, so two of these must not overlap:
    // the end of one would wipe the setting of the other.
    ~ReduceMotion() { UserDefaults::standard().remove(kKey); }
};

/// A table tab in structure mode over an SQLite table, shown offscreen.
struct MotionTab {
    // The table must exist before the catalog is reloaded, and the model before the view. The
    // closing settle() lets the shown view get its layout, since tests read positions right after
    // this.
    MotionTab() {
        session = sqliteSession(dir.filePath("shop.sqlite"));
        execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT)");
        model = TableTab::make(session, reloadAndFind(*session, "main", "product"),
                               QList<ColumnFilter>{}, 100);
        workspace =
            std::make_unique<WorkspaceModel>(session, QUuid::createUuid(), fixture.environment());
        view = std::make_unique<TableBrowserView>(model, *workspace);
        model->setMode(TableTabModel::Mode::structure);
        view->resize(900, 500);
        view->show();
        settle();
    }
    // Dereferences without a check, which holds because the constructor has put the tab in
    // structure mode.
    StructureView& structure() const { return *view->structureView(); }
    StructureModel& design() const { return *model->structure(); }

    // Members are destroyed in reverse, so the order matters: the view goes first, then the
    // workspace it refers to, and the folder with the database file last.
    QTemporaryDir dir;
    WorkspaceFixture fixture;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<TableBrowserModel> model;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<TableBrowserView> view;
};

// A widget without an effect counts as fully opaque, because the effect is taken off once a fade
// has come to rest.
double opacity(const QWidget& widget) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget.graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Jumps to the end instead of waiting. It has to be Running, since reaching the end is what stops
// it and sets off the cleanup. That cleanup may delete the animation, so the pointer must not be
// used afterwards. A failed ASSERT here leaves this function and not the calling test.
void finish(QVariantAnimation* animation) {
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(animation->duration());
    // processEvents() outside a running event loop leaves deferred deletes waiting, so a widget
    // given to deleteLater() would still exist without this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

} // namespace

TEST(StructureMotion, TimingsFollowTheSetting) {
    {
        ReduceMotion off(std::nullopt);
        EXPECT_FALSE(reduceMotion()) << "off when absent";
        const StructureMotion::Timing spring = StructureMotion::timing(0.25);
        EXPECT_EQ(spring.duration, 366) << "until the spring has settled";
        EXPECT_EQ(spring.curve.type(), QEasingCurve::Custom);
        EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(0), 0);
        EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(1), 1);
        EXPECT_GT(spring.curve.valueForProgress(0.5), 0.9)
            << "critically damped: fast, no overshoot";
        EXPECT_LE(spring.curve.valueForProgress(0.9), 1.0);
        // The duration grows with the response: 366 for 0.25 is 1464 per unit, and 0.2 of that
        // rounds to 293.
        EXPECT_EQ(StructureMotion::timing(0.2).duration, 293);
    }
    ReduceMotion on(true);
    EXPECT_TRUE(reduceMotion());
    // With Reduce Motion on the response no longer counts, so both values give the same 150.
    for (double response : {0.2, 0.25}) {
        const StructureMotion::Timing t = StructureMotion::timing(response);
        EXPECT_EQ(t.duration, 150);
        EXPECT_EQ(t.curve.type(), QEasingCurve::InOutQuad);
    }
}

TEST(StructureMotion, PendingBarMovesInFromTheBottomOrOnlyFades) {
    struct Row {
        const char* name;
        bool reduceMotion;
        int duration;
    };
    const Row rows[] = {{"spring, moving in", false, 366},
                        {"Reduce Motion: a fade alone", true, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the tab is built and removed after it is gone, so the view sees one setting
        // for its whole life.
        ReduceMotion setting(row.reduceMotion);
        MotionTab tab;
        StructureView& view = tab.structure();
        // Any pending change brings up the bar; a rename is the simplest one.
        tab.design().renameTable(QStringLiteral("goods"));
        PendingChangesBar* bar = view.pendingBar();
        ASSERT_NE(bar, nullptr);
        auto* entering = bar->findChild<QVariantAnimation*>();
        ASSERT_NE(entering, nullptr);
        EXPECT_EQ(entering->duration(), row.duration);
        // Taken before the animation is moved on, so it is the place where the bar starts from.
        const QPoint start = bar->pos();
        EXPECT_LT(opacity(*bar), 0.5) << "it fades in";
        finish(entering);
        ASSERT_EQ(view.pendingBar(), bar);
        EXPECT_EQ(bar->graphicsEffect(), nullptr) << "at rest: fully shown, no effect left";
        // QRect::bottom() is the top plus the height minus 1, so 1 is added to compare it with the
        // view's height.
        EXPECT_EQ(bar->geometry().bottom() + 1, view.height()) << "on the bottom edge";
        if (row.reduceMotion) {
            EXPECT_EQ(start, bar->pos()) << "in place at once";
        } else {
            EXPECT_GT(start.y(), bar->pos().y()) << "came up from below";
        }

        // Discarding takes it away the same way; it goes when it has left.
        QPointer<PendingChangesBar> leaving(bar);
        tab.design().discardChanges();
        EXPECT_EQ(view.pendingBar(), nullptr);
        ASSERT_FALSE(leaving.isNull());
        const QPoint before = leaving->pos();
        auto* animation = leaving->findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        // Halfway the bar must be partly faded in both rows of the table, but lower than before
        // only where motion is allowed.
        animation->setCurrentTime(animation->duration() / 2);
        EXPECT_LT(opacity(*leaving), 1.0);
        EXPECT_EQ(leaving->pos().y() > before.y(), !row.reduceMotion);
        finish(animation);
        EXPECT_TRUE(leaving.isNull());
    }
}

TEST(StructureMotion, TheAddButtonRisesAboveThePendingBarWithIt) {
    const struct {
        const char* name;
        bool reduceMotion;
        int duration;
    } rows[] = {{"spring", false, 366}, {"Reduce Motion", true, 150}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReduceMotion setting(row.reduceMotion);
        MotionTab tab;
        ColumnsSection* columns = tab.structure().columnsSection();
        ASSERT_NE(columns, nullptr);
        QPushButton* add = columns->addButton();
        const int rest = add->y();
        EXPECT_EQ(rest, columns->height() - 12 - add->height()) << "12 from the corner";
        tab.design().renameTable(QStringLiteral("goods"));
        // Looked up by its object name, and the same object serves both directions: the pointer is
        // used again for the way down.
        auto* lift = columns->findChild<QVariantAnimation*>(QStringLiteral("addColumnLift"));
        ASSERT_NE(lift, nullptr);
        EXPECT_EQ(lift->duration(), row.duration);
        // Stops halfway to show that the button travels. A jump would already have it at the full
        // inset here.
        lift->setCurrentTime(row.duration / 2);
        EXPECT_LT(add->y(), rest);
        EXPECT_GT(add->y(), rest - ColumnsSection::kBottomInset) << "on its way up";
        lift->setCurrentTime(row.duration);
        EXPECT_EQ(add->y(), rest - ColumnsSection::kBottomInset);

        tab.design().discardChanges();
        lift->setCurrentTime(lift->duration());
        EXPECT_EQ(add->y(), rest) << "back down with the bar";
    }
}

TEST(StructureMotion, RefusalBannerFadesInAndOut) {
    struct Row {
        const char* name;
        bool reduceMotion;
        int duration;
    };
    const Row rows[] = {{"spring", false, 293}, {"Reduce Motion", true, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReduceMotion setting(row.reduceMotion);
        MotionTab tab;
        StructureView& view = tab.structure();
        // Sets the refusal directly, so no refused edit and no pending bar are needed to get the
        // banner.
        tab.design().setRefusal(QStringLiteral("Dropped columns can’t be edited."));
        EditRefusalBanner* banner = view.refusalBanner();
        ASSERT_NE(banner, nullptr);
        auto* entering = banner->findChild<QVariantAnimation*>();
        ASSERT_NE(entering, nullptr);
        EXPECT_EQ(entering->duration(), row.duration);
        EXPECT_LT(opacity(*banner), 0.5);
        finish(entering);
        EXPECT_EQ(banner->graphicsEffect(), nullptr);
        EXPECT_TRUE(banner->isVisible());

        QPointer<EditRefusalBanner> leaving(banner);
        // Clearing the refusal takes the banner from the view immediately, but the widget stays
        // visible until its fade is over.
        tab.design().setRefusal(std::nullopt);
        EXPECT_EQ(view.refusalBanner(), nullptr);
        ASSERT_FALSE(leaving.isNull());
        EXPECT_TRUE(leaving->isVisible()) << "still fading over the tab";
        finish(leaving->findChild<QVariantAnimation*>());
        EXPECT_TRUE(leaving.isNull());
    }
}

TEST(StructureMotion, ALeaveWhileComingInTakesOver) {
    // The entering fade went on setting the effect that the leaving one had replaced.
    ReduceMotion setting(false);
    MotionTab tab;
    StructureView& view = tab.structure();
    tab.design().renameTable(QStringLiteral("goods"));
    QPointer<PendingChangesBar> bar(view.pendingBar());
    ASSERT_FALSE(bar.isNull());
    // Discards while the bar is still coming in, with no finish() between, so the leaving
    // animation has to replace one that is running.
    tab.design().discardChanges();
    const QList<QVariantAnimation*> running = bar->findChildren<QVariantAnimation*>();
    QVariantAnimation* leaving = nullptr;
    // The entering animation may still be a child of the bar, so the running state picks out the
    // right one. Two running at once would both drive the same bar.
    for (QVariantAnimation* animation : running) {
        if (animation->state() == QAbstractAnimation::Running) {
            EXPECT_EQ(leaving, nullptr) << "only one runs";
            leaving = animation;
        }
    }
    // Gives a left-over entering animation the chance to tick and do damage. These rounds must not
    // outlast the leaving animation, because finish() requires it to be still running.
    settle(20);
    finish(leaving);
    EXPECT_TRUE(bar.isNull());
}
