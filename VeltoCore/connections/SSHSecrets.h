#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velto {

/// One profile's SSH password or key passphrase, bound to its secret store. None of the
/// three operations reports a failure: a failed read gives absent, a failed write or delete
/// is ignored. Safe from any thread the secret store allows.
struct SSHSecrets {
    std::function<std::optional<QString>()> load;
    std::function<void(const QString&)> save;
    std::function<void()> forget;
};

} // namespace velto
