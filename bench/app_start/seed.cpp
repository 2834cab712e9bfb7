// Seeds a fresh data home for a restored start: an SQLite database (a table of a few rows) with
// a saved connection and one query draft of that connection of the asked size, as a window
// closed with that tab open leaves them: a single line, or with "lines" lines of about 83
// characters as a script holds them. Run with the started program's XDG folders. Without
// MEGABYTES it makes the database alone, for a first start with a file. With "keyring" it
// makes the database and a saved connection of it whose password is saved in the keyring.
//
// bench_app_start_seed DATABASE [MEGABYTES [lines] | keyring]

#include "Velto/query/QueryDrafts.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/InMemorySecretStore.h"

#include <QCoreApplication>
#include <QUuid>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lines of about 83 characters as a script or a dump holds them (10 MB: 126,000 lines), cut
// after the last whole line within `size` units.
QString scriptLines(long long size) {
    QString text;
    text.reserve(qsizetype(size) + 100);
    for (int i = 0; text.size() < size; ++i) {
        QString line =
            i % 2 == 0
                ? QStringLiteral("insert into t (a, b) values (%1, 'row %1 of the restored draft')")
                      .arg(i)
                : QStringLiteral("select a, b from t where a = %1 and b like 'row %1%' order by a")
                      .arg(i);
        line = line.leftJustified(81, u' ') + QStringLiteral(";\n");
        text += line;
    }
    text.truncate(text.lastIndexOf(u'\n', qsizetype(size) - 1) + 1);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "lines") != 0)) {
        std::fprintf(stderr, "usage: bench_app_start_seed DATABASE [MEGABYTES [lines]]\n");
        return 2;
    }
    const bool shortLines = argc == 4;
    const bool keyring = argc == 3 && std::strcmp(argv[2], "keyring") == 0;
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velto"));
    const QString database = QString::fromLocal8Bit(argv[1]);
    const bool bare = argc == 2;
    const long long size = bare || keyring ? 0 : std::atoll(argv[2]) * 1024 * 1024;

    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE TABLE t (a INTEGER, b TEXT);"
                     "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        sqlite3_close(db);
        return 1;
    }
    sqlite3_close(db);
    if (bare) {
        return 0;
    }

    using namespace velto;
    ConnectionProfile profile = ConnectionProfile::sqliteFile(database, QString());
    profile.environment = ConnectionEnvironment::local;
    if (keyring) {
        // Its password is read from the keyring whenever it opens (no engine of its own
        // needed: the read comes before the connect).
        profile.passwordStorage = PasswordStorage::keychain;
    }
    try {
        ConnectionStore store(ConnectionStore::defaultURL(),
                              std::make_shared<InMemorySecretStore>());
        store.upsert(profile,
                     keyring ? std::optional<QString>(QStringLiteral("bench")) : std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot save the connection: %s\n", error.what());
        return 1;
    }
    if (keyring) {
        return 0;
    }
    QString line;
    line.reserve(size + 80);
    if (shortLines) {
        line = scriptLines(size);
    } else {
        line = QStringLiteral("insert into t (a, b) values ");
        for (int i = 0; line.size() < size; ++i) {
            line += QStringLiteral("(%1, 'row %1'), ").arg(i);
        }
        line.truncate(size - 1);
        line += u';';
    }
    QueryDrafts::Draft draft;
    draft.id = QUuid::createUuid();
    draft.title = QStringLiteral("Query 1");
    draft.text = velto::PieceText(line);
    draft.updatedAt = QDateTime::currentDateTimeUtc();
    QueryDrafts::save({draft}, profile.id);
    if (QueryDrafts::load(profile.id).size() != 1) {
        std::fprintf(stderr, "the draft was not saved\n");
        return 1;
    }
    return 0;
}
