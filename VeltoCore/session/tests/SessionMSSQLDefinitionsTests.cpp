// SQL Server definitions over the scripted TDS peer (no SQL Server runs here): a table's
// text is written from the loaded catalog without a query, a sequence's from one read of
// sys.sequences.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "MSSQLClient/tests/TDSPeer.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// The catalog's replies, after the two sequences' own: the peer answers a batch with the
// first reply whose start it contains.
QJsonArray replies() {
    QFile file(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_catalog_replies.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The order has to match the values in the row below, from type int to current 15; a column
    // added here needs a value there. The numbers travel as text, and only cycling is a bit.
    const QJsonArray columns{QJsonArray{"nvarchar", "type"},   QJsonArray{"nvarchar", "start"},
                             QJsonArray{"nvarchar", "min"},    QJsonArray{"nvarchar", "max"},
                             QJsonArray{"nvarchar", "inc"},    QJsonArray{"bit", "cycling"},
                             QJsonArray{"nvarchar", "current"}};
    // The reply for sales.gone has columns but no rows: an empty result, as for a sequence that
    // was dropped after the catalog was loaded.
    QJsonArray list{
        QJsonObject{{"starts", "OBJECT_ID(N'sales.ids')"},
                    {"columns", columns},
                    {"rows", QJsonArray{QJsonArray{"int", "10", "0", "99", "5", true, "15"}}}},
        QJsonObject{
            {"starts", "OBJECT_ID(N'sales.gone')"}, {"columns", columns}, {"rows", QJsonArray{}}}};
    for (const QJsonValue& reply : QJsonDocument::fromJson(file.readAll()).array()) {
        list.append(reply);
    }
    return list;
}

// Points the session at the peer's own port on the loopback address, with TLS off for the
// exchange. The port is read here, so the peer has to be running before the session is made and
// for as long as it is used.
std::shared_ptr<DatabaseSession> sessionFor(const TDSPeer& peer) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("SQL Server definitions test");
    profile.setEngine(DatabaseEngine::mssql);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("sa");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return DatabaseSession::create(profile,
                                   profile.pgConfig(QStringLiteral("secret"), std::nullopt));
}

// Built by hand with just the schema, name, kind and dialect, so the start, step and limits in a
// definition can't come from this value; they have to come from the read.
CatalogRelation sequenceNamed(const QString& name) {
    CatalogRelation r;
    r.schemaName = QStringLiteral("sales");
    r.name = name;
    r.kind = RelationKind::sequence;
    r.dialect = SQLDialect::mssql;
    return r;
}

} // namespace

TEST(MSSQLDefinitions, TablesComeFromTheCatalogAndSequencesFromOneRead) {
    TDSPeer peer(QJsonObject{{"catalog", replies()}});
    auto s = sessionFor(peer);
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    ASSERT_TRUE(s->catalog());

    // Returns a copy, found by schema and name together. A missing table is reported and yields an
    // empty relation, so the test goes on and the text comparison fails as well.
    auto table = [&](const QString& schema, const QString& name) {
        for (const CatalogRelation& r : s->catalog()->relations) {
            if (r.schemaName == schema && r.name == name) {
                return r;
            }
        }
        ADD_FAILURE() << "no table " << name.toStdString();
        return CatalogRelation();
    };
    // Taken after connect, which sends the catalog's batches itself; the same number after both
    // definitions means that neither sent one.
    const qsizetype batches = peer.events(QStringLiteral("batch")).size();
    // The whole text is compared, blank lines included. GO stands before the trigger because SQL
    // Server wants CREATE TRIGGER first in its batch; the column name order is bracketed because
    // it is a reserved word, while id and code stay bare.
    const QString orders = runTask(s->relationDefinition(table("sales", "orders")));
    const QString customers = runTask(s->relationDefinition(table("dbo", "customers")));
    EXPECT_EQ(peer.events(QStringLiteral("batch")).size(), batches) << "no query for a table";
    // The fixture's own oddities stay as loaded: a foreign key to a column that isn't
    // there (?), and trg_off, whose definition can't be read, as an empty batch.
    EXPECT_EQ(orders,
              "CREATE TABLE sales.orders (\n"
              "  id bigint IDENTITY(1, 1) NOT NULL,\n"
              "  customer_id int NOT NULL,\n"
              "  code varchar(20) NULL,\n"
              "  created datetime2 CONSTRAINT DF_created DEFAULT sysutcdatetime() NOT NULL,\n"
              "  total decimal(18, 2) CONSTRAINT DF_total DEFAULT 0 NOT NULL,\n"
              "  [order] int NULL,\n"
              "  valid_from datetime2(0) NOT NULL,\n"
              "  CONSTRAINT UQ_orders_order UNIQUE NONCLUSTERED ([order]),\n"
              "  CONSTRAINT FK_orders_customers FOREIGN KEY (customer_id) REFERENCES "
              "dbo.customers (id) ON DELETE CASCADE,\n"
              "  CONSTRAINT FK_orders_ghost FOREIGN KEY (customer_id, ?) REFERENCES sales.ghost "
              "(?, ?) ON DELETE SET DEFAULT ON UPDATE SET NULL,\n"
              "  CONSTRAINT CK_orders CHECK ([id]>(0) AND [order]<>(13)),\n"
              "  CONSTRAINT CK_total CHECK ([total]>=(0))\n"
              ");\n"
              "\n"
              "CREATE UNIQUE NONCLUSTERED INDEX IX_orders_code ON sales.orders (code, created "
              "DESC) INCLUDE (total) WHERE [code] IS NOT NULL;\n"
              "\n"
              "CREATE NONCLUSTERED INDEX IX_orders_ghost ON sales.orders (?);\n"
              "\n"
              "CREATE CLUSTERED COLUMNSTORE INDEX IX_orders_empty ON sales.orders ();\n"
              "GO\n"
              "\n"
              "CREATE TRIGGER sales.trg_touch ON sales.orders AFTER UPDATE AS SET NOCOUNT ON\n"
              "GO\n"
              "\n"
              "\n");
    // There is no trigger here, so no GO appears. The computed column has neither a type nor NULL,
    // and the descriptions follow the table: the one for the table stops at level 1, the one for
    // email adds level 2 for the column.
    EXPECT_EQ(customers,
              "CREATE TABLE dbo.customers (\n"
              "  id int IDENTITY(1, 1) NOT NULL,\n"
              "  email nvarchar(200) COLLATE Latin1_General_BIN NOT NULL,\n"
              "  ver rowversion NOT NULL,\n"
              "  total_x2 AS ([total]*(2)) PERSISTED,\n"
              "  phone Phone CONSTRAINT DF_phone DEFAULT N'none' NULL,\n"
              "  total money NULL,\n"
              "  CONSTRAINT PK_customers PRIMARY KEY CLUSTERED (id)\n"
              ");\n"
              "\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'People who "
              "buy', @level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'customers';\n"
              "\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Sign-in "
              "name', @level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'customers', @level2type = N'COLUMN', @level2name = N'email';\n");

    // Traced from the scripted row: start 10, inc 5, min 0 and max 99 fill the clauses, cycling
    // true gives CYCLE, and current 15 goes into a comment, since CREATE SEQUENCE has no clause
    // for it.
    EXPECT_EQ(runTask(s->relationDefinition(sequenceNamed("ids"))),
              "CREATE SEQUENCE sales.ids AS int\n  START WITH 10\n  INCREMENT BY 5\n"
              "  MINVALUE 0\n  MAXVALUE 99\n  CYCLE;\n\n-- Current value: 15\n");
    try {
        // The empty result has to become an error. Text written from missing values would look
        // like a definition, so returning at all is a failure, and the text is shown in the
        // message.
        const QString text = runTask(s->relationDefinition(sequenceNamed("gone")));
        ADD_FAILURE() << "gave text: " << text.toStdString();
    } catch (const PGError& error) {
        EXPECT_TRUE(error.message.contains("no longer exists")) << error.message.toStdString();
    }
    s->disconnect();
}
