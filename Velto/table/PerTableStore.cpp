#include "Velto/table/PerTableStore.h"

#include "platform/AppPaths.h"
#include "platform/BootTimer.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace velto {

namespace {

// A store file is a small object of layouts or filter lists; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

const QLoggingCategory& lcBrowser() {
    return Logging::category("Browser");
}

} // namespace

PerTableStore::PerTableStore(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)),
      m_unreadable(std::make_shared<Unreadable>()) {}

PerTableStore::~PerTableStore() {
    flush();
}

PerTableStore& PerTableStore::layouts() {
    static PerTableStore* store = [] {
        auto* made = new PerTableStore(
            QDir(AppPaths::supportDirectory()).filePath(QStringLiteral("layouts")));
        // The shared store lives as long as the process: its last changes are written at quit.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &PerTableStore::flush);
        }
        return made;
    }();
    return *store;
}

QString PerTableStore::pathOf(const QUuid& profileID) const {
    return QDir(m_directory)
        .filePath(profileID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json"));
}

nlohmann::json& PerTableStore::entries(const QUuid& profileID) {
    auto cached = m_cache.find(profileID);
    if (cached != m_cache.end()) {
        return *cached;
    }
    nlohmann::json object = nlohmann::json::object();
    const LocalFile::Read read = LocalFile::read(pathOf(profileID), kMaxFileBytes);
    if (read.outcome == LocalFile::Outcome::notRegular) {
        m_notRegular.insert(profileID);
    } else if (read.outcome != LocalFile::Outcome::missing) {
        bool decoded = false;
        if (read.outcome == LocalFile::Outcome::ok) {
            nlohmann::json parsed = nlohmann::json::parse(
                read.bytes.constData(), read.bytes.constData() + read.bytes.size(), nullptr, false);
            if (parsed.is_object()) {
                object = std::move(parsed);
                decoded = true;
            }
        }
        if (!decoded) {
            QMutexLocker lock(&m_unreadable->mutex);
            m_unreadable->profiles.insert(profileID);
        }
    }
    // An empty object is cached too, so a missing file is not looked for again.
    return *m_cache.insert(profileID, std::move(object));
}

std::optional<nlohmann::json> PerTableStore::value(const QUuid& profileID,
                                                   const QString& tableKey) {
    const nlohmann::json& object = entries(profileID);
    const auto it = object.find(tableKey.toStdString());
    if (it == object.end()) {
        return std::nullopt;
    }
    return *it;
}

void PerTableStore::setValue(const QUuid& profileID, const QString& tableKey,
                             std::optional<nlohmann::json> value) {
    nlohmann::json& object = entries(profileID);
    if (value) {
        object[tableKey.toStdString()] = std::move(*value);
    } else {
        object.erase(tableKey.toStdString());
    }
    ++m_revision;
    emit revisionChanged();
    auto timer = std::make_shared<BootTimer>();
    connect(timer.get(), &BootTimer::timeout, this, [this, profileID] {
        // Taken out first: dropping it here would destroy the timer that is calling.
        const auto keep = m_pendingWrites.take(profileID);
        write(profileID);
    });
    m_pendingWrites.insert(profileID, timer); // replaces (and so stops) the pending one
    timer->start(kWriteDelay);
}

void PerTableStore::forget(const QUuid& profileID) {
    m_pendingWrites.remove(profileID);
    m_cache.remove(profileID);
    {
        QMutexLocker lock(&m_unreadable->mutex);
        m_unreadable->profiles.remove(profileID);
    }
    m_notRegular.remove(profileID);
    // A write still queued would bring the file back after its removal.
    FileWriteQueue::shared().flush(pathOf(profileID));
    const QFileInfo info(pathOf(profileID));
    // A FIFO or device there is not ours.
    if (info.isFile() || info.isSymLink()) {
        QFile::remove(info.filePath());
    }
}

void PerTableStore::flush() {
    const QList<QUuid> pending = m_pendingWrites.keys();
    m_pendingWrites.clear();
    for (const QUuid& profileID : pending) {
        write(profileID);
    }
    for (const QUuid& profileID : pending) {
        FileWriteQueue::shared().flush(pathOf(profileID));
    }
}

void PerTableStore::write(const QUuid& profileID) {
    if (m_keepsOnDisk && !m_keepsOnDisk(profileID)) {
        return;
    }
    if (m_notRegular.contains(profileID)) {
        // A FIFO or device in the file's place is not ours to move or replace.
        qCWarning(lcBrowser()) << "A per-table file is no regular file; nothing is written";
        return;
    }
    const nlohmann::json object = m_cache.value(profileID, nlohmann::json::object());
    // An empty object removes the file.
    QByteArray bytes = object.empty() ? QByteArray() : QByteArray::fromStdString(object.dump(2));
    // The folder's create, the set-aside's rename and the file's create and rename waited on a
    // busy disk: they run on the queue's thread, in the order asked, the newest contents last.
    FileWriteQueue::shared().enqueue(pathOf(profileID), [directory = m_directory,
                                                         path = pathOf(profileID), profileID,
                                                         unreadable = m_unreadable,
                                                         bytes = std::move(bytes)] {
        try {
            AppPaths::createPrivateDirectory(directory);
        } catch (const std::exception& error) {
            qCWarning(lcBrowser()) << "Couldn't make the per-table folder:" << error.what();
            return;
        }
        {
            QMutexLocker lock(&unreadable->mutex);
            if (unreadable->profiles.contains(profileID) && QFileInfo::exists(path)) {
                const QFileInfo info(path);
                const QString base =
                    info.dir().filePath(QStringLiteral("unreadable-") + info.fileName());
                QString target = base;
                for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
                    target = base + u'-' + QString::number(n);
                }
                if (!QFile::rename(path, target)) {
                    // Writing now would lose the file's contents: keep it and write
                    // nothing; the next write tries again.
                    qCWarning(lcBrowser()) << "Couldn't set an undecodable per-table file aside";
                    return;
                }
            }
            unreadable->profiles.remove(profileID);
        }
        if (bytes.isEmpty()) {
            QFile::remove(path);
            return;
        }
        try {
            AppPaths::writePrivateFile(path, bytes);
        } catch (const std::exception& error) {
            qCWarning(lcBrowser()) << "Couldn't write a per-table file:" << error.what();
        }
    });
}

} // namespace velto
