/*
 * Sends one ShowItems call over D-Bus and runs the fallback only if that can't be done. Both
 * failure paths, no connection and an error reply, reach the fallback from the event loop, never
 * from inside showItem().
 */
#include "platform/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace velto::FileManager {

void showItem(const QString& path, std::function<void()> fallback, QDBusConnection bus) {
    if (!bus.isConnected()) {
        // Later, like a failed call, so callers see one behaviour.
        QTimer::singleShot(0, [fallback = std::move(fallback)] {
            if (fallback) {
                fallback();
            }
        });
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kService), QStringLiteral("ShowItems"));
    // The interface takes URIs, so a relative path is made absolute first and special characters
    // are escaped: "a b.sql" ends in "a%20b.sql".
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
                         const bool failed = w->isError();
                         // Nothing else owns the watcher. Deletion is deferred because this code
                         // runs inside the watcher's own signal.
                         w->deleteLater();
                         if (failed && fallback) {
                             fallback();
                         }
                     });
}

} // namespace velto::FileManager
