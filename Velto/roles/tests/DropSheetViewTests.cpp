// The drop sheet for a role with a long name on a production connection (the name to type
// shown), read in both appearances and at its narrowest, without a server.

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/RolesModel.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(DropRoleSheetView, ALongNameOnProductionReads) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.environment = ConnectionEnvironment::production;
    RolesModel model(DatabaseSession::create(profile, PGConnectionConfig{}));
    DatabaseRole role;
    role.attributes.name = QStringLiteral("reporting_reader_for_the_nightly_finance_dashboards");
    role.attributes.canLogin = true;
    DropRoleSheet sheet(model, role);
    sheet.show();
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(sheet.asksForName());
    ASSERT_TRUE(sheet.nameField() && sheet.nameField()->isVisible());
    EXPECT_FALSE(sheet.canDrop()) << "nothing typed yet";
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/roles");
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.grab().save(dir + QStringLiteral("/drop-role-long-name.png")));
    expectReadableEverywhere(sheet, QStringLiteral("drop role sheet"));
}
