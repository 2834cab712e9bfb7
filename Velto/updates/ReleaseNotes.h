#pragma once

// The release notes that ship as the resource ":/ReleaseNotes.json" (newest release first),
// and the rule that shows them once, at the first launch after an update that has notes of
// its own.

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace velto {

struct LaunchOptions;
class UserDefaults;

struct ReleaseNotes {
    struct Item {
        QString symbol;
        std::optional<QString> tint;
        QString title; ///< also the item's identity within its release
        QString detail;

        /// The tile's colour: the system colour of a known lower-case name, else blue.
        QColor tintColor() const;
        bool operator==(const Item&) const = default;
    };

    QString version;
    std::optional<QString> title;
    std::vector<Item> items;

    bool operator==(const ReleaseNotes&) const = default;

    static constexpr char resourcePath[] = ":/ReleaseNotes.json";
    static constexpr char lastSeenKey[] = "lastSeenVersion";

    /// The releases of a JSON array that are not newer than `appVersion` (numeric order), in
    /// their order; other keys are ignored. Anything off (not an array, a release or item
    /// without its required fields, a wrong type) gives an empty list.
    static std::vector<ReleaseNotes> decode(const QByteArray& json, const QString& appVersion);
    /// decode() of the resource against appVersion(), once per process (main thread).
    static const std::vector<ReleaseNotes>& all();
    /// The build's short version string; empty when the dictionary has none.
    static QString appVersion();

    /// Whether this launch shows the notes: always with the "VeltoWhatsNew" option, never
    /// under other launch automation (neither reads nor writes); otherwise stores the version
    /// under "lastSeenVersion" and answers true only after an update to a version whose own
    /// notes come first in `notes`.
    static bool shouldShow(const LaunchOptions& launch, UserDefaults& defaults,
                           const QString& appVersion, const std::vector<ReleaseNotes>& notes);
    /// shouldShow() on the standard defaults, appVersion() and all().
    static bool shouldShow(const LaunchOptions& launch);
};

} // namespace velto
