#pragma once

// Runs the scripted TDS peer (tds_peer.py, written from [MS-TDS]) on loopback for one
// test, and reads back what it received.

#include "MSSQLClient/MSSQLConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

namespace velto::test {

class TDSPeer {
public:
    /// Starts the peer with `scenario` (see tds_peer.py); throws std::runtime_error when
    /// it does not come up.
    explicit TDSPeer(QJsonObject scenario);
    ~TDSPeer();
    TDSPeer(const TDSPeer&) = delete;
    TDSPeer& operator=(const TDSPeer&) = delete;

    int port() const { return m_port; }
    /// The peer's self-signed certificate (CN localhost, IP 127.0.0.1).
    QString certificate() const { return m_certificate; }
    /// Received messages, in order; only those named `event` when given.
    QList<QJsonObject> events(const QString& event = QString()) const;
    /// Settings for this peer: 127.0.0.1, its port, sa/secret, TLS preferred, 5 s.
    MSSQLConfig config() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_certificate;
};

} // namespace velto::test
