// One differential test for the whole kind of fault where a script ran otherwise in the app
// than in its engine's own client: each script of a corpus is run by that client (psql -f, the
// mariadb client, the sqlite3 shell) into a fresh database and by the query tab's Run All,
// through the real session, into the same database made afresh; the statements the server
// received (PostgreSQL's log_statement = all, MariaDB's general log), in order and with the
// database each ran in, and the dumps afterwards (pg_dump, mariadb-dump --routines --events
// --triggers, sqlite3's .dump) are the same, or the app refused before anything was sent and
// named a line that holds one of the client's own commands. The corpus: dumps the engines' own
// tools make at test time of seeded databases, the scripts of the faults this test came with,
// and generated scripts that mix the constructs the readers must agree on. A script is a
// file's bytes: the client reads the file, the app opens it as File ▸ Open does (binary values,
// line ends, separators and a dump's own encoding included). The servers are the test's own
// (scripts/test-servers private), with statement logging on.

#include "Velto/query/tests/QueryTestSupport.h"

#include "ClientCore/WireText.h"
#include "Velto/query/SQLFileText.h"

#include "sql/SQLLexer.h"
#include "testsupport/PrivateServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace velto;
using namespace velto::test;

namespace {

struct Ran {
    int exitCode = -1;
    QString out;
    QString err;
};

// A program run to its end with `input` on its standard input; the extra variables added.
Ran run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        const QHash<QString, QString>& variables = {}) {
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    if (!p.waitForStarted(30000)) {
        return {-1, QString(), QStringLiteral("%1 did not start").arg(program)};
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString(), QStringLiteral("%1 did not finish").arg(program)};
    }
    // Bytes that aren't UTF-8 (a dump's BLOB, a LATIN1 dump) kept as themselves.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            decodeKeepingBytes(p.readAllStandardOutput()),
            decodeKeepingBytes(p.readAllStandardError())};
}

// A statement as the comparison reads it: its significant tokens by the dialect's lexer (an
// executable comment is one, as written), one space apart, without its semicolon. The mariadb
// client strips plain comments before it sends, psql keeps them and the semicolon.
QString normalized(const QString& statement, SQLDialect dialect, SQLModes modes = {}) {
    QStringList parts;
    const SQLLexer lexer(statement, dialect, modes);
    for (const Token& t : lexer.tokens()) {
        if (!t.isTrivia()) {
            parts << statement.mid(t.lower(), t.length());
        }
    }
    while (!parts.isEmpty() && parts.last() == u";") {
        parts.removeLast();
    }
    return parts.join(u' ');
}

// How the statements of a PostgreSQL log read: by the standard_conforming_strings the scripts'
// own SETs leave (the tests' SETs are plain), from `statement` on.
void followStandardStrings(const QString& statement, SQLModes& modes) {
    if (statement.contains(u"standard_conforming_strings", Qt::CaseInsensitive)) {
        modes.standardConformingStrings = !statement.contains(u"off", Qt::CaseInsensitive);
    }
}

// One script of the corpus and what it may do.
struct Script {
    QString name;
    QString text;         ///< the file's bytes, as decodeKeepingBytes reads them
    bool refused = false; ///< it holds a command of the client's own: the app refuses it
};

// The bytes of the script's file.
QByteArray bytesOf(const Script& script) {
    return *encodeKeepingBytes(script.text);
}

// The text of the script's file as the app opens it.
QString opened(const Script& script, SQLDialect dialect) {
    return SQLFileText::read(bytesOf(script), dialect);
}

// Every byte value but NUL, as hex, and the bytes a script file holds for them.
QString everyByteHex() {
    QByteArray bytes;
    for (int b = 1; b < 256; ++b) {
        bytes += char(b);
    }
    return QString::fromLatin1(bytes.toHex());
}

// Line ends, separators, no-break spaces, a U+FEFF and control characters inside strings.
const char* const kCharactersInStrings =
    "a\r\nb|c\rd|e\n\rf|Prix\u00a0: 10\u00a0\u20ac \u2028fin\u2029|\ufeffbom|"
    "\x01\x02\x07\x08\x0b\x0c\x0e\x1b\x1f\x7f end";

QStringList charactersInStrings() {
    return QString::fromUtf8(kCharactersInStrings).split(u'|');
}

// An INSERT of each of charactersInStrings into t_gen, written raw inside its quotes; without
// "\r\n" when `pairs` is false.
QString charactersScript(bool pairs = true) {
    QString script;
    int n = 900;
    for (const QString& value : charactersInStrings()) {
        if (!pairs && value.contains(QStringLiteral("\r\n"))) {
            continue;
        }
        script += QStringLiteral("insert into t_gen values (%1, '%2');\n").arg(n++).arg(value);
    }
    return script;
}

// A small script with one byte that isn't UTF-8 in a string, then one more statement.
QString oneInvalidByteScript() {
    return QStringLiteral("-- one byte that isn't UTF-8\ninsert into t_gen values (1, 'a") +
           QChar(0xDCFF) + QStringLiteral("b');\ninsert into t_gen values (2, 'after');\n");
}

// What a run of a script through the app left: the refusal, or the statuses.
struct AppRun {
    QString refusal;
    QStringList statuses;
};

AppRun runAllInApp(const std::shared_ptr<DatabaseSession>& session, const QString& text) {
    Tab tab = makeTab(session, text);
    tab->run(true);
    if (tab->parameterRequest()) {
        ADD_FAILURE() << "the app asked for parameter values";
        tab->setParameterRequest(std::nullopt);
    }
    if (tab->pendingConfirmation()) {
        ADD_FAILURE() << "the app asked for a confirmation";
        tab->setPendingConfirmation(std::nullopt);
    }
    if (tab->isRunning()) {
        awaitRun(*tab.model, std::chrono::seconds(120));
    }
    AppRun out;
    out.statuses = statusNames(tab->runs());
    if (tab->runs().size() == 1 && tab->runs()[0]->sql().isEmpty() &&
        tab->runs()[0]->status().error) {
        out.refusal = tab->runs()[0]->status().error->message;
    }
    return out;
}

// A refusal names a line that holds one of the client's own commands: `holds` says whether
// that line's text is one.
void expectRefusalNamesACommandLine(const QString& refusal, const QString& text,
                                    const std::function<bool(const QString&)>& holds) {
    static const QRegularExpression named(QStringLiteral("^Line (\\d+) holds "));
    const auto match = named.match(refusal);
    ASSERT_TRUE(match.hasMatch()) << refusal.toStdString();
    const int line = match.captured(1).toInt();
    const QStringList lines = text.split(u'\n');
    ASSERT_GE(line, 1);
    ASSERT_LE(line, lines.size());
    EXPECT_TRUE(holds(lines[line - 1]))
        << "line " << line << ": " << lines[line - 1].toStdString() << "\n"
        << refusal.toStdString();
}

std::shared_ptr<DatabaseSession> sessionOn(DatabaseEngine engine, const QString& host, int port,
                                           const QString& user, const QString& password,
                                           const QString& database) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Differential");
    profile.setEngine(engine);
    profile.host = host;
    profile.port = port;
    profile.user = user;
    profile.database = database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.readOnlyOverride = false;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), std::chrono::seconds(30), "connect");
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        ADD_FAILURE() << "the session did not connect";
        return nullptr;
    }
    return session;
}

// ---- Generated scripts ----

// A generated script: each statement stores one tricky value in a row, so a value read
// otherwise by the app than by the client shows in the dump; between statements, comments and
// blank lines; now and then one of the client's own commands, at a line's start or after a
// statement on its line.
Script generated(std::mt19937& rng, int index, const QStringList& literals,
                 const QStringList& between, const QStringList& commands, const QString& table) {
    std::uniform_int_distribution<int> count(3, 8);
    std::uniform_int_distribution<qsizetype> literal(0, literals.size() - 1);
    std::uniform_int_distribution<qsizetype> gap(0, between.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    Script script{QStringLiteral("generated %1").arg(index), QString(), false};
    const int statements = count(rng);
    for (int n = 0; n < statements; ++n) {
        const QString value = literals[literal(rng)];
        script.text += QStringLiteral("insert into %1 (n, v) values (%2, %3);")
                           .arg(table)
                           .arg(index * 100 + n)
                           .arg(value);
        if (!commands.isEmpty() && percent(rng) < 12) {
            std::uniform_int_distribution<qsizetype> which(0, commands.size() - 1);
            // After the statement on its line, or on a line of its own; the line ends with it.
            script.text += (percent(rng) < 50 ? QStringLiteral(" ") : QStringLiteral("\n")) +
                           commands[which(rng)] + u'\n';
            script.refused = true;
        }
        script.text += between[gap(rng)];
    }
    return script;
}

} // namespace

// ---- PostgreSQL ----

namespace {

struct PGRecord {
    QString pid;
    QString database;
    QString application;
    QString statement;
};

// The statements of the server log from `from` on: records begin "@@pid|db|app|", a
// statement's further lines begin with a tab.
QList<PGRecord> pgStatements(const QString& logPath, qint64 from) {
    QFile file(logPath);
    QList<PGRecord> out;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        ADD_FAILURE() << "the server log can't be read";
        return out;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    bool inStatement = false;
    for (const QString& line : lines) {
        if (line.startsWith(u"@@")) {
            inStatement = false;
            const QStringList fields = line.mid(2).split(u'|');
            if (fields.size() < 4) {
                continue;
            }
            const QString message = fields.mid(3).join(u'|');
            static const QString kStatement = QStringLiteral("LOG:  statement: ");
            if (!message.startsWith(kStatement)) {
                continue;
            }
            out.append({fields[0], fields[1], fields[2], message.mid(kStatement.size())});
            inStatement = true;
        } else if (inStatement && line.startsWith(u'\t')) {
            out.last().statement += u'\n' + line.mid(1);
        } else {
            inStatement = false;
        }
    }
    return out;
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).size();
}

} // namespace

TEST(ScriptDifferential, PostgresScriptsRunAsPsqlRunsThem) {
    if (!env("VELTO_TEST_PG_BIN") && !inCI()) {
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
    }
    PrivateServer server(QStringLiteral("postgres"));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString host = server.value("VELTO_TEST_PG_HOST");
    const QString port = server.value("VELTO_TEST_PG_PORT");
    const QString user = server.value("VELTO_TEST_PG_USER");
    const QString password = server.value("VELTO_TEST_PG_PASSWORD");
    const QString superuser = server.value("VELTO_TEST_PG_SUPERUSER");
    const QString superpassword = server.value("VELTO_TEST_PG_SUPERPASSWORD");
    const QString bin = server.value("VELTO_TEST_PG_BIN");
    const QString logPath = server.path("pg/server.log");
    const auto control = [&](const QString& sql, const QString& database = "postgres") {
        const Ran r =
            run(bin + "/psql",
                {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port, "-U", superuser, "-d",
                 database},
                sql.toUtf8(), {{"PGPASSWORD", superpassword}, {"PGAPPNAME", "velto-control"}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r;
    };
    control("ALTER SYSTEM SET log_statement = 'all';\n"
            "ALTER SYSTEM SET log_line_prefix = '@@%p|%d|%a|';\n"
            "SELECT pg_reload_conf();\n");

    // The seed every run starts from, and a source database for the dumps: functions and a
    // procedure whose dollar-quoted bodies hold backslashes and semicolons, a trigger, a view,
    // quoted names, rows with tricky values.
    control("CREATE DATABASE seed OWNER velto;\nCREATE DATABASE source OWNER velto;\n"
            "CREATE DATABASE staging OWNER velto;\n");
    const QString seedSQL = "create table t_gen (n int primary key, v text);\n"
                            "create table dup_test (n int);\n";
    control(seedSQL + "alter table t_gen owner to velto; alter table dup_test owner to velto;",
            "seed");
    control(R"SQL(
set role velto;
create table "semi;colon" (id int primary key, "a""b" text default 'x;y', note text);
insert into "semi;colon" values (1, 'back\slash', E'tab\there'), (2, 'it''s; done', $$dollar; \c$$);
create function bump(v int) returns int language plpgsql as $body$
begin
  -- a semicolon; and \c inside a body
  raise notice 'path: %', E'C:\\tmp;';
  return v + 1;
end;
$body$;
create function twice(v int) returns int language sql as $$ select v * 2; $$;
create procedure note(msg text) language plpgsql as $p$ begin insert into "semi;colon" values (100, msg, '\\'); end; $p$;
create function stamp() returns trigger language plpgsql as $t$
begin new.note := coalesce(new.note, 'trigger;' || '\'); return new; end;
$t$;
create trigger stamp_it before insert on "semi;colon" for each row execute function stamp();
create view "v;w" as select id, "a""b" as ab from "semi;colon" where note <> ';';
comment on table "semi;colon" is 'a comment; with \ and '' quotes';
)SQL",
            "source");
    // Text with line ends, separators and control characters inside it, for pg_dump --inserts;
    // a LATIN1 database for pg_dump -E LATIN1.
    QString characters = "set role velto; create table chars (id int primary key, v text);\n";
    int id = 1;
    for (const QString& value : charactersInStrings()) {
        characters += QStringLiteral("insert into chars values (%1, convert_from('\\x%2', "
                                     "'UTF8'));\n")
                          .arg(id++)
                          .arg(QString::fromLatin1(value.toUtf8().toHex()));
    }
    control(characters, "source");
    control("CREATE DATABASE latin OWNER velto ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
            "TEMPLATE template0;\n");
    control("set role velto; create table lat (id int primary key, v text);\n"
            "insert into lat values (1, convert_from('\\x636166e920ff20a3', 'LATIN1')),\n"
            "  (2, convert_from('\\x" +
                everyByteHex().sliced(2 * 0x1F) + "', 'LATIN1'));\n",
            "latin");
    const auto dump = [&](const QString& database, const QStringList& options) {
        QStringList arguments = {"-h", host, "-p", port, "-U", user, "-d", database};
        arguments.append(options);
        const Ran r = run(bin + "/pg_dump", arguments, {}, {{"PGPASSWORD", password}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out;
    };
    // A dump to compare: the key of its \restrict and \unrestrict lines is new every time.
    const auto compared = [&](const QString& database) {
        static const QRegularExpression key(QStringLiteral("^(\\\\(un)?restrict) \\S+$"),
                                            QRegularExpression::MultilineOption);
        return dump(database, {}).replace(key, QStringLiteral("\\1 …"));
    };

    std::vector<Script> corpus = {
        // pg_dump writes psql's \restrict and \unrestrict around every dump.
        {"pg_dump, schema only", dump("source", {"--schema-only"}), false},
        {"pg_dump, data as INSERTs", dump("source", {"--inserts"}), false},
        {"pg_dump -E LATIN1 of a LATIN1 database", dump("latin", {"--inserts", "-E", "LATIN1"}),
         false},
        {"one byte that isn't UTF-8", oneInvalidByteScript(), false},
        {"line ends and characters in strings", charactersScript(), false},
        // COPY … FROM stdin with its data lines and \. is psql's own: refused.
        {"pg_dump, data as COPY", dump("source", {}), true},
        {"DO blocks and bodies",
         "do $$ begin perform 1; raise notice '%', 'a;b\\c'; end $$;\n"
         "do $do$ declare s text := $q$;\\;$q$; begin insert into t_gen values (1, s); end $do$;\n"
         "insert into t_gen values (2, E'\\\\;'), (3, $x$\\c$x$), (4, '/* not; a comment */');\n"
         "/* a /* nested */ comment; */ insert into t_gen values (5, '-- no comment');\n"
         "select 1 as \"\\c;\";\n",
         false},
        // The faults this test came with.
        {"a \\c after \\echo", "\\echo starting \\c staging\nselect 1;\ndrop table dup_test;",
         true},
        {"a \\c after \\set", "\\set x 1 \\c staging\nselect 1;\ndrop table dup_test;", true},
        {"a \\c after a statement", "select 1; \\c staging\nselect 2;\ndrop table dup_test;", true},
        {"a \\connect line", "\\connect staging\ndrop table dup_test;", true},
    };
    // Texts the app read otherwise than the server: with standard_conforming_strings off 'it\'
    // is no whole string (a \c and a DELETE were read inside one); MERGE and a quoted EXPLAIN
    // option run as written.
    corpus.insert(
        corpus.end(),
        {
            {"standard_conforming_strings off, a \\c",
             "set standard_conforming_strings = off;\nselect 'it\\'s' as a;\n\\c staging\n"
             "select 1 as b; -- ' ;\ndrop table dup_test;",
             true},
            {"standard_conforming_strings off, a DELETE",
             "set standard_conforming_strings = off;\nselect 'it\\'s' as a;\n"
             "delete from dup_test;\nselect 1 as b; -- ' ;",
             false},
            {"MERGE",
             "insert into dup_test values (1);\nmerge into dup_test t using "
             "(select 1) s on true when matched then delete;",
             false},
            {"a quoted EXPLAIN option", "explain (format json, \"analyze\") delete from dup_test;",
             false},
        });
    std::mt19937 rng(20240117u);
    const QStringList literals = {"'plain'",       "'semi;colon'",
                                  "'it''s'",       "E'\\\\'",
                                  "E'a\\';b'",     "'\\'",
                                  "'\\c x'",       "$$dollar;$$",
                                  "$t$a $$ b;$t$", "'-- dash'",
                                  "'/* star */'",  "U&'d\\0061t'",
                                  "'a' || ';'",    "(select 'x;' as \"q;\")",
                                  "E'\\x41;'",     "'tab\there'"};
    const QStringList between = {
        "\n", "\n\n", " -- note; \\c x\n", "\n/* block; \\c */\n", "\n/* a /* nested; */ one */ ",
        " "};
    const QStringList commands = {"\\echo hi", "\\set v 1", "\\c staging", "\\x", "\\echo a \\\\ "};
    for (int i = 0; i < 16; ++i) {
        corpus.push_back(
            generated(rng, i + 1, literals, between, i % 2 ? commands : QStringList(), "t_gen"));
    }

    const auto reset = [&] {
        control("DROP DATABASE IF EXISTS diff WITH (FORCE);\n"
                "CREATE DATABASE diff OWNER velto TEMPLATE seed;\n");
    };
    const auto isPsqlLine = [](const QString& line) {
        // A backslash outside quotes on the line (the tests' lines keep theirs plain), or the
        // COPY whose rows psql sends.
        return line.contains(u'\\') ||
               (line.startsWith(u"COPY ") && line.contains(u" FROM stdin;"));
    };
    for (const Script& script : corpus) {
        SCOPED_TRACE(script.name.toStdString());
        // psql.
        reset();
        qint64 from = fileSize(logPath);
        QTemporaryDir files;
        const QString path = files.filePath("script.sql");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytesOf(script));
        }
        const Ran psql = run(bin + "/psql",
                             {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", host, "-p", port, "-U",
                              user, "-d", "diff", "-f", path},
                             {}, {{"PGPASSWORD", password}, {"PGAPPNAME", "velto-client"}});
        QStringList clientLog;
        SQLModes clientReading;
        for (const PGRecord& r : pgStatements(logPath, from)) {
            // At the end of its input psql sends a trailing comment as a query of its own,
            // which the server runs as an empty one.
            const QString n = normalized(r.statement, SQLDialect::postgres, clientReading);
            if (r.application == u"velto-client" && !n.isEmpty()) {
                clientLog << r.database + QStringLiteral(": ") + n;
                followStandardStrings(r.statement, clientReading);
            }
        }
        const QString clientDump = compared("diff");

        // The app.
        reset();
        auto session =
            sessionOn(DatabaseEngine::postgres, host, port.toInt(), user, password, "diff");
        ASSERT_TRUE(session);
        const QString pid = QString::number(session->info() ? session->info()->backendPID : 0);
        from = fileSize(logPath);
        const QString text = opened(script, SQLDialect::postgres);
        const AppRun app = runAllInApp(session, text);
        QStringList appLog;
        SQLModes appReading;
        for (const PGRecord& r : pgStatements(logPath, from)) {
            // After a dump's SET client_encoding the app sets its own back.
            const QString statement = normalized(r.statement, SQLDialect::postgres, appReading);
            if (r.pid == pid && statement != u"SET client_encoding TO 'UTF8'") {
                appLog << r.database + QStringLiteral(": ") + statement;
                followStandardStrings(r.statement, appReading);
            }
        }
        session->disconnect();
        const QString appDump = compared("diff");
        if (!app.refusal.isEmpty()) {
            EXPECT_TRUE(script.refused) << app.refusal.toStdString();
            EXPECT_TRUE(appLog.isEmpty()) << "sent before the refusal:\n"
                                          << appLog.join(u'\n').toStdString();
            expectRefusalNamesACommandLine(app.refusal, text, isPsqlLine);
            if (script.text.contains(u" FROM stdin;\n")) {
                // The block psql runs and the app can't is the COPY, not a row of its data.
                EXPECT_TRUE(app.refusal.contains(u"holds “COPY ")) << app.refusal.toStdString();
            }
            reset();
            EXPECT_EQ(appDump, compared("diff")) << "the refused run changed nothing";
            continue;
        }
        EXPECT_FALSE(script.refused) << "the app ran a script with a client command";
        EXPECT_EQ(appLog.join(u'\n').toStdString(), clientLog.join(u'\n').toStdString())
            << "psql: " << psql.err.toStdString()
            << "\napp: " << app.statuses.join(u' ').toStdString();
        EXPECT_EQ(appDump.toStdString(), clientDump.toStdString());
    }
}

// ---- MariaDB ----

namespace {

// The general log's entries that `where` picks, as "thread\tcommand\targument" lines, the
// argument's line feeds and backslashes escaped (\n, \\).
QStringList generalLog(const std::function<Ran(const QString&)>& control, const QString& where) {
    const Ran r = control("select thread_id, command_type, replace(replace(argument, '\\\\', "
                          "'\\\\\\\\'), '\\n', '\\\\n') from mysql.general_log where " +
                          where);
    QStringList out;
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        out << line;
    }
    return out;
}

// A USE as the comparison reads it: the name unquoted, as the client's Init DB names it.
QString useOf(const QString& name) {
    QString n = name;
    if (n.size() >= 2 && n.startsWith(u'`') && n.endsWith(u'`')) {
        n = n.mid(1, n.size() - 2).replace(QStringLiteral("``"), QStringLiteral("`"));
    }
    return QStringLiteral("use ") + n;
}

// The log's entries as the comparison reads them: statements normalized, USE and the client's
// Init DB alike, the client's own SELECT DATABASE() and its sign-in and sign-out passed over.
// The mariadb client takes its \- (sandbox mode) out of the executable comment it stands in
// before it sends it (the app sends it as written: the server reads both alike), so it is
// taken out of the app's statements here.
QStringList comparable(const QStringList& entries) {
    QStringList out;
    for (const QString& entry : entries) {
        const QStringList fields = entry.split(u'\t');
        if (fields.size() < 3) {
            continue;
        }
        const QString command = fields[1];
        const QString escaped = fields.mid(2).join(u'\t');
        // Undo generalLog's escapes: \n is a line feed, \\ a backslash.
        QString argument;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == u'\\' && i + 1 < escaped.size()) {
                argument += escaped[i + 1] == u'n' ? QChar(u'\n') : escaped[i + 1];
                ++i;
            } else {
                argument += escaped[i];
            }
        }
        if (command == u"Init DB") {
            out << useOf(argument);
        } else if (command == u"Query") {
            QString n = normalized(argument, SQLDialect::mysql);
            if (n == u"SELECT DATABASE ( )") {
                continue; // the mariadb client's own, around its use
            }
            if (n == u"SET character_set_results = utf8mb4") {
                continue; // the app's own, after a dump's SET NAMES latin1
            }
            static const QRegularExpression sandbox(QStringLiteral("^/\\*M!999999\\\\-"));
            n.replace(sandbox, QStringLiteral("/*M!999999"));
            const QStringList words = n.split(u' ');
            if (words.size() == 2 && words[0].compare(u"use", Qt::CaseInsensitive) == 0) {
                n = useOf(words[1]);
            }
            out << n;
        }
    }
    return out;
}

} // namespace

TEST(ScriptDifferential, MariadbScriptsRunAsTheMariadbClientRunsThem) {
    if (!env("VELTO_TEST_MARIADB_HOST") && !inCI()) {
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    PrivateServer server(QStringLiteral("mariadb"));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString host = server.value("VELTO_TEST_MARIADB_HOST");
    const QString port = server.value("VELTO_TEST_MARIADB_PORT");
    const QString user = server.value("VELTO_TEST_MARIADB_USER");
    const QString password = server.value("VELTO_TEST_MARIADB_PASSWORD");
    const QString socket = server.value("VELTO_TEST_MARIADB_SOCKET");
    const QString superpassword = server.value("VELTO_TEST_MARIADB_SUPERPASSWORD");
    const std::function<Ran(const QString&)> control = [&](const QString& sql) {
        const Ran r =
            run("mariadb", {"--no-defaults", "--socket=" + socket, "-uroot", "-N", "-B", "-r"},
                sql.toUtf8(), {{"MYSQL_PWD", superpassword}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << "\n" << sql.toStdString();
        return r;
    };
    control("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1;");
    const QString seed = "create database shop; create database staging; create database ddst;\n"
                         "create table shop.t_gen (n int primary key, v text);\n"
                         "create table shop.dup_test (n int);\n"
                         "create table staging.dup_test (n int);\n";
    const auto userDatabases = [&] {
        return control("select group_concat(schema_name order by schema_name separator ' ') from "
                       "information_schema.schemata where schema_name not in ('mysql', "
                       "'information_schema', 'performance_schema', 'sys')")
            .out.trimmed();
    };
    const auto reset = [&] {
        QString sql;
        for (const QString& database : userDatabases().split(u' ', Qt::SkipEmptyParts)) {
            sql += "drop database `" + database + "`;\n";
        }
        control(sql + seed);
    };
    const auto dump = [&](const QString& databases) {
        QStringList arguments = {"--no-defaults",    "--socket=" + socket, "-uroot",
                                 "--routines",       "--events",           "--triggers",
                                 "--skip-dump-date", "--databases"};
        arguments.append(databases.split(u' ', Qt::SkipEmptyParts));
        const Ran r = run("mariadb-dump", arguments, {}, {{"MYSQL_PWD", superpassword}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out;
    };
    const auto dumpAll = [&] { return dump(userDatabases()); };

    // A source database for the dumps: a table with rows whose values need escapes, a trigger,
    // a view, a procedure, a function, an event and a partitioned table.
    reset();
    control(R"SQL(
create database ddsrc;
use ddsrc;
create table t (id int primary key, name varchar(40), note text);
insert into t values (1, 'it''s', 'back\\slash'), (2, 'semi;colon', '"dq"'), (3, 'star */', NULL);
create table audit (id int, at_name varchar(40));
create table part (id int) partition by hash (id) partitions 4;
create trigger t_ai after insert on t for each row insert into audit values (new.id, concat(new.name, ';'));
create view v as select id, concat(name, ' */ ;') as label from t;
delimiter ;;
create procedure p(in x int) begin declare y int default 0; set y = x * 2; select y; end;;
delimiter ;
create function f(x int) returns int deterministic return x + 1;
create event e on schedule every 1 day starts '2035-01-01 00:00:00' on completion preserve disable do insert into audit values (0, 'e;');
)SQL");
    // Binary values a plain mariadb-dump writes as their raw bytes, utf8mb4 text with every
    // character below U+0100 and emoji, and latin1 columns for a latin1 dump; all as hex here.
    QString everyCharacter;
    for (char16_t u = 1; u < 0x100; ++u) {
        everyCharacter += QChar(u);
    }
    everyCharacter += QStringLiteral(" 😀 José Müller");
    const QString utf8Hex = QString::fromLatin1(everyCharacter.toUtf8().toHex());
    control("use ddsrc;\n"
            "create table bin (id int primary key, b blob, vb varbinary(300), "
            "t text character set utf8mb4);\n"
            "insert into bin values (1, x'00" +
            everyByteHex() + "', x'00" + everyByteHex() + "', _utf8mb4 x'" + utf8Hex +
            "'),\n  (2, x'89504e470d0a1a0a', x'00ff10e282ac00', _utf8mb4 x'4a6f73c3a9');\n"
            "create table lat (id int primary key, l varchar(300) character set latin1, "
            "u text character set utf8mb4, b blob);\n"
            "insert into lat values (1, _latin1 x'636166e920ff20a3', _utf8mb4 "
            "x'636166c3a920c3bf20c2a3', "
            "x'00ff80e9'),\n  (2, _latin1 x'" +
            everyByteHex().sliced(2 * 0x1F) + "', _utf8mb4 x'" + utf8Hex + "', NULL);\n");
    const QString fullDump = dump("ddsrc");
    const auto dumpWith = [&](const QStringList& options) {
        QStringList arguments = {"--no-defaults",   "--socket=" + socket, "-uroot",
                                 "--routines",      "--events",           "--triggers",
                                 "--skip-dump-date"};
        arguments << options << "--databases"
                  << "ddsrc";
        const Ran r = run("mariadb-dump", arguments, {}, {{"MYSQL_PWD", superpassword}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out;
    };
    ASSERT_TRUE(holdsLoneSurrogate(fullDump)) << "raw binary values in it";
    QStringList plainArguments = {
        "--no-defaults", "--socket=" + socket, "-uroot",           "--routines",
        "--events",      "--triggers",         "--skip-dump-date", "ddsrc"};
    const QString plainDump =
        run("mariadb-dump", plainArguments, {}, {{"MYSQL_PWD", superpassword}}).out;
    ASSERT_TRUE(fullDump.contains("/*!50003 CREATE*/")) << "a trigger in executable comments";
    ASSERT_TRUE(fullDump.contains("DELIMITER ;;"));

    std::vector<Script> corpus = {
        {"mariadb-dump --databases", fullDump, false},
        {"mariadb-dump after use", "use ddst;\n" + plainDump, false},
        {"mariadb-dump --skip-extended-insert", dumpWith({"--skip-extended-insert"}), false},
        {"mariadb-dump --default-character-set=latin1",
         dumpWith({"--default-character-set=latin1"}), false},
        {"one byte that isn't UTF-8", oneInvalidByteScript(), false},
        // The client drops a carriage return before a line feed as it reads its lines: that
        // pair is checked below.
        {"line ends and characters in strings", charactersScript(false), false},
        // The faults this test came with.
        {"a use in an executable comment", "/*!40000 use staging */;\nselect database();", false},
        {"a SET in one, alone", "/*!40014 SET @x=5 */;", false},
        {"a partitioned table",
         "create table shop.part_t (id int) /*!50100 PARTITION BY HASH "
         "(id) PARTITIONS 4 */;",
         false},
        {"versions above the server's",
         "/*!99999 insert into t_gen values (9, 'no') */;\n"
         "/*M!999999 insert into t_gen values (8, 'no') */;\n"
         "/*M!100100 insert into t_gen values (7, 'yes') */;\n"
         "insert into t_gen values (6 /*!, 'x' */) ;",
         false},
        {"a DELIMITER block",
         "DELIMITER $$\ncreate procedure shop.q() begin select 1; select "
         "';'; end $$\nDELIMITER ;\ncall shop.q();",
         false},
        {"\\u above", "\\u staging\nselect 1;\ndrop table dup_test;", true},
        {"use without a semicolon", "use staging\nselect 1;\ndrop table dup_test;", true},
    };
    // Read by the server's version (10.11): comments above it are comments. SET STATEMENT and
    // CREATE OR REPLACE run as written, a use with its semicolon moves the session alike, and
    // the client's \g and \d are its semicolon and its DELIMITER.
    corpus.insert(
        corpus.end(),
        {
            {"a WHERE in a comment the server skips",
             "insert into dup_test values (1), (2);\n"
             "delete from dup_test /*M!999999 where n = 1 */;",
             false},
            // The client ends a statement at a semicolon in a comment: the server refuses the
            // first part, and the DROP is never sent.
            {"a semicolon in a comment the server skips",
             "/*M!999999 select 1 from dual; */ drop table dup_test;", false},
            {"a DROP in a comment the server skips", "/*M!999999 drop table dup_test */ select 1;",
             false},
            {"a MySQL 5.7 comment MariaDB skips",
             "insert into t_gen values (13, 'x' /*!50700 , 'no' */);", false},
            {"SET STATEMENT", "set statement max_statement_time=100 for delete from dup_test;",
             false},
            {"CREATE OR REPLACE", "create or replace table dup_test (n int);", false},
            {"use with its semicolon", "use staging;\nselect 1;\ndrop table dup_test;", false},
            {"the client's \\g", "select 1 \\g\ninsert into t_gen values (11, 'g') \\g", false},
            {"the client's \\d", "\\d //\ninsert into t_gen values (12, 'd') //\n\\d ;\nselect 1;",
             false},
        });
    std::mt19937 rng(20240117u);
    const QStringList literals = {
        "'plain'",      "'semi;colon'", "'it''s'",          "'a\\'b'",
        "'a\\\\'",      "\"dq;\"",      "'\\\\;'",          "'-- dash'",
        "'/* star */'", "'# hash'",     "concat('a', ';')", "_utf8mb4'u;'",
        "x'41'",        "N'n\\'s'",     "'tab\there'",      "/*!40000 'exec;' */"};
    const QStringList between = {
        "\n", "\n\n", " -- note; \\u x\n", "\n# hash; \\u x\n", "\n/* block; \\u x */\n", " "};
    const QStringList commands = {"\\u staging", "use staging", "\\G"};
    for (int i = 0; i < 16; ++i) {
        Script script =
            generated(rng, i + 1, literals, between, i % 2 ? commands : QStringList(), "t_gen");
        if (i % 3 == 0) {
            // Under a DELIMITER the statements end at it.
            script.text =
                "DELIMITER //\n" + QString(script.text).replace(";", " //") + "\nDELIMITER ;\n";
        }
        corpus.push_back(script);
    }

    const auto isClientLine = [](const QString& line) {
        static const QRegularExpression word(QStringLiteral("(^|;)\\s*(use|connect|source)\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
        return line.contains(u'\\') || word.match(line).hasMatch();
    };
    for (const Script& script : corpus) {
        SCOPED_TRACE(script.name.toStdString());
        // The mariadb client.
        reset();
        const QString before = control("select connection_id()").out.trimmed();
        // In the app's character set, which routines keep with their definitions.
        const Ran client = run("mariadb",
                               {"--no-defaults", "-h", host, "-P", port, "-u", user, "--skip-ssl",
                                "--default-character-set=utf8mb4", "shop"},
                               bytesOf(script), {{"MYSQL_PWD", password}});
        const QString after = control("select connection_id()").out.trimmed();
        const QStringList clientLog =
            comparable(generalLog(control, "thread_id > " + before + " and thread_id < " + after));
        const QString clientDump = dumpAll();

        // The app.
        reset();
        auto session = sessionOn(DatabaseEngine::mysql, host, port.toInt(), user, password, "shop");
        ASSERT_TRUE(session);
        const QString thread = QString::number(session->info() ? session->info()->backendPID : 0);
        control("truncate table mysql.general_log");
        const QString text = opened(script, SQLDialect::mysql);
        const AppRun app = runAllInApp(session, text);
        const QStringList appLog = comparable(generalLog(control, "thread_id = " + thread));
        session->disconnect();
        const QString appDump = dumpAll();
        if (!app.refusal.isEmpty()) {
            EXPECT_TRUE(script.refused) << app.refusal.toStdString();
            EXPECT_TRUE(appLog.isEmpty()) << "sent before the refusal:\n"
                                          << appLog.join(u'\n').toStdString();
            expectRefusalNamesACommandLine(app.refusal, text, isClientLine);
            reset();
            EXPECT_EQ(appDump, dumpAll()) << "the refused run changed nothing";
            continue;
        }
        EXPECT_FALSE(script.refused) << "the app ran a script with a client command";
        EXPECT_EQ(appLog.join(u'\n').toStdString(), clientLog.join(u'\n').toStdString())
            << "mariadb: " << client.err.toStdString()
            << "\napp: " << app.statuses.join(u' ').toStdString();
        EXPECT_EQ(appDump.toStdString(), clientDump.toStdString());
    }
    // A "\r\n" inside a string reaches the server as it stood (the client's reader drops the
    // "\r").
    reset();
    auto session = sessionOn(DatabaseEngine::mysql, host, port.toInt(), user, password, "shop");
    ASSERT_TRUE(session);
    const AppRun app =
        runAllInApp(session, QStringLiteral("insert into t_gen values (1, 'a\r\nb');"));
    session->disconnect();
    EXPECT_EQ(control("select hex(v) from shop.t_gen").out.trimmed(), "610D0A62")
        << app.statuses.join(u' ').toStdString();
}

// ---- SQLite ----

TEST(ScriptDifferential, SqliteScriptsRunAsTheSqlite3ShellRunsThem) {
    QTemporaryDir dir;
    const QString seedSQL = "create table t_gen (n int primary key, v text);\n"
                            "create table dup_test (n int);\n";
    const auto sqlite3 = [](const QString& file, const QString& input) {
        return run("sqlite3", {"-bail", file}, input.toUtf8());
    };
    // A source file for the dump: a trigger with BEGIN … END, a view, an index, quoted names.
    const QString source = dir.filePath("source.db");
    const Ran made = sqlite3(source, R"SQL(
create table "semi;colon" (id integer primary key, [a b] text default 'x;y', `c` text);
insert into "semi;colon" values (1, 'it''s', 'a;b'), (2, '-- no', '/* no */');
create table log (id int, what text);
create trigger keep after insert on "semi;colon" begin insert into log values (new.id, 'in;'); insert into log values (-new.id, 'two'); end;
create view "v;w" as select id, [a b] from "semi;colon" where `c` <> ';';
create index "i;x" on "semi;colon" ([a b]);
create table bytes (id int, b blob, t text);
)SQL" + QStringLiteral("insert into bytes values (1, X'00%1', CAST(X'%1' AS TEXT));\n")
                                             .arg(everyByteHex()));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString sourceDump = sqlite3(source, ".dump").out;

    // SQLite's [names], and a dump of a virtual table (the app's connection refuses its writes
    // to the schema table: refused before anything is sent).
    const QString brackets = dir.filePath("brackets.db");
    ASSERT_EQ(sqlite3(brackets, "create table [odd;name] (x, [y;z] text);\n"
                                "insert into [odd;name] values (1, 'a;b');\n")
                  .exitCode,
              0);
    const QString virtualTable = dir.filePath("virtual.db");
    ASSERT_EQ(sqlite3(virtualTable, "create virtual table notes using fts5(body);\n"
                                    "insert into notes values ('a;b');\n")
                  .exitCode,
              0);
    std::vector<Script> corpus = {
        {"sqlite3 .dump", sourceDump, false},
        {"bracket names", "select 1 as [a;b], \"c;d\" as e;\ncreate table [p;q] ([r;s]);\n", false},
        {"a .dump of bracket names", sqlite3(brackets, ".dump").out, false},
        {"a .dump of a virtual table", sqlite3(virtualTable, ".dump").out, true},
        {"one byte that isn't UTF-8", oneInvalidByteScript(), false},
        // The shell drops a carriage return before a line feed as it reads its lines: that
        // pair is checked below.
        {"line ends and characters in strings", charactersScript(false), false},
        {"a .open above", ".open other.db\nselect 1;\ndrop table dup_test;", true},
        {"a dot-command between",
         "insert into t_gen values (1, 'a');\n.headers on\n"
         "insert into t_gen values (2, 'b');",
         true},
        {"a # line the shell passes over", "#note\ninsert into t_gen values (3, 'c');", false},
    };
    std::mt19937 rng(20240117u);
    const QStringList literals = {"'plain'",     "'semi;colon'",           "'it''s'", "'\\'",
                                  "'-- dash'",   "'/* star */'",           "x'41'",   "'a' || ';'",
                                  "'tab\there'", "(select ';' as \"q;\")", "'[x]'",   "'`y`'"};
    const QStringList between = {"\n", "\n\n", " -- note; .open x\n", "\n/* block; */\n", " "};
    const QStringList commands = {"\n.headers on", "\n.open other.db"};
    for (int i = 0; i < 16; ++i) {
        corpus.push_back(
            generated(rng, i + 1, literals, between, i % 2 ? commands : QStringList(), "t_gen"));
    }
    const auto isShellLine = [](const QString& line) {
        return line.startsWith(u'.') || line.startsWith(u"PRAGMA writable_schema=ON");
    };
    for (const Script& script : corpus) {
        SCOPED_TRACE(script.name.toStdString());
        QTemporaryDir twins;
        const QString shellFile = twins.filePath("shell.db");
        const QString appFile = twins.filePath("app.db");
        ASSERT_EQ(sqlite3(shellFile, seedSQL).exitCode, 0);
        ASSERT_EQ(sqlite3(appFile, seedSQL).exitCode, 0);
        const QString seedDump = sqlite3(appFile, ".dump").out;
        // The shell runs in the twins' folder, so a relative .open stays there.
        QProcess shell;
        shell.setWorkingDirectory(twins.path());
        shell.start("sqlite3", {"-bail", shellFile});
        ASSERT_TRUE(shell.waitForStarted());
        shell.write(bytesOf(script));
        shell.closeWriteChannel();
        ASSERT_TRUE(shell.waitForFinished(60000));
        const QString shellDump = sqlite3(shellFile, ".dump").out;

        auto session = sqliteSession(appFile);
        ASSERT_TRUE(session);
        const QString text = opened(script, SQLDialect::sqlite);
        const AppRun app = runAllInApp(session, text);
        session->disconnect();
        const QString appDump = sqlite3(appFile, ".dump").out;
        if (!app.refusal.isEmpty()) {
            EXPECT_TRUE(script.refused) << app.refusal.toStdString();
            expectRefusalNamesACommandLine(app.refusal, text, isShellLine);
            EXPECT_EQ(appDump, seedDump) << "the refused run changed nothing";
            continue;
        }
        EXPECT_FALSE(script.refused) << "the app ran a script with a client command";
        EXPECT_EQ(appDump.toStdString(), shellDump.toStdString())
            << "sqlite3: " << QString::fromUtf8(shell.readAllStandardError()).toStdString()
            << "\napp: " << app.statuses.join(u' ').toStdString();
    } // A "\r\n" inside a string reaches the file as it stood (the shell's reader drops the
    // "\r"; SQLite itself keeps it).
    QTemporaryDir pair;
    const QString pairFile = pair.filePath("pair.db");
    ASSERT_EQ(sqlite3(pairFile, seedSQL).exitCode, 0);
    auto session = sqliteSession(pairFile);
    ASSERT_TRUE(session);
    const AppRun app =
        runAllInApp(session, QStringLiteral("insert into t_gen values (1, 'a\r\nb');"));
    session->disconnect();
    EXPECT_EQ(sqlite3(pairFile, "select hex(v) from t_gen;").out.trimmed(), "610D0A62")
        << app.statuses.join(u' ').toStdString();
}
