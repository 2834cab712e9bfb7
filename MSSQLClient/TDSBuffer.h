#pragma once

// The input over one token body that was already read whole (ERROR, INFO, LOGINACK,
// ENVCHANGE). Reading consumes the slice from the front; a read past its end is the
// unreadable-reply error, so a short body never reaches past its own token.

#include "MSSQLClient/TDSInput.h"

namespace velto {

class TDSBuffer final : public TDSInput {
public:
    explicit TDSBuffer(QByteArray data) : m_data(std::move(data)) {}

    uint8_t readByte() override;
    QByteArray readBytes(qsizetype count) override;
    void skipBytes(qsizetype count) override;

    /// Unread bytes left in the slice.
    qsizetype remaining() const { return m_data.size() - m_offset; }

private:
    QByteArray m_data;
    qsizetype m_offset = 0;
};

} // namespace velto
