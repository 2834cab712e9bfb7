/*
 * Decodes the shipped release notes and decides whether a launch shows them. decode() checks the
 * JSON strictly and drops releases newer than the running version, and all() keeps its result for
 * the resource. The decision has two stages: launch options and the stored version are tried
 * first, and the notes are consulted just when those give no answer. The first stage also
 * overwrites the stored version, so unless an option decides, asking again in the same launch
 * gives false.
 */
#include "Velto/updates/ReleaseNotes.h"

#include "Velto/app/LaunchOptions.h"
#include "Velto/updates/InfoDictionary.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "platform/UserDefaults.h"
#include "platform/VersionOrder.h"

#include <QFile>

#include <optional>

#include <nlohmann/json.hpp>

namespace velto {

namespace {

using json = nlohmann::json;

// A required text, or none when missing or not a string.
std::optional<QString> text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// An optional text: absent or null is none; another type voids the file.
bool optionalText(const json& object, const char* key, std::optional<QString>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    // Written only here, so an absent or null key leaves the caller's empty optional as it was.
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

} // namespace

QColor ReleaseNotes::Item::tintColor() const {
    static const std::pair<const char*, ConnectionColor> names[] = {
        {"red", ConnectionColor::red},       {"orange", ConnectionColor::orange},
        {"yellow", ConnectionColor::yellow}, {"green", ConnectionColor::green},
        {"teal", ConnectionColor::teal},     {"purple", ConnectionColor::purple},
        {"pink", ConnectionColor::pink},     {"indigo", ConnectionColor::indigo},
        {"gray", ConnectionColor::gray},
    };
    // The match is exact: "teal" gives teal, while "Teal", an unlisted name or no tint at all
    // falls through to blue.
    if (tint) {
        for (const auto& [name, color] : names) {
            if (*tint == QLatin1String(name)) {
                return displayColor(color);
            }
        }
    }
    return displayColor(ConnectionColor::blue);
}

std::vector<ReleaseNotes> ReleaseNotes::decode(const QByteArray& bytes, const QString& appVersion) {
    // A syntax error does not throw here; it gives a discarded value, which is not an array and so
    // ends in the empty list.
    const json document =
        json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!document.is_array()) {
        return {};
    }
    std::vector<ReleaseNotes> releases;
    for (const json& entry : document) {
        if (!entry.is_object()) {
            return {};
        }
        ReleaseNotes release;
        const auto version = text(entry, "version");
        const auto items = entry.find("items");
        if (!version || items == entry.end() || !items->is_array() ||
            !optionalText(entry, "title", release.title)) {
            return {};
        }
        release.version = *version;
        for (const json& element : *items) {
            if (!element.is_object()) {
                return {};
            }
            Item item;
            const auto symbol = text(element, "symbol");
            const auto title = text(element, "title");
            const auto detail = text(element, "detail");
            if (!symbol || !title || !detail || !optionalText(element, "tint", item.tint)) {
                return {};
            }
            item.symbol = *symbol;
            item.title = *title;
            item.detail = *detail;
            release.items.push_back(std::move(item));
        }
        // Tested after the items are checked, so a malformed release voids the list even when it
        // is newer than the app. With appVersion 1.9, a well-formed release 2.0 is dropped, while
        // 1.9 and 1.8 stay.
        if (compareVersions(release.version, appVersion) <= 0) {
            releases.push_back(std::move(release));
        }
    }
    return releases;
}

QString ReleaseNotes::appVersion() {
    return InfoDictionary::text(InfoDictionary::main(), InfoDictionary::shortVersionKey);
}

const std::vector<ReleaseNotes>& ReleaseNotes::all() {
    // The outcome of the first call is kept, so a resource that fails to open stays an empty list
    // for the rest of the process.
    static const std::vector<ReleaseNotes> notes = [] {
        QFile file(QString::fromLatin1(resourcePath));
        return file.open(QIODevice::ReadOnly) ? decode(file.readAll(), appVersion())
                                              : std::vector<ReleaseNotes>();
    }();
    return notes;
}

namespace {

// The answer that needs no notes: all but an update decide here, and the notes are decoded
// only when it is none.
std::optional<bool> decidedWithoutNotes(const LaunchOptions& launch, UserDefaults& defaults,
                                        const QString& appVersion) {
    // Tested before automation, so the option wins when both are set, and the stored version is
    // left alone.
    if (launch.whatsNew) {
        return true;
    }
    if (launch.isAutomated) {
        return false;
    }
    const QString key = QString::fromLatin1(ReleaseNotes::lastSeenKey);
    // Must be read before the write below replaces it. That write happens whatever the answer, so
    // an update without notes is also recorded and does not come up again at the next launch.
    const std::optional<QString> lastSeen = defaults.stringValue(key);
    defaults.set(key, appVersion.toStdString());
    // Nothing stored, the same version or a downgrade shows nothing: stored 1.4 with app 1.3 gives
    // false, while stored 1.2 with app 1.3 goes on to the notes.
    if (!lastSeen || compareVersions(*lastSeen, appVersion) >= 0) {
        return false;
    }
    return std::nullopt;
}

// An update without notes of its own shows nothing.
bool notesOpenWith(const std::vector<ReleaseNotes>& notes, const QString& appVersion) {
    // Compares text, not version order, so "1.3" and "1.3.0" do not match. With app 1.3 and notes
    // that begin at 1.2, the answer is false.
    return !notes.empty() && notes.front().version == appVersion;
}

} // namespace

bool ReleaseNotes::shouldShow(const LaunchOptions& launch, UserDefaults& defaults,
                              const QString& appVersion, const std::vector<ReleaseNotes>& notes) {
    const std::optional<bool> decided = decidedWithoutNotes(launch, defaults, appVersion);
    // Tests whether there is an answer, not what it is: an optional holding false returns false
    // without looking at the notes.
    return decided ? *decided : notesOpenWith(notes, appVersion);
}

bool ReleaseNotes::shouldShow(const LaunchOptions& launch) {
    // Asked as the first window shows: decoding every release's notes waits for an update.
    const QString version = appVersion();
    const std::optional<bool> decided =
        decidedWithoutNotes(launch, UserDefaults::standard(), version);
    return decided ? *decided : notesOpenWith(all(), version);
}

} // namespace velto
