/*
 * Pairs each backup's partial file with a JSON record on disk, so that a later process can tidy up
 * after one that died. reserve makes the file, then the record, and lists the record in g_live;
 * release undoes the listing and the record; sweep handles the records that g_live doesn't hold.
 * g_lock guards g_folder and g_live, and it also ties a record's presence on disk to its entry in
 * g_live.
 */
#include "VeltoCore/tools/UnfinishedBackups.h"

#include "ClientCore/PGError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace velto::UnfinishedBackups {

namespace {

std::mutex g_lock;
std::optional<QString> g_folder;
QStringList g_live; // records of this process's backups that still run

const QLatin1String kPartialMark(".velto-partial-");
// Records are small; anything bigger isn't ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

PGError writeError(const QString& folder, const QString& reason) {
    PGError error;
    error.kind = PGError::Kind::internal;
    error.setMessage(QStringLiteral("Couldn’t write in “%1”: %2").arg(folder, reason));
    return error;
}

// The partial file a record names, when it is still there and may be removed: a regular
// file (a link is judged as the link, never followed) of the partial name beside the chosen
// file. A record that was changed can't make the sweep remove anything else.
bool removable(const QString& partial, const QString& destination) {
    const QFileInfo partialInfo(partial);
    const QFileInfo destinationInfo(destination);
    // A relative path would be resolved against the working directory, so it is refused before the
    // folders are compared.
    if (!partialInfo.isAbsolute() || partialInfo.absolutePath() != destinationInfo.absolutePath() ||
        !isPartialName(partialInfo.fileName(), destinationInfo.fileName())) {
        return false;
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(partial).constData(), &st) != 0) {
        return false;
    }
    // The file must also belong to the user this process acts as.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

void setFolder(std::optional<QString> folder) {
    std::lock_guard lock(g_lock);
    g_folder = std::move(folder);
}

std::optional<QString> folder() {
    std::lock_guard lock(g_lock);
    return g_folder;
}

bool isPartialName(const QString& fileName, const QString& destinationName) {
    const QString prefix = QLatin1Char('.') + destinationName + kPartialMark;
    // The 6 stands for the characters that replace "XXXXXX" in reserve's template. For "P.dump"
    // the name is ".P.dump.velto-partial-" and exactly six more, whatever they are.
    return fileName.size() == prefix.size() + 6 && fileName.startsWith(prefix);
}

Reservation reserve(const QString& destination) {
    const QFileInfo target(destination);
    Reservation reservation;
    {
        QTemporaryFile partial(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                               kPartialMark + QStringLiteral("XXXXXX"));
        // The end of this block closes the file but must leave it on disk, since the name is
        // handed to the caller.
        partial.setAutoRemove(false);
        if (!partial.open()) {
            throw writeError(target.absolutePath(), partial.errorString());
        }
        reservation.partial = partial.fileName();
    }
    const std::optional<QString> records = folder();
    if (!records || !QDir().mkpath(*records)) {
        return reservation;
    }
    nlohmann::json record;
    record["destination"] = target.absoluteFilePath().toStdString();
    record["partial"] = reservation.partial.toStdString();
    // UTC in this fixed-width form sorts as text in order of time, which sweep relies on.
    record["started"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    const QString path = QDir(*records).filePath(
        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
    QSaveFile file(path);
    const std::string text = record.dump(2);
    // Held from the commit until the path is in g_live. Otherwise a sweep in between would find a
    // record it takes for a dead backup's and remove the partial file of a running one.
    std::lock_guard lock(g_lock);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit()) {
        reservation.record = path;
        g_live << path;
    }
    return reservation;
}

void release(const Reservation& reservation) {
    if (reservation.record) {
        std::lock_guard lock(g_lock);
        // Both steps happen under one lock, so sweep can't find the record unlisted but still on
        // disk.
        g_live.removeAll(*reservation.record);
        QFile::remove(*reservation.record);
    }
}

QStringList sweep() {
    const std::optional<QString> records = folder();
    if (!records) {
        return {};
    }
    struct Found {
        QString started;
        QString destination;
    };
    std::vector<Found> found;
    const QStringList names = QDir(*records).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString& name : names) {
        const QString path = QDir(*records).filePath(name);
        {
            std::lock_guard lock(g_lock);
            if (g_live.contains(path)) {
                continue; // a backup of this launch, still running
            }
        }
        QFile file(path);
        // A record released since the folder was listed fails to open here and reports nothing. An
        // unreadable or oversized one skips the parsing but is still removed below.
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxRecordBytes) {
            const nlohmann::json record =
                nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
            if (record.is_object() && record.value("destination", nlohmann::json()).is_string() &&
                record.value("partial", nlohmann::json()).is_string()) {
                const QString destination =
                    QString::fromStdString(record["destination"].get<std::string>());
                const QString partial =
                    QString::fromStdString(record["partial"].get<std::string>());
                const nlohmann::json started = record.value("started", nlohmann::json());
                // The destination is reported even when the partial file is gone or may not be
                // removed: the backup still didn't finish.
                if (removable(partial, destination)) {
                    QFile::remove(partial);
                }
                found.push_back({started.is_string()
                                     ? QString::fromStdString(started.get<std::string>())
                                     : QString(),
                                 destination});
            }
        }
        file.close();
        QFile::remove(path);
    }
    // A record without a start time has an empty string here and sorts before the dated ones.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.started < b.started; });
    QStringList destinations;
    for (const Found& f : found) {
        // Two unfinished backups to one file are named once, at the place of the older.
        if (!destinations.contains(f.destination)) {
            destinations << f.destination;
        }
    }
    return destinations;
}

} // namespace velto::UnfinishedBackups
