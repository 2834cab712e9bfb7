#pragma once

// RESP2/RESP3 on the wire: the request encoder and the reply reader. The reader pulls
// bytes from a RESPSource and keeps the unread rest in its own buffer; it reads one
// header at a time, and the caller completes an aggregate with readValue, so it can
// decide per reply what to do with pushes, stream ends and big aggregates (rows are
// made while the elements arrive). Every protocol violation throws the one
// connectionLost error, after which the reader refuses to go on: it never resyncs.
//
// Bounds: a line (header, streamed-string chunk header) holds at most maxLine bytes; a
// payload at most maxPayload bytes, and its buffer grows only as its bytes arrive, so a
// declared length costs nothing until it is sent; aggregates nest at most maxDepth
// levels. One reply (a readHeader and the readValue after it, or one readElement) also
// spends a single budget of maxPayload bytes: its payload and text bytes plus
// elementCost (a limit) for each element of its aggregates and attributes, nested or streamed, so
// a small header cannot grow without bound; a counted aggregate is checked against it
// before its elements are read. Going past any of them is the protocol error. What a
// caller takes element by element (tryReadBulk, readElement in a loop) it bounds itself.
// The keeping reads (readValueKeeping, readElementKeeping) hold only the first part of a
// nested aggregate and read the rest without holding it, so a preview of a huge element
// costs what it keeps, not what was sent.

#include "RedisClient/protocol/RedisValue.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velto {

struct PGError;

/// Turns commands (each a list of arguments) into one RESP request buffer, in order.
QByteArray encodeCommands(const QList<QList<RedisArgument>>& commands);

/// Where the reader's bytes come from.
class RESPSource {
public:
    virtual ~RESPSource() = default;
    /// Blocks until at least one byte is available and copies up to `capacity` bytes into
    /// `into`, returning how many; throws the source's own errors (closed, lost, interrupted).
    virtual qsizetype readSome(char* into, qsizetype capacity) = 0;
};

class RESPReader {
public:
    enum class Aggregate { array, set, map, push };

    struct Header {
        enum class Kind { value, aggregate, end };
        Kind kind = Kind::value;
        RedisValue value;                       ///< kind value
        Aggregate aggregate = Aggregate::array; ///< kind aggregate
        std::optional<int64_t> count;           ///< kind aggregate: none for a streamed one
    };

    /// What one element of an aggregate costs against a reply's budget by default: its place
    /// in a list.
    static constexpr int64_t elementCost = int64_t(sizeof(RedisValue));
    /// What one element really costs once held: its place with the list's slack and the
    /// heap block of its payload or list.
    static constexpr int64_t heldElementCost = 256;

    struct Limits {
        qsizetype maxLine = 1 << 20;             ///< bytes of a line without its CR LF
        int64_t maxPayload = int64_t(512) << 20; ///< bytes of one payload; also one reply's budget
        int maxDepth = 256;                      ///< nesting of aggregates
        int64_t elementCost = RESPReader::elementCost; ///< charged per element
    };

    explicit RESPReader(RESPSource& source) : m_source(&source) {}
    RESPReader(RESPSource& source, Limits limits) : m_source(&source), m_limits(limits) {}

    /// Reads one header (with the payload of a value) and skips attributes before it;
    /// starts a reply's budget.
    Header readHeader();
    /// Reads the elements of the aggregate whose header readHeader just returned, within
    /// what is left of that reply's budget.
    RedisValue readValue(Aggregate kind, std::optional<int64_t> count);
    /// One element of an aggregate being read by the caller: a value, or an aggregate
    /// read whole, within a budget of its own. An end marker is the protocol error.
    RedisValue readElement();
    /// Like readValue, but holds about `keep` bytes of the aggregate: every element counts
    /// one byte plus its payload's bytes. Past that, elements are read and dropped (their
    /// payloads never held) and `cut` is set; a payload that would go past it is held only
    /// in part (at least 16 bytes). Budget and protocol checks are readValue's.
    RedisValue readValueKeeping(Aggregate kind, std::optional<int64_t> count, int64_t keep,
                                bool& cut);
    /// Like readElement; a scalar element comes whole, an aggregate as readValueKeeping.
    RedisValue readElementKeeping(int64_t keep, bool& cut);
    /// When the next frame is the end marker of a streamed aggregate, consumes it and
    /// answers true; otherwise consumes nothing.
    bool tryReadEnd();
    /// The fast path of streamed rows: when the next element is a counted bulk string of
    /// at most 64 KiB (no attribute before it), consumes it and returns its payload in the
    /// reader's buffer, valid until the next read. Otherwise consumes nothing and returns
    /// nothing: read it with readElement. Protocol violations throw as everywhere.
    std::optional<QByteArrayView> tryReadBulk();
    /// A run of tryReadBulk over what already lies in the buffer: takes up to `max` such
    /// bulk strings, each whole, handing every payload to `take(const char*, qsizetype)`
    /// (valid during the call), and stops at the first element that isn't one or hasn't
    /// fully arrived. Reads nothing from the source. Returns how many it took.
    template <typename Take>
    int64_t takeBufferedBulks(int64_t max, Take&& take);
    /// Bytes received and not yet consumed.
    qsizetype buffered() const { return m_end - m_start; }
    /// After a protocol error the reader refuses every further read.
    bool isBroken() const { return m_broken; }
    const Limits& limits() const { return m_limits; }
    /// For the replies read from now on; a reply under way keeps its budget.
    void setLimits(Limits limits) { m_limits = limits; }

    /// The one protocol error: "The server sent a reply Velto couldn’t read."
    static const PGError& unreadableReply();
    /// Going past the budget (or a payload past maxPayload) is a protocol error too, with
    /// its own words and SQLSTATE 54000: "The server sent a reply larger than Velto reads…".
    static const PGError& replyTooLarge();

private:
    [[noreturn]] void fail();
    [[noreturn]] void failTooLarge();
    /// The next line without its CR LF.
    QByteArray nextLine();
    /// Exactly n payload bytes followed by CR LF.
    QByteArray readPayload(int64_t n);
    QByteArray readStreamedString();
    /// The length of the line at the read position with its CR LF, waiting for it to
    /// arrive; the protocol error for a line without CR or past maxLine.
    qsizetype headerLineLength();
    int64_t parseInteger(QByteArrayView text);
    Header readHeaderAt(int depth);
    RedisValue readValueAt(Aggregate kind, std::optional<int64_t> count, int depth);
    RedisValue readElementAt(int depth);
    RedisValue readKeepingAt(Aggregate kind, std::optional<int64_t> count, int depth);
    /// Exactly n bytes, from the buffer and then the source.
    QByteArray takeBytes(qsizetype n);
    /// Consumes n bytes without holding them.
    void skipBytes(int64_t n);
    void fillMore();
    void compact();
    /// Takes bytes, or n elements, from the reply's budget; the protocol error past it.
    void spend(int64_t bytes);
    void spendElements(int64_t n);

    /// What one read asks of the source; a bulk string the fast paths take is shorter.
    static constexpr qsizetype readChunk = 64 * 1024;

    RESPSource* m_source;
    Limits m_limits;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    int64_t m_budget = m_limits.maxPayload; ///< left in the reply being read
    int64_t m_keep = -1;                    ///< a keeping read's bytes left; negative: all
    bool m_cut = false;                     ///< a keeping read dropped something
    bool m_broken = false;
};

template <typename Take>
int64_t RESPReader::takeBufferedBulks(int64_t max, Take&& take) {
    if (m_broken) {
        return 0; // the next careful read reports it
    }
    // Locals, so that the loop keeps them in registers; the buffer doesn't move meanwhile.
    const char* const buffer = m_buffer.constData();
    const qsizetype end = m_end;
    const qsizetype maxDigits = std::min<qsizetype>(18, m_limits.maxLine - 1);
    qsizetype at = m_start;
    int64_t taken = 0;
    while (taken < max && end - at >= 4 && buffer[at] == '$') {
        const qsizetype digits = at + 1;
        const qsizetype stop = std::min(end, digits + maxDigits);
        qsizetype i = digits;
        int64_t n = 0;
        for (; i < stop && unsigned(buffer[i]) - unsigned('0') <= 9; ++i) {
            n = n * 10 + int64_t(buffer[i] - '0');
        }
        // Anything unusual (a null, a long or odd header, a big payload, a bad ending, a
        // part still to come) is left to the careful path, which also reports errors.
        if (i == digits || end - i < 2 || buffer[i] != '\r' || buffer[i + 1] != '\n' ||
            n > readChunk - 2) {
            break;
        }
        const qsizetype payload = i + 2;
        if (end - payload < n + 2 || buffer[payload + n] != '\r' ||
            buffer[payload + n + 1] != '\n') {
            break;
        }
        take(buffer + payload, qsizetype(n));
        at = payload + n + 2;
        ++taken;
    }
    m_start = at;
    return taken;
}

} // namespace velto
