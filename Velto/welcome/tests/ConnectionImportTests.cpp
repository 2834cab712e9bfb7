// Importing connections: the four sources read from fixture files in a temporary home, their
// messages, duplicate marks, the review sheet's choices and summary, and the commit to the
// store and the secret store.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/ConnectionImport.h"
#include "Velto/welcome/ImportReview.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connectionstrings/ConnectionImporters.h"
#include "VeltoCore/connectionstrings/tests/PropertyListFixtures.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ViewCheck.h"
#include <QAccessible>
#include <QApplication>

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

struct Home {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString write(const QString& relative, const QByteArray& bytes) const {
        const QString file = dir.filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
    QString tablePlus() const {
        return ConnectionImporters::tablePlusFileURL().mid(QDir::homePath().size()).mid(1);
    }
};

// A TablePlus list in the XML form, with a driver Velto doesn't speak and a MySQL entry.
const QByteArray kXMLConnections = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array>
<dict><key>Driver</key><string>MySQL</string><key>ConnectionName</key><string>Shop</string>
<key>DatabaseHost</key><string>shop.internal</string><key>DatabasePort</key><string>3307</string>
<key>DatabaseUser</key><string>web</string><key>DatabaseName</key><string>shop</string>
<key>Enviroment</key><string>staging</string></dict>
<dict><key>Driver</key><string>Cassandra</string><key>ConnectionName</key><string>Wide</string></dict>
</array></plist>)";

} // namespace

TEST(ConnectionImport, TablePlusListsFromBothPropertyListForms) {
    Home home;
    EXPECT_EQ(ConnectionImport::fromTablePlus(home.path()).error,
              "TablePlus connections weren’t found on this computer.");

    home.write(home.tablePlus(), fixtures::binaryConnections);
    auto result = ConnectionImport::fromTablePlus(home.path());
    ASSERT_TRUE(result.candidates) << result.error.value_or("").toStdString();
    ASSERT_EQ(result.candidates->size(), 2);
    const ImportCandidate& reports = (*result.candidates)[0];
    EXPECT_EQ(reports.profile.name, "Reports");
    EXPECT_EQ(reports.profile.host, "reporting.example.com");
    EXPECT_EQ(reports.profile.port, 5433);
    EXPECT_EQ(reports.profile.passwordStorage, PasswordStorage::askEveryTime);
    ASSERT_TRUE(reports.profile.ssh);
    EXPECT_EQ(reports.profile.ssh->host, "bastion");
    EXPECT_EQ(reports.profile.ssh->port, 2222);
    // The other tool's list says nothing about which host key the user saw: ask first.
    EXPECT_FALSE(reports.profile.ssh->acceptNewHostKeys);
    EXPECT_EQ(reports.password, std::nullopt);
    EXPECT_EQ((*result.candidates)[1].profile.engine(), DatabaseEngine::sqlite);

    home.write(home.tablePlus(), kXMLConnections);
    result = ConnectionImport::fromTablePlus(home.path());
    ASSERT_TRUE(result.candidates);
    ASSERT_EQ(result.candidates->size(), 1) << "Cassandra is not taken";
    EXPECT_EQ((*result.candidates)[0].profile.engine(), DatabaseEngine::mysql);
    EXPECT_EQ((*result.candidates)[0].profile.environment, ConnectionEnvironment::staging);

    home.write(home.tablePlus(), "not a property list");
    EXPECT_EQ(ConnectionImport::fromTablePlus(home.path()).error,
              "TablePlus has no connections to databases Velto works with.");
}

TEST(ConnectionImport, TextSourcesAndTheirMessages) {
    Home home;
    const QString env =
        home.write("app/.env", "# settings\n"
                               "export DATABASE_URL=\"postgres://app:s3cret@db.example.com/shop\"\n"
                               "CACHE=redis://cache:6379\n"
                               "postgres://bare.example.com/x\n"
                               "ORDERS='mysql://web@orders.internal:3307/orders'\n");
    const QString bare = home.write("bare.env", "postgres://bare.example.com/x\n");
    const QString binary = home.write("bad.env", QByteArray("A=postgres://h/\xff\xfe", 17));
    struct Row {
        const char* name;
        ConnectionImport::Result result;
        QStringList origins;
        std::optional<QString> error;
    } rows[] = {
        {".env", ConnectionImport::fromEnvFile(env), {".env DATABASE_URL", ".env ORDERS"}, {}},
        {"bare URL only",
         ConnectionImport::fromEnvFile(bare),
         {},
         "No connections found in bare.env."},
        {"not UTF-8", ConnectionImport::fromEnvFile(binary), {}, "Couldn’t read " + binary + "."},
        {"missing .pgpass",
         ConnectionImport::fromPasswordFile(home.path()),
         {},
         "Couldn’t read " + home.path() + "/.pgpass."},
        {"missing service file",
         ConnectionImport::fromServiceFile(home.path()),
         {},
         "Couldn’t read " + home.path() + "/.pg_service.conf."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result.error, row.error);
        QStringList origins;
        for (const ImportCandidate& c : row.result.candidates.value_or(QList<ImportCandidate>{})) {
            origins << c.origin;
        }
        EXPECT_EQ(origins, row.origins);
    }
    const auto first = ConnectionImport::fromEnvFile(env).candidates->first();
    EXPECT_EQ(first.profile.name, "DATABASE_URL (.env)");
    EXPECT_EQ(first.password, "s3cret");

    home.write(".pgpass", "*:*:*:*:pw\n");
    EXPECT_EQ(ConnectionImport::fromPasswordFile(home.path()).error,
              "No connections found in .pgpass.");
    home.write(".pgpass", "# local\n\ndb1.internal:5432:sales:bob:pw1\n"
                          "db1.internal:5432:sales:bob:pw1\nlocalhost:*:*:me:pw2\n");
    auto pgpass = ConnectionImport::fromPasswordFile(home.path());
    ASSERT_TRUE(pgpass.candidates);
    ASSERT_EQ(pgpass.candidates->size(), 3);
    EXPECT_EQ((*pgpass.candidates)[0].origin, ".pgpass line 3");
    // A line for any database connects to the user's own, and is named after it (it read
    // "localhost/postgres").
    EXPECT_EQ((*pgpass.candidates)[2].profile.name, "localhost/me");
    EXPECT_EQ((*pgpass.candidates)[2].profile.database, "me");

    home.write(".pg_service.conf", "[reports]\nhost=reports.internal\ndbname=reports\nuser=ro\n"
                                   "[empty]\n");
    auto service = ConnectionImport::fromServiceFile(home.path());
    ASSERT_TRUE(service.candidates);
    ASSERT_EQ(service.candidates->size(), 1);
    EXPECT_EQ((*service.candidates)[0].profile.name, "reports");
    EXPECT_EQ((*service.candidates)[0].origin, ".pg_service.conf [reports]");
}

TEST(ConnectionImport, ReviewMarksRepeatsAndCommitsToStoreAndSecrets) {
    Home home;
    home.write(".pgpass", "db1.internal:5432:sales:bob:pw1\ndb1.internal:5432:sales:bob:pw1\n"
                          "db2.internal:5432:hr:ann:\n");
    ModelFixture f;
    WelcomeModel model(*f.model, *f.defaults, [](const QString&) {});
    ConnectionStore& store = f.model->store();

    const auto found = ConnectionImport::fromPasswordFile(home.path());
    model.showImport(found.candidates, found.error);
    ASSERT_TRUE(model.importing());
    ImportReview review(ConnectionImport::reviewed(*model.importing(), store));
    EXPECT_EQ(review.title(), "Import 3 connections");
    EXPECT_EQ(review.summary(), "From .pgpass · 1 listed twice");
    EXPECT_EQ(review.candidates()[1].duplicateOf, "db1.internal/sales");
    EXPECT_FALSE(review.candidates()[1].duplicateIsSaved);
    EXPECT_EQ(ImportReview::notes(review.candidates()[1]),
              (QStringList{"Password to keyring", "Same database as “db1.internal/sales” above"}));
    EXPECT_EQ(review.importTitle(), "Import 2");

    const int writes = f.secrets->writes;
    model.commitImport(review.chosenCandidates());
    ASSERT_EQ(store.profiles().size(), 2);
    EXPECT_EQ(store.password(store.profiles()[0].id), "pw1");
    // An empty password is a password: recorded with the connection, which then needs no
    // keyring to give it.
    EXPECT_EQ(f.model->password(store.profiles()[1]), QString(""));
    EXPECT_EQ(store.savedPassword(store.profiles()[1].id), ConnectionStore::SavedPassword::empty);
    EXPECT_EQ(f.secrets->writes, writes + 1);

    // The same file again: every row repeats a saved connection and starts unchosen.
    const auto again = ConnectionImport::fromPasswordFile(home.path());
    ImportReview second(ConnectionImport::reviewed(*again.candidates, store));
    EXPECT_EQ(second.summary(), "From .pgpass · All of them are already in your connections");
    EXPECT_TRUE(second.chosen().isEmpty());
    EXPECT_FALSE(second.canImport());
    EXPECT_EQ(second.importTitle(), "Import");
    EXPECT_EQ(ImportReview::notes(second.candidates()[0]).last(),
              "Already saved as “db1.internal/sales”");

    // A file that cannot be read becomes the window's message.
    const auto missing = ConnectionImport::fromServiceFile(home.path());
    model.showImport(missing.candidates, missing.error);
    EXPECT_EQ(model.error(), missing.error);
}

TEST(ImportReview, SummaryLines) {
    auto candidate = [](QString origin, std::optional<QString> dup = {}, bool saved = false) {
        ImportCandidate c;
        c.profile.id = QUuid::createUuid();
        c.origin = std::move(origin);
        c.duplicateOf = std::move(dup);
        c.duplicateIsSaved = saved;
        return c;
    };
    struct Row {
        const char* name;
        QList<ImportCandidate> candidates;
        QString summary;
    } rows[] = {
        {"two variables",
         {candidate(".env A"), candidate(".env B")},
         "Pick the ones to add to your connections."},
        {"one saved alone",
         {candidate("TablePlus", "Shop", true)},
         "From TablePlus · It’s already in your connections"},
        {"some saved",
         {candidate(".env A", "Shop", true), candidate(".env B")},
         "1 already in your connections"},
        {"lines of one file",
         {candidate(".pgpass line 1"), candidate(".pgpass line 2", "x", false),
          candidate(".pgpass line 4", "y", true)},
         "From .pgpass · 1 already in your connections · 1 listed twice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ImportReview(row.candidates).summary(), row.summary);
    }
}

TEST(ImportReviewSheet, ImportsTheChosenInListOrderAndCancelCommitsNothing) {
    QList<ImportCandidate> candidates;
    for (int i = 0; i < 5; ++i) {
        ImportCandidate c;
        c.profile.id = QUuid::createUuid();
        c.profile.name = QStringLiteral("C%1").arg(i);
        c.profile.host = "h";
        c.origin = ".env C";
        candidates << c;
    }
    QList<QList<ImportCandidate>> commits;
    {
        ImportReviewSheet sheet(candidates, [&](QList<ImportCandidate> c) { commits << c; });
        sheet.selectNoneButton()->click();
        EXPECT_FALSE(sheet.importButton()->isEnabled());
        EXPECT_FALSE(sheet.selectNoneButton()->isEnabled());
        EXPECT_TRUE(sheet.selectAllButton()->isEnabled());
        for (int i : {4, 0, 2}) {
            sheet.rows()[i]->click();
        }
        EXPECT_EQ(sheet.importButton()->text(), "Import 3");
        sheet.importButton()->click();
    }
    ASSERT_EQ(commits.size(), 1);
    ASSERT_EQ(commits[0].size(), 3);
    EXPECT_EQ(commits[0][0].profile.name, "C0");
    EXPECT_EQ(commits[0][1].profile.name, "C2");
    EXPECT_EQ(commits[0][2].profile.name, "C4");
    {
        ImportReviewSheet sheet(candidates, [&](QList<ImportCandidate> c) { commits << c; });
        sheet.reject();
    }
    EXPECT_EQ(commits.size(), 1) << "Cancel never commits";
}

TEST(ImportReviewSheet, ReadsWithNewRepeatedAndSavedCandidates) {
    const auto candidate = [](QString name, DatabaseEngine engine, ConnectionEnvironment env) {
        ImportCandidate c;
        c.profile.id = QUuid::createUuid();
        c.profile.name = std::move(name);
        c.profile.setEngine(engine);
        c.profile.host = QStringLiteral("db.internal.example.com");
        c.profile.user = QStringLiteral("reporting");
        c.profile.database = QStringLiteral("analytics");
        c.profile.environment = env;
        c.origin = QStringLiteral(".env DATABASE_URL");
        return c;
    };
    QList<ImportCandidate> candidates;
    candidates << candidate(QStringLiteral("Analytics"), DatabaseEngine::postgres,
                            ConnectionEnvironment::production);
    candidates.last().password = QStringLiteral("secret");
    candidates << candidate(QStringLiteral("Shop"), DatabaseEngine::mysql,
                            ConnectionEnvironment::staging);
    candidates.last().duplicateOf = QStringLiteral("Shop (saved)");
    candidates.last().duplicateIsSaved = true;
    candidates << candidate(QStringLiteral("Analytics copy"), DatabaseEngine::postgres,
                            ConnectionEnvironment::none);
    candidates.last().duplicateOf = QStringLiteral("Analytics");
    ImportReviewSheet sheet(candidates, [](QList<ImportCandidate>) {});
    sheet.show();
    QCoreApplication::processEvents();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/connection-import");
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.grab().save(dir + QStringLiteral("/review.png")));
    expectReadableEverywhere(sheet, QStringLiteral("import review"));

    // The list was a nameless Tab stop where the sheet opened its keys, and Select All and
    // Select None came after Import: the keys start on the first row, and Tab goes down the
    // rows and along the footer as they are on screen.
    ImportReviewSheet opened(candidates, [](QList<ImportCandidate>) {});
    opened.open();
    ASSERT_TRUE(showActive(opened));
    EXPECT_EQ(QApplication::focusWidget(), opened.rows().first());
    QStringList order;
    for (int i = 0; i < 8; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(focus);
        order << (reader ? reader->text(QAccessible::Name) : QString()).remove(u'&');
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(order.join(u'|').toStdString(),
              "Analytics|Shop|Analytics copy|Select All|Select None|Cancel|Import 1|Analytics");
}
