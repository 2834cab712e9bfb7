// Saving a password when no Secret Service answers: the save fails in the open and the
// password is never written anywhere else.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "testsupport/RunTask.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(NoKeyring, SavingAPasswordFailsVisiblyAndLeavesNoCopy) {
    // A bus address that leads nowhere (and no autolaunch).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus");
    ModelFixture f;
    AppModel::Environment env;
    env.defaults = &*f.defaults;
    env.supportDirectory = f.support();
    env.secrets = std::make_shared<KeychainSecretStore>();
    env.exportTrustRoots = [](const QString&, std::int64_t) -> std::optional<QString> {
        return std::nullopt;
    };
    env.exportTrustRootsAtStart = false;
    env.executableDirectory = f.dir.filePath("bin");
    AppModel app(std::move(env));
    QList<WorkspaceWindowValue> opened;
    app.openWindowAction = [&](const WorkspaceWindowValue& v) { opened << v; };
    WelcomeModel model(app, *f.defaults, [](const QString&) {});

    ConnectionProfile p = serverProfile("Shop", "shop");
    p.passwordStorage = PasswordStorage::keychain;
    // The keyring is asked off the window's thread: the save ends once it failed.
    runTask(model.saveProfile(p, QStringLiteral("hunter2-secret"), true));
    ASSERT_TRUE(model.error());
    EXPECT_TRUE(model.error()->startsWith("Keyring error")) << model.error()->toStdString();
    EXPECT_TRUE(opened.isEmpty()) << "nothing opens after a failed save";

    // No file under the test's folders holds the password.
    QDirIterator files(f.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("hunter2-secret")) << file.fileName().toStdString();
    }
}
