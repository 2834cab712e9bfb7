/*
 * Turns MySQL wire bytes into numbers, strings, status replies, errors and result cells, and
 * frames outgoing payloads. Received packets are joined by readMessage into one payload, which a
 * MySQLPacketReader then walks for OK and ERR replies, while MySQLTextRows cuts rows into cells by
 * their cellForm. The reader holds only a reference to its payload, so the payload must outlive
 * it. Lengths claimed by the server are clamped to the bytes present before they are used. The
 * sequence number belongs to the caller and passes through both frame and readMessage, so a reply
 * continues the count.
 */
#include "MySQLClient/MySQLPacket.h"

#include "ClientCore/PGResult.h"
#include "MySQLClient/MySQLColumn.h"
#include "MySQLClient/MySQLTypes.h"

#include <algorithm>
#include <cstring>

namespace velto {

// ---- reader ----

uint64_t MySQLPacketReader::readInt(int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const qsizetype at = m_position + i;
        // The test on i keeps the shift below 64 bits, beyond which it is undefined. The bytes E8
        // 03 read with width 2 give 0xE8 + (0x03 << 8) = 1000.
        if (i < 8 && at < m_data.size()) {
            value |= uint64_t(uint8_t(m_data[at])) << (8 * i);
        }
    }
    // Moves by the full width even when bytes were missing, so the position can end up past the
    // payload; atEnd, remaining and readRest allow for that.
    m_position += width;
    return value;
}

std::optional<uint64_t> MySQLPacketReader::readLenencInt() {
    // Gives 0 rather than nullopt, so that a field missing from a cut payload reads as empty and
    // is not taken for NULL.
    if (atEnd()) {
        return 0;
    }
    const uint8_t first = uint8_t(m_data[m_position]);
    ++m_position;
    switch (first) {
    case 0xFB:
        return std::nullopt;
    case 0xFC:
        return readInt(2);
    case 0xFD:
        return readInt(3);
    case 0xFE:
        return readInt(8);
    default:
        return first;
    }
}

QByteArray MySQLPacketReader::readNullTerminated() {
    if (atEnd()) {
        return {};
    }
    const qsizetype end = m_data.indexOf('\0', m_position);
    // Without a terminator the rest of the payload is the string.
    if (end < 0) {
        return readRest();
    }
    QByteArray bytes = m_data.mid(m_position, end - m_position);
    m_position = end + 1;
    return bytes;
}

QByteArray MySQLPacketReader::readBytes(qsizetype count) {
    // A negative count makes `take` negative: nothing is read, and the floor of 0 below keeps the
    // position from moving back.
    const qsizetype take = std::min(count, remaining());
    QByteArray bytes = take > 0 ? m_data.mid(m_position, take) : QByteArray();
    m_position += std::max<qsizetype>(take, 0);
    return bytes;
}

QByteArray MySQLPacketReader::readLenencBytes() {
    const auto length = readLenencInt();
    if (!length) {
        return {};
    }
    // The minimum is taken unsigned, before the cast: an eight-byte length with all bits set would
    // become -1 as qsizetype, but after the minimum it is at most remaining().
    return readBytes(qsizetype(std::min<uint64_t>(*length, uint64_t(remaining()))));
}

QByteArray MySQLPacketReader::readRest() {
    QByteArray bytes = atEnd() ? QByteArray() : m_data.mid(m_position);
    // Keeps a position that readInt has already moved past the end instead of pulling it back.
    m_position = std::max(m_position, m_data.size());
    return bytes;
}

// ---- writers and framing ----

namespace MySQLWire {

void appendInt(QByteArray& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        // From the ninth byte on a zero is written without shifting, since a shift by 64 or more
        // is undefined.
        out.append(i < 8 ? char((value >> (8 * i)) & 0xFF) : '\0');
    }
}

void appendLenencInt(QByteArray& out, uint64_t value) {
    // 250 is the last value written as a single byte, because the bytes above it serve as markers:
    // 300 (0x012C) becomes FC 2C 01.
    if (value <= 250) {
        out.append(char(value));
    } else if (value <= 0xFFFF) {
        out.append(char(0xFC));
        appendInt(out, value, 2);
    } else if (value <= 0xFFFFFF) {
        out.append(char(0xFD));
        appendInt(out, value, 3);
    } else {
        out.append(char(0xFE));
        appendInt(out, value, 8);
    }
}

void appendLenencBytes(QByteArray& out, const QByteArray& bytes) {
    appendLenencInt(out, uint64_t(bytes.size()));
    out.append(bytes);
}

// The length has to count UTF-8 bytes, not QString units: "é" is one unit but is written as 02 C3
// A9.
void appendLenencString(QByteArray& out, const QString& text) {
    appendLenencBytes(out, text.toUtf8());
}

QByteArray frame(const QByteArray& payload, uint8_t& sequence) {
    QByteArray out;
    // Reserves the exact size, with 4 header bytes per packet: 20,000,000 bytes give 20,000,000 /
    // 16,777,215 + 1 = 2 packets, so 8 bytes more.
    out.reserve(payload.size() + 4 * (payload.size() / maxPacketLength + 1));
    qsizetype offset = 0;
    for (;;) {
        const qsizetype remaining = payload.size() - offset;
        const qsizetype chunk = std::min(remaining, maxPacketLength);
        appendInt(out, uint64_t(chunk), 3);
        out.append(char(sequence));
        ++sequence;
        out.append(payload.constData() + offset, chunk);
        offset += chunk;
        // Tests what was left before this packet, not after it. If exactly a full packet was left,
        // the loop runs once more and writes the empty packet that tells the receiver the message
        // is over.
        if (remaining < maxPacketLength) {
            return out;
        }
    }
}

QByteArray readMessage(const std::function<QByteArray(qsizetype)>& read, uint8_t& sequence,
                       qsizetype limit) {
    QByteArray message;
    for (;;) {
        const QByteArray header = read(4);
        // The header is three length bytes, lowest first, then the sequence id. Each goes through
        // uint8_t because a signed char of 0x80 or more would extend its sign into the upper bits.
        const qsizetype length = qsizetype(uint8_t(header[0])) |
                                 (qsizetype(uint8_t(header[1])) << 8) |
                                 (qsizetype(uint8_t(header[2])) << 16);
        sequence = uint8_t(uint8_t(header[3]) + 1);
        // Subtracting from the limit, rather than adding to the message size, keeps the check free
        // of overflow. It covers the joined message, not just this packet.
        if (length > limit - message.size()) {
            throw PGError(
                PGError::Kind::connectionLost,
                QStringLiteral("The server sent a message larger than %1 bytes").arg(limit));
        }
        if (length > 0) {
            message.append(read(length));
        }
        // Only a full packet announces a continuation; any shorter one, also an empty one, ends
        // the message.
        if (length != maxPacketLength) {
            return message;
        }
    }
}

} // namespace MySQLWire

// Folds a later report into this one, so the order of calls matters: the later value wins.
// Variable names are matched without regard to case, and a replaced entry keeps its place and its
// first spelling.
void MySQLSessionChanges::merge(const MySQLSessionChanges& later) {
    for (const auto& variable : later.variables) {
        bool replaced = false;
        for (auto& kept : variables) {
            if (kept.first.compare(variable.first, Qt::CaseInsensitive) == 0) {
                kept.second = variable.second;
                replaced = true;
            }
        }
        if (!replaced) {
            variables.append(variable);
        }
    }
    // An absent schema or characteristics means "not reported" and leaves the earlier value, while
    // a present but empty string replaces it. stateChanged, once true, stays true.
    if (later.schema) {
        schema = later.schema;
    }
    stateChanged = stateChanged || later.stateChanged;
    if (later.characteristics) {
        characteristics = later.characteristics;
    }
}

MySQLOK MySQLOK::parse(const QByteArray& payload, bool sessionTrack) {
    MySQLPacketReader reader(payload, 1);
    MySQLOK ok;
    // Position 1 has skipped the header byte. The fields have to be read in this order, since the
    // width of each length-encoded count decides where the next field starts.
    ok.affectedRows = reader.readLenencInt().value_or(0);
    ok.lastInsertID = reader.readLenencInt().value_or(0);
    ok.status = uint16_t(reader.readInt(2));
    ok.warnings = uint16_t(reader.readInt(2));
    // Without session tracking the info text has no length prefix, so nothing after the warnings
    // may be read as length-encoded.
    if (!sessionTrack || reader.atEnd()) {
        return ok;
    }
    (void)reader.readLenencBytes(); // the info text
    if (!(ok.status & statusSessionStateChanged)) {
        return ok;
    }
    // Each entry: its type, then its data as one length-encoded string; the reader stops at
    // the packet's end whatever a length claims, and every step reads at least one byte.
    const QByteArray block = reader.readLenencBytes();
    // The reader keeps a reference, so the block, and each entry's data below, must be a named
    // local that lives as long as its reader.
    MySQLPacketReader entries(block);
    while (!entries.atEnd()) {
        const uint8_t type = uint8_t(entries.readInt(1));
        const QByteArray data = entries.readLenencBytes();
        MySQLPacketReader item(data);
        switch (type) {
        case 0: // SESSION_TRACK_SYSTEM_VARIABLES: name and value pairs
            while (!item.atEnd()) {
                const QString name = QString::fromUtf8(item.readLenencBytes());
                const QString value = QString::fromUtf8(item.readLenencBytes());
                // Merging pair by pair makes the last value win when one packet names a variable
                // twice. A name without a value gets an empty one.
                ok.changes.merge({{{name, value}}, std::nullopt, false, std::nullopt});
            }
            break;
        case 1: // SESSION_TRACK_SCHEMA
            ok.changes.schema = QString::fromUtf8(item.readLenencBytes());
            break;
        case 2: // SESSION_TRACK_STATE_CHANGE
            ok.changes.stateChanged = true;
            break;
        case 4: // SESSION_TRACK_TRANSACTION_CHARACTERISTICS
            ok.changes.characteristics = QString::fromUtf8(item.readLenencBytes());
            break;
        default: // GTIDs, the transaction state: nothing read here depends on them
            break;
        }
    }
    return ok;
}

// ---- errors ----

namespace MySQLErrors {

PGError serverError(const QByteArray& payload, const QString& statement, PGError::Kind kind,
                    bool isMariaDB) {
    MySQLPacketReader reader(payload, 1);
    const uint64_t code = reader.readInt(2);
    std::optional<QString> sqlState;
    // The SQLSTATE is optional: only a '#' right after the code marks its five characters. Without
    // the mark the message starts here.
    if (!reader.atEnd() && payload[reader.position()] == '#') {
        reader.setPosition(reader.position() + 1);
        sqlState = QString::fromUtf8(reader.readBytes(5));
    }
    const QString message = QString::fromUtf8(reader.readRest());
    // Returns before the position search and ignores `kind`, so a caller sees an interrupted query
    // as cancelled whatever it was doing.
    if (code == 1317) {
        return PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
    }
    PGError error(kind, message);
    error.severity = QStringLiteral("ERROR");
    error.sqlState = sqlState;
    error.detail = (isMariaDB ? QStringLiteral("MariaDB") : QStringLiteral("MySQL")) +
                   QStringLiteral(" error ") + QString::number(code);
    error.position = errorPosition(message, statement);
    return error;
}

std::optional<int64_t> errorPosition(const QString& message, const QString& statement) {
    static const QString nearMark = QStringLiteral("near '");
    static const QString lineMark = QStringLiteral("' at line ");
    const qsizetype near = message.indexOf(nearMark);
    if (near < 0) {
        return std::nullopt;
    }
    // The last mark is taken because the snippet may itself contain the text "' at line ".
    const qsizetype line = message.lastIndexOf(lineMark);
    const qsizetype snippetStart = near + nearMark.size();
    if (line < 0 || line < snippetStart) {
        return std::nullopt;
    }
    // Both texts are compared as UCS-4, so a character outside the BMP counts as one position, not
    // as two UTF-16 units. Thirty code points at most are compared.
    QList<uint> snippet = message.mid(snippetStart, line - snippetStart).toUcs4();
    if (snippet.size() > 30) {
        snippet.resize(30);
    }
    qsizetype digitsEnd = line + lineMark.size();
    while (digitsEnd < message.size() && message[digitsEnd].isDigit()) {
        ++digitsEnd;
    }
    bool ok = false;
    int64_t lineNumber =
        message.mid(line + lineMark.size(), digitsEnd - line - lineMark.size()).toLongLong(&ok);
    if (!ok) {
        lineNumber = 1;
    }
    const QList<uint> text = statement.toUcs4();
    qsizetype start = 0;
    // Line N starts after the (N - 1)th line feed. If the statement has fewer, `start` stays after
    // the last one found.
    if (lineNumber >= 2) {
        int64_t feeds = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++feeds;
                start = i + 1;
                if (feeds == lineNumber - 1) {
                    break;
                }
            }
        }
    }
    // An empty snippet means the statement ended too early, so the error is placed on its last
    // character, or at 1 for an empty statement.
    if (snippet.isEmpty()) {
        return text.isEmpty() ? 1 : int64_t(text.size());
    }
    const auto found =
        std::search(text.begin() + start, text.end(), snippet.begin(), snippet.end());
    if (found == text.end()) {
        return std::nullopt;
    }
    return int64_t(found - text.begin()) + 1;
}

} // namespace MySQLErrors

// ---- text rows ----

namespace MySQLTextRows {

CellForm cellForm(const MySQLColumn& column) {
    if (column.type == 16) {
        return CellForm::bit;
    }
    // Both tests are needed: numeric and date columns also carry the binary character set, yet
    // their cells are plain text.
    if (column.characterSet == MySQLColumn::binaryCharacterSet &&
        MySQLTypes::isStringCode(column.type)) {
        return CellForm::hex;
    }
    return CellForm::text;
}

namespace {

// One field's place in the payload; nothing for NULL.
struct Field {
    qsizetype start;
    qsizetype length;
};

// Returns offsets instead of a copy, so that decode converts straight from the payload. A field
// past the end is empty, not NULL.
std::optional<Field> nextField(MySQLPacketReader& reader) {
    if (reader.atEnd()) {
        return Field{reader.position(), 0};
    }
    const auto length = reader.readLenencInt();
    if (!length) {
        return std::nullopt;
    }
    // A cut length prefix can move the reader past the end: a payload of FC alone leaves position
    // 3 of size 1, which is pulled back to 1 with length 0.
    const qsizetype start = std::min(reader.position(), reader.payload().size());
    const qsizetype take = qsizetype(std::min<uint64_t>(*length, uint64_t(reader.remaining())));
    reader.setPosition(start + take);
    return Field{start, take};
}

// BIT values arrive with the highest byte first, unlike the protocol's integers: the bytes 01 02
// give 1 * 256 + 2 = 258.
uint64_t bitValue(const char* data, qsizetype length) {
    uint64_t value = 0;
    for (qsizetype i = 0; i < length; ++i) {
        value = (value << 8) | uint8_t(data[i]);
    }
    return value;
}

// Resizes `out` to the exact length and overwrites it, so a buffer reused from an earlier cell
// leaves nothing behind. The single byte 4F gives the four characters \x4f.
void hexInto(std::string& out, const char* data, qsizetype length) {
    static const char digits[] = "0123456789abcdef";
    out.resize(2 + size_t(length) * 2);
    out[0] = '\\';
    out[1] = 'x';
    for (qsizetype i = 0; i < length; ++i) {
        out[2 + 2 * size_t(i)] = digits[uint8_t(data[i]) >> 4];
        out[3 + 2 * size_t(i)] = digits[uint8_t(data[i]) & 0xF];
    }
}

} // namespace

QList<std::optional<QString>> decode(const QByteArray& payload, const QList<MySQLColumn>& columns) {
    QList<std::optional<QString>> cells;
    cells.reserve(columns.size());
    MySQLPacketReader reader(payload);
    std::string scratch;
    for (const MySQLColumn& column : columns) {
        const auto field = nextField(reader);
        if (!field) {
            cells.append(std::nullopt);
            continue;
        }
        const char* data = payload.constData() + field->start;
        switch (cellForm(column)) {
        case CellForm::bit:
            cells.append(QString::number(bitValue(data, field->length)));
            break;
        case CellForm::hex:
            hexInto(scratch, data, field->length);
            cells.append(QString::fromLatin1(scratch.data(), qsizetype(scratch.size())));
            break;
        case CellForm::text:
            cells.append(QString::fromUtf8(data, field->length));
            break;
        }
    }
    return cells;
}

// Must stay in step with nextField and decode: a change to how fields are cut or written there is
// needed here too. `forms` holds one cellForm per column, worked out once instead of for each row.
void appendTo(PGResultBuilder& builder, int row, const QByteArray& payload,
              const QList<CellForm>& forms) {
    // nextField over the bytes, without the reader's calls: this runs once per cell of
    // every streamed row. Past the end a field is empty, and a length's missing bytes are 0.
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.constData());
    const qsizetype size = payload.size();
    qsizetype at = 0;
    // Keeps its capacity between calls, so that bit and hex cells need no new allocation per row;
    // each use overwrites it.
    thread_local std::string scratch;
    bool any = false;
    for (int c = 0; c < int(forms.size()); ++c) {
        Field field{std::min(at, size), 0};
        if (at < size) {
            const uint8_t first = bytes[at++];
            uint64_t length = first;
            if (first == 0xFB) {
                continue; // NULL: the builder's cells start NULL
            }
            if (first >= 0xFC && first <= 0xFE) {
                const int width = first == 0xFC ? 2 : first == 0xFD ? 3 : 8;
                length = 0;
                for (int i = 0; i < width && at + i < size; ++i) {
                    length |= uint64_t(bytes[at + i]) << (8 * i);
                }
                // Advances by the full width even if the prefix was cut, as readInt does; the
                // minimum below brings the position back inside the payload.
                at += width;
            }
            field.start = std::min(at, size);
            field.length = qsizetype(std::min<uint64_t>(length, uint64_t(size - field.start)));
            at = field.start + field.length;
        }
        const char* data = payload.constData() + field.start;
        switch (forms[c]) {
        case CellForm::bit:
            scratch = std::to_string(bitValue(data, field.length));
            builder.setCell(row, c, scratch.data(), int(scratch.size()));
            break;
        case CellForm::hex:
            hexInto(scratch, data, field.length);
            builder.setCell(row, c, scratch.data(), int(scratch.size()));
            break;
        case CellForm::text:
            builder.setCell(row, c, field.length == 0 ? "" : data, int(field.length));
            break;
        }
        any = true;
    }
    // A row of only NULLs has made no setCell call, so it has to be added explicitly or it would
    // be missing from the result.
    if (!any) {
        builder.addRow();
    }
}

} // namespace MySQLTextRows

} // namespace velto
