#pragma once

#include <QString>
#include <QUuid>

namespace velto {

/// The notice a window shows after a commit, a rollback or a failed begin.
struct TransactionNotice {
    QUuid id; ///< new for every notice
    QString message;
    bool isError = false;

    /// A notice with a fresh id.
    static TransactionNotice make(QString message, bool isError) {
        return {QUuid::createUuid(), std::move(message), isError};
    }
    bool operator==(const TransactionNotice&) const = default;
};

} // namespace velto
