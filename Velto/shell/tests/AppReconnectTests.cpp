// Save & Reconnect through the program's own scenes, delegate and application model (its
// default environment), offscreen in a private home, with a real gnome-keyring on a private
// session bus (platform/tests/with-keyring.sh): saving an edited connection touches the
// keyring.

#include "Velto/app/AppModel.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/WelcomeModel.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::App;
using velto::test::waitUntil;

namespace {

WelcomeWindow* welcomeWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* welcome = qobject_cast<WelcomeWindow*>(w); welcome && welcome->isVisible()) {
            return welcome;
        }
    }
    return nullptr;
}

// A value read on the primary connection, where the window's statements run.
QString primaryScalar(DatabaseSession& session, const QString& sql) {
    const PGStatementResult result =
        velto::test::runTask(session.queryOnPrimary(sql, std::nullopt));
    if (result.rowCount == 0 || result.columns.isEmpty()) {
        return QStringLiteral("(no rows)");
    }
    const auto [chunk, row] = result.row(0);
    return chunk->value(row, 0).value_or(QStringLiteral("(null)"));
}

// The test server saved as a connection whose password is asked for, and given; its window
// is opened.
ConnectionProfile openedPostgres(App& app, const QString& host, const QString& name) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = velto::test::uniqueName(name);
    p.host = host;
    p.port = velto::test::env("VELTO_TEST_PG_PORT").value_or("5432").toInt();
    p.user = velto::test::env("VELTO_TEST_PG_USER").value_or(QString());
    p.database = velto::test::env("VELTO_TEST_PG_DATABASE").value_or(QString());
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.passwordStorage = PasswordStorage::askEveryTime;
    p.createdAt = QDateTime::currentDateTimeUtc();
    app.model.store().upsert(p, std::nullopt);
    app.model.storePromptedPassword(velto::test::env("VELTO_TEST_PG_PASSWORD").value_or(QString()),
                                    p.id, false);
    app.model.openWorkspace(p.id);
    return p;
}

} // namespace

// Save & Reconnect on an open connection reconnected nothing: the program's model had no way
// to hand the edited profile to the window's session, so a 2 s statement timeout was not in
// force until the window was closed and opened again.
TEST(VeltoReconnect, SaveAndReconnectPutsTheEditedTimeoutInForce) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    App app;
    const ConnectionProfile p = openedPostgres(app, host, "timeout");
    WorkspaceWindow* window = app.connectedWindow(p.name);
    ASSERT_TRUE(window);
    const auto session = window->session();
    EXPECT_EQ(primaryScalar(*session, "select current_setting('statement_timeout')"), "0");

    app.model.setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::Edit{p.id}});
    WelcomeWindow* welcome = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (welcome = welcomeWindow()) && welcome->editor(); }));
    ConnectionEditor* editor = welcome->editor();
    EXPECT_EQ(editor->choice("passwordStorage")->currentData().toString(),
              PasswordStorage(PasswordStorage::askEveryTime).rawValue());
    editor->number("statementTimeout")->setValue(2);
    QPushButton* confirm = editor->button("confirm");
    EXPECT_EQ(confirm->text(), "Save && Reconnect");
    confirm->click();
    QTest::qWait(200);
    ASSERT_EQ(app.model.store().profile(p.id)->statementTimeout, 2)
        << "saved: " << welcome->model().error().value_or("no error").toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            return session->reconfigureCount() == 1 &&
                   session->state().kind == DatabaseSession::State::Kind::connected;
        },
        20000))
        << "the window's session reconnected";
    EXPECT_EQ(primaryScalar(*session, "select current_setting('statement_timeout')"), "2s");
    EXPECT_THROW(velto::test::runTask(session->queryOnPrimary("select pg_sleep(4)", std::nullopt)),
                 PGError)
        << "the timeout ends a longer statement";
    window->close();
    try {
        app.model.store().remove(p.id);
    } catch (const std::exception&) {
        // The keyring may be absent here; the profile goes with the home.
    }
}

// A plain Save of a connection setting rolled back the window's open transaction, writes and
// all, without a word before it: only the notice after the reconnect said so.
TEST(VeltoReconnect, SavingASettingAsksBeforeItRollsBackAnOpenTransaction) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    App app;
    const ConnectionProfile p = openedPostgres(app, host, "intx");
    WorkspaceWindow* window = app.connectedWindow(p.name);
    ASSERT_TRUE(window);
    const auto session = window->session();
    velto::test::runTask(session->queryOnPrimary("BEGIN", std::nullopt));
    velto::test::runTask(session->queryOnPrimary(
        "CREATE TEMP TABLE edited_in_tx AS SELECT 'edited-in-tx'::text AS name", std::nullopt));
    ASSERT_TRUE(waitUntil(
        [&] { return session->transactionStatus() == PGTransactionStatus::inTransaction; }));

    app.model.setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::Edit{p.id}});
    WelcomeWindow* welcome = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (welcome = welcomeWindow()) && welcome->editor(); }));
    QPointer<ConnectionEditor> editor = welcome->editor();
    editor->number("statementTimeout")->setValue(9);
    // Asked before anything is saved, as unsaved grid edits are.
    editor->button("save")->click();
    ASSERT_TRUE(waitUntil([&] { return editor && editor->lossQuestion(); }));
    QMessageBox* question = editor->lossQuestion();
    EXPECT_EQ(question->text(), "Roll back the open transaction?");
    EXPECT_EQ(question->informativeText(),
              "Saving reconnects “" + p.name +
                  "” with the new settings, which rolls back its open transaction. Commit it "
                  "first to keep what it changed.");
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/snapshots/reconnect");
    question->grab().save(QCoreApplication::applicationDirPath() +
                          "/snapshots/reconnect/rollback-question.png");
    // Cancel saves nothing, keeps the form and the transaction.
    question->button(QMessageBox::Cancel)->click();
    QTest::qWait(300);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(editor->lossQuestion());
    EXPECT_FALSE(app.model.store().profile(p.id)->statementTimeout);
    EXPECT_EQ(session->reconfigureCount(), 0);
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    EXPECT_EQ(primaryScalar(*session, "select name from edited_in_tx"), "edited-in-tx");

    // Save and Roll Back: saved, reconnected, and the notice after it as before.
    editor->button("save")->click();
    ASSERT_TRUE(waitUntil([&] { return editor && editor->lossQuestion(); }));
    QPushButton* proceed = nullptr;
    for (QAbstractButton* b : editor->lossQuestion()->buttons()) {
        if (b->text() == "Save and Roll Back") {
            proceed = qobject_cast<QPushButton*>(b);
        }
    }
    ASSERT_TRUE(proceed);
    proceed->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            return session->reconfigureCount() == 1 &&
                   session->state().kind == DatabaseSession::State::Kind::connected &&
                   !session->isReconnecting();
        },
        20000));
    EXPECT_FALSE(editor) << "the editor closed once saved";
    EXPECT_EQ(app.model.store().profile(p.id)->statementTimeout, 9);
    EXPECT_EQ(session->reconnectNotice(),
              QString("Reconnected with the new settings. The open transaction was rolled back."));
    EXPECT_EQ(primaryScalar(*session, "select current_setting('statement_timeout')"), "9s");
    window->close();
    try {
        app.model.store().remove(p.id);
    } catch (const std::exception&) {
    }
}
