/*
 * Builds throwaway peers for transport tests: certificates made by the openssl command, and
 * servers on loopback ports that the kernel picks. The in-process servers listen before their
 * constructors return, so a client can connect at once, and each serves one connection on a thread
 * of its own. Their destructors shut the listener down, wait for the thread and only then close
 * the descriptor. The s_server peer is a child process instead, and its port is read from its
 * output.
 */
#include "transport/tests/TLSPeers.h"

#include <QFile>

#include "transport/NoSignalBIO.h"

#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velto::test {

namespace {

// File names in the arguments resolve against `dir`. A program that can't be started, a crash, a
// non-zero exit and a run beyond 60 seconds all give false.
bool runOpenSSL(const QString& dir, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The caller owns the returned descriptor.
int listenLoopback(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    // The address was bound with port 0, so the kernel chose a free port, and getsockname is how
    // to learn which.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TestCertificates::TestCertificates() {
    const QString d = m_dir.path();
    const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
    {
        // The block ends the life of `f`, which flushes and closes the file before openssl reads
        // it.
        QFile f(ext);
        f.open(QIODevice::WriteOnly);
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    }
    // Order matters: server.crt is signed with the CA made first, and && stops at the first
    // failure. The rogue certificate also names localhost but is self-signed, so it doesn't chain
    // to ca.crt.
    m_ok = runOpenSSL(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=Transport Test CA", "-keyout", "ca.key", "-out", "ca.crt"}) &&
           runOpenSSL(d, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                          "-keyout", "server.key", "-out", "server.csr"}) &&
           runOpenSSL(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out",
                          "server.crt"}) &&
           runOpenSSL(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=localhost", "-keyout", "rogue.key", "-out", "rogue.crt"});
}

ScriptedTCPPeer::ScriptedTCPPeer(std::function<void(int)> script, int backlog) {
    m_listen = listenLoopback(backlog, &m_port);
    const int listener = m_listen;
    m_thread = std::thread([listener, script = std::move(script)] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        // The script only borrows `fd`, which is closed once it returns. An exception leaving the
        // script would terminate the process.
        script(fd);
        ::close(fd);
    });
}

ScriptedTCPPeer::~ScriptedTCPPeer() {
    ::shutdown(m_listen, SHUT_RDWR); // wakes an accept that never got a client
    // Closing before this join could let the descriptor number be reused while the thread still
    // accepts on it. A script already running isn't interrupted, so this waits until it returns.
    join();
    ::close(m_listen);
}

void ScriptedTCPPeer::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QByteArray readAll(int fd, size_t limit) {
    QByteArray all;
    char chunk[4096];
    // The limit is checked between receives, so the result can exceed it: with limit 5000, two
    // full chunks give 8192 bytes. End of stream and an error both return what has arrived.
    while (size_t(all.size()) < limit) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        all.append(chunk, n);
    }
    return all;
}

SServer::SServer(const QStringList& arguments) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("openssl"),
                    QStringList{"s_server", "-accept", "127.0.0.1:0", "-naccept", "1"} + arguments);
    QByteArray seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // A quiet 200 ms is no failure while the process runs; only its end stops the wait early.
        if (!m_process.waitForReadyRead(200) && m_process.state() != QProcess::Running) {
            break;
        }
        seen += m_process.readAll();
        const int at = seen.indexOf("ACCEPT 127.0.0.1:");
        const int eol = at >= 0 ? seen.indexOf('\n', at) : -1;
        if (eol > at) {
            m_port = seen.mid(at + 17, eol - at - 17).trimmed().toInt();
            return;
        }
    }
    throw std::runtime_error("openssl s_server did not start: " + seen.toStdString());
}

SServer::~SServer() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

SNIRecordingServer::SNIRecordingServer(const QString& certFile, const QString& keyFile) {
    m_listen = listenLoopback(1, &m_port);
    m_future = m_promise.get_future();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, certFile.toLocal8Bit().constData());
    SSL_CTX_use_PrivateKey_file(context, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    const int listener = m_listen;
    m_thread = std::thread([this, listener, context] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            SSL_CTX_free(context);
            m_promise.set_value(std::nullopt);
            return;
        }
        SSL* ssl = SSL_new(context);
        BIO* bio = newNoSignalSocketBIO(fd);
        SSL_set_bio(ssl, bio, bio);
        // Stays empty both when the handshake fails and when the client sends no name.
        std::optional<std::string> name;
        if (SSL_accept(ssl) == 1) {
            if (const char* n = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
                name = n;
            }
            SSL_write(ssl, "hello\n", 6);
        }
        // Set before the teardown, so a waiting test needn't wait for the shutdown.
        m_promise.set_value(name);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(context);
    });
}

SNIRecordingServer::~SNIRecordingServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_listen);
}

// Call this once: get() takes the result and leaves the future invalid.
std::optional<std::string> SNIRecordingServer::indicatedName() {
    if (m_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the TLS peer never finished its handshake");
    }
    return m_future.get();
}

} // namespace velto::test
