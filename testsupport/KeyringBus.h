#pragma once

// Keyrings that misbehave, for tests of the program's own keyring path:
// - SilentKeyring: a private session bus of its own whose secrets service
//   (platform/tests/silent-secrets.py, python3-dbus) takes every call and never answers. It
//   points this process's DBUS_SESSION_BUS_ADDRESS there, so it must be made before anything
//   in the process reached the session bus (each test runs in its own process).
// - restartKeyringDaemon: under platform/tests/with-keyring.sh, ends the gnome-keyring-daemon
//   that owns org.freedesktop.secrets and starts another on the same bus and home, as a
//   desktop does when the keyring crashes or is replaced.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace velto::test {

namespace keyringbus {

// The pid owning a name on the session bus of `address` (this process's when empty).
inline std::optional<pid_t> nameOwnerPid(const QString& name, const QByteArray& address = {}) {
    QProcess send;
    if (!address.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        send.setProcessEnvironment(env);
    }
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.DBus"),
                QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                QStringLiteral("string:") + name});
    if (!send.waitForFinished(5000) || send.exitCode() != 0) {
        return std::nullopt;
    }
    const QByteArray out = send.readAllStandardOutput();
    const qsizetype at = out.indexOf("uint32 ");
    if (at < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const pid_t pid = pid_t(out.mid(at + 7).trimmed().toLong(&ok));
    return ok ? std::optional<pid_t>(pid) : std::nullopt;
}

// Waits up to `ms` for the name's owner to be (or not be) there.
inline bool waitForOwner(const QString& name, bool present, int ms,
                         const QByteArray& address = {}) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (nameOwnerPid(name, address).has_value() == present) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace keyringbus

class SilentKeyring {
public:
    SilentKeyring() {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
            m_failure = "dbus-daemon did not start";
            return;
        }
        m_address = m_bus.readLine().trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        m_service.setProcessEnvironment(env);
        m_service.start(QStringLiteral(VELTO_SOURCE_DIR "/platform/tests/silent-secrets.py"), {});
        if (!m_service.waitForStarted(5000) || !m_service.waitForReadyRead(10000) ||
            !m_service.readLine().startsWith("ready")) {
            m_failure = "the silent secrets service did not start (python3-dbus missing?): " +
                        m_service.readAllStandardError();
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    ~SilentKeyring() {
        for (QProcess* p : {&m_service, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }
    SilentKeyring(const SilentKeyring&) = delete;
    SilentKeyring& operator=(const SilentKeyring&) = delete;

    /// Empty once the bus and its service are up.
    const QByteArray& failure() const { return m_failure; }
    const QByteArray& address() const { return m_address; }

private:
    QProcess m_bus;
    QProcess m_service;
    QByteArray m_address;
    QByteArray m_failure;
};

/// The daemon started in place of the first; ends with the object. Null when the first
/// could not be found or ended, or the new one did not take the name.
inline std::unique_ptr<QProcess> restartKeyringDaemon() {
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const std::optional<pid_t> first = keyringbus::nameOwnerPid(name);
    if (!first) {
        return nullptr;
    }
    // The first daemon's own environment: a test may have moved this process's data home
    // since, and a daemon started there would make a new, empty keyring.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(*first));
    if (!environ.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QProcessEnvironment env;
    for (const QByteArray& entry : environ.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0) {
            env.insert(QString::fromLocal8Bit(entry.left(equals)),
                       QString::fromLocal8Bit(entry.mid(equals + 1)));
        }
    }
    if (::kill(*first, SIGTERM) != 0 || !keyringbus::waitForOwner(name, false, 5000)) {
        return nullptr;
    }
    auto daemon = std::make_unique<QProcess>();
    daemon->setProcessEnvironment(env);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                   QStringLiteral("--components=secrets")});
    if (!daemon->waitForStarted(5000)) {
        return nullptr;
    }
    // The password with-keyring.sh unlocks the login keyring with.
    daemon->write("velto-test");
    daemon->waitForBytesWritten(5000);
    daemon->closeWriteChannel();
    if (!keyringbus::waitForOwner(name, true, 10000)) {
        return nullptr;
    }
    return daemon;
}

} // namespace velto::test
