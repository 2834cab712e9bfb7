/*
 * Runs completion requests against hand-made catalogs and checks which items come back, in what
 * order and with what insert text. Cases that start from SQL mark the caret with a bar, which
 * requestAt() turns into a request, and the results are read with find() and labels(). Where a
 * case is about one context and not about parsing, the request is filled in by hand. Ranking rules
 * are checked by calling rank on made-up items. The expected counts and positions follow from the
 * fixture catalogs and the provider's weights, so changing either means working the numbers out
 * again.
 */
#include "CompletionFixtures.h"
#include "VeltoCore/completion/CompletionProvider.h"
#include "VeltoCore/completion/FuzzyScore.h"
#include "sql/analysis/CompletionAnalyzer.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Kind = CompletionItem::Kind;
namespace fixtures = completion_fixtures;

// The request at the "|" of a text, as the editor builds it.
CompletionRequest requestAt(QString text, SQLDialect dialect = SQLDialect::postgres) {
    // The first bar is taken as the caret, so a text can't hold another one before it. "SELECT |
    // FROM t" gives caret 7, and removing the bar leaves the two spaces around it in place.
    const qsizetype caret = text.indexOf(QLatin1Char('|'));
    text.remove(caret, 1);
    return CompletionAnalyzer::request(text, caret, dialect);
}

QList<CompletionItem> complete(const QString& text, const Catalog* catalog,
                               SQLDialect dialect = SQLDialect::postgres,
                               const CompletionProvider::UsageCount& usage = {}) {
    // The empty argument is the set of document words, so nothing found through complete() owes
    // its rank to that bonus.
    return CompletionProvider::items(requestAt(text, dialect), catalog, {}, usage);
}

// Kind and label together pick the item, because a label alone can belong to several kinds. The
// result points into the list passed in, so it holds until that list is reassigned or destroyed;
// when nothing matches it is null. With duplicates the best ranked one is returned.
const CompletionItem* find(const QList<CompletionItem>& items, Kind kind, const QString& label) {
    for (const auto& item : items) {
        if (item.kind == kind && item.label == label) {
            return &item;
        }
    }
    return nullptr;
}

QStringList labels(const QList<CompletionItem>& items) {
    QStringList out;
    for (const auto& item : items) {
        out << item.label;
    }
    return out;
}

TEST(FuzzyScore, ScoresSubsequences) {
    struct Row {
        const char* name;
        QString query;
        QString candidate;
        std::optional<int> score;
    };
    // For "id" the first character earns 1 + 6 as a word start, the second 1 + 3 for following
    // directly, and the whole match 10, in total 21. An empty query scores 0 and still counts as a
    // match, whereas nullopt means the candidate has to be dropped.
    const Row rows[] = {
        {"empty query", QString(), QStringLiteral("orders"), 0},
        {"exact", QStringLiteral("id"), QStringLiteral("id"), 1 + 6 + 1 + 3 + 10},
        // c at 0 (1+6), i after "_" (1+4), d directly after (1+3); 11 characters / 8 = 1.
        {"word starts", QStringLiteral("cid"), QStringLiteral("customer_id"), 16 - 1},
        {"case-blind", QStringLiteral("CID"), QStringLiteral("Customer_ID"), 15},
        {"not a subsequence", QStringLiteral("xyz"), QStringLiteral("customer_id"), std::nullopt},
        {"order matters", QStringLiteral("dc"), QStringLiteral("customer_id"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fuzzyScore(row.query, row.candidate), row.score);
    }
}

TEST(CompletionProvider, WithoutACatalogEveryContextGivesKeywordsOnly) {
    // The four carets stand after FROM, in a select list, in a comment and in an empty text. A
    // missing catalog overrides the context, so even the comment gets keywords, unlike the None
    // context with a catalog in the next test.
    const QString texts[] = {QStringLiteral("SELECT * FROM |"), QStringLiteral("SELECT | FROM t"),
                             QStringLiteral("-- comment |"), QStringLiteral("|")};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto items = complete(text, nullptr);
        ASSERT_FALSE(items.isEmpty());
        for (const auto& item : items) {
            EXPECT_EQ(item.kind, Kind::keyword);
        }
    }
    // The type context is set directly, without any SQL text, to show that it too falls back to
    // keywords when there are no catalog types to offer.
    CompletionRequest typeRequest;
    typeRequest.context.value = CompletionContext::Type{};
    EXPECT_EQ(CompletionProvider::items(typeRequest, nullptr, {}, {}).front().kind, Kind::keyword);
}

TEST(CompletionProvider, NoneContextGivesNothingEvenWithACatalog) {
    const Catalog catalog = fixtures::postgres();
    CompletionRequest request;
    request.context.value = CompletionContext::None{};
    EXPECT_TRUE(CompletionProvider::items(request, &catalog, {}, {}).isEmpty());
    // The same result reached through the analyzer: a caret inside a string literal must not bring
    // up names.
    EXPECT_TRUE(complete(QStringLiteral("SELECT 'abc|'"), &catalog).isEmpty());
}

TEST(CompletionProvider, KeywordPrefixRanksTheKeywordBeforeTheSnippets) {
    const Catalog catalog = fixtures::postgres();
    CompletionRequest request;
    request.context.value = CompletionContext::Keyword{};
    request.prefix = QStringLiteral("sel");
    auto items = CompletionProvider::items(request, &catalog, {}, {});
    // The next checks read the first three items, so a shorter list has to end the test here.
    ASSERT_GE(items.size(), 3);
    // 5 + 200 - 6 = 199 ahead of 6 + 200 - 15 = 191 and 6 + 200 - 22 = 184.
    EXPECT_EQ(labels(items).mid(0, 3),
              QStringList({"select", "SELECT * FROM \u2026", "SELECT count(*) FROM \u2026"}));
    // Keywords follow the case of the typed prefix: "sel" gives select and "SEL" gives SELECT,
    // while the snippet labels keep their capitals. The inserted keyword ends in a space, so
    // typing can go on at once.
    EXPECT_EQ(items[0].insertText, QStringLiteral("select "));
    request.prefix = QStringLiteral("SEL");
    items = CompletionProvider::items(request, &catalog, {}, {});
    EXPECT_EQ(items[0].label, QStringLiteral("SELECT"));
}

TEST(CompletionProvider, AnEmptyPrefixKeepsEverythingAndCutsAtSixty) {
    const Catalog catalog = fixtures::postgres();
    const auto items = complete(QStringLiteral("SELECT | FROM orders"), &catalog);
    EXPECT_EQ(items.size(), 60);
    // Columns (40) before functions (15) before the CASE snippet (6) before keywords (5): the
    // 4 columns, 6 functions and the snippet leave room for 49 of the 62 keywords, by label.
    EXPECT_EQ(items.front().kind, Kind::column);
    // Index 10 is the eleventh item, right after 4 columns and 6 functions. The bonus for common
    // functions doesn't disturb this order, since 15 + 12 = 27 is still below a column's 40.
    EXPECT_EQ(items[10].kind, Kind::snippet);
    qsizetype keywords = 0;
    for (const auto& item : items) {
        keywords += item.kind == Kind::keyword ? 1 : 0;
    }
    // 60 - 4 - 6 - 1 = 49. A new column, function or snippet that applies here pushes one more
    // keyword off the end.
    EXPECT_EQ(keywords, 49);
    EXPECT_EQ(items.back().label, QStringLiteral("ROLLBACK"));
    // With equal scores the keywords run by label, so SELECT comes after ROLLBACK, the last one
    // kept, and falls to the cut.
    EXPECT_FALSE(find(items, Kind::keyword, QStringLiteral("SELECT")));
}

TEST(CompletionProvider, RelationsAfterFromAndAfterASchema) {
    const Catalog catalog = fixtures::postgres();
    struct Row {
        const char* name;
        QString text;
        QStringList present;
        QStringList absent;
    };
    // System schemas and their relations stay hidden until the schema is typed: pg_class is absent
    // from the first row and present in the second. Naming a schema also narrows the list to it,
    // so orders doesn't show up after "sales.".
    const Row rows[] = {
        {"unqualified",
         QStringLiteral("SELECT * FROM |"),
         {"customers", "orders", "order_summary", "invoices", "public", "sales"},
         {"orders_2024", "pg_class", "tables", "pg_catalog", "information_schema"}},
        {"after pg_catalog.",
         QStringLiteral("SELECT * FROM pg_catalog.|"),
         {"pg_class"},
         {"customers", "public"}},
        {"after sales.", QStringLiteral("SELECT * FROM sales.|"), {"invoices"}, {"orders"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList got = labels(complete(row.text, &catalog));
        for (const auto& label : row.present) {
            EXPECT_TRUE(got.contains(label)) << label.toStdString();
        }
        for (const auto& label : row.absent) {
            EXPECT_FALSE(got.contains(label)) << label.toStdString();
        }
    }
    const auto items = complete(QStringLiteral("SELECT * FROM |"), &catalog);
    const auto* customers = find(items, Kind::table, QStringLiteral("customers"));
    ASSERT_TRUE(customers);
    // The detail holds the schema and, after the dot, an estimated row count. For invoices below
    // the detail is the schema alone.
    EXPECT_EQ(customers->detail, QStringLiteral("public \u00B7 ~1.5K rows"));
    EXPECT_EQ(customers->insertText, QStringLiteral("customers"));
    const auto* invoices = find(items, Kind::table, QStringLiteral("invoices"));
    ASSERT_TRUE(invoices);
    // The schema sales isn't on the search path, so the bare name wouldn't reach the table and the
    // insert text has to carry the schema.
    EXPECT_EQ(invoices->insertText, QStringLiteral("sales.invoices"));
    EXPECT_EQ(invoices->detail, QStringLiteral("sales"));
    ASSERT_TRUE(find(items, Kind::view, QStringLiteral("order_summary")));
    const auto* schema = find(items, Kind::schema, QStringLiteral("sales"));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->detail, QStringLiteral("schema"));
    // Named schema: the bare name, even outside the search path.
    const auto qualified = complete(QStringLiteral("SELECT * FROM sales.|"), &catalog);
    // The text already ends in "sales.", so inserting the qualified name would give
    // sales.sales.invoices.
    EXPECT_EQ(find(qualified, Kind::table, QStringLiteral("invoices"))->insertText,
              QStringLiteral("invoices"));
}

TEST(CompletionProvider, TheSessionsSearchPathDecidesWhereABareNameGoes) {
    // Completion read the catalog connection's search path: in a session on "sales, public"
    // it offered public.orders' columns and inserted a bare `orders` for public.orders, which
    // the server read as sales.orders.
    Catalog catalog = fixtures::postgres();
    // A copy of public.orders becomes a second table of the same name in sales. Relations are
    // stored by OID and columns by the OID of their relation, so the copy needs a new OID in all
    // these places, or it would overwrite the original or be left without columns.
    CatalogRelation shadow =
        *catalog.relationNamed(QStringLiteral("public"), QStringLiteral("orders"));
    shadow.oid = 21;
    shadow.schemaName = QStringLiteral("sales");
    catalog.relations.insert(shadow.oid, shadow);
    CatalogColumn only = catalog.columns.value(11).first();
    only.relationOID = 21;
    only.name = QStringLiteral("sales_only");
    // The new table gets a single column that public.orders lacks, so the columns offered later
    // tell which of the two tables the name was resolved to.
    catalog.columns.insert(21, {only});
    const QStringList session{QStringLiteral("sales"), QStringLiteral("public")};
    struct Row {
        const char* name;
        const QStringList* path;
        QStringList orders; // each relation named orders: schema -> insert text, in order
        QString column;     // offered after WHERE
        QString notColumn;
    };
    // The two rows differ in nothing but the path. The table found first on it is listed first and
    // inserted bare; the other one is inserted with its schema.
    const Row rows[] = {
        {"the session's path",
         &session,
         {"sales -> orders", "public -> public.orders"},
         "sales_only",
         "total"},
        {"the catalog's own (public)",
         nullptr,
         {"public -> orders", "sales -> sales.orders"},
         "total",
         "sales_only"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList orders;
        for (const CompletionItem& item : CompletionProvider::items(
                 requestAt(QStringLiteral("DELETE FROM orders|")), &catalog, {}, {}, row.path)) {
            if (item.kind == Kind::table && item.label == u"orders") {
                // Takes the part of the detail before the dot, so "public · ~1.5K rows" would
                // become "public". Joined to the insert text it shows schema, spelling and order
                // in one comparison.
                orders << item.detail.section(QStringLiteral(" \u00B7 "), 0, 0) + " -> " +
                              item.insertText;
            }
        }
        EXPECT_EQ(orders, row.orders) << orders.join(" | ").toStdString();
        // The unqualified orders in this FROM clause has to be resolved by the same path as the
        // insert texts above, or the columns offered would belong to a table the statement doesn't
        // read.
        const QStringList columns = labels(CompletionProvider::items(
            requestAt(QStringLiteral("SELECT * FROM orders WHERE |")), &catalog, {}, {}, row.path));
        EXPECT_TRUE(columns.contains(row.column));
        EXPECT_FALSE(columns.contains(row.notColumn));
    }
}

TEST(CompletionProvider, ColumnsThroughAliasesSchemasAndTwoTables) {
    const Catalog catalog = fixtures::postgres();
    auto items = complete(QStringLiteral("SELECT o.| FROM orders o"), &catalog);
    // Ties sort by label as written: capitals first.
    EXPECT_EQ(labels(items), QStringList({"Status", "customer_id", "id", "total"}));
    const auto* status = find(items, Kind::column, QStringLiteral("Status"));
    ASSERT_TRUE(status);
    // PostgreSQL folds unquoted names to lower case, so a bare Status would look for a column
    // called status. The other three names are lower case already and need no quotes.
    EXPECT_EQ(status->insertText, QStringLiteral("\"Status\""));
    EXPECT_EQ(status->detail, QStringLiteral("text"));

    // A schema as qualifier lists its relations with bare insert texts.
    items = complete(QStringLiteral("SELECT * FROM orders WHERE sales.|"), &catalog);
    ASSERT_TRUE(find(items, Kind::table, QStringLiteral("invoices")));
    EXPECT_EQ(find(items, Kind::table, QStringLiteral("invoices"))->insertText,
              QStringLiteral("invoices"));

    // Two tables in scope: the column of each, detailed by its table.
    items = complete(QStringLiteral("SELECT i| FROM orders o, customers c"), &catalog);
    // Both id columns have the same kind and label, and merging treats equal details as duplicates
    // too. The table name in the detail is what keeps the two apart. The details are sorted first
    // because this check isn't about rank.
    QStringList details;
    for (const auto& item : items) {
        if (item.kind == Kind::column && item.label == u"id") {
            details << item.detail;
        }
    }
    details.sort();
    EXPECT_EQ(details, QStringList({"customers \u00B7 integer", "orders \u00B7 integer"}));
    // One table: the type alone.
    items = complete(QStringLiteral("SELECT i| FROM orders"), &catalog);
    EXPECT_EQ(find(items, Kind::column, QStringLiteral("id"))->detail, QStringLiteral("integer"));
    // Aliases are offered as tables.
    items = complete(QStringLiteral("SELECT | FROM orders o, customers c"), &catalog);
    const auto* alias = find(items, Kind::table, QStringLiteral("o"));
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->detail, QStringLiteral("alias"));
}

TEST(CompletionProvider, DerivedTablesPassTheirColumnsOn) {
    const Catalog catalog = fixtures::postgres();
    // The CTE passes on its output names, so total appears as amount and orders' other columns
    // don't appear at all. They are reached here through the alias r, not through the CTE's own
    // name.
    auto items = complete(
        QStringLiteral(
            "WITH recent AS (SELECT id, total AS amount FROM orders) SELECT r.| FROM recent r"),
        &catalog);
    EXPECT_EQ(labels(items), QStringList({"amount", "id"}));
    // A star passes every column of its table on.
    items = complete(QStringLiteral("SELECT s.| FROM (SELECT * FROM customers) s"), &catalog);
    EXPECT_TRUE(labels(items).contains(QStringLiteral("name")));
    // The CTE itself is offered after FROM.
    items = complete(QStringLiteral("WITH recent AS (SELECT 1) SELECT * FROM |"), &catalog);
    const auto* cte = find(items, Kind::table, QStringLiteral("recent"));
    ASSERT_TRUE(cte);
    EXPECT_EQ(cte->detail, QStringLiteral("CTE"));
    // Qualified columns of a derived table name it and its kind.
    items = complete(QStringLiteral("WITH w AS (SELECT id FROM orders) SELECT i| FROM w, orders"),
                     &catalog);
    bool sawCTE = false;
    for (const auto& item : items) {
        // The id taken from w is detailed by the kind of its source, "w · CTE", where a column of
        // a catalog table shows its type.
        sawCTE = sawCTE || item.detail == u"w \u00B7 CTE";
    }
    EXPECT_TRUE(sawCTE);
}

TEST(CompletionProvider, ADerivedTableTakingItsOwnColumnsStopsAtTheDepthLimit) {
    const Catalog catalog = fixtures::postgres();
    CompletionRequest request;
    request.context.value = CompletionContext::Column{QStringLiteral("loop")};
    const TableReference self{std::nullopt, QStringLiteral("loop"), std::nullopt, 0};
    request.tables = {self};
    // The derived table loop lists x as its own column and has itself as its source. Following
    // sources without a limit would never end, so this case guards against endless recursion as
    // well as checking the result.
    request.derived = {{QStringLiteral("loop"), {QStringLiteral("x")}, {self}, true}};
    const auto items = CompletionProvider::items(request, &catalog, {}, {});
    // Depths 0 to 3 each give x; the repeats collapse in ranking.
    EXPECT_EQ(labels(items), QStringList({"x"}));
}

TEST(CompletionProvider, ForeignKeysSuggestJoinConditionsFirst) {
    const Catalog catalog = fixtures::postgres();
    const auto items =
        complete(QStringLiteral("SELECT * FROM customers c JOIN orders o ON |"), &catalog);
    ASSERT_FALSE(items.isEmpty());
    // A whole join condition goes ahead of the single columns that are also possible after ON.
    EXPECT_EQ(items.front().kind, Kind::join);
    // The condition is written with the aliases of the statement, since PostgreSQL rejects the
    // table's own name once it has an alias. The detail names the foreign key it was built from.
    EXPECT_EQ(items.front().label, QStringLiteral("o.customer_id = c.id"));
    EXPECT_EQ(items.front().detail, QStringLiteral("orders_customer_id_fkey"));
}

TEST(CompletionProvider, FunctionsAndBuiltins) {
    const Catalog catalog = fixtures::postgres();
    const auto items = complete(QStringLiteral("SELECT | FROM orders"), &catalog);
    struct Row {
        const char* label;
        QString detail;
        QString insert;
        int caret;
    };
    // A function that takes arguments gets caret offset -1, between the parentheses; now and
    // next_ticket take none and get 0, after them. row_number gets -1 although its signature is
    // empty, so the offset can't be worked out from the detail alone.
    const Row rows[] = {
        {"count", QStringLiteral("aggregate \u00B7 (\"any\") \u2192 bigint"),
         QStringLiteral("count()"), -1},
        {"now", QStringLiteral("() \u2192 timestamp with time zone"), QStringLiteral("now()"), 0},
        {"lower", QStringLiteral("(text) \u2192 text +2"), QStringLiteral("lower()"), -1},
        {"row_number", QStringLiteral("window \u00B7 () \u2192 bigint"),
         QStringLiteral("row_number()"), -1},
        {"order_total", QStringLiteral("(integer) \u2192 numeric"), QStringLiteral("order_total()"),
         -1},
        {"next_ticket", QStringLiteral("() \u2192 bigint"), QStringLiteral("next_ticket()"), 0},
    };
    const auto all = CompletionProvider::items(requestAt(QStringLiteral("SELECT | FROM orders")),
                                               &catalog, {}, {});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Some fall behind the 60 cut with an empty prefix; ask with the name as prefix.
        const auto named = complete(
            QStringLiteral("SELECT ") + QString::fromLatin1(row.label) + "| FROM orders", &catalog);
        const auto* item = find(named, Kind::function, QString::fromLatin1(row.label));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->detail, row.detail);
        EXPECT_EQ(item->insertText, row.insert);
        EXPECT_EQ(item->caretOffset, row.caret);
    }
    (void)items;
    (void)all;
    // The prefix is the start of the routine's own name, so its absence comes from not being
    // offered as a function here and not from the cut at sixty.
    EXPECT_FALSE(find(complete(QStringLiteral("SELECT archive| FROM orders"), &catalog),
                      Kind::function, QStringLiteral("archive_orders")));
}

TEST(CompletionProvider, TypesBuiltInAndFromTheCatalog) {
    const Catalog catalog = fixtures::postgres();
    CompletionRequest request;
    request.context.value = CompletionContext::Type{};
    const auto items = CompletionProvider::items(request, &catalog, {}, {});
    // The total covers built-in types and those of the fixture. At 43 it stays under the cut of
    // 60, so an empty prefix shows the whole list, and a type added to either side changes the
    // number.
    ASSERT_EQ(items.size(), 43);
    const auto* mood = find(items, Kind::type, QStringLiteral("mood"));
    ASSERT_TRUE(mood);
    EXPECT_EQ(mood->detail, QStringLiteral("enum \u00B7 sad, ok, happy, ecstatic"));
    EXPECT_EQ(mood->insertText, QStringLiteral("mood"));
    const auto* positive = find(items, Kind::type, QStringLiteral("Positive"));
    ASSERT_TRUE(positive);
    EXPECT_EQ(positive->detail, QStringLiteral("domain over integer"));
    // Both rules apply at once: sales is outside the search path, so the schema is added, and the
    // capital letter needs quotes. Just the part that needs them is quoted, and mood above needs
    // neither.
    EXPECT_EQ(positive->insertText, QStringLiteral("sales.\"Positive\""));
    EXPECT_EQ(find(items, Kind::type, QStringLiteral("span"))->detail,
              QStringLiteral("type \u00B7 public"));
    EXPECT_EQ(find(items, Kind::type, QStringLiteral("jsonb"))->detail,
              QStringLiteral("binary JSON"));
}

TEST(CompletionProvider, SnippetsPlaceTheCaretInsideTheBody) {
    const Catalog catalog = fixtures::postgres();
    CompletionRequest request;
    request.context.value = CompletionContext::Keyword{};
    const auto items = CompletionProvider::items(request, &catalog, {}, {});
    const auto* caseSnippet =
        find(items, Kind::snippet, QStringLiteral("CASE WHEN \u2026 THEN \u2026 ELSE \u2026 END"));
    ASSERT_TRUE(caseSnippet);
    // The ellipses of the label become empty gaps between double spaces. The text is 26 characters
    // long, so a caret at 10 means an offset of -16.
    EXPECT_EQ(caseSnippet->insertText, QStringLiteral("CASE WHEN  THEN  ELSE  END"));
    // The caret lands right after "CASE WHEN ".
    EXPECT_EQ(caseSnippet->insertText.size() + caseSnippet->caretOffset, 10);
    const auto* select = find(items, Kind::snippet, QStringLiteral("SELECT * FROM \u2026"));
    ASSERT_TRUE(select);
    // This snippet's gap is at its end, so the caret simply stays behind the inserted text.
    EXPECT_EQ(select->caretOffset, 0);
    EXPECT_EQ(select->detail, QStringLiteral("snippet"));
}

TEST(CompletionProvider, RankingBonusesAndDeduplication) {
    using CompletionProvider::rank;
    const CompletionItem often(Kind::column, QStringLiteral("often"), QString());
    const CompletionItem once(Kind::column, QStringLiteral("once"), QString());
    const CompletionItem plain(Kind::column, QStringLiteral("alpha"), QString());
    // Stands in for the recorded counts. By label alone alpha would come first, so the order
    // expected below can come about only through the usage bonus of 8 for each use.
    const auto usage = [](const CompletionItem& item) {
        return item.label == u"often" ? 10 : item.label == u"once" ? 1 : 0;
    };
    // Equal base: usage decides (80 and 8), then the label.
    EXPECT_EQ(labels(rank({plain, once, often}, QString(), {}, usage)),
              QStringList({"often", "once", "alpha"}));
    // A document word earns 25, more than once's 8.
    EXPECT_EQ(labels(rank({once, plain}, QString(), {QStringLiteral("alpha")}, usage)),
              QStringList({"alpha", "once"}));
    // A common function name earns 12 over another function.
    const CompletionItem count(Kind::function, QStringLiteral("count"), QString());
    const CompletionItem cobble(Kind::function, QStringLiteral("cobble"), QString());
    // By label cobble would come first; the bonus lifts count to 15 + 12 = 27 against 15.
    EXPECT_EQ(labels(rank({cobble, count}, QString(), {}, {})), QStringList({"count", "cobble"}));
    // Equal kind, label and detail: the first ranked one survives.
    const CompletionItem quoted(Kind::table, QStringLiteral("t"), QStringLiteral("s"),
                                QStringLiteral("\"t\""));
    const CompletionItem bare(Kind::table, QStringLiteral("t"), QStringLiteral("s"),
                              QStringLiteral("t"));
    // The insert text isn't part of what makes two items equal, so two spellings of one table
    // collapse into one item.
    const auto merged = rank({quoted, bare}, QString(), {}, {});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.front().insertText, QStringLiteral("\"t\""));
    // Fuzzy-only matches stay; non-subsequences drop.
    const CompletionItem customerID(Kind::column, QStringLiteral("customer_id"), QString());
    // This label doesn't begin with "cid", so the subsequence match is all that keeps it in the
    // list.
    EXPECT_EQ(rank({customerID}, QStringLiteral("cid"), {}, {}).size(), 1);
    EXPECT_TRUE(rank({customerID}, QStringLiteral("xyz"), {}, {}).isEmpty());
    // Exact beats prefix beats fuzzy.
    const CompletionItem id(Kind::column, QStringLiteral("id"), QString());
    const CompletionItem idle(Kind::column, QStringLiteral("idle"), QString());
    const CompletionItem invoiceDate(Kind::column, QStringLiteral("invoice_date"), QString());
    // In invoice_date the leftmost match takes i at 0 and d after the underscore, which makes it a
    // fuzzy match and not a prefix match. The input is in reverse, so the order has to come from
    // the ranking.
    EXPECT_EQ(labels(rank({invoiceDate, idle, id}, QStringLiteral("id"), {}, {})),
              QStringList({"id", "idle", "invoice_date"}));
}

TEST(CompletionProvider, NamesAreQuotedInTheirOwnDialect) {
    // Double quotes would read as strings in MySQL: backticks there.
    const Catalog maria = fixtures::mariadb();
    auto items = complete(QStringLiteral("SELECT * FROM |"), &maria, SQLDialect::mysql);
    const auto* order = find(items, Kind::table, QStringLiteral("order"));
    ASSERT_TRUE(order);
    EXPECT_EQ(order->insertText, QStringLiteral("`order`"));
    const auto* events = find(items, Kind::table, QStringLiteral("events"));
    ASSERT_TRUE(events);
    // Schema and name are quoted separately: the space in "audit log" calls for backticks, while
    // events stays bare.
    EXPECT_EQ(events->insertText, QStringLiteral("`audit log`.events"));

    items = complete(QStringLiteral("SELECT o.| FROM `order` o"), &maria, SQLDialect::mysql);
    EXPECT_EQ(find(items, Kind::column, QStringLiteral("customer id"))->insertText,
              QStringLiteral("`customer id`"));
    // Column names in MySQL ignore case, so a capital letter alone calls for no quotes, unlike
    // "Status" in the PostgreSQL catalog.
    EXPECT_EQ(find(items, Kind::column, QStringLiteral("Total"))->insertText,
              QStringLiteral("Total"));

    items = complete(QStringLiteral("SELECT * FROM customers c JOIN `order` o ON |"), &maria,
                     SQLDialect::mysql);
    ASSERT_FALSE(items.isEmpty());
    // Quoting applies inside join conditions as well, and again part by part: the aliases and id
    // stay bare.
    EXPECT_EQ(items.front().label, QStringLiteral("o.`customer id` = c.id"));

    // SQLite: a relation of main is inserted without its schema.
    const Catalog lite = fixtures::sqlite();
    items = complete(QStringLiteral("SELECT * FROM |"), &lite, SQLDialect::sqlite);
    // The word group is a keyword, so it is quoted even without its schema. A table of an attached
    // database keeps the database name in front, as notes shows.
    EXPECT_EQ(find(items, Kind::table, QStringLiteral("group"))->insertText,
              QStringLiteral("\"group\""));
    EXPECT_EQ(find(items, Kind::table, QStringLiteral("notes"))->insertText,
              QStringLiteral("archive.notes"));
}

} // namespace
} // namespace velto
