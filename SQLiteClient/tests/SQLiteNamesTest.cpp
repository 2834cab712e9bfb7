/*
 * Checks the helpers that turn SQLite's names, declared types, statement text and error messages
 * into the values the client reports. Most tests call static functions on plain strings and
 * numbers, and none opens a database, so the SQL in the tables is only scanned and needn't be
 * valid. The larger tests loop over rows of input and expected result; a new case is one more row.
 */
#include "SQLiteClient/SQLiteNames.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "SQLiteClient/SQLiteTypes.h"

#include <gtest/gtest.h>

using namespace velto;

// The outcome depends on which word is looked for first. INT wins over the others: POINT contains
// it, and FLOATING POINT gives 20 although it also contains FLOA. UUID matches no word and ends at
// 1700, like DECIMAL. DATETIME, TIME, JSONB and BOOLEAN have results of their own that SQLite's
// plain affinity rules wouldn't give.
TEST(SQLiteTypesTest, DeclaredTypesFollowAffinityOrder) {
    struct Row {
        const char* name;
        const char* declared;
        uint32_t oid;
    };
    const Row rows[] = {
        {"varchar", "VARCHAR(40)", 25},
        {"double precision", "DOUBLE PRECISION", 701},
        {"decimal", "DECIMAL(10,2)", 1700},
        {"datetime", "DATETIME", 25},
        {"boolean", "BOOLEAN", 20},
        {"point contains INT", "POINT", 20},
        {"jsonb", "JSONB", 25},
        {"uuid", "UUID", 1700},
        {"lower-case integer", "integer", 20},
        {"floating point", "FLOATING POINT", 20},
        {"blob", "blob", 17},
        {"real", "REAL", 701},
        {"clob", "CLOB", 25},
        {"time", "TIME", 25},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message, as the expectation's line is the same for the
        // whole table.
        SCOPED_TRACE(row.name);
        // The storage class never matters once a declared type is there.
        EXPECT_EQ(SQLiteTypes::typeOID(QString::fromUtf8(row.declared), 4), row.oid);
    }
}

TEST(SQLiteTypesTest, StorageClassDecidesWithoutDeclaredType) {
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, 1), SQLiteTypes::integer);
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, 2), SQLiteTypes::real);
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, 3), SQLiteTypes::text);
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, 4), SQLiteTypes::blob);
    // Class 5 says nothing about a type and falls back to text, as does a missing class at the end
    // of this test.
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, 5), SQLiteTypes::text);
    // An empty declared type counts as none, so the storage class decides here too.
    EXPECT_EQ(SQLiteTypes::typeOID(QString(), 1), SQLiteTypes::integer);
    EXPECT_EQ(SQLiteTypes::typeOID(std::nullopt, std::nullopt), SQLiteTypes::text);
}

TEST(SQLiteNamesTest, TableOIDIgnoresCaseAndSetsTopBit) {
    // Schema and table are folded to lower case and joined with a dot before hashing, so "main"
    // with "Users" and "MAIN" with "users" both hash "main.users".
    const uint32_t users = SQLiteNames::tableOID(QStringLiteral("main"), QStringLiteral("Users"));
    EXPECT_EQ(users, SQLiteNames::tableOID(QStringLiteral("MAIN"), QStringLiteral("users")));
    EXPECT_NE(users & 0x80000000u, 0u);
    // The schema is part of the hash, so tables of the same name in two attached databases stay
    // apart.
    EXPECT_NE(users, SQLiteNames::tableOID(QStringLiteral("other"), QStringLiteral("users")));
    // FNV-1a of "main.users", worked by hand: fixed, since the catalog compares it.
    uint32_t h = 0x811C9DC5u;
    for (char c : std::string("main.users")) {
        // XOR first, then multiply: the other order would be plain FNV-1 with different results.
        // The product is meant to wrap at 32 bits, and the cast keeps a byte above 127 from being
        // sign-extended.
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // Setting the top bit overwrites that bit of the hash. 31 bits remain to tell tables apart, so
    // equal values for two different names are possible.
    EXPECT_EQ(users, h | 0x80000000u);
}

TEST(SQLiteNamesTest, QuoteIdentifierDoublesQuotes) {
    // Quotes are added even where the name doesn't need them, so callers must not add their own.
    EXPECT_EQ(SQLiteNames::quoteIdentifier(QStringLiteral("plain")), QStringLiteral("\"plain\""));
    // The inner quote is doubled, so a"b has one quote inside and four in the result.
    EXPECT_EQ(SQLiteNames::quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST(SQLiteNamesTest, TagsFromStatementWords) {
    struct Row {
        const char* name;
        const char* sql;
        int64_t changes;
        int64_t produced;
        bool columns;
        const char* tag;
        // No value means that the command has no row count, as for BEGIN or CREATE TABLE, which is
        // not the same as a count of 0.
        std::optional<int64_t> rows;
    };
    // The WITH rows check that the main verb is found after the CTEs. Words in parentheses,
    // strings, quoted names and comments must not count: "WITH c AS (DELETE FROM x) SELECT 1" is a
    // SELECT. Modifiers such as TEMP, VIRTUAL or UNIQUE are left out of the tag, and REPLACE is
    // reported as INSERT.
    const Row rows[] = {
        {"insert", "INSERT INTO t VALUES (1),(2),(3)", 3, 0, false, "INSERT 0 3", 3},
        {"insert or replace", "insert or replace into t values(1)", 1, 0, false, "INSERT 0 1", 1},
        {"replace into", "REPLACE INTO t VALUES(1)", 1, 0, false, "INSERT 0 1", 1},
        {"update", "UPDATE t SET a = 1", 4, 0, false, "UPDATE 4", 4},
        {"delete", "delete from t", 2, 0, false, "DELETE 2", 2},
        {"create temp table", "CREATE TEMP TABLE x(a)", 0, 0, false, "CREATE TABLE", std::nullopt},
        {"create virtual table", "CREATE VIRTUAL TABLE v USING fts5(a)", 0, 0, false,
         "CREATE TABLE", std::nullopt},
        {"create unique index if not exists", "CREATE UNIQUE INDEX IF NOT EXISTS i ON t(a)", 0, 0,
         false, "CREATE INDEX", std::nullopt},
        {"drop table if exists", "DROP TABLE IF EXISTS t", 0, 0, false, "DROP TABLE", std::nullopt},
        {"alter", "ALTER TABLE t ADD COLUMN b", 0, 0, false, "ALTER TABLE", std::nullopt},
        {"pragma with rows", "PRAGMA table_info(t)", 0, 2, true, "SELECT 2", 2},
        {"begin", "BEGIN", 0, 0, false, "BEGIN", std::nullopt},
        {"explain query plan", "EXPLAIN QUERY PLAN SELECT 1", 0, 1, true, "SELECT 1", 1},
        {"with update", "WITH c AS (SELECT 1) UPDATE t SET a = 2", 5, 0, false, "UPDATE 5", 5},
        {"with delete, select inside the CTE",
         "WITH old(id) AS (SELECT id FROM t WHERE a < 0) DELETE FROM t WHERE id IN old", 2, 0,
         false, "DELETE 2", 2},
        {"with insert of a recursive select",
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
         "INSERT INTO t SELECT x FROM c",
         3, 0, false, "INSERT 0 3", 3},
        {"with select", "WITH c AS (DELETE FROM x) SELECT 1", 0, 1, true, "SELECT 1", 1},
        {"with select, keyword in a string", "WITH c(x) AS (SELECT 'UPDATE') SELECT x FROM c", 0, 1,
         true, "SELECT 1", 1},
        {"with delete, quoted name", "WITH \"select\" AS (SELECT 1) DELETE FROM t", 1, 0, false,
         "DELETE 1", 1},
        {"leading comment", "/* DELETE */ SELECT 1", 0, 1, true, "SELECT 1", 1},
        {"leading line comment", "-- UPDATE t\nINSERT INTO t VALUES(1)", 1, 0, false, "INSERT 0 1",
         1},
        {"empty", "", 0, 0, false, "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // commandResult sees only these words, never the SQL, so whatever decides the tag has to
        // survive this step.
        const auto words = SQLiteNames::statementWords(QString::fromUtf8(row.sql));
        const PGCommandResult result =
            SQLiteNames::commandResult(words, row.changes, row.produced, row.columns);
        EXPECT_EQ(result.tag, QString::fromUtf8(row.tag));
        EXPECT_EQ(result.rows, row.rows);
    }
}

TEST(SQLiteNamesTest, ObjectWordMayBeEmpty) {
    const auto words = SQLiteNames::statementWords(QStringLiteral("CREATE TEMP"));
    // TEMP is skipped as a modifier and no object word follows it, so the tag is the verb and its
    // space. The missing word must not cause a read past the end of the list.
    EXPECT_EQ(SQLiteNames::commandResult(words, 0, 0, false).tag, QStringLiteral("CREATE "));
}

// Two SQLite messages are replaced: the first names just the file, the second gives the full path,
// since there the location is in question. Other texts come back unchanged.
TEST(SQLiteNamesTest, OpenErrorMessages) {
    const QString path = QStringLiteral("/data/projects/shop.db");
    EXPECT_EQ(SQLiteNames::openErrorMessage(QStringLiteral("file is not a database"), path),
              QStringLiteral("“shop.db” isn’t a SQLite database."));
    EXPECT_EQ(SQLiteNames::openErrorMessage(QStringLiteral("unable to open database file"), path),
              QStringLiteral("Couldn’t open “/data/projects/shop.db”: it may have moved, or "
                             "Velto can’t read it."));
    EXPECT_EQ(SQLiteNames::openErrorMessage(QStringLiteral("disk I/O error"), path),
              QStringLiteral("disk I/O error"));
    // Compared whole and with letter case.
    EXPECT_EQ(SQLiteNames::openErrorMessage(QStringLiteral("File is not a database"), path),
              QStringLiteral("File is not a database"));
}

// The option name is matched as SQLite would read it, so the path must begin with lower-case
// "file:" and the name must stand in the query part. The query is split at & before
// percent-decoding: v%66s decodes to vfs and is found, while in mode=ro%26vfs=x the decoded & is
// part of the value and starts no new option.
TEST(SQLiteNamesTest, RefusedURIOptionsFoundInEverySpelling) {
    struct Row {
        const char* name;
        const char* path;
        bool chooses;
        // Rows that expect another option name it; the rest keep this default, which is compared
        // only when an option was found.
        const char* option = "vfs";
    };
    const Row rows[] = {
        {"plain path", "/tmp/a.db", false},
        {"plain path with vfs= in its name", "/tmp/a.db?vfs=unix-none", false},
        {"upper-case FILE: is no URI to SQLite", "FILE:/tmp/a.db?vfs=unix-none", false},
        {"uri without options", "file:/tmp/a.db", false},
        {"uri with mode", "file:/tmp/a.db?mode=ro", false},
        {"vfs option", "file:/tmp/a.db?vfs=unix-none", true},
        {"vfs after another option", "file:/tmp/a.db?mode=ro&vfs=unix-dotfile", true},
        {"percent-encoded name", "file:/tmp/a.db?v%66s=unix-none", true},
        {"empty option before", "file:/tmp/a.db?&vfs=unix-none", true},
        {"vfs without value", "file:/tmp/a.db?vfs", true},
        {"authority form", "file://localhost/tmp/a.db?vfs=unix-none", true},
        {"after a fragment", "file:/tmp/a.db#?vfs=unix-none", false},
        {"vfs only in a value", "file:/tmp/a.db?mode=vfs", false},
        {"encoded ampersand keeps one value", "file:/tmp/a.db?mode=ro%26vfs=x", false},
        {"longer name", "file:/tmp/a.db?vfsx=1", false},
        {"nolock", "file:/tmp/a.db?nolock=1", true, "nolock"},
        {"immutable, encoded", "file:/tmp/a.db?mode=ro&imm%75table=1", true, "immutable"},
        {"immutable only in a value", "file:/tmp/a.db?mode=immutable", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto option = SQLiteConnection::refusedURIOption(QString::fromUtf8(row.path));
        EXPECT_EQ(option.has_value(), row.chooses);
        // A missing option has been reported by the line above, so this check just avoids reading
        // an empty optional.
        if (option) {
            EXPECT_EQ(*option, QLatin1String(row.option));
        }
    }
}
