#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace velto {

/// A connection string that could not be read. The message is finished text for the
/// user, shown unchanged; it names the offending piece.
class ConnectionStringError : public std::exception {
public:
    explicit ConnectionStringError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    /// The user-facing description.
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    /// Equal when the messages are equal.
    bool operator==(const ConnectionStringError& other) const {
        return m_message == other.m_message;
    }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace velto
