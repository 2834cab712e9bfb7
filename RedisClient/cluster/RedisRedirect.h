#pragma once

// Redirect replies (MOVED, ASK), node addresses split into host and port, and the texts
// a user reads when the cluster side of a command goes wrong: the notice after a
// followed redirect, the reply when redirects or retries ran out, the refusal of keys
// in several slots, and the failure of one node's run.

#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisCommandTable.h"
#include "RedisClient/protocol/RedisValue.h"

#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace velto {

struct RedisRedirect {
    enum class Kind { moved, ask };
    Kind kind = Kind::moved;
    int64_t slot = 0;            ///< as sent; out-of-range slots are ignored by the state
    std::optional<QString> host; ///< without IPv6 brackets; absent for "", "?"
    int64_t port = 0;

    /// "MOVED 3999 10.0.0.2:6381" / "ASK …"; nothing for anything malformed.
    static std::optional<RedisRedirect> fromMessage(const QString& text);
    /// "Slot N moved to A, where this ran." / "Slot N is moving to A, …; it ran there."
    static PGNotice notice(Kind kind, int64_t slot, const QString& address);
    /// The reply when redirects or retries ran out: MOVED/ASK reworded; TRYAGAIN and
    /// CLUSTERDOWN explained when `retried`; every other reply unchanged.
    static RedisValue failureMessage(const RedisValue& reply, bool retried);

    bool operator==(const RedisRedirect&) const = default;
};

/// The failure of one node's run or of opening its connection, wrapping the cause, so
/// that the retry loop and batches can tell node failures from the command's own.
struct ClusterNodeFailure : std::exception {
    std::exception_ptr error;
    QString address;
    explicit ClusterNodeFailure(std::exception_ptr e, QString a = {})
        : error(std::move(e)), address(std::move(a)) {}
    const char* what() const noexcept override;
    /// The wrapped PGError, when it is one.
    std::optional<PGError> pgError() const;
    /// The wrapped error's message (a PGError's message, else its description).
    QString message() const;
};

/// A node run's failure as the root reports it: a redirect unchanged; a broken or failed
/// link as "The connection to the cluster’s node at A broke: …"; anything else wrapped
/// in ClusterNodeFailure.
std::exception_ptr wrapNodeFailure(const QString& address, std::exception_ptr error);

/// Host and port of "host:port" / "[v6]:port"; 6379 when the port is missing or bad.
std::pair<QString, int64_t> parseHostPort(const QString& text);

/// The refusal of keys in several slots (kind server, SQLSTATE "CROSSSLOT").
PGError crossSlotError(const QList<RedisArgument>& keys, const QList<int64_t>& keySlots);

/// A connectionFailed PGError that is not a refused sign-in.
bool isUnreachableNodeError(std::exception_ptr error);
bool isUnreachableNodeError(const PGError& error);

namespace RedisClusterCommands {
/// "multi", "exec", "discard", "watch", "unwatch".
const QSet<QString>& transactionCommands();
/// "TRYAGAIN", "CLUSTERDOWN", "LOADING", "READONLY", "MASTERDOWN".
const QSet<QString>& retryableErrorCodes();
/// The 42 names that never carry keys.
const QSet<QString>& keylessCommands();
/// The names that run on every primary when the table gives no request policy.
const QSet<QString>& allShardsByName();
/// SCAN, RANDOMKEY and commands for every node.
bool spansNodes(const RedisCommand& command, const std::optional<RedisCommandInfo>& entry);
} // namespace RedisClusterCommands

} // namespace velto
