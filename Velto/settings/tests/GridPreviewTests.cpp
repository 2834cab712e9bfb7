// The Data tab's preview grid: its sample dates read whole in either date display and at
// every grid font size, in the desktop's fonts. Snapshots land under snapshots/settings.

#include "Velto/app/DisplaySettings.h"
#include "Velto/settings/DataSettingsTab.h"
#include "platform/UserDefaults.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(GridPreview, SampleDatesReadWholeInEveryLook) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    DisplaySettings::clearCellTextCache();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    DisplaySettings settings(defaults);
    const QString snapshots =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/settings");
    QDir().mkpath(snapshots);

    struct Look {
        const char* name;
        DateDisplay dates;
        double size;
        GridStyle::FontDesign design;
    };
    const QList<Look> looks = {
        {"iso", DateDisplay::iso, 12.5, GridStyle::FontDesign::system},
        {"iso-largest", DateDisplay::iso, 18, GridStyle::FontDesign::system},
        {"localized-largest", DateDisplay::localized, 18, GridStyle::FontDesign::system},
        {"monospaced-largest", DateDisplay::iso, 18, GridStyle::FontDesign::monospaced},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        settings.setDateDisplay(look.dates);
        settings.setGridFontSize(look.size);
        settings.setGridFontDesign(look.design);
        // As the settings window shows its Data tab.
        DataSettings host(settings);
        host.resize(540, 505);
        host.show();
        QApplication::processEvents();
        GridPreview* preview = host.preview();
        ASSERT_NE(preview, nullptr);

        // The date column is at least as wide as it is set, and wider where its date needs it.
        const QList<int> widths = preview->columnWidths();
        ASSERT_EQ(widths.size(), 4);
        EXPECT_GE(widths[3], 210);
        // Only the sample e-mail addresses may end in "…".
        for (const DrawnText& text : preview->drawnTexts()) {
            if (!text.text.contains(u'@')) {
                EXPECT_EQ(text.shown.toStdString(), text.text.toStdString());
            }
        }
        // Wider than the tab, the preview keeps its columns and scrolls sideways; at the
        // default size it fits.
        EXPECT_GE(preview->width(), widths[0] + widths[1] + widths[2] + widths[3]);
        if (look.size == 12.5) {
            EXPECT_LE(preview->width(), preview->parentWidget()->width());
        }
        // The preview and the scroll area it sits in; the tab's other rows have tests of
        // their own.
        QWidget* scroller = preview->parentWidget()->parentWidget();
        ASSERT_NE(scroller, nullptr);
        expectReadableEverywhere(*scroller,
                                 QStringLiteral("GridPreviewTests.cpp:%1").arg(look.name));
        ASSERT_TRUE(host.grab().toImage().save(snapshots + QStringLiteral("/grid-preview-") +
                                               look.name + QStringLiteral(".png")));
    }
    QLocale::setDefault(QLocale::system());
}
