/*
 * Encodes commands into one RESP request and parses replies from a byte source. Unread bytes lie
 * in m_buffer between m_start and m_end: fillMore adds to them, while nextLine, takeBytes,
 * skipBytes and the bulk fast path consume them. readHeaderAt reads one frame's header, with the
 * payload of a scalar, and readValueAt or readKeepingAt recurse through it for the elements of an
 * aggregate. readHeader, readElement and readElementKeeping refill m_budget; readValue and
 * readValueKeeping spend what is left, so they have to follow the header they complete. A protocol
 * error drops the buffer and sets m_broken, which is not cleared again.
 */
#include "RedisClient/protocol/RESPReader.h"

#include "ClientCore/PGError.h"

#include <charconv>
#include <cstring>

namespace velto {

namespace {
// Both bounds leave room for later sums in 64 bits: a payload length still gets 2 added for its CR
// LF, and a map or attribute count is doubled, where 2 * (2^62 - 2) is 2^63 - 4.
constexpr int64_t maxPayloadBound = INT64_C(9223372036854775804); // 2^63 - 4
constexpr int64_t maxCountBound = INT64_C(4611686018427387902);   // 2^62 - 2
} // namespace

QByteArray encodeCommands(const QList<QList<RedisArgument>>& commands) {
    // Headers take at most 1 + 20 digits + 2 bytes each: the exact bound is reserved once
    // and written through a pointer, since a page of a key browse sends thousands.
    constexpr qsizetype headerBound = 24;
    // For GET a the bound is 24 + (24 + 3 + 2) + (24 + 1 + 2) = 80 bytes, of which 20 are written
    // in the end.
    qsizetype bound = 0;
    for (const auto& command : commands) {
        bound += headerBound;
        for (const RedisArgument& a : command) {
            bound += headerBound + a.bytes.size() + 2;
        }
    }
    QByteArray out(bound, Qt::Uninitialized);
    char* at = out.data();
    auto header = [&at](char mark, qsizetype n) {
        *at++ = mark;
        // A size has at most 19 digits, so the 20 bytes offered suffice and the error code of
        // to_chars needs no look. The returned pointer is where the CR goes.
        at = std::to_chars(at, at + 20, n).ptr;
        *at++ = '\r';
        *at++ = '\n';
    };
    for (const auto& command : commands) {
        header('*', command.size());
        for (const RedisArgument& a : command) {
            header('$', a.bytes.size());
            // An empty argument still sends its $0 header and the closing CR LF; just the copy is
            // left out.
            if (!a.bytes.isEmpty()) {
                std::memcpy(at, a.bytes.constData(), size_t(a.bytes.size()));
                at += a.bytes.size();
            }
            *at++ = '\r';
            *at++ = '\n';
        }
    }
    // Cuts off the slack between the bound and what was written; the bytes past it were never
    // initialized.
    out.truncate(at - out.constData());
    return out;
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
const PGError& RESPReader::unreadableReply() {
    static const PGError error(PGError::Kind::connectionLost,
                               QStringLiteral("The server sent a reply Velto couldn’t read."));
    return error;
}

const PGError& RESPReader::replyTooLarge() {
    static const PGError error = [] {
        // Has the same kind as unreadableReply, so code that looks at the kind treats both as a
        // lost connection; sqlState tells them apart. The lambda lets the field be set before the
        // object becomes const.
        PGError e(PGError::Kind::connectionLost,
                  QStringLiteral("The server sent a reply larger than Velto reads at once, so "
                                 "Velto closed the connection."));
        e.sqlState = QStringLiteral("54000");
        return e;
    }();
    return error;
}

// Also the way a broken reader refuses a read: the reading methods that find m_broken set call it
// again, and the same error is thrown.
void RESPReader::fail() {
    // Nothing of a broken reply is kept, nor handed on.
    m_broken = true;
    m_buffer = QByteArray();
    m_start = m_end = 0;
    throw unreadableReply();
}

// The state is left as fail leaves it, and just the error thrown now differs. Later reads go
// through fail and report the unreadable reply.
void RESPReader::failTooLarge() {
    m_broken = true;
    m_buffer = QByteArray();
    m_start = m_end = 0;
    throw replyTooLarge();
}

void RESPReader::spend(int64_t bytes) {
    // Compared before subtracting, so the budget can't go negative; a reply that uses it up
    // exactly still passes.
    if (bytes > m_budget) {
        failTooLarge();
    }
    m_budget -= bytes;
}

// With 1000 bytes left and an element cost of 256, 1000 / 256 allows 3 elements, which leaves 232;
// 4 would fail. The cost must be above zero, since it is the divisor.
void RESPReader::spendElements(int64_t n) {
    // Divided, not multiplied: a count near 2^63 must not wrap.
    if (n > m_budget / m_limits.elementCost) {
        failTooLarge();
    }
    m_budget -= n * m_limits.elementCost;
}

void RESPReader::compact() {
    if (m_start == m_end) {
        m_start = m_end = 0;
        return;
    }
    // Moving waits until half the buffer is consumed or no room is left at its end, so small reads
    // don't shift the same bytes again and again. The ranges may overlap, hence memmove. Any view
    // into the buffer is stale afterwards.
    if (m_start > 0 && (m_start >= m_buffer.size() / 2 || m_end == m_buffer.size())) {
        memmove(m_buffer.data(), m_buffer.constData() + m_start, size_t(m_end - m_start));
        m_end -= m_start;
        m_start = 0;
    }
}

void RESPReader::fillMore() {
    compact();
    // Gives the source room for at least one chunk. With 60 KiB unread at the front of a 64 KiB
    // buffer, the new size is max(124, 96) = 124 KiB.
    if (m_buffer.size() - m_end < readChunk) {
        // Grow with what arrives: never by a declared length.
        m_buffer.resize(std::max<qsizetype>(m_end + readChunk, m_buffer.size() * 3 / 2));
    }
    // Offers all the free room, so bytes of following frames may come along; they stay buffered
    // for the next read. When the source throws, m_end hasn't moved and the bytes held are still
    // counted right.
    qsizetype got = m_source->readSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (got <= 0) {
        // A source that returns nothing breaks its promise; treat it as a broken reply
        // rather than spin.
        fail();
    }
    m_end += got;
}

QByteArray RESPReader::nextLine() {
    if (m_broken) {
        fail();
    }
    // Counted from m_start, not from the start of the buffer: fillMore may move or reallocate the
    // bytes, which is also why base is taken anew in each round. Bytes already searched aren't
    // searched again.
    qsizetype searched = 0;
    for (;;) {
        const char* base = m_buffer.constData() + m_start;
        qsizetype avail = m_end - m_start;
        if (avail > searched) {
            const void* lf = memchr(base + searched, '\n', size_t(avail - searched));
            if (lf) {
                qsizetype length = static_cast<const char*>(lf) - base + 1; // with LF
                // The length includes CR LF, so 3 means at least one character of content. Callers
                // rely on it when they look at line[0].
                if (length < 3 || base[length - 2] != '\r') {
                    fail();
                }
                if (length - 2 > m_limits.maxLine) {
                    fail();
                }
                QByteArray line(base, length - 2);
                m_start += length;
                return line;
            }
            searched = avail;
        }
        // One byte over maxLine is allowed because it may be the CR whose LF is still to come.
        // With a maxLine of 10, 11 bytes without LF can still become a valid line, 12 can't.
        if (searched > m_limits.maxLine + 1) {
            fail();
        }
        fillMore();
    }
}

// Returns exactly the bytes asked for, or throws; a need of 0 gives an empty array without
// touching the source.
QByteArray RESPReader::takeBytes(qsizetype need) {
    QByteArray out;
    // Take what is buffered; read the rest in chunks as it arrives.
    while (out.size() < need) {
        if (m_start == m_end) {
            // A small read goes through the shared buffer, so one call to the source can also
            // bring the frames behind it.
            if (out.isEmpty() && need <= readChunk) {
                fillMore();
                continue;
            }
            // Large payloads are read straight into their own buffer, grown as bytes arrive.
            qsizetype room = std::min<qsizetype>(need - out.size(), readChunk * 16);
            qsizetype old = out.size();
            out.resize(old + room);
            qsizetype got = m_source->readSome(out.data() + old, room);
            if (got <= 0) {
                fail();
            }
            // The source may deliver less than the room; the unfilled tail has to go before the
            // next round appends behind it.
            out.resize(old + got);
            continue;
        }
        qsizetype take = std::min(need - out.size(), m_end - m_start);
        // A payload lying whole in the buffer is copied once, into an array of its exact size.
        if (out.isEmpty() && take == need) {
            out = QByteArray(m_buffer.constData() + m_start, need);
        } else {
            out.append(m_buffer.constData() + m_start, take);
        }
        m_start += take;
    }
    return out;
}

// Runs the bytes through the shared buffer. It is refilled only when empty, so it is reused from
// its start instead of growing with n.
void RESPReader::skipBytes(int64_t n) {
    while (n > 0) {
        if (m_start == m_end) {
            fillMore();
        }
        const qsizetype take = qsizetype(std::min<int64_t>(n, m_end - m_start));
        m_start += take;
        n -= take;
    }
}

QByteArray RESPReader::readPayload(int64_t n) {
    // The order of the checks picks the error: an impossible length is a broken reply, a possible
    // one past the limit is too large. Both, and the budget, come before a payload byte is read.
    if (n < 0 || n > maxPayloadBound) {
        fail();
    }
    if (n > m_limits.maxPayload) {
        failTooLarge();
    }
    spend(n);
    // A keeping read holds a few bytes of every payload, so a verbatim string keeps its
    // format and a cut text still shows its start.
    const int64_t held = m_keep < 0 ? n : std::min(n, std::max<int64_t>(m_keep, 16));
    if (held < n) {
        m_cut = true;
        QByteArray payload = takeBytes(qsizetype(held));
        skipBytes(n - held);
        const QByteArray end = takeBytes(2);
        if (end[0] != '\r' || end[1] != '\n') {
            fail();
        }
        return payload;
    }
    // The CR LF is fetched with the payload and truncated away after the check, which spares a
    // second read and copy.
    const qsizetype need = qsizetype(n) + 2;
    QByteArray payload = takeBytes(need);
    if (payload[need - 2] != '\r' || payload[need - 1] != '\n') {
        fail();
    }
    payload.truncate(need - 2);
    return payload;
}

// Gives callers a number or the protocol error; whether a negative or huge number is allowed is
// for them to check. The redis:: prefix is needed, as the member hides the free function.
int64_t RESPReader::parseInteger(QByteArrayView text) {
    // Invalid UTF-8 can't be digits, so reading the bytes directly is the same test.
    auto value = redis::parseInteger(text);
    if (!value) {
        fail();
    }
    return *value;
}

QByteArray RESPReader::readStreamedString() {
    QByteArray result;
    for (;;) {
        QByteArray line = nextLine();
        if (line.isEmpty() || line[0] != ';') {
            fail();
        }
        int64_t length = parseInteger(QByteArrayView(line).sliced(1));
        // The closing chunk is the line ;0 alone, with no payload or CR LF behind it, so it must
        // return before readPayload.
        if (length == 0) {
            return result;
        }
        // Against the room left: the sum of a length near 2^63 and what is held would wrap.
        if (length < 0 || length > maxPayloadBound) {
            fail();
        }
        // Limits the joined string, not just one chunk. During a keeping read the result may hold
        // shortened chunks, and the budget spent in readPayload then counts their full lengths.
        if (length > m_limits.maxPayload - int64_t(result.size())) {
            failTooLarge();
        }
        result.append(readPayload(length));
    }
}

// Depth 0 stands for the top level. Reads of an element start at 1, since they lie within an
// aggregate the caller has opened.
RESPReader::Header RESPReader::readHeader() {
    m_budget = m_limits.maxPayload;
    return readHeaderAt(0);
}

// Returns the first header that isn't an attribute. Scalars come complete; for an aggregate the
// elements are still unread, and the caller must consume them before the next header.
RESPReader::Header RESPReader::readHeaderAt(int depth) {
    for (;;) {
        QByteArray line = nextLine();
        auto type = static_cast<unsigned char>(line[0]);
        if (type < 0x21 || type > 0x7E) {
            fail();
        }
        QByteArrayView rest = QByteArrayView(line).sliced(1);
        Header h;
        // Three outcomes: *? is a streamed aggregate without a count, *-1 a null value (kind keeps
        // its default), and *0 an aggregate with a count of 0, not a null.
        auto aggregate = [&](Aggregate kind) {
            if (rest == "?") {
                h.kind = Header::Kind::aggregate;
                h.aggregate = kind;
                return;
            }
            int64_t n = parseInteger(rest);
            if (n < 0) {
                h.value = RedisValue::null();
                return;
            }
            if (n > maxCountBound) {
                fail();
            }
            h.kind = Header::Kind::aggregate;
            h.aggregate = kind;
            h.count = n;
        };
        switch (type) {
        case '+':
            // Text in the line itself passes no readPayload, so it is charged here.
            spend(rest.size());
            h.value = RedisValue::simple(QString::fromUtf8(rest));
            return h;
        case '-':
            spend(rest.size());
            h.value = RedisValue::error(QString::fromUtf8(rest));
            return h;
        case ':':
            h.value = RedisValue::integer(parseInteger(rest));
            return h;
        case '$': {
            if (rest == "?") {
                h.value = RedisValue::bulk(readStreamedString());
                return h;
            }
            int64_t n = parseInteger(rest);
            // A negative length is the null string, while $0 is an empty one with its own CR LF to
            // read.
            h.value = n < 0 ? RedisValue::null() : RedisValue::bulk(readPayload(n));
            return h;
        }
        case '*':
            aggregate(Aggregate::array);
            return h;
        case '~':
            aggregate(Aggregate::set);
            return h;
        case '%':
            aggregate(Aggregate::map);
            return h;
        case '>':
            aggregate(Aggregate::push);
            return h;
        case '_':
            h.value = RedisValue::null();
            return h;
        case ',': {
            auto d = redis::parseDouble(rest);
            if (!d) {
                fail();
            }
            h.value = RedisValue::fromDouble(*d);
            return h;
        }
        case '#':
            if (rest == "t") {
                h.value = RedisValue::boolean(true);
            } else if (rest == "f") {
                h.value = RedisValue::boolean(false);
            } else {
                fail();
            }
            return h;
        case '(':
            spend(rest.size());
            h.value = RedisValue::bigNumber(QString::fromUtf8(rest));
            return h;
        case '!': {
            // No null form here, unlike the bulk string: readPayload refuses a negative length.
            int64_t n = parseInteger(rest);
            h.value = RedisValue::error(QString::fromUtf8(readPayload(n)));
            return h;
        }
        case '=': {
            int64_t n = parseInteger(rest);
            QByteArray payload = readPayload(n);
            // The format is three bytes and a colon: txt:Some gives format txt and text Some. The
            // shortest valid payload is the 4 bytes of an empty text.
            if (payload.size() < 4 || payload[3] != ':') {
                fail();
            }
            h.value = RedisValue::verbatim(QString::fromUtf8(payload.left(3)),
                                           QString::fromUtf8(payload.mid(4)));
            return h;
        }
        case '|': {
            int64_t n = parseInteger(rest);
            if (n < 0 || n > maxCountBound) {
                fail();
            }
            // Checked here as well as in readValueAt, because an attribute within an attribute
            // recurses through this method alone.
            if (depth + 1 > m_limits.maxDepth) {
                fail();
            }
            // An attribute holds n pairs, so 2 * n frames are charged and then read and dropped.
            // |1 skips one key and one value.
            spendElements(2 * n);
            for (int64_t i = 0; i < 2 * n; ++i) {
                Header skipped = readHeaderAt(depth + 1);
                if (skipped.kind == Header::Kind::end) {
                    fail();
                }
                if (skipped.kind == Header::Kind::aggregate) {
                    readValueAt(skipped.aggregate, skipped.count, depth + 1);
                }
            }
            continue; // the header after the attribute is the one returned
        }
        case '.':
            // Passed on without judgement: the caller knows whether it is in a streamed aggregate,
            // where this is the end, or in a place where it is an error.
            h.kind = Header::Kind::end;
            return h;
        default:
            fail();
        }
    }
}

RedisValue RESPReader::readElement() {
    // Starts a budget per element, so a caller looping over a big aggregate isn't stopped by the
    // sum of its elements.
    m_budget = m_limits.maxPayload;
    return readElementAt(1);
}

RedisValue RESPReader::readValueKeeping(Aggregate kind, std::optional<int64_t> count, int64_t keep,
                                        bool& cut) {
    // Sets m_keep back to -1 even when the read throws; left at a smaller value, it would shorten
    // the payloads of later ordinary reads.
    struct Restore {
        int64_t& keep;
        ~Restore() { keep = -1; }
    } restore{m_keep};
    // A negative keep becomes 0, since a negative m_keep means that all is held. The budget is
    // left alone: it goes on from the header.
    m_keep = std::max<int64_t>(keep, 0);
    m_cut = false;
    RedisValue value = readKeepingAt(kind, count, 1);
    cut = m_cut;
    return value;
}

RedisValue RESPReader::readElementKeeping(int64_t keep, bool& cut) {
    m_budget = m_limits.maxPayload;
    cut = false;
    // m_keep is still -1 here, so a scalar payload is read whole, and cut stays false for it.
    Header h = readHeaderAt(1);
    switch (h.kind) {
    case Header::Kind::value:
        return std::move(h.value);
    case Header::Kind::aggregate:
        return readValueKeeping(h.aggregate, h.count, keep, cut);
    case Header::Kind::end:
        break;
    }
    fail();
}

bool RESPReader::tryReadEnd() {
    // Tested here because the peek below reads the buffer directly, and nextLine with its own test
    // may not be reached.
    if (m_broken) {
        fail();
    }
    while (m_start == m_end) {
        fillMore();
    }
    // One byte decides, and it stays in the buffer unless it is the marker. Once it is a dot, the
    // line has to be nothing else: .x is an error, not an element.
    if (m_buffer[m_start] != '.') {
        return false;
    }
    if (nextLine() != ".") {
        fail();
    }
    return true;
}

// Searches as nextLine does but consumes nothing, so tryReadBulk can still leave the frame to the
// general path. It returns a length because a pointer might not survive fillMore.
qsizetype RESPReader::headerLineLength() {
    qsizetype searched = 0;
    for (;;) {
        const char* base = m_buffer.constData() + m_start;
        const qsizetype avail = m_end - m_start;
        if (const void* lf = memchr(base + searched, '\n', size_t(avail - searched))) {
            const qsizetype length = static_cast<const char*>(lf) - base + 1;
            if (length < 3 || base[length - 2] != '\r' || length - 2 > m_limits.maxLine) {
                fail();
            }
            return length;
        }
        searched = avail;
        if (searched > m_limits.maxLine + 1) {
            fail();
        }
        fillMore();
    }
}

std::optional<QByteArrayView> RESPReader::tryReadBulk() {
    if (m_broken) {
        fail();
    }
    while (m_start == m_end) {
        fillMore();
    }
    if (m_buffer[m_start] != '$') {
        return std::nullopt;
    }
    // The usual bulk string lies whole in the buffer already; one still arriving, or of
    // another form, is read the careful way.
    std::optional<QByteArrayView> whole;
    // Takes at most one. The view outlives the callback, since taking it moves m_start and leaves
    // the bytes where they are.
    if (takeBufferedBulks(1, [&whole](const char* data, qsizetype size) {
            whole = QByteArrayView(data, size);
        })) {
        return whole;
    }
    const qsizetype lineLength = headerLineLength();
    const char* base = m_buffer.constData() + m_start;
    // Leaves out the $ in front and the CR LF behind: $5 has a line length of 4 and one digit.
    const QByteArrayView digits(base + 1, lineLength - 3);
    if (digits == "?") {
        return std::nullopt;
    }
    int64_t n = 0;
    // 18 digits can't overflow 64 bits. Longer or signed lengths go to parseInteger, which
    // replaces whatever n has gathered.
    bool plain = digits.size() <= 18;
    for (qsizetype d = 0; plain && d < digits.size(); ++d) {
        const unsigned digit = unsigned(digits[d]) - unsigned('0');
        plain = digit <= 9;
        n = n * 10 + int64_t(digit);
    }
    if (!plain) {
        n = parseInteger(digits);
    }
    // n + 2 would overflow for a length near 2^63.
    if (n < 0 || n > readChunk - 2) {
        return std::nullopt; // a null, or a big payload: the general path reads it
    }
    // The whole frame must lie in one piece for the view: $5 with hello needs 4 + 5 + 2 = 11
    // bytes.
    const qsizetype need = lineLength + qsizetype(n) + 2;
    while (m_end - m_start < need) {
        fillMore();
    }
    // fillMore may have moved the bytes, so the earlier base and digits can't be used any more.
    base = m_buffer.constData() + m_start;
    if (base[need - 2] != '\r' || base[need - 1] != '\n') {
        fail();
    }
    // The view points at bytes already consumed, which the next fillMore may overwrite.
    m_start += need;
    return QByteArrayView(base + lineLength, qsizetype(n));
}

RedisValue RESPReader::readElementAt(int depth) {
    Header h = readHeaderAt(depth);
    switch (h.kind) {
    case Header::Kind::value:
        return std::move(h.value);
    case Header::Kind::aggregate:
        return readValueAt(h.aggregate, h.count, depth);
    case Header::Kind::end:
        break;
    }
    // Reached by an end marker where an element has to stand, as in a counted aggregate.
    fail();
}

RedisValue RESPReader::readValue(Aggregate kind, std::optional<int64_t> count) {
    // Depth 1 is the aggregate itself, and the budget isn't refilled: it continues the one
    // readHeader started.
    return readValueAt(kind, count, 1);
}

namespace {
RedisValue makeAggregate(RESPReader::Aggregate kind, QList<RedisValue>&& elements) {
    switch (kind) {
    case RESPReader::Aggregate::array:
        return RedisValue::array(std::move(elements));
    case RESPReader::Aggregate::set:
        return RedisValue::set(std::move(elements));
    case RESPReader::Aggregate::push:
        return RedisValue::push(std::move(elements));
    case RESPReader::Aggregate::map: {
        QList<RedisPair> pairs;
        pairs.reserve(elements.size() / 2);
        // Pairs up neighbours and leaves out a last element without a partner. That happens when a
        // keeping read ran out after a key; a map read whole has an even number.
        for (qsizetype i = 0; i + 1 < elements.size(); i += 2) {
            pairs.append(RedisPair{std::move(elements[i]), std::move(elements[i + 1])});
        }
        return RedisValue::map(std::move(pairs));
    }
    }
    return RedisValue::null();
}
} // namespace

RedisValue RESPReader::readValueAt(Aggregate kind, std::optional<int64_t> count, int depth) {
    if (depth > m_limits.maxDepth) {
        fail();
    }
    QList<RedisValue> elements;
    if (count) {
        // A map's count is in pairs: %2 is followed by 4 elements.
        int64_t n = kind == Aggregate::map ? *count * 2 : *count;
        spendElements(n);
        // The count is just a claim until the elements arrive, so the list reserves 4096 places at
        // most and grows from there.
        elements.reserve(qsizetype(std::min<int64_t>(n, 4096)));
        for (int64_t i = 0; i < n; ++i) {
            elements.append(readElementAt(depth + 1));
        }
    } else {
        for (;;) {
            // The header is read here and not through readElementAt, which would refuse the end
            // marker this loop waits for. Elements are charged one by one as they come.
            Header h = readHeaderAt(depth + 1);
            if (h.kind == Header::Kind::end) {
                break;
            }
            spendElements(1);
            if (h.kind == Header::Kind::value) {
                elements.append(std::move(h.value));
            } else {
                elements.append(readValueAt(h.aggregate, h.count, depth + 1));
            }
        }
        if (kind == Aggregate::map && elements.size() % 2 != 0) {
            fail();
        }
    }
    return makeAggregate(kind, std::move(elements));
}

// Reads as many elements as readValueAt would, kept or not, so that the stream stands at the next
// frame afterwards. m_keep is shared by all levels and only shrinks, so what is held is an
// unbroken run from the start.
RedisValue RESPReader::readKeepingAt(Aggregate kind, std::optional<int64_t> count, int depth) {
    if (depth > m_limits.maxDepth) {
        fail();
    }
    QList<RedisValue> elements;
    int64_t seen = 0;
    // Whether an element is kept is settled before it is read: a nested aggregate that
    // spends what is left is still kept, in the part it holds.
    auto readOne = [&](Header&& h, bool keeping) {
        // Counts dropped elements too, for the parity check of a streamed map; the size of the
        // list wouldn't tell.
        ++seen;
        RedisValue value = h.kind == Header::Kind::value
                               ? std::move(h.value)
                               : readKeepingAt(h.aggregate, h.count, depth + 1);
        if (!keeping) {
            m_cut = true;
            return;
        }
        int64_t bytes = 1;
        if (value.kind() == RedisValue::Kind::bulk) {
            bytes += value.bulkPayload().size();
        } else if (auto text = value.text()) {
            bytes += text->size();
        }
        // Stops at 0, as a negative value would mean no limit. With 20 to keep and bulk strings of
        // 12 bytes, the first costs 13 and leaves 7, the second is held and takes those 7, and the
        // third is dropped and sets m_cut.
        m_keep -= std::min(bytes, m_keep);
        elements.append(std::move(value));
    };
    if (count) {
        int64_t n = kind == Aggregate::map ? *count * 2 : *count;
        spendElements(n);
        for (int64_t i = 0; i < n; ++i) {
            const bool keeping = m_keep > 0;
            Header h = readHeaderAt(depth + 1);
            // A counted aggregate can't be ended early by a marker.
            if (h.kind == Header::Kind::end) {
                fail();
            }
            readOne(std::move(h), keeping);
        }
    } else {
        for (;;) {
            const bool keeping = m_keep > 0;
            Header h = readHeaderAt(depth + 1);
            if (h.kind == Header::Kind::end) {
                break;
            }
            spendElements(1);
            readOne(std::move(h), keeping);
        }
        // Judged by what was sent, not by what was kept, so a cut map with a lone key at its end
        // is still valid.
        if (kind == Aggregate::map && seen % 2 != 0) {
            fail();
        }
    }
    return makeAggregate(kind, std::move(elements));
}

} // namespace velto
