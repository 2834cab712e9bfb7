/*
 * Reads and rewrites a table's filter sets as one whole JSON array in a PerTableStore. Recording a
 * set decodes the stored array, builds a new list with that set in front and stores it again, so
 * an array that does not decode counts as empty and is replaced by the new set alone.
 */
#include "Velto/table/RecentFilters.h"

#include "Velto/table/PerTableStore.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>

namespace velto::RecentFilters {

PerTableStore& shared() {
    static PerTableStore* store = [] {
        auto* made = new PerTableStore(
            QDir(AppPaths::supportDirectory()).filePath(QStringLiteral("filters")));
        // Lives as long as the process: its last changes are written at quit.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &PerTableStore::flush);
        }
        return made;
    }();
    return *store;
}

QList<FilterPreset> list(PerTableStore& store, const QUuid& profileID, const QString& tableKey) {
    const auto json = store.value(profileID, tableKey);
    if (!json || !json->is_array()) {
        return {};
    }
    QList<FilterPreset> presets;
    try {
        for (const nlohmann::json& element : *json) {
            // Elements past the tenth are never decoded, so a bad one there does not empty the
            // answer.
            if (presets.size() == kLimit) {
                break;
            }
            presets.append(FilterPreset::fromJSON(element));
        }
    } catch (const TableQueryDecodeError&) {
        // One undecodable element empties the whole answer, the sets decoded before it included.
        return {};
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return presets;
}

void set(PerTableStore& store, const QUuid& profileID, const QString& tableKey,
         const std::optional<QList<FilterPreset>>& presets) {
    if (!presets) {
        store.setValue(profileID, tableKey, std::nullopt);
        return;
    }
    // An empty list is stored as an empty array; only none removes the entry.
    nlohmann::json array = nlohmann::json::array();
    for (const FilterPreset& preset : *presets) {
        array.push_back(preset.toJSON());
    }
    store.setValue(profileID, tableKey, std::move(array));
}

void record(PerTableStore& store, const QUuid& profileID, const QString& tableKey,
            const FilterPreset& preset) {
    QList<FilterPreset> presets{preset};
    // With ten stored sets and none equivalent, the nine newest stay behind the new one. If the
    // fourth is equivalent, it is skipped and the other nine all stay.
    for (const FilterPreset& older : list(store, profileID, tableKey)) {
        if (presets.size() == kLimit) {
            break;
        }
        if (!older.isEquivalent(preset)) {
            presets.append(older);
        }
    }
    set(store, profileID, tableKey, presets);
}

} // namespace velto::RecentFilters
