// The menu bar's items per focus: titles, visibility, enabled states and key mapping.

#include "Velto/app/VeltoCommands.h"
#include "Velto/shell/MenuBar.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Only the workspace is set. Browser and query stay empty, so a test adds just the parts it is
// about.
CommandFocus workspaceOn(DatabaseEngine engine, bool connected = true) {
    CommandFocus f;
    f.workspace = CommandFocus::Workspace{};
    f.workspace->engine = engine;
    f.workspace->connected = connected;
    return f;
}

// The menus are built afresh from the focus on each call, so a test can change a field and ask
// again. An id that isn't in the menus gives an empty optional.
std::optional<MenuEntry> entry(const CommandFocus& f, const QString& id) {
    return VeltoCommands::find(VeltoCommands::menus(f), id);
}

bool shown(const CommandFocus& f, const QString& id) {
    return entry(f, id).has_value();
}

// False for an item that is missing as well as for one that is disabled; where the difference
// matters, a test also checks shown().
bool enabled(const CommandFocus& f, const QString& id) {
    const auto e = entry(f, id);
    return e && e->enabled;
}

// Walks depth first and lists a parent before its children. An entry without a key is left out,
// but its children are still visited. The output is added to and never cleared, so one list can
// gather several menus.
void collectKeys(const QList<MenuEntry>& entries, QList<std::pair<QString, MenuKey>>& out) {
    for (const MenuEntry& e : entries) {
        if (e.key) {
            out.append({e.title, *e.key});
        }
        collectKeys(e.children, out);
    }
}

} // namespace

// With no workspace, items that depend on an engine's features stay visible but disabled. Once an
// engine is known, the ones it lacks disappear, as the next test checks.
TEST(MenuCommands, WithNoWorkspaceEverythingIsShownAndWhatNeedsAModelIsDisabled) {
    const CommandFocus none;
    for (const char* id : {"backUp", "explainAnalyze", "beginTransaction", "compareSchemas",
                           "showDiagram", "showActivity", "checkHealth", "rolesAndUsers"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(shown(none, id));
        EXPECT_FALSE(enabled(none, id));
    }
    for (const char* id : {"newConnection", "open", "newSQLiteDatabase", "openSampleDatabase",
                           "keyboardShortcuts", "whatsNew"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(enabled(none, id));
    }
    // These are the titles used when no model can supply one. The wording for tables and explain
    // is the same as in the Postgres row below.
    EXPECT_EQ(entry(none, "toggleInspector")->title, "Show Inspector");
    EXPECT_EQ(entry(none, "openTable")->title, "Open Table…");
    EXPECT_EQ(entry(none, "explain")->title, "Explain");
    EXPECT_EQ(entry(none, "assistant")->title, "Ask Claude…");
    EXPECT_EQ(entry(none, "save")->title, "Save");
    EXPECT_FALSE(enabled(none, "save"));
    EXPECT_FALSE(enabled(none, "openRecent"));
    // This item is absent from the menus altogether, not just disabled.
    EXPECT_FALSE(shown(none, "checkForUpdates"));
}

TEST(MenuCommands, EachEngineShowsItsOwnItems) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString tables, explain;
        QSet<QString> featureItems; // of the feature-dependent items, the ones shown
        bool structure, explainEnabled, format;
    } rows[] = {
        {"postgres",
         DatabaseEngine::postgres,
         "Open Table…",
         "Explain",
         {"backUp", "explainAnalyze", "beginTransaction", "beginTransactionAs", "compareSchemas",
          "showDiagram", "showActivity", "checkHealth", "rolesAndUsers"},
         true,
         true,
         true},
        {"mysql",
         DatabaseEngine::mysql,
         "Open Table…",
         "Explain",
         {"beginTransaction", "showDiagram", "showActivity", "rolesAndUsers"},
         true,
         true,
         true},
        {"sqlite",
         DatabaseEngine::sqlite,
         "Open Table…",
         "Explain Query Plan",
         {"beginTransaction", "showDiagram"},
         true,
         true,
         true},
        {"mongodb",
         DatabaseEngine::mongodb,
         "Open Collection…",
         "Explain",
         {"showDiagram"},
         true,
         true,
         false},
        {"mssql",
         DatabaseEngine::mssql,
         "Open Table…",
         "Explain",
         {"explainAnalyze", "beginTransaction", "showDiagram", "showActivity"},
         true,
         true,
         true},
        {"redis",
         DatabaseEngine::redis,
         "Open Keys…",
         "Explain",
         {"showActivity"},
         false,
         false,
         false},
    };
    const QStringList featureIds = {
        "backUp",      "explainAnalyze", "beginTransaction", "beginTransactionAs", "compareSchemas",
        "showDiagram", "showActivity",   "checkHealth",      "rolesAndUsers"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommandFocus f = workspaceOn(row.engine);
        // Browser and query are both present for every engine, so a disabled structure, explain or
        // format item comes from the engine and not from a missing model.
        f.browser = CommandFocus::Browser{};
        f.query = CommandFocus::Query{};
        f.query->sessionIsSQL = row.engine.isSQL();
        // Goes through all nine ids instead of the row's own set, so items that must be absent are
        // checked too. For Redis, only showActivity may be shown and the other eight must be
        // missing.
        for (const QString& id : featureIds) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(shown(f, id), row.featureItems.contains(id));
        }
        EXPECT_EQ(entry(f, "openTable")->title, row.tables);
        EXPECT_EQ(entry(f, "explain")->title, row.explain);
        EXPECT_EQ(enabled(f, "showStructure"), row.structure);
        EXPECT_EQ(enabled(f, "explain"), row.explainEnabled);
        EXPECT_EQ(enabled(f, "formatSQL"), row.format);
    }
}

TEST(MenuCommands, SaveAndCommitTitlesFollowThePendingEdits) {
    struct Row {
        const char* name;
        // Each function changes a fresh, connected Postgres focus that has neither a browser nor a
        // query yet.
        std::function<void(CommandFocus&)> set;
        QString title;
        bool enabled;
    } rows[] = {
        {"query never saved", [](CommandFocus& f) { f.query = CommandFocus::Query{}; }, "Save…",
         true},
        {"saved query",
         [](CommandFocus& f) {
             f.query = CommandFocus::Query{};
             f.query->hasSource = true;
         },
         "Save", true},
        {"edited result grid",
         [](CommandFocus& f) {
             f.query = CommandFocus::Query{};
             f.query->selectedRunHasEdits = true;
         },
         "Commit Changes", true},
        {"edited data rows",
         [](CommandFocus& f) {
             f.browser = CommandFocus::Browser{};
             f.browser->hasDataChanges = true;
         },
         "Commit Changes", true},
        {"edited data rows inside a transaction",
         [](CommandFocus& f) {
             // The same edited rows as in the case before. The transaction indicator alone turns
             // "Commit Changes" into "Apply Changes".
             f.workspace->transactionIndicator = 1;
             f.browser = CommandFocus::Browser{};
             f.browser->hasDataChanges = true;
         },
         "Apply Changes", true},
        {"edited design and data in structure mode",
         [](CommandFocus& f) {
             f.browser = CommandFocus::Browser{};
             f.browser->structureMode = true;
             // Both kinds of edits are pending here, and in structure mode the design's title wins
             // over the data's.
             f.browser->structureChanged = true;
             f.browser->hasDataChanges = true;
         },
         "Commit Structure Changes", true},
        {"unchanged design, edited data, structure mode",
         [](CommandFocus& f) {
             f.browser = CommandFocus::Browser{};
             f.browser->structureMode = true;
             // The rows are edited but structure mode is on with an unchanged design, so the data
             // edits don't count and Save stays disabled.
             f.browser->hasDataChanges = true;
         },
         "Save", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new focus for each row keeps the settings of one case from reaching the next.
        CommandFocus f = workspaceOn(DatabaseEngine::postgres);
        row.set(f);
        EXPECT_EQ(entry(f, "save")->title, row.title);
        EXPECT_EQ(entry(f, "save")->enabled, row.enabled);
    }
}

// One focus is changed step by step, so each check builds on the fields set before it.
TEST(MenuCommands, TransactionItemsAndPagesFollowTheirModels) {
    CommandFocus f = workspaceOn(DatabaseEngine::postgres);
    EXPECT_TRUE(enabled(f, "beginTransaction"));
    EXPECT_FALSE(enabled(f, "commitTransaction"));
    f.workspace->isInTransaction = true;
    f.workspace->transactionStatus = PGTransactionStatus::inTransaction;
    EXPECT_FALSE(enabled(f, "beginTransaction"));
    EXPECT_TRUE(enabled(f, "commitTransaction"));
    EXPECT_TRUE(enabled(f, "rollBackTransaction"));
    // A refusal text disables both commit and roll back, although the transaction fields still say
    // that one is open.
    f.workspace->transactionRefusal = QStringLiteral("A transaction is starting.");
    EXPECT_FALSE(enabled(f, "commitTransaction"));
    EXPECT_FALSE(enabled(f, "rollBackTransaction"));

    f.browser = CommandFocus::Browser{};
    f.browser->pageSize = 100;
    f.browser->loadedRows = 100; // a full page, even the last one, keeps Next Page
    EXPECT_TRUE(enabled(f, "nextPage"));
    EXPECT_FALSE(enabled(f, "previousPage"));
    // One row short of the page size of 100 means there is nothing after this page, so Next Page
    // goes off. The offset of 100 set next is what turns Previous Page on.
    f.browser->loadedRows = 99;
    f.browser->offset = 100;
    EXPECT_FALSE(enabled(f, "nextPage"));
    EXPECT_TRUE(enabled(f, "previousPage"));

    // Moving between tabs needs more than one: a count of 1 disables it and 3 enables it.
    f.workspace->tabCount = 1;
    EXPECT_FALSE(enabled(f, "nextTab"));
    f.workspace->tabCount = 3;
    EXPECT_TRUE(enabled(f, "previousTab"));
}

TEST(MenuCommands, OpenRecentListsAtMostTenProfiles) {
    CommandFocus f;
    // Eleven profiles are one more than the submenu takes. Ten children are expected, with "db 0"
    // still first, so the order given is kept.
    for (int i = 0; i < 11; ++i) {
        f.recentProfiles.append({QUuid::createUuid(), QStringLiteral("db %1").arg(i)});
    }
    const auto recent = entry(f, "openRecent");
    ASSERT_TRUE(recent);
    EXPECT_TRUE(recent->enabled);
    EXPECT_EQ(recent->children.size(), 10);
    EXPECT_EQ(recent->children.first().title, "db 0");
}

TEST(MenuCommands, KeysMapCommandToCtrlOptionToAltControlToMetaAndNeverCollide) {
    // Keys are given by name or by character. "delete" stands for Backspace, a small "g" adds no
    // Shift, and a capital "F" adds one.
    EXPECT_EQ(keySequence({"return", MenuModifier::command}),
              QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(keySequence({"g", MenuModifier::control}), QKeySequence(Qt::META | Qt::Key_G));
    EXPECT_EQ(keySequence({"delete", MenuModifier::option}),
              QKeySequence(Qt::ALT | Qt::Key_Backspace));
    EXPECT_EQ(keySequence({"F", MenuModifier::command}),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    // Every printable character's key is the one Qt's parser reads from its capital.
    for (char16_t c = 0x21; c < 0x7f; ++c) {
        const QChar ch(c);
        // Only a capital letter differs from its lower case, so "A" expects Shift while "a" and
        // "7" don't.
        const Qt::KeyboardModifiers shift = ch != ch.toLower() ? Qt::ShiftModifier : Qt::NoModifier;
        const QKeySequence parsed(QString(ch.toUpper()));
        // Where Qt's parser makes nothing of a character, keySequence must give an empty sequence
        // too. Otherwise the parsed key is joined with Ctrl: "a" expects Ctrl+A and "A" expects
        // Ctrl+Shift+A.
        const QKeySequence expected =
            parsed.isEmpty()
                ? QKeySequence()
                : QKeySequence(QKeyCombination(Qt::ControlModifier | shift, parsed[0].key()));
        EXPECT_EQ(keySequence({QString(ch), MenuModifier::command}), expected) << char(c);
    }

    // Every focus state: no two items of one menu bar share a key.
    CommandFocus full = workspaceOn(DatabaseEngine::postgres);
    // With browser and query both set, the items of both are in the menus at once, and their keys
    // are compared with each other.
    full.browser = CommandFocus::Browser{};
    full.query = CommandFocus::Query{};
    QList<std::pair<QString, MenuKey>> keys;
    for (const CommandMenu& menu : VeltoCommands::menus(full)) {
        collectKeys(menu.entries, keys);
    }
    // Maps each sequence to the title that uses it. Sequences are compared after the mapping to Qt
    // keys, because that is the form in which two shortcuts would clash.
    QHash<QKeySequence, QString> seen;
    for (const auto& [title, key] : keys) {
        const QKeySequence sequence = keySequence(key);
        // An empty sequence would mean that a key named in the menus has no Qt counterpart, and
        // several of these would look like a clash.
        ASSERT_FALSE(sequence.isEmpty()) << title.toStdString();
        EXPECT_FALSE(seen.contains(sequence))
            << title.toStdString() << " and " << seen.value(sequence).toStdString() << " share "
            << sequence.toString().toStdString();
        // Inserting replaces the title on a clash, so a third item with the same keys is reported
        // against the second.
        seen.insert(sequence, title);
    }
}
