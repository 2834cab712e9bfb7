#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velto {

/// A tunnel failure in the system's own words; the message is the whole description.
class SSHTunnelError : public std::exception {
public:
    explicit SSHTunnelError(QString message)
        : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

/// The caller cancelled a tunnel start; everything it made has been cleaned up.
class SSHTunnelCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The SSH tunnel start was cancelled."; }
};

} // namespace velto
