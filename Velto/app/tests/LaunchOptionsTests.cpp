#include "Velto/app/LaunchOptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;

namespace {

using Args = QMap<QString, QString>;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(LaunchOptions, NoArgumentsGiveEveryDefault) {
    const LaunchOptions o = LaunchOptions::parse({});
    EXPECT_EQ(o, LaunchOptions{});
    EXPECT_FALSE(o.autoconnectURL);
    EXPECT_TRUE(o.openTables.isEmpty());
    EXPECT_EQ(o.openDelay, 0);
    EXPECT_EQ(o.autoconnectDelay, 0);
    EXPECT_EQ(o.snapshotDelay, 3);
    EXPECT_FALSE(o.inspector);
    EXPECT_FALSE(o.reloadAfter);
    EXPECT_FALSE(o.snapshotExit);
    EXPECT_FALSE(o.isAutomated);
}

TEST(LaunchOptions, ReadingRules) {
    struct Row {
        const char* name;
        Args args;
        std::function<void(const LaunchOptions&)> check;
    };
    const Row rows[] = {
        {"flag YES", {{"VeltoSnapshotExit", "YES"}}, [](auto& o) { EXPECT_TRUE(o.snapshotExit); }},
        {"flag Yes", {{"VeltoSnapshotExit", "Yes"}}, [](auto& o) { EXPECT_TRUE(o.snapshotExit); }},
        {"flag true",
         {{"VeltoSnapshotExit", "true"}},
         [](auto& o) { EXPECT_TRUE(o.snapshotExit); }},
        {"flag 1", {{"VeltoSnapshotExit", "1"}}, [](auto& o) { EXPECT_TRUE(o.snapshotExit); }},
        {"flag no", {{"VeltoSnapshotExit", "no"}}, [](auto& o) { EXPECT_FALSE(o.snapshotExit); }},
        {"flag 2", {{"VeltoSnapshotExit", "2"}}, [](auto& o) { EXPECT_FALSE(o.snapshotExit); }},
        {"flag empty", {{"VeltoSnapshotExit", ""}}, [](auto& o) { EXPECT_FALSE(o.snapshotExit); }},
        {"inspector 0 is present and false",
         {{"VeltoInspector", "0"}},
         [](auto& o) { EXPECT_EQ(o.inspector, std::optional<bool>(false)); }},
        {"inspector yes",
         {{"VeltoInspector", "yes"}},
         [](auto& o) { EXPECT_EQ(o.inspector, true); }},
        {"list with a space after the comma",
         {{"VeltoOpen", "a, b"}},
         [](auto& o) {
             EXPECT_EQ(o.openTables, QStringList({"a", "b"}));
         }},
        {"list with an empty piece",
         {{"VeltoOpen", "a,,b"}},
         [](auto& o) {
             EXPECT_EQ(o.openTables, QStringList({"a", "b"}));
         }},
        {"list with a piece of spaces",
         {{"VeltoOpen", "a,  ,b"}},
         [](auto& o) {
             EXPECT_EQ(o.openTables, QStringList({"a", "", "b"}));
         }},
        {"list of commas only",
         {{"VeltoOpen", ",,,"}},
         [](auto& o) { EXPECT_TRUE(o.openTables.isEmpty()); }},
        {"list trims tabs and no-break spaces but keeps line breaks",
         {{"VeltoOpen", QString::fromUtf16(u"\t\u00A0public.users\u2003,\nb\n")}},
         [](auto& o) {
             EXPECT_EQ(o.openTables, QStringList({"public.users", "\nb\n"}));
         }},
        {"focus pair",
         {{"VeltoFocus", "3,4"}},
         [](auto& o) {
             EXPECT_EQ(o.focus, (std::pair<std::int64_t, std::int64_t>{3, 4}));
         }},
        {"focus skips a bad piece",
         {{"VeltoFocus", "3,x,4"}},
         [](auto& o) {
             EXPECT_EQ(o.focus, (std::pair<std::int64_t, std::int64_t>{3, 4}));
         }},
        {"focus with a leading space",
         {{"VeltoFocus", "3, 4"}},
         [](auto& o) { EXPECT_FALSE(o.focus); }},
        {"focus with three integers",
         {{"VeltoFocus", "1,2,3"}},
         [](auto& o) { EXPECT_FALSE(o.focus); }},
        {"select tab with plus",
         {{"VeltoSelectTab", "+2"}},
         [](auto& o) { EXPECT_EQ(o.selectTab, 2); }},
        {"select tab 2.0", {{"VeltoSelectTab", "2.0"}}, [](auto& o) { EXPECT_FALSE(o.selectTab); }},
        {"select tab leading space",
         {{"VeltoSelectTab", " 2"}},
         [](auto& o) { EXPECT_FALSE(o.selectTab); }},
        {"select tab empty", {{"VeltoSelectTab", ""}}, [](auto& o) { EXPECT_FALSE(o.selectTab); }},
        {"select tab overflow",
         {{"VeltoSelectTab", "9223372036854775808"}},
         [](auto& o) { EXPECT_FALSE(o.selectTab); }},
        {"snapshot delay not a number",
         {{"VeltoSnapshotDelay", "soon"}},
         [](auto& o) { EXPECT_EQ(o.snapshotDelay, 3); }},
        {"snapshot delay leading space",
         {{"VeltoSnapshotDelay", " 1"}},
         [](auto& o) { EXPECT_EQ(o.snapshotDelay, 3); }},
        {"snapshot delay 0.5",
         {{"VeltoSnapshotDelay", "0.5"}},
         [](auto& o) { EXPECT_EQ(o.snapshotDelay, 0.5); }},
        {"snapshot delay 1e1",
         {{"VeltoSnapshotDelay", "1e1"}},
         [](auto& o) { EXPECT_EQ(o.snapshotDelay, 10); }},
        {"open delay with trailing text",
         {{"VeltoOpenDelay", "2s"}},
         [](auto& o) { EXPECT_EQ(o.openDelay, 0); }},
        {"autoconnect delay hexadecimal",
         {{"VeltoAutoconnectDelay", "0x1p1"}},
         [](auto& o) { EXPECT_EQ(o.autoconnectDelay, 2); }},
        {"reload after not a number is absent",
         {{"VeltoReloadAfter", "x"}},
         [](auto& o) { EXPECT_FALSE(o.reloadAfter); }},
        {"reload after 1.5",
         {{"VeltoReloadAfter", "1.5"}},
         [](auto& o) { EXPECT_EQ(o.reloadAfter, 1.5); }},
        {"texts unchanged, not trimmed",
         {{"VeltoMode", " structure "},
          {"VeltoAppearance", "dark"},
          {"VeltoSettings", "ai"},
          {"VeltoTips", "reset"},
          {"VeltoAssistant", "why?"}},
         [](auto& o) {
             EXPECT_EQ(o.mode, QString(" structure "));
             EXPECT_EQ(o.appearance, QString("dark"));
             EXPECT_EQ(o.settingsTab, QString("ai"));
             EXPECT_EQ(o.tips, QString("reset"));
             EXPECT_EQ(o.assistantPrompt, QString("why?"));
         }},
        {"every plain flag",
         {{"VeltoDemoEdits", "1"},
          {"VeltoRunQuery", "1"},
          {"VeltoDemoComplete", "1"},
          {"VeltoPalette", "1"},
          {"VeltoExplain", "1"},
          {"VeltoMonitor", "1"},
          {"VeltoAssistantSend", "1"},
          {"VeltoAssistantFix", "1"},
          {"VeltoAssistantExplain", "1"},
          {"VeltoAssistantPreview", "1"},
          {"VeltoCheckForUpdates", "1"},
          {"VeltoWhatsNew", "1"},
          {"VeltoShortcuts", "1"}},
         [](auto& o) {
             for (bool f : {o.demoEdits, o.runQuery, o.demoComplete, o.palette, o.explain,
                            o.monitor, o.assistantSend, o.assistantFix, o.assistantExplain,
                            o.assistantPreview, o.checkForUpdates, o.whatsNew, o.shortcuts}) {
                 EXPECT_TRUE(f);
             }
         }},
        {"relative connections file resolves against the current folder",
         {{"VeltoConnectionsFile", "conf/connections.json"}},
         [](auto& o) {
             EXPECT_EQ(o.connectionsFile, QDir::current().filePath("conf/connections.json"));
         }},
        {"snapshot folder",
         {{"VeltoSnapshotDir", "/tmp/shots/"}},
         [](auto& o) { EXPECT_EQ(o.snapshotDirectory, QString("/tmp/shots")); }},
        {"assistant address",
         {{"VeltoClaudeURL", "http://127.0.0.1:8080/v1"}},
         [](auto& o) {
             ASSERT_TRUE(o.claudeURL);
             EXPECT_EQ(o.claudeURL->port(), 8080);
         }},
        {"assistant address the parser rejects",
         {{"VeltoClaudeURL", "http://exa mple.com"}},
         [](auto& o) { EXPECT_FALSE(o.claudeURL); }},
        {"an unlisted key marks automation only",
         {{"VeltoRoles", "1"}},
         [](auto& o) {
             LaunchOptions expected;
             expected.isAutomated = true;
             EXPECT_EQ(o, expected);
         }},
        {"a lower-case key sets nothing",
         {{"veltoRoles", "1"}, {"veltoSnapshotExit", "1"}},
         [](auto& o) { EXPECT_EQ(o, LaunchOptions{}); }},
        {"a key other than Velto's does not mark automation",
         {{"platform", "offscreen"}},
         [](auto& o) { EXPECT_FALSE(o.isAutomated); }},
        {"autoconnect without password",
         {{"VeltoAutoconnect", "postgres://alice@db.example.com/shop"}},
         [](auto& o) {
             EXPECT_EQ(o.autoconnectURL, QString("postgres://alice@db.example.com/shop"));
             EXPECT_FALSE(o.autoconnectRefusal);
         }},
        {"autoconnect of an SQLite file",
         {{"VeltoAutoconnect", "/data/music:1@x.sqlite"}},
         [](auto& o) { EXPECT_EQ(o.autoconnectURL, QString("/data/music:1@x.sqlite")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check(LaunchOptions::parse(row.args));
    }
}

// A password on the command line can be read by every local user (ps, /proc), so the
// argument is refused with a message instead of being used.
TEST(LaunchOptions, AnAutoconnectArgumentWithAPasswordIsRefused) {
    const char* texts[] = {
        "postgres://alice:secret@db.example.com/shop",
        "host=db user=alice password=secret dbname=shop",
        "mysql://root:pw@127.0.0.1:3306/app",
        "Server=tcp:sql.example.com;User ID=sa;Password=secret",
        "postgres://alice:secret@[not a host/shop", // unreadable, still refused
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const LaunchOptions o = LaunchOptions::parse({{"VeltoAutoconnect", text}});
        EXPECT_FALSE(o.autoconnectURL);
        ASSERT_TRUE(o.autoconnectRefusal);
        EXPECT_TRUE(o.autoconnectRefusal->contains("contains a password"));
        EXPECT_TRUE(o.isAutomated);
    }
}

TEST(LaunchOptions, TheAPIKeyGoesOnlyToALoopbackOverride) {
    struct Row {
        const char* url;
        bool carries;
    };
    const Row rows[] = {
        {"http://127.0.0.1:8080/v1/messages", true},
        {"http://127.3.4.5/", true},
        {"http://[::1]:9000/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://[::2]/", false},
        {"http://127.example.com/", false},
        {"http://LOCALHOST:9000/", true},
        {"https://api.example.com/v1/messages", false},
        {"https://localhost.example.com/", false},
        {"http://10.0.0.1/", false},
        {"file:///tmp/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(LaunchOptions::mayCarryAPIKey(QUrl(row.url)), row.carries);
    }
}

TEST(LaunchOptions, QueryFileWinsOverQueryAndFallsBackWhenUnreadable) {
    QTemporaryDir dir;
    const QString good = dir.filePath("q.sql");
    writeFile(good, "SELECT 'é';\n");
    const QString bad = dir.filePath("bad.sql");
    writeFile(bad, "SELECT \xff\xfe;");
    struct Row {
        const char* name;
        Args args;
        std::optional<QString> query;
    };
    const Row rows[] = {
        {"readable file wins",
         {{"VeltoQueryFile", good}, {"VeltoQuery", "SELECT 2"}},
         QString::fromUtf8("SELECT 'é';\n")},
        {"missing file falls back",
         {{"VeltoQueryFile", dir.filePath("none.sql")}, {"VeltoQuery", "SELECT 2"}},
         QString("SELECT 2")},
        {"invalid UTF-8 falls back",
         {{"VeltoQueryFile", bad}, {"VeltoQuery", "SELECT 3"}},
         QString("SELECT 3")},
        {"missing file and no query", {{"VeltoQueryFile", dir.filePath("none.sql")}}, std::nullopt},
        {"query alone", {{"VeltoQuery", ""}}, QString("")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LaunchOptions::parse(row.args).query, row.query);
    }
}

TEST(LaunchOptions, FlagAndTextHelpers) {
    const Args args{{"A", "TRUE"}, {"B", "off"}};
    EXPECT_EQ(LaunchOptions::flag("A", args), true);
    EXPECT_EQ(LaunchOptions::flag("B", args), false);
    EXPECT_EQ(LaunchOptions::flag("C", args), std::nullopt);
    EXPECT_EQ(LaunchOptions::text("B", args), QString("off"));
    EXPECT_EQ(LaunchOptions::text("C", args), std::nullopt);
}
