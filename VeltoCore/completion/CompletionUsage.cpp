/*
 * Counts acceptances in a two-level hash, profile key to usage key to number, filled from a JSON
 * file the first time count() or record() needs it. record() raises a number, trims an overgrown
 * profile and restarts the timer whose timeout runs persist(); flush() runs persist() early, on
 * application quit and on destruction. persist() rewrites the whole file from memory, so load()
 * has to come before any change, or the numbers already on disk would be lost.
 */
#include "VeltoCore/completion/CompletionUsage.h"

#include "platform/AppPaths.h"
#include "platform/BootTimer.h"
#include "platform/LocalFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <vector>

namespace velto {
namespace {

constexpr qsizetype pruneAbove = 400;
// The gap to the upper limit spaces out the sorting: the 401st key causes 101 removals, and the
// next prune comes only after 101 more new keys.
constexpr qsizetype keepAfterPrune = 300;
// A usage file holds at most profiles × 400 short keys; anything this large is not ours.
constexpr qint64 fileSizeLimit = 16 * 1024 * 1024;

} // namespace

CompletionUsage::CompletionUsage(QString path, std::chrono::milliseconds writeDelay,
                                 QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_writeDelay(writeDelay) {
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &CompletionUsage::flush);
    }
}

CompletionUsage::~CompletionUsage() {
    flush();
}

CompletionUsage& CompletionUsage::shared() {
    // Never deleted, so the destructor does not run for this store; its last counts depend on the
    // aboutToQuit connection, which needs the application object to exist at the first call.
    static CompletionUsage* usage = new CompletionUsage(
        QDir(AppPaths::supportDirectory()).filePath(QStringLiteral("completion-usage.json")));
    return *usage;
}

// Items of one kind whose labels differ only in case share a count.
QString CompletionUsage::usageKey(const CompletionItem& item) {
    return CompletionItem::kindName(item.kind) + QLatin1Char('|') + item.label.toLower();
}

QString CompletionUsage::profileKey(const QUuid& profileID) {
    return profileID.toString(QUuid::WithoutBraces).toUpper();
}

void CompletionUsage::load() {
    if (m_loaded) {
        return;
    }
    m_loaded = true; // before reading: a failed read is not repeated
    m_counts.clear();
    const LocalFile::Read read = LocalFile::read(m_path, fileSizeLimit);
    if (read.outcome != LocalFile::Outcome::ok) {
        return;
    }
    const QByteArray& data = read.bytes;
    // With exceptions turned off, malformed text gives a discarded value, which the object check
    // below turns away.
    const auto json = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (!json.is_object()) {
        return;
    }
    // Decoded into a local first, so a bad entry halfway through leaves m_counts empty rather than
    // partly filled.
    QHash<QString, QHash<QString, int>> decoded;
    for (const auto& [profile, keys] : json.items()) {
        if (!keys.is_object()) {
            return;
        }
        QHash<QString, int> counts;
        for (const auto& [key, value] : keys.items()) {
            if (!value.is_number_integer()) {
                return;
            }
            const auto count = value.get<std::int64_t>();
            // Clamped before narrowing to int: -5 becomes 0 and 3000000000 becomes INT_MAX.
            counts.insert(QString::fromStdString(key),
                          static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX)));
        }
        decoded.insert(QString::fromStdString(profile), counts);
    }
    m_counts = std::move(decoded);
}

int CompletionUsage::count(const CompletionItem& item, const QUuid& profileID) {
    load();
    // A lookup through constFind adds no empty entry for an unknown profile, as operator[] would.
    const auto profile = m_counts.constFind(profileKey(profileID));
    return profile == m_counts.cend() ? 0 : profile->value(usageKey(item), 0);
}

void CompletionUsage::record(const CompletionItem& item, const QUuid& profileID) {
    if (item.kind == CompletionItem::Kind::keyword || item.kind == CompletionItem::Kind::snippet) {
        return;
    }
    load();
    QHash<QString, int>& counts = m_counts[profileKey(profileID)];
    // A new key starts at 0. The reference must not be used after the pruning below, which removes
    // entries from the same hash.
    int& count = counts[usageKey(item)];
    count = count == INT_MAX ? count : count + 1;
    if (counts.size() > pruneAbove) {
        std::vector<std::pair<int, QString>> entries;
        entries.reserve(counts.size());
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            entries.emplace_back(it.value(), it.key());
        }
        // Pairs order by count, then key, so the least used come first and ties fall
        // alphabetically; the key just added can be among those dropped.
        std::sort(entries.begin(), entries.end());
        const qsizetype drop = counts.size() - keepAfterPrune;
        for (qsizetype i = 0; i < drop; ++i) {
            counts.remove(entries[static_cast<size_t>(i)].second);
        }
    }
    // Created once and reused, so timeout stays connected to persist() a single time.
    if (!m_pendingWrite) {
        m_pendingWrite = std::make_unique<BootTimer>();
        connect(m_pendingWrite.get(), &BootTimer::timeout, this, &CompletionUsage::persist);
    }
    m_pendingWrite->start(m_writeDelay);
}

bool CompletionUsage::hasPendingWrite() const {
    return m_pendingWrite && m_pendingWrite->isActive();
}

void CompletionUsage::flush() {
    if (hasPendingWrite()) {
        persist();
    }
}

void CompletionUsage::persist() {
    // After an early flush, a timer left running would write the same counts again.
    if (m_pendingWrite) {
        m_pendingWrite->stop();
    }
    nlohmann::json json = nlohmann::json::object();
    for (auto profile = m_counts.cbegin(); profile != m_counts.cend(); ++profile) {
        if (profile->isEmpty()) {
            continue;
        }
        nlohmann::json keys = nlohmann::json::object();
        for (auto it = profile->cbegin(); it != profile->cend(); ++it) {
            keys[it.key().toStdString()] = it.value();
        }
        json[profile.key().toStdString()] = std::move(keys);
    }
    try {
        const std::string text = json.dump();
        AppPaths::writePrivateFile(m_path, QByteArray::fromStdString(text));
    } catch (const std::exception&) {
        // Ignored: the counts stay in memory and go out with the next counted acceptance.
    }
    emit wrote();
}

} // namespace velto
