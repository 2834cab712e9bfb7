#include "TDSPeer.h"

#include <QFile>

#include <stdexcept>

namespace velto::test {

TDSPeer::TDSPeer(QJsonObject scenario) {
    scenario.insert(QStringLiteral("log"), m_dir.filePath(QStringLiteral("peer.log")));
    scenario.insert(QStringLiteral("certFolder"), m_dir.path());
    const QString path = m_dir.filePath(QStringLiteral("scenario.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("can't write the peer's scenario");
    }
    file.write(QJsonDocument(scenario).toJson());
    // Closing flushes the JSON before the child process opens it.
    file.close();
    // Keeps error output out of the JSON line and available for the exception below.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("python3"),
                    {QStringLiteral(VELTO_SOURCE_DIR "/MSSQLClient/tests/tds_peer.py"), path});
    if (!m_process.waitForStarted(10000)) {
        throw std::runtime_error("python3 did not start the TDS peer");
    }
    // Loops because a wakeup may bring just part of a line; the timeout applies to each wait.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(15000)) {
            throw std::runtime_error("the TDS peer did not start: " +
                                     m_process.readAllStandardError().toStdString());
        }
    }
    const QJsonObject hello = QJsonDocument::fromJson(m_process.readLine()).object();
    m_port = hello.value(QStringLiteral("port")).toInt();
    m_certificate = hello.value(QStringLiteral("cert")).toString();
}

TDSPeer::~TDSPeer() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

// Rereads the log on each call. An empty name matches every event, and a log that can't be opened
// gives an empty list.
QList<QJsonObject> TDSPeer::events(const QString& event) const {
    QList<QJsonObject> out;
    QFile file(m_dir.filePath(QStringLiteral("peer.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    while (!file.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(file.readLine()).object();
        if (event.isEmpty() || object.value(QStringLiteral("event")).toString() == event) {
            out.append(object);
        }
    }
    return out;
}

MSSQLConfig TDSPeer::config() const {
    MSSQLConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = m_port;
    config.user = QStringLiteral("sa");
    config.password = QStringLiteral("secret");
    config.tls = WireTLSMode::preferred;
    config.applicationName = QStringLiteral("Velto");
    config.connectTimeout = std::chrono::milliseconds(5000);
    return config;
}

} // namespace velto::test
