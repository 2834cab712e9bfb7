#pragma once

// The SQL Server Browser exchange on UDP port 1434: where a named instance listens.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace velto::MSSQLBrowser {

inline constexpr int port = 1434;

/// The TCP port of `instance` on `host`; waits at most `timeout` per address. Throws
/// connectionFailed with the user's message.
int instancePort(const QString& host, const QString& instance, std::chrono::milliseconds timeout);

/// The request datagram: 0x04, the instance name's UTF-8 bytes, 0x00.
QByteArray request(const QString& instance);
/// The "tcp" port of a reply, or nothing (not a reply, no key, empty or not a number).
std::optional<int> tcpPort(const QByteArray& reply);

} // namespace velto::MSSQLBrowser
