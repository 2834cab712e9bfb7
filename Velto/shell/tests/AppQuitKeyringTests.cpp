// Quitting while the keyring holds calls, through the program's own scenes, delegate and
// application model, in a child process of this test: a keyring that takes each call and
// never answers (testsupport/KeyringBus.h), a window whose saved password is being read, the
// assistant's key being read, and a connection the user saved that the keyring hasn't taken.

#include "Velto/app/AppModel.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "testsupport/ChildRun.h"
#include "testsupport/KeyringBus.h"
#include "testsupport/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdio>

using namespace velto;
using velto::test::App;
using velto::test::waitUntil;

namespace {

constexpr const char* kChild = "VELTO_QUIT_WITH_A_SILENT_KEYRING";

// The child's part, on the parent's silent keyring (which outlives the child, as a keyring
// outlives the app): opens the window, saves a connection, quits with Ctrl+Q's request and
// answers the quit question; prints what it was asked.
void quitWithTheKeyringHeld() {
    App app;
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("Warehouse");
    p.host = QStringLiteral("127.0.0.1");
    p.port = 1; // never reached: the password read never ends
    p.user = QStringLiteral("alice");
    p.database = QStringLiteral("stock");
    p.passwordStorage = PasswordStorage::keychain;
    p.createdAt = QDateTime::currentDateTimeUtc();
    app.model.store().upsert(p, std::nullopt);
    app.model.openWorkspace(p.id);
    // The assistant reads its key as a window's assistant does.
    AssistantSettings::shared();
    // The user saves the connection with a new password: the keyring takes the call.
    ConnectionProfile edited = p;
    edited.name = QStringLiteral("Warehouse B");
    QCoro::connect(app.model.store().upsertAsync(edited, QStringLiteral("new secret")), &app.model,
                   [] {});
    QTest::qWait(500);

    QTimer::singleShot(0, &app.delegate, [&app] { app.delegate.requestQuit(); });
    QString asked;
    QTimer::singleShot(300, &app.delegate, [&asked] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) {
                continue;
            }
            asked = box->text() + QStringLiteral(" | ") + box->informativeText();
            for (QAbstractButton* button : box->buttons()) {
                // The platform may add a mnemonic's "&".
                if (QString(button->text()).remove(u'&') == QStringLiteral("Discard and Quit")) {
                    button->click();
                }
            }
        }
    });
    // The application's quit ends this loop; the process's own end follows the test's.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    const int code = QApplication::exec();
    std::printf("asked: %s\nquit: %d\n", qUtf8Printable(asked), code);
    std::fflush(stdout);
}

} // namespace

// With a keyring that never answered, the process outlived its window by 44-48 s after
// Ctrl+Q: the quit waited for each pending keyring call to give up, one after the other.
// A password the user saved that the keyring hadn't taken went unsaid.
TEST(VeltoQuit, QuittingWhileTheKeyringHoldsCallsSaysWhatIsLostAndEndsPromptly) {
    if (qEnvironmentVariableIsSet(kChild)) {
        quitWithTheKeyringHeld();
        return;
    }
    velto::test::SilentKeyring silent;
    ASSERT_TRUE(silent.failure().isEmpty()) << silent.failure().toStdString();
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> child = velto::test::startThisTestInAChild(kChild, "1");
    ASSERT_TRUE(child->waitForStarted(10000));
    QString output;
    qint64 quitAt = -1;
    while (child->state() != QProcess::NotRunning && clock.elapsed() < 90000) {
        child->waitForReadyRead(100);
        output += QString::fromUtf8(child->readAll());
        if (quitAt < 0 && output.contains(QStringLiteral("quit: "))) {
            quitAt = clock.elapsed();
        }
    }
    output += QString::fromUtf8(child->readAll());
    const qint64 endedAt = clock.elapsed();
    if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished();
    }
    ASSERT_GE(quitAt, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("quit: 0"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Quit Velto and discard unsaved work?")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(
        QStringLiteral("The keyring hasn’t saved the changes to “Warehouse B” yet")))
        << output.toStdString();
    EXPECT_LT(endedAt - quitAt, 5000) << "the process outlived its quit";
}
