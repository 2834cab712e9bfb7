#pragma once

// A loopback TCP proxy that forwards both ways to one server, until a client sends a chosen
// text (a COMMIT, say). Then, once only, it cuts that client's connection: either after
// the server has answered the text, whose answer the client never sees, or before the text
// reaches the server; or it stalls it: the text reaches the server, and from then on
// nothing passes either way while both ends stay open (a peer that hangs). Other
// connections, and later ones, are forwarded untouched.
//
// Hazard: it reads plain bytes, so the trigger is found only on unencrypted connections,
// and only when the client sends it in one piece or in pieces the proxy sees in order.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace velto::test {

class CuttingProxy {
public:
    enum class Cut {
        afterReply,          ///< the server runs the text and answers; the answer is dropped
        beforeForwarding,    ///< the server never sees the text
        stallAfterForwarding ///< the server sees the text; nothing passes after it
    };

    /// Listens on 127.0.0.1 at a free port; `host` must be a numeric IPv4 address.
    CuttingProxy(const QString& host, int port, QByteArray trigger, Cut cut);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    /// The port clients connect to.
    int port() const { return m_port; }
    /// Whether a connection has been cut (or stalled).
    bool hasCut() const { return m_cut.load(); }

private:
    void run();

    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    QByteArray m_host;
    int m_targetPort = 0;
    QByteArray m_trigger;
    Cut m_mode;
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

} // namespace velto::test
