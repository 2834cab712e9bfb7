#pragma once

#include <QHash>

#include <cstddef>

namespace velto {

/// Which secret of a profile.
enum class SecretKind {
    database, ///< the password of the database login
    ssh       ///< the SSH password or the passphrase of the SSH key
};

inline std::size_t qHash(SecretKind kind, std::size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(kind), seed);
}

} // namespace velto
