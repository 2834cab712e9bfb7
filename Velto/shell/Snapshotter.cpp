/*
 * Renders the application's windows to PNG files once, a set delay after start, and reports the
 * paths on standard output. The list of windows is asked for when the timer fires, so windows
 * opened during the delay are included. The timer needs a running event loop.
 */
#include "Velto/shell/Snapshotter.h"

#include "Velto/app/LaunchOptions.h"
#include "platform/FileNames.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace velto::Snapshotter {

namespace {

const QLoggingCategory& lcSnapshot() {
    return Logging::category("Snapshot");
}

} // namespace

QString fileName(int index, const QString& title) {
    // The index goes in front either way, so windows with equal titles get different names; an
    // untitled window at index 3 becomes "3-window-3".
    const QString name = title.isEmpty() ? QStringLiteral("window-%1").arg(index) : title;
    return FileNames::safeFileName(QString::number(index) + u'-' + name, QStringLiteral(".png"));
}

QStringList capture(const QList<QWidget*>& windows, const QString& folder) {
    qsizetype visible = 0;
    for (QWidget* window : windows) {
        // A null entry counts as not visible here and is skipped below.
        visible += window && window->isVisible();
    }
    qCInfo(lcSnapshot(), "Capturing %ld windows (%ld visible)", long(windows.size()),
           long(visible));
    // A failure here shows as failed writes below.
    QDir().mkpath(folder);
    QStringList written;
    for (qsizetype index = 0; index < windows.size(); ++index) {
        QWidget* window = windows[index];
        if (!window || !window->isVisible() || window->frameGeometry().width() <= 50) {
            continue;
        }
        // Renders the widget itself rather than copying the screen, so a covered window still
        // comes out whole.
        const QPixmap picture = window->grab();
        if (picture.isNull()) {
            continue;
        }
        const QString path = QDir(folder).filePath(fileName(int(index), window->windowTitle()));
        QFile file(path);
        // Saving is tried once the file is open, and Truncate replaces a picture of the same name.
        // A failure leaves the path out of the answer.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !picture.toImage().convertToFormat(QImage::Format_RGBA8888).save(&file, "PNG")) {
            qCWarning(lcSnapshot(), "Snapshot failed: %s", qUtf8Printable(file.errorString()));
            continue;
        }
        qCInfo(lcSnapshot(), "Snapshot %s", qUtf8Printable(path));
        written << path;
    }
    return written;
}

void start(const LaunchOptions& options, std::function<QList<QWidget*>()> windows,
           std::function<void()> exit) {
    if (!options.snapshotDirectory) {
        return;
    }
    const QString folder = *options.snapshotDirectory;
    const bool quit = options.snapshotExit;
    // Seconds to milliseconds, 1.5 becoming 1500; a negative delay counts as 0, which still waits
    // for the event loop.
    const int delayMs = int(std::max(0.0, options.snapshotDelay) * 1000);
    // Everything is captured by value because the callback runs after start has returned, when the
    // options may be gone.
    QTimer::singleShot(delayMs,
                       [folder, quit, windows = std::move(windows), exit = std::move(exit)] {
                           for (const QString& path : capture(windows(), folder)) {
                               std::printf("snapshot: %s\n", qPrintable(path));
                           }
                           // Piped output is buffered, so the lines are pushed out before exit can
                           // end the process.
                           std::fflush(stdout);
                           if (quit && exit) {
                               exit();
                           }
                       });
}

} // namespace velto::Snapshotter
