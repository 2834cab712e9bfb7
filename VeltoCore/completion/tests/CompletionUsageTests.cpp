/*
 * Records accepted completions in a temporary file and checks how the counts are kept, delayed,
 * written and read back. Each acceptance restarts a delay, and the file is written when the delay
 * runs out, on flush(), when the application is about to quit or on destruction. The cases use
 * short delays where the timer itself is tested and ten seconds where a write must come from
 * another cause. They need a running Qt application, since the timer works through its event loop.
 */
#include "VeltoCore/completion/CompletionUsage.h"
#include "testsupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Kind = CompletionItem::Kind;
using test::spinFor;

const QUuid profile = QUuid::fromString(QStringLiteral("{0e1d2c3b-4a59-6877-8695-a4b3c2d1e0f9}"));
const QUuid otherProfile =
    QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

nlohmann::json readJSON(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return nlohmann::json::parse(file.readAll().toStdString());
}

struct UsageFile {
    QTemporaryDir dir;
    // The folder "sub" doesn't exist at first, so a write succeeds only if CompletionUsage creates
    // it. The directory is deleted with this object, which therefore has to outlive the file's
    // users.
    QString path() const { return QDir(dir.path()).filePath("sub/completion-usage.json"); }
};

TEST(CompletionUsage, KeysAreKindAndLowerCasedLabel) {
    // The detail "int" isn't part of the key, so columns of the same name in different tables
    // share one count.
    EXPECT_EQ(CompletionUsage::usageKey({Kind::column, QStringLiteral("Customer_ID"), "int"}),
              QStringLiteral("column|customer_id"));
    EXPECT_EQ(CompletionUsage::profileKey(profile),
              QStringLiteral("0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F9"));
}

TEST(CompletionUsage, ABurstIsWrittenOnceAfterTheLastAcceptanceAndReadsBack) {
    UsageFile file;
    const CompletionItem column(Kind::column, QStringLiteral("customer_id"), "integer");
    const CompletionItem shouted(Kind::column, QStringLiteral("CUSTOMER_ID"), "text");
    const CompletionItem keyword(Kind::keyword, QStringLiteral("SELECT"), QString());
    {
        CompletionUsage usage(file.path(), 200ms);
        int writes = 0;
        QObject::connect(&usage, &CompletionUsage::wrote, [&] { ++writes; });
        usage.record(column, profile);
        usage.record(keyword, profile); // not counted, schedules nothing
        spinFor(100ms);
        usage.record(shouted, profile); // same key: labels differ only in case
        spinFor(100ms);
        usage.record(column, profile);
        // About 200 ms have passed since the first acceptance, but the latest one has just
        // restarted the delay, so the write is due at about 400 ms.
        EXPECT_FALSE(QFile::exists(file.path()));
        EXPECT_EQ(writes, 0);
        spinFor(400ms);
        EXPECT_EQ(writes, 1);
        EXPECT_FALSE(usage.hasPendingWrite());
        EXPECT_EQ(usage.count(column, profile), 3);
        EXPECT_EQ(usage.count(keyword, profile), 0);
        EXPECT_EQ(usage.count(column, otherProfile), 0);
    }
    const auto json = readJSON(file.path());
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F9":{"column|customer_id":3}})"));
    CompletionUsage reread(file.path(), 200ms);
    EXPECT_EQ(reread.count(column, profile), 3);
}

TEST(CompletionUsage, CountsPendingAtQuitAreWrittenThen) {
    // The delayed write alone would lose the last two seconds of acceptances at quit.
    UsageFile file;
    const CompletionItem table(Kind::table, QStringLiteral("orders"), "public");
    {
        CompletionUsage usage(file.path(), 10s);
        usage.record(table, profile);
        EXPECT_TRUE(usage.hasPendingWrite());
        // Raises the quit signal without ending the test run. The direct connection runs the
        // handlers before this call returns, so the file can be checked on the next lines.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                  Qt::DirectConnection);
        EXPECT_FALSE(usage.hasPendingWrite());
        EXPECT_TRUE(QFile::exists(file.path()));
        usage.record(table, profile);
    } // destroyed with a write pending
    CompletionUsage reread(file.path());
    // One count was written at quit and the other by the destructor.
    EXPECT_EQ(reread.count(table, profile), 2);
}

TEST(CompletionUsage, AnUnreadableFileCountsNothingAndIsReplaced) {
    // The bodies fail at different depths: no JSON at all, an array in place of the profiles, a
    // count that is a string, and an array in place of a profile's counts.
    const char* bodies[] = {"not json", "[1,2]", R"({"A":{"column|x":"three"}})", R"({"A":[1]})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        UsageFile file;
        QDir().mkpath(QFileInfo(file.path()).path());
        QFile bad(file.path());
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(body);
        bad.close();
        CompletionUsage usage(file.path(), 50ms);
        const CompletionItem item(Kind::column, QStringLiteral("x"), QString());
        EXPECT_EQ(usage.count(item, profile), 0);
        usage.record(item, profile);
        // Writes at once, without waiting for the 50 ms delay. The comparison below also shows
        // that nothing of the old content is carried over.
        usage.flush();
        EXPECT_EQ(
            readJSON(file.path()),
            nlohmann::json::parse(R"({"0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F9":{"column|x":1}})"));
    }
}

TEST(CompletionUsage, AProfilePastFourHundredKeysKeepsItsThreeHundredMostUsed) {
    UsageFile file;
    CompletionUsage usage(file.path(), 10s);
    // 400 keys: 300 accepted three times, 100 twice; then a 401st key arrives.
    for (int i = 0; i < 400; ++i) {
        const CompletionItem item(Kind::column, QStringLiteral("c%1").arg(i), QString());
        for (int n = 0; n < (i < 300 ? 3 : 2); ++n) {
            usage.record(item, profile);
        }
    }
    usage.record({Kind::column, QStringLiteral("c0"), QString()}, otherProfile);
    // This key takes the profile past 400 and triggers the cut to 300. With a count of 1 it ranks
    // below c300 to c399, which have 2, so it goes along with them.
    usage.record({Kind::column, QStringLiteral("newcomer"), QString()}, profile);
    usage.flush();
    const auto json = readJSON(file.path());
    const auto& kept = json.at("0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F9");
    // Exactly 300 entries, and c0 to c299 all among them, leaves no room for any other key.
    EXPECT_EQ(kept.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(kept.contains(QStringLiteral("column|c%1").arg(i).toStdString())) << i;
    }
    EXPECT_FALSE(kept.contains("column|newcomer"));
    // Another profile's counts are untouched.
    EXPECT_EQ(usage.count({Kind::column, QStringLiteral("c0"), QString()}, otherProfile), 1);
}

} // namespace
} // namespace velto
