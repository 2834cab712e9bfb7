// The small views of the roles tab: sections and the privilege list that builds only the
// rows near its viewport.

#include "Velto/roles/PrivilegeList.h"
#include "Velto/roles/RoleDetail.h"
#include "Velto/roles/RoleSection.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velto;

TEST(RoleSection, ShowsItsTitleAboveItsContent) {
    RoleSection section("Attributes", new QLabel("x"));
    EXPECT_EQ(section.title(), "Attributes");
    ASSERT_TRUE(section.content());
    EXPECT_EQ(qobject_cast<QLabel*>(section.content())->text(), "x");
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

// A long table name and every privilege on one row: both lines are cut with "…" to the
// pane's width, the whole text in the tooltip, instead of running past the row.
TEST(PrivilegeRow, LongNamesAndPrivilegeListsAreCutToTheRow) {
    RolePrivilege p;
    p.schema = QStringLiteral("public");
    p.name = QStringLiteral("velto_ins_owners_6bac7a80_with_a_longer_tail_1");
    p.privileges = {"DELETE", "INSERT", "REFERENCES", "SELECT", "TRIGGER", "TRUNCATE", "UPDATE"};
    p.isGrantable = true;
    // Placed as the privilege list places its rows: by geometry, at the list's width.
    QWidget page;
    auto* row = new PrivilegeRow(
        p, true, [] {}, &page);
    row->setGeometry(0, 0, 340, row->sizeHint().height());
    page.resize(340, 80);
    page.show();
    QApplication::processEvents();
    velto::test::expectReadableEverywhere(page, QStringLiteral("privilege row at 340 px"));
    // Beside the test program, as the other snapshots are, not in the folder it was run from.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/roles");
    QDir().mkpath(dir);
    page.grab().save(dir + QStringLiteral("/privilege-row-340.png"));
    bool named = false;
    for (const QLabel* label : row->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("public.") + p.name) {
            named = true;
            EXPECT_EQ(label->toolTip(), label->text()) << "the cut name is whole in its tooltip";
        }
    }
    EXPECT_TRUE(named);
}
