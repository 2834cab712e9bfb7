// The connection editor's sheet over keyrings that misbehave, through the program's own
// keyring path: a gnome-keyring restarted under the app (platform/tests/with-keyring.sh), a
// secrets service that takes every call and never answers (a private bus of the test's own,
// testsupport/KeyringBus.h), and a keyring that refuses a deletion (an in-memory stand-in).

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/WelcomeModel.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "platform/SecretService.h"
#include "testsupport/KeyringBus.h"
#include "testsupport/RunTask.h"
#include "testsupport/ViewCheck.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

void settle() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
    }
}

template <typename Done>
bool waitUntil(Done done, int timeoutMs = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) {
            return false;
        }
        spinFor(10ms);
    }
    return true;
}

void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/welcome");
    QDir().mkpath(dir);
    EXPECT_TRUE(widget.grab().save(dir + u'/' + name));
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ConnectionProfile keyringProfile(const QString& name) {
    ConnectionProfile p = serverProfile(name, "shop");
    p.passwordStorage = PasswordStorage::keychain;
    return p;
}

struct SheetFixture {
    /// A welcome window on a model whose secrets live in `keyring` (the fixture's in-memory
    /// store when null).
    void open(std::shared_ptr<SecretStore> keyring = {}) {
        window.reset();
        f.keyring = std::move(keyring);
        f.make();
        f.installWindowActions();
        WelcomeModel::resetLaunchHandled();
        window = std::make_unique<WelcomeWindow>(*f.model, *f.defaults, [](const QString&) {});
        window->show();
        settle();
    }
    QString file() const { return f.support() + QStringLiteral("/connections.json"); }

    ModelFixture f;
    std::unique_ptr<WelcomeWindow> window;
};

} // namespace

TEST(KeyringSheet, AnEditSavedAfterTheKeyringRestartedIsKept) {
    // After the keyring daemon the app first met ended and another started, every read and
    // save said "Keyring error: The name :1.4 was not provided by any .service files" until
    // the app was restarted, and the Edit sheet closed under "Something went wrong" with the
    // edit lost (connections.json unchanged).
    SheetFixture s;
    s.open(std::make_shared<KeychainSecretStore>());
    const ConnectionProfile p = keyringProfile("Shop");
    runTask(s.f.model->store().upsertAsync(p, QStringLiteral("first")));
    const QString account = KeychainSecretStore::account(p.id);
    const QString service = KeychainSecretStore::serviceName(SecretKind::database);

    auto second = restartKeyringDaemon();
    ASSERT_TRUE(second) << "the keyring daemon could not be restarted";
    // The new daemon unlocks the same keyring file once it has the name.
    ASSERT_TRUE(waitUntil([&] {
        return platform::SecretService::lookup(service, account) == QByteArray("first");
    })) << "the restarted keyring never held the password";
    // Nothing of this run's answers is kept: the sheet reads the keyring that came after.
    s.f.model->store().forgetKnownPassword(p.id);

    s.window->model().edit(*s.f.model->store().profile(p.id));
    QPointer<ConnectionEditor> editor = s.window->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return editor->field("password")->isEnabled(); }));
    EXPECT_EQ(editor->field("password")->text(), "first");
    editor->field("name")->setText("Shop (edited)");
    editor->field("password")->setText("second");
    editor->button("save")->click();
    ASSERT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); }))
        << (editor ? editor->saveNotice()->text().toStdString() : std::string());
    EXPECT_FALSE(s.window->findChild<QMessageBox*>("errorAlert"));
    EXPECT_EQ(s.f.model->store().profile(p.id)->name, "Shop (edited)");
    EXPECT_TRUE(fileBytes(s.file()).contains("Shop (edited)"));
    EXPECT_EQ(platform::SecretService::lookup(service, account), QByteArray("second"));
    runTask(s.f.model->store().removeAsync(p.id));
}

TEST(KeyringSheet, TheSheetSaysItWaitsForTheKeyringAndCancelEndsTheWait) {
    // The sheet read and saved the password on the window's thread: a keyring that took the
    // call and never answered held the window 25 s, and then the failed save closed the sheet
    // with what the user typed.
    SilentKeyring silent;
    ASSERT_TRUE(silent.failure().isEmpty()) << silent.failure().toStdString();
    SheetFixture s;
    s.open(); // an earlier run saved the connection with its password
    const ConnectionProfile saved = keyringProfile("Saved");
    s.f.model->store().upsert(saved, QStringLiteral("pw"));
    s.open(std::make_shared<KeychainSecretStore>());

    // Editing: the sheet opens at once, its password field waiting for the keyring.
    QElapsedTimer opened;
    opened.start();
    s.window->model().edit(*s.f.model->store().profile(saved.id));
    QPointer<ConnectionEditor> editor = s.window->editor();
    ASSERT_TRUE(editor);
    EXPECT_LT(opened.elapsed(), 1000);
    settle();
    EXPECT_FALSE(editor->field("password")->isEnabled());
    EXPECT_EQ(editor->field("password")->placeholderText(), "Waiting for the keyring…");
    snapshot(*editor, "connection-editor-reading-keyring.png");
    // Cancel closes the sheet and ends the wait.
    editor->button("cancel")->click();
    settle();
    EXPECT_FALSE(editor && editor->isVisible());
    EXPECT_FALSE(s.window->model().editing());

    // A new connection saved with its password: the sheet waits, the window keeps turning.
    const QByteArray before = fileBytes(s.file());
    s.window->model().newConnection();
    settle();
    editor = s.window->editor();
    ASSERT_TRUE(editor);
    editor->field("name")->setText("Shop");
    editor->field("host")->setText("db.example.com");
    editor->field("password")->setText("hunter2");
    const QUuid id = s.window->model().editing()->profile.id;
    editor->button("confirm")->click();
    ASSERT_TRUE(editor->isWaitingForSave());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    spinFor(400ms);
    tick.stop();
    EXPECT_GE(ticks, 20) << "the window's thread stalled";
    EXPECT_TRUE(editor->saveNotice()->isVisible());
    EXPECT_EQ(editor->saveNotice()->text(), "Waiting for the keyring…");
    EXPECT_FALSE(editor->button("confirm")->isEnabled());
    EXPECT_FALSE(editor->button("save")->isEnabled());
    EXPECT_TRUE(editor->button("cancel")->isEnabled());
    snapshot(*editor, "connection-editor-waiting-for-keyring.png");

    // Cancel ends the wait; the sheet stays with the reason beside what was typed.
    editor->button("cancel")->click();
    ASSERT_TRUE(waitUntil([&] { return editor && !editor->isWaitingForSave(); }, 3000));
    settle();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->saveNotice()->text(),
              "Nothing was saved. The wait for the keyring was stopped.");
    EXPECT_EQ(editor->field("name")->text(), "Shop");
    EXPECT_EQ(editor->field("password")->text(), "hunter2");
    EXPECT_TRUE(editor->button("confirm")->isEnabled());
    EXPECT_FALSE(s.window->findChild<QMessageBox*>("errorAlert"));
    EXPECT_FALSE(s.f.model->store().profile(id)) << "nothing was saved";
    EXPECT_EQ(fileBytes(s.file()), before);
    EXPECT_TRUE(s.f.opened.isEmpty());
    expectReadableEverywhere(*editor, QStringLiteral("connection editor, save stopped"));
    snapshot(*editor, "connection-editor-save-stopped.png");
    editor->button("cancel")->click();
    settle();
    EXPECT_FALSE(editor && editor->isVisible()) << "a second Cancel closes the sheet";
}

TEST(KeyringSheet, ASaveThatFailsKeepsTheSheetWithTheReasonBesideTheTypedText) {
    // A save that failed other than by the keyring refusing a new password (here the
    // keyring refusing to delete the old one) closed the sheet under "Something went wrong",
    // with the edit lost.
    SheetFixture s;
    s.open();
    const ConnectionProfile p = keyringProfile("Shop");
    s.f.model->store().upsert(p, QStringLiteral("pw"));
    const QByteArray before = fileBytes(s.file());
    s.f.secrets->failDeletes = true;

    s.window->model().edit(p);
    settle();
    QPointer<ConnectionEditor> editor = s.window->editor();
    ASSERT_TRUE(editor);
    editor->field("name")->setText("Shop (edited)");
    QComboBox* storage = editor->choice("passwordStorage");
    storage->setCurrentIndex(
        storage->findData(PasswordStorage(PasswordStorage::askEveryTime).rawValue()));
    editor->button("save")->click();
    settle();
    ASSERT_TRUE(editor) << "the sheet stays";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->saveNotice()->isVisible());
    EXPECT_EQ(editor->saveNotice()->text(),
              "Nothing was saved. Keyring error: The keyring is locked");
    EXPECT_EQ(editor->field("name")->text(), "Shop (edited)");
    EXPECT_FALSE(s.window->findChild<QMessageBox*>("errorAlert")) << "no alert over the sheet";
    EXPECT_EQ(s.f.model->store().profile(p.id)->name, "Shop");
    EXPECT_EQ(fileBytes(s.file()), before);
    snapshot(*editor, "connection-editor-save-failed.png");

    // Once the keyring lets go, the same sheet saves.
    s.f.secrets->failDeletes = false;
    editor->button("save")->click();
    settle();
    EXPECT_FALSE(editor && editor->isVisible());
    EXPECT_EQ(s.f.model->store().profile(p.id)->name, "Shop (edited)");
}
