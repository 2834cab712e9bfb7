#pragma once

// The user's secret store on Linux: the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret, opened on the first call rather than linked. Items are found by two
// attributes, "service" and "account", and also carry a "description" attribute; the secret is
// stored as bytes.
//
// Every call reaches the service by its well-known name afresh: libsecret's shared proxy stays
// bound to the daemon it first met, and a keyring restarted under the app was never found again.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velto::platform {

/// A failed Secret Service call: libsecret's error code and its own message.
class SecretServiceError : public std::exception {
public:
    SecretServiceError(std::int32_t code, QString message);
    std::int32_t code() const { return m_code; }
    /// The service's own message; may be empty.
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::int32_t m_code;
    QString m_message;
    std::string m_what;
};

/// Gives up secret calls on their way. cancel() may come from any thread: a call running under
/// the token (CancelScope) ends at once with SecretServiceError(cancelledErrorCode), an unlock
/// prompt it showed is dismissed, and later calls under it fail the same way before they start.
struct SecretCancelAccess;

class SecretCancel {
public:
    SecretCancel() = default;
    ~SecretCancel();
    SecretCancel(const SecretCancel&) = delete;
    SecretCancel& operator=(const SecretCancel&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    friend struct SecretCancelAccess;
    // The token's GCancellable, made by the first call under it (the library is open then).
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    void* m_cancellable = nullptr;
};

/// Blocking calls on the session bus; safe from any thread. Every call may fail with
/// SecretServiceError (no bus, no service, a locked collection that cannot be unlocked). A
/// service that never answers holds a call until D-Bus gives up (25 s), or as long as an
/// unlock prompt is up: never call these on the window's thread.
namespace SecretService {

/// The library file opened on the first call.
inline constexpr const char* libraryFileName = "libsecret-1.so.0";
/// SecretServiceError's code when the library cannot be opened (libsecret's codes are positive).
inline constexpr std::int32_t libraryErrorCode = -1;
/// SecretServiceError's code for a call given up through its SecretCancel.
inline constexpr std::int32_t cancelledErrorCode = -2;

/// While it lives, the calls this thread makes can be given up through `cancel` (null: they
/// can't). Scopes nest; the innermost holds.
class CancelScope {
public:
    explicit CancelScope(std::shared_ptr<SecretCancel> cancel);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::shared_ptr<SecretCancel> m_cancel;
    SecretCancel* m_outer;
};

/// The secret of the item with this service and account; absent when there is none.
std::optional<QByteArray> lookup(const QString& service, const QString& account);
/// Stores or replaces the item with this service and account, in the default collection.
void store(const QString& service, const QString& account, const QString& label,
           const QString& description, const QByteArray& secret);
/// Removes every item with this service and account; none is no failure.
void clear(const QString& service, const QString& account);
/// The label of the item, for tests and diagnostics; absent when there is no item.
std::optional<QString> label(const QString& service, const QString& account);

/// Why the library file cannot serve the calls (not opened, a function missing); absent when
/// it can. Opens the file and leaves it open.
std::optional<QString> libraryFailure(const char* fileName);

} // namespace SecretService

} // namespace velto::platform
