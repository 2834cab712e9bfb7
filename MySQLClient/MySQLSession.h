#pragma once

// One signed-in MySQL or MariaDB session over a WireTransport, blocking: connecting,
// the greeting, TLS, the sign-in with its four methods, framed message I/O and COM_QUIT.
// MySQLConnection (the DatabaseConnection) owns one on its queue; the cancel path uses a
// short-lived one of its own on a pool thread. Not thread-safe, except interrupt().
//
// Hazards: the sign-in is bounded by the config's connect time-out as a whole (greeting,
// TLS and every sign-in reply), so a server or tunnel that accepts and stays silent
// can't hold an open for ever. Passwords leave in clear text only inside TLS or over a
// Unix socket; the server's RSA key is fetched over plain TCP only when the config
// allows it, and mysql_clear_password needs verified TLS or a Unix socket.

#include "ClientCore/PGSessionInfo.h"
#include "ClientCore/WireText.h"
#include "MySQLClient/MySQLConfig.h"
#include "MySQLClient/MySQLHandshake.h"
#include "MySQLClient/MySQLPacket.h"
#include "transport/WireTransport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

class MySQLSession {
public:
    MySQLSession() = default;
    ~MySQLSession();
    MySQLSession(const MySQLSession&) = delete;
    MySQLSession& operator=(const MySQLSession&) = delete;

    /// Connects and signs in. Throws PGError connectionFailed (timeout past the connect
    /// time-out); a failure leaves no transport.
    void connect(const MySQLConfig& config);

    /// Frames and writes one message with the running sequence id. "Not connected"
    /// (connectionLost) without an open transport.
    void writePacket(const QByteArray& payload);
    /// Reads one message (full packets joined); larger than `limit`: connectionLost.
    QByteArray readPacket(qsizetype limit = MySQLWire::defaultMessageLimit);
    /// readPacket, without a copy when the message lies whole in the transport's buffer
    /// (as most rows do): then it points into that buffer and is valid only until the
    /// next read. Keep nothing that shares it.
    QByteArray readPacketInPlace();
    /// Sequence 0, then COM_QUERY with the text in `clientEncoding`. Throws `unsupported`,
    /// nothing sent, when the text holds a character that encoding lacks.
    void sendQuery(const QString& text);
    /// Sends a text and reads all its responses, dropping their rows. Throws the first
    /// server error.
    void runDiscarding(const QString& text);
    /// Sends a text and reads the first value of its first row (none for NULL or no row),
    /// dropping the rest. Throws the first server error.
    std::optional<QByteArray> readValue(const QString& text);
    /// Whether the server's session trackers report in each OK packet (CLIENT_SESSION_TRACK).
    bool tracksSession() const { return capabilities & MySQLHandshake::Capability::sessionTrack; }
    /// Whether the server splits a text at its semicolons and runs every statement it finds
    /// (COM_SET_OPTION); off after sign-in. Sent only when it changes. Throws the server's
    /// error, the setting then unchanged.
    void setMultiStatements(bool on);
    bool multiStatements() const { return m_multiStatements; }
    /// COM_QUIT (errors ignored) and close, when open. Idempotent.
    void close();
    /// Closes the socket without a word (for a session whose protocol state is lost).
    void abandon();

    bool isConnected() const { return m_transport && m_transport->isOpen(); }
    /// Whether the greeting's version names MariaDB.
    bool isMariaDB() const;
    WireTransport* transport() const { return m_transport.get(); }

    uint8_t sequence = 0;
    uint32_t capabilities = 0;
    uint16_t status = 0;
    QString serverVersion;
    uint32_t threadID = 0;
    std::optional<PGSessionInfo> info;
    /// What the trackers reported since it was last cleared (every text read gathers here).
    MySQLSessionChanges tracked;
    /// How the server reads the text it is sent (character_set_client, as last reported).
    WireEncoding clientEncoding = WireEncoding::utf8;

private:
    void handshake(const MySQLConfig& config);
    QByteArray authResponse(const QString& method, const QByteArray& scramble);
    void authenticate(QString method, QByteArray scramble);
    bool secureChannel() const;
    bool keyRequestAllowed() const;

    std::unique_ptr<WireTransport> m_transport;
    QByteArray m_password;
    WireTLSMode m_tls = WireTLSMode::disabled;
    bool m_allowKeyRetrieval = false;
    bool m_multiStatements = false;
};

} // namespace velto
