#pragma once

// What a test needs to reach the local sshd through ssh as the app runs it: a private
// known-hosts file that trusts the server's key (VELTO_SSH_KNOWN_HOSTS) and a private
// TMPDIR for ssh's log and control files, under a short path (control sockets have a
// length limit). Both variables are restored when it goes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace velto::test {

class SSHTestHome {
public:
    SSHTestHome(const QString& host, const QString& port, const QString& hostKey)
        : m_temp(QStringLiteral("/tmp/vsh-XXXXXX")), m_oldTemp(qgetenv("TMPDIR")) {
        QFile file(knownHosts());
        m_valid = m_temp.isValid() && file.open(QIODevice::WriteOnly) &&
                  file.write("[" + host.toUtf8() + "]:" + port.toUtf8() + " " + hostKey.toUtf8() +
                             "\n") > 0;
        file.close();
        qputenv("VELTO_SSH_KNOWN_HOSTS", QFile::encodeName(knownHosts()));
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }
    ~SSHTestHome() {
        qunsetenv("VELTO_SSH_KNOWN_HOSTS");
        if (m_oldTemp.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_oldTemp);
        }
    }
    SSHTestHome(const SSHTestHome&) = delete;
    SSHTestHome& operator=(const SSHTestHome&) = delete;

    /// The folder and its known-hosts file were made.
    bool isValid() const { return m_valid; }
    QString path() const { return m_temp.path(); }
    QString knownHosts() const { return m_temp.filePath(QStringLiteral("known_hosts")); }

private:
    QTemporaryDir m_temp;
    QByteArray m_oldTemp;
    bool m_valid = false;
};

} // namespace velto::test
