#pragma once

// The launch options: "-VeltoKey value" pairs of the command line, read once at start into
// one immutable value. Nothing here fails: a missing or unreadable value takes its default.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>

namespace velto {

struct LaunchOptions {
    /// A connection string, or an SQLite file path beginning with "/". Absent when the
    /// argument holds a password: see autoconnectRefusal.
    std::optional<QString> autoconnectURL;
    QStringList openTables;
    double openDelay = 0;
    double autoconnectDelay = 0;
    std::optional<std::int64_t> selectTab;
    std::optional<bool> inspector;            ///< the one flag that tells absent from false
    std::optional<QString> snapshotDirectory; ///< absolute folder path
    double snapshotDelay = 3;
    bool snapshotExit = false;
    std::optional<QString> appearance;
    std::optional<QString> connectionsFile; ///< absolute file path
    std::optional<double> reloadAfter;
    std::optional<QString> mode;
    bool demoEdits = false;
    std::optional<QString> query;
    bool runQuery = false;
    bool demoComplete = false;
    bool palette = false;
    bool explain = false;
    bool monitor = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> focus;
    /// An overridden assistant address. The stored API key may go only to a loopback one:
    /// see mayCarryAPIKey.
    std::optional<QUrl> claudeURL;
    std::optional<QString> assistantPrompt;
    bool assistantSend = false;
    bool assistantFix = false;
    bool assistantExplain = false;
    bool assistantPreview = false;
    std::optional<QString> settingsTab;
    bool checkForUpdates = false;
    bool isAutomated = false; ///< some argument key begins with "Velto"
    std::optional<QString> tips;
    bool whatsNew = false;
    bool shortcuts = false;

    /// Set when "VeltoAutoconnect" carried a password and was therefore not taken: the
    /// message that the welcome window shows instead of connecting. A command line is
    /// readable by other local users, so a password never comes from there.
    std::optional<QString> autoconnectRefusal;

    /// The process's options, built once (thread-safe) from the argument domain of
    /// UserDefaults::standard(). Callers copy it.
    static const LaunchOptions& current();
    /// Builds the options from an argument domain (key without its dash → value). Reads the
    /// file named by "VeltoQueryFile" and has no other effect.
    static LaunchOptions parse(const QMap<QString, QString>& arguments);

    /// The text under the key, unchanged; absent when the key is missing.
    static std::optional<QString> text(const QString& key, const QMap<QString, QString>& args);
    /// Absent when missing; true for "yes", "true" or "1" in any case; false otherwise.
    static std::optional<bool> flag(const QString& key, const QMap<QString, QString>& args);

    /// What `velto --help` prints: how files and launch options are given, and each option's
    /// key with the value it takes.
    static QString usage();

    /// Whether the stored API key may be sent to this assistant address: only to a loopback
    /// host (127.0.0.0/8, ::1, "localhost"), never to another overridden address.
    static bool mayCarryAPIKey(const QUrl& url);

    bool operator==(const LaunchOptions&) const = default;
};

} // namespace velto
