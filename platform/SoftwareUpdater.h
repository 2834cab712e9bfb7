#pragma once

// The stand-in for the software-update framework: a feed fetched over HTTPS whose Ed25519
// signature is checked before a byte of it is read. It only tells; nothing downloads or
// installs itself, so a newer version is reported with its page for the user to fetch.
//
// Feed body (JSON): {"feed": base64 of the feed document, "signature": base64 of the
// Ed25519 signature over exactly those decoded bytes}. The feed document, read only once
// the signature checks out: {"version": "1.11", "link": "https://…" (optional),
// "notes": "…" (optional)}.
//
// Hazards:
// - Main thread only; the fetch reports on the main thread's event loop.
// - The fetch is injected (Qt Network lives above this library): without one, a check fails.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace velto {

class UserDefaults;

/// A feed that could not be used, with its finished message.
struct UpdateFeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UpdateFeedItem {
    QString version;
    std::optional<QUrl> link; ///< https only; anything else is dropped
    QString notes;
    bool operator==(const UpdateFeedItem&) const = default;
};

namespace UpdateFeed {
/// The largest feed body read; a longer one is refused.
inline constexpr qsizetype kMaxBodySize = 1 << 20;
/// A raw 32-byte Ed25519 public key from its base64 text; none when it is not one.
std::optional<QByteArray> publicKey(const QString& base64);
/// Whether `signature` is a valid Ed25519 signature of `data` under the raw public key.
bool verify(const QByteArray& publicKey, const QByteArray& data, const QByteArray& signature);
/// The feed's item, after its signature checked out under the raw public key. Throws
/// UpdateFeedError: unreadable envelope, bad signature, unreadable document.
UpdateFeedItem open(const QByteArray& body, const QByteArray& publicKey);
} // namespace UpdateFeed

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    struct UpToDate {
        QString version;
        bool operator==(const UpToDate&) const = default;
    };
    struct Available {
        UpdateFeedItem item;
        bool operator==(const Available&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using Result = std::variant<UpToDate, Available, Failed>;

    /// The body on success, else the transport's one-line description.
    using FetchResult = std::variant<QByteArray, QString>;
    using Fetch = std::function<void(const QUrl&, std::function<void(FetchResult)>)>;

    /// Keys of the framework's own settings in the defaults store.
    static constexpr const char* automaticKey = "updaterChecksAutomatically";
    static constexpr const char* lastCheckKey = "updaterLastCheckDate";

    /// `feed` must be https and `publicKey` a raw Ed25519 key; the caller has checked both.
    SoftwareUpdater(QUrl feed, QByteArray publicKey, QString currentVersion, Fetch fetch,
                    UserDefaults& defaults, QObject* parent = nullptr);

    /// Starts the updater: from now on checks may run; an automatic check runs a minute
    /// later when one is due (automatic checks on, none in the last day).
    void start();
    /// Whether a check may start now: started and no check running.
    bool canCheckForUpdates() const { return m_started && !m_checking; }
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::optional<QDateTime> lastUpdateCheckDate() const;

    /// A check the user asked for; its result comes as checkFinished(…, true). Does nothing
    /// while canCheckForUpdates() is false.
    void checkForUpdates();

    /// The result's text for the user.
    static QString message(const Result& result);

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void checkFinished(const velto::SoftwareUpdater::Result& result, bool userInitiated);

private:
    void check(bool userInitiated);
    void setChecking(bool checking);

    QUrl m_feed;
    QByteArray m_key;
    QString m_version;
    Fetch m_fetch;
    UserDefaults& m_defaults;
    bool m_started = false;
    bool m_checking = false;
};

} // namespace velto
