#pragma once

// Pure pieces of the cluster commands: putting the replies of several nodes back
// together by a command's response policy, the notices that say where a command ran,
// the composite SCAN cursor of a walk over the primaries, and the share of a key
// listing that each primary scans. No I/O here; the connection calls these.

#include "RedisClient/protocol/RedisCommandTable.h"
#include "RedisClient/protocol/RedisValue.h"

#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velto {

/// One command's replies from several nodes, in the nodes' order: (address, reply).
using NodeReplies = QList<std::pair<QString, RedisValue>>;

namespace ClusterReplies {

using ResponsePolicy = RedisCommandInfo::ResponsePolicy;

/// "Ran on all 3 primaries." and its kin; nothing for fewer than two replies.
std::optional<PGNotice> fanOutNotice(std::optional<ResponsePolicy> policy, qsizetype count,
                                     bool replicas);
/// "Its keys are in N slots[ on M nodes]: Velto ran it on each and put the replies together."
PGNotice splitNotice(qsizetype slotCount, qsizetype nodes);

/// The replies of every node as one reply. An error reply decides (" (on address)" added)
/// unless oneSucceeded finds a success. With `writes`, that error also names the nodes
/// that ran the command, so a failed FLUSHALL never hides the nodes it did flush.
RedisValue mergeNodeReplies(const NodeReplies& pairs, std::optional<ResponsePolicy> policy,
                            bool writes = false);
/// logicalAnd, logicalOr, minimum, maximum, sum over numeric replies, or element by
/// element over aggregates; anything else gives the first reply. A sum that leaves the
/// signed 64-bit range gives an error reply, never a wrapped number.
RedisValue combineNumericReplies(const QList<RedisValue>& replies, ResponsePolicy policy);
/// The policy over integers; nothing when a sum overflows.
std::optional<int64_t> combineIntegers(const QList<int64_t>& values, ResponsePolicy policy);
/// The error reply of an overflowing sum.
RedisValue overflowReply();

/// Whether a command's fan-out changes data on every node (FLUSHALL, FLUSHDB, SCRIPT
/// FLUSH, FUNCTION DELETE / FLUSH / LOAD), so a partial run must be reported.
bool isFannedOutWrite(const QString& name);

/// A composite SCAN cursor "slot:nodeCursor" as the user sends it back.
struct CompositeCursor {
    int64_t slot = 0;
    QByteArray nodeCursor; ///< exactly as written
    bool operator==(const CompositeCursor&) const = default;
};
/// "0" gives (firstSlot, "0"); "5461:384" its parts; nothing for any other text (the
/// slot must lie in 0…16383 and the node cursor read as an unsigned 64-bit number).
std::optional<CompositeCursor> parseCompositeCursor(const QString& text, int64_t firstSlot);
/// The refusal of a cursor that isn't one of Velto's (kind server, SQLSTATE "ERR").
const PGError& badCursorError();
/// The cursor after a node answered `nodeCursor` for the step at `slot`: "slot:next"
/// while the node has more; else the next primary's first slot and ":0"; "0" at the end.
/// `primaries` are (first slot, address) in slot order; `owner` the slot's owner now.
QString nextCompositeCursor(int64_t slot, const QString& nodeCursor,
                            const QList<std::pair<int64_t, QString>>& primaries,
                            const std::optional<QString>& owner);

/// The most keys a primary's scan collects: its proportional part of `limit` (at least
/// 1) when the total exceeds the limit, else the limit.
int64_t scanShare(int64_t keys, int64_t limit, int64_t total);

} // namespace ClusterReplies

} // namespace velto
