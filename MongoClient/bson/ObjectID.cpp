/*
 * Builds, parses and formats 12-byte ids. The parsing functions check the length first and return
 * nothing on bad input, so a partly filled id never leaves them. generate joins a clamped time
 * with state shared by the whole process: five random bytes and a moving counter, both kept in one
 * Generator behind its mutex.
 */
#include "MongoClient/bson/ObjectID.h"

#include "ClientCore/HexDigit.h"

#include <QByteArray>
#include <QHash>

#include <openssl/rand.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace velto {

namespace {

void secureRandom(uint8_t* out, int count) {
    // RAND_bytes only fails when the system has no entropy source at all; an id is then
    // still unique within this process thanks to the counter.
    if (RAND_bytes(out, count) != 1) {
        std::memset(out, 0, size_t(count));
    }
}

// Filled by the first generate call, under lock. The process bytes then stay fixed while counter
// moves, so ids made in the same second still differ.
struct Generator {
    std::mutex lock;
    bool started = false;
    uint8_t process[5]{};
    uint32_t counter = 0;
};

Generator& generator() {
    static Generator g;
    return g;
}

} // namespace

std::optional<ObjectID> ObjectID::fromBytes(const QByteArray& bytes) {
    if (bytes.size() != 12) {
        return std::nullopt;
    }
    ObjectID id;
    std::memcpy(id.bytes.data(), bytes.constData(), 12);
    return id;
}

std::optional<ObjectID> ObjectID::fromHex(const QString& text) {
    if (text.size() != 24) {
        return std::nullopt;
    }
    ObjectID id;
    for (int i = 0; i < 12; ++i) {
        // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167. A negative digit value marks a
        // character that is not hexadecimal and rejects the whole text.
        const int high = hexDigitValue(text[2 * i].unicode());
        const int low = hexDigitValue(text[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id.bytes[size_t(i)] = uint8_t(high * 16 + low);
    }
    return id;
}

ObjectID ObjectID::generate(const QDateTime& time) {
    const double seconds = double(time.toMSecsSinceEpoch()) / 1000.0;
    // The clamp comes before the cast because converting an out-of-range double to uint32_t is
    // undefined. Fractions are dropped: 1500 ms gives 1.
    const uint32_t stamp = seconds <= 0              ? 0
                           : seconds >= 4294967295.0 ? 0xFFFFFFFFu
                                                     : uint32_t(std::trunc(seconds));
    Generator& g = generator();
    uint32_t count;
    ObjectID id;
    {
        std::lock_guard guard(g.lock);
        if (!g.started) {
            secureRandom(g.process, 5);
            uint8_t start[3];
            secureRandom(start, 3);
            g.counter = uint32_t(start[0]) << 16 | uint32_t(start[1]) << 8 | start[2];
            g.started = true;
        }
        // The mask keeps 24 bits, the width of bytes 9 to 11, so 0xFFFFFF is followed by 0.
        g.counter = (g.counter + 1) & 0xFFFFFF;
        count = g.counter;
        std::memcpy(id.bytes.data() + 4, g.process, 5);
    }
    id.bytes[0] = uint8_t(stamp >> 24);
    id.bytes[1] = uint8_t(stamp >> 16);
    id.bytes[2] = uint8_t(stamp >> 8);
    id.bytes[3] = uint8_t(stamp);
    id.bytes[9] = uint8_t(count >> 16);
    id.bytes[10] = uint8_t(count >> 8);
    id.bytes[11] = uint8_t(count);
    return id;
}

QString ObjectID::hex() const {
    static const char digits[] = "0123456789abcdef";
    QString text(24, Qt::Uninitialized);
    QChar* out = text.data();
    for (uint8_t b : bytes) {
        *out++ = QLatin1Char(digits[b >> 4]);
        *out++ = QLatin1Char(digits[b & 15]);
    }
    return text;
}

QDateTime ObjectID::date() const {
    // Read as unsigned, so times after early 2038 don't turn negative.
    const uint32_t seconds =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

size_t qHash(const ObjectID& id, size_t seed) {
    return qHashBits(id.bytes.data(), id.bytes.size(), seed);
}

} // namespace velto
