// The typed name of destructive sheets: when it is asked and how it compares.
//
// The roles, schema action and restore sheets compared the typed text raw while the
// accounts sheet compared it NFC-normalised, so a decomposed "é" passed in one and failed
// in the others; every sheet now asks this one type.

#include "VeltoCore/connections/TypedNameConfirmation.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(TypedNameConfirmation, AskedOnProductionOnly) {
    for (const ConnectionEnvironment& environment : ConnectionEnvironment::allCases()) {
        SCOPED_TRACE(environment.rawValue().toStdString());
        const TypedNameConfirmation confirmation(environment);
        EXPECT_EQ(confirmation.isAsked(), environment == ConnectionEnvironment::production);
        // Where nothing is asked, nothing typed holds the action back.
        EXPECT_EQ(confirmation.accepts(QString(), QStringLiteral("orders")),
                  environment != ConnectionEnvironment::production);
    }
}

TEST(TypedNameConfirmation, ComparesNormalisedAndOtherwiseExactly) {
    const QString composed = QString::fromUtf8("caf\u00e9");    // é as one code point
    const QString decomposed = QString::fromUtf8("cafe\u0301"); // e and a combining acute
    const struct {
        const char* name;
        QString typed;
        QString target;
        bool accepted;
    } table[] = {
        {"the name itself", "orders", "orders", true},
        {"a decomposed é for a composed one", decomposed, composed, true},
        {"a composed é for a decomposed one", composed, decomposed, true},
        {"case counts", "Orders", "orders", false},
        {"a trailing space counts", "orders ", "orders", false},
        {"a leading space counts", " orders", "orders", false},
        {"a space inside counts", "my table", "my  table", false},
        {"a prefix is not the name", "order", "orders", false},
        {"nothing typed", "", "orders", false},
        {"compatibility forms stay apart", QString::fromUtf8("\ufb01le"), "file", false},
    };
    const TypedNameConfirmation production(ConnectionEnvironment::production);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TypedNameConfirmation::matches(row.typed, row.target), row.accepted);
        EXPECT_EQ(production.accepts(row.typed, row.target), row.accepted);
    }
}

TEST(TypedNameConfirmation, PromptNamesThePlaceAndThePurpose) {
    const TypedNameConfirmation production(ConnectionEnvironment::production);
    EXPECT_EQ(production.prompt("bob", "server"),
              QString::fromUtf8("This is a production server. Type “bob” to confirm."));
    EXPECT_EQ(production.prompt("shop", "database", "restore"),
              QString::fromUtf8("This is a production database. Type “shop” to restore."));
}
