#pragma once

// Plain AF_UNIX sockets with socket notifiers rather than QLocalServer: QtNetwork would
// bring its Kerberos and proxy chain into every start, for one local socket.

#include <QObject>
#include <QStringList>

#include <sys/types.h>

namespace velto {

/// One running application per user: the first launch listens on a per-user local socket;
/// a later launch hands its arguments to it and quits. The socket lives in the user's
/// runtime folder, only the user may open it (0600), and each side checks that the process
/// at the other end runs as the trusted user (SO_PEERCRED).
///
/// The hand-over is one line: a compact JSON array of strings and a line feed, at most
/// maxMessageBytes; the running instance answers "ok\n" once it has taken it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `name` is the socket's file name inside `folder` (the runtime folder when empty).
    /// Without a usable runtime folder there is no guard: claim and handOver answer false.
    explicit SingleInstance(QString name, QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Listens when no other instance answers; true when this process is now the one.
    /// A socket file left behind by a crashed instance (nobody listening) is replaced.
    bool claim();

    /// Sends the arguments to the running instance; true when it took them. False when
    /// nobody listens, the listener is not the trusted user, or it does not answer in time.
    bool handOver(const QStringList& arguments, int timeoutMs = 3000);

    /// The socket's full path; empty without a guard.
    const QString& path() const { return m_path; }

    /// The user whose processes may hand over to this instance and take its hand-overs:
    /// this process's own by default. Tests name another to see the refusals.
    void setTrustedUser(uid_t uid) { m_trustedUser = uid; }

    /// The largest hand-over accepted; a longer one is dropped.
    static constexpr qint64 maxMessageBytes = 1 << 20;
    /// A peer that has not finished its message by then is dropped.
    static constexpr int peerTimeoutMs = 5000;

signals:
    /// Arguments that a later launch handed over.
    void argumentsReceived(const QStringList& arguments);

private:
    class Peer;

    bool listen();
    void accept();
    void finish(Peer* peer, const QByteArray& line);

    QString m_path;
    uid_t m_trustedUser;
    int m_listener = -1;
    QObject* m_notifier = nullptr;
};

} // namespace velto
