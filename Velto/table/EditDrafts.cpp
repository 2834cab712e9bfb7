/*
 * Keeps unsaved table edits per key in a memory cache, backed by one JSON file for each key. The
 * first use of a key loads its file; save and remove change the cache and start a delayed write,
 * which flush carries out at once. Ids that were saved or taken are held, so take doesn't hand the
 * same entry out twice. A key is blocked when its file can't be read as drafts and can't be moved
 * aside either, or isn't a regular file; its edits then live in memory only, until forget.
 */
#include "Velto/table/EditDrafts.h"

#include "VeltoCore/jsonfields/JSONFields.h"
#include "VeltoCore/tablequery/FilterPreset.h"
#include "platform/AppPaths.h"
#include "platform/BootTimer.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velto {

namespace {

// A drafts file is a list of a few tabs' edits; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

const QLoggingCategory& lcBrowser() {
    return Logging::category("Browser");
}

using detail::utf8;

using detail::dateText;

// Only the internet date-time form in whole seconds: 2025-03-01T09:30:00Z.
QDateTime parseDate(const nlohmann::json& value) {
    const std::optional<QDateTime> date =
        detail::internetDate(QString::fromStdString(value.get<std::string>()));
    // Thrown as a JSON error so that a bad date fails the decoding just like a missing field does.
    if (!date) {
        throw nlohmann::json::other_error::create(501, "invalid date", nullptr);
    }
    return *date;
}

nlohmann::json entryToJSON(const EditDrafts::Entry& entry) {
    nlohmann::json object{
        {"id", detail::uuidText(entry.id)},
        {"schema", utf8(entry.schema)},
        {"table", utf8(entry.table)},
        {"savedAt", dateText(entry.savedAt)},
        {"filters", filtersToJSON(entry.filters)},
        {"matchAll", entry.matchAll},
        {"sort", sortToJSON(entry.sort)},
        {"offset", entry.offset},
        {"draft", entry.draft},
    };
    // The key is left out when there is no raw condition; the reader takes an absent key and a
    // null alike.
    if (entry.rawWhere) {
        object["rawWhere"] = utf8(*entry.rawWhere);
    }
    return object;
}

// Throws on the first field that doesn't fit. One bad entry therefore fails the whole file, which
// cached() then sets aside instead of loading in part.
EditDrafts::Entry entryFromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(302, "an entry is no object", nullptr);
    }
    EditDrafts::Entry entry;
    entry.id = QUuid::fromString(QString::fromStdString(object.at("id").get<std::string>()));
    // QUuid::fromString gives a null id for malformed text. Entries are keyed by id, so several
    // such entries would overwrite one another.
    if (entry.id.isNull()) {
        throw nlohmann::json::other_error::create(501, "invalid id", nullptr);
    }
    entry.schema = QString::fromStdString(object.at("schema").get<std::string>());
    entry.table = QString::fromStdString(object.at("table").get<std::string>());
    entry.savedAt = parseDate(object.at("savedAt"));
    entry.filters = filtersFromJSON(object.at("filters"));
    const nlohmann::json& matchAll = object.at("matchAll");
    if (!matchAll.is_boolean()) {
        throw nlohmann::json::type_error::create(302, "matchAll is no boolean", nullptr);
    }
    entry.matchAll = matchAll.get<bool>();
    if (object.contains("rawWhere") && !object.at("rawWhere").is_null()) {
        entry.rawWhere = QString::fromStdString(object.at("rawWhere").get<std::string>());
    }
    entry.sort = sortFromJSON(object.at("sort"));
    const nlohmann::json& offset = object.at("offset");
    // Checked first because get<int64_t>() would silently turn 1.5 into 1.
    if (!offset.is_number_integer()) {
        throw nlohmann::json::type_error::create(302, "offset is no integer", nullptr);
    }
    entry.offset = offset.get<int64_t>();
    entry.draft = object.at("draft").get<ChangeDraft>();
    return entry;
}

} // namespace

EditDrafts::EditDrafts(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)) {}

EditDrafts::~EditDrafts() = default;

// Built on the first call. The quit hook is connected only if the application object exists by
// then.
EditDrafts& EditDrafts::shared() {
    static EditDrafts* store = [] {
        auto* made =
            new EditDrafts(QDir(AppPaths::supportDirectory()).filePath(QStringLiteral("edits")));
        // Lives as long as the process; a quit that skips the delegate still writes.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &EditDrafts::flush);
        }
        return made;
    }();
    return *store;
}

QString EditDrafts::fileURL(const QUuid& key) const {
    return QDir(m_directory)
        .filePath(key.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json"));
}

// Entries come from a hash in no fixed order, so they are sorted oldest first. dump() throws on
// text that isn't valid UTF-8, which write() catches.
QByteArray EditDrafts::encode(QList<Entry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.savedAt < b.savedAt; });
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : entries) {
        list.push_back(entryToJSON(entry));
    }
    return QByteArray::fromStdString(list.dump());
}

QList<EditDrafts::Entry> EditDrafts::decode(const QByteArray& bytes) {
    const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (!document.is_array()) {
        throw nlohmann::json::type_error::create(302, "not an array", nullptr);
    }
    QList<Entry> entries;
    for (const nlohmann::json& item : document) {
        entries.append(entryFromJSON(item));
    }
    return entries;
}

// Loads a key once and returns a reference into m_cache. Use it before anything else changes the
// cache, since inserting another key may move it.
QHash<QUuid, EditDrafts::Entry>& EditDrafts::cached(const QUuid& key) {
    auto found = m_cache.find(key);
    if (found != m_cache.end()) {
        return *found;
    }
    QHash<QUuid, Entry> map;
    const QString path = fileURL(key);
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    if (read.outcome == LocalFile::Outcome::notRegular) {
        // A FIFO or device in the file's place is not ours to move or replace.
        m_blocked.insert(key);
    } else if (read.outcome != LocalFile::Outcome::missing) {
        // Stays empty both when the read failed and when decoding threw; either way the file is
        // moved aside below.
        std::optional<QList<Entry>> decoded;
        if (read.outcome == LocalFile::Outcome::ok) {
            try {
                decoded = decode(read.bytes);
            } catch (const std::exception&) {
            }
        }
        if (decoded) {
            // An entry saved exactly at the cut-off is dropped too. Expired entries leave the file
            // only when the key is next written.
            const QDateTime cutOff = QDateTime::currentDateTimeUtc().addSecs(-kMaxAge.count());
            for (const Entry& entry : *decoded) {
                if (entry.savedAt > cutOff) {
                    map.insert(entry.id, entry);
                }
            }
        } else {
            // QFile::rename doesn't overwrite, so a name already taken within the same second
            // counts as a failure and blocks the key.
            const QString aside =
                QDir(m_directory)
                    .filePath(key.toString(QUuid::WithoutBraces).toUpper() +
                              QStringLiteral(".unreadable-") +
                              QString::number(QDateTime::currentSecsSinceEpoch()) +
                              QStringLiteral(".json"));
            if (!QFile::rename(path, aside)) {
                // Writing later would replace the file and lose what it holds.
                qCWarning(lcBrowser()) << "Couldn't set an unreadable edit-drafts file aside";
                m_blocked.insert(key);
            }
        }
    }
    // Stored even when empty, so a missing or unreadable file isn't looked up again on each call.
    return *m_cache.insert(key, std::move(map));
}

QHash<QUuid, EditDrafts::Entry> EditDrafts::entries(const QUuid& key) {
    return cached(key);
}

// Saving also holds the id: the entry belongs to whoever is editing it, and take() must not offer
// it to another caller. An entry with the same id is replaced.
void EditDrafts::save(const Entry& entry, const QUuid& key) {
    m_held.insert(entry.id);
    cached(key).insert(entry.id, entry);
    scheduleWrite(key);
}

void EditDrafts::remove(const QUuid& id, const QUuid& key) {
    m_held.remove(id);
    // Removing an unknown id changes nothing, so no write is started.
    if (cached(key).remove(id) > 0) {
        scheduleWrite(key);
    }
}

// Picks the latest entry for the table that nobody holds: if the one from 10:00 is held, the one
// from 09:00 is returned. The entry stays in the cache and file until remove(), and holds live in
// memory only, so a new process can offer it again.
std::optional<EditDrafts::Entry> EditDrafts::take(const QUuid& key, const QString& schema,
                                                  const QString& table) {
    const Entry* newest = nullptr;
    for (const Entry& entry : cached(key)) {
        if (entry.schema == schema && entry.table == table && !m_held.contains(entry.id) &&
            (!newest || entry.savedAt > newest->savedAt)) {
            newest = &entry;
        }
    }
    if (!newest) {
        return std::nullopt;
    }
    m_held.insert(newest->id);
    return *newest;
}

// Each call starts the delay afresh, so a burst of edits ends in one write of the cache as it
// stands then.
void EditDrafts::scheduleWrite(const QUuid& key) {
    auto timer = std::make_shared<BootTimer>();
    connect(timer.get(), &BootTimer::timeout, this, [this, key] {
        // Copied out first: removing the entry destroys the timer that is calling.
        const auto keep = m_pendingWrites.take(key);
        write(key);
    });
    m_pendingWrites.insert(key, timer); // replaces (and so stops) the pending one
    timer->start(kWriteDelay);
}

void EditDrafts::flush() {
    // The keys are copied before clearing, which destroys the timers so that none writes a second
    // time.
    const QList<QUuid> pending = m_pendingWrites.keys();
    m_pendingWrites.clear();
    for (const QUuid& key : pending) {
        write(key);
    }
}

void EditDrafts::write(const QUuid& key) {
    // Asked at write time, not when the edit was saved. Without a predicate, each key may be
    // written.
    if (m_keepsOnDisk && !m_keepsOnDisk(key)) {
        return;
    }
    const auto found = m_cache.constFind(key);
    if (found == m_cache.constEnd() || m_blocked.contains(key)) {
        return;
    }
    const QString path = fileURL(key);
    // No drafts means no file, rather than a file with an empty list.
    if (found->isEmpty()) {
        QFile::remove(path);
        return;
    }
    // A failure is only logged. The edits remain in the cache, and the next scheduled write tries
    // again.
    try {
        AppPaths::writePrivateFile(path, encode(found->values()));
    } catch (const std::exception& error) {
        qCWarning(lcBrowser()) << "Couldn't write an edit-drafts file:" << error.what();
    }
}

// The pending write goes first; left running, it could act on the key after its file was deleted.
void EditDrafts::forget(const QUuid& key) {
    m_pendingWrites.remove(key);
    const auto found = m_cache.constFind(key);
    if (found != m_cache.constEnd()) {
        // Holds are released before the cache entry goes, because the ids are known only from
        // there.
        for (const QUuid& id : found->keys()) {
            m_held.remove(id);
        }
        m_cache.erase(found);
    }
    m_blocked.remove(key);
    // isFile() follows links, so a link to a missing target is caught by isSymLink(). Removing a
    // link leaves its target in place.
    const QFileInfo info(fileURL(key));
    // A FIFO or device there is not ours.
    if (info.isFile() || info.isSymLink()) {
        QFile::remove(info.filePath());
    }
}

} // namespace velto
