// Runs on a private session bus (tests/with-keyring.sh), where this process itself plays
// the file manager.

#include "platform/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

using namespace velto;

namespace {

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per call, so its size is the number of calls received.
    QList<QStringList> shown;

public slots:
    // Q_SCRIPTABLE goes with ExportScriptableSlots at registration: without the mark the slot
    // would not be exported and the call would find no method.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// The fake lives on this thread, so its slot runs only while events are processed here; a blocking
// wait would never see the call. After 5 s it returns without failing, and the caller's next check
// tells the outcome.
template <typename Done>
void spinUntil(Done done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

TEST(FileManager, ShowItemAsksTheFileManagerToSelectTheFile) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager fake;
    // The object comes before the name, so whoever sees the service finds the object already
    // there.
    ASSERT_TRUE(bus.registerObject(QString::fromLatin1(FileManager::kPath), &fake,
                                   QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(bus.registerService(QString::fromLatin1(FileManager::kService)));
    bool fellBack = false;
    FileManager::showItem(QStringLiteral("/tmp/exports/a b.csv"), [&fellBack] { fellBack = true; });
    spinUntil([&] { return !fake.shown.isEmpty(); });
    ASSERT_EQ(fake.shown.size(), 1);
    // The path arrives as a file URI, with the space encoded as %20.
    EXPECT_EQ(fake.shown[0], QStringList{QStringLiteral("file:///tmp/exports/a%20b.csv")});
    QCoreApplication::processEvents();
    EXPECT_FALSE(fellBack);
    // Gives the name up again, since the fallback test counts on nobody owning it.
    bus.unregisterService(QString::fromLatin1(FileManager::kService));
    bus.unregisterObject(QString::fromLatin1(FileManager::kPath));
}

TEST(FileManager, WithoutAFileManagerOrABusTheFallbackRuns) {
    // Nobody owns the name on this private bus, so the call fails and the folder opens.
    bool fellBack = false;
    FileManager::showItem(QStringLiteral("/tmp/a.csv"), [&fellBack] { fellBack = true; });
    spinUntil([&] { return fellBack; });
    EXPECT_TRUE(fellBack);

    bool noBus = false;
    // A QDBusConnection built from a name that was never connected is a disconnected one, which
    // stands for a session without a bus.
    FileManager::showItem(
        QStringLiteral("/tmp/a.csv"), [&noBus] { noBus = true; },
        QDBusConnection(QStringLiteral("velto-test-not-connected")));
    spinUntil([&] { return noBus; });
    EXPECT_TRUE(noBus);
}

#include "FileManagerTests.moc"
