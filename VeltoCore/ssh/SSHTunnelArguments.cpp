/*
 * Turns tunnel settings into argument lists for ssh and paths for its files, without starting a
 * process or touching the disk. startArguments() describes the long-lived child that holds the
 * connection, and forwardArguments() a short call that reaches this child through its control
 * socket. Both write their forward through forwardSpec(), so the two kinds of forward bind to the
 * loopback address alike. The socket and destination handed to forwardArguments() have to be those
 * the child was started with.
 */
#include "VeltoCore/ssh/SSHTunnelArguments.h"

#include <QDir>

namespace velto::sshtunnel {

QString forwardSpec(int localPort, const QString& host, qint64 port) {
    const QString target =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("127.0.0.1:%1:%2:%3").arg(localPort).arg(target).arg(port);
}

QString destination(const SSHTunnelConfig& config) {
    return config.user.isEmpty() ? config.host : config.user + QLatin1Char('@') + config.host;
}

QString expandHome(const QString& path) {
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        // mid(1) drops the tilde alone and keeps the slash, so "~/.ssh/key" becomes the home
        // folder plus "/.ssh/key". A form such as "~bob/key" passes through unchanged.
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

std::optional<QString> knownHostsPath(const std::optional<QString>& passed) {
    if (passed) {
        return passed;
    }
    // Tests for set, not for non-empty: an empty variable still gives a value, and
    // startArguments() then adds the option. Only nullopt leaves the choice of file to ssh's own
    // configuration.
    if (qEnvironmentVariableIsSet("VELTO_SSH_KNOWN_HOSTS")) {
        return qEnvironmentVariable("VELTO_SSH_KNOWN_HOSTS");
    }
    return std::nullopt;
}

QStringList startArguments(const SSHTunnelConfig& config, int localPort, const QString& targetHost,
                           qint64 targetPort, const std::optional<QString>& knownHosts,
                           bool batchMode, const std::optional<QString>& controlSocket) {
    // Options given here win over the user's ssh configuration. Without ExitOnForwardFailure ssh
    // would stay connected even when it can't bind the local port. A server that stops answering
    // is given up after about 90 seconds (3 probes, 30 apart). "accept-new" records unseen host
    // keys but still refuses changed ones; "yes" refuses both.
    QStringList args{QStringLiteral("-N"),
                     QStringLiteral("-T"),
                     QStringLiteral("-L"),
                     forwardSpec(localPort, targetHost, targetPort),
                     QStringLiteral("-p"),
                     QString::number(config.port),
                     QStringLiteral("-o"),
                     QStringLiteral("ExitOnForwardFailure=yes"),
                     QStringLiteral("-o"),
                     QStringLiteral("ServerAliveInterval=30"),
                     QStringLiteral("-o"),
                     QStringLiteral("ServerAliveCountMax=3"),
                     QStringLiteral("-o"),
                     QStringLiteral("ConnectTimeout=10"),
                     QStringLiteral("-o"),
                     QStringLiteral("StrictHostKeyChecking=") + (config.acceptNewHostKeys
                                                                     ? QStringLiteral("accept-new")
                                                                     : QStringLiteral("yes"))};
    if (config.identityFile && !config.identityFile->isEmpty()) {
        // A profile that names a key signs in with that key alone: a refused or mistyped
        // passphrase must not lead ssh on to password prompts, each a failed login on the
        // bastion. The prompts left are the key's passphrase, asked on this computer only;
        // the count is ours, whatever the user's own ssh configuration says.
        args << QStringLiteral("-i") << expandHome(*config.identityFile) << QStringLiteral("-o")
             << QStringLiteral("IdentitiesOnly=yes") << QStringLiteral("-o")
             << QStringLiteral("PreferredAuthentications=publickey") << QStringLiteral("-o")
             << QStringLiteral("PasswordAuthentication=no") << QStringLiteral("-o")
             << QStringLiteral("KbdInteractiveAuthentication=no") << QStringLiteral("-o")
             << QStringLiteral("NumberOfPasswordPrompts=3");
    }
    if (knownHosts) {
        args << QStringLiteral("-o") << QStringLiteral("UserKnownHostsFile=") + *knownHosts;
    }
    // In batch mode ssh fails instead of asking, so a start with nobody to answer can't hang on a
    // question.
    if (batchMode) {
        args << QStringLiteral("-o") << QStringLiteral("BatchMode=yes");
    }
    // ControlPersist=no overrides a user setting that could send the master to the background,
    // away from the child process that was started.
    if (controlSocket) {
        args << QStringLiteral("-M") << QStringLiteral("-S") << *controlSocket
             << QStringLiteral("-o") << QStringLiteral("ControlPersist=no");
    }
    // "--" ends the options, so a destination beginning with "-" can't be read as one; new options
    // belong above this line.
    args << QStringLiteral("--") << destination(config);
    return args;
}

QStringList forwardArguments(const QString& controlSocket, int localPort, const QString& host,
                             qint64 port, const QString& destination) {
    // "-O forward" hands the request to the running master, which needs no new sign-in.
    // ControlMaster=no keeps this call from becoming a master itself.
    return {QStringLiteral("-S"), controlSocket,
            QStringLiteral("-O"), QStringLiteral("forward"),
            QStringLiteral("-L"), forwardSpec(localPort, host, port),
            QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
            QStringLiteral("-o"), QStringLiteral("ControlPersist=no"),
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("--"), destination};
}

QString controlDirectoryPath(const QString& tempDir, const QString& name) {
    const QString inTemp = tempDir + QLatin1Char('/') + name;
    // Counted in UTF-8 bytes, as a socket address is limited in bytes, not characters. A socket
    // path of 86 bytes gives 103 and stays in tempDir; one of 87 gives 104 and moves to /tmp.
    const qsizetype socketBytes = (inTemp + QStringLiteral("/c")).toUtf8().size();
    if (socketBytes + 17 >= 104) {
        return QStringLiteral("/tmp/") + name;
    }
    return inTemp;
}

} // namespace velto::sshtunnel
