// The small views of the roles tab: the flow layout's sizes and places, chips, sections
// and the transient notice's lifetime.

#include "Velto/roles/Chip.h"
#include "Velto/roles/FlowLayout.h"
#include "Velto/roles/PrivilegeList.h"
#include "Velto/roles/RoleDetail.h"
#include "Velto/roles/RoleSection.h"
#include "Velto/roles/TransientNotice.h"

#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// A child of a fixed ideal size.
class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

TEST(FlowLayout, SizesFollowTheRowRules) {
    struct Row {
        const char* name;
        QList<QSize> children;
        int spacing;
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
        EXPECT_EQ(flow->sizeThatFits(row.width), row.expected);
    }
}

TEST(FlowLayout, PlacesFromTheBoundsOriginAlignedTopLeading) {
    QWidget host;
    auto* flow = new FlowLayout(6, &host);
    for (QSize size : {QSize(60, 20), QSize(40, 10), QSize(30, 20)}) {
        flow->addWidget(new Box(size, &host));
    }
    EXPECT_EQ(flow->placements(QRect(10, 5, 100, 200)),
              QList<QRect>({QRect(10, 5, 60, 20), QRect(10, 31, 40, 10), QRect(56, 31, 30, 20)}));
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(100), 46);
}

TEST(Chip, RemoveButtonOnlyWhenRemovableAndHelpFallsBackToTitle) {
    int removed = 0;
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
    RoleSection section("Attributes", new QLabel("x"));
    EXPECT_EQ(section.title(), "Attributes");
}

TEST(TransientNotice, SuccessClearsItselfErrorStaysNewNoticeRestarts) {
    std::optional<TransactionNotice> bound;
    QWidget host;
    TransientNotice* notice = nullptr;
    auto set = [&](std::optional<TransactionNotice> n) {
        bound = std::move(n);
        notice->sync();
    };
    notice = new TransientNotice([&] { return bound; }, set, &host, 400ms);
    host.show();
    EXPECT_TRUE(notice->isHidden());

    set(TransactionNotice::make("Created alice.", false));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->symbol(), "checkmark.circle.fill");
    EXPECT_TRUE(spinUntil([&] { return !bound; }, 2s));
    EXPECT_TRUE(notice->isHidden());

    set(TransactionNotice::make("role exists", true));
    EXPECT_EQ(notice->symbol(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(spinUntil([&] { return !bound; }, 700ms));
    notice->dismissButton()->click();
    EXPECT_FALSE(bound);

    // A second success notice 250 ms into the first stays its own full lifetime.
    set(TransactionNotice::make("one", false));
    spinUntil([] { return false; }, 250ms);
    const TransactionNotice second = TransactionNotice::make("two", false);
    set(second);
    spinUntil([] { return false; }, 250ms);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->id, second.id);
    EXPECT_TRUE(spinUntil([&] { return !bound; }, 2s));

    // Leaving the screen takes a shown success notice with it.
    set(TransactionNotice::make("three", false));
    host.hide();
    EXPECT_FALSE(bound);
}

// A widget per privilege stalled the main thread for seconds at 20,000 tables: the list is
// as tall as all its rows but builds only those near the scroll area's viewport.
TEST(PrivilegeList, BuildsOnlyTheRowsNearTheViewportAndFollowsTheScroll) {
    QList<RolePrivilege> privileges;
    for (int i = 0; i < 5000; ++i) {
        RolePrivilege p;
        p.schema = QStringLiteral("public");
        p.name = QStringLiteral("t_%1").arg(i);
        p.privileges = {QStringLiteral("SELECT")};
        p.isGrantable = i % 7 == 0;
        privileges.append(p);
    }
    QStringList revoked;
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* list = new PrivilegeList(
        privileges, [](const RolePrivilege& p) { return !p.isGrantable; },
        [&revoked](const RolePrivilege& p) { revoked << p.name; }, page);
    column->addWidget(list);
    area.setWidget(page);
    area.resize(600, 400);
    area.show();
    QApplication::processEvents();

    ASSERT_EQ(list->count(), 5000);
    EXPECT_EQ(list->height(), list->rowGeometry(4999).bottom() + 1);
    EXPECT_GT(list->height(), 5000 * 20);
    const qsizetype built = list->findChildren<PrivilegeRow*>().size();
    EXPECT_GT(built, 3);
    EXPECT_LT(built, 40);
    ASSERT_TRUE(list->row(0));
    EXPECT_EQ(list->row(0)->geometry(), list->rowGeometry(0));
    EXPECT_FALSE(list->row(0)->revokeButton()); // grantable rows stand for owned ones here
    ASSERT_TRUE(list->row(1) && list->row(1)->revokeButton());
    list->row(1)->revokeButton()->click();
    EXPECT_EQ(revoked, QStringList{"t_1"});
    EXPECT_FALSE(list->row(4999));

    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_FALSE(list->row(0));
    ASSERT_TRUE(list->row(4999));
    EXPECT_EQ(list->row(4999)->privilege().name, "t_4999");
    EXPECT_EQ(list->row(4999)->geometry(), list->rowGeometry(4999));
    EXPECT_FALSE(list->row(4999)->hovering());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the dropped rows go
    EXPECT_LT(list->findChildren<PrivilegeRow*>().size(), 40);
}
