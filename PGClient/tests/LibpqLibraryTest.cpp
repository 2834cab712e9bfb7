// Opening libpq: not when the client is linked, only on first use, and a clear error, never a
// crash, when the file is missing or is not libpq. This program does not link libpq itself.

#include "PGClient/LibpqLibrary.h"
#include "PGTestSupport.h"
#include "testsupport/LoadedLibrary.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

using namespace velto;
using namespace velto::test;

namespace {

// The full path of a loaded-able library, to stand in for libpq under libpq's own name.
QString pathOf(const char* fileName) {
    void* handle = dlopen(fileName, RTLD_LAZY);
    if (!handle) {
        return {};
    }
    link_map* map = nullptr;
    QString path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        path = QString::fromUtf8(map->l_name);
    }
    dlclose(handle);
    return path;
}

constexpr const char* standInChild = "VELTO_TEST_LIBPQ_STAND_IN_CHILD";

} // namespace

TEST(LibpqLibrary, OpenedOnlyWhenFirstNeeded) {
    EXPECT_FALSE(isLibraryLoaded(libpq::libraryFileName()))
        << "linking the client must not load " << libpq::libraryFileName();
    EXPECT_EQ(libpq::loadedVersion(), std::nullopt);
    EXPECT_EQ(libpq::libraryFailure(libpq::libraryFileName()), std::nullopt);
    EXPECT_EQ(libpq::loadedVersion(), std::nullopt) << "a trial open is not the program's own";

    const int version = pq().PQlibVersion();
    EXPECT_TRUE(isLibraryLoaded(libpq::libraryFileName()));
    EXPECT_EQ(libpq::loadedVersion(), version);
    EXPECT_EQ(PGConnection::libpqVersion(), version);
    EXPECT_EQ(version / 10000, 15) << "the build's libpq is Debian 12's";
    EXPECT_EQ(&pq(), &libpq::library()) << "one table, filled once";
}

TEST(LibpqLibrary, FilesThatCannotServe) {
    struct Row {
        const char* name;
        const char* fileName;
        const char* message; ///< the start of the failure's text
    } rows[] = {
        {"missing file", "libvelto-no-such-library.so.9",
         "The PostgreSQL client library (libvelto-no-such-library.so.9) could not be loaded: "},
        {"another library", "libz.so.1",
         "The PostgreSQL client library (libz.so.1) has no PQbackendPID"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto failure = libpq::libraryFailure(row.fileName);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, PGError::Kind::connectionFailed);
        EXPECT_TRUE(failure->message.startsWith(QString::fromUtf8(row.message)))
            << failure->message.toStdString();
    }
}

// The connection that needs the library reports why it cannot have it, every time. The
// program runs again with another library under libpq's name first in its search path.
TEST(LibpqLibrary, ConnectingWithoutAUsableLibraryFails) {
    const QString expected =
        QStringLiteral("The PostgreSQL client library (%1) has no PQbackendPID")
            .arg(QString::fromUtf8(libpq::libraryFileName()));
    if (qEnvironmentVariableIsSet(standInChild)) {
        PGConnectionConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = 1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            try {
                await(PGConnection::connect(config, std::chrono::seconds(5), QStringLiteral("t")));
                ADD_FAILURE() << "connected without libpq";
            } catch (const PGError& e) {
                EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
                EXPECT_EQ(e.message, expected);
            }
        }
        EXPECT_THROW(PGConnection::libpqVersion(), PGError);
        EXPECT_EQ(libpq::loadedVersion(), std::nullopt);
        return;
    }

    const QString standIn = pathOf("libz.so.1");
    ASSERT_FALSE(standIn.isEmpty());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::link(standIn, folder.filePath(QString::fromUtf8(libpq::libraryFileName()))));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromUtf8(standInChild), QStringLiteral("1"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=LibpqLibrary.ConnectingWithoutAUsableLibraryFails")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
