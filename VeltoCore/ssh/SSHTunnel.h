#pragma once

#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHTunnelConfig.h"
#include "VeltoCore/ssh/SSHTunnelError.h"

#include <QString>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace velto {

/// A local port on 127.0.0.1 forwarded through /usr/bin/ssh to a host and port as the SSH
/// server sees them. Only start() makes one; dropping the last reference stops it.
class SSHTunnel {
public:
    /// The control master of a tunnel started with one.
    struct Control {
        QString directory;   ///< private folder (0700) holding the socket
        QString socket;      ///< directory + "/c"
        QString destination; ///< user@host or host, used again by forward()
        bool operator==(const Control&) const = default;
    };

    /// Set to true to cancel a start in progress; it takes effect at the next poll.
    using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
    /// Gives the local port a start forwards from; may throw SSHTunnelError. Empty:
    /// freeLocalPort(). A test passes a port it holds itself.
    using PortChooser = std::function<int()>;

    /// Starts ssh and waits until the local port carries traffic to ssh's own listener.
    /// Throws SSHTunnelError in its own words, std::system_error when the log file or
    /// control folder can't be made, and SSHTunnelCancelled; every failure first ends the
    /// child and removes its files. The time limit does not run while a question waits.
    /// knownHosts absent: VELTO_SSH_KNOWN_HOSTS when set. Must run on a thread with an
    /// event loop (the main thread).
    static QCoro::Task<std::shared_ptr<SSHTunnel>>
    start(SSHTunnelConfig config, QString targetHost, qint64 targetPort,
          std::optional<QString> knownHosts, std::chrono::milliseconds timeLimit,
          std::optional<AskPassServer::QuestionHandler> handler, bool controlMaster,
          CancelFlag cancel = {}, PortChooser choosePort = {});

    /// One more forward through the control master; gives the new local port. Throws
    /// SSHTunnelError ("The SSH tunnel is closed." without a live master).
    QCoro::Task<int> forward(QString host, qint64 port);

    /// Ends the child (SIGTERM) and removes the log and control folder. Never fails; any
    /// thread, any number of times.
    void stop();
    /// Whether the ssh child still runs; false once stopped.
    bool isRunning();
    /// The reason of the latest refused forward in the log ("open failed: …"), or nothing.
    std::optional<QString> lastError() const;

    int localPort() const { return m_localPort; }
    const std::optional<Control>& control() const { return m_control; }
    /// The file that receives ssh's standard error.
    const QString& log() const { return m_log; }
    /// The child's process id while it is recorded, else nothing.
    std::optional<pid_t> processID();

    /// A message for the user from ssh's error output and exit status.
    static QString explainFailure(const QString& output, std::int32_t status);
    /// The message of a sign-in the user cancelled at one of ssh's questions (ssh was ended
    /// before it could say anything): the refused sign-in's words, and the cancel's.
    static QString cancelledSignIn(const QString& host);
    /// Whether a failure's text holds ssh's refusal of a host key it has never recorded
    /// (strict checking, as when new keys aren't trusted); a key that changed is not this.
    static bool isUnknownHostKey(const QString& message);
    /// The line that shows a key ssh refused as never seen, as ssh shows it when it asks:
    /// "The server’s ED25519 key fingerprint is SHA256:…." (SHA-256 of the key, base64
    /// without padding), for the first key of a known-hosts text of the type that `message`
    /// names ("No ED25519 host key is known …"; any type when it names none). None without
    /// such a key. Internal; public for the tests.
    static std::optional<QString> fingerprintLine(const QByteArray& knownHosts,
                                                  const QString& message);
    /// A TCP port free on 127.0.0.1 right now. Throws SSHTunnelError.
    static int freeLocalPort();
    /// Removes what earlier runs left in the temporary folders: old logs and control
    /// folders whose master is gone. Touches only the current user's own entries and
    /// never follows a link. Never fails.
    static void sweepStale();
    /// Sends SIGTERM to the ssh child of every running tunnel (at application exit).
    static void terminateAll();

    /// Whether a TCP listener on 127.0.0.1:port is one of the process's own sockets
    /// (read from /proc). Internal; public for the tests.
    static bool listenerBelongsTo(pid_t pid, int port);
    /// lastError() for a log file at that path. Internal; public for the tests.
    static std::optional<QString> lastErrorOfLog(const QString& path);

    ~SSHTunnel();
    SSHTunnel(const SSHTunnel&) = delete;
    SSHTunnel& operator=(const SSHTunnel&) = delete;

private:
    struct Child {
        pid_t pid = -1;
        bool reaped = false;
    };
    SSHTunnel(int localPort, pid_t pid, std::optional<Control> control, QString log);

    const int m_localPort;
    std::mutex m_lock; // guards m_child
    std::optional<Child> m_child;
    const std::optional<Control> m_control;
    const QString m_log;
};

} // namespace velto
