// Deleting saved connections: one confirmation, refused while any is shown in a window.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/ConnectionDeletion.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(ConnectionDeletion, TheConfirmationNamesOneOrCountsSeveral) {
    ConnectionProfile prod = serverProfile("Prod", "main");
    EXPECT_EQ(ConnectionDeletion::title({prod}), "Delete “Prod”?");
    EXPECT_TRUE(ConnectionDeletion::message({prod}).startsWith("The saved password is"));
    const QList<ConnectionProfile> three{prod, serverProfile("B", "b"), serverProfile("C", "c")};
    EXPECT_EQ(ConnectionDeletion::title(three), "Delete 3 connections?");
    EXPECT_TRUE(ConnectionDeletion::message(three).startsWith("Saved passwords are"));
    ConnectionProfile unnamed = serverProfile("", "sales");
    EXPECT_EQ(ConnectionDeletion::title({unnamed}), "Delete “" + unnamed.displayName() + "”?");
}

TEST(ConnectionDeletion, AnyOpenWindowRefusesTheWholeDeletion) {
    ModelFixture f;
    ConnectionStore& store = f.model->store();
    const ConnectionProfile a = serverProfile("A", "main");
    const ConnectionProfile b = serverProfile("B", "main");
    store.upsert(a, QStringLiteral("pw-a"));
    store.upsert(b, QStringLiteral("pw-b"));
    // B is shown through another database of its server: a derived id.
    const QUuid derived = f.model->databaseProfile(b.id, QStringLiteral("other"));
    ASSERT_NE(derived, b.id);
    f.model->registerWindow(QUuid::createUuid(), derived);

    QSet<QUuid> selection{a.id, b.id};
    auto deleted = runTask(ConnectionDeletion::deleteConfirmed(*f.model, store, {a, b}, selection));
    const auto refused = deleted.outcome;
    selection = deleted.selection;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ConnectionDeletion::DeletionOutcome::Kind::refused);
    EXPECT_EQ(refused->message, "“B” is open in a window. Close the window first, then delete the "
                                "connection.");
    EXPECT_EQ(store.profiles().size(), 2);
    EXPECT_EQ(selection.size(), 2);
    EXPECT_EQ(f.secrets->inner.secret(a.id, SecretKind::database), "pw-a");

    // Once nothing shows them: both go, with their passwords, and the selection empties.
    deleted = runTask(ConnectionDeletion::deleteConfirmed(*f.model, store, {a}, selection));
    const auto outcome = deleted.outcome;
    selection = deleted.selection;
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(store.profile(a.id));
    EXPECT_FALSE(f.secrets->inner.secret(a.id, SecretKind::database));
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(ConnectionDeletion::profilesFor(store, {QUuid::createUuid(), b.id}).size(), 1);
}
