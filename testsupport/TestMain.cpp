// main() of every test program: a Qt application object on the main thread, and
// the test servers' variables from .test-servers.env when the shell did not set them.

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#ifdef VELTO_TEST_GUI
#include "VeltoUI/controls/ComboBoxAccessible.h"
#include "VeltoUI/controls/ItemViewAccessible.h"
#include "VeltoUI/controls/PopupAccessible.h"
#include "VeltoUI/controls/SeparatorAccessible.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFit.h"
#include "VeltoUI/style/WheelGuard.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
using TestApplication = QApplication;

namespace {

// The platform's style, drawing disabled text as the program's own style does (AppStyle):
// without Fusion's light etch, which read brighter than enabled text in the dark appearance
// and which the readers' check counts against a menu's disabled items.
class EtchlessStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        return hint == SH_EtchDisabledText ? 0 : QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

namespace {

void loadServerEnvironment() {
    QFile file(QStringLiteral(VELTO_SOURCE_DIR "/.test-servers.env"));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (line.startsWith("export ")) {
            line = line.mid(7);
        }
        const int eq = line.indexOf('=');
        if (line.isEmpty() || line.startsWith('#') || eq <= 0) {
            continue;
        }
        QByteArray value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) {
            value = value.mid(1, value.size() - 2);
        }
        // Variables already in the environment win.
        setenv(line.left(eq).constData(), value.constData(), 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    loadServerEnvironment();
    // The stores the app shares (edit drafts, layouts, recent filters) write into the
    // application folder, and the defaults (tip counts among them) and Qt's own settings into
    // the config folder: a test must never reach the user's own, nor what an earlier test
    // program left there.
    const QTemporaryDir dataHome;
    setenv("XDG_DATA_HOME",
           QFile::encodeName(dataHome.path() + QStringLiteral("/data")).constData(), 1);
    setenv("XDG_CONFIG_HOME",
           QFile::encodeName(dataHome.path() + QStringLiteral("/config")).constData(), 1);
#ifdef VELTO_TEST_GUI
    // Widget tests draw offscreen unless the caller chose a platform (Xvfb runs pick xcb);
    // test discovery runs without CTest's environment, so this cannot be left to it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
#ifdef VELTO_TEST_GUI
    QApplication::setStyle(new EtchlessStyle(QStyleFactory::create(QApplication::style()->name())));
    QApplication::setPalette(velto::Palette::readableText(QApplication::palette()));
    // What assistive technology reads of views is what the app serves it (main.cpp).
    velto::ItemViewAccessible::install();
    velto::ComboBoxAccessible::install();
    velto::SeparatorAccessible::install();
    velto::PopupAccessible::install();
    // The wheel scrolls forms in every window, as in the program.
    velto::WheelGuard::install();
    // Dialogs open within their screens, as in the program.
    velto::SheetFit::install();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // What a test left in flight (a coroutine's resumption queued here by a connection's
    // thread, a cancel on a pool thread) ends before the leak check counts what is left.
    QAbstractEventDispatcher* events = QThread::currentThread()->eventDispatcher();
    const QDeadlineTimer deadline(2000);
    int idleRounds = 0;
    while (idleRounds < 3 && !deadline.hasExpired()) {
        const bool poolDone = QThreadPool::globalInstance()->waitForDone(10);
        const bool handled = events && events->processEvents(QEventLoop::AllEvents);
        idleRounds = poolDone && !handled ? idleRounds + 1 : 0;
        if (idleRounds > 0) {
            QThread::msleep(5);
        }
    }
    return status;
}
