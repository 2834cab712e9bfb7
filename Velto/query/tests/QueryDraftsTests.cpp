// Query sources and the drafts file of a connection, in a temporary application folder.

#include "Velto/query/QueryDrafts.h"

#include "testsupport/TemporaryDataHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace velto;

namespace {

class DraftsFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    void writeFile(const QByteArray& bytes) {
        const QString path = QueryDrafts::fileURL(profile);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList setAside() const {
        return QFileInfo(QueryDrafts::fileURL(profile))
            .dir()
            .entryList({"*.unreadable-*.json"}, QDir::Files);
    }

    test::TemporaryDataHome home;
    QUuid profile = QUuid::createUuid();
};

QueryDrafts::Draft draft(std::optional<QuerySource> source, std::optional<QString> savedText) {
    return {QUuid::createUuid(),
            "Query 1",
            PieceText("SELECT 1;\n-- é “quoted”"),
            QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate),
            std::move(source),
            std::move(savedText)};
}

} // namespace

TEST_F(DraftsFolder, NoFolderLoadsEmptyAndCreatesNothing) {
    EXPECT_TRUE(QueryDrafts::load(profile).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(QueryDrafts::fileURL(profile)).absolutePath()));
    QueryDrafts::save({}, profile);
    QFile file(QueryDrafts::fileURL(profile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(file.readAll().toStdString()), nlohmann::json::array());
    EXPECT_TRUE(QueryDrafts::load(profile).isEmpty());
}

TEST_F(DraftsFolder, DraftsRoundTripWithEverySourceForm) {
    const QList<QueryDrafts::Draft> drafts = {
        draft(std::nullopt, std::nullopt),
        draft(QuerySource::saved(QUuid::createUuid()), QString("SELECT 1")),
        draft(QuerySource::file(QUrl::fromLocalFile("/tmp/a b/totals.sql")), QString()),
    };
    QueryDrafts::save(drafts, profile);
    EXPECT_EQ(QueryDrafts::load(profile), drafts);

    QFile file(QueryDrafts::fileURL(profile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const nlohmann::json stored = nlohmann::json::parse(file.readAll().toStdString());
    EXPECT_FALSE(stored[0].contains("source"));
    EXPECT_FALSE(stored[0].contains("savedText"));
    EXPECT_EQ(stored[0]["updatedAt"], "2026-03-01T10:00:00Z");
    const std::string savedID = stored[1]["source"]["saved"]["_0"];
    EXPECT_EQ(QString::fromStdString(savedID), QString::fromStdString(savedID).toUpper());
    EXPECT_EQ(stored[2]["source"]["file"]["_0"], "file:///tmp/a%20b/totals.sql");
}

TEST_F(DraftsFolder, FileIsPrivateInAPrivateFolder) {
    QueryDrafts::save({draft(std::nullopt, std::nullopt)}, profile);
    const QFileInfo file(QueryDrafts::fileURL(profile));
    EXPECT_EQ(int(file.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
              0);
    for (const QString& folder :
         {file.absolutePath(), QFileInfo(file.absolutePath()).absolutePath()}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(int(QFileInfo(folder).permissions() &
                      (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)),
                  0);
    }
}

TEST_F(DraftsFolder, NullSourceLoadsAsAbsent) {
    const QUuid id = QUuid::createUuid();
    writeFile(QByteArray(R"([{"id":")") + id.toString(QUuid::WithoutBraces).toUtf8() +
              R"(","title":"T","text":"x","updatedAt":"2026-01-02T03:04:05Z","source":null}])");
    const auto drafts = QueryDrafts::load(profile);
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0].id, id);
    EXPECT_FALSE(drafts[0].source);
    EXPECT_FALSE(drafts[0].savedText);
}

TEST_F(DraftsFolder, UndecodableFilesAreSetAsideOnce) {
    const QByteArray good = R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"T","text":"x")";
    struct Row {
        const char* name;
        QByteArray content;
    };
    const Row rows[] = {
        {"not JSON", "{nope"},
        {"an object, not an array", "{}"},
        {"a missing member", "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"}]"},
        {"fractional seconds", "[{" + good + R"(,"updatedAt":"2026-01-02T03:04:05.5Z"}])"},
        {"both source keys",
         "[{" + good +
             R"(,"updatedAt":"2026-01-02T03:04:05Z","source":{"file":{"_0":"file:///a"},"saved":{"_0":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}}}])"},
        {"no source key", "[{" + good + R"(,"updatedAt":"2026-01-02T03:04:05Z","source":{}}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : setAside()) {
            QFile::remove(QFileInfo(QueryDrafts::fileURL(profile)).dir().filePath(name));
        }
        writeFile(row.content);
        EXPECT_TRUE(QueryDrafts::load(profile).isEmpty());
        EXPECT_FALSE(QFile::exists(QueryDrafts::fileURL(profile)));
        const QStringList aside = setAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(
            aside[0].startsWith(profile.toString(QUuid::WithoutBraces).toUpper() + ".unreadable-"));
        // A second load finds no file and renames nothing more.
        EXPECT_TRUE(QueryDrafts::load(profile).isEmpty());
        EXPECT_EQ(setAside().size(), 1);
    }
}

TEST(QueryDrafts, TheNewestOfManyQueuedSavesIsWhatLoadFindsAndWhatIsKept) {
    test::TemporaryDataHome home;
    const QUuid profile = QUuid::createUuid();
    const QDateTime when = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const QUuid id = QUuid::createUuid();
    for (int n = 0; n < 20; ++n) {
        QueryDrafts::saveLater({{id, "Query 1", PieceText(QString("v%1").arg(n)), when, {}, {}}},
                               profile);
    }
    EXPECT_EQ(QueryDrafts::kept(profile).value(0).text.toString(), "v19");
    QueryDrafts::flush(profile);
    QFile file(QueryDrafts::fileURL(profile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"v19\""));
    EXPECT_EQ(QueryDrafts::load(profile).value(0).text.toString(), "v19");
}
