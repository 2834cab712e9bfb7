/*
 * Runs SecretRedaction::redact on statements of each dialect and compares the whole output, so a
 * row fails both when a secret remains and when harmless text around it changes. Rows pass through
 * expectCases with the dialect of their test, since the same words can carry a secret in one
 * dialect and not in another. Many tables pair masked forms with near misses that must come back
 * unchanged; keep both kinds when adding a form.
 */
#include "sql/analysis/SecretRedaction.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

struct Case {
    const char* name;
    const char* text;
    const char* expected;
};

void expectCases(std::initializer_list<Case> cases, SQLDialect dialect) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expected strings contain the non-ASCII mask character, and toStdString yields UTF-8, so
        // the literals in this file must be compiled as UTF-8 too.
        EXPECT_EQ(SecretRedaction::redact(QString::fromUtf8(c.text), dialect).toStdString(),
                  c.expected);
    }
}

} // namespace

TEST(SecretRedaction, PostgresForms) {
    // A masked literal is replaced whole, so the dollar-quoted value comes back in plain single
    // quotes, while a comment before it is kept. Inside an ordinary string only the value of a
    // password= setting is replaced, up to the next space: host and dbname survive, and the key
    // matches in any case but keeps its spelling. The word alone, with no value, changes nothing.
    expectCases(
        {
            {"create role", "CREATE ROLE app LOGIN PASSWORD 'hunter2';",
             "CREATE ROLE app LOGIN PASSWORD '…';"},
            {"dollar quoted", "ALTER USER app PASSWORD $p$hunter2$p$",
             "ALTER USER app PASSWORD '…'"},
            {"comment between", "ALTER ROLE a PASSWORD /* new */ 'x'",
             "ALTER ROLE a PASSWORD /* new */ '…'"},
            {"equals sign between", "ALTER ROLE a PASSWORD = 'x'", "ALTER ROLE a PASSWORD = 'x'"},
            {"connection settings", "SELECT dblink_connect('host=db password=s3cret dbname=app')",
             "SELECT dblink_connect('host=db password=… dbname=app')"},
            {"mixed case", "SELECT f('PassWord=abc')", "SELECT f('PassWord=…')"},
            {"word alone", "SELECT 'password'", "SELECT 'password'"},
            {"no strings", "SELECT password FROM users", "SELECT password FROM users"},
        },
        SQLDialect::postgres);
}

// Secrets outside the two PostgreSQL forms were kept in the clear in the query history; the
// MySQL, SQL Server, MongoDB and Redis tests below all cover such forms.
TEST(SecretRedaction, MySQLForms) {
    // BY marks a secret only after IDENTIFIED, so ORDER BY 'x' stays, and a semicolon ends that
    // context. The plugin name between them is kept, and the REPLACE literal is masked as well. In
    // SET PASSWORD FOR 'u'@'h' = 'new' the account literals stay and only the one after the equals
    // sign goes. A quoted setting value is masked with its quotes, so 'a b' does not end at the
    // space.
    expectCases(
        {
            {"identified by", "CREATE USER 'u'@'%' IDENTIFIED BY 'hunter2'",
             "CREATE USER 'u'@'%' IDENTIFIED BY '…'"},
            {"identified with plugin by",
             "ALTER USER u IDENTIFIED WITH caching_sha2_password BY \"pw\" REPLACE 'old'",
             "ALTER USER u IDENTIFIED WITH caching_sha2_password BY '…' REPLACE '…'"},
            {"set password", "SET PASSWORD FOR 'u'@'h' = 'new'", "SET PASSWORD FOR 'u'@'h' = '…'"},
            {"password function", "SET PASSWORD = PASSWORD('old style')",
             "SET PASSWORD = PASSWORD('…')"},
            {"mariadb via", "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('pw')",
             "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('…')"},
            {"next statement unaffected", "CREATE USER u IDENTIFIED BY 'a'; SELECT 'b' BY",
             "CREATE USER u IDENTIFIED BY '…'; SELECT 'b' BY"},
            {"by without identified", "SELECT * FROM t ORDER BY 'x'",
             "SELECT * FROM t ORDER BY 'x'"},
            {"quoted setting value", "SELECT f(\"password='a b' x\")",
             "SELECT f(\"password=… x\")"},
            {"replication source",
             "CHANGE REPLICATION SOURCE TO SOURCE_USER = 'r', SOURCE_PASSWORD = 'pw'",
             "CHANGE REPLICATION SOURCE TO SOURCE_USER = 'r', SOURCE_PASSWORD = '…'"},
            {"hash comment is no code", "SELECT 1 # IDENTIFIED BY 'x'",
             "SELECT 1 # IDENTIFIED BY 'x'"},
        },
        SQLDialect::mysql);
}

TEST(SecretRedaction, SQLServerForms) {
    // Here the name before the equals sign decides: PASSWORD, OLD_PASSWORD, SECRET and
    // @rmtpassword mask their literal, while IDENTITY, @rmtuser and name do not. The N prefix
    // disappears along with the literal.
    expectCases(
        {
            {"create login", "CREATE LOGIN app WITH PASSWORD = N'Str0ng!', CHECK_POLICY = ON",
             "CREATE LOGIN app WITH PASSWORD = '…', CHECK_POLICY = ON"},
            {"old password", "ALTER LOGIN app WITH PASSWORD = 'n' OLD_PASSWORD = 'o'",
             "ALTER LOGIN app WITH PASSWORD = '…' OLD_PASSWORD = '…'"},
            {"credential secret",
             "CREATE CREDENTIAL c WITH IDENTITY = 'SHARED ACCESS SIGNATURE', SECRET = 'sv=2020'",
             "CREATE CREDENTIAL c WITH IDENTITY = 'SHARED ACCESS SIGNATURE', SECRET = '…'"},
            {"procedure argument",
             "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'S', @rmtuser = 'u', @rmtpassword = N'pw'",
             "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'S', @rmtuser = 'u', @rmtpassword = '…'"},
            {"other settings stay", "UPDATE t SET name = 'x'", "UPDATE t SET name = 'x'"},
        },
        SQLDialect::mssql);
}

TEST(SecretRedaction, MongoForms) {
    // Secrets are found by key, pwd with or without quotes, or by position, as the second argument
    // of changeUserPassword and auth. Another call with two strings is left alone, and so is
    // passwordPrompt(), which is no literal.
    expectCases(
        {
            {"create user", "db.createUser({user: \"app\", pwd: \"hunter2\", roles: []})",
             "db.createUser({user: \"app\", pwd: '…', roles: []})"},
            {"quoted key", "db.updateUser('app', {'pwd': 'x'})",
             "db.updateUser('app', {'pwd': '…'})"},
            {"change password", "db.changeUserPassword(\"app\", \"n3w\")",
             "db.changeUserPassword(\"app\", '…')"},
            {"auth", "db.auth('app', 'pw')", "db.auth('app', '…')"},
            {"other calls stay", "db.getSiblingDB('a', 'b')", "db.getSiblingDB('a', 'b')"},
            {"prompt stays", "db.createUser({user: 'a', pwd: passwordPrompt()})",
             "db.createUser({user: 'a', pwd: passwordPrompt()})"},
        },
        SQLDialect::mongodb);
}

TEST(SecretRedaction, RedisForms) {
    // Redis arguments need no quotes, so position decides: AUTH with one argument holds a
    // password, with two the first is the user. Quotes around an argument are kept, as are the >
    // and < signs of ACL rules. A newline ends a command, so AUTH as the argument of GET on the
    // next line is plain data.
    expectCases(
        {
            {"auth password", "AUTH hunter2", "AUTH …"},
            {"auth user and password", "auth app \"hunter 2\"", "auth app \"…\""},
            {"hello auth", "HELLO 3 AUTH app secret SETNAME x", "HELLO 3 AUTH app … SETNAME x"},
            {"requirepass", "CONFIG SET requirepass s3cret", "CONFIG SET requirepass …"},
            {"masterauth among others", "CONFIG SET maxmemory 1gb masterauth pw",
             "CONFIG SET maxmemory 1gb masterauth …"},
            {"acl rules", "ACL SETUSER app on >pass1 <old ~* +@all",
             "ACL SETUSER app on >… <… ~* +@all"},
            {"acl quoted rule", "ACL SETUSER app \">a b\"", "ACL SETUSER app \">…\""},
            {"one line each", "AUTH a\nGET AUTH", "AUTH …\nGET AUTH"},
            {"url argument", "SET dsn redis://app:pw@host:6379/0",
             "SET dsn redis://app:…@host:6379/0"},
            {"plain get", "GET key", "GET key"},
        },
        SQLDialect::redis);
}

TEST(SecretRedaction, URLUserInfoInLiterals) {
    expectCases(
        {
            {"postgres url", "SELECT dblink('postgresql://app:s3cr@t@db:5432/x')",
             "SELECT dblink('postgresql://app:…@db:5432/x')"},
            {"no password", "SELECT 'postgresql://app@db/x'", "SELECT 'postgresql://app@db/x'"},
            {"port is no password", "SELECT 'http://host:8080/a@b'",
             "SELECT 'http://host:8080/a@b'"},
            {"empty user", "SELECT 'redis://:pw@h'", "SELECT 'redis://:…@h'"},
        },
        SQLDialect::postgres);
    // Covers a scheme containing a plus sign and a double-quoted literal, whose quotes stay
    // because only the password part is replaced.
    expectCases({{"mongo url", "connect(\"mongodb+srv://u:p@c.example.net/db\")",
                  "connect(\"mongodb+srv://u:…@c.example.net/db\")"}},
                SQLDialect::mongodb);
}

TEST(SecretRedaction, TextWithoutSecretsIsUnchanged) {
    // Leading spaces, comments and trailing newlines are included because the output must match
    // character for character.
    const QString text = QStringLiteral("  -- note\nSELECT a, 'b' /* c */ FROM t;\n\n");
    for (SQLDialect d : {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                         SQLDialect::mongodb, SQLDialect::mssql, SQLDialect::redis}) {
        EXPECT_EQ(SecretRedaction::redact(text, d), text);
    }
    // A null QString compares equal to an empty one, so this accepts either as the result.
    EXPECT_EQ(SecretRedaction::redact(QString(), SQLDialect::postgres), QString());
    // An unterminated literal after PASSWORD is still masked.
    EXPECT_EQ(
        SecretRedaction::redact(QStringLiteral("ALTER ROLE a PASSWORD 'abc"), SQLDialect::postgres),
        QStringLiteral("ALTER ROLE a PASSWORD '…'"));
}
