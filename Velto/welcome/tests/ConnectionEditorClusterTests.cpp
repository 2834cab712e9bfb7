// The editor's Test on the local Redis Cluster: the report names the cluster's nodes.

#include "Velto/welcome/ConnectionClipboard.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "testsupport/RedisClusterSettle.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

TEST(ConnectionEditorClusterTest, TestButtonReportsTheClustersNodes) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    // The report counts every node: one that a test before this started again must be back.
    test::waitForSettledRedisCluster();
    ConnectionEditor editor(
        EditorRequest{QUuid::createUuid(), ConnectionClipboard::newConnection().profile, "", true},
        nullptr);
    editor.resize(560, 720);
    QComboBox* engine = editor.choice("engine");
    engine->setCurrentIndex(engine->findData(DatabaseEngine(DatabaseEngine::redis).rawValue()));
    editor.field("name")->setText(QStringLiteral("Local cluster"));
    editor.field("host")->setText(host);
    editor.number("port")->setValue(port.toInt());
    editor.field("user")->setText(QString());
    // Redis takes "No password" by default, under which the field takes none.
    QComboBox* storage = editor.choice("passwordStorage");
    storage->setCurrentIndex(
        storage->findData(PasswordStorage(PasswordStorage::keychain).rawValue()));
    editor.field("password")->setText(password);
    editor.show();

    bool finished = false;
    QObject::connect(&editor, &ConnectionEditor::testFinished, &editor,
                     [&finished] { finished = true; });
    editor.button("test")->click();
    QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!finished && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(finished);
    ASSERT_EQ(editor.testStatus(), "Connected") << editor.testStatus().toStdString();
    EXPECT_TRUE(editor.testReport().contains(
        QStringLiteral("Cluster: 3 primaries, 3 replicas (reached %1:%2)").arg(host, port)))
        << editor.testReport().toStdString();
    EXPECT_FALSE(editor.testReport().contains(password));

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(editor.grab().save(dir + QStringLiteral("/connection-editor-test-cluster.png")));
    expectReadableEverywhere(editor, QStringLiteral("ConnectionEditorClusterTests.cpp:58"));
}

} // namespace
