#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace velto {

/// One profile's SSH password or key passphrase, bound to its secret store. None of the
/// three operations reports a failure: a failed read gives absent, a failed write or delete
/// is ignored. None waits for the keyring: the read is a future to await, the write and the
/// delete are queued behind it.
struct SSHSecrets {
    std::function<QFuture<std::optional<QString>>()> load;
    std::function<void(const QString&)> save;
    std::function<void()> forget;
};

} // namespace velto
