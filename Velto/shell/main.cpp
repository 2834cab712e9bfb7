// The velto program: one application per user; a second launch hands its files to the
// running one and quits.

#include "Velto/app/AppModel.h"
#include "Velto/app/LaunchOptions.h"
#include "Velto/shell/AppDelegate.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/Scenes.h"
#include "VeltoCore/tools/PGTools.h"
#include "VeltoUI/controls/ComboBoxAccessible.h"
#include "VeltoUI/controls/ItemViewAccessible.h"
#include "VeltoUI/controls/PopupAccessible.h"
#include "VeltoUI/controls/SeparatorAccessible.h"
#include "VeltoUI/predrawn/PreDrawn.h"
#include "VeltoUI/style/SheetFit.h"
#include "VeltoUI/style/WheelGuard.h"
#include "platform/LargeAllocations.h"
#include "platform/Logging.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

using namespace velto;

namespace {

// The arguments that name files (everything that is not a launch option or its value),
// made absolute here: a running instance that takes them over has a folder of its own.
QStringList fileArguments(const QStringList& arguments) {
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--sample") {
            continue;
        }
        if (a.startsWith(u'-')) {
            ++i; // a launch option's value
            continue;
        }
        files << QFileInfo(a).absoluteFilePath();
    }
    return files;
}

bool isAutomated(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a.startsWith(QStringLiteral("-Velto")) || a == u"--sample") {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Asked what it takes, it says so and starts nothing: no display, no window, no hand-off
    // to a running instance.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(LaunchOptions::usage().toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    LargeAllocations::mapSeparately();
    // Reading the font configuration takes milliseconds that would otherwise wait for the
    // first window; it overlaps the display's connection instead. Fontconfig is thread-safe.
    std::jthread fontConfiguration([] { FcInit(); });
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velto"));
    QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("velto"));
    QApplication::setStyle(new AppStyle);
    PreDrawn::add(PreDrawn::built());
    // Before any view is asked what it holds: readers find only the focused view's item focused.
    ItemViewAccessible::install();
    ComboBoxAccessible::install();
    SeparatorAccessible::install();
    PopupAccessible::install();
    WheelGuard::install();
    SheetFit::install();
    // The window icon is for the desktop's task list, not the first frame: it is set after the
    // first paint (AppDelegate).
    QApplication::setQuitOnLastWindowClosed(false);

    // pg_dump, pg_restore and psql are delivered beside the executable (else found on PATH).
    PGTools::setToolsDirectory(QCoreApplication::applicationDirPath());

    const QStringList arguments = QCoreApplication::arguments();
    // Automated runs (launch options) stand alone: tests and snapshots run beside a user's app.
    SingleInstance instance(QStringLiteral("velto-%1").arg(::getuid()));
    if (!isAutomated(arguments) && !instance.claim()) {
        if (instance.handOver(fileArguments(arguments))) {
            return 0;
        }
        // The running instance did not answer; carry on as an instance of our own.
    }

    AppModel& app = AppModel::shared();
    Scenes scenes(app);
    AppDelegate delegate(app, scenes);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                     [&](const QStringList& files) {
                         qCInfo(Logging::category("App"), "Took %ld files from another launch",
                                long(files.size()));
                         if (files.isEmpty()) {
                             scenes.openWindow(QStringLiteral("welcome"));
                         }
                         delegate.openFiles(files);
                     });
    delegate.willFinishLaunching();
    fontConfiguration.join();
    scenes.openWindow(QStringLiteral("welcome"));
    delegate.didFinishLaunching();
    delegate.openFiles(fileArguments(arguments));
    // `scripts/run --sample`: the bundled sample database in its own window.
    if (arguments.contains(QStringLiteral("--sample"))) {
        app.openSampleDatabase();
    }
    return QApplication::exec();
}
