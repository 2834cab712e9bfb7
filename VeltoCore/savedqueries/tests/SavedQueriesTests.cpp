// The saved-queries store in a temporary application folder.

#include "VeltoCore/savedqueries/SavedQueries.h"

#include "testsupport/TemporaryDataHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velto;

namespace {

class SavedQueriesStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    static SavedQueries::Query query(const QString& name) {
        const QDateTime now = QDateTime::fromString("2026-03-01T10:00:00.250Z", Qt::ISODateWithMs);
        return {QUuid::createUuid(), name, "SELECT 1", now, now};
    }

    test::TemporaryDataHome home;
    QUuid profile = QUuid::createUuid();
};

} // namespace

TEST_F(SavedQueriesStore, RoundTripsInOrderWithPrivateModes) {
    EXPECT_TRUE(SavedQueries::queries(profile).isEmpty());
    const QList<SavedQueries::Query> list = {query("Report"), query("Totals")};
    SavedQueries::save(list, profile);
    EXPECT_EQ(SavedQueries::queries(profile), list);
    const QFileInfo file(SavedQueries::fileURL(profile));
    EXPECT_EQ(file.permissions() & 0x0FFF &
                  ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
              0);
    const QFileInfo folder(file.absolutePath());
    EXPECT_FALSE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther));
    // Another profile has its own file.
    EXPECT_TRUE(SavedQueries::queries(QUuid::createUuid()).isEmpty());
}

TEST_F(SavedQueriesStore, UniqueNamesIgnoreCase) {
    QList<SavedQueries::Query> list = {query("report")};
    EXPECT_EQ(SavedQueries::uniqueName("Report", list), "Report 2");
    list.append(query("Report 2"));
    EXPECT_EQ(SavedQueries::uniqueName("Report", list), "Report 3");
    EXPECT_EQ(SavedQueries::uniqueName("Other", list), "Other");
    EXPECT_EQ(SavedQueries::uniqueName("report", list, list[0].id), "report");
}

TEST_F(SavedQueriesStore, UpdateChangesOnlyThatQueryAndReportsAMissingOne) {
    const QList<SavedQueries::Query> list = {query("A"), query("B")};
    SavedQueries::save(list, profile);
    ASSERT_TRUE(SavedQueries::update(list[1].id, profile, "SELECT 2"));
    const auto stored = SavedQueries::queries(profile);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], list[0]);
    EXPECT_EQ(stored[1].sql, "SELECT 2");
    EXPECT_EQ(stored[1].name, "B");
    EXPECT_EQ(stored[1].createdAt, list[1].createdAt);
    EXPECT_GT(stored[1].updatedAt, list[1].updatedAt);
    EXPECT_FALSE(SavedQueries::update(QUuid::createUuid(), profile, "SELECT 3"));
    EXPECT_EQ(SavedQueries::queries(profile), stored);
}

TEST_F(SavedQueriesStore, UnreadableFileIsSetAsideNotDeleted) {
    const QString path = SavedQueries::fileURL(profile);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    EXPECT_TRUE(SavedQueries::queries(profile).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    const QStringList aside = QFileInfo(path).dir().entryList({"*.corrupt-*.json"}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
}
