// The empty workspace page on a live Redis session and on a SQL Server session over the
// scripted TDS peer (MSSQLClient/tests/tds_peer.py, written from [MS-TDS]; no SQL Server
// runs here), whose rows have the longest details.

#include "WorkspaceTestSupport.h"

#include "MSSQLClient/tests/TDSPeer.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/workspace/EmptyWorkspacePage.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

void expectNoRowCut(const EmptyWorkspacePage& page) {
    for (const WelcomeActionRow* row :
         page.findChildren<WelcomeActionRow*>(QStringLiteral("actionRow"))) {
        EXPECT_GE(row->titleLabel()->width(), row->titleLabel()->sizeHint().width())
            << row->title().toStdString();
        EXPECT_GE(row->detailLabel()->width(), row->detailLabel()->sizeHint().width())
            << row->detail().toStdString();
    }
}

// The page of a window on `session`, shown.
struct ShownPage {
    explicit ShownPage(std::shared_ptr<DatabaseSession> session)
        : model((fixture.app(), fixture.make(std::move(session)))), page(*model) {
        page.resize(1000, 700);
        page.show();
        QApplication::processEvents();
    }
    WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> model;
    EmptyWorkspacePage page;
};

} // namespace

// Fails in CI, skips elsewhere, when the test Redis isn't running.
#define VELTO_REQUIRE_REDIS(session)                                                               \
    if (!(session)) {                                                                              \
        if (inCI()) {                                                                              \
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";              \
        }                                                                                          \
        GTEST_SKIP() << "Redis is not running; run scripts/test-servers start";                    \
    }

TEST(EmptyWorkspacePage, NoRowIsCutAndEveryRowActs) {
    // The column was 380 wide whatever its rows held, so Redis's query detail was cut, and
    // the Activity row was enabled before it had anything to open.
    auto session = redisSession();
    VELTO_REQUIRE_REDIS(session);
    ShownPage shown(session);
    const EmptyWorkspacePage& page = shown.page;
    EXPECT_EQ(page.rowTitles(), (QStringList{"Open Keys…", "New Query", "Activity"}));
    EXPECT_EQ(page.rowTitles(true), (QStringList{"Open Keys…", "New Query", "Activity"}));
    ASSERT_EQ(page.findChildren<WelcomeActionRow*>(QStringLiteral("actionRow")).size(), 3);
    expectNoRowCut(page);
    for (auto* row : page.findChildren<QPushButton*>(QStringLiteral("actionRow"))) {
        if (row->property("title").toString() == QStringLiteral("Activity")) {
            row->click();
        }
    }
    ASSERT_EQ(shown.model->tabs().size(), 1);
    EXPECT_EQ(shown.model->tabs().front()->title(), QStringLiteral("Activity"));
    session->disconnect();
}

// Mended: the column took a row's width from a push button's own size hint, which knows
// nothing of the texts inside it, so SQL Server's Activity detail read "loc…d the costliest
// queries" beside its keys.
TEST(EmptyWorkspacePage, TheSQLServerDetailsReadWhole) {
    QFile replies(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_catalog_replies.json"));
    ASSERT_TRUE(replies.open(QIODevice::ReadOnly));
    TDSPeer peer(QJsonObject{{"catalog", QJsonDocument::fromJson(replies.readAll()).array()}});
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("SQL Server start page");
    profile.setEngine(DatabaseEngine::mssql);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("sa");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig("secret", std::nullopt));
    runTask(session->connect(), std::chrono::seconds(60), "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    ShownPage shown(session);
    EmptyWorkspacePage& page = shown.page;
    EXPECT_TRUE(page.rowTitles().contains(QStringLiteral("Activity")));
    expectNoRowCut(page);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(page.grab().save(dir + QStringLiteral("/empty-page-sql-server.png")));
    session->disconnect();
}

TEST(EmptyWorkspacePage, TheRowTheKeysAreOnShowsItsRing) {
    // The start page's rows drew no focus indicator: Tab moved the keys onto a row and
    // nothing showed which.
    auto session = redisSession();
    VELTO_REQUIRE_REDIS(session);
    ShownPage shown(session);
    EmptyWorkspacePage& page = shown.page;
    ASSERT_TRUE(showActive(page));
    WelcomeActionRow* row = nullptr;
    for (WelcomeActionRow* r : page.findChildren<WelcomeActionRow*>(QStringLiteral("actionRow"))) {
        if (!row && r->isEnabled()) {
            row = r;
        }
    }
    ASSERT_TRUE(row);
    const QColor ring = row->palette().color(QPalette::Highlight);
    const auto ringPixels = [&] {
        const QImage image = row->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) +
                                     std::abs(c.blue() - ring.blue()) <
                                 40
                             ? 1
                             : 0;
            }
        }
        return count;
    };
    row->clearFocus();
    QApplication::processEvents();
    const int without = ringPixels(); // a tile of the accent colour may have some
    row->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(row->hasFocus());
    EXPECT_GT(ringPixels() - without, row->width()) << "a ring round the row";
    EXPECT_TRUE(page.grab().save(QCoreApplication::applicationDirPath() +
                                 "/snapshots/start-page-focused-row.png"));
    session->disconnect();
}
