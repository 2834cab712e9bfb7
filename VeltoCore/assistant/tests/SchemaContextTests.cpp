#include "VeltoCore/assistant/CharacterCount.h"
#include "VeltoCore/assistant/MentionScan.h"
#include "VeltoCore/assistant/SchemaContext.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

OID nextOID = 1000;

CatalogRelation relation(Catalog& catalog, const QString& schema, const QString& name,
                         RelationKind kind = RelationKind::table) {
    CatalogRelation r;
    r.oid = ++nextOID;
    r.schemaName = schema;
    r.name = name;
    r.kind = kind;
    r.dialect = catalog.engine.dialect();
    catalog.relations.insert(r.oid, r);
    return r;
}

CatalogColumn column(const QString& name, const QString& type, bool notNull = false) {
    CatalogColumn c;
    c.name = name;
    c.typeName = type;
    c.isNotNull = notNull;
    return c;
}

Catalog postgresCatalog() {
    Catalog catalog(160004, QStringLiteral("app"), {QStringLiteral("public")});
    catalog.schemas = {CatalogSchema{1, QStringLiteral("public"), {}, {}},
                       CatalogSchema{2, QStringLiteral("pg_catalog"), {}, {}},
                       CatalogSchema{3, QStringLiteral("pg_temp_1"), {}, {}}};
    catalog.detailsLoaded = true;
    return catalog;
}

TEST(SchemaContextBlocks, ApproximateCounts) {
    struct Row {
        std::int64_t n;
        const char* text;
    };
    const Row rows[] = {{9999, "9999"},         {10000, "10k"},       {12345, "12k"},
                        {999999, "999k"},       {1000000, "1.0M"},    {1234567, "1.2M"},
                        {999999999, "1000.0M"}, {2500000000, "2.5B"}, {-3, "-3"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(SchemaContext::approximateCount(row.n), QString::fromUtf8(row.text));
    }
}

TEST(SchemaContextBlocks, PostgreSQLTableAsItsCreateStatement) {
    Catalog catalog = postgresCatalog();
    CatalogRelation users = relation(catalog, QStringLiteral("public"), QStringLiteral("users"));
    users.estimatedRows = 12345;
    users.rowLevelSecurity = true;
    users.comment = QStringLiteral("Registered users");
    catalog.relations.insert(users.oid, users);
    CatalogColumn id = column(QStringLiteral("id"), QStringLiteral("bigint"), true);
    id.identity = ColumnIdentity::always;
    id.defaultExpression = QStringLiteral("ignored");
    CatalogColumn email = column(QStringLiteral("email"), QStringLiteral("text"), true);
    email.comment = QStringLiteral("login address");
    CatalogColumn created =
        column(QStringLiteral("created_at"), QStringLiteral("timestamp with time zone"), true);
    created.defaultExpression = QStringLiteral("now()");
    catalog.columns.insert(users.oid, {id, email, created});
    CatalogConstraint unique{10,
                             users.oid,
                             QStringLiteral("users_email_key"),
                             ConstraintKind::unique,
                             {},
                             {},
                             {},
                             QStringLiteral("UNIQUE (email)"),
                             {}};
    CatalogConstraint pkey{11,
                           users.oid,
                           QStringLiteral("users_pkey"),
                           ConstraintKind::primaryKey,
                           {},
                           {},
                           {},
                           QStringLiteral("PRIMARY KEY (id)"),
                           {}};
    catalog.constraints.insert(users.oid, {unique, pkey});
    CatalogIndex backing;
    backing.name = QStringLiteral("users_pkey");
    backing.isValid = true;
    backing.definition = QStringLiteral("CREATE UNIQUE INDEX users_pkey ON public.users (id)");
    CatalogIndex created_idx;
    created_idx.name = QStringLiteral("users_created_idx");
    created_idx.isValid = true;
    created_idx.definition =
        QStringLiteral("CREATE INDEX users_created_idx ON public.users USING btree (created_at)");
    catalog.indexes.insert(users.oid, {backing, created_idx});

    EXPECT_EQ(SchemaContext::relationBlock(users, catalog),
              QStringLiteral(
                  "CREATE TABLE public.users (  -- ~12k rows; row-level security on; Registered "
                  "users\n"
                  "  id bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
                  "  email text NOT NULL /* login address */,\n"
                  "  created_at timestamp with time zone DEFAULT now() NOT NULL,\n"
                  "  CONSTRAINT users_pkey PRIMARY KEY (id),\n"
                  "  CONSTRAINT users_email_key UNIQUE (email)\n"
                  ");\n"
                  "CREATE INDEX users_created_idx ON public.users USING btree (created_at);\n"));
}

TEST(SchemaContextBlocks, NotesClausesOrderAndCuts) {
    Catalog catalog = postgresCatalog();
    CatalogRelation parent = relation(catalog, QStringLiteral("public"), QStringLiteral("events"),
                                      RelationKind::partitionedTable);
    parent.estimatedRows = -1;
    parent.comment = QString(161, u'c');
    catalog.relations.insert(parent.oid, parent);
    CatalogRelation part = relation(catalog, QStringLiteral("public"), QStringLiteral("events_1"));
    part.isPartition = true;
    part.parentOID = parent.oid;
    catalog.relations.insert(part.oid, part);
    CatalogColumn total = column(QStringLiteral("total"), QStringLiteral("numeric"));
    total.generated = ColumnGeneration::stored;
    total.defaultExpression = QStringLiteral("a\nb");
    CatalogColumn bare = column(QStringLiteral("Bare"), QStringLiteral("int"));
    bare.generated = ColumnGeneration::virtual_;
    catalog.columns.insert(parent.oid, {total, bare});
    const auto constraint = [&](const char* name, ConstraintKind kind) {
        return CatalogConstraint{0,  parent.oid, QString::fromUtf8(name), kind, {},
                                 {}, {},         QStringLiteral("d"),     {}};
    };
    catalog.constraints.insert(parent.oid, {constraint("c_check", ConstraintKind::check),
                                            constraint("c_excl", ConstraintKind::exclusion),
                                            constraint("c_fk", ConstraintKind::foreignKey)});
    CatalogIndex invalid;
    invalid.name = QStringLiteral("half");
    invalid.definition = QStringLiteral("CREATE INDEX half ON public.events (x)");
    catalog.indexes.insert(parent.oid, {invalid});
    EXPECT_EQ(SchemaContext::relationBlock(parent, catalog),
              QStringLiteral("CREATE TABLE public.events (  -- partitioned, 1 partitions; ") +
                  QString(160, u'c') +
                  QStringLiteral("…\n"
                                 "  total numeric GENERATED ALWAYS AS (a b) STORED,\n"
                                 "  \"Bare\" int,\n"
                                 "  CONSTRAINT c_fk d,\n"
                                 "  CONSTRAINT c_excl d,\n"
                                 "  CONSTRAINT c_check d\n"
                                 ");\n"
                                 "CREATE INDEX half ON public.events (x) -- INVALID;\n"));

    CatalogRelation view =
        relation(catalog, QStringLiteral("public"), QStringLiteral("v"), RelationKind::view);
    EXPECT_EQ(SchemaContext::relationBlock(view, catalog),
              u"CREATE VIEW public.v (  -- definition omitted\n\n);\n");
    EXPECT_EQ(CharacterCount::cut(QString(160, u'x'), 160), QString(160, u'x'));
    // Clusters, not code units: "é" written as e and a combining accent is one character.
    EXPECT_EQ(CharacterCount::of(QStringLiteral("e\u0301\r\n")), 2);
    EXPECT_EQ(CharacterCount::cut(QStringLiteral("e\u0301e\u0301"), 1), QStringLiteral("e\u0301…"));
}

TEST(SchemaContextBlocks, MongoDBAndRedisComments) {
    Catalog mongo;
    mongo.engine = DatabaseEngine::mongodb;
    CatalogRelation people = relation(mongo, QStringLiteral("app"), QStringLiteral("people"));
    people.estimatedRows = 12345;
    mongo.columns.insert(people.oid, {column(QStringLiteral("_id"), QStringLiteral("objectId")),
                                      column(QStringLiteral("email"), QStringLiteral("string"))});
    CatalogIndex id;
    id.name = QStringLiteral("_id_");
    CatalogIndex email;
    email.name = QStringLiteral("email_1");
    email.isUnique = true;
    mongo.indexes.insert(people.oid, {id, email});
    EXPECT_EQ(SchemaContext::relationBlock(people, mongo),
              u"// collection app.people, 12345 documents\n"
              "//   { _id: objectId, email: string }\n"
              "//   index email_1 (unique)\n");
    CatalogRelation empty =
        relation(mongo, QStringLiteral("app"), QStringLiteral("recent"), RelationKind::view);
    EXPECT_EQ(SchemaContext::relationBlock(empty, mongo),
              u"// view app.recent\n//   (no documents sampled)\n");

    Catalog redis;
    redis.engine = DatabaseEngine::redis;
    CatalogRelation hashes = relation(redis, QStringLiteral("db0"), QStringLiteral("user:*"));
    hashes.estimatedRows = 25000;
    redis.columns.insert(hashes.oid,
                         {column(QStringLiteral("key"), {}), column(QStringLiteral("name"), {}),
                          column(QStringLiteral("ttl"), {})});
    EXPECT_EQ(SchemaContext::relationBlock(hashes, redis),
              u"# db0 user:*, ~25k keys\n#   hashes with fields: name\n");
    CatalogRelation strings = relation(redis, QStringLiteral("db0"), QStringLiteral("cache:*"));
    redis.columns.insert(strings.oid,
                         {column(QStringLiteral("key"), {}), column(QStringLiteral("value"), {})});
    EXPECT_EQ(SchemaContext::relationBlock(strings, redis), u"# db0 cache:*\n");
}

TEST(SchemaContextDigest, WordsAndMentions) {
    EXPECT_EQ(SchemaContext::mentionedWords(u"Which users bought items_2024?"),
              (QSet<QString>{"which", "users", "bought", "items_2024"}));
    Catalog catalog = postgresCatalog();
    const QSet<QString> users{"users"};
    EXPECT_TRUE(SchemaContext::isMentioned(relation(catalog, "public", "user"), users));
    EXPECT_TRUE(SchemaContext::isMentioned(relation(catalog, "public", "users"), {"user"}));
    EXPECT_TRUE(SchemaContext::isMentioned(relation(catalog, "public", "Orders"), {"orders"}));
    EXPECT_FALSE(
        SchemaContext::isMentioned(relation(catalog, "public", "order-lines"), {"order", "lines"}));
    EXPECT_FALSE(SchemaContext::isMentioned(relation(catalog, "users", "x"), users));
}

// The words as the digest read them before, the whole text at once: lower-cased whole, then
// cut at every code point that is no letter, number or "_".
QSet<QString> wholeTextWords(const QString& text) {
    const QString lower = text.toLower();
    QSet<QString> words;
    QString current;
    for (qsizetype i = 0; i < lower.size();) {
        char32_t c = lower[i].unicode();
        qsizetype width = 1;
        if (lower[i].isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(lower[i], lower[i + 1]);
            width = 2;
        }
        if (c == U'_' || QChar::isLetterOrNumber(c)) {
            current += lower.mid(i, width);
        } else if (!current.isEmpty()) {
            words.insert(current);
            current.clear();
        }
        i += width;
    }
    if (!current.isEmpty()) {
        words.insert(current);
    }
    return words;
}

// The scan of `text` in parts of `size` units (the last one shorter).
QSet<QString> scanInParts(MentionScan scan, const QString& text, qsizetype size) {
    for (qsizetype at = 0; at < text.size(); at += size) {
        scan.add(QStringView(text).sliced(at, std::min(size, text.size() - at)));
    }
    return scan.finish();
}

TEST(SchemaContextDigest, TheNamesATextMentionsReadInPartsAreTheWholeTextsWords) {
    // The assistant lower-cased a copy of the editor's whole text and kept every word of it,
    // on the window's thread, four times per opening (1.8 s beside a 10 MB script): the
    // editor's text is read in its pieces on a worker now, keeping only words that could
    // name a relation, and the digest has to come out as it did from every word.
    Catalog catalog = postgresCatalog();
    for (const char* name :
         {"users", "order", "Items_2024", "Straße", "ÉTÉ", "𐐨𐐯", "line-items", "status", "a"}) {
        relation(catalog, QStringLiteral("public"), QString::fromUtf8(name));
    }
    relation(catalog, QStringLiteral("public"), QStringLiteral("user_log"), RelationKind::view);
    const QString pair = QStringLiteral("𐐀𐐇"); // upper case beyond the BMP: 𐐨𐐯 lower-cased
    struct Row {
        const char* name;
        QString text;
    };
    const Row rows[] = {
        {"plain words", QStringLiteral("SELECT * FROM users JOIN orders ON true")},
        {"case and plurals", QStringLiteral("Which USER placed an Order? See the Statu list.")},
        {"names with digits and _", QStringLiteral("select 1 from items_2024, ITEMS_2024s;")},
        {"letters beyond ASCII", QStringLiteral("les étés, STRASSE et straßes: été")},
        {"a surrogate pair upper-cased", QStringLiteral("x ") + pair + QStringLiteral(" y")},
        {"a lone surrogate", QStringLiteral("users") + QChar(0xD801) + QStringLiteral("order")},
        {"quotes and dots", QStringLiteral("\"public\".\"users\"--order\n/*items_2024*/")},
        {"no words", QStringLiteral("  ;;; ()  \n\t")},
        {"one letter", QStringLiteral("a")},
        {"a long text",
         QStringLiteral("SELECT id FROM users WHERE status = 'order';\n").repeated(3000) +
             QStringLiteral("user_log")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QSet<QString> all = wholeTextWords(row.text);
        EXPECT_EQ(SchemaContext::mentionedWords(row.text), all);
        for (const qsizetype size :
             {row.text.size() + 1, qsizetype(7), qsizetype(2), qsizetype(1)}) {
            SCOPED_TRACE(size);
            const QSet<QString> names = scanInParts(MentionScan(catalog), row.text, size);
            EXPECT_LE(names.size(), 3 * catalog.relations.size());
            EXPECT_EQ(scanInParts(MentionScan(), row.text, size), all);
            for (const CatalogRelation& r : catalog.relations) {
                EXPECT_EQ(SchemaContext::isMentioned(r, names), SchemaContext::isMentioned(r, all))
                    << r.name.toStdString();
            }
            EXPECT_EQ(SchemaContext::build(catalog, names, 300),
                      SchemaContext::build(catalog, all, 300));
            const SchemaContext none = SchemaContext::build(catalog, {}, 10);
            EXPECT_EQ(SchemaContext::supplement(none, catalog, names),
                      SchemaContext::supplement(none, catalog, all));
        }
    }
}

TEST(SchemaContextDigest, TheExampleDigest) {
    Catalog catalog = postgresCatalog();
    catalog.extensions = {CatalogExtension{QStringLiteral("pgcrypto"), QStringLiteral("1.3"),
                                           QStringLiteral("public")}};
    CatalogType mood;
    mood.schemaName = QStringLiteral("public");
    mood.name = QStringLiteral("mood");
    mood.enumLabels = {QStringLiteral("sad"), QStringLiteral("ok"), QStringLiteral("happy")};
    CatalogType hidden = mood;
    hidden.schemaName = QStringLiteral("pg_catalog");
    catalog.types = {mood, hidden};
    CatalogRelation users = relation(catalog, QStringLiteral("public"), QStringLiteral("a_users"));
    users.estimatedRows = 12345;
    catalog.relations.insert(users.oid, users);
    CatalogColumn id = column(QStringLiteral("id"), QStringLiteral("bigint"), true);
    id.identity = ColumnIdentity::always;
    catalog.columns.insert(users.oid, {id});
    catalog.constraints.insert(users.oid, {CatalogConstraint{1,
                                                             users.oid,
                                                             QStringLiteral("users_pkey"),
                                                             ConstraintKind::primaryKey,
                                                             {},
                                                             {},
                                                             {},
                                                             QStringLiteral("PRIMARY KEY (id)"),
                                                             {}}});
    const QString usersBlock = SchemaContext::relationBlock(users, catalog);
    CatalogRelation big1 = relation(catalog, QStringLiteral("public"), QStringLiteral("b2"));
    CatalogRelation big2 = relation(catalog, QStringLiteral("public"), QStringLiteral("b10"));
    catalog.columns.insert(big1.oid, {column(QString(300, u'x'), QStringLiteral("int"))});
    relation(catalog, QStringLiteral("public"), QStringLiteral("seq"), RelationKind::sequence);
    relation(catalog, QStringLiteral("pg_catalog"), QStringLiteral("pg_class"));
    CatalogFunction touch;
    touch.schemaName = QStringLiteral("public");
    touch.name = QStringLiteral("touch");
    touch.result = QStringLiteral("trigger");
    CatalogFunction sum = touch;
    sum.name = QStringLiteral("total");
    sum.kind = FunctionKind::aggregate;
    catalog.functions = {touch, sum};

    const QString head = QStringLiteral("-- PostgreSQL 16.4\n-- search_path: public\n-- "
                                        "extensions: pgcrypto 1.3\nCREATE TYPE public.mood AS "
                                        "ENUM ('sad', 'ok', 'happy');\n");
    const QString routine = QStringLiteral("-- function public.touch() RETURNS trigger\n");
    // The budget holds the head, the users block and the routine line exactly.
    const std::int64_t budget = head.size() + usersBlock.size() + routine.size();
    const SchemaContext digest = SchemaContext::build(catalog, {}, budget);
    EXPECT_EQ(digest.text, u"-- PostgreSQL 16.4\n"
                           "-- search_path: public\n"
                           "-- extensions: pgcrypto 1.3\n"
                           "CREATE TYPE public.mood AS ENUM ('sad', 'ok', 'happy');\n"
                           "\n"
                           "CREATE TABLE public.a_users (  -- ~12k rows\n"
                           "  id bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
                           "  CONSTRAINT users_pkey PRIMARY KEY (id)\n"
                           ");\n"
                           "-- function public.touch() RETURNS trigger\n"
                           "\n"
                           "-- 2 more relations omitted for length.\n");
    EXPECT_EQ(digest.relationCount, 1);
    EXPECT_EQ(digest.omittedCount, 2);
    EXPECT_EQ(digest.described, QSet<QString>{"public.a_users"});

    // One character less and the block no longer fits; b10 is tiny but comes after b2 and
    // is left out with it.
    EXPECT_EQ(SchemaContext::build(catalog, {}, budget - routine.size() - 1).relationCount, 0);
    // Named, b2 goes in past the budget, first.
    const SchemaContext named = SchemaContext::build(catalog, {"B2"}, budget);
    EXPECT_TRUE(named.described.contains("public.b2"));
    EXPECT_TRUE(named.text.contains(u"-- 2 more relations omitted for length.\n"));

    const SchemaContext all = SchemaContext::build(catalog, {}, 1000000);
    EXPECT_EQ(all.relationCount, 3);
    EXPECT_LT(all.text.indexOf(u"public.b2 "), all.text.indexOf(u"public.b10 "));
    EXPECT_FALSE(all.text.contains(u"omitted"));
    EXPECT_FALSE(all.text.contains(u"pg_class"));

    catalog.detailsLoaded = false;
    EXPECT_TRUE(SchemaContext::build(catalog, {}, budget - routine.size() - 1)
                    .text.endsWith(u"-- 3 more relations omitted for length.\n\n-- Column details "
                                   "were still loading; some tables may be incomplete.\n"));
    (void)big2;
}

TEST(SchemaContextDigest, OrderBySearchPathAndOneOmittedRelation) {
    Catalog catalog = postgresCatalog();
    catalog.searchPath = {QStringLiteral("app"), QStringLiteral("public"), QStringLiteral("app")};
    catalog.schemas << CatalogSchema{4, QStringLiteral("app"), {}, {}}
                    << CatalogSchema{5, QStringLiteral("zzz"), {}, {}};
    relation(catalog, QStringLiteral("zzz"), QStringLiteral("a"));
    relation(catalog, QStringLiteral("public"), QStringLiteral("a"));
    relation(catalog, QStringLiteral("app"), QStringLiteral("t10"));
    relation(catalog, QStringLiteral("app"), QStringLiteral("T2"));
    const SchemaContext all = SchemaContext::build(catalog, {}, 1000000);
    const auto at = [&](const char* name) { return all.text.indexOf(QString::fromUtf8(name)); };
    EXPECT_LT(at("app.\"T2\""), at("app.t10"));
    EXPECT_LT(at("app.t10"), at("public.a"));
    EXPECT_LT(at("public.a"), at("zzz.a"));

    const qsizetype lastBlock = all.text.indexOf(u"CREATE TABLE zzz.a");
    const SchemaContext one = SchemaContext::build(catalog, {}, lastBlock);
    EXPECT_EQ(one.omittedCount, 1);
    EXPECT_TRUE(one.text.endsWith(u"\n-- 1 more relation omitted for length.\n"));
}

TEST(SchemaContextDigest, SupplementAddsMentionedRelationsTheDigestLeftOut) {
    Catalog catalog = postgresCatalog();
    for (int i = 0; i < 25; ++i) {
        relation(catalog, QStringLiteral("public"),
                 QStringLiteral("t%1").arg(i, 2, 10, QChar(u'0')));
    }
    relation(catalog, QStringLiteral("pg_catalog"), QStringLiteral("pg_class"));
    QSet<QString> words{"pg_class"};
    for (int i = 0; i < 25; ++i) {
        words.insert(QStringLiteral("t%1").arg(i, 2, 10, QChar(u'0')));
    }
    const SchemaContext digest = SchemaContext::build(catalog, {}, 0);
    EXPECT_EQ(SchemaContext::supplement(digest, catalog, {}), std::nullopt);
    const std::optional<QString> text = SchemaContext::supplement(digest, catalog, words);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->count(u"CREATE TABLE"), 20);
    EXPECT_TRUE(text->startsWith(u"CREATE TABLE pg_catalog.pg_class ("));
    EXPECT_FALSE(text->contains(u"public.t19 "));
    const SchemaContext full = SchemaContext::build(catalog, {}, 1000000);
    EXPECT_EQ(SchemaContext::supplement(full, catalog, {"t00"}), std::nullopt);
}

TEST(SchemaContextDigest, RoutinesAreCappedAt300AndProceduresHaveNoResult) {
    Catalog catalog = postgresCatalog();
    for (int i = 0; i < 301; ++i) {
        CatalogFunction f;
        f.schemaName = QStringLiteral("public");
        f.name = QStringLiteral("f%1").arg(i, 3, 10, QChar(u'0'));
        f.kind = i == 0 ? FunctionKind::procedure : FunctionKind::function;
        f.result = QStringLiteral("int");
        catalog.functions << f;
    }
    const SchemaContext digest = SchemaContext::build(catalog, {}, 1000000);
    EXPECT_TRUE(digest.text.contains(u"-- procedure public.f000()\n"));
    EXPECT_TRUE(digest.text.contains(u"-- function public.f299() RETURNS int\n"));
    EXPECT_FALSE(digest.text.contains(u"f300"));
}

TEST(SchemaContextDigest, HeadersByEngine) {
    struct Row {
        DatabaseEngine engine;
        qint64 version;
        QStringList path;
        const char* header;
    };
    const Row rows[] = {
        {DatabaseEngine::mysql,
         0,
         {},
         "-- MariaDB 10.11.6 (MySQL protocol); current database: none\n"},
        {DatabaseEngine::sqlite, 3040001, {"main"}, "-- SQLite 3.40.1\n"},
        {DatabaseEngine::mongodb, 0, {}, "// MariaDB 10.11.6; current database: test\n"},
        {DatabaseEngine::mssql, 0, {}, "-- MariaDB 10.11.6; default schema: dbo\n"},
        {DatabaseEngine::redis, 0, {"db3"}, "# MariaDB 10.11.6; current database: db3\n"},
        {DatabaseEngine::postgres, 150004, {}, "-- PostgreSQL 15.4\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        Catalog catalog;
        catalog.engine = row.engine;
        catalog.serverName = QStringLiteral("MariaDB 10.11.6");
        catalog.serverVersion = row.version;
        catalog.searchPath = row.path;
        catalog.detailsLoaded = true;
        EXPECT_EQ(SchemaContext::build(catalog, {}, 120000).text,
                  QString::fromUtf8(row.header) + u'\n');
    }
}

TEST(SchemaContextDigest, ACacheReusesBlocksUntilTheGenerationChanges) {
    Catalog catalog = postgresCatalog();
    const CatalogRelation t = relation(catalog, QStringLiteral("public"), QStringLiteral("t"));
    SchemaBlockCache cache;
    cache.useGeneration(1);
    const SchemaContext first = SchemaContext::build(catalog, {}, 1000, &cache);
    EXPECT_EQ(SchemaContext::build(catalog, {"t"}, 1000, &cache), first);
    catalog.columns.insert(t.oid, {column(QStringLiteral("c"), QStringLiteral("int"))});
    EXPECT_EQ(SchemaContext::build(catalog, {}, 1000, &cache), first);
    cache.useGeneration(2);
    EXPECT_EQ(SchemaContext::build(catalog, {}, 1000, &cache),
              SchemaContext::build(catalog, {}, 1000));
    EXPECT_NE(SchemaContext::build(catalog, {}, 1000, &cache), first);
}

} // namespace
} // namespace velto
