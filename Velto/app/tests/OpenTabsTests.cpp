#include "Velto/app/OpenTabs.h"
#include "Velto/app/PerfLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace velto;

namespace {

QDateTime at(int hour) {
    return QDateTime(QDate(2024, 5, 1), QTime(hour, 0), QTimeZone::utc());
}

TabTransfer queryTab(const QString& title) {
    TabTransfer t;
    t.kind = TabTransfer::Kind::query;
    t.tabID = QUuid::createUuid();
    t.sourceWindowID = QUuid::createUuid();
    t.sourceProfileID = QUuid::createUuid();
    t.title = title;
    t.queryID = QUuid::createUuid();
    t.sql = "SELECT 1";
    return t;
}

OpenTabs::Window window(int hour, const QString& title) {
    OpenTabs::Window w;
    w.tabs = {queryTab(title)};
    w.selectedTabID = w.tabs[0].tabID;
    w.updatedAt = at(hour);
    return w;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

class OpenTabsTest : public ::testing::Test {
protected:
    QString folder() const { return dir.filePath("Velto/tabs"); }
    QTemporaryDir dir;
    QUuid profile = QUuid::createUuid();
};

} // namespace

TEST_F(OpenTabsTest, FileIsNamedByTheUpperCaseProfileID) {
    OpenTabs tabs(folder());
    const QUuid id("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    EXPECT_EQ(tabs.fileURL(id), folder() + "/0F8FAD5B-D9CB-469F-A165-70867728950E.json");
}

TEST_F(OpenTabsTest, SaveCreatesThePrivateFolderAndRoundTripsCompactly) {
    OpenTabs tabs(folder());
    OpenTabs::File file;
    const QUuid w1 = QUuid::createUuid();
    OpenTabs::Window win = window(10, "Query 1");
    win.updatedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 5, 750), QTimeZone::utc());
    file.insert(w1, win);
    OpenTabs::Window bare;
    bare.updatedAt = at(9);
    file.insert(QUuid::createUuid(), bare);
    tabs.save(file, profile);

    const QString path = tabs.fileURL(profile);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    const QByteArray bytes = contents(path);
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains(": "));
    EXPECT_TRUE(bytes.contains("\"updatedAt\":\"2024-05-01T10:00:05Z\"")); // fraction dropped
    EXPECT_TRUE(bytes.contains(uuidText(w1).toUtf8()));

    const OpenTabs::File back = tabs.read(profile);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[w1].updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 5), QTimeZone::utc()));
    EXPECT_EQ(back[w1].selectedTabID, win.selectedTabID);
    ASSERT_EQ(back[w1].tabs.size(), 1);
    EXPECT_EQ(back[w1].tabs[0].toJSON(), win.tabs[0].toJSON());
    EXPECT_EQ(OpenTabs::encode(back), bytes);
}

TEST_F(OpenTabsTest, TakeReturnsOldestFirstAndOnlyOnce) {
    OpenTabs tabs(folder());
    OpenTabs::File file;
    file.insert(QUuid::createUuid(), window(10, "ten"));
    file.insert(QUuid::createUuid(), window(9, "nine"));
    file.insert(QUuid::createUuid(), window(11, "eleven"));
    tabs.save(file, profile);

    const auto taken = tabs.take(profile);
    ASSERT_EQ(taken.size(), 3);
    EXPECT_EQ(taken[0].tabs[0].title, "nine");
    EXPECT_EQ(taken[1].tabs[0].title, "ten");
    EXPECT_EQ(taken[2].tabs[0].title, "eleven");
    EXPECT_TRUE(tabs.take(profile).isEmpty());
}

// The old take emptied the file before the restored windows were written back, so a crash
// while restoring lost every tab. Now the entries stay until this run's window has saved
// its own entry.
TEST_F(OpenTabsTest, ACrashDuringRestoreLosesNoTabs) {
    {
        OpenTabs tabs(folder());
        OpenTabs::File file;
        file.insert(QUuid::createUuid(), window(9, "kept"));
        tabs.save(file, profile);
        ASSERT_EQ(tabs.take(profile).size(), 1);
        // The process dies here, before the restoring window writes anything.
    }
    OpenTabs nextLaunch(folder());
    const auto again = nextLaunch.take(profile);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].tabs[0].title, "kept");

    // The restoring window writes its own entry: the taken entries leave the file.
    OpenTabs::File current = nextLaunch.read(profile);
    const QUuid newWindow = QUuid::createUuid();
    current.insert(newWindow, window(12, "kept"));
    nextLaunch.save(current, profile);
    const OpenTabs::File after = nextLaunch.read(profile);
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after.contains(newWindow));
    EXPECT_TRUE(OpenTabs(folder()).take(profile).size() == 1);
}

TEST_F(OpenTabsTest, NothingToTakeWritesNothing) {
    OpenTabs tabs(folder());
    EXPECT_TRUE(tabs.take(profile).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tabs.fileURL(profile)));

    writeFile(tabs.fileURL(profile), "{\"windows\":{}}");
    const QDateTime before = QFileInfo(tabs.fileURL(profile)).lastModified();
    EXPECT_TRUE(tabs.take(profile).isEmpty());
    EXPECT_EQ(contents(tabs.fileURL(profile)), "{\"windows\":{}}");
    EXPECT_EQ(QFileInfo(tabs.fileURL(profile)).lastModified(), before);
}

TEST_F(OpenTabsTest, UndecodableFilesAreSetAsideNeverOverwritten) {
    const QString tabID = uuidText(QUuid::createUuid());
    const QString wid = uuidText(QUuid::createUuid());
    const QString tab = QString(R"({"kind":"monitor","tabID":"%1","sourceWindowID":"%1",)"
                                R"("sourceProfileID":"%1","title":"Activity"})")
                            .arg(tabID);
    struct Row {
        const char* name;
        QString text;
    };
    const Row rows[] = {
        {"not JSON", "not json at all"},
        {"window without tabs",
         QString(R"({"windows":{"%1":{"updatedAt":"2024-05-01T09:00:00Z"}}})").arg(wid)},
        {"window without updatedAt", QString(R"({"windows":{"%1":{"tabs":[]}}})").arg(wid)},
        {"tab with an unknown kind",
         QString(R"({"windows":{"%1":{"tabs":[%2],"updatedAt":"2024-05-01T09:00:00Z"}}})")
             .arg(wid, QString(tab).replace("monitor", "Monitor"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir local;
        OpenTabs tabs(local.filePath("tabs"));
        const QString path = tabs.fileURL(profile);
        writeFile(path, row.text.toUtf8());
        EXPECT_TRUE(tabs.take(profile).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(contents(local.filePath("tabs/unreadable-" + QFileInfo(path).fileName())),
                  row.text.toUtf8());

        // A second bad file, saved over directly, is set aside under a new name.
        writeFile(path, row.text.toUtf8());
        OpenTabs::File file;
        file.insert(QUuid::createUuid(), window(9, "fresh"));
        tabs.save(file, profile);
        EXPECT_EQ(contents(local.filePath("tabs/unreadable-" + QFileInfo(path).fileName() + "-2")),
                  row.text.toUtf8());
        EXPECT_EQ(tabs.read(profile).size(), 1);
    }
    // The same records decode when they are whole.
    const QString good =
        QString(R"({"windows":{"%1":{"tabs":[%2],"updatedAt":"2024-05-01T09:00:00Z","extra":1}}})")
            .arg(wid, tab);
    const auto decoded = OpenTabs::decode(good.toUtf8());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->first().selectedTabID);
}

// A FIFO in place of the open-tabs file hung start-up: opening it waited for a writer.
TEST_F(OpenTabsTest, AFIFOInPlaceOfTheFileIsUnreadableAndLeftAlone) {
    OpenTabs tabs(folder());
    const QString path = tabs.fileURL(profile);
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto taking = std::async(std::launch::async, [&] { return tabs.take(profile); });
    if (taking.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let a reader stuck in open() through, so the failure ends instead of hanging.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        taking.wait();
        FAIL() << "take() blocked on the FIFO";
    }
    EXPECT_TRUE(taking.get().isEmpty());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
}

TEST_F(OpenTabsTest, ClosingOneOfTwoWindowsRemovesOnlyItsEntry) {
    OpenTabs tabs(folder());
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    OpenTabs::File file;
    file.insert(a, window(9, "a"));
    file.insert(b, window(10, "b"));
    tabs.save(file, profile);
    OpenTabs::File current = tabs.read(profile);
    ASSERT_EQ(current.remove(a), 1);
    tabs.save(current, profile);
    const auto after = tabs.read(profile);
    EXPECT_EQ(after.keys(), QList<QUuid>{b});
}

TEST(PerfLog, TimeSinceProcessStart) {
    static const QRegularExpression shape("^\\d+ ms$");
    EXPECT_TRUE(shape.match(timeSinceProcessStart()).hasMatch())
        << timeSinceProcessStart().toStdString();
    EXPECT_EQ(timeSinceProcessStart("/nonexistent/stat"), "?");
    QTemporaryDir dir;
    QFile bad(dir.filePath("stat"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("123 (odd) name) S 1 2");
    bad.close();
    EXPECT_EQ(timeSinceProcessStart(bad.fileName()), "?");
    EXPECT_STREQ(perfLog().categoryName(), "com.dunfeltix.Velto.Perf");
}
