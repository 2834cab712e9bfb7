/*
 * Checks how a database error is led to a help article, from reading the article list to building
 * the web address. decode and load produce the list, detailCode reads an engine and number out of
 * the error's detail, and match scores the articles against the error. baseURL and address then
 * supply the link, and articleURL joins the two halves. Most tests run a table of small made-up
 * lists, while the last two run the list in the resources folder. A failure along the way shows up
 * as an empty list or nullopt, not as an exception.
 */
#include "VeltoCore/connections/ErrorArticles.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace velto;
using namespace velto::ErrorArticles;

namespace {

// Builds an error with just the parts a row cares about. Leaving out sqlState or detail keeps them
// absent, which matters because match treats an absent part differently from one that is present
// but doesn't fit.
PGError makeError(QString message, std::optional<QString> sqlState = std::nullopt,
                  std::optional<QString> detail = std::nullopt,
                  PGError::Kind kind = PGError::Kind::server) {
    PGError e(kind, std::move(message));
    e.sqlState = std::move(sqlState);
    e.detail = std::move(detail);
    return e;
}

// Builds an article whose omitted conditions are absent. An absent contains puts no demand on the
// message, but an empty QStringList is a condition that can't be met, so the two must not be
// swapped.
Article art(QString slug, QString engine, std::optional<QString> sqlState = std::nullopt,
            std::optional<std::int64_t> code = std::nullopt,
            std::optional<QStringList> contains = std::nullopt) {
    return Article{std::move(slug), std::move(engine), std::move(sqlState), code,
                   std::move(contains)};
}

// Copies the slug out, so the result outlives the temporary Match that the callers pass in. No
// match stays nullopt and can be compared directly with a row's expected slug.
std::optional<QString> slugOf(const std::optional<Match>& m) {
    return m ? std::optional(m->article.slug) : std::nullopt;
}

} // namespace

// The slugs are what an article's engine field is compared with, so SQL Server goes by "sqlserver"
// here and not by its case name. The last column is false for PostgreSQL and SQL Server and true
// for the other four.
TEST(DatabaseEngine, ArticleSlugsProcessLabelsAndNamespaces) {
    struct Row {
        DatabaseEngine engine;
        const char* slug;
        const char* label;
        bool namespaceIsDatabase;
    } rows[] = {
        {DatabaseEngine::postgres, "postgres", "PID 42", false},
        {DatabaseEngine::mysql, "mysql", "connection 42", true},
        {DatabaseEngine::sqlite, "sqlite", "PID 42", true},
        {DatabaseEngine::mongodb, "mongodb", "PID 42", true},
        {DatabaseEngine::mssql, "sqlserver", "session 42", false},
        {DatabaseEngine::redis, "redis", "client 42", true},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message; each pass of the loop would otherwise report the
        // same source line.
        SCOPED_TRACE(row.slug);
        EXPECT_EQ(row.engine.articleSlug(), row.slug);
        EXPECT_EQ(row.engine.processLabel(42), row.label);
        EXPECT_EQ(row.engine.namespaceIsDatabase(), row.namespaceIsDatabase);
    }
    // The number is printed as it is, including zero, negatives and both ends of the 32-bit range.
    // The smallest value is the delicate one, as negating it in 32 bits to print its digits would
    // overflow.
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::postgres).processLabel(0), "PID 0");
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::mysql).processLabel(-7), "connection -7");
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::mssql)
                  .processLabel(std::numeric_limits<std::int32_t>::min()),
              "session -2147483648");
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::redis)
                  .processLabel(std::numeric_limits<std::int32_t>::max()),
              "client 2147483647");
}

// Decoding is all or nothing: one article with a missing slug or a wrongly typed field empties the
// whole result, even when its neighbours are good. Unknown keys do no harm, and null in an
// optional field counts as leaving it out.
TEST(ErrorArticles, DecodesTheListOrNothingAtAll) {
    // Shared by two rows, to show that extra keys such as title and weight leave the decoded
    // article unchanged.
    const std::vector<Article> one = {
        art("pg-missing-table", "postgres", QString("42P01"), 7, QStringList{"relation"})};
    struct Row {
        const char* name;
        // Codes must be whole numbers that fit a signed 64-bit integer. So 1045.0 becomes 1045,
        // while 1045.5, "1045", true and 18446744073709551615 each void the list.
        QByteArray json;
        // An empty vector is expected both for a valid "[]" and for input that can't be decoded,
        // so a caller can't tell these apart from the result.
        std::vector<Article> expected;
    } rows[] = {
        {"every field",
         R"([{"slug":"pg-missing-table","engine":"postgres","sqlState":"42P01","code":7,
              "contains":["relation"]}])",
         one},
        {"other keys are ignored",
         R"([{"slug":"pg-missing-table","engine":"postgres","sqlState":"42P01","code":7,
              "contains":["relation"],"title":"Missing table","weight":[1,2]}])",
         one},
        {"only the required keys", R"([{"slug":"a","engine":"redis"}])", {art("a", "redis")}},
        {"null optional fields are absent",
         R"([{"slug":"a","engine":"redis","sqlState":null,"code":null,"contains":null}])",
         {art("a", "redis")}},
        {"an empty contains list is kept",
         R"([{"slug":"a","engine":"redis","contains":[]}])",
         {art("a", "redis", std::nullopt, std::nullopt, QStringList{})}},
        {"a whole number written with a fraction is that number",
         R"([{"slug":"a","engine":"mysql","code":1045.0}])",
         {art("a", "mysql", std::nullopt, 1045)}},
        {"an empty array", "[]", {}},
        {"text keeps its characters",
         R"([{"slug":"a","engine":"mysql","contains":["couldn’t"]}])",
         {art("a", "mysql", std::nullopt, std::nullopt, QStringList{"couldn’t"})}},
        {"missing slug", R"([{"engine":"postgres"}])", {}},
        {"missing engine", R"([{"slug":"a"}])", {}},
        {"null slug", R"([{"slug":null,"engine":"postgres"}])", {}},
        {"numeric engine", R"([{"slug":"a","engine":5}])", {}},
        {"code as text", R"([{"slug":"a","engine":"mysql","code":"1045"}])", {}},
        {"fractional code", R"([{"slug":"a","engine":"mysql","code":1045.5}])", {}},
        {"boolean code", R"([{"slug":"a","engine":"mysql","code":true}])", {}},
        {"code past 64 bits", R"([{"slug":"a","engine":"mysql","code":18446744073709551615}])", {}},
        {"sqlState as a number", R"([{"slug":"a","engine":"postgres","sqlState":42}])", {}},
        {"contains as text", R"([{"slug":"a","engine":"postgres","contains":"relation"}])", {}},
        {"a number among the texts",
         R"([{"slug":"a","engine":"postgres","contains":["x",1]}])",
         {}},
        {"one bad article voids the list",
         R"([{"slug":"a","engine":"postgres"},{"slug":"b"},{"slug":"c","engine":"redis"}])",
         {}},
        {"an element that is not an object", R"([{"slug":"a","engine":"postgres"},"b"])", {}},
        {"an object, not an array", R"({"slug":"a","engine":"postgres"})", {}},
        {"not JSON", "[{\"slug\":", {}},
        {"empty file", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.json), row.expected);
    }
}

// load reports a file it can't use the same way decode reports bad JSON, with an empty list. The
// three steps are an absent file, a small valid one and a valid one that is too large.
TEST(ErrorArticles, AMissingOrOversizedFileGivesNoArticles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory is new and empty, so this path can't exist.
    EXPECT_TRUE(load(dir.filePath("absent.json")).empty());

    const QByteArray small = R"([{"slug":"a","engine":"redis","contains":["x"]}])";
    QFile file(dir.filePath("list.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(small);
    // Closing writes out the buffered bytes; load opens the file by its name and could otherwise
    // find it still empty.
    file.close();
    // Shows that this content loads when it is small, so the empty result further down can't come
    // from the path or the JSON.
    EXPECT_EQ(load(file.fileName()).size(), 1u);

    // A valid list padded past 1 MiB is not read at all.
    QByteArray big = small;
    // The spaces go in after the opening bracket, where JSON allows white space. 1 << 20 is
    // 1048576 bytes, so together with the original text the file is just over the limit.
    big.insert(1, QByteArray(1 << 20, ' '));
    // decode itself has no such limit and still finds the one article. That pins the empty result
    // below on the size check in load.
    ASSERT_EQ(decode(big).size(), 1u);
    // The same QFile is opened again; Truncate drops the small list so that the file holds the
    // padded one alone.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(big);
    file.close();
    EXPECT_TRUE(load(file.fileName()).empty());
}

// The detail has to contain an engine's name, one space, "error", one space and ASCII digits, with
// the letter case as written in the rows. It may stand anywhere in the text, and whatever follows
// the digits is ignored.
TEST(ErrorArticles, FindsTheEngineNumberInTheDetail) {
    struct Row {
        const char* name;
        // Only the first hit is looked at. If its number doesn't fit in 64 bits the answer is
        // nullopt, even when a usable "MariaDB error 5" comes later in the same text.
        std::optional<QString> detail;
        // The engine is given as an article slug, so "MariaDB" and "MySQL" both become "mysql".
        // The number is read as decimal: 0208 gives 208, and 9223372036854775807 is the largest
        // one accepted.
        std::optional<DetailCode> expected;
    } rows[] = {
        {"MariaDB is mysql", QString("MariaDB error 1045"), DetailCode{"mysql", 1045}},
        {"MySQL", QString("MySQL error 1064"), DetailCode{"mysql", 1064}},
        {"SQL Server with state and severity",
         QString("SQL Server error 18456, state 1, severity 14"), DetailCode{"sqlserver", 18456}},
        {"MongoDB with its code name", QString("MongoDB error 11000 (DuplicateKey)"),
         DetailCode{"mongodb", 11000}},
        {"anywhere in the text", QString("while signing in: MySQL error 1045."),
         DetailCode{"mysql", 1045}},
        {"leading zeros", QString("SQL Server error 0208"), DetailCode{"sqlserver", 208}},
        {"the largest 64-bit number", QString("MySQL error 9223372036854775807"),
         DetailCode{"mysql", std::numeric_limits<std::int64_t>::max()}},
        {"the first match counts", QString("MySQL error 1 then MongoDB error 2"),
         DetailCode{"mysql", 1}},
        {"one past 64 bits", QString("MySQL error 9223372036854775808"), std::nullopt},
        {"an overflowing first match hides a later one",
         QString("MySQL error 99999999999999999999 and MariaDB error 5"), std::nullopt},
        {"other letter case", QString("mysql error 1045"), std::nullopt},
        {"no number", QString("MongoDB error"), std::nullopt},
        {"another engine's name", QString("Redis error WRONGTYPE"), std::nullopt},
        {"digits of another script", QString("MySQL error ١٠٤٥"), std::nullopt},
        {"two spaces", QString("MySQL  error 1045"), std::nullopt},
        {"no detail", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The message and the absent SQLSTATE are the same for every row, so the detail alone
        // decides the result.
        EXPECT_EQ(detailCode(makeError("failed", std::nullopt, row.detail)), row.expected);
    }
}

// An article gains one point each for a fitting code, SQLSTATE and text, and a condition that is
// required but doesn't fit rules it out altogether. For the error 42S02 with "MySQL error 1146"
// and "doesn't exist", an article with all three scores 3 and beats one with the SQLSTATE alone,
// which scores 1.
TEST(ErrorArticles, ChoosesTheBestScoringArticle) {
    const auto pg = std::optional<DatabaseEngine>(DatabaseEngine::postgres);
    const auto redis = std::optional<DatabaseEngine>(DatabaseEngine::redis);
    struct Row {
        const char* name;
        // Order matters just for ties: of two articles with equal scores the earlier one wins, but
        // a later one with a higher score still beats it.
        std::vector<Article> list;
        // When the error has neither SQLSTATE nor detail, an article's code is not held against it
        // and its text can still match. As soon as one of the two is present, the article's code
        // and SQLSTATE must both fit, so an article with code 1045 fails against an error that has
        // just SQLSTATE 28000.
        PGError error;
        // This is the caller's engine, and it yields to one named in the detail: an error passed
        // with postgres but carrying "MariaDB error 1045" is looked up among the mysql articles.
        // With no engine from either source, articles of every engine compete.
        std::optional<DatabaseEngine> engine;
        // nullopt means that no article may be chosen. An article with slug and engine alone is
        // such a case, since it has nothing to score with.
        std::optional<QString> slug;
        // Compared just when there is a match; the 0 in rows that expect none is a placeholder.
        int score;
    } rows[] = {
        {"the detail's engine wins over the caller's",
         {art("mysql-access-denied", "mysql", std::nullopt, 1045)},
         makeError("Access denied for user 'x'@'localhost' (using password: YES)", QString("28000"),
                   QString("MariaDB error 1045")),
         pg,
         QString("mysql-access-denied"),
         1},
        {"without SQLSTATE or detail a code is ignored and the text decides",
         {art("access", "mysql", std::nullopt, 1045, QStringList{"access denied"})},
         makeError("Access denied for user 'x'"),
         DatabaseEngine::mysql,
         QString("access"),
         1},
        {"SQLSTATE and text beat SQLSTATE alone, even later in the list",
         {art("missing-1", "postgres", QString("42P01")),
          art("missing-2", "postgres", QString("42P01"), std::nullopt, QStringList{"relation"})},
         makeError("relation \"users\" does not exist", QString("42P01")),
         pg,
         QString("missing-2"),
         2},
        {"code, SQLSTATE and text together score 3",
         {art("one", "mysql", QString("42S02")),
          art("three", "mysql", QString("42S02"), 1146, QStringList{"doesn't exist"})},
         makeError("Table 'db.t' doesn't exist", QString("42S02"), QString("MySQL error 1146")),
         std::nullopt,
         QString("three"),
         3},
        {"only slug and engine never matches",
         {art("nothing", "postgres")},
         makeError("anything", QString("42P01")),
         pg,
         std::nullopt,
         0},
        {"equal scores go to the earlier article",
         {art("first", "postgres", QString("23505")), art("second", "postgres", QString("23505"))},
         makeError("duplicate key", QString("23505")),
         pg,
         QString("first"),
         1},
        {"another engine's article is skipped",
         {art("pg", "postgres", std::nullopt, std::nullopt, QStringList{"connection refused"})},
         makeError("Couldn’t connect to localhost:6379: Connection refused"),
         redis,
         std::nullopt,
         0},
        {"without any engine every article takes part",
         {art("redis", "redis", std::nullopt, std::nullopt, QStringList{"connection refused"})},
         makeError("connection refused"),
         std::nullopt,
         QString("redis"),
         1},
        {"a SQLSTATE alone makes a code required",
         {art("coded", "mysql", std::nullopt, 1045, QStringList{"denied"}),
          art("texted", "mysql", std::nullopt, std::nullopt, QStringList{"denied"})},
         makeError("denied", QString("28000")),
         DatabaseEngine::mysql,
         QString("texted"),
         1},
        {"a detail alone makes a SQLSTATE required",
         {art("stated", "mysql", QString("28000"), 1045),
          art("coded", "mysql", std::nullopt, 1045)},
         makeError("denied", std::nullopt, QString("MySQL error 1045")),
         std::nullopt,
         QString("coded"),
         1},
        {"another number fails the code",
         {art("other", "mysql", std::nullopt, 1049)},
         makeError("denied", std::nullopt, QString("MySQL error 1045")),
         std::nullopt,
         std::nullopt,
         0},
        {"SQLSTATE compares exactly",
         {art("lower", "postgres", QString("42p01"))},
         makeError("missing", QString("42P01")),
         pg,
         std::nullopt,
         0},
        {"a required text that is missing skips the article",
         {art("texted", "postgres", QString("42P01"), std::nullopt, QStringList{"function"})},
         makeError("relation \"t\" does not exist", QString("42P01")),
         pg,
         std::nullopt,
         0},
        {"an empty list of texts never matches",
         {art("empty", "postgres", std::nullopt, std::nullopt, QStringList{})},
         makeError("anything"),
         pg,
         std::nullopt,
         0},
        {"an empty text never matches",
         {art("blank", "postgres", std::nullopt, std::nullopt, QStringList{""})},
         makeError("anything"),
         pg,
         std::nullopt,
         0},
        {"the article's texts are not lower-cased",
         {art("capital", "postgres", std::nullopt, std::nullopt,
              QStringList{"Connection refused"})},
         makeError("Connection refused"),
         pg,
         std::nullopt,
         0},
        {"any one of the texts will do",
         {art("either", "redis", QString("28P01"), std::nullopt,
              QStringList{"wrongpass", "wrong password"})},
         makeError("Wrong password.", QString("28P01")),
         redis,
         QString("either"),
         2},
        {"an empty list gives nothing",
         {},
         makeError("anything", QString("42P01")),
         pg,
         std::nullopt,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Texts are searched for in a lower-cased message but are not lower-cased themselves.
        // "connection refused" therefore finds "Connection refused", while an article that spells
        // it with a capital finds nothing.
        const std::optional<Match> m = match(row.error, row.engine, row.list);
        EXPECT_EQ(slugOf(m), row.slug);
        // Guards the access to the score. An unexpected missing match has by then already failed
        // the slug comparison above.
        if (m) {
            EXPECT_EQ(m->score, row.score);
        }
    }
}

// The value is picked first and checked afterwards: launch argument, then stored default, then the
// build's value. A default that is picked but unusable gives nullopt and does not fall back to the
// build's address.
TEST(ErrorArticles, BaseAddressFromTheDefaultsOrTheBuild) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::optional<QString> built = QString("https://velto.app/");
    struct Row {
        const char* name;
        // Blank text and the number 5 still count as a set value and hide the build's address. A
        // JSON array doesn't count as text, so for that row the build's address is used.
        std::optional<nlohmann::json> stored;
        std::optional<QString> argument;
        // Goes through the same check as a default, so an empty string or a mailto address here
        // gives no base either.
        std::optional<QString> builtIn;
        // Just http and https addresses are accepted, whatever the letter case of the scheme.
        // Spaces and tabs around the text are trimmed, but a trailing line feed is not and makes
        // the address invalid.
        std::optional<QString> expected;
    } rows[] = {
        {"the build's value without a default", std::nullopt, std::nullopt, built,
         QString("https://velto.app/")},
        {"a default wins", nlohmann::json("https://docs.example.com/help"), std::nullopt, built,
         QString("https://docs.example.com/help")},
        {"spaces and tabs are trimmed", nlohmann::json(" \thttps://docs.example.com/\t "),
         std::nullopt, built, QString("https://docs.example.com/")},
        {"only spaces hide the build's value", nlohmann::json("   "), std::nullopt, built,
         std::nullopt},
        {"an empty default hides it too", nlohmann::json(""), std::nullopt, built, std::nullopt},
        {"a number hides it and is no address", nlohmann::json(5), std::nullopt, built,
         std::nullopt},
        {"a list is no text: the build's value", nlohmann::json::array({"https://x.example/"}),
         std::nullopt, built, QString("https://velto.app/")},
        {"ftp is refused", nlohmann::json("ftp://files.example.com/"), std::nullopt, built,
         std::nullopt},
        {"no scheme is refused", nlohmann::json("velto.app/help"), std::nullopt, built,
         std::nullopt},
        {"the scheme's letter case does not matter", nlohmann::json("HTTP://Example.COM/"),
         std::nullopt, built, QString("http://example.com/")},
        {"text that is no address", nlohmann::json("https://exa mple.com/"), std::nullopt, built,
         std::nullopt},
        {"a line feed is not trimmed", nlohmann::json("https://example.com/\n"), std::nullopt,
         built, std::nullopt},
        {"a launch argument wins over the stored value", nlohmann::json("https://stored.example/"),
         QString("https://argument.example/"), built, QString("https://argument.example/")},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an empty build value", std::nullopt, std::nullopt, QString(""), std::nullopt},
        {"an unusable build value", std::nullopt, std::nullopt, QString("mailto:help@velto.app"),
         std::nullopt},
    };
    // Numbers the defaults files, starting with defaults-0.json. With a path of its own, no row
    // can see a value stored by an earlier one.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMap<QString, QString> arguments;
        // The key is left out when the row has no argument. Inserting an empty text instead would
        // count as a set value and hide the others.
        if (row.argument) {
            arguments.insert(websiteKey, *row.argument);
        }
        UserDefaults defaults(dir.filePath(QString("defaults-%1.json").arg(n++)), arguments);
        // Storing happens after the arguments were handed to the constructor, so the row that has
        // both also shows that a later set doesn't displace a launch argument.
        if (row.stored) {
            defaults.set(websiteKey, *row.stored);
        }
        const std::optional<QUrl> url = baseURL(defaults, row.builtIn);
        EXPECT_EQ(url ? std::optional(url->toString()) : std::nullopt, row.expected);
    }
}

// The build's VELTO_WEBSITE_URL, "https://velto.app/" unless the build chose another.
TEST(ErrorArticles, TheProgramCarriesTheBuildsAddress) {
    // The test gets the build's setting through its own macro, so it follows whatever address the
    // build was given instead of fixing one.
    const QString setting = QString::fromUtf8(VELTO_WEBSITE_URL_SETTING);
    // A build without an address must report nullopt, not an empty string. The early return is
    // needed because the comparison at the end would expect a value.
    if (setting.isEmpty()) {
        EXPECT_EQ(builtInWebsiteURL(), std::nullopt);
        return;
    }
    EXPECT_EQ(builtInWebsiteURL(), setting);
}

TEST(ErrorArticles, AddressesAreDirectoriesUnderErrors) {
    struct Row {
        const char* name;
        QString base;
        // The slug is escaped as one path segment. In "a/../b?c" the slashes become %2F and the
        // question mark %3F, so a slug can neither climb out of errors nor start a query.
        QString slug;
        // The query and fragment of the base stay behind the new path: "?lang=en#top" follows
        // "errors/a/" instead of being dropped or ending up in the middle.
        QString expected;
    } rows[] = {
        {"base with a slash", "https://velto.app/", "mysql-access-denied",
         "https://velto.app/errors/mysql-access-denied/"},
        {"bare host", "https://velto.app", "a", "https://velto.app/errors/a/"},
        {"path without a slash", "https://example.com/help", "a",
         "https://example.com/help/errors/a/"},
        {"path with a slash", "https://example.com/help/", "a",
         "https://example.com/help/errors/a/"},
        {"query and fragment stay", "https://example.com/help?lang=en#top", "a",
         "https://example.com/help/errors/a/?lang=en#top"},
        {"a slug is one segment", "https://velto.app/", "a/../b?c",
         "https://velto.app/errors/a%2F..%2Fb%3Fc/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // FullyEncoded keeps the percent escapes in the text, which is what the slug row compares.
        EXPECT_EQ(address(QUrl(row.base), row.slug).toString(QUrl::FullyEncoded), row.expected);
    }
}

// Starts from a combination that works and then takes away one ingredient at a time, so each
// nullopt has a single cause.
TEST(ErrorArticles, AnAddressNeedsABaseAndAnArticle) {
    const std::vector<Article> list = {art("postgres-syntax-error", "postgres", QString("42601"))};
    const PGError syntax = makeError("syntax error at or near \"SELEC\"", QString("42601"));
    const QUrl base("https://velto.app/");
    // SQLSTATE 42601 picks the one article in the list, and its slug is then placed under the
    // base.
    EXPECT_EQ(articleURL(syntax, DatabaseEngine::postgres, list, base),
              QUrl("https://velto.app/errors/postgres-syntax-error/"));
    // An article is found here, but without a base there is nowhere to link to.
    EXPECT_EQ(articleURL(syntax, DatabaseEngine::postgres, list, std::nullopt), std::nullopt);
    // The reverse case: the base is there, but 42P01 doesn't fit the article's 42601.
    EXPECT_EQ(
        articleURL(makeError("other", QString("42P01")), DatabaseEngine::postgres, list, base),
        std::nullopt);
    EXPECT_EQ(articleURL(syntax, DatabaseEngine::postgres, {}, base), std::nullopt);
}

// The list the program ships, read from the source tree (the program embeds the same file).
TEST(ErrorArticles, TheShippedListIsWellFormed) {
    // The path is joined from two string literals at compile time, so VELTO_SOURCE_DIR has to be
    // defined as a quoted string.
    const std::vector<Article> list = load(VELTO_SOURCE_DIR "/resources/ErrorArticles.json");
    // load gives an empty list for a missing, oversized or malformed file, so all three are caught
    // here. Going on would run the loop below zero times and check no article.
    ASSERT_FALSE(list.empty());
    // Groups of lower-case letters and digits joined by single hyphens: "mysql-access-denied"
    // passes, while "a--b", "-a" and "A" do not. Slugs of this form need no escaping in an
    // address.
    const QRegularExpression slugForm(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*$"));
    QSet<QString> engines;
    // The permitted engine names come from articleSlug(), so a new engine case widens the check
    // without an edit here. It also makes the last check fail until that engine has an article.
    for (DatabaseEngine e : DatabaseEngine::allCases()) {
        engines.insert(e.articleSlug());
    }
    QSet<QString> slugs;
    QSet<QString> covered;
    for (const Article& a : list) {
        SCOPED_TRACE(a.slug.toStdString());
        EXPECT_TRUE(slugForm.match(a.slug).hasMatch());
        // Must come before the insert, or every slug would be found as its own duplicate.
        EXPECT_FALSE(slugs.contains(a.slug)) << "slugs are unique";
        slugs.insert(a.slug);
        EXPECT_TRUE(engines.contains(a.engine));
        covered.insert(a.engine);
        // Asks for at least one condition that can earn a point. An empty contains list doesn't
        // count as one, because it never matches.
        EXPECT_TRUE(a.code || a.sqlState || (a.contains && !a.contains->isEmpty()))
            << "an article that can never score";
        if (a.contains) {
            for (const QString& t : *a.contains) {
                // match lower-cases the message but not the article's text, so a capital letter
                // here would make the text useless without any other sign.
                EXPECT_EQ(t, t.toLower()) << "a text with capitals never matches";
                // An empty text is skipped by match, although an empty string is formally
                // contained in every message.
                EXPECT_FALSE(t.isEmpty());
            }
        }
    }
    // Equality works in both directions: no article names an unknown engine, and no engine is left
    // without an article.
    EXPECT_EQ(covered, engines) << "every engine has articles";
}

// Runs typical server and client messages through the real list. When articles are added or
// reworded, this shows whether a new one takes over an error that belongs to another.
TEST(ErrorArticles, TheShippedListExplainsCommonFailures) {
    // If the file can't be loaded the list is empty, and then every row that expects a slug fails.
    const std::vector<Article> list = load(VELTO_SOURCE_DIR "/resources/ErrorArticles.json");
    using K = PGError::Kind;
    struct Row {
        const char* name;
        // The wording, SQLSTATE and detail have to be combined as the row's engine reports them,
        // since the presence of a part changes the matching. The message about a missing role
        // finds the sign-in article when it has no SQLSTATE, but must find nothing when it comes
        // with 42704.
        PGError error;
        // Usually the engine of the connection. The row for "Invalid object name" passes postgres
        // together with SQLSTATE 42P01 on purpose: the detail "SQL Server error 208" has to steer
        // it to the sqlserver article.
        std::optional<DatabaseEngine> engine;
        // nullopt is as much a requirement as a slug: an error that no article explains must not
        // be given a loosely related one.
        std::optional<QString> slug;
    } rows[] = {
        // libpq's connection failures carry no SQLSTATE.
        {"postgres wrong password",
         makeError("connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
                   "authentication failed for user \"velto\"",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-password-authentication-failed")},
        {"postgres unknown database",
         makeError("connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database "
                   "\"nope\" does not exist",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-database-does-not-exist")},
        {"postgres unknown role",
         makeError("connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  role "
                   "\"nobody\" does not exist",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-role-does-not-exist")},
        {"postgres refused",
         makeError("connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
                   "\tIs the server running on that host and accepting TCP/IP connections?",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-connection-refused")},
        {"postgres unknown host",
         makeError("could not translate host name \"db.invalid\" to address: Name or service "
                   "not known",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-unknown-host")},
        {"postgres pg_hba.conf",
         makeError("FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", user \"velto\"",
                   std::nullopt, std::nullopt, K::connectionFailed),
         DatabaseEngine::postgres, QString("postgres-no-pg-hba-entry")},
        {"postgres missing relation",
         makeError("relation \"users\" does not exist", QString("42P01")), DatabaseEngine::postgres,
         QString("postgres-relation-does-not-exist")},
        {"postgres syntax error", makeError("syntax error at or near \"SELEC\"", QString("42601")),
         DatabaseEngine::postgres, QString("postgres-syntax-error")},
        {"postgres deadlock", makeError("deadlock detected", QString("40P01")),
         DatabaseEngine::postgres, QString("postgres-deadlock-detected")},
        {"postgres unique violation",
         makeError("duplicate key value violates unique constraint \"users_pkey\"",
                   QString("23505")),
         DatabaseEngine::postgres, QString("postgres-unique-violation")},
        {"postgres role missing in a statement is no sign-in article",
         makeError("role \"x\" does not exist", QString("42704")), DatabaseEngine::postgres,
         std::nullopt},
        {"MySQL 1045",
         makeError("Access denied for user 'velto'@'localhost' (using password: YES)",
                   QString("28000"), QString("MySQL error 1045"), K::connectionFailed),
         DatabaseEngine::mysql, QString("mysql-access-denied")},
        {"MariaDB 1049",
         makeError("Unknown database 'nope'", QString("42000"), QString("MariaDB error 1049")),
         DatabaseEngine::mysql, QString("mysql-unknown-database")},
        {"MySQL syntax error",
         makeError("You have an error in your SQL syntax", QString("42000"),
                   QString("MariaDB error 1064")),
         DatabaseEngine::mysql, QString("mysql-syntax-error")},
        {"MySQL refused",
         makeError("Couldn’t connect to 127.0.0.1:3306: Connection refused", std::nullopt,
                   std::nullopt, K::connectionFailed),
         DatabaseEngine::mysql, QString("mysql-connection-refused")},
        {"MySQL unknown host",
         makeError("Couldn’t find the host “db.invalid”: Name or service not known", std::nullopt,
                   std::nullopt, K::connectionFailed),
         DatabaseEngine::mysql, QString("mysql-unknown-host")},
        {"SQL Server 18456",
         makeError("Login failed for user 'sa'.", std::nullopt,
                   QString("SQL Server error 18456, state 1, severity 14"), K::connectionFailed),
         DatabaseEngine::mssql, QString("sqlserver-login-failed")},
        {"SQL Server invalid object, mapped to 42P01 yet not a PostgreSQL article",
         makeError("Invalid object name 'users'.", QString("42P01"),
                   QString("SQL Server error 208, state 1, severity 16")),
         DatabaseEngine::postgres, QString("sqlserver-invalid-object-name")},
        {"MongoDB 18",
         makeError("Authentication failed.", QString("18"),
                   QString("MongoDB error 18 (AuthenticationFailed)"), K::connectionFailed),
         DatabaseEngine::mongodb, QString("mongodb-authentication-failed")},
        {"MongoDB duplicate key",
         makeError("E11000 duplicate key error collection: test.users", QString("11000"),
                   QString("MongoDB error 11000")),
         DatabaseEngine::mongodb, QString("mongodb-duplicate-key")},
        {"Redis WRONGPASS",
         makeError("Wrong user name or password.", QString("28P01"),
                   QString("invalid username-password pair or user is disabled."),
                   K::connectionFailed),
         DatabaseEngine::redis, QString("redis-wrong-password")},
        {"Redis NOAUTH",
         makeError("The server needs a password.", QString("28000"),
                   QString("Authentication required."), K::connectionFailed),
         DatabaseEngine::redis, QString("redis-authentication-required")},
        {"Redis wrong type",
         makeError("Operation against a key holding the wrong kind of value", QString("WRONGTYPE"),
                   QString("Redis error WRONGTYPE")),
         DatabaseEngine::redis, QString("redis-wrong-type")},
        {"SQLite missing table", makeError("no such table: users"), DatabaseEngine::sqlite,
         QString("sqlite-no-such-table")},
        {"SQLite locked", makeError("database is locked"), DatabaseEngine::sqlite,
         QString("sqlite-database-is-locked")},
        {"SQLite unique",
         makeError("UNIQUE constraint failed: users.email", std::nullopt,
                   QString("constraint failed")),
         DatabaseEngine::sqlite, QString("sqlite-unique-constraint-failed")},
        {"nothing known", makeError("The statement failed for a reason of its own"),
         DatabaseEngine::postgres, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares the slug and not the score, so an article may gain or lose a condition as long
        // as it still wins.
        EXPECT_EQ(slugOf(match(row.error, row.engine, list)), row.slug);
    }
}
