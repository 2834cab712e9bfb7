/*
 * Exercises QueryHistory against real SQLite files in temporary folders: what record() stores,
 * what entries() returns for a profile, search and limit, and how a failed, broken or older file
 * behaves. Store owns one folder and one open history for the tests that begin with an empty file;
 * tests that need a prepared file build it first and open QueryHistory on it themselves. record()
 * hands nothing back here, so a test reads through entries(...).result(), which waits for the
 * records made before it, and only then checks rows or raw bytes. Some tests also look past the
 * class at the schema, the mode bits and the -wal file.
 */
#include "VeltoCore/history/QueryHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <set>

using namespace velto;

namespace {

// The older-file test writes these same two ids into raw SQL in upper case, so the literals here
// and there must change together.
const QUuid kA = QUuid::fromString(QStringLiteral("6f1c2b44-0d5e-4a0b-9a51-3c2a1d5e7f10"));
const QUuid kB = QUuid::fromString(QStringLiteral("0a9b8c7d-6e5f-4a3b-8c1d-2e3f4a5b6c7d"));

// Member order matters: path is built from dir and history from path, and destruction runs
// backwards, so the database closes before its folder is removed.
struct Store {
    QTemporaryDir dir;
    // The app/Velto folders do not exist yet, so opening the history has to create them; the mode
    // test depends on that.
    QString path = dir.filePath(QStringLiteral("app/Velto/history.sqlite"));
    std::unique_ptr<QueryHistory> history = std::make_unique<QueryHistory>(path);

    // result() blocks until the read has finished, which makes this the point where a test waits
    // for its earlier record() calls.
    QList<QueryHistory::Entry> list(std::optional<QUuid> profile = {}, const QString& search = {},
                                    int limit = 200) {
        return history->entries(profile, search, limit).result();
    }
    // Keeps the order of entries(), newest first, and its default limit of 200, so tests may index
    // into the list.
    QStringList texts(std::optional<QUuid> profile = {}, const QString& search = {}) {
        QStringList out;
        for (const auto& entry : list(profile, search)) {
            out << entry.sql;
        }
        return out;
    }
};

// Masks off the file type and keeps the permission bits. If stat fails, the zeroed struct gives 0,
// so a missing file fails the comparison with 0600 or 0700.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(QueryHistory, CreatesThePrivateFileWithTheSchema) {
    Store store;
    ASSERT_TRUE(store.history->isOpen());
    store.history->record(kA, "SELECT 1", true, 1, SQLDialect::postgres);
    store.list(); // waits for the record
    EXPECT_EQ(modeOf(store.path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(store.path).absolutePath()), 0700u);
    // SQLite normally deletes the -wal file when the last connection closes, so its mode is
    // checked while the history is still open.
    EXPECT_EQ(modeOf(store.path + "-wal"), 0600u);

    sqlite3* db = nullptr;
    // A second, read-only connection inspects the file while the history holds its own; WAL mode
    // lets a reader work beside it.
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(store.path).constData(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The IN list keeps out the shadow tables that FTS5 creates for history_fts. Sorting is by
    // name and not by the joined text, which is why the trigger comes second in the expected list.
    sqlite3_prepare_v2(db,
                       "SELECT type || ' ' || name FROM sqlite_master WHERE name IN ('history', "
                       "'history_profile_time', 'history_fts', 'history_ai') ORDER BY name",
                       -1, &stmt, nullptr);
    QStringList objects;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        objects << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(objects, (QStringList{"table history", "trigger history_ai", "table history_fts",
                                    "index history_profile_time"}));

    // Opening again runs the script again and keeps what is there.
    store.history.reset();
    store.history = std::make_unique<QueryHistory>(store.path);
    EXPECT_EQ(store.texts(), QStringList{"SELECT 1"});
}

// A record is dropped when its trimmed text equals the newest entry of the same profile. For kA
// the failed SELECT 1 is stored, the next two repeats are dropped, SELECT 2 and the later SELECT 1
// are stored and the blank text is ignored: three rows, plus one for kB, gives four.
TEST(QueryHistory, ConsecutiveDuplicatesPerProfile) {
    Store store;
    auto& h = *store.history;
    h.record(kA, "SELECT 1", false, 5, SQLDialect::postgres);
    h.record(kA, "  SELECT 1\n", true, 1, SQLDialect::postgres); // same once trimmed
    h.record(kB, "SELECT 1", true, 1, SQLDialect::postgres);
    h.record(kA, "SELECT 1", true, 1, SQLDialect::postgres); // kB in between does not matter
    // A different statement ends the run of repeats, so the SELECT 1 after it becomes a new entry.
    h.record(kA, "SELECT 2", true, 0, SQLDialect::postgres);
    h.record(kA, "SELECT 1", true, std::nullopt, SQLDialect::postgres);
    // Text that is empty once trimmed adds no row.
    h.record(kA, "   ", true, 1, SQLDialect::postgres);
    const auto a = store.list(kA);
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a[0].sql, "SELECT 1");
    EXPECT_TRUE(a[0].succeeded);
    EXPECT_EQ(a[0].rows, std::nullopt);
    EXPECT_EQ(a[1].sql, "SELECT 2");
    EXPECT_EQ(a[1].rows, std::optional<int64_t>(0)); // 0 is kept apart from NULL
    EXPECT_EQ(a[2].sql, "SELECT 1");
    EXPECT_FALSE(a[2].succeeded);       // the failed run stays the newest of its text
    EXPECT_EQ(a[2].rows, std::nullopt); // failures carry no row count
    EXPECT_EQ(a[2].profileID, kA);
    // Ids grow with insertion, so the newer of two entries with equal text has the larger one.
    EXPECT_GT(a[0].id, a[2].id);
    // Both times are compared as instants, with a minute of slack for a slow machine.
    EXPECT_LE(std::abs(a[0].executedAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(store.list(kB).size(), 1);
    EXPECT_EQ(store.list().size(), 4);
}

// Runs searches through the real FTS index, where MatchExpression checks only the text handed to
// it. Six statements belong to kA and one to kB, and the counts at the end rely on that.
TEST(QueryHistory, SearchIsAPrefixMatchOfEveryWord) {
    Store store;
    const char* statements[] = {
        "SELECT 42",
        "select name FROM Users WHERE id = 4",
        "UPDATE accounts SET total = 0",
        "SELECT \"odd\"\"name\" FROM t",
        "SELECT * FROM orders WHERE note = 'NEAR OR NOT'",
        "SELECT 'ünïcode' AS x",
    };
    for (const char* sql : statements) {
        store.history->record(kA, sql, true, 1, SQLDialect::postgres);
    }
    store.history->record(kB, "SELECT 4000", true, 1, SQLDialect::postgres);
    struct Case {
        const char* name;
        QString search;
        std::optional<QUuid> profile;
        std::set<QString> expected;
    };
    // A quoted word still goes through the FTS tokenizer. "sql:update" becomes the two words sql
    // and update side by side, which no row holds, while "-42" and "(^acc" lose their punctuation
    // and match 42 and accounts. The word 4 is a prefix too, so it finds 4, 42 and 4000.
    const Case cases[] = {
        {"two prefixes", "sel 4", kA, {"SELECT 42", "select name FROM Users WHERE id = 4"}},
        {"case folded", "USERS", {}, {"select name FROM Users WHERE id = 4"}},
        {"every word must match", "sel accounts", {}, {}},
        {"any order", "total update", {}, {"UPDATE accounts SET total = 0"}},
        {"both profiles",
         "4",
         {},
         {"SELECT 42", "select name FROM Users WHERE id = 4", "SELECT 4000"}},
        {"profile filter with search", "4", kB, {"SELECT 4000"}},
        {"a quote inside a word", "odd\"name", {}, {"SELECT \"odd\"\"name\" FROM t"}},
        {"a lone quote filters nothing", "\" 42", {}, {"SELECT 42"}},
        {"operators are plain words",
         "near or not",
         {},
         {"SELECT * FROM orders WHERE note = 'NEAR OR NOT'"}},
        {"a column filter is no filter", "sql:update", {}, {}},
        {"a star is dropped, not a wildcard", "* 42", {}, {"SELECT 42"}},
        {"a minus is no negation", "-42", {}, {"SELECT 42"}},
        {"parentheses and carets", "(^acc", {}, {"UPDATE accounts SET total = 0"}},
        {"unicode folding", "ÜNÏ", {}, {"SELECT 'ünïcode' AS x"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QStringList found = store.texts(row.profile, row.search);
        // Compared as sets because these cases are about which rows match, not their order.
        EXPECT_EQ(std::set<QString>(found.begin(), found.end()), row.expected);
    }
    // Blank searches filter nothing.
    EXPECT_EQ(store.list({}, " \t\u3000").size(), 7);
    // An empty search still applies the profile filter: kA's six statements without the one of kB.
    EXPECT_EQ(store.list(kA, "").size(), 6);
}

// Each word is put in double quotes with the star outside them, the FTS5 form of a prefix search,
// and words side by side must all match. The quotes turn NEAR, OR or a colon into plain text. A
// search without a usable word gives an empty expression.
TEST(QueryHistory, MatchExpression) {
    struct Case {
        const char* name;
        QString search;
        QString expected;
    };
    const Case cases[] = {
        {"words become quoted prefixes", "sel  4", "\"sel\"* \"4\"*"},
        {"quotes are doubled", "a\"b", "\"a\"\"b\"*"},
        {"unicode white space separates", "a\u2003b\nc", "\"a\"* \"b\"* \"c\"*"},
        {"words without letters or digits are dropped", "\" * - ( a", "\"a\"*"},
        {"blank", "   ", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QueryHistory::matchExpression(row.search), row.expected);
    }
}

TEST(QueryHistory, LimitKeepsTheNewest) {
    Store store;
    for (int i = 0; i < 250; ++i) {
        // The texts all differ, so the duplicate rule drops none of the 250.
        store.history->record(kA, QStringLiteral("SELECT %1").arg(i), true, 1,
                              SQLDialect::postgres);
    }
    // Numbers run from 0 to 249 and the newest 200 are kept, so the list goes from 249 down to 50.
    const auto entries = store.list(kA, {}, 200);
    ASSERT_EQ(entries.size(), 200);
    EXPECT_EQ(entries.first().sql, "SELECT 249");
    EXPECT_EQ(entries.last().sql, "SELECT 50");
    // SQLite itself reads LIMIT -1 as no limit, so passing the number straight through would
    // return all rows; the history must answer with none.
    EXPECT_TRUE(store.list(kA, {}, -1).isEmpty());
}

// Covers two dialects, since AUTH is a Redis command while PASSWORD '...' belongs to SQL. Both
// passwords hold "hunter" and "secret", so one search of the text or bytes covers both.
TEST(QueryHistory, PasswordsAreRedactedBeforeTheyAreStored) {
    Store store;
    store.history->record(kA, "ALTER ROLE bob PASSWORD 'hunter2secret'", true, std::nullopt,
                          SQLDialect::postgres);
    store.history->record(kA, "AUTH default hunter3secret", true, std::nullopt, SQLDialect::redis);
    // Besides fetching the texts, this waits until both records are written; reading the raw files
    // before it could miss them.
    const QStringList texts = store.texts(kA);
    ASSERT_EQ(texts.size(), 2);
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    }
    QFile file(store.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // New rows stay in the write-ahead log until a checkpoint copies them over, so the main file
    // alone would prove little.
    QFile wal(store.path + "-wal");
    ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
    EXPECT_FALSE((file.readAll() + wal.readAll()).contains("hunter"));
}

// Each statement of a 56 MB dump was kept whole (1 MB a row) and redacted whole on the
// window's thread; an entry keeps a bounded head now and says so in its first line.
TEST(QueryHistory, AnEntryKeepsABoundedHeadAndSaysSo) {
    Store store;
    QString values;
    // Each piece is 10 characters, so the loop stops at exactly 1,000,000; the 28 characters put
    // in front make the 1,000,028 that the note reports.
    while (values.size() < 1'000'000) {
        values += QStringLiteral(",(1,'abc')");
    }
    const QString dump = "INSERT INTO t VALUES (0,'x')" + values;
    // The password stands near the start and the padding pushes the end of the statement far out,
    // so the part that is kept is the part that needs redacting.
    const QString role = "CREATE ROLE bob PASSWORD 'hunter2secret' " + QString(200000, u' ') +
                         "VALID UNTIL 'infinity'";
    store.history->record(kA, dump, true, 1, SQLDialect::mysql);
    store.history->record(kA, role, true, std::nullopt, SQLDialect::postgres);
    const QStringList texts = store.texts(kA);
    ASSERT_EQ(texts.size(), 2);
    // Newest first: the dump was recorded before the role, so it is at index 1.
    const QString kept = texts[1];
    // The limit covers the note as well as the head: 79 characters of note, a line break and
    // 99,919 of the statement make 99,999.
    EXPECT_LE(kept.size(), QueryHistory::kMaxStatementLength);
    const QString note = kept.section(u'\n', 0, 0);
    EXPECT_EQ(note.toStdString(),
              "-- The history keeps the first 99,919 of this statement’s 1,000,028 characters.");
    // Past the note and its line break, the rest must be the untouched start of the dump.
    EXPECT_EQ(kept.mid(note.size() + 1), dump.first(kept.size() - note.size() - 1));
    // Text that was already shortened must pass through unchanged, or a rerun from the history
    // would collect a second note.
    EXPECT_EQ(QueryHistory::keptText(kept, SQLDialect::mysql), kept) << "kept as it is";
    EXPECT_LE(texts[0].size(), QueryHistory::kMaxStatementLength);
    EXPECT_FALSE(texts[0].contains("secret")) << "the head is redacted";
    EXPECT_TRUE(QueryHistory::keptText("db.t.find({})", SQLDialect::mongodb) == "db.t.find({})");
    // The note has to be a comment in the statement's own language, so MongoDB text gets // where
    // SQL gets --.
    EXPECT_TRUE(QueryHistory::keptText("db.t.insertOne({a: '" + QString(200000, u'a') + "'})",
                                       SQLDialect::mongodb)
                    .startsWith("// The history keeps the first"));
}

// A failed open used to leave SQLite's handle behind, and later statements were prepared on
// it. Now the handle is closed and every operation is a quiet no-op.
TEST(QueryHistory, AFailedOpenLeavesANoOpStore) {
    QTemporaryDir dir;
    // A plain file standing where a folder is needed makes creating the path below it fail. The
    // second case hands SQLite a folder instead of a file.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"the folder cannot be made", dir.filePath("file/Velto/history.sqlite")},
        {"the path is a folder", dir.path()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QueryHistory history(row.path);
        EXPECT_FALSE(history.isOpen());
        history.record(kA, "SELECT 1", true, 1, SQLDialect::postgres);
        // The future must still finish when the open failed, with an empty list; if it never did,
        // result() would block the test for good. The next line checks the same for a search.
        EXPECT_TRUE(history.entries(kA, {}, 200).result().isEmpty());
        EXPECT_TRUE(history.entries({}, "sel", 200).result().isEmpty());
    }
}

TEST(QueryHistory, ABrokenFileKeepsWorkingAsNoOps) {
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two pages' worth of bytes without SQLite's header: opening succeeds, and the first statement
    // that reads the file reports that it is no database.
    file.write(QByteArray(8192, 'x'));
    file.close();
    QueryHistory history(path); // opens (SQLite reads lazily); the schema script fails
    history.record(kA, "SELECT 1", true, 1, SQLDialect::postgres);
    EXPECT_TRUE(history.entries(kA, {}, 200).result().isEmpty());
}

namespace {

// Runs all statements in the text, stops at the first error and returns SQLite's result code.
int execAll(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Gives the first column of the first row, or an empty string when the query fails or finds
// nothing, so a broken query shows up as a mismatch. Finalizing a null statement does nothing,
// which covers a failed prepare.
QString firstText(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
}

} // namespace

// Files written before the index had prefix tables are upgraded in place when they open: the
// index is remade from the rows, every row stays as it was, and new rows are indexed too.
TEST(QueryHistory, AnOlderIndexIsRemadeWithItsRowsKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    // The older layout: history_fts has no prefix option. With content='history' the index reads
    // its text from the history table by id instead of keeping a copy, which is what makes it
    // possible to rebuild it from the rows.
    ASSERT_EQ(execAll(db, "PRAGMA journal_mode = WAL;\n"
                          "CREATE TABLE IF NOT EXISTS history (\n"
                          "  id INTEGER PRIMARY KEY,\n"
                          "  profile TEXT NOT NULL,\n"
                          "  sql TEXT NOT NULL,\n"
                          "  executed_at REAL NOT NULL,\n"
                          "  succeeded INTEGER NOT NULL,\n"
                          "  rows INTEGER\n"
                          ");\n"
                          "CREATE INDEX IF NOT EXISTS history_profile_time ON history (profile, "
                          "executed_at DESC);\n"
                          "CREATE VIRTUAL TABLE IF NOT EXISTS history_fts USING fts5(sql, "
                          "content='history', content_rowid='id', tokenize='unicode61');\n"
                          "CREATE TRIGGER IF NOT EXISTS history_ai AFTER INSERT ON history BEGIN\n"
                          "  INSERT INTO history_fts(rowid, sql) VALUES (new.id, new.sql);\n"
                          "END;"),
              SQLITE_OK);
    // Inserted after the trigger exists, so the old index is filled just as a running program
    // would have left it. Zero rows and NULL rows are both present to show that they stay
    // distinct.
    ASSERT_EQ(execAll(db,
                      "INSERT INTO history (profile, sql, executed_at, succeeded, rows) VALUES "
                      "('6F1C2B44-0D5E-4A0B-9A51-3C2A1D5E7F10', 'SELECT 42', 1000.5, 1, 1),"
                      "('0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D', 'DELETE FROM t', 1001, 0, NULL),"
                      "('6F1C2B44-0D5E-4A0B-9A51-3C2A1D5E7F10', 'UPDATE t SET a = 3', 1002, "
                      "1, 0);"),
              SQLITE_OK);
    sqlite3_close(db);

    {
        // The inner scope closes this history before the file is opened directly again further
        // down.
        QueryHistory history(path);
        ASSERT_TRUE(history.isOpen());
        const auto all = history.entries({}, {}, 200).result();
        ASSERT_EQ(all.size(), 3);
        EXPECT_EQ(all[0].sql, "UPDATE t SET a = 3");
        EXPECT_EQ(all[0].rows, std::optional<int64_t>(0));
        EXPECT_EQ(all[1].sql, "DELETE FROM t");
        EXPECT_EQ(all[1].profileID, kB);
        EXPECT_FALSE(all[1].succeeded);
        EXPECT_EQ(all[1].rows, std::nullopt);
        // executed_at holds seconds with a fraction: 1000.5 becomes 1,000,500 ms, so the upgrade
        // must not round it.
        EXPECT_EQ(all[2].executedAt.toMSecsSinceEpoch(), 1000500);

        struct Case {
            const char* name;
            const char* search;
            QStringList found;
        };
        // "s" matches SET as well as SELECT. "delet" is longer than the prefix tables go (1 to 3
        // characters), so it checks that longer prefixes still work beside the indexed ones.
        const Case cases[] = {
            {"one letter", "s", {"UPDATE t SET a = 3", "SELECT 42"}},
            {"two words", "sel 4", {"SELECT 42"}},
            {"a longer prefix", "delet", {"DELETE FROM t"}},
            {"a number", "3", {"UPDATE t SET a = 3"}},
        };
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            QStringList texts;
            for (const auto& entry : history.entries({}, row.search, 200).result()) {
                texts << entry.sql;
            }
            // Lists are compared here, so newest-first order is checked along with the matches.
            EXPECT_EQ(texts, row.found);
        }
        history.record(kA, "SELECT 7", true, 1, SQLDialect::postgres);
        // For kA, "se" finds SELECT 42, the SET in the UPDATE and the new SELECT 7, which shows
        // that inserts still reach the remade index.
        EXPECT_EQ(history.entries(kA, "se", 200).result().size(), 3);
    }

    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    // sqlite_master keeps the CREATE statement as text, so the new option can be seen there.
    EXPECT_TRUE(firstText(db, "SELECT sql FROM sqlite_master WHERE name = 'history_fts'")
                    .contains("prefix='1 2 3'"));
    // Three rows from before the upgrade and one recorded after it.
    EXPECT_EQ(firstText(db, "SELECT count(*) FROM history"), "4");
    // FTS5 treats this insert as a command: it adds no row, checks the index and returns an error
    // if the index is damaged.
    EXPECT_EQ(execAll(db, "INSERT INTO history_fts(history_fts) VALUES ('integrity-check')"),
              SQLITE_OK);
    sqlite3_close(db);

    // The upgraded file opens again as it is.
    QueryHistory again(path);
    EXPECT_EQ(again.entries({}, "s", 200).result().size(), 3);
}
