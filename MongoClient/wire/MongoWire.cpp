/*
 * Builds and takes apart OP_MSG messages as plain byte arrays, keeping no state between calls. A
 * command passes through withDatabase and encodeRequest. Its reply is handled in two steps:
 * replyRestLength turns the header into the size of the second read, and decodeReplyRest finds the
 * body document in those bytes. succeeded then judges that document, and commandError turns a
 * refused one into an error. Framing problems in a reply surface as connectionLost, a refused
 * command as a server or cancelled error.
 */
#include "MongoClient/wire/MongoWire.h"

#include "MongoClient/bson/BSONError.h"

#include <QtEndian>

#include <cstring>
#include <optional>

namespace velto::MongoWire {

namespace {

PGError lost(const QString& message) {
    return PGError(PGError::Kind::connectionLost, message);
}

// No bounds check here: the callers make sure that four bytes exist at the offset.
int32_t readInt32(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<int32_t>(bytes.constData() + offset);
}

void putInt32(char* out, int32_t value) {
    qToLittleEndian<int32_t>(value, out);
}

} // namespace

BSONDocument withDatabase(BSONDocument command, const QString& database) {
    command.setValue(QStringLiteral("$db"), BSONValue(database));
    return command;
}

int32_t nextRequestID(int32_t counter) {
    // Unsigned arithmetic: the wrap to INT32_MIN is defined behaviour.
    return int32_t(uint32_t(counter) + 1u);
}

QByteArray encodeRequest(const BSONDocument& body, int32_t requestID) {
    const QByteArray document = body.encode();
    // 21 is the 16-byte header, 4 bytes of flagBits and the kind byte. The total counts the header
    // too, so a 30-byte document gives 51.
    const qsizetype total = document.size() + 21;
    QByteArray message(total, Qt::Uninitialized);
    char* out = message.data();
    putInt32(out, int32_t(total));
    putInt32(out + 4, requestID);
    putInt32(out + 8, 0);
    putInt32(out + 12, opMsg);
    putInt32(out + 16, 0);
    out[20] = 0;
    std::memcpy(out + 21, document.constData(), size_t(document.size()));
    return message;
}

int32_t replyRestLength(const QByteArray& header) {
    if (header.size() < headerBytes)
        throw lost(QStringLiteral("The server sent something unexpected"));
    const int32_t length = readInt32(header, 0);
    const int32_t opCode = readInt32(header, 12);
    // A length of 21 leaves 5 bytes to read, flagBits and one kind byte, the least that
    // decodeReplyRest accepts.
    if (length < 21 || opCode != opMsg)
        throw lost(QStringLiteral("The server sent something unexpected"));
    if (length > kMaxMessageBytes)
        throw lost(QStringLiteral("The server’s reply is larger than 48 MB"));
    return length - headerBytes;
}

BSONDocument decodeReplyRest(const QByteArray& rest) {
    if (rest.size() < 5)
        throw lost(QStringLiteral("The server’s reply was empty"));
    std::optional<BSONDocument> body;
    qsizetype offset = 4; // flagBits are not inspected
    while (offset < rest.size()) {
        const char kind = rest.at(offset);
        if (kind == 0) {
            qsizetype position = offset + 1;
            try {
                body = BSONDocument::decode(rest, position);
            } catch (const BSONError& error) {
                throw lost(QStringLiteral("The server’s reply couldn’t be read: ") +
                           error.description);
            }
            offset = position;
            continue;
        }
        if (offset + 5 > rest.size())
            break; // a size that is cut off: nothing more to read
        const int32_t size = readInt32(rest, offset + 1);
        // A size below its own four bytes would never move the offset forward.
        if (size < 4)
            throw lost(QStringLiteral("The server sent something unexpected"));
        // The size counts its own four bytes but not the kind byte: at offset 4, a size of 10
        // leads to 15. A size that reaches past the end just ends the loop.
        offset += 1 + qsizetype(size);
    }
    if (!body)
        throw lost(QStringLiteral("The server’s reply was empty"));
    return std::move(*body);
}

bool succeeded(const BSONDocument& reply) {
    const BSONValue* ok = reply.value(QStringLiteral("ok"));
    // A missing ok, or one with no boolean reading, counts as failure.
    return ok && ok->boolValue().value_or(false);
}

PGError commandError(const BSONDocument& reply) {
    std::optional<int64_t> code;
    if (const BSONValue* value = reply.value(QStringLiteral("code")))
        code = value->intValue();
    // A missing code is an empty optional, equal to neither number, so such a reply becomes a
    // server error.
    if (code == 11601 || code == 50)
        return PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
    std::optional<QString> message;
    if (const BSONValue* value = reply.value(QStringLiteral("errmsg")))
        message = value->stringValue();
    PGError error(PGError::Kind::server, message.value_or(QStringLiteral("The command failed")));
    error.severity = QStringLiteral("ERROR");
    QString detail = QStringLiteral("MongoDB error");
    if (code) {
        error.sqlState = QString::number(*code);
        detail += QLatin1Char(' ') + QString::number(*code);
    }
    if (const BSONValue* value = reply.value(QStringLiteral("codeName")))
        if (auto name = value->stringValue())
            detail += QStringLiteral(" (") + *name + QLatin1Char(')');
    error.detail = detail;
    return error;
}

} // namespace velto::MongoWire
