// The empty workspace page on a live Redis session, whose rows have the longest details.

#include "WorkspaceTestSupport.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/workspace/EmptyWorkspacePage.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(EmptyWorkspacePage, NoRowIsCutAndEveryRowActs) {
    // The column was 380 wide whatever its rows held, so Redis's query detail was cut, and
    // the Activity row was enabled before it had anything to open.
    auto session = redisSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "Redis is not running; run scripts/test-servers start";
    }
    WorkspaceFixture f;
    f.app();
    auto model = f.make(session);
    EmptyWorkspacePage page(*model);
    page.resize(1000, 700);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(page.rowTitles(), (QStringList{"Open Keys…", "New Query", "Activity"}));
    EXPECT_EQ(page.rowTitles(true), (QStringList{"Open Keys…", "New Query", "Activity"}));
    const auto rows = page.findChildren<WelcomeActionRow*>(QStringLiteral("actionRow"));
    ASSERT_EQ(rows.size(), 3);
    for (const WelcomeActionRow* row : rows) {
        EXPECT_GE(row->titleLabel()->width(), row->titleLabel()->sizeHint().width())
            << row->title().toStdString();
        EXPECT_GE(row->detailLabel()->width(), row->detailLabel()->sizeHint().width())
            << row->detail().toStdString();
    }
    for (auto* row : page.findChildren<QPushButton*>(QStringLiteral("actionRow"))) {
        if (row->property("title").toString() == QStringLiteral("Activity")) {
            row->click();
        }
    }
    ASSERT_EQ(model->tabs().size(), 1);
    EXPECT_EQ(model->tabs().front()->title(), QStringLiteral("Activity"));
    session->disconnect();
}
