#pragma once

// The lowest layer of the MySQL client/server protocol, without I/O: numbered packets
// cut and joined, little-endian and length-encoded integers and strings, the generic
// OK/ERR replies, the error position inside a statement and text-protocol rows.
// Every integer on the wire is little-endian.
//
// The reader never fails: past the end it reads zeros and empty strings, so a short or
// malformed payload gives empty fields, never a crash. Lengths that decide allocations
// (message sizes) are checked against a limit before anything is allocated.

#include "ClientCore/PGError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace velto {

class MySQLColumn;
class PGResultBuilder;

/// A cursor over one received message.
class MySQLPacketReader {
public:
    explicit MySQLPacketReader(const QByteArray& payload, qsizetype position = 0)
        : m_data(payload), m_position(position) {}

    /// The next `width` bytes as an unsigned little-endian number; missing bytes are 0,
    /// bytes beyond the eighth are ignored; the position always advances by `width`.
    uint64_t readInt(int width);
    /// A length-encoded integer; nothing for NULL (0xFB). At the end: 0, position kept.
    std::optional<uint64_t> readLenencInt();
    /// The bytes up to the next 0x00 (or the end); the position moves past the 0x00.
    QByteArray readNullTerminated();
    /// A length-encoded string, cut at the end of the payload; NULL gives empty bytes.
    QByteArray readLenencBytes();
    /// `count` bytes, cut at the end.
    QByteArray readBytes(qsizetype count);
    /// Everything from the position to the end.
    QByteArray readRest();

    qsizetype position() const { return m_position; }
    void setPosition(qsizetype position) { m_position = position; }
    bool atEnd() const { return m_position >= m_data.size(); }
    qsizetype remaining() const { return atEnd() ? 0 : m_data.size() - m_position; }
    const QByteArray& payload() const { return m_data; }

private:
    const QByteArray& m_data;
    qsizetype m_position;
};

namespace MySQLWire {

inline constexpr qsizetype maxPacketLength = 0xFFFFFF; ///< 16,777,215
/// The largest message the client accepts by default: the servers' own largest
/// max_allowed_packet (1 GiB).
inline constexpr qsizetype defaultMessageLimit = qsizetype(1) << 30;

/// `width` bytes of `value`, little-endian (zero beyond the eighth).
void appendInt(QByteArray& out, uint64_t value, int width);
/// The shortest length-encoded form (251 is 0xFC 0xFB 0x00: 0xFB alone means NULL).
void appendLenencInt(QByteArray& out, uint64_t value);
/// A length-encoded integer of the byte count, then the bytes.
void appendLenencBytes(QByteArray& out, const QByteArray& bytes);
/// appendLenencBytes of the text's UTF-8.
void appendLenencString(QByteArray& out, const QString& text);

/// Frames a message into packets numbered from `sequence` (advanced per packet,
/// wrapping): full packets of 16,777,215 bytes, then a shorter last one (an empty one
/// when the length is a multiple of the full size, the empty message included).
QByteArray frame(const QByteArray& payload, uint8_t& sequence);

/// Reads one message through `read` (exactly n bytes, or throws), joining full packets.
/// `sequence` becomes the last received id + 1. A message that would grow past
/// `limit` bytes fails as connectionLost before its bytes are read.
QByteArray readMessage(const std::function<QByteArray(qsizetype)>& read, uint8_t& sequence,
                       qsizetype limit = defaultMessageLimit);

} // namespace MySQLWire

/// What the server's session trackers reported changed (CLIENT_SESSION_TRACK), gathered
/// over one or more OK packets; a later report of the same thing replaces an earlier one.
struct MySQLSessionChanges {
    /// System variables, each with its new value as the server wrote it.
    QList<std::pair<QString, QString>> variables;
    std::optional<QString> schema; ///< the session's new default database
    bool stateChanged = false;     ///< something changed that the other trackers may not name
    /// The statements that would start a transaction like the current or next one ("START
    /// TRANSACTION READ WRITE;"); empty once none is pending.
    std::optional<QString> characteristics;

    /// Adds the later report `later`.
    void merge(const MySQLSessionChanges& later);
    bool isEmpty() const { return *this == MySQLSessionChanges(); }
    bool operator==(const MySQLSessionChanges&) const = default;
};

/// An OK packet as the client reads it (also the 0xFE end of a result set under
/// CLIENT_DEPRECATE_EOF).
struct MySQLOK {
    static constexpr uint16_t statusSessionStateChanged = 0x4000;

    uint64_t affectedRows = 0;
    uint64_t lastInsertID = 0;
    uint16_t status = 0;
    uint16_t warnings = 0;
    /// With session tracking agreed: what the packet says the statement changed. Every
    /// length is read inside the packet; a cut or unknown entry is dropped.
    MySQLSessionChanges changes;
    /// Reads from just after the header byte; `sessionTrack`: CLIENT_SESSION_TRACK was agreed
    /// (the info text is then length-encoded and the changes may follow it).
    static MySQLOK parse(const QByteArray& payload, bool sessionTrack = false);
    bool operator==(const MySQLOK&) const = default;
};

namespace MySQLErrors {

/// The error of an ERR payload. Code 1317 (query interrupted) is always kind cancelled,
/// "Cancelled"; otherwise `kind`, the server's message, severity "ERROR", the SQLSTATE
/// when marked, detail "MariaDB error N" or "MySQL error N", and the error position
/// in `statement`.
PGError serverError(const QByteArray& payload, const QString& statement, PGError::Kind kind,
                    bool isMariaDB);
/// The 1-based position (Unicode scalars) of "near '…' at line N" in `statement`.
std::optional<int64_t> errorPosition(const QString& message, const QString& statement);

} // namespace MySQLErrors

namespace MySQLTextRows {

/// One text per column (none for NULL): BIT as decimal, binary strings as "\x" + hex,
/// the rest as UTF-8 (invalid sequences replaced). Exactly one entry per column.
QList<std::optional<QString>> decode(const QByteArray& payload, const QList<MySQLColumn>& columns);
/// How a column's cells are written: BIT as decimal, binary as hex, else as sent.
enum class CellForm : uint8_t { text, bit, hex };
CellForm cellForm(const MySQLColumn& column);
/// Appends the row as row `row` of `builder`, cell bytes as decode() would give them.
void appendTo(PGResultBuilder& builder, int row, const QByteArray& payload,
              const QList<CellForm>& forms);

} // namespace MySQLTextRows

} // namespace velto
