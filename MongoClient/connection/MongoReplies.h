#pragma once

// What the connection reads out of command replies, without I/O: cursor batches, the
// reply shown as a row, write errors, command tags, the transaction words answered
// locally, error positions and the server version number.

#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/connection/MongoConfig.h"
#include "MongoClient/shell/MongoRequest.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto::MongoReplies {

/// The document elements, in order, of the array under `key` (others skipped; none when
/// the key is missing or not an array).
std::vector<BSONDocument> documents(const BSONDocument& document, const QString& key);

/// The reply without ok, $clusterTime, operationTime, $gleStats, lastCommittedOpTime,
/// $configServerState and electionId.
BSONDocument replyDocument(const BSONDocument& reply);

/// The "cursor" document of a reply, read.
struct Cursor {
    int64_t id = 0;                  ///< 0: exhausted (also when missing or not an integer).
    std::optional<QString> ns;       ///< When a string.
    QString collection;              ///< The text after the first "." of ns; empty without.
    std::vector<BSONDocument> batch; ///< firstBatch or nextBatch.
};
/// Nothing when the reply has no "cursor" document.
std::optional<Cursor> cursor(const BSONDocument& reply, const QString& batchKey);

/// Throws the first writeErrors entry (server kind; errmsg or "The write failed"; code as
/// sqlState; detail "MongoDB error <code>"), else a writeConcernError document (errmsg
/// or "The write concern wasn’t met").
void checkWriteErrors(const BSONDocument& reply);

/// "COUNT" for a value shape named count, else by the command's first key: FIND,
/// AGGREGATE, DISTINCT, COLLECTIONS, INDEXES, DATABASES, EXPLAIN, RESULT without keys,
/// any other key upper-cased.
QString commandTag(const BSONDocument& command, const MongoRequest::Shape& shape);

/// The upper-cased first word when the text (trimmed of whitespace and ";") starts with
/// BEGIN, START, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, END or SET; nothing otherwise.
std::optional<QString> transactionWord(const QString& text);

/// The 1-based position, in Unicode scalars, of a UTF-16 offset into `text`.
int64_t scalarPosition(const QString& text, qsizetype utf16Offset);

/// Whether a primary that `seed` names may be tried: one of the configured seeds, the
/// seed's own host on another port, or a name inside the seed's domain (everything after
/// its first label, when that has a dot of its own). Addresses and socket paths have no
/// domain. A hostile member must not send the sign-in to a host of its choosing.
bool primaryWithinDomain(const MongoHost& named, const MongoHost& seed,
                         const QList<MongoHost>& seeds);

/// "7.0.12" → 70012, "8.0.0-rc1" → 80000, "" → 0.
int serverVersionNumber(const QString& version);

} // namespace velto::MongoReplies
