/*
 * Drives one AppModel at a time through a fixture and checks what it hands to windows: profiles,
 * sessions, typed passwords, held results, tab transfers and window placement. A test sets the
 * fixture's clock, defaults, secrets or screens, calls the model, and then reads either the model
 * or what the fixture recorded. The fixture starts with a model already built, so whatever a model
 * reads at its start has to be set before a further call of make(). The window tests follow one
 * path: a profile goes into the store, databaseProfile() may derive another from it, session() and
 * registerWindow() tie it to a window id, and closeWindow() undoes that.
 */
#include "AppModelTestSupport.h"

#include "VeltoCore/session/DatabaseSession.h"

#include "testsupport/RunTask.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The expected ids in the first test were computed from exactly this value, and the window value
// test spells it out again in its JSON, so it cannot be changed alone.
const QUuid kBase("{0f8fad5b-d9cb-469f-a165-70867728950e}");

} // namespace

// A derived id depends on nothing but the base id and the database name. The ids are stored and
// used again by the next run, so a change to the rule would no longer match the entries already
// saved.
TEST(AppModel, DerivedProfileIDsFollowTheSHA256Rule) {
    // Expected values computed independently (Python hashlib) from the rule.
    EXPECT_EQ(AppModel::derivedProfileID(kBase, "analytics"),
              QUuid("{FA93B56F-A6ED-517B-946B-4C46B2CD2A6E}"));
    // Only the case of the name differs from the one above. Database names are case-sensitive
    // here, so the two spellings have to give unrelated ids.
    EXPECT_EQ(AppModel::derivedProfileID(kBase, "Analytics"),
              QUuid("{515FE5B6-4FB0-5417-B518-77AFEE04465F}"));
    const QUuid id = AppModel::derivedProfileID(kBase, "analytics");
    // Qt calls version 5 Sha1, so this looks at the version bits and says nothing about the hash
    // used. Both expected ids show the marks: the third group starts with 5, the fourth with 9 or
    // B.
    EXPECT_EQ(id.version(), QUuid::Sha1); // version nibble 5
    EXPECT_EQ(id.variant(), QUuid::DCE);
}

TEST(AppModel, StartsFromLaunchOptionsAndTheStore) {
    ModelFixture f;
    EXPECT_EQ(f.model->settingsTab(), "general");
    EXPECT_EQ(f.model->store().fileURL(), f.support() + "/connections.json");
    EXPECT_TRUE(f.model->sessions().isEmpty());
    EXPECT_FALSE(f.model->isTerminating());

    LaunchOptions launch;
    launch.settingsTab = "assistant";
    launch.connectionsFile = f.dir.filePath("elsewhere.json");
    // The options take effect only when a model is built, so a second one replaces the fixture's
    // first. The tab and the file path both come from the options now instead of the defaults
    // checked above.
    f.make(launch);
    EXPECT_EQ(f.model->settingsTab(), "assistant");
    EXPECT_EQ(f.model->store().fileURL(), f.dir.filePath("elsewhere.json"));
}

TEST(AppModel, DerivedProfilesAreNamedAndStored) {
    ModelFixture f;
    ConnectionProfile prod = serverProfile("Prod", "postgres");
    f.model->store().upsert(prod, std::nullopt);
    ConnectionProfile unnamed = serverProfile("", "postgres");
    f.model->store().upsert(unnamed, std::nullopt);

    int notices = 0;
    // Counts announcements of new derived profiles. The connection belongs to the present model,
    // so the one built by make() further down is not counted.
    QObject::connect(f.model.get(), &AppModel::databaseProfilesChanged, [&] { ++notices; });
    const QUuid analytics = f.model->databaseProfile(prod.id, "analytics");
    EXPECT_EQ(analytics, AppModel::derivedProfileID(prod.id, "analytics"));
    const auto effective = f.model->effectiveProfile(analytics);
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->name, "Prod · analytics");
    EXPECT_EQ(effective->database, "analytics");
    EXPECT_EQ(effective->id, analytics);
    EXPECT_EQ(f.model->databaseProfileSource(analytics), prod.id);

    // Again: same id, nothing written.
    EXPECT_EQ(f.model->databaseProfile(prod.id, "analytics"), analytics);
    // The repeated call found the stored entry and returned its id without announcing anything, so
    // the count stays at the one for "analytics".
    EXPECT_EQ(notices, 1);
    // From the derived id, a third database derives from the base.
    const QUuid sales = f.model->databaseProfile(analytics, "sales");
    EXPECT_EQ(sales, AppModel::derivedProfileID(prod.id, "sales"));
    EXPECT_EQ(f.model->databaseProfileSource(sales), prod.id);
    // The base's own database is the base; an unknown id comes back unchanged.
    EXPECT_EQ(f.model->databaseProfile(prod.id, "postgres"), prod.id);
    const QUuid unknown = QUuid::createUuid();
    EXPECT_EQ(f.model->databaseProfile(unknown, "x"), unknown);
    // Two entries were made so far, "analytics" and "sales". Asking for the base's own database or
    // for an unknown id adds no entry and sends no signal.
    EXPECT_EQ(notices, 2);

    // No name and no service: the derived name stays empty, so the display name shows
    // the new database.
    const QUuid other = f.model->databaseProfile(unnamed.id, "reports");
    const auto derived = f.model->effectiveProfile(other);
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->name, "");
    // With an empty name the display name is put together from user, host and database, and the
    // database is the derived one.
    EXPECT_EQ(derived->displayName(), "alice@db.example.com/reports");

    // Stored in the user defaults in its own form, and read back by the next run.
    const auto stored = f.defaults->objectValue("VeltoDatabaseProfiles");
    ASSERT_TRUE(stored);
    // Just the base id and the database are saved. Name, host, user and the rest have to come from
    // the base whenever the derived profile is looked up, which is why the name is right again
    // after the restart below.
    EXPECT_EQ((*stored)[uuidText(analytics).toStdString()],
              (UserDefaults::Value{{"base", uuidText(prod.id).toStdString()},
                                   {"database", "analytics"}}));
    // A new model on the same defaults and store plays the next run. It finds three entries:
    // "analytics", "sales" and "reports".
    f.make();
    EXPECT_EQ(f.model->databaseProfiles().size(), 3);
    EXPECT_EQ(f.model->effectiveProfile(analytics)->name, "Prod · analytics");
}

// A window opened on another database of a staging server was badged STAGING and left
// unlocked, on the database a saved connection marks Production: the derived profile took
// the base's marking whole.
TEST(AppModel, ADerivedProfileTakesTheMarkingOfASavedConnectionToItsDatabase) {
    ModelFixture f;
    // This is the base that every row derives from. It differs from the production profile in
    // user, name and database but shares its server, so a match can rest on server and database
    // only.
    ConnectionProfile staging = serverProfile("shop staging (direct)", "shop");
    staging.environment = ConnectionEnvironment::staging;
    staging.color = ConnectionColor::fromRawValue("orange");
    f.model->store().upsert(staging, std::nullopt);
    ConnectionProfile production = serverProfile("shop production", "shop_prod");
    production.user = "bob"; // another user: the marking is the database's
    production.environment = ConnectionEnvironment::production;
    f.model->store().upsert(production, std::nullopt);
    ConnectionProfile elsewhere = serverProfile("other server", "shop_dev");
    // The other host makes this a different server. If the host were ignored, the "shop_dev" row
    // would come out as development and locked instead of staging and unlocked.
    elsewhere.host = "db2.example.com";
    elsewhere.environment = ConnectionEnvironment::development;
    elsewhere.readOnlyOverride = true;
    f.model->store().upsert(elsewhere, std::nullopt);

    const struct {
        const char* name;
        QString database;
        ConnectionEnvironment environment;
        bool locked;
        // The production row expects no color: the marking is taken as a whole, so the base's
        // orange must not remain beside the production environment.
        std::optional<ConnectionColor> color;
    } rows[] = {
        {"saved as production", "shop_prod", ConnectionEnvironment::production, true, std::nullopt},
        {"saved on another server only", "shop_dev", ConnectionEnvironment::staging, false,
         staging.color},
        {"not saved", "reports", ConnectionEnvironment::staging, false, staging.color},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto derived =
            f.model->effectiveProfile(f.model->databaseProfile(staging.id, row.database));
        ASSERT_TRUE(derived);
        EXPECT_EQ(derived->database, row.database);
        EXPECT_EQ(derived->user, "alice") << "it still signs in as the base does";
        EXPECT_EQ(derived->environment, row.environment);
        // The lock is worked out from the derived profile itself. The production row is locked
        // although the test sets no override on that saved profile, so the environment alone has
        // to do it.
        EXPECT_EQ(DatabaseSession::readOnlyByDefault(*derived), row.locked);
        EXPECT_EQ(derived->color, row.color);
    }
}

// Damage has two outcomes. An entry with a malformed id or a missing key is not counted, while a
// value of the wrong type costs the whole map: that row also holds a good entry and still expects
// 0.
TEST(AppModel, StoredDerivedProfilesAreCheckedEntryByEntry) {
    // A random id is enough for a valid key. The loader does not compare it with the id derived
    // from the entry's base and database, or the first row could not expect 1.
    const std::string good = uuidText(QUuid::createUuid()).toStdString();
    const std::string base = uuidText(kBase).toStdString();
    using V = UserDefaults::Value;
    struct Row {
        const char* name;
        V stored;
        int expected;
    };
    const Row rows[] = {
        {"one good entry", V{{good, {{"base", base}, {"database", "a"}}}}, 1},
        {"extra keys ignored", V{{good, {{"base", base}, {"database", "a"}, {"x", "y"}}}}, 1},
        {"key not an id", V{{"nope", {{"base", base}, {"database", "a"}}}}, 0},
        {"missing database", V{{good, {{"base", base}}}}, 0},
        {"base not an id", V{{good, {{"base", "zzz"}, {"database", "a"}}}}, 0},
        {"a value that is not a dictionary of strings empties the map",
         V{{good, {{"base", base}, {"database", "a"}}},
           {uuidText(QUuid::createUuid()).toStdString(), {{"base", base}, {"database", 5}}}},
         0},
        {"not a dictionary at all", V("text"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        // The fixture's first model was built before this value existed, so the stored map is seen
        // only by the model that make() builds next.
        f.defaults->set("VeltoDatabaseProfiles", row.stored);
        f.make();
        EXPECT_EQ(f.model->databaseProfiles().size(), row.expected);
    }
}

// The two verifying modes need roots to check the server's certificate against. A weaker mode, a
// SQLite file or a profile with a root file of its own must not set off the export.
TEST(AppModel, ExportsTheSystemsTrustRootsOnlyForAConfigThatTakesThem) {
    using SSLMode = ConnectionProfile::SSLMode;
    struct Row {
        const char* name;
        DatabaseEngine engine;
        SSLMode mode;
        std::optional<QString> ownRoots;
        bool exports;
    } rows[] = {
        {"SQLite file", DatabaseEngine::sqlite, SSLMode::prefer, std::nullopt, false},
        {"prefer", DatabaseEngine::postgres, SSLMode::prefer, std::nullopt, false},
        {"require", DatabaseEngine::mysql, SSLMode::require, std::nullopt, false},
        {"verify-ca", DatabaseEngine::postgres, SSLMode::verifyCA, std::nullopt, true},
        {"verify-full", DatabaseEngine::redis, SSLMode::verifyFull, std::nullopt, true},
        {"own roots", DatabaseEngine::postgres, SSLMode::verifyFull, QStringLiteral("/own.pem"),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        f.trustRoots = QStringLiteral("/support/trust-roots.pem");
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(row.engine);
        profile.host = QStringLiteral("db.example");
        profile.database = QStringLiteral("db");
        profile.sslMode = row.mode;
        profile.sslRootCertPath = row.ownRoots;
        f.model->store().upsert(profile, std::nullopt);
        // The config is built along with the session, which is the moment the roots are asked for.
        // The window id is arbitrary, as no window needs to be registered for this.
        const auto session = f.model->session(profile.id, QUuid::createUuid());
        ASSERT_TRUE(session);
        // Counting the calls catches an export that was made and then not used, which a look at
        // the finished config would miss.
        EXPECT_EQ(f.trustRootExports, row.exports ? 1 : 0);
        // The same settings as with the roots always at hand.
        EXPECT_EQ(session->config().sslRootCert,
                  profile.pgConfig(std::nullopt, f.trustRoots).sslRootCert);
    }
}

TEST(AppModel, DefaultStatementTimeout) {
    struct Row {
        const char* name;
        // No value here means the key is never written. That differs from a stored 0, although
        // both end without a timeout.
        std::optional<UserDefaults::Value> setting;
        std::optional<std::int64_t> own;
        std::optional<std::int64_t> expected;
    };
    // Only a positive number works as the default. Zero and negative numbers give no timeout at
    // all rather than one of 0 seconds, and the text "30" is not converted. A profile's own 5 wins
    // over the default 30.
    const Row rows[] = {
        {"default 30", UserDefaults::Value(30), std::nullopt, 30},
        {"default 0", UserDefaults::Value(0), std::nullopt, std::nullopt},
        {"default negative", UserDefaults::Value(-4), std::nullopt, std::nullopt},
        {"default as text", UserDefaults::Value("30"), std::nullopt, std::nullopt},
        {"no default", std::nullopt, std::nullopt, std::nullopt},
        {"own value kept", UserDefaults::Value(30), 5, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelFixture f;
        if (row.setting) {
            f.defaults->set("defaultStatementTimeout", *row.setting);
        }
        ConnectionProfile p = serverProfile("P", "db");
        p.statementTimeout = row.own;
        f.model->store().upsert(p, std::nullopt);
        // No make() comes between storing the setting and this call, so the default has to be
        // looked up when the profile is asked for, not remembered from the model's start.
        EXPECT_EQ(f.model->effectiveProfile(p.id)->statementTimeout, row.expected);
    }
}

TEST(AppModel, PromptedPasswordsAreSharedPerBaseProfile) {
    ModelFixture f;
    ConnectionProfile ask = serverProfile("Ask", "db");
    ask.passwordStorage = PasswordStorage::askEveryTime;
    ConnectionProfile kept = serverProfile("Kept", "db");
    kept.passwordStorage = PasswordStorage::keychain;
    ConnectionProfile none = serverProfile("None", "db");
    none.passwordStorage = PasswordStorage::none;
    // The braces hold copies of the profiles, so the one that gets a saved password is recognized
    // by its id. The other two are stored without one.
    for (const auto& p : {ask, kept, none}) {
        f.model->store().upsert(p,
                                p.id == kept.id ? std::optional<QString>("saved") : std::nullopt);
    }

    EXPECT_TRUE(f.model->needsPasswordPrompt(ask.id));
    EXPECT_FALSE(f.model->needsPasswordPrompt(kept.id));
    EXPECT_FALSE(f.model->needsPasswordPrompt(none.id));
    // An id that belongs to no profile asks for no password, so a caller does not have to check
    // that the profile exists first.
    EXPECT_FALSE(f.model->needsPasswordPrompt(QUuid::createUuid()));
    // Keeping a typed password is offered for keychain storage. A profile set to ask every time
    // refuses, even though it is the one that prompts.
    EXPECT_TRUE(f.model->canKeepPassword(kept.id));
    EXPECT_FALSE(f.model->canKeepPassword(ask.id));
    EXPECT_EQ(f.model->password(kept), QString("saved"));
    EXPECT_EQ(f.model->password(ask), std::nullopt);

    // A password typed for a derived profile counts for its base and every sibling.
    const QUuid derived = f.model->databaseProfile(ask.id, "other");
    // The last argument is the wish to keep the password. Both the password and the wish are filed
    // under the base's id, as the checks on ask.id below show, though the derived id was passed
    // in.
    f.model->storePromptedPassword("typed", derived, true);
    EXPECT_FALSE(f.model->needsPasswordPrompt(ask.id));
    EXPECT_EQ(f.model->password(*f.model->effectiveProfile(derived)), QString("typed"));
    EXPECT_TRUE(f.model->passwordsToKeep().contains(ask.id));
    // Storing again without the wish takes back the earlier one, so the latest answer to the
    // prompt is the one that counts.
    f.model->storePromptedPassword("typed", ask.id, false);
    EXPECT_FALSE(f.model->passwordsToKeep().contains(ask.id));
}

TEST(AppModel, UnsavedProfiles) {
    ModelFixture f;
    // With nothing parsed, host and database are filled in, and the name is made from them as
    // "localhost/postgres".
    const QUuid id = f.model->addEphemeralProfile(ParsedConnection{});
    const auto profile = f.model->effectiveProfile(id);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "localhost/postgres");
    // An unsaved profile lives in the model alone. Code that asks the store for it finds nothing
    // and has to go through effectiveProfile().
    EXPECT_FALSE(f.model->store().profile(id));

    ParsedConnection parsed;
    parsed.host = "h";
    parsed.database = "d";
    parsed.password = "pw";
    const QUuid withPassword = f.model->addEphemeralProfile(parsed, QString("Named"));
    EXPECT_EQ(f.model->effectiveProfile(withPassword)->name, "Named");

    // Opened from a URL, a Redis or SQL Server window was titled "127.0.0.1/postgres".
    const struct {
        const char* name;
        DatabaseEngine engine;
        std::optional<QString> database;
        const char* title;
    } rows[] = {
        {"redis", DatabaseEngine::redis, std::nullopt, "127.0.0.1"},
        {"redis database 3", DatabaseEngine::redis, QString("3"), "127.0.0.1/db3"},
        {"sql server", DatabaseEngine::mssql, std::nullopt, "127.0.0.1"},
        {"sql server database", DatabaseEngine::mssql, QString("sales"), "127.0.0.1/sales"},
        {"postgres", DatabaseEngine::postgres, std::nullopt, "127.0.0.1/postgres"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ParsedConnection url;
        url.engine = row.engine;
        url.host = "127.0.0.1";
        url.database = row.database;
        const QUuid opened = f.model->addEphemeralProfile(url);
        EXPECT_EQ(f.model->effectiveProfile(opened)->displayName(), row.title);
    }
    EXPECT_EQ(f.model->password(*f.model->effectiveProfile(withPassword)), QString("pw"));
    // The password from the URL can be used, as the line above shows, but there is no stored
    // profile to keep it under.
    EXPECT_FALSE(f.model->canKeepPassword(withPassword));
}

TEST(AppModel, ResultsInTransitLiveUnderAMinute) {
    ModelFixture f;
    const QUuid old = QUuid::createUuid(), recent = QUuid::createUuid();
    // Plain integers take the place of results here. The model only passes the std::any along, and
    // the number tells which one came back.
    f.model->holdResults(std::any(1), old);
    f.clock = f.clock.addSecs(1);
    f.model->holdResults(std::any(2), recent);
    f.clock = f.clock.addSecs(59); // old: 60 s, recent: 59 s
    // The clock moves only by hand, so no timer can be at work. When this third result is held,
    // the first is exactly 60 seconds old and has to be gone, while the one of 59 seconds stays.
    f.model->holdResults(std::any(3), QUuid::createUuid());
    EXPECT_FALSE(f.model->resultsInTransit().contains(old));
    EXPECT_TRUE(f.model->resultsInTransit().contains(recent));
    const auto taken = f.model->takeResults(recent);
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::any_cast<int>(*taken), 2);
    // Taking a result also removes it, so a second window asking with the same id gets nothing.
    EXPECT_FALSE(f.model->takeResults(recent));
}

TEST(AppModel, RecentProfilesNewestFirstAtMostTen) {
    ModelFixture f;
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < 12; ++i) {
        ConnectionProfile p = serverProfile(QString("p%1").arg(i), "db");
        // Numbers 0 and 6 share day 100 and the others get day i. Newest first, that is p0, p6,
        // p11, p10, p9, p8, p7, p5, p4, p3, which makes ten, so p2 and p1 drop out.
        p.lastConnectedAt = base.addDays(i % 6 == 0 ? 100 : i);
        f.model->store().upsert(p, std::nullopt);
    }
    // This profile has no connection date. Twelve dated ones already compete for ten places, so it
    // could get in only if a missing date were sorted ahead of the real ones.
    f.model->store().upsert(serverProfile("never", "db"), std::nullopt);
    const auto recent = f.model->recentProfiles();
    ASSERT_EQ(recent.size(), 10);
    EXPECT_EQ(recent[0].name, "p0"); // same date as p6: the store's order
    EXPECT_EQ(recent[1].name, "p6");
    EXPECT_EQ(recent[2].name, "p11");
    for (const auto& p : recent) {
        EXPECT_NE(p.name, "never");
    }
}

TEST(AppModel, OpenPanelTypesEndWithTheSQLTypeAndPlainText) {
    const QStringList types = AppModel::openPanelContentTypes();
    ASSERT_GE(types.size(), 2);
    EXPECT_EQ(types.last(), "text/plain");
    // Eight is the six SQLite extensions plus the SQL type and plain text. The lower bound above
    // keeps last() from being called on an empty list.
    EXPECT_LE(types.size(), 8);
}

// The extensions the platform knows no MIME type for (.db among them) were left out, so the
// open panel never listed those databases: each SQLite extension has its entry, a pattern
// where there is no type.
TEST(AppModel, OpenPanelTypesHoldEverySQLiteExtension) {
    const QStringList types = AppModel::openPanelContentTypes();
    // The loop below indexes the first six entries, so a shorter list has to stop the test here.
    // The full list is printed to show which entry is absent.
    ASSERT_EQ(types.size(), 8) << types.join(", ").toStdString();
    const QMimeDatabase mime;
    const QStringList extensions = {"db", "db3", "s3db", "sl3", "sqlite", "sqlite3"};
    for (int i = 0; i < extensions.size(); ++i) {
        SCOPED_TRACE(extensions[i].toStdString());
        const QString pattern = QStringLiteral("*.") + extensions[i];
        // The entries have to come in the order of the extensions. Whether one is a type or a bare
        // pattern depends on the platform's MIME database, so both pass. An unknown type name has
        // no patterns and fails.
        EXPECT_TRUE(types[i] == pattern ||
                    mime.mimeTypeForName(types[i]).globPatterns().contains(pattern))
            << types[i].toStdString();
    }
}

TEST(AppModel, WorkspaceWindowValueCoding) {
    const WorkspaceWindowValue v{kBase, QUuid("{11111111-2222-4333-8444-555555555555}")};
    // The text is compared character by character: ids in upper case and without braces, although
    // kBase is written in lower case with them, and no spaces between the parts.
    EXPECT_EQ(v.toJSON().dump(), R"({"profileID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                                 R"("windowID":"11111111-2222-4333-8444-555555555555"})");
    EXPECT_EQ(WorkspaceWindowValue::fromJSON(nlohmann::json::parse(v.toJSON().dump())), v);
    // A missing window id has to surface as std::invalid_argument, so callers need not know the
    // JSON library's own exceptions.
    EXPECT_THROW(WorkspaceWindowValue::fromJSON({{"profileID", uuidText(kBase).toStdString()}}),
                 std::invalid_argument);
    // The same two ids with their roles swapped must hash differently. Simply XORing the two
    // hashes would give the same result both ways.
    EXPECT_NE(qHash(v), qHash(WorkspaceWindowValue{v.windowID, v.profileID}));
}

TEST(AppModel, WindowsFoundOpenedAndClosed) {
    ModelFixture f;
    ConnectionProfile p = serverProfile("P", "db");
    p.passwordStorage = PasswordStorage::askEveryTime;
    f.model->store().upsert(p, std::nullopt);

    // No window actions yet: nothing opens, nothing fails.
    f.model->openWorkspace(p.id);
    f.installWindowActions();
    f.model->openWorkspace(p.id);
    ASSERT_EQ(f.opened.size(), 1);
    // Opening a workspace also dismisses the welcome window. The list holds one entry, so the call
    // made before the actions were installed left no trace.
    EXPECT_EQ(f.dismissed, QStringList{"welcome"});
    const QUuid w1 = f.opened[0].windowID;

    // A session is given although this profile asks for its password and none has been typed yet.
    // makeSession() returns nothing in that state.
    ASSERT_TRUE(f.model->session(p.id, w1));
    // The window id decides. Once a window has its session, the profile id passed along no longer
    // matters, not even an unknown one.
    EXPECT_EQ(f.model->session(p.id, w1), f.model->session(QUuid::createUuid(), w1));
    EXPECT_TRUE(f.model->registerWindow(w1, p.id));
    f.model->storePromptedPassword("pw", p.id, false);

    // The window is found again; a derived profile's window is not its base's.
    f.model->openWorkspace(p.id);
    EXPECT_EQ(f.opened.last(), (WorkspaceWindowValue{p.id, w1}));
    const QUuid derived = f.model->databaseProfile(p.id, "other");
    f.model->openWorkspace(derived);
    EXPECT_NE(f.opened.last().windowID, w1);
    // Opening a window does not make it known to the model. Until registerWindow() is called for
    // it, a search for the derived profile's window finds nothing.
    EXPECT_FALSE(f.model->existingWindow(derived));

    // A torn-off tab's window on the same profile, then a derived window.
    TabTransfer t;
    t.kind = TabTransfer::Kind::monitor;
    t.tabID = QUuid::createUuid();
    t.sourceWindowID = w1;
    t.sourceProfileID = p.id;
    t.title = "Activity";
    // The model picks a new window id, files the transfer under it and returns the pair to open.
    // The new window later collects the tab with that id, and can do so once.
    const WorkspaceWindowValue torn = f.model->prepareTransfer(t);
    EXPECT_EQ(torn.profileID, p.id);
    // The result is false because the profile already has w1. For w1 itself, and for w3 below as
    // the first window of the derived profile, it is true.
    EXPECT_FALSE(f.model->registerWindow(torn.windowID, p.id));
    EXPECT_EQ(f.model->takePendingTransfer(torn.windowID)->title, "Activity");
    EXPECT_FALSE(f.model->takePendingTransfer(torn.windowID));
    const QUuid w3 = QUuid::createUuid();
    EXPECT_TRUE(f.model->registerWindow(w3, derived));

    // Closing a window drops its session at once. The typed password is shared by the base and its
    // derived profiles, so it stays until the last window of that whole group is closed, which
    // here is w3.
    f.model->closeWindow(w1);
    EXPECT_FALSE(f.model->sessions().contains(w1));
    EXPECT_TRUE(f.model->promptedPasswords().contains(p.id));
    f.model->closeWindow(torn.windowID);
    EXPECT_TRUE(f.model->promptedPasswords().contains(p.id)); // the derived window remains
    f.model->closeWindow(w3);
    EXPECT_FALSE(f.model->promptedPasswords().contains(p.id));
    EXPECT_TRUE(f.model->windows().isEmpty());
}

TEST(AppModel, MakeSessionIsTheCallersAndWaitsForAPrompt) {
    ModelFixture f;
    ConnectionProfile p = serverProfile("P", "db");
    p.passwordStorage = PasswordStorage::askEveryTime;
    f.model->store().upsert(p, std::nullopt);
    // Without the password that the profile asks for there is no session, and the caller has to
    // prompt first. An unknown id gives the same empty result, so the two cannot be told apart
    // here.
    EXPECT_FALSE(f.model->makeSession(p.id, nullptr));
    EXPECT_FALSE(f.model->makeSession(QUuid::createUuid(), nullptr));
    f.model->storePromptedPassword("pw", p.id, false);
    const auto a = f.model->makeSession(p.id, nullptr);
    const auto b = f.model->makeSession(p.id, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Each call gives a new session and the model records neither, so nothing in closeWindow()
    // will ever reach them. The caller has to look after their lifetime.
    EXPECT_TRUE(f.model->sessions().isEmpty());
    EXPECT_EQ(a->config().password, std::optional<QString>("pw"));
    EXPECT_TRUE(a->sshSecrets().has_value());
    // An unsaved profile's session keeps no SSH secrets.
    const QUuid unsaved = f.model->addEphemeralProfile(ParsedConnection{});
    EXPECT_FALSE(f.model->makeSession(unsaved, nullptr)->sshSecrets().has_value());
}

TEST(AppModel, ConnectionSucceededMarksUsedAndKeepsAPasswordOnce) {
    ModelFixture f;
    ConnectionProfile p = serverProfile("P", "db");
    p.passwordStorage = PasswordStorage::keychain;
    f.model->store().upsert(p, std::nullopt);
    // Read after the profile was saved, so that a write made while storing it cannot be mistaken
    // for one made by the connection.
    const int before = f.secrets->writes;
    f.model->storePromptedPassword("typed", p.id, true);
    f.model->connectionSucceeded(p.id);
    EXPECT_EQ(f.secrets->writes, before + 1);
    EXPECT_TRUE(f.model->store().profile(p.id)->lastConnectedAt);
    // The first success used up the wish to keep the password, so a reconnect must not write to
    // the keyring again. The typed password itself stays in memory.
    f.model->connectionSucceeded(p.id);
    EXPECT_EQ(f.secrets->writes, before + 1);
    EXPECT_EQ(f.model->store().password(p.id), QString("typed"));
    EXPECT_TRUE(f.model->promptedPasswords().contains(p.id));

    const QUuid unsaved = f.model->addEphemeralProfile(ParsedConnection{});
    f.model->connectionSucceeded(unsaved);
    // Two successes for the saved profile and one for the unsaved one. The event is sent even
    // where the store has nothing to mark as used.
    EXPECT_EQ(f.connectedEvents, 3);
}

// The unlock prompt cancelled, the window opened and only the log said the password was
// dropped; the next launch asked again.
TEST(AppModel, APasswordTheKeyringRefusesIsSaidOnceOnScreen) {
    ModelFixture f;
    ConnectionProfile p = serverProfile("Orders", "db");
    p.passwordStorage = PasswordStorage::keychain;
    f.model->store().upsert(p, std::nullopt);
    // Writes start to fail only now, after the profile has been stored, so the failure belongs to
    // the typed password alone.
    f.secrets->failWrites = true;
    f.model->storePromptedPassword("typed", p.id, true);
    f.model->connectionSucceeded(p.id);
    f.model->connectionSucceeded(p.id);
    // Two successful connections, one alert: a refused password is not tried and reported again on
    // every reconnect. The size is asserted because the lines below read the first entry.
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_EQ(f.presenter.alerts[0].first, "The password for “Orders” wasn’t saved in the keyring");
    EXPECT_EQ(f.presenter.alerts[0].second,
              "Keyring error: The keyring is locked\n\nVelto keeps it until it quits, and asks "
              "for it again the next time.");
    EXPECT_FALSE(f.presenter.alerts[0].second.contains("typed"));
    EXPECT_EQ(f.model->password(p), QString("typed")) << "kept for this run";
}

TEST(AppModel, WindowPlacementOfADraggedTab) {
    ModelFixture f;
    f.screens = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}};
    TabTransfer t;
    t.sourceProfileID = QUuid::createUuid();
    const QRectF frame(100, 200, 800, 600);
    const auto value = f.model->prepareTransferWindow(t, frame);
    EXPECT_EQ(f.model->takePendingFrame(value.windowID), frame);
    EXPECT_FALSE(f.model->takePendingFrame(value.windowID));

    f.clock = f.clock.addMSecs(4900);
    auto placement = f.model->defaultWindowPlacement();
    // Frames count y from the bottom of the screen and placements from the top. On a screen 900
    // high, a frame at y 200 with height 600 has its top edge at 900 - (200 + 600) = 100.
    EXPECT_EQ(placement.position, QPointF(100, 100));
    EXPECT_EQ(placement.size, QSizeF(800, 600));
    // The first call used up the frame, so the next window opened gets no position or size from
    // it.
    placement = f.model->defaultWindowPlacement();
    EXPECT_FALSE(placement.position || placement.size);

    f.model->prepareTransferWindow(t, frame);
    // The earlier frame was still good after 4.9 seconds. At exactly 5 seconds it no longer is, so
    // the limit itself counts as too late.
    f.clock = f.clock.addSecs(5);
    placement = f.model->defaultWindowPlacement();
    EXPECT_FALSE(placement.position || placement.size);

    // A frame off the screen is pulled onto its visible part.
    f.model->newWindowValue(t.sourceProfileID, QRectF(1200, -100, 800, 1200));
    placement = f.model->defaultWindowPlacement();
    // The height of 1200 is cut to the screen's 900, which leaves y at 0. The width of 800 fits,
    // so x moves left from 1200 to 1440 - 800 = 640.
    EXPECT_EQ(placement.position, QPointF(640, 0));
    EXPECT_EQ(placement.size, QSizeF(800, 900));
}

TEST(AppModel, LaunchAutomationIsClaimedOnce) {
    ModelFixture f;
    EXPECT_TRUE(f.model->claimLaunchAutomation());
    EXPECT_FALSE(f.model->claimLaunchAutomation());
    EXPECT_FALSE(f.model->claimLaunchAutomation());
}

TEST(AppModel, ProfileChangesReachTheSessionsOfEveryDerivedWindow) {
    ModelFixture f;
    QList<QString> reconfigured;
    // The hook notes which database each session is given and finishes at once. It takes the
    // session and profile by value, so a coroutine started from it owns them for as long as it
    // runs.
    f.reconfigure = [&reconfigured](std::shared_ptr<DatabaseSession>, ConnectionProfile p,
                                    PGConnectionConfig) -> QCoro::Task<void> {
        reconfigured.append(p.database);
        co_return;
    };
    // The hook was set after the fixture had built its model, so another one is built to use it.
    f.make();
    ConnectionProfile p = serverProfile("P", "main");
    f.model->store().upsert(p, std::nullopt);
    runTask(f.model->applyProfileChange(p.id));
    EXPECT_TRUE(reconfigured.isEmpty()); // no window

    const QUuid w1 = QUuid::createUuid(), w2 = QUuid::createUuid();
    const QUuid derived = f.model->databaseProfile(p.id, "other");
    f.model->session(p.id, w1);
    f.model->registerWindow(w1, p.id);
    f.model->session(derived, w2);
    f.model->registerWindow(w2, derived);
    runTask(f.model->applyProfileChange(p.id));
    // One change to the base reaches both windows, and each session gets the profile of its own
    // window, with "other" still the database of the derived one.
    EXPECT_EQ(reconfigured, (QList<QString>{"main", "other"}));

    const QUuid unsaved = f.model->addEphemeralProfile(ParsedConnection{});
    f.model->session(unsaved, QUuid::createUuid());
    reconfigured.clear();
    // The unsaved profile does have an open session, but it has no stored form that could change,
    // so nothing is passed on.
    runTask(f.model->applyProfileChange(unsaved));
    EXPECT_TRUE(reconfigured.isEmpty());
}

TEST(AppModel, PendingEditorIsTakenOnce) {
    ModelFixture f;
    int notices = 0;
    QObject::connect(f.model.get(), &AppModel::pendingEditorChanged, [&] { ++notices; });
    f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::New{}});
    f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::New{}});
    // The second request equals the first, which is still pending, so it is not announced again.
    EXPECT_EQ(notices, 1);
    const auto taken = f.model->takePendingEditor();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(f.model->pendingEditor());
}
