// The saved-queries store in a temporary application folder.

#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoCore/savedqueries/SavedQueryChanges.h"

#include "platform/AppPaths.h"
#include "testsupport/ChildRun.h"
#include "testsupport/HeldWriter.h"
#include "testsupport/PoolHold.h"
#include "testsupport/TemporaryDataHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velto;

namespace {

bool waitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The list the profile's file holds, decoded afresh: the store answers reads of a profile
// it has saved from memory, so the file is read as another profile's.
QList<SavedQueries::Query> decodedFile(const QUuid& profileID) {
    const QUuid reader = QUuid::createUuid();
    if (!QFile::copy(SavedQueries::fileURL(profileID), SavedQueries::fileURL(reader))) {
        ADD_FAILURE() << "no file to decode";
        return {};
    }
    return SavedQueries::queries(reader);
}

// The profiles SavedQueryChanges told of while it lives.
class ChangesHeard {
public:
    ChangesHeard() {
        m_connection =
            QObject::connect(&SavedQueryChanges::shared(), &SavedQueryChanges::changed,
                             [this](const QUuid& profileID) { heard.append(profileID); });
    }
    ~ChangesHeard() { QObject::disconnect(m_connection); }
    ChangesHeard(const ChangesHeard&) = delete;
    ChangesHeard& operator=(const ChangesHeard&) = delete;

    QList<QUuid> heard;

private:
    QMetaObject::Connection m_connection;
};

// What the save's future ended with: empty once written, else the failure's message.
QString failureOf(QFuture<void> future) {
    try {
        future.waitForFinished();
        return {};
    } catch (const AppFolderError& error) {
        return QString::fromUtf8(error.what());
    }
}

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
    EXPECT_EQ(failureOf(SavedQueries::save(list, profile)), "");
    EXPECT_EQ(SavedQueries::queries(profile), list);
    EXPECT_EQ(decodedFile(profile), list);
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
    const std::optional<QFuture<void>> updated =
        SavedQueries::update(list[1].id, profile, "SELECT 2");
    ASSERT_TRUE(updated);
    EXPECT_EQ(failureOf(*updated), "");
    const auto stored = SavedQueries::queries(profile);
    EXPECT_EQ(decodedFile(profile), stored);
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

// Saving created, renamed and synced the file on the main thread, each a wait on a busy disk:
// the write is queued, and the list is the profile's at once for every reader.
TEST_F(SavedQueriesStore, SaveReturnsBeforeTheFileIsWritten) {
    const QString path = SavedQueries::fileURL(profile);
    const QList<SavedQueries::Query> list = {query("Report")};
    ChangesHeard changes;
    QFuture<void> written;
    {
        test::HeldWriter writer(path);
        written = SavedQueries::save(list, profile);
        EXPECT_FALSE(QFileInfo::exists(path)) << "save() wrote the file on the caller's thread";
        EXPECT_FALSE(written.isFinished());
        EXPECT_EQ(SavedQueries::queries(profile), list);
        EXPECT_EQ(SavedQueries::kept(profile), list);
        EXPECT_EQ(changes.heard, QList<QUuid>{profile})
            << "the lists heard of the save only after its write";
    }
    EXPECT_EQ(failureOf(written), "");
    EXPECT_EQ(decodedFile(profile), list);
}

// A write that fails reaches its caller through the future, and so does it the saves whose
// waiting writes it replaced; memory keeps the list and the next save writes it.
TEST_F(SavedQueriesStore, AFailedWriteFailsItsSaveAndTheSavesItReplaced) {
    // A plain file where the folder goes: no write can succeed, even as root.
    const QString folder = QFileInfo(SavedQueries::fileURL(profile)).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QList<SavedQueries::Query> first = {query("A")};
    const QList<SavedQueries::Query> second = {query("A"), query("B")};
    QFuture<void> replaced, failed;
    {
        test::HeldWriter writer(SavedQueries::fileURL(profile));
        replaced = SavedQueries::save(first, profile);
        failed = SavedQueries::save(second, profile);
    }
    const QString message = failureOf(failed);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(failureOf(replaced), message);
    EXPECT_EQ(SavedQueries::queries(profile), second);

    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_EQ(failureOf(SavedQueries::save(SavedQueries::queries(profile), profile)), "");
    EXPECT_EQ(decodedFile(profile), second);
}

// The sidebar's first read: on a pool thread, kept, and told to the lists. A save made while
// it waited is newer than the file and stays.
TEST_F(SavedQueriesStore, LoadLaterReadsOnThePoolAndNeverHidesANewerSave) {
    const QUuid writer = QUuid::createUuid();
    const QList<SavedQueries::Query> stored = {query("Stored")};
    ASSERT_EQ(failureOf(SavedQueries::save(stored, writer)), "");
    AppPaths::createPrivateDirectory(QFileInfo(SavedQueries::fileURL(profile)).absolutePath());
    ASSERT_TRUE(QFile::copy(SavedQueries::fileURL(writer), SavedQueries::fileURL(profile)));

    ChangesHeard changes;
    {
        test::PoolHold hold;
        SavedQueries::loadLater(profile);
        SavedQueries::loadLater(profile); // one read under way is enough
        EXPECT_FALSE(SavedQueries::kept(profile)) << "read on the caller's thread";
    }
    ASSERT_TRUE(waitUntil([&] { return !changes.heard.isEmpty(); }));
    EXPECT_EQ(changes.heard, QList<QUuid>{profile});
    EXPECT_EQ(SavedQueries::kept(profile), stored);

    const QUuid other = QUuid::createUuid();
    AppPaths::createPrivateDirectory(QFileInfo(SavedQueries::fileURL(other)).absolutePath());
    ASSERT_TRUE(QFile::copy(SavedQueries::fileURL(writer), SavedQueries::fileURL(other)));
    const QList<SavedQueries::Query> newer = {query("Newer")};
    QFuture<void> written;
    ChangesHeard otherChanges;
    {
        test::PoolHold hold;
        SavedQueries::loadLater(other);
        written = SavedQueries::save(newer, other);
    }
    EXPECT_EQ(failureOf(written), "");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(SavedQueries::kept(other), newer);
    EXPECT_EQ(otherChanges.heard, QList<QUuid>{other}) << "the older read was told as news";
    EXPECT_EQ(decodedFile(other), newer);
}

namespace {

constexpr const char* quitChild = "VELTO_SAVED_QUERIES_QUIT_HOME";
test::PoolHold* quitHold = nullptr;

// Keeps what the file held when the application object went, then lets the pool run.
void copyFileAtQuit() {
    const QString file = qEnvironmentVariable("VELTO_SAVED_QUERIES_QUIT_FILE");
    QFile::copy(file, file + ".at-quit");
    quitHold->release();
}

} // namespace

// The app quits right after a query was saved: it is on disk by the time the application
// object goes, although no pool thread was free to write it.
TEST(SavedQueriesQuit, ASaveJustBeforeQuitIsOnDisk) {
    const QUuid profile("{6b1f1d2e-54a1-4a57-9b43-2f0b1c8a9d10}");
    if (qEnvironmentVariableIsSet(quitChild)) {
        qputenv("XDG_DATA_HOME", qgetenv(quitChild));
        qputenv("VELTO_SAVED_QUERIES_QUIT_FILE", QFile::encodeName(SavedQueries::fileURL(profile)));
        // Runs after the write queue's own routine: those added later run first.
        qAddPostRoutine(copyFileAtQuit);
        quitHold = new test::PoolHold; // let go only as the process ends
        const QDateTime now = QDateTime::currentDateTimeUtc();
        SavedQueries::save({{QUuid::createUuid(), "Report", "SELECT 1", now, now}}, profile);
        return;
    }
    test::TemporaryDataHome home;
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    const test::ChildRun child = test::runThisTestInAChild(quitChild, data);
    ASSERT_TRUE(child.finished);
    const QString& output = child.output;
    EXPECT_EQ(child.exitCode, 0) << output.toStdString();
    const QString atQuit = SavedQueries::fileURL(profile) + ".at-quit";
    ASSERT_TRUE(QFile::exists(atQuit)) << output.toStdString();
    const QUuid reader = QUuid::createUuid();
    ASSERT_TRUE(QFile::rename(atQuit, SavedQueries::fileURL(reader)));
    const QList<SavedQueries::Query> saved = SavedQueries::queries(reader);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].name, "Report");
}
