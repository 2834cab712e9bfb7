// The small shared controls: the flow layout's sizes and places, chips, the banner band's
// room and the transient notice's lifetime.

#include "VeltoUI/controls/BannerBand.h"
#include "VeltoUI/controls/Chip.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/controls/TransientNotice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace std::chrono_literals;

namespace {

// A child of a fixed ideal size.
class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {}
    // Layouts ask a widget for its sizeHint(), so this fixed answer makes the expected geometry
    // independent of style and font.
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

TransientNotice::Content content(const char* message, bool isError) {
    // Each call makes a new id, so two notices count as different even with equal text; the
    // restart of the lifetime depends on that.
    return {QUuid::createUuid(), QString::fromUtf8(message), isError};
}

// Turns the event loop until `done` or the time is up; whether it is done.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before each turn and once more after the loop, so one met during the
    // last turn still counts. With a condition that is always false this is a plain wait that
    // keeps timers running.
    while (!done() && timer.elapsed() < limit.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

} // namespace

// A child joins a row while the row's width, the spacing and the child's width stay within the
// limit. With spacing 6 and limit 100, 47 + 6 + 47 = 100 stays, while 47 + 6 + 48 = 101 wraps. For
// 60, 40 and 30, 60 + 6 + 40 = 106 wraps, the second row is 40 + 6 + 30 = 76 wide, and the height
// is 20 + 6 + 20 = 46.
TEST(FlowLayout, SizesFollowTheRowRules) {
    struct Row {
        const char* name;
        QList<QSize> children;
        int spacing;
        // Without a value there is no limit and nothing wraps: 60 + 6 + 40 + 6 + 30 = 142, as tall
        // as the tallest child, 30.
        std::optional<int> width;
        QSize expected;
    } table[] = {
        {"no children", {}, 6, 100, QSize(0, 0)},
        {"no width: one row",
         {QSize(60, 20), QSize(40, 30), QSize(30, 10)},
         6,
         std::nullopt,
         QSize(142, 30)},
        {"60 alone, then 40 and 30",
         {QSize(60, 20), QSize(40, 20), QSize(30, 20)},
         6,
         100,
         QSize(76, 46)},
        {"ending exactly at the width stays",
         {QSize(47, 20), QSize(47, 20)},
         6,
         100,
         QSize(100, 20)},
        {"one past the width wraps", {QSize(47, 20), QSize(48, 20)}, 6, 100, QSize(48, 46)},
        {"too wide alone overflows, width capped", {QSize(150, 20)}, 6, 100, QSize(100, 20)},
        {"too wide after another takes a row of its own",
         {QSize(10, 12), QSize(150, 20), QSize(10, 5)},
         4,
         100,
         QSize(100, 12 + 4 + 20 + 4 + 5)},
        {"rows as tall as their tallest",
         {QSize(50, 10), QSize(50, 30), QSize(50, 8)},
         0,
         100,
         QSize(100, 38)},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        QWidget host;
        auto* flow = new FlowLayout(row.spacing, &host);
        for (const QSize& size : row.children) {
            flow->addWidget(new Box(size, &host));
        }
        // The size is asked for directly, so the host needs neither showing nor an event loop
        // turn.
        EXPECT_EQ(flow->sizeThatFits(row.width), row.expected);
    }
}

TEST(FlowLayout, PlacesFromTheBoundsOriginAlignedTopLeading) {
    QWidget host;
    auto* flow = new FlowLayout(6, &host);
    for (QSize size : {QSize(60, 20), QSize(40, 10), QSize(30, 20)}) {
        flow->addWidget(new Box(size, &host));
    }
    // The second row starts at 5 + 20 + 6 = 31 and its second child at 10 + 40 + 6 = 56. The child
    // 10 high stays at the top of its row of 20 instead of being centred.
    EXPECT_EQ(flow->placements(QRect(10, 5, 100, 200)),
              QList<QRect>({QRect(10, 5, 60, 20), QRect(10, 31, 40, 10), QRect(56, 31, 30, 20)}));
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(100), 46);
}

TEST(Chip, RemoveButtonOnlyWhenRemovableAndHelpFallsBackToTitle) {
    int removed = 0;
    // This chip gets a callback as well, so it is the flag that decides whether there is a button.
    Chip plain("readers", std::nullopt, false, [&] { ++removed; });
    EXPECT_FALSE(plain.removeButton());
    EXPECT_EQ(plain.toolTip(), "readers");
    EXPECT_EQ(plain.layout()->contentsMargins(), QMargins(10, 4, 6, 4));
    Chip removable("pg_monitor", QString("Read monitoring views and functions"), true,
                   [&] { ++removed; });
    ASSERT_TRUE(removable.removeButton());
    EXPECT_EQ(removable.toolTip(), "Read monitoring views and functions");
    EXPECT_EQ(removable.removeButton()->toolTip(), "Remove from pg_monitor");
    EXPECT_EQ(removable.removeButton()->accessibleName(), "Remove from pg_monitor");
    removable.removeButton()->click();
    EXPECT_EQ(removed, 1);
}

TEST(TransientNotice, SuccessClearsItselfErrorStaysNewNoticeRestarts) {
    // Stands for the host's state: the notice's getter reads it, and its clear empties it through
    // set(), which calls sync() again.
    std::optional<TransientNotice::Content> bound;
    QWidget host;
    // Declared ahead of set() because the two need each other: set() calls the notice, and the
    // notice's clear calls set(). The capture by reference sees the pointer assigned below, so
    // set() must not run before that.
    TransientNotice* notice = nullptr;
    auto set = [&](std::optional<TransientNotice::Content> n) {
        bound = std::move(n);
        notice->sync();
    };
    notice = new TransientNotice([&] { return bound; }, [&] { set(std::nullopt); }, &host, 400ms);
    host.show();
    EXPECT_TRUE(notice->isHidden());

    set(content("Created alice.", false));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->symbol(), "checkmark.circle.fill");
    EXPECT_TRUE(spinUntil([&] { return !bound; }, 2s));
    EXPECT_TRUE(notice->isHidden());

    set(content("role exists", true));
    EXPECT_EQ(notice->symbol(), "exclamationmark.triangle.fill");
    // 700 ms is well past the 400 ms lifetime, so an error that was timed like a success would be
    // gone by now.
    EXPECT_FALSE(spinUntil([&] { return !bound; }, 700ms));
    notice->dismissButton()->click();
    EXPECT_FALSE(bound);

    // A second success notice 250 ms into the first stays its own full lifetime.
    set(content("one", false));
    spinUntil([] { return false; }, 250ms);
    const TransientNotice::Content second = content("two", false);
    set(second);
    // 500 ms have now passed since the first notice, beyond its 400 ms, but only 250 ms since the
    // second. A timer still running for the first would have cleared the second.
    spinUntil([] { return false; }, 250ms);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->id, second.id);
    EXPECT_TRUE(spinUntil([&] { return !bound; }, 2s));

    // Leaving the screen takes a shown success notice with it.
    set(content("three", false));
    host.hide();
    // Checked without turning the event loop, so the clearing must happen during hide() itself and
    // can't come from the timer.
    EXPECT_FALSE(bound);
}

// A page's banners take a band of their own; the page below stays put as they come and go.
TEST(BannerBand, KeepsItsRoomAndTheTallestUntilShownAgain) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // With no margins or spacing in the column, the y of the widget below equals the band's
    // height.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* band = new BannerBand(&page, QMargins(0, 10, 0, 0));
    // Only measured to reserve the room and never added to the band, so it can live on the stack
    // without a parent.
    const Box line(QSize(200, 30), nullptr);
    band->reserveFor(line);
    column->addWidget(band);
    auto* below = new Box(QSize(300, 100), &page);
    column->addWidget(below);
    // Takes up the spare height of the page, so the band isn't stretched and the positions stay
    // exact.
    column->addStretch(1);
    page.resize(400, 300);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(band->reserved(), 30);
    const int rest = below->y();
    // The band's top margin of 10 plus the reserved 30.
    EXPECT_EQ(rest, 40) << "room for one banner, empty";

    // The steps run on one band and build on each other. Two banners need 10 + 30 + 30, which
    // leaves 8 of the 78 for the gap between them; the last step removes both and still expects
    // 78.
    struct Step {
        const char* name;
        QList<QSize> banners;
        int expected;
    } steps[] = {
        {"one banner fits the room", {QSize(200, 30)}, 40},
        {"two widen the band", {QSize(200, 30), QSize(200, 30)}, 78},
        {"the tallest is kept while shown", {}, 78},
    };
    QList<QWidget*> shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (QWidget* banner : shown) {
            // The banner leaves the band before the test deletes it, as the test keeps the
            // pointers and frees the banners itself.
            band->removeBanner(banner);
            delete banner;
        }
        shown.clear();
        for (const QSize& size : step.banners) {
            auto* banner = new Box(size, nullptr);
            band->addBanner(banner);
            shown << banner;
        }
        // Layout changes are applied through posted events, so the position is read only after
        // these are handled.
        QApplication::processEvents();
        EXPECT_EQ(below->y(), step.expected);
    }
    // The band is empty at this point, so showing it again has to bring it from 78 back to the
    // reserved 40.
    page.hide();
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(below->y(), rest) << "shown again, it gives the room back";
}
