#include "Velto/shell/Snapshotter.h"

#include "Velto/app/LaunchOptions.h"
#include "platform/Logging.h"

#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace velto::Snapshotter {

QStringList capture(const QList<QWidget*>& windows, const QString& folder) {
    QDir().mkpath(folder);
    QStringList written;
    int index = 0;
    for (QWidget* window : windows) {
        if (!window || !window->isVisible()) {
            continue;
        }
        ++index;
        QString name =
            window->objectName().isEmpty() ? QStringLiteral("window") : window->objectName();
        const QString path =
            QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(index).arg(name));
        if (window->grab().save(path, "PNG")) {
            written << path;
        }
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
    const int delayMs = int(std::max(0.0, options.snapshotDelay) * 1000);
    QTimer::singleShot(delayMs,
                       [folder, quit, windows = std::move(windows), exit = std::move(exit)] {
                           for (const QString& path : capture(windows(), folder)) {
                               std::printf("snapshot: %s\n", qPrintable(path));
                           }
                           std::fflush(stdout);
                           if (quit && exit) {
                               exit();
                           }
                       });
}

} // namespace velto::Snapshotter
