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
        : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    /// The user-facing description.
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

    /// Equal when the messages are equal.
    bool operator==(const ConnectionStringError& other) const { return message_ == other.message_; }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace velto
