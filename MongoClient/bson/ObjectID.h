#pragma once

// A 12-byte MongoDB object id: 4 bytes of creation time (big-endian seconds), 5 bytes
// fixed per process, 3 bytes of counter (big-endian).

#include <QDateTime>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

class QByteArray;

namespace velto {

struct ObjectID {
    std::array<uint8_t, 12> bytes{};

    /// An id when the array holds exactly 12 bytes, else nothing.
    static std::optional<ObjectID> fromBytes(const QByteArray& bytes);
    /// An id from exactly 24 hexadecimal digits (either case), else nothing.
    static std::optional<ObjectID> fromHex(const QString& text);
    /// A new id for the given time (callers pass the current time). Thread-safe: the
    /// process value and the counter start once, and the counter moves under a lock.
    /// A time before the epoch or past 2^32 seconds is clamped into that range.
    static ObjectID generate(const QDateTime& time);

    /// 24 lowercase hexadecimal digits, in byte order.
    QString hex() const;
    /// The creation time held in bytes 0-3.
    QDateTime date() const;

    /// Ordered by the bytes as unsigned numbers, first differing byte first.
    auto operator<=>(const ObjectID&) const = default;
    bool operator==(const ObjectID&) const = default;
};

size_t qHash(const ObjectID& id, size_t seed = 0);

} // namespace velto
