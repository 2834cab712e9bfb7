// The statements a change set becomes, per dialect, as text and bound parameters: value
// forms, match conditions, key and whole-row conditions, the refusals and their order.
// SQL Server can't run here, so its forms are checked as text only.

#include "VeltoCore/changes/ChangeSetSQL.h"

#include "ClientCore/PGError.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Parameters = QList<std::optional<QString>>;

// The defaults describe a text column, so a test names a type only where the form of the statement
// depends on it. OID and type name are set independently and nothing here ties them together;
// several tests later change just one of the two on a finished table.
CatalogColumn col(const char* name, qint16 number, OID type = 25, const char* typeName = "text") {
    CatalogColumn column;
    column.number = number;
    column.name = QString::fromUtf8(name);
    column.typeOID = type;
    column.typeName = QString::fromUtf8(typeName);
    return column;
}

// Builds a typed value. NULL and DEFAULT are separate kinds of EditValue with their own factories,
// so text("") stays an empty string and does not mean NULL.
EditValue text(const char* t) {
    return EditValue::fromText(QString::fromUtf8(t));
}

// Table s.t (id integer key, v text, b binary, n integer).
ChangeSetSQL table(SQLDialect dialect, bool detectConflicts = true) {
    // The initialiser is positional: schema, table, columns, identity, conflict detection,
    // whole-row matching, dialect. The key column is built twice, once in the column list and once
    // in the identity list, so a test that changes a flag of id must change both copies if both
    // matter. Tests reach columns by list index, which is one less than the column number: index 3
    // is n, number 4.
    return ChangeSetSQL{"s",
                        "t",
                        {col("id", 1, 23, "integer"), col("v", 2), col("b", 3, 17, "bytea"),
                         col("n", 4, 23, "integer")},
                        {col("id", 1, 23, "integer")},
                        detectConflicts,
                        false,
                        dialect};
}

// Column b is left out on purpose, so tests can tell a column that was not loaded from one loaded
// as NULL. Passing std::nullopt keeps the entry for v and makes its value NULL. The id of 7 agrees
// with the default key in update().
LoadedValues row(std::optional<QString> v = QStringLiteral("old")) {
    return LoadedValues{{"id", QStringLiteral("7")}, {"v", v}, {"n", QStringLiteral("1")}};
}

// The original value recorded with the edit is a "?" that no expected parameter list contains.
// When a condition then binds "old", that value must have come from the loaded row and not from
// the change set.
ChangeSet update(const char* column, EditValue value, int64_t key = 7) {
    ChangeSet changes;
    changes.setValue(key, QString::fromUtf8(column), std::move(value), QStringLiteral("?"));
    return changes;
}

// The row takes the values as a whole and has no loaded counterpart, so tests of inserts can pass
// an empty row for the loaded values.
ChangeSet inserted(ChangeSet::RowEdits values) {
    ChangeSet changes;
    changes.insertRow(std::move(values));
    return changes;
}

// Expects exactly one statement and returns it. The lookup ignores the key it is asked for and
// hands back the same row, so this suits changes that touch a single row.
ChangeStatement only(const ChangeSetSQL& sql, const ChangeSet& changes,
                     const LoadedValues& loaded = row()) {
    const QList<ChangeStatement> statements =
        sql.statements(changes, [&](ChangeSet::RowKey) { return loaded; });
    // This has to be EXPECT, because the ASSERT macros return without a value and can't be used in
    // a function that returns one. After a failure value(0) yields a default-built statement for
    // an empty list, so the caller's comparisons fail too but nothing reads out of bounds.
    EXPECT_EQ(statements.size(), 1);
    return statements.value(0);
}

// One table-driven case. Fields are filled by position, so a new field belongs at the end or every
// row has to change with it. The name is what a failure message shows.
struct TextRow {
    const char* name;
    ChangeSetSQL sql;
    ChangeSet changes;
    LoadedValues loaded;
    QString text;
    Parameters parameters;
};

// Compares text and parameters separately, since a wrong placeholder number and a wrong binding
// order can each occur without the other. One affected row is expected for inserts as well as for
// updates and deletes, and none of these cases may carry a check failure.
void check(const TextRow& row) {
    SCOPED_TRACE(row.name);
    const ChangeStatement statement = only(row.sql, row.changes, row.loaded);
    EXPECT_EQ(statement.statement.sql, row.text);
    EXPECT_EQ(statement.statement.parameters, row.parameters);
    EXPECT_EQ(statement.expectedRows, 1);
    EXPECT_EQ(statement.checkFailure, std::nullopt);
}

} // namespace

TEST(ChangeSetSQL, PostgresUpdateBindsSetThenKeyThenLoaded) {
    // Placeholders are numbered as the text is written: SET values, then the key, then loaded
    // values. NULL and DEFAULT are written out and take no number, so setting b to NULL makes the
    // key $1 instead of $2. In the last case the new id 8 goes into SET while the condition still
    // finds the row by its loaded id 7.
    const TextRow rows[] = {
        {"loaded text",
         table(SQLDialect::postgres),
         update("v", text("new")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND (num_nulls(v) = 0 AND concat(v) = $3)",
         {"new", "7", "old"}},
        {"loaded NULL",
         table(SQLDialect::postgres),
         update("v", text("new")),
         row(std::nullopt),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND num_nulls(v) = 1",
         {"new", "7"}},
        {"column the row lacks counts as NULL",
         table(SQLDialect::postgres),
         update("b", EditValue::null()),
         row(),
         "UPDATE s.t SET b = NULL WHERE id = $1 AND num_nulls(b) = 1",
         {"7"}},
        {"no conflict detection",
         table(SQLDialect::postgres, false),
         update("v", text("new")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2",
         {"new", "7"}},
        {"several columns in name order",
         table(SQLDialect::postgres, false),
         [] {
             // The edits arrive as v, n, b and must come out as b, n, v. They share key 7, so they
             // merge into one UPDATE. DEFAULT uses no placeholder, which leaves $1 for n, $2 for v
             // and $3 for the key.
             ChangeSet c = update("v", text("2"));
             c.setValue(7, "n", text("1"), std::nullopt);
             c.setValue(7, "b", EditValue::defaultValue(), std::nullopt);
             return c;
         }(),
         row(),
         "UPDATE s.t SET b = DEFAULT, n = $1, v = $2 WHERE id = $3",
         {"1", "2", "7"}},
        {"a key column's edit is not compared",
         table(SQLDialect::postgres),
         update("id", text("8")),
         row(),
         "UPDATE s.t SET id = $1 WHERE id = $2",
         {"8", "7"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, NamesAreQuotedPerDialect) {
    // The schema has a space, the table is a reserved word with a capital, and the column holds
    // the closing quote character of every dialect at once. The plain name id has to stay unquoted
    // beside them.
    ChangeSetSQL sql{"my schema",         "Order", {col("id", 1), col("we\"ird`]", 2)},
                     {col("id", 1)},      false,   false,
                     SQLDialect::postgres};
    const ChangeSet changes = update("we\"ird`]", text("x"), 1);
    struct Row {
        SQLDialect dialect;
        const char* text;
    };
    // Each dialect doubles its own closing quote and leaves the others alone. For SQL Server the
    // name ends in a bracket, which is doubled and then followed by the closing one, hence three
    // in a row. The opening bracket would need no doubling.
    const Row rows[] = {
        {SQLDialect::postgres, R"(UPDATE "my schema"."Order" SET "we""ird`]" = $1 WHERE id = $2)"},
        {SQLDialect::sqlite, R"(UPDATE "my schema"."Order" SET "we""ird`]" = $1 WHERE id = $2)"},
        {SQLDialect::mysql, R"(UPDATE `my schema`.`Order` SET `we"ird``]` = $1 WHERE id = $2)"},
        {SQLDialect::mssql, R"(UPDATE [my schema].[Order] SET [we"ird`]]] = $1 WHERE id = $2)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.dialect));
        // Only the dialect changes between rounds; columns, identity and edits stay the same, so a
        // difference in the text can come from nothing else.
        sql.dialect = r.dialect;
        const ChangeStatement statement = only(sql, changes, {{"id", QStringLiteral("1")}});
        EXPECT_EQ(statement.statement.sql, QString::fromUtf8(r.text));
        EXPECT_EQ(statement.statement.parameters, (Parameters{"x", "1"}));
    }
}

TEST(ChangeSetSQL, DefaultValues) {
    ChangeSetSQL sqlite = table(SQLDialect::sqlite, false);
    // Index 1 is v; n is left without a default expression so that the second case can use the
    // same table.
    sqlite.columns[1].defaultExpression = QStringLiteral("'none'");
    // SQLite has no DEFAULT keyword in an UPDATE, so the column's default expression is written
    // into the statement in parentheses, as SQL and not as a bound string. A column without one
    // becomes NULL, which is what SQLite itself would store for it. The other dialects name
    // DEFAULT and leave the value to the server.
    const TextRow rows[] = {
        {"sqlite default expression",
         sqlite,
         update("v", EditValue::defaultValue()),
         row(),
         "UPDATE s.t SET v = ('none') WHERE id = $1",
         {"7"}},
        {"sqlite without one",
         sqlite,
         update("n", EditValue::defaultValue()),
         row(),
         "UPDATE s.t SET n = NULL WHERE id = $1",
         {"7"}},
        {"mysql",
         table(SQLDialect::mysql, false),
         update("v", EditValue::defaultValue()),
         row(),
         "UPDATE s.t SET v = DEFAULT WHERE id = $1",
         {"7"}},
        {"mssql",
         table(SQLDialect::mssql, false),
         update("v", EditValue::defaultValue()),
         row(),
         "UPDATE s.t SET v = DEFAULT WHERE id = $1",
         {"7"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, Inserts) {
    const ChangeSet empty = inserted({});
    const ChangeSet onlyDefault = inserted({{"v", EditValue::defaultValue()}});
    // The columns are given out of table order, with one the table doesn't have. Sorted by
    // position they are id, v, b, n: "5" becomes $1 and "a" becomes $2, while DEFAULT and NULL are
    // written out and use no number.
    const ChangeSet values = inserted({{"v", text("a")},
                                       {"id", text("5")},
                                       {"n", EditValue::null()},
                                       {"gone", text("x")},
                                       {"b", EditValue::defaultValue()}});
    // SQLite and MySQL drop a column set to DEFAULT, since leaving it out has the same effect. For
    // SQLite that can empty the column list, and the statement must then fall back to DEFAULT
    // VALUES, because an empty pair of parentheses is not valid there. PostgreSQL keeps the column
    // and writes DEFAULT, and MySQL writes an empty insert as () VALUES ().
    const TextRow rows[] = {
        {"postgres, no values",
         table(SQLDialect::postgres),
         empty,
         {},
         "INSERT INTO s.t DEFAULT VALUES",
         {}},
        {"sqlite, no values",
         table(SQLDialect::sqlite),
         empty,
         {},
         "INSERT INTO s.t DEFAULT VALUES",
         {}},
        {"mssql, no values",
         table(SQLDialect::mssql),
         empty,
         {},
         "INSERT INTO s.t DEFAULT VALUES",
         {}},
        {"mysql, no values",
         table(SQLDialect::mysql),
         empty,
         {},
         "INSERT INTO s.t () VALUES ()",
         {}},
        {"sqlite, only a default",
         table(SQLDialect::sqlite),
         onlyDefault,
         {},
         "INSERT INTO s.t DEFAULT VALUES",
         {}},
        {"postgres, only a default",
         table(SQLDialect::postgres),
         onlyDefault,
         {},
         "INSERT INTO s.t (v) VALUES (DEFAULT)",
         {}},
        {"postgres, by position, unknown column dropped",
         table(SQLDialect::postgres),
         values,
         {},
         "INSERT INTO s.t (id, v, b, n) VALUES ($1, $2, DEFAULT, NULL)",
         {"5", "a"}},
        {"mysql leaves the default out",
         table(SQLDialect::mysql),
         values,
         {},
         "INSERT INTO s.t (id, v, n) VALUES ($1, $2, NULL)",
         {"5", "a"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, InsertsLeaveOutColumnsThatCantBeWritten) {
    ChangeSetSQL sql = table(SQLDialect::postgres);
    // Indexes 0, 3 and 1 are id, n and v. An always identity and a generated column refuse a given
    // value, so an insert drops them silently, whereas an update of such a column is refused with
    // an error. The by-default identity on v accepts a value and stays, and as the only one left
    // it is bound as $1.
    sql.columns[0].identity = ColumnIdentity::always;
    sql.columns[3].generated = ColumnGeneration::stored;
    sql.columns[1].identity = ColumnIdentity::byDefault;
    check({"generated and always identity dropped",
           sql,
           inserted({{"id", text("1")}, {"v", text("2")}, {"n", text("3")}}),
           {},
           "INSERT INTO s.t (v) VALUES ($1)",
           {"2"}});
}

// An insert whose key the server made was never told that key, so after a lost COMMIT
// reply it could not be found again and stayed undecided.
TEST(ChangeSetSQL, InsertsAskForTheKeysTheServerMakes) {
    using Keys = ChangeSetSQL::InsertKeys;
    // Sets how the server reports keys and, unless told otherwise, makes id a key the server can
    // generate. The flag goes on both the column and its copy in the identity list, so the two
    // descriptions of id agree.
    const auto keyed = [](SQLDialect dialect, Keys keys, bool autoIncrement = true) {
        ChangeSetSQL sql = table(dialect);
        sql.insertKeys = keys;
        if (autoIncrement) {
            sql.columns[0].identity = ColumnIdentity::byDefault;
            sql.identity[0].identity = ColumnIdentity::byDefault;
        }
        return sql;
    };
    ChangeSetSQL address = keyed(SQLDialect::postgres, Keys::returning);
    // Marks the table as one whose rows are found by address and by comparing the whole row. Even
    // though id is still flagged as generated, no RETURNING may be added then.
    address.matchesWholeRow = true;
    const ChangeSet given = inserted({{"id", text("5")}, {"v", text("a")}});
    const ChangeSet made = inserted({{"v", text("a")}});
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        ChangeSet changes;
        QString text;
        Parameters parameters;
        // Names the column that the driver's insert id belongs to. It is empty when the key comes
        // back through RETURNING, when the user gave the key, or when nothing reports it, so the
        // statement text alone doesn't tell these cases apart.
        std::optional<QString> insertIDColumn;
    };
    // A key counts as made by the server when it is absent or set to DEFAULT, and for MySQL also
    // when it is NULL, because AUTO_INCREMENT replaces a NULL. A key given as "5" is already known
    // and asks for nothing. Without AUTO_INCREMENT, MySQL's insert id says nothing about the key,
    // so no column is named.
    const Row rows[] = {
        {"postgres returns the key it made",
         keyed(SQLDialect::postgres, Keys::returning),
         made,
         "INSERT INTO s.t (v) VALUES ($1) RETURNING id",
         {"a"},
         std::nullopt},
        {"postgres, a key given asks nothing",
         keyed(SQLDialect::postgres, Keys::returning),
         given,
         "INSERT INTO s.t (id, v) VALUES ($1, $2)",
         {"5", "a"},
         std::nullopt},
        {"postgres, a key left to DEFAULT",
         keyed(SQLDialect::postgres, Keys::returning),
         inserted({{"id", EditValue::defaultValue()}}),
         "INSERT INTO s.t (id) VALUES (DEFAULT) RETURNING id",
         {},
         std::nullopt},
        {"sqlite, no values",
         keyed(SQLDialect::sqlite, Keys::returning),
         inserted({}),
         "INSERT INTO s.t DEFAULT VALUES RETURNING id",
         {},
         std::nullopt},
        {"mariadb, no values",
         keyed(SQLDialect::mysql, Keys::returning),
         inserted({}),
         "INSERT INTO s.t () VALUES () RETURNING id",
         {},
         std::nullopt},
        {"mysql reads the insert id",
         keyed(SQLDialect::mysql, Keys::insertID),
         made,
         "INSERT INTO s.t (v) VALUES ($1)",
         {"a"},
         QString("id")},
        {"mysql makes a key for NULL too",
         keyed(SQLDialect::mysql, Keys::insertID),
         inserted({{"id", EditValue::null()}, {"v", text("a")}}),
         "INSERT INTO s.t (id, v) VALUES (NULL, $1)",
         {"a"},
         QString("id")},
        {"mysql, a key given",
         keyed(SQLDialect::mysql, Keys::insertID),
         given,
         "INSERT INTO s.t (id, v) VALUES ($1, $2)",
         {"5", "a"},
         std::nullopt},
        {"mysql, a key without AUTO_INCREMENT has no insert id",
         keyed(SQLDialect::mysql, Keys::insertID, false),
         made,
         "INSERT INTO s.t (v) VALUES ($1)",
         {"a"},
         std::nullopt},
        {"untold",
         keyed(SQLDialect::mssql, Keys::untold),
         made,
         "INSERT INTO s.t (v) VALUES ($1)",
         {"a"},
         std::nullopt},
        {"a row address is no key to return",
         address,
         made,
         "INSERT INTO s.t (v) VALUES ($1)",
         {"a"},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChangeStatement statement = only(row.sql, row.changes);
        EXPECT_EQ(statement.statement.sql, row.text);
        EXPECT_EQ(statement.statement.parameters, row.parameters);
        EXPECT_EQ(statement.expectedRows, 1);
        EXPECT_EQ(statement.insertIDColumn, row.insertIDColumn);
    }
}

TEST(ChangeSetSQL, InsertKeysFollowTheServer) {
    using Keys = ChangeSetSQL::InsertKeys;
    // Wraps the session info in an optional so it can stand in the same table as the cases where
    // no server is known. Number and text are passed separately, because MariaDB shows itself only
    // in the text.
    const auto server = [](int64_t version, const char* text) {
        PGSessionInfo info;
        info.serverVersion = version;
        info.serverVersionString = QString::fromUtf8(text);
        return std::optional<PGSessionInfo>(info);
    };
    struct Row {
        const char* name;
        SQLDialect dialect;
        std::optional<PGSessionInfo> info;
        Keys keys;
    };
    // The pairs sit on both sides of a limit: SQLite has RETURNING from 3.35, and MariaDB has it
    // for INSERT from 10.5. MySQL has no such clause, so the MySQL dialect falls back to the
    // insert id, also when the server is not known, since both servers provide that. PostgreSQL
    // needs no version at all.
    const Row rows[] = {
        {"postgres", SQLDialect::postgres, std::nullopt, Keys::returning},
        {"sqlite 3.35", SQLDialect::sqlite, server(3035000, "3.35.0"), Keys::returning},
        {"sqlite 3.34", SQLDialect::sqlite, server(3034001, "3.34.1"), Keys::untold},
        {"mariadb 10.5", SQLDialect::mysql, server(100500, "10.5.0-MariaDB"), Keys::returning},
        {"mariadb 10.4", SQLDialect::mysql, server(100432, "10.4.32-MariaDB"), Keys::insertID},
        {"mysql 8", SQLDialect::mysql, server(80036, "8.0.36"), Keys::insertID},
        {"mysql, server not known", SQLDialect::mysql, std::nullopt, Keys::insertID},
        {"sql server", SQLDialect::mssql, server(160000, "16.0.4135"), Keys::untold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ChangeSetSQL::insertKeysFor(row.dialect, row.info), row.keys);
    }
}

TEST(ChangeSetSQL, ReadBackFindsAnInsertByTheKeyTheServerTold) {
    ChangeSetSQL sql = table(SQLDialect::postgres);
    ChangeSet changes = inserted({{"v", text("a")}});
    changes.insertRow({{"v", text("b")}}); // its key was not told
    // Inserted rows have nothing loaded, so the lookup returns an empty row. Whatever the
    // read-back knows must come from the values of the insert and from the told keys.
    const auto loaded = [](ChangeSet::RowKey) { return LoadedValues(); };
    EXPECT_FALSE(sql.readBack(changes, loaded)) << "no key, nothing to decide";
    // Told keys are filed under the number of the insert, counted from 1 in the order of the
    // insertRow calls. Only the first insert has one here.
    const std::optional<CommitReadBack> readBack =
        sql.readBack(changes, loaded, {{1, LoadedValues{{"id", QString("100")}}}});
    ASSERT_TRUE(readBack);
    // The second insert is left out instead of being guessed at: without its key, a row with the
    // same values could be someone else's. Origins and result columns have to line up, so the one
    // origin goes with the one CASE in the query.
    EXPECT_EQ(readBack->origins,
              QList<ChangeStatement::Origin>{ChangeStatement::Origin::insert(1)});
    EXPECT_EQ(readBack->statement.sql,
              "SELECT CASE WHEN EXISTS (SELECT 1 FROM s.t WHERE id = $1 AND (num_nulls(v) = 0 AND "
              "concat(v) = $2)) THEN 1 ELSE 0 END");
    // The told key comes first and then the value the insert wrote. Columns the insert didn't set
    // are not compared, since the server may have filled them by default.
    EXPECT_EQ(readBack->statement.parameters, (Parameters{"100", "a"}));

    // A told key stands in for a NULL the user gave it (MySQL makes a key for NULL).
    sql.dialect = SQLDialect::mysql;
    // Only the told 7 is bound. If the NULL from the edit were compared as well, the condition
    // would demand an id that is both 7 and NULL, and the row would never be found.
    const std::optional<CommitReadBack> fromNull = sql.readBack(
        inserted({{"id", EditValue::null()}}), loaded, {{1, LoadedValues{{"id", QString("7")}}}});
    ASSERT_TRUE(fromNull);
    EXPECT_EQ(fromNull->statement.parameters, (Parameters{"7"}));
}

TEST(ChangeSetSQL, BinaryValues) {
    // In these literals the doubled backslash is one character, so the value is \x followed by
    // digits. MySQL converts it only with an even number of hex digits: \xAbCd loses its prefix
    // and binds AbCd, \x alone binds an empty string, and \xabc or \xzz is bound whole. SQLite
    // writes the bytes as a literal, which uses no placeholder, so the key becomes $1. The last
    // case shows that the column's type decides, not the look of the value.
    const TextRow rows[] = {
        {"mysql, odd digit count is bound unchanged",
         table(SQLDialect::mysql, false),
         update("b", text("\\xabc")),
         row(),
         "UPDATE s.t SET b = $1 WHERE id = $2",
         {"\\xabc", "7"}},
        {"mysql, case kept",
         table(SQLDialect::mysql, false),
         update("b", text("\\xAbCd")),
         row(),
         "UPDATE s.t SET b = UNHEX($1) WHERE id = $2",
         {"AbCd", "7"}},
        {"mysql, not hex",
         table(SQLDialect::mysql, false),
         update("b", text("\\xzz")),
         row(),
         "UPDATE s.t SET b = $1 WHERE id = $2",
         {"\\xzz", "7"}},
        {"mysql, \\x alone is empty",
         table(SQLDialect::mysql, false),
         update("b", text("\\x")),
         row(),
         "UPDATE s.t SET b = UNHEX($1) WHERE id = $2",
         {"", "7"}},
        {"sqlite",
         table(SQLDialect::sqlite, false),
         update("b", text("\\x00ff")),
         row(),
         "UPDATE s.t SET b = X'00ff' WHERE id = $1",
         {"7"}},
        {"mssql",
         table(SQLDialect::mssql, false),
         update("b", text("\\x00ff")),
         row(),
         "UPDATE s.t SET b = CONVERT(varbinary(max), $1, 2) WHERE id = $2",
         {"00ff", "7"}},
        {"postgres binds the text as typed",
         table(SQLDialect::postgres, false),
         update("b", text("\\x00ff")),
         row(),
         "UPDATE s.t SET b = $1 WHERE id = $2",
         {"\\x00ff", "7"}},
        {"not a binary column",
         table(SQLDialect::mysql, false),
         update("v", text("\\x00")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2",
         {"\\x00", "7"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, SQLiteAnyColumnsCastNumbers) {
    ChangeSetSQL sql = table(SQLDialect::sqlite, false);
    // Only the type name is changed; the OID still says text. The name alone must therefore be
    // enough to bring in the cast.
    sql.columns[1].typeName = QStringLiteral("any");
    struct Row {
        const char* value;
        const char* form; // %1 stands for $1
    };
    // Whole numbers that fit 64 signed bits become INTEGER: -9223372036854775808 is the lowest
    // that fits, and 9223372036854775808 is one above the highest and so becomes REAL. Decimals
    // may lack digits before or after the point. A value too large for a double, such as 1e999, is
    // bound as plain text, and so are hex forms, inf, nan and anything with a space or comma,
    // which would otherwise be altered or cut short by the cast.
    const Row rows[] = {
        {"42", "CAST($1 AS INTEGER)"},
        {"-9223372036854775808", "CAST($1 AS INTEGER)"},
        {"+7", "CAST($1 AS INTEGER)"},
        {"9223372036854775808", "CAST($1 AS REAL)"}, // past 64 bits: still a finite number
        {"1.5e3", "CAST($1 AS REAL)"},
        {".5", "CAST($1 AS REAL)"},
        {"0x1p3", "$1"},
        {"-0X10", "$1"},
        {"inf", "$1"},
        {"nan", "$1"},
        {"1e999", "$1"},
        {"1,5", "$1"}, // never the locale's decimal comma
        {"1,000", "$1"},
        {"+-1", "$1"},
        {"5.", "CAST($1 AS REAL)"},
        {" 1", "$1"},
        {"1 ", "$1"},
        {"", "$1"},
        {"-", "$1"},
        {"abc", "$1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        const ChangeStatement statement = only(sql, update("v", text(r.value)));
        // The form is joined in as it stands, placeholder included. The key remains $2 in each
        // case, because a cast wraps the placeholder without using up another number.
        EXPECT_EQ(statement.statement.sql, QStringLiteral("UPDATE s.t SET v = ") + r.form +
                                               QStringLiteral(" WHERE id = $2"));
    }
    sql.columns[1].typeName = QStringLiteral("ANY");
    EXPECT_EQ(only(sql, update("v", text("1"))).statement.sql,
              "UPDATE s.t SET v = $1 WHERE id = $2")
        << "only the type name exactly any";
}

TEST(ChangeSetSQL, MySQLBitColumns) {
    ChangeSetSQL sql = table(SQLDialect::mysql);
    // The type is recognised from its name with a length and in capitals, while the OID stays that
    // of an integer column.
    sql.columns[3].typeName = QStringLiteral("BIT(8)");
    // MySQL takes a string stored in a BIT column as raw bytes, so a bound "5" would become 53,
    // the code of that character, instead of 5. The cast makes it a number first. The column is
    // cast in the condition too, so that it is compared with the loaded "1" as a number.
    check({"value and comparison cast to unsigned",
           sql,
           update("n", text("5")),
           row(),
           "UPDATE s.t SET n = CAST($1 AS UNSIGNED) WHERE id = $2 AND CAST(n AS UNSIGNED) = $3",
           {"5", "7", "1"}});
}

TEST(ChangeSetSQL, SQLServerBooleansAreWrittenNotBound) {
    ChangeSetSQL sql = table(SQLDialect::mssql);
    sql.columns[3].typeOID = 16;
    sql.columns[3].typeName = QStringLiteral("bit");
    struct Row {
        const char* typed;
        const char* loaded;
        const char* text;
    };
    // The words yes, y, on, true and 1 count as true in any case, and other text, including "2"
    // and the empty string, counts as false. Typed and loaded values go through the same reading,
    // so a loaded "True" is compared as n = 1. Both are written as digits, which leaves the key as
    // the only parameter.
    const Row rows[] = {
        {"yes", "no", "UPDATE s.t SET n = 1 WHERE id = $1 AND n = 0"},
        {"YES", "2", "UPDATE s.t SET n = 1 WHERE id = $1 AND n = 0"},
        {"On", "", "UPDATE s.t SET n = 1 WHERE id = $1 AND n = 0"},
        {"no", "True", "UPDATE s.t SET n = 0 WHERE id = $1 AND n = 1"},
        {"2", "y", "UPDATE s.t SET n = 0 WHERE id = $1 AND n = 1"},
        {"", "1", "UPDATE s.t SET n = 0 WHERE id = $1 AND n = 1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        LoadedValues loaded = row();
        // Replaces the "1" that row() supplies, so the condition follows the loaded text of this
        // case.
        loaded["n"] = QString::fromUtf8(r.loaded);
        const ChangeStatement statement = only(sql, update("n", text(r.typed)), loaded);
        EXPECT_EQ(statement.statement.sql, QString::fromUtf8(r.text));
        EXPECT_EQ(statement.statement.parameters, (Parameters{"7"}));
    }
}

TEST(ChangeSetSQL, MatchConditionsPerDialect) {
    // A second SQL Server table whose n is numeric. It takes the branch that compares without any
    // conversion, which the text and binary columns of the shared table don't reach.
    ChangeSetSQL mssql = table(SQLDialect::mssql);
    mssql.columns[3].typeOID = 1700; // numeric: plain comparison
    // Each text condition must tell apart values that a plain = may treat as equal. MySQL compares
    // bytes, so case and collation don't matter. SQL Server ignores trailing spaces, so a dot is
    // added to both sides: "a" and "a " become "a." and "a .", which differ. Loaded binary loses
    // its \x; MySQL also lowers it, from AB01 to ab01, to match LOWER(HEX(b)), while SQL Server
    // turns 0A back into bytes and can keep the case. A NULL uses IS NULL and no parameter, as =
    // would never hold.
    const TextRow rows[] = {
        {"sqlite text",
         table(SQLDialect::sqlite),
         update("v", text("x")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND (CASE typeof(v) WHEN 'null' THEN NULL WHEN "
         "'blob' THEN '\\x' || lower(hex(v)) ELSE CAST(v AS TEXT) END) = $3",
         {"x", "7", "old"}},
        {"sqlite NULL",
         table(SQLDialect::sqlite),
         update("v", text("x")),
         row(std::nullopt),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND v IS NULL",
         {"x", "7"}},
        {"mysql text",
         table(SQLDialect::mysql),
         update("v", text("x")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND CAST(CAST(v AS CHAR) AS BINARY) = CAST($3 AS "
         "BINARY)",
         {"x", "7", "old"}},
        {"mysql binary in lower case",
         table(SQLDialect::mysql),
         update("b", text("x")),
         LoadedValues{{"id", QStringLiteral("7")}, {"b", QStringLiteral("\\xAB01")}},
         "UPDATE s.t SET b = $1 WHERE id = $2 AND LOWER(HEX(b)) = $3",
         {"x", "7", "ab01"}},
        {"mysql NULL",
         table(SQLDialect::mysql),
         update("v", text("x")),
         row(std::nullopt),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND v IS NULL",
         {"x", "7"}},
        {"mssql text type",
         table(SQLDialect::mssql),
         update("v", text("x")),
         row(),
         "UPDATE s.t SET v = $1 WHERE id = $2 AND CONCAT(CAST(v AS nvarchar(max)), N'.') COLLATE "
         "Latin1_General_100_BIN2 = CONCAT($3, N'.')",
         {"x", "7", "old"}},
        {"mssql binary",
         table(SQLDialect::mssql),
         update("b", text("x")),
         LoadedValues{{"id", QStringLiteral("7")}, {"b", QStringLiteral("\\x0A")}},
         "UPDATE s.t SET b = $1 WHERE id = $2 AND CAST(b AS varbinary(max)) = "
         "CONVERT(varbinary(max), $3, 2)",
         {"x", "7", "0A"}},
        {"mssql other type",
         mssql,
         update("n", text("2")),
         row(),
         "UPDATE s.t SET n = $1 WHERE id = $2 AND n = $3",
         {"2", "7", "1"}},
        {"mssql NULL",
         mssql,
         update("n", text("2")),
         LoadedValues{{"id", QStringLiteral("7")}},
         "UPDATE s.t SET n = $1 WHERE id = $2 AND n IS NULL",
         {"2", "7"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, DeletesMatchTheWholeLoadedRowWithConflictDetection) {
    ChangeSet changes;
    changes.markDeleted({7});
    // Here a column that was not loaded is skipped, so b doesn't appear, whereas an update that
    // edits an unloaded column treats it as NULL. A delete has no edited column to single out, so
    // every loaded one is compared. The key is not repeated among them.
    const TextRow rows[] = {
        {"postgres, loaded columns only, in catalog order",
         table(SQLDialect::postgres),
         changes,
         row(),
         "DELETE FROM s.t WHERE id = $1 AND (num_nulls(v) = 0 AND concat(v) = $2) AND "
         "(num_nulls(n) = 0 AND concat(n) = $3)",
         {"7", "old", "1"}},
        {"without conflict detection, the key alone",
         table(SQLDialect::postgres, false),
         changes,
         row(),
         "DELETE FROM s.t WHERE id = $1",
         {"7"}},
    };
    for (const TextRow& r : rows) {
        check(r);
    }
}

TEST(ChangeSetSQL, RowAddressesAndKeylessTables) {
    ChangeSet changes;
    // Row 0 is deleted and row 1 is updated. Deletes come out first, which is why the expected
    // texts are in that order. Both rows get the same loaded values from the lookup.
    changes.markDeleted({0});
    changes.setValue(1, "v", text("new"), QStringLiteral("old"));
    const QList<CatalogColumn> columns = {col("v", 1), col("n", 2, 23, "integer")};
    // The address columns are loaded next to the table's own, although the column list doesn't
    // contain them. The NULL in n shows that NULLs take part in whole-row matching.
    const LoadedValues loaded = {{"ctid", QStringLiteral("(0,1)")},
                                 {"tableoid", QStringLiteral("16384")},
                                 {"v", QStringLiteral("old")},
                                 {"n", std::nullopt}};
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        QStringList texts;
    };
    // A PostgreSQL row address can be taken over by another row, so the loaded values are compared
    // along with it, and tableoid is needed because a ctid is unique only inside one physical
    // table. Without any key, two rows may be identical, so LIMIT 1 or TOP (1) keeps the statement
    // from changing both. Unlike a keyed update, which compares only the edited column, these
    // updates also compare n.
    const Row rows[] = {
        {"postgres row address",
         ChangeSetSQL::fromIdentity(
             "s", "t", columns,
             RowIdentity::address({col("ctid", -1, 27, "tid"), col("tableoid", -6, 26, "oid")}),
             true),
         {"DELETE FROM s.t WHERE ctid = $1 AND tableoid = $2 AND (num_nulls(v) = 0 AND concat(v) "
          "= $3) AND num_nulls(n) = 1",
          "UPDATE s.t SET v = $1 WHERE ctid = $2 AND tableoid = $3 AND (num_nulls(v) = 0 AND "
          "concat(v) = $4) AND num_nulls(n) = 1"}},
        {"mysql without key",
         ChangeSetSQL{"s", "t", columns, {}, true, true, SQLDialect::mysql},
         {"DELETE FROM s.t WHERE CAST(CAST(v AS CHAR) AS BINARY) = CAST($1 AS BINARY) AND n IS "
          "NULL LIMIT 1",
          "UPDATE s.t SET v = $1 WHERE CAST(CAST(v AS CHAR) AS BINARY) = CAST($2 AS BINARY) AND n "
          "IS NULL LIMIT 1"}},
        {"mssql without key",
         ChangeSetSQL{"s", "t", columns, {}, true, true, SQLDialect::mssql},
         {"DELETE TOP (1) FROM s.t WHERE CONCAT(CAST(v AS nvarchar(max)), N'.') COLLATE "
          "Latin1_General_100_BIN2 = CONCAT($1, N'.') AND n IS NULL",
          "UPDATE TOP (1) s.t SET v = $1 WHERE CONCAT(CAST(v AS nvarchar(max)), N'.') COLLATE "
          "Latin1_General_100_BIN2 = CONCAT($2, N'.') AND n IS NULL"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QList<ChangeStatement> statements =
            r.sql.statements(changes, [&](ChangeSet::RowKey) { return loaded; });
        // This must stop the test, because the lines below read both elements by index.
        ASSERT_EQ(statements.size(), 2);
        EXPECT_EQ(statements.at(0).statement.sql, r.texts.at(0));
        EXPECT_EQ(statements.at(1).statement.sql, r.texts.at(1));
    }
    // Whole-row matching follows from the kind of identity: even an address without columns turns
    // it on, and a key leaves it off.
    EXPECT_TRUE(ChangeSetSQL::fromIdentity("s", "t", columns, RowIdentity::address({}), true)
                    .matchesWholeRow);
    EXPECT_FALSE(
        ChangeSetSQL::fromIdentity("s", "t", columns, RowIdentity::key({col("v", 1)}), true)
            .matchesWholeRow);
}

TEST(ChangeSetSQL, Refusals) {
    ChangeSetSQL generated = table(SQLDialect::postgres);
    generated.columns[3].generated = ColumnGeneration::virtual_;
    ChangeSetSQL always = table(SQLDialect::postgres);
    always.columns[3].identity = ColumnIdentity::always;
    // Serves the cases about row identity: a delete names no column, so no column check can fail
    // before the identity is looked at.
    ChangeSet deleted;
    deleted.markDeleted({7});
    // Used with an empty loaded row, this breaks two rules at once: n is generated and the key is
    // missing. The expected error shows that the column is checked first.
    ChangeSet badColumnAndKey = update("n", text("1"));
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        ChangeSet changes;
        LoadedValues loaded;
        ChangeSetError error;
        QString text;
    };
    // An empty text means that only the error value is compared. PostgreSQL and SQLite refuse a
    // table without identity even with whole-row matching on, since that is offered to MySQL and
    // SQL Server only through their one-row limits. MySQL is also refused when nothing was loaded,
    // because a DELETE without any condition would remove an arbitrary row. An unknown column
    // gives the same error as a generated one.
    const Row rows[] = {
        {"generated column", generated, update("n", text("1")), row(),
         ChangeSetError::notWritable("n"), "“n” is generated and can’t be edited."},
        {"identity always", always, update("n", text("1")), row(), ChangeSetError::notWritable("n"),
         "“n” is generated and can’t be edited."},
        {"column not in the table", table(SQLDialect::postgres), update("gone", text("1")), row(),
         ChangeSetError::notWritable("gone"), "“gone” is generated and can’t be edited."},
        {"column check before the key", generated, badColumnAndKey, LoadedValues{},
         ChangeSetError::notWritable("n"), "“n” is generated and can’t be edited."},
        {"NULL key", table(SQLDialect::postgres), deleted, LoadedValues{{"id", std::nullopt}},
         ChangeSetError::missingKey("id"), "The key column “id” is NULL for this row."},
        {"key not loaded", table(SQLDialect::mysql), update("v", text("1")), LoadedValues{},
         ChangeSetError::missingKey("id"), "The key column “id” is NULL for this row."},
        {"postgres without identity, even matching whole rows",
         ChangeSetSQL{"s", "t", {col("v", 1)}, {}, true, true, SQLDialect::postgres}, deleted,
         row(), ChangeSetError::noRowIdentity(),
         "This table has no primary key or NOT NULL unique key, so rows can’t be identified "
         "safely."},
        {"sqlite without identity",
         ChangeSetSQL{"s", "t", {col("v", 1)}, {}, true, true, SQLDialect::sqlite}, deleted, row(),
         ChangeSetError::noRowIdentity(), ""},
        {"mysql without identity and whole-row matching off",
         ChangeSetSQL{"s", "t", {col("v", 1)}, {}, true, false, SQLDialect::mysql}, deleted, row(),
         ChangeSetError::noRowIdentity(), ""},
        {"mysql without identity and nothing loaded to match",
         ChangeSetSQL{"s", "t", {col("v", 1)}, {}, true, true, SQLDialect::mysql}, deleted,
         LoadedValues{}, ChangeSetError::noRowIdentity(), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The error is caught by hand, not with EXPECT_THROW, because its value and message are
        // examined as well. An error of another type is not caught here and fails the test by
        // itself.
        try {
            (void)r.sql.statements(r.changes, [&](ChangeSet::RowKey) { return r.loaded; });
            ADD_FAILURE() << "built statements";
        } catch (const ChangeSetError& error) {
            EXPECT_EQ(error, r.error);
            if (!r.text.isEmpty()) {
                EXPECT_EQ(error.description(), r.text);
                // what() must carry the same message as description(), in UTF-8, so the curly
                // quotes survive for code that knows only std::exception.
                EXPECT_STREQ(error.what(), r.text.toUtf8().constData());
            }
        }
    }
    // The caller supplies the end of the sentence; the quoted column name goes in front and the
    // full stop is added after it.
    EXPECT_EQ(ChangeSetError::invalidValue("n", "isn’t a number").description(),
              "“n” isn’t a number.");
    // Both errors name the same column, so the hashes can differ only if the kind of error goes
    // into them.
    EXPECT_NE(qHash(ChangeSetError::missingKey("a")), qHash(ChangeSetError::notWritable("a")));
}

TEST(ChangeSetSQL, ByDefaultIdentityColumnsMayBeEdited) {
    ChangeSetSQL sql = table(SQLDialect::postgres, false);
    // Unlike an always identity, which is refused, a by-default one accepts a value from the user
    // and is treated as an ordinary column in an update.
    sql.columns[3].identity = ColumnIdentity::byDefault;
    check({"by default",
           sql,
           update("n", text("3")),
           row(),
           "UPDATE s.t SET n = $1 WHERE id = $2",
           {"3", "7"}});
}

TEST(ChangeSetSQL, OrderDeletesThenUpdatesThenInserts) {
    // Edits, deletions and inserts are mixed and the keys unsorted, so the order of the calls
    // can't produce the expected result by chance.
    ChangeSet changes;
    changes.setValue(5, "v", text("e5"), std::nullopt);
    changes.setValue(2, "v", text("e2"), std::nullopt);
    changes.setValue(3, "v", text("gone"), std::nullopt); // deleted: only its DELETE
    changes.markDeleted({9, 3});
    changes.insertRow({{"v", text("i1")}});
    changes.insertRow({{"v", text("i2")}});
    // Records each lookup, to show which rows are asked for, how often and in what order.
    QList<ChangeSet::RowKey> asked;
    const QList<ChangeStatement> statements =
        table(SQLDialect::postgres, false).statements(changes, [&](ChangeSet::RowKey key) {
            asked.append(key);
            // Each row's id is its own key, so a mix-up of rows would also show up in the
            // parameters.
            return LoadedValues{{"id", QString::number(key)}};
        });
    QList<ChangeStatement::Origin> origins;
    for (const ChangeStatement& statement : statements) {
        origins.append(statement.origin);
    }
    using O = ChangeStatement::Origin;
    // Deletes come first, which frees unique values for the updates and inserts after them.
    // Deletes and updates are each sorted by key, and inserts keep the order in which they were
    // added, numbered from 1.
    EXPECT_EQ(origins, (QList<O>{O::remove(3), O::remove(9), O::update(2), O::update(5),
                                 O::insert(1), O::insert(2)}));
    // The lookup runs once for each deleted or updated row. Row 3 is asked for once although it
    // has an edit too, and inserts don't ask at all.
    EXPECT_EQ(asked, (QList<ChangeSet::RowKey>{3, 9, 2, 5}));
    EXPECT_EQ(statements.at(0).statement.sql, "DELETE FROM s.t WHERE id = $1");
}

TEST(ChangeSetSQL, ColumnLookupAndPositions) {
    const ChangeSetSQL sql = table(SQLDialect::postgres);
    EXPECT_EQ(sql.column("v")->number, 2);
    // Lookup by name respects case, because quoted names that differ only in case can be separate
    // columns.
    EXPECT_EQ(sql.column("V"), std::nullopt);
    // The positions are n 4, x 0, v 2, y 0 and id 1. Only a stable sort keeps x before y, as both
    // count as 0.
    EXPECT_EQ(sql.sortedByPosition({"n", "x", "v", "y", "id"}),
              (QStringList{"x", "y", "id", "v", "n"}))
        << "unknown names count as 0 and keep their order";
}

TEST(ChangeSetSQL, DocumentEnginesGoToTheirOwnBuilders) {
    // MongoDB documents are named by _id, which these loaded values lack.
    ChangeSetSQL sql = table(SQLDialect::mongodb);
    try {
        (void)sql.statements(update("v", text("1")),
                             [](ChangeSet::RowKey) { return LoadedValues{}; });
        ADD_FAILURE() << "no refusal";
    } catch (const ChangeSetError& e) {
        EXPECT_EQ(e, ChangeSetError::missingKey("_id"));
    }
}

TEST(BoundStatement, InlinedForDisplay) {
    // With twelve values, $12 is a valid placeholder. Reading just one digit would give the first
    // value followed by a 2, so the test can tell the two readings apart.
    Parameters twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.append(QString::number(i));
    }
    struct Row {
        const char* name;
        SQLDialect dialect;
        const char* sql;
        Parameters parameters;
        const char* shown;
    };
    // The text is filled in by a single pass, so a value that itself contains $2 is not replaced
    // again. A placeholder without a value stays as it is, and a missing value in the list becomes
    // NULL. PostgreSQL needs the E prefix before a doubled backslash counts as one, while MySQL
    // reads it that way in ordinary strings. SQL Server gets the N prefix, without which
    // characters such as ä could be lost to the code page.
    const Row rows[] = {
        {"quotes doubled",
         SQLDialect::postgres,
         "SET v = $1 WHERE id = $2",
         {"O'x", "7"},
         "SET v = 'O''x' WHERE id = '7'"},
        {"absent is NULL", SQLDialect::sqlite, "v = $1", {std::nullopt}, "v = NULL"},
        {"a value is never read as a placeholder",
         SQLDialect::postgres,
         "$1 $2",
         {"$2", "b"},
         "'$2' 'b'"},
        {"the whole digit run", SQLDialect::postgres, "$12 $1x", twelve, "'12' '1'x"},
        {"past the list, $0 and a lone $ stay",
         SQLDialect::postgres,
         "$3 $0 $ $$ a$",
         {"a"},
         "$3 $0 $ $$ a$"},
        {"postgres backslash", SQLDialect::postgres, "$1", {"a\\b"}, "E'a\\\\b'"},
        {"mysql backslash", SQLDialect::mysql, "$1", {"a\\b'"}, "'a\\\\b'''"},
        {"sql server", SQLDialect::mssql, "$1", {"ä'"}, "N'ä'''"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const BoundStatement statement{QString::fromUtf8(r.sql), r.parameters};
        EXPECT_EQ(statement.inlinedSQL(r.dialect), QString::fromUtf8(r.shown));
    }
}
