// The drop sheet for a role with a long name on a production connection (the name to type
// shown), read in both appearances and at its narrowest, without a server.

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/RolesModel.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

    // Mended: the Drop that can't be pressed yet kept its red text and looked ready; it reads
    // as every disabled button does, in either appearance, and red once it works.
    QPushButton* drop = sheet.dropButton();
    ASSERT_TRUE(drop);
    sheet.setReassign(false); // the name typed is then all Drop waits for
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette appearance = dark ? Palette::darkAppearance() : Palette::lightAppearance();
        Palette::applyToApp(appearance);
        QApplication::processEvents();
        sheet.setTypedName(QString());
        ASSERT_FALSE(drop->isEnabled());
        EXPECT_EQ(drop->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  appearance.color(QPalette::Disabled, QPalette::ButtonText));
        sheet.setTypedName(role.name());
        ASSERT_TRUE(drop->isEnabled());
        const QColor red = drop->palette().color(QPalette::Active, QPalette::ButtonText);
        EXPECT_GT(red.red(), red.green() + 60) << qPrintable(red.name());
    }
    Palette::applyToApp(before);
    EXPECT_TRUE(sheet.grab().save(dir + QStringLiteral("/drop-role-ready.png")));
}

// Mended: the sheet opened with the keys in the statements' text rather than on the name it
// asks for or on its answer.
TEST(DropRoleSheetView, OpensWithTheKeysOnTheNameOrTheAnswer) {
    for (const bool production : {true, false}) {
        SCOPED_TRACE(production ? "production: the name to type" : "local: Cancel");
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.environment =
            production ? ConnectionEnvironment::production : ConnectionEnvironment::none;
        RolesModel model(DatabaseSession::create(profile, PGConnectionConfig{}));
        DatabaseRole role;
        role.attributes.name = QStringLiteral("reporting");
        DropRoleSheet sheet(model, role);
        sheet.show();
        sheet.activateWindow();
        QApplication::setActiveWindow(&sheet);
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QWidget* focus = sheet.focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_NE(focus->objectName(), QStringLiteral("statements"));
        if (sheet.asksForName()) {
            EXPECT_EQ(focus, sheet.nameField());
        } else {
            EXPECT_TRUE(qobject_cast<QPushButton*>(focus)) << focus->metaObject()->className();
        }
    }
}
