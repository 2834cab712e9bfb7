// The result window of a check the user asked for.

#include "Velto/updates/Updater.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

// showResult hands back no pointer, so the box is looked up among the top-level windows once
// pending events have run. Hidden boxes are passed over; null when none is visible.
QMessageBox* openBox() {
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Sorted, because the order of a message box's buttons follows the platform's style.
QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons()) {
        texts << b->text();
    }
    texts.sort();
    return texts;
}

} // namespace

TEST(UpdateResult, ANewerVersionOffersItsPageAndInstallsNothing) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/updates");
    // QPixmap::save doesn't create folders, so the path must exist before the first row.
    QDir().mkpath(dir);
    struct Row {
        const char* name;
        SoftwareUpdater::Result result;
        QString text;
        QStringList buttons;
        QMessageBox::Icon icon;
    };
    const Row rows[] = {
        {"available",
         SoftwareUpdater::Available{{QStringLiteral("1.11"),
                                     QUrl(QStringLiteral("https://velto.app/download")),
                                     QStringLiteral("Faster grids.")}},
         QStringLiteral("Velto 1.11 is available. Faster grids."),
         {QStringLiteral("OK"), QStringLiteral("Open Download Page")},
         QMessageBox::Information},
        {"up-to-date",
         SoftwareUpdater::UpToDate{QStringLiteral("1.10")},
         QStringLiteral("You’re up to date: Velto 1.10 is the newest version."),
         {QStringLiteral("OK")},
         QMessageBox::Information},
        {"refused",
         SoftwareUpdater::Failed{
             QStringLiteral("The update feed’s signature doesn’t match, so it wasn’t used.")},
         QStringLiteral("The update feed’s signature doesn’t match, so it wasn’t used."),
         {QStringLiteral("OK")},
         QMessageBox::Warning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Updater::showResult(row.result);
        QMessageBox* box = openBox();
        // The box is dereferenced from here on, so a missing one ends the test.
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), row.text);
        EXPECT_EQ(box->icon(), row.icon);
        QStringList buttons = buttonTexts(box);
        for (QString& b : buttons) {
            // Styles may add a mnemonic mark to a button's text; "&OK" is compared as "OK".
            b.remove(u'&');
        }
        EXPECT_EQ(buttons, row.buttons);
        EXPECT_TRUE(
            box->grab().save(dir + u'/' + QLatin1String(row.name) + QStringLiteral(".png")));
        expectReadableEverywhere(*box, QStringLiteral("UpdateResultTests.cpp:82"));
        box->close();
        EXPECT_FALSE(box->isVisible());
        // Outside a running event loop, processEvents leaves deferred deletes waiting. Sending
        // them here clears away a box that asked for deletion on closing, before the next row
        // looks for its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
