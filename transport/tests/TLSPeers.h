#pragma once

// Peers for the transport's tests: a loopback listener whose accepted socket a script
// drives, the openssl s_server program, an in-process OpenSSL server that records the
// server name a client indicated, and the certificates they present.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace velto::test {

/// A CA, a server certificate it signed for DNS:localhost and IP:127.0.0.1, and a
/// self-signed certificate for localhost that no CA vouches for.
class TestCertificates {
public:
    TestCertificates();
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString serverCert() const { return m_dir.filePath(QStringLiteral("server.crt")); }
    QString serverKey() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QString rogueCert() const { return m_dir.filePath(QStringLiteral("rogue.crt")); }
    QString rogueKey() const { return m_dir.filePath(QStringLiteral("rogue.key")); }
    QString dir() const { return m_dir.path(); }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

/// Listens on 127.0.0.1 (any port); the script runs on its own thread with the first
/// accepted socket, which is closed after the script returns.
class ScriptedTCPPeer {
public:
    explicit ScriptedTCPPeer(std::function<void(int fd)> script, int backlog = 1);
    ~ScriptedTCPPeer();
    int port() const { return m_port; }
    /// Waits for the script to end.
    void join();

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

/// Reads what the peer sends until it closes or `limit` bytes came.
QByteArray readAll(int fd, size_t limit = 1 << 20);

/// openssl s_server on 127.0.0.1 with the given extra arguments; serves one client.
class SServer {
public:
    explicit SServer(const QStringList& arguments);
    ~SServer();
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

/// An OpenSSL server thread for one client that records the SNI name it was sent
/// (none when none) and then writes "hello\n".
class SNIRecordingServer {
public:
    SNIRecordingServer(const QString& certFile, const QString& keyFile);
    ~SNIRecordingServer();
    int port() const { return m_port; }
    /// The indicated name, once the handshake is done (waits at most 10 s).
    std::optional<std::string> indicatedName();

private:
    int m_listen = -1;
    int m_port = 0;
    std::promise<std::optional<std::string>> m_promise;
    std::future<std::optional<std::string>> m_future;
    std::thread m_thread;
};

} // namespace velto::test
