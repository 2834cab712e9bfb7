#include "VeltoCore/savedqueries/SavedQueries.h"

#include "VeltoCore/savedqueries/SavedQueryChanges.h"

#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

namespace velto::SavedQueries {

namespace {

// A hand-edited or foreign file may hold anything; more than this is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

QString dateText(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseDate(const std::string& text) {
    QDateTime date = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!date.isValid()) {
        throw nlohmann::json::other_error::create(501, "invalid date", nullptr);
    }
    return date.toUTC();
}

void setAside(const QString& path) {
    const QFileInfo info(path);
    const QString aside = info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".corrupt-") +
        QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".json"));
    QFile::rename(path, aside);
}

// A save whose future waits for its write, or for a newer one that took its place.
struct Waiting {
    quint64 save = 0;
    std::shared_ptr<QPromise<void>> promise;
};

// What the process knows of each file (by path), shared with the pool threads that read and
// write them. Never destroyed: a pool thread may still be writing while statics go.
struct Store {
    QMutex mutex;
    QHash<QString, QList<Query>> kept;
    QHash<QString, quint64> saves; ///< raised by every save of the path
    QHash<QString, QList<Waiting>> waiting;
    QSet<QString> loading;
};

Store& theStore() {
    static Store* store = new Store;
    return *store;
}

struct Read {
    QList<Query> queries;
    bool unreadable = false; ///< to be set aside
};

Read readFile(const QString& path) {
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    if (read.outcome == LocalFile::Outcome::tooLarge) {
        return {{}, true};
    }
    if (read.outcome != LocalFile::Outcome::ok) {
        return {};
    }
    const QByteArray& bytes = read.bytes;
    try {
        const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
        Read decoded;
        for (const nlohmann::json& item : document.at("queries")) {
            Query query;
            query.id = QUuid::fromString(QString::fromStdString(item.at("id").get<std::string>()));
            if (query.id.isNull()) {
                throw nlohmann::json::other_error::create(501, "invalid id", nullptr);
            }
            query.name = QString::fromStdString(item.at("name").get<std::string>());
            query.sql = QString::fromStdString(item.at("sql").get<std::string>());
            query.createdAt = parseDate(item.at("createdAt").get<std::string>());
            query.updatedAt = parseDate(item.at("updatedAt").get<std::string>());
            decoded.queries.append(query);
        }
        return decoded;
    } catch (const nlohmann::json::exception&) {
        return {{}, true};
    }
}

// Keeps what was read unless a save of the path came since `saves` was taken; true when kept.
bool keep(const QString& path, const Read& read, quint64 saves) {
    Store& store = theStore();
    const QMutexLocker lock(&store.mutex);
    if (store.kept.contains(path) || store.saves.value(path) != saves) {
        return false;
    }
    // Under the lock: a save waits for it, so its new file is never the one set aside.
    if (read.unreadable) {
        setAside(path);
    }
    store.kept.insert(path, read.queries);
    return true;
}

QByteArray encode(const QList<Query>& list) {
    nlohmann::json items = nlohmann::json::array();
    for (const Query& query : list) {
        items.push_back({{"id", query.id.toString(QUuid::WithoutBraces).toStdString()},
                         {"name", query.name.toStdString()},
                         {"sql", query.sql.toStdString()},
                         {"createdAt", dateText(query.createdAt).toStdString()},
                         {"updatedAt", dateText(query.updatedAt).toStdString()}});
    }
    const nlohmann::json document = {{"version", 1}, {"queries", items}};
    // Invalid UTF-16 in a text is replaced rather than failing the whole write.
    return QByteArray::fromStdString(
        document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// On the write queue's thread: writes the list of save number `saves`, then finishes the
// futures of that save and of the older ones whose writes it replaced.
void write(const QString& path, const QList<Query>& list, quint64 saves) {
    std::exception_ptr failure;
    try {
        AppPaths::writePrivateFile(path, encode(list));
    } catch (const AppFolderError&) {
        // The callers tell it: the future carries it to them.
        failure = std::current_exception();
    } catch (const std::exception& error) {
        failure = std::make_exception_ptr(AppFolderError(error.what()));
    }
    QList<std::shared_ptr<QPromise<void>>> done;
    {
        Store& store = theStore();
        const QMutexLocker lock(&store.mutex);
        auto it = store.waiting.find(path);
        if (it != store.waiting.end()) {
            QList<Waiting>& waiting = *it;
            while (!waiting.isEmpty() && waiting.front().save <= saves) {
                done.append(waiting.takeFirst().promise);
            }
            if (waiting.isEmpty()) {
                store.waiting.erase(it);
            }
        }
    }
    for (const auto& promise : done) {
        if (failure) {
            promise->setException(failure);
        }
        promise->finish();
    }
}

} // namespace

QString fileURL(const QUuid& profileID) {
    return QDir(AppPaths::supportDirectory())
        .filePath(QStringLiteral("saved-queries/") + profileID.toString(QUuid::WithoutBraces) +
                  QStringLiteral(".json"));
}

QList<Query> queries(const QUuid& profileID) {
    const QString path = fileURL(profileID);
    Store& store = theStore();
    quint64 saves = 0;
    {
        const QMutexLocker lock(&store.mutex);
        const auto it = store.kept.constFind(path);
        if (it != store.kept.cend()) {
            return *it;
        }
        saves = store.saves.value(path);
    }
    const Read read = readFile(path);
    keep(path, read, saves);
    return read.queries;
}

std::optional<QList<Query>> kept(const QUuid& profileID) {
    Store& store = theStore();
    const QMutexLocker lock(&store.mutex);
    const auto it = store.kept.constFind(fileURL(profileID));
    if (it == store.kept.cend()) {
        return std::nullopt;
    }
    return *it;
}

void loadLater(const QUuid& profileID) {
    const QString path = fileURL(profileID);
    Store& store = theStore();
    // Made here, on the main thread, so that it lives there.
    SavedQueryChanges* changes = &SavedQueryChanges::shared();
    quint64 saves = 0;
    {
        const QMutexLocker lock(&store.mutex);
        if (store.kept.contains(path) || store.loading.contains(path)) {
            return;
        }
        store.loading.insert(path);
        saves = store.saves.value(path);
    }
    // Opening the file waited on a busy disk, and the first read comes as a window opens.
    QThreadPool::globalInstance()->start([path, profileID, saves, changes] {
        const Read read = readFile(path);
        const bool taken = keep(path, read, saves);
        {
            const QMutexLocker lock(&theStore().mutex);
            theStore().loading.remove(path);
        }
        if (taken) {
            QMetaObject::invokeMethod(
                changes, [changes, profileID] { emit changes->changed(profileID); },
                Qt::QueuedConnection);
        }
    });
}

QFuture<void> save(const QList<Query>& list, const QUuid& profileID) {
    const QString path = fileURL(profileID);
    Store& store = theStore();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> outcome = promise->future();
    quint64 saves = 0;
    {
        const QMutexLocker lock(&store.mutex);
        store.kept.insert(path, list);
        saves = ++store.saves[path];
        store.waiting[path].append({saves, promise});
    }
    // The folder's create, the temporary file's create, its rename and the sync waited on a
    // busy disk: a pool thread does them all, and encodes the list too.
    FileWriteQueue::shared().enqueue(path, [path, list, saves] { write(path, list, saves); });
    emit SavedQueryChanges::shared().changed(profileID);
    return outcome;
}

void flush(const QUuid& profileID) {
    FileWriteQueue::shared().flush(fileURL(profileID));
}

QString uniqueName(const QString& name, const QList<Query>& list,
                   const std::optional<QUuid>& excluding) {
    auto taken = [&](const QString& candidate) {
        for (const Query& query : list) {
            if (excluding && query.id == *excluding) {
                continue;
            }
            if (query.name.compare(candidate, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!taken(name)) {
        return name;
    }
    for (qint64 number = 2;; ++number) {
        const QString candidate = name + QLatin1Char(' ') + QString::number(number);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

QString uniqueName(const QString& name, const QUuid& profileID,
                   const std::optional<QUuid>& excluding) {
    return uniqueName(name, queries(profileID), excluding);
}

std::optional<QFuture<void>> update(const QUuid& id, const QUuid& profileID, const QString& sql,
                                    const std::optional<QString>& name) {
    QList<Query> list = queries(profileID);
    for (Query& query : list) {
        if (query.id != id) {
            continue;
        }
        query.sql = sql;
        if (name) {
            query.name = uniqueName(*name, list, id);
        }
        query.updatedAt = QDateTime::currentDateTimeUtc();
        return save(list, profileID);
    }
    return std::nullopt;
}

} // namespace velto::SavedQueries
