#pragma once

// Helpers for exact-byte tests of the TDS layers: hex fixtures and a byte source that
// replays scripted bytes and counts how often it was asked for more.

#include "ClientCore/PGError.h"
#include "MSSQLClient/TDSReader.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace velto::test {

/// Bytes from hexadecimal text; spaces are ignored.
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// UTF-16LE bytes of a text, as TDS carries names and messages.
inline QByteArray utf16(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

class ScriptedSource final : public TDSByteSource {
public:
    explicit ScriptedSource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    QByteArray readExactly(qsizetype count) override {
        ++reads;
        if (m_offset + count > m_bytes.size()) {
            throw PGError(PGError::Kind::connectionLost,
                          QStringLiteral("The server closed the connection"));
        }
        QByteArray out = m_bytes.mid(m_offset, count);
        m_offset += count;
        return out;
    }
    qsizetype consumed() const { return m_offset; }
    int reads = 0;

private:
    QByteArray m_bytes;
    qsizetype m_offset = 0;
};

/// One packet of a reply: header with `status` and the payload.
inline QByteArray packet(const QByteArray& payload, bool last, uint8_t type = 0x04) {
    const int length = int(payload.size()) + 8;
    QByteArray out;
    out.append(char(type));
    out.append(char(last ? 1 : 0));
    out.append(char(length >> 8));
    out.append(char(length & 0xFF));
    out.append("\0\0\x01\0", 4);
    return out + payload;
}

inline const char* unreadableMessage() {
    return "The server sent a reply Velto couldn’t read, so the connection was closed.";
}

/// Runs `fn`, expecting a PGError of `kind` with `message`.
template <typename F>
void expectPGError(F&& fn, PGError::Kind kind, const QString& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message.toStdString();
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, kind) << error.message.toStdString();
        EXPECT_EQ(error.message, message);
    }
}

} // namespace velto::test
