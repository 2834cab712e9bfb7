#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velto {

/// A tunnel failure in the system's own words; the message is the whole description.
class SSHTunnelError : public std::exception {
public:
    explicit SSHTunnelError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

/// The caller cancelled a tunnel start; everything it made has been cleaned up.
class SSHTunnelCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The SSH tunnel start was cancelled."; }
};

} // namespace velto
