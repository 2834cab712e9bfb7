#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velto {

/// A message from the server that is not an error (NOTICE, WARNING, INFO, ...).
struct PGNotice {
    QString severity; ///< The severity word as the server sends it.
    QString message;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<QString> sqlState;

    bool operator==(const PGNotice&) const = default;
};

inline size_t qHash(const PGNotice& n, size_t seed = 0) {
    return qHashMulti(seed, n.severity, n.message, n.detail.value_or(QString()),
                      n.hint.value_or(QString()), n.sqlState.value_or(QString()));
}

} // namespace velto
