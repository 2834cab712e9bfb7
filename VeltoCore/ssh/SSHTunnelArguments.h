#pragma once

// The pure pieces of a tunnel start: ssh's argument lists and the places of its files.
// Internal to the tunnel; public so the tests can check them without running ssh.

#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto::sshtunnel {

/// "127.0.0.1:<local>:<host>:<port>", a host holding ":" written inside "[" and "]".
QString forwardSpec(int localPort, const QString& host, qint64 port);
/// user@host, or the host alone when the user is empty.
QString destination(const SSHTunnelConfig& config);
/// A leading "~" (alone or before "/") replaced by the home folder.
QString expandHome(const QString& path);
/// The passed known-hosts path, else VELTO_SSH_KNOWN_HOSTS when set (even empty).
std::optional<QString> knownHostsPath(const std::optional<QString>& passed);
/// The arguments of the ssh child that carries the tunnel, in their fixed order.
QStringList startArguments(const SSHTunnelConfig& config, int localPort, const QString& targetHost,
                           qint64 targetPort, const std::optional<QString>& knownHosts,
                           bool batchMode, const std::optional<QString>& controlSocket);
/// The arguments that ask a running control master for one more forward.
QStringList forwardArguments(const QString& controlSocket, int localPort, const QString& host,
                             qint64 port, const QString& destination);
/// Where a control folder of that name goes: in tempDir, or in /tmp when the socket
/// path (plus the 17 bytes ssh adds while binding) would not fit a socket address.
QString controlDirectoryPath(const QString& tempDir, const QString& name);

} // namespace velto::sshtunnel
