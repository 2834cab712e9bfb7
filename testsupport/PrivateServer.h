#pragma once

// A server of a test's own, started by scripts/test-servers in a folder of its own and ended
// with the object: a test that pauses, kills or reconfigures its server leaves the shared ones
// alone. Test programs only (it needs VELTO_SOURCE_DIR).

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace velto::test {

class PrivateServer {
public:
    /// `name` as scripts/test-servers knows it (postgres, mariadb, redis_cluster). Started while
    /// other tests load the machine, a server may fail to come up: up to `attempts` tries, each
    /// in a fresh folder, every try's words kept for the failure.
    explicit PrivateServer(QString name, int attempts = 1, int startMilliseconds = 180000)
        : m_name(std::move(name)) {
        // Each try's folder is made open to the servers' owner (postgres when run as root)
        // by the script; the folder above it must let that user through too.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
        for (int attempt = 1; attempt <= attempts && !m_started; ++attempt) {
            if (attempt > 1) {
                stop();
            }
            m_folder = m_dir.filePath(QStringLiteral("try%1").arg(attempt));
            QDir().mkpath(m_folder);
            QProcess start;
            start.setProcessChannelMode(QProcess::MergedChannels);
            start.start(script(), {QStringLiteral("private"), m_name, m_folder});
            m_started = start.waitForFinished(startMilliseconds) && start.exitCode() == 0;
            m_output += QString::fromUtf8(start.readAll());
        }
        QFile file(path(QStringLiteral("env")));
        if (!m_started || !file.open(QIODevice::ReadOnly)) {
            m_started = false;
            return;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0) {
                m_env.insert(line.left(eq), line.mid(eq + 1));
            }
        }
    }
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool started() const { return m_started; }
    /// What the start script said, for a start that failed.
    const QString& output() const { return m_output; }
    /// One of its VELTO_TEST_* variables.
    QString value(const QString& key) const { return m_env.value(key); }
    /// A file of its folder: its data, logs and pid files.
    QString path(const QString& name) const { return m_folder + u'/' + name; }
    const QString& name() const { return m_name; }

private:
    static QString script() { return QStringLiteral(VELTO_SOURCE_DIR "/scripts/test-servers"); }
    void stop() const {
        QProcess stop;
        stop.start(script(), {QStringLiteral("stop-private"), m_name, m_folder});
        stop.waitForFinished(60000);
    }

    QString m_name;
    QTemporaryDir m_dir;
    QString m_folder;
    bool m_started = false;
    QString m_output;
    QHash<QString, QString> m_env;
};

} // namespace velto::test
