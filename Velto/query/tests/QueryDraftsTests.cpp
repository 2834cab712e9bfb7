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

// Drives the functions of QueryDrafts against real files in a temporary data home and checks both
// what load() returns and what lies on disk. Each test gets its own fixture, with a fresh home and
// a random profile id, so no file carries over from one test to the next. writeFile() puts content
// in place without save(), to feed load() forms that save() would not write, and setAside() shows
// which files load() renamed. Long texts take one step more: after load(), readKept() fills them
// into the loaded drafts.
class DraftsFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    // Makes the folder first, because nothing has created it when no save() came before. The file
    // closes when the method returns, so the bytes are written out before the test calls load().
    // ASSERT_TRUE leaves only this helper, so a test goes on after a failed open.
    void writeFile(const QByteArray& bytes) {
        const QString path = QueryDrafts::fileURL(profile);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Gives bare file names without their folder, and an empty list when the folder does not
    // exist. A caller that wants to remove one must join it to the folder again.
    QStringList setAside() const {
        return QFileInfo(QueryDrafts::fileURL(profile))
            .dir()
            .entryList({"*.unreadable-*.json"}, QDir::Files);
    }

    test::TemporaryDataHome home;
    QUuid profile = QUuid::createUuid();
};

// The text holds a line break, an accented letter and curly quotes, so a round trip covers JSON
// escapes and characters beyond ASCII. The time has whole seconds in UTC, which lets a test
// compare the stored string literally. Each call makes a new id.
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
    // Must come before the save below, which creates the folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(QueryDrafts::fileURL(profile)).absolutePath()));
    // Saving no drafts still writes a file, holding an empty JSON array.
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
    // An absent optional is left out of the object, not written as null.
    EXPECT_FALSE(stored[0].contains("source"));
    EXPECT_FALSE(stored[0].contains("savedText"));
    EXPECT_EQ(stored[0]["updatedAt"], "2026-03-01T10:00:00Z");
    // QUuid writes lower-case digits by default, so this holds only if the writer turns them to
    // upper case.
    const std::string savedID = stored[1]["source"]["saved"]["_0"];
    EXPECT_EQ(QString::fromStdString(savedID), QString::fromStdString(savedID).toUpper());
    EXPECT_EQ(stored[2]["source"]["file"]["_0"], "file:///tmp/a%20b/totals.sql");
}

TEST_F(DraftsFolder, FileIsPrivateInAPrivateFolder) {
    QueryDrafts::save({draft(std::nullopt, std::nullopt)}, profile);
    const QFileInfo file(QueryDrafts::fileURL(profile));
    // The mask keeps just the group and other bits. One of them left set makes the result nonzero.
    EXPECT_EQ(int(file.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)),
              0);
    // Checks the folder of the file and also that folder's parent.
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
    // The id is spliced between two raw strings, without braces as in the stored form. An explicit
    // null must count as no source and must not make the whole file undecodable.
    writeFile(QByteArray(R"([{"id":")") + id.toString(QUuid::WithoutBraces).toUtf8() +
              R"(","title":"T","text":"x","updatedAt":"2026-01-02T03:04:05Z","source":null}])");
    const auto drafts = QueryDrafts::load(profile);
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0].id, id);
    EXPECT_FALSE(drafts[0].source);
    EXPECT_FALSE(drafts[0].savedText);
}

TEST_F(DraftsFolder, UndecodableFilesAreSetAsideOnce) {
    // Members shared by the rows below, without the enclosing braces and without updatedAt. Each
    // row that uses them adds a single flaw to an otherwise complete draft, so the flaw alone
    // decides the result.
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
        // Clears what the row before left behind, so the count of one below belongs to this row.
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
    // All twenty saves carry the same draft id and differ only in the text, from v0 to v19.
    for (int n = 0; n < 20; ++n) {
        QueryDrafts::saveLater({{id, "Query 1", PieceText(QString("v%1").arg(n)), when, {}, {}}},
                               profile);
    }
    // kept() gives the newest queued drafts before flush() is called. value(0) yields a default
    // draft for an empty list, so a missing draft fails the comparison instead of reading out of
    // range.
    EXPECT_EQ(QueryDrafts::kept(profile).value(0).text.toString(), "v19");
    QueryDrafts::flush(profile);
    QFile file(QueryDrafts::fileURL(profile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The quotes in the search pin the whole JSON string, so v19 inside a longer text would not
    // count.
    EXPECT_TRUE(file.readAll().contains("\"v19\""));
    EXPECT_EQ(QueryDrafts::load(profile).value(0).text.toString(), "v19");
}

// The long text ends in a lone surrogate, which has no valid UTF-8 form, and a CR LF pair, which
// newline translation would change. The comparison of whole drafts fails if either is altered on
// the way.
TEST_F(DraftsFolder, LongTextsAreKeptBesideTheFileAndReadBackExactly) {
    // A draft's text went whole into the shared file, which then outgrew what load() reads.
    const QString longText = QString(1500000, u'x') + QChar(0xD800) + "\r\n\u00e9";
    struct Row {
        const char* name;
        std::optional<QuerySource> source;
        std::optional<QString> savedText;
        bool removeKept; ///< the kept texts are gone by the next launch
        const char* word;
    };
    const Row rows[] = {
        {"unsaved", std::nullopt, std::nullopt, false, nullptr},
        {"a saved query's", QuerySource::saved(QUuid::createUuid()), longText, false, nullptr},
        {"kept texts gone", std::nullopt, std::nullopt, true, "couldn’t be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueryDrafts::Draft d = draft(row.source, row.savedText);
        d.text = PieceText(longText);
        const QueryDrafts::Draft small = draft(std::nullopt, std::nullopt);
        QueryDrafts::save({d, small}, profile);
        // The limit is 65,536 bytes and the text has over 1,500,000 characters, so it cannot be
        // inside the shared file.
        EXPECT_LT(QFileInfo(QueryDrafts::fileURL(profile)).size(), 64 * 1024);
        const QFileInfo file(QueryDrafts::fileURL(profile));
        QDir kept(file.absolutePath() + "/" + file.completeBaseName() + "-texts");
        // Text and saved text get a file each, even when equal, and the small draft gets none. The
        // rows share one profile but use new drafts, so the counts 1, 2, 1 also show that a save
        // removes the texts of drafts no longer listed. Leftovers would give 1, 3, 4.
        EXPECT_EQ(kept.entryList(QDir::Files).size(), row.savedText ? 2 : 1);
        if (row.removeKept) {
            ASSERT_TRUE(kept.removeRecursively());
        }
        QList<QueryDrafts::Draft> loaded = QueryDrafts::load(profile);
        // readKept() changes the loaded list in place and returns messages for texts it could not
        // get. The callback reads file sources. No draft here has one, so a call is a failure.
        const QStringList words =
            QueryDrafts::readKept(loaded, profile, [](const QString&) -> QueryDrafts::FileText {
                ADD_FAILURE() << "no file source here";
                return {};
            });
        ASSERT_EQ(loaded.size(), 2);
        EXPECT_EQ(loaded[1], small);
        // A lost text costs one message and leaves that draft empty, while the small draft beside
        // it still loads whole.
        if (row.word) {
            ASSERT_EQ(words.size(), 1);
            EXPECT_TRUE(words[0].contains(QString::fromUtf8(row.word))) << words[0].toStdString();
            EXPECT_TRUE(loaded[0].text.isEmpty());
        } else {
            EXPECT_TRUE(words.isEmpty());
            EXPECT_EQ(loaded[0], d);
        }
    }
}
