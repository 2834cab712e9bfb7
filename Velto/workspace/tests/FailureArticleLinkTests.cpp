// The failure view's "What this error means" link, over the articles the program embeds and
// the standard user defaults. This program points the config folder at a temporary one
// before anything reads the defaults, so the tests may set "VeltoWebsiteURL" there.

#include "Velto/workspace/ConnectionFailedView.h"
#include "VeltoCore/connections/ErrorArticles.h"
#include "platform/UserDefaults.h"
#include "testsupport/ViewCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

// The one defaults key that Website writes and clears; the other values in the defaults stay as
// they are.
const QString kKey = QString::fromLatin1(ErrorArticles::websiteKey);

// Puts the website default for one test and takes it away after.
struct Website {
    // Takes raw JSON rather than a string so that a test can also store a value of the wrong type,
    // such as the number 7. With no value the key is removed, which leaves the built-in address in
    // charge.
    explicit Website(std::optional<nlohmann::json> value) {
        if (value) {
            UserDefaults::standard().set(kKey, *value);
        } else {
            UserDefaults::standard().remove(kKey);
        }
    }
    // Removes the key instead of putting an earlier value back, so two of these must not overlap:
    // the inner one's end would also take away the outer one's address.
    ~Website() { UserDefaults::standard().remove(kKey); }
};

// Builds the error a failed connect reports. The state and the detail are separate because an
// article can be found by the server's number in the detail, as with "MariaDB error 1049", and not
// only by the message.
PGError failure(QString message, std::optional<QString> sqlState = std::nullopt,
                std::optional<QString> detail = std::nullopt,
                PGError::Kind kind = PGError::Kind::connectionFailed) {
    PGError e(kind, std::move(message));
    e.sqlState = std::move(sqlState);
    e.detail = std::move(detail);
    return e;
}

// A complete profile for the engine, with no connection made. An empty engine is kept empty in the
// profile, so the view itself has to treat it as PostgreSQL.
ConnectionProfile profileOf(std::optional<DatabaseEngine> engine) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = "Shop";
    p.host = "db.example.test";
    p.user = "shop";
    p.database = "shop";
    p.engineValue = engine;
    // The port needs a definite engine even when the profile has none, hence the fallback here and
    // not in engineValue.
    p.port = engine.value_or(DatabaseEngine::postgres).defaultPort();
    // An empty optional compares unequal to sqlite, so a profile without an engine keeps its host.
    // SQLite has no server: the host goes and the database becomes a file path.
    if (engine == DatabaseEngine::sqlite) {
        p.host.clear();
        p.database = "/tmp/shop.sqlite";
    }
    return p;
}

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/snapshots/workspace-window";
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(FailureArticleLink, TheProgramEmbedsTheArticles) {
    // The test program's own config folder, never the user's.
    EXPECT_EQ(UserDefaults::standard().filePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velto/defaults.json");
    // The tests below write to and remove from the standard defaults, so a path under the user's
    // own config folder has to show up as a failure here.
    EXPECT_FALSE(UserDefaults::standard().filePath().startsWith(QDir::homePath() + "/.config"));
    EXPECT_FALSE(ErrorArticles::articles().empty());
    // Compares the embedded copy with the file in the source tree, so a program built with stale
    // articles fails.
    EXPECT_EQ(ErrorArticles::articles(),
              ErrorArticles::load(VELTO_SOURCE_DIR "/resources/ErrorArticles.json"));
}

TEST(FailureArticleLink, ShownForAMatchingArticleUnlessThePasswordIsMissing) {
    Website site(nlohmann::json("  https://help.example.test/docs\t"));
    struct Row {
        const char* name;
        std::optional<DatabaseEngine> engine;
        PGError error;
        std::optional<QString> address;
    } rows[] = {
        {"PostgreSQL wrong password", DatabaseEngine::postgres,
         failure("connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
                 "authentication failed for user \"shop\""),
         QString("https://help.example.test/docs/errors/postgres-password-authentication-failed/")},
        {"a profile without an engine is PostgreSQL", std::nullopt,
         failure("connection to server at \"127.0.0.1\", port 1 failed: Connection refused"),
         QString("https://help.example.test/docs/errors/postgres-connection-refused/")},
        {"the connection's engine picks the article", DatabaseEngine::redis,
         failure("Couldn’t connect to 127.0.0.1:1: Connection refused"),
         QString("https://help.example.test/docs/errors/redis-connection-refused/")},
        {"MariaDB's number in the detail", DatabaseEngine::mysql,
         failure("Unknown database 'nope'", QString("42000"), QString("MariaDB error 1049")),
         QString("https://help.example.test/docs/errors/mysql-unknown-database/")},
        {"SQLite", DatabaseEngine::sqlite, failure("unable to open database file"),
         QString("https://help.example.test/docs/errors/sqlite-unable-to-open-database/")},
        {"the password is missing, though an article matches", DatabaseEngine::mysql,
         failure("Access denied for user 'shop'@'localhost' (using password: NO)", QString("28000"),
                 QString("MySQL error 1045")),
         std::nullopt},
        {"no article matches", DatabaseEngine::postgres,
         failure("The server went away for reasons of its own"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so the count of one below means this row's click and not an earlier
        // one. The lambda holds it by reference, so it is declared before the view that may call
        // it.
        std::vector<QUrl> opened;
        ConnectionFailedView::Actions actions;
        actions.openURL = [&](const QUrl& url) { opened.push_back(url); };
        ConnectionFailedView view(profileOf(row.engine), row.error, true, actions);
        // A row without an address expects neither a link nor a URL, and openArticle() called
        // directly must then open nothing.
        if (!row.address) {
            EXPECT_FALSE(view.articleLink());
            EXPECT_FALSE(view.articleURL());
            view.openArticle();
            EXPECT_TRUE(opened.empty());
            continue;
        }
        // Fatal because the next lines use the pointer. A fatal failure ends the whole test, so
        // the rows after it don't run.
        ASSERT_TRUE(view.articleLink());
        EXPECT_EQ(view.articleLink()->text(), "What this error means");
        EXPECT_EQ(view.articleLink()->toolTip(), *row.address);
        view.articleLink()->click();
        // Checked before front(), which is undefined on an empty vector. It also catches a click
        // that opens the page twice.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded), *row.address);
    }
}

TEST(FailureArticleLink, NoLinkWithoutAUsableWebsiteAddress) {
    const PGError refused =
        failure("connection to server at \"127.0.0.1\", port 1 failed: Connection refused");
    // This profile and this error do match an article, so whether a link appears depends on the
    // website address alone.
    const ConnectionProfile pg = profileOf(DatabaseEngine::postgres);
    struct Row {
        const char* name;
        std::optional<nlohmann::json> website;
        bool linked;
    } rows[] = {
        {"only spaces hide the built-in address", nlohmann::json("   "), false},
        {"ftp", nlohmann::json("ftp://help.example.test/"), false},
        {"a number", nlohmann::json(7), false},
        {"http", nlohmann::json("http://help.example.test/"), true},
        {"the built-in address", std::nullopt, ErrorArticles::builtInWebsiteURL().has_value()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one pass of the loop: its destructor clears the key before the next row stores
        // its own value.
        Website site(row.website);
        ConnectionFailedView view(pg, refused, false, {});
        // For the built-in row the expected result is worked out when the test runs, so the row
        // holds whether or not the program has a built-in address.
        EXPECT_EQ(view.articleLink() != nullptr, row.linked);
        // Only the row that stores nothing gets here, and only when a built-in address exists. The
        // link must then lead to that address.
        if (row.linked && !row.website) {
            EXPECT_EQ(
                view.articleLink()->toolTip(),
                ErrorArticles::address(*ErrorArticles::baseURL(), "postgres-connection-refused")
                    .toString(QUrl::FullyEncoded));
        }
    }
}

// A picture of the card with the link under the hint.
TEST(FailureArticleLink, Snapshot) {
    // Clears the key, so whether the picture shows the link depends on the built-in address.
    Website site(std::nullopt);
    ConnectionFailedView view(
        profileOf(DatabaseEngine::mysql),
        failure("Couldn’t connect to db.example.test:3306: Connection refused"), true, {});
    // The size hint makes the picture fit the card's own content instead of a size chosen here.
    view.resize(view.sizeHint());
    view.show();
    // Lets the pending layout and show events run before the view is grabbed.
    QCoreApplication::processEvents();
    const QString path = snapshotDir() + "/failure-article-link.png";
    EXPECT_TRUE(view.grab().save(path)) << path.toStdString();
    expectReadableEverywhere(view, QStringLiteral("FailureArticleLinkTests.cpp:178"));
}
