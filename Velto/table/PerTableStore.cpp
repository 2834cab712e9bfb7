#include "Velto/table/PerTableStore.h"

#include "platform/AppPaths.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velto {

namespace {

// A store file is a small object of layouts or filter lists; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
constexpr int kWriteDelayMs = 1000;

const QLoggingCategory& lcBrowser() {
    return Logging::category("Browser");
}

} // namespace

PerTableStore::PerTableStore(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)) {}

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
            m_unreadable.insert(profileID);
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
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, [this, profileID] {
        m_pendingWrites.remove(profileID);
        write(profileID);
    });
    m_pendingWrites.insert(profileID, timer); // replaces (and so stops) the pending one
    timer->start(kWriteDelayMs);
}

void PerTableStore::flush() {
    const QList<QUuid> pending = m_pendingWrites.keys();
    m_pendingWrites.clear();
    for (const QUuid& profileID : pending) {
        write(profileID);
    }
}

void PerTableStore::write(const QUuid& profileID) {
    const QString path = pathOf(profileID);
    if (m_notRegular.contains(profileID)) {
        // A FIFO or device in the file's place is not ours to move or replace.
        qCWarning(lcBrowser()) << "A per-table file is no regular file; nothing is written";
        return;
    }
    QDir().mkpath(m_directory);
    if (m_unreadable.remove(profileID) && QFileInfo::exists(path)) {
        const QFileInfo info(path);
        const QString base = info.dir().filePath(QStringLiteral("unreadable-") + info.fileName());
        QString target = base;
        for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
            target = base + u'-' + QString::number(n);
        }
        if (!QFile::rename(path, target)) {
            // Writing now would lose the file's contents: keep it and write nothing.
            qCWarning(lcBrowser()) << "Couldn't set an undecodable per-table file aside";
            m_unreadable.insert(profileID);
            return;
        }
    }
    QSaveFile file(path);
    const std::string text = m_cache.value(profileID, nlohmann::json::object()).dump(2);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        qCWarning(lcBrowser()) << "Couldn't write a per-table file:" << file.errorString();
    }
}

} // namespace velto
