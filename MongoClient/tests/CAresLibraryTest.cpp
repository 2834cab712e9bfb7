// Opening c-ares: not when the client is linked, only on the first seed-list lookup, and a
// clear error, never a crash, when the file is missing or is not c-ares. The checks that need
// a fresh process run in a child (testsupport/ChildTest.h).

#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/dns/CAresResolver.h"

#include "testsupport/ChildTest.h"
#include "testsupport/LoadedLibrary.h"
#include "testsupport/Streams.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

TEST(CAresLibrary, OpenedOnlyWhenFirstNeeded) {
    if (!inChildTest()) {
        runChildTest("CAresLibrary.OpenedOnlyWhenFirstNeeded");
        return;
    }
    EXPECT_STREQ(CAresResolver::libraryFileName(), "libcares.so.2") << "Debian 12's c-ares";
    EXPECT_FALSE(isLibraryLoaded(CAresResolver::libraryFileName()))
        << "linking the client must not load " << CAresResolver::libraryFileName();

    // Reading a reply needs the library's name expansion: the first use opens it.
    EXPECT_FALSE(CAresResolver::answerRecords(QByteArray(5, '\0'), MongoDNS::typeSRV));
    EXPECT_TRUE(isLibraryLoaded(CAresResolver::libraryFileName()));
    EXPECT_EQ(CAresResolver::libraryFailure(CAresResolver::libraryFileName()), std::nullopt);
}

TEST(CAresLibrary, FilesThatCannotServe) {
    struct Row {
        const char* name;
        const char* fileName;
        const char* message; ///< the start of the failure's text
    } rows[] = {
        {"missing file", "libvelto-no-such-library.so.9",
         "The DNS library (libvelto-no-such-library.so.9) could not be loaded: "},
        {"another library", "libz.so.1", "The DNS library (libz.so.1) has no ares_library_init"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto failure = CAresResolver::libraryFailure(row.fileName);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, PGError::Kind::connectionFailed);
        EXPECT_TRUE(failure->message.startsWith(QString::fromUtf8(row.message)))
            << failure->message.toStdString();
    }
}

// A mongodb+srv connect that cannot have the library says why, every time; the program runs
// again with another library under c-ares's name first in its search path.
TEST(CAresLibrary, ASeedListConnectWithoutTheLibraryFails) {
    if (!inChildTest()) {
        const QString standIn = libraryPath("libz.so.1");
        ASSERT_FALSE(standIn.isEmpty());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::link(
            standIn, folder.filePath(QString::fromUtf8(CAresResolver::libraryFileName()))));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder.path());
        runChildTest("CAresLibrary.ASeedListConnectWithoutTheLibraryFails", environment);
        return;
    }
    const QString expected = QStringLiteral("The DNS library (%1) has no ares_library_init")
                                 .arg(QString::fromUtf8(CAresResolver::libraryFileName()));
    MongoConfig config =
        MongoConfig::make({}, QStringLiteral("cluster0.velto.test"), std::nullopt, std::nullopt,
                          std::nullopt, QStringLiteral("app"), WireTLSMode::disabled);
    config.connectTimeout = 2s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            // A server that is never asked: the lookup fails before any query.
            wait(MongoConnection::connect(
                     config, QStringLiteral("t"),
                     std::make_shared<CAresResolver>(QStringLiteral("127.0.0.1:9"))),
                 30s, "connect");
            ADD_FAILURE() << "connected without c-ares";
        } catch (const PGError& e) {
            EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
            EXPECT_EQ(e.message, expected);
        }
    }
    EXPECT_THROW(CAresResolver::answerRecords(QByteArray(5, '\0'), MongoDNS::typeSRV), PGError);
}
