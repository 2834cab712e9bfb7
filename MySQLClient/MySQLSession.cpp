/*
 * Drives one blocking session from socket to sign-off. connect opens the transport and runs
 * handshake, which reads the greeting, settles capabilities and TLS and sends the first answer;
 * authenticate then replies to the server until an OK or an error. Later commands set the shared
 * sequence id back to 0, and reads and writes carry it on from there. The capabilities, status and
 * version stored at sign-in steer how later replies are read.
 */
#include "MySQLClient/MySQLSession.h"

#include "MySQLClient/MySQLNames.h"
#include "MySQLClient/MySQLPacket.h"
#include "MySQLClient/MySQLResultReader.h"

namespace velto {

namespace {

using Kind = PGError::Kind;

PGError failed(const QString& message) {
    return PGError(Kind::connectionFailed, message);
}

PGError unexpectedStep() {
    return failed(QStringLiteral("The server sent an unexpected sign-in step."));
}

// connectionLost marks the use of a session that isn't open; connectionFailed is kept for a
// sign-in that didn't succeed.
PGError notConnected() {
    return PGError(Kind::connectionLost, QStringLiteral("Not connected"));
}

// These are the names as they travel on the wire. authResponse compares them exactly, and any
// other name ends in its unsupported-method error.
const QString nativeMethod = QStringLiteral("mysql_native_password");
const QString cachingSha2Method = QStringLiteral("caching_sha2_password");
const QString sha256Method = QStringLiteral("sha256_password");
const QString clearMethod = QStringLiteral("mysql_clear_password");

// Sign-in replies are small; a key or a switch request is a few KiB at most.
constexpr qsizetype signInMessageLimit = 1 << 20;

} // namespace

MySQLSession::~MySQLSession() {
    // Closes the socket only; COM_QUIT is sent by close(), which the owner has to call first if
    // the server should get it.
    abandon();
}

bool MySQLSession::isMariaDB() const {
    return serverVersion.contains(QLatin1String("MariaDB"));
}

void MySQLSession::writePacket(const QByteArray& payload) {
    if (!isConnected()) {
        throw notConnected();
    }
    m_transport->write(MySQLWire::frame(payload, sequence));
}

QByteArray MySQLSession::readPacket(qsizetype limit) {
    if (!isConnected()) {
        throw notConnected();
    }
    WireTransport* t = m_transport.get();
    return MySQLWire::readMessage([t](qsizetype n) { return t->read(n); }, sequence, limit);
}

// Peeks at a header already in the buffer: three length bytes, lowest first, then the sequence id.
// If the payload isn't there in full, nothing has been consumed yet, so readPacket starts over
// from the same header.
QByteArray MySQLSession::readPacketInPlace() {
    if (!isConnected()) {
        throw notConnected();
    }
    WireTransport* t = m_transport.get();
    const qsizetype buffered = t->bufferedCount();
    if (buffered >= 4) {
        const auto* header = reinterpret_cast<const uint8_t*>(t->bufferedBytes());
        // The bytes 2C 01 00 give 0x2C + 0x01 * 256 = 300, so this packet needs 304 buffered bytes
        // with its header.
        const qsizetype length =
            qsizetype(header[0]) | (qsizetype(header[1]) << 8) | (qsizetype(header[2]) << 16);
        // A full-size packet has more to come: joined by readPacket, which copies.
        if (length < MySQLWire::maxPacketLength && buffered - 4 >= length) {
            // The id is one byte and wraps: after a packet numbered 255 the next one is 0.
            sequence = uint8_t(header[3] + 1);
            // Taken before consume, which moves the start of the buffered bytes past this packet.
            const char* payload = t->bufferedBytes() + 4;
            t->consume(4 + length);
            return QByteArray::fromRawData(payload, length);
        }
    }
    return readPacket();
}

void MySQLSession::sendQuery(const QString& text) {
    char32_t unsent = 0;
    // Encoding comes before the sequence id or the wire is touched, so a refused text leaves the
    // exchange as it was.
    const std::optional<QByteArray> bytes = encodeKeepingBytes(text, clientEncoding, &unsent);
    if (!bytes) {
        throw PGError(Kind::unsupported,
                      QStringLiteral("The text holds “") + QString::fromUcs4(&unsent, 1) +
                          QStringLiteral("”, which the session’s character set (latin1) has no "
                                         "byte for, so nothing was sent."));
    }
    sequence = 0;
    // 0x03 is COM_QUERY. The text needs no terminator, since the packet length marks its end.
    writePacket(QByteArray(1, '\x03') + *bytes);
}

void MySQLSession::runDiscarding(const QString& text) {
    if (!isConnected()) {
        throw notConnected();
    }
    (void)readValue(text);
}

// Reads on to the end of the last result even when the value is already found: packets left unread
// would be taken for the reply to the next command.
std::optional<QByteArray> MySQLSession::readValue(const QString& text) {
    if (!isConnected()) {
        throw notConnected();
    }
    sendQuery(text);
    // The end of a result looks different once CLIENT_DEPRECATE_EOF is agreed, so the reader has
    // to know. It gets a place for tracker data only if session tracking was agreed as well.
    MySQLResultReader reader(text, capabilities & MySQLHandshake::Capability::deprecateEOF,
                             isMariaDB(), status, 4096, tracksSession() ? &tracked : nullptr,
                             int(MySQLNames::serverVersionNumber(serverVersion)));
    std::optional<QByteArray> value;
    bool first = true;
    while (!reader.done()) {
        const QByteArray message = readPacket();
        const auto step = reader.feed(message);
        status = reader.status();
        if (step.kind == MySQLResultReader::StepKind::localFile) {
            // An empty packet ends a LOCAL INFILE transfer, so the server gets no file data and
            // goes on to its closing reply.
            writePacket(QByteArray());
        } else if (step.kind == MySQLResultReader::StepKind::row && first) {
            // Cleared even when the first value is NULL, so a later row can't supply one: rows
            // NULL and 5 give no value.
            first = false;
            MySQLPacketReader row(message);
            // 0xFB in place of a length means NULL. An empty string has the length byte 0 and
            // gives an empty value, not a missing one.
            if (!row.atEnd() && uint8_t(message[0]) != 0xFB) {
                value = row.readLenencBytes();
            }
        }
    }
    return value;
}

void MySQLSession::setMultiStatements(bool on) {
    // The flag mirrors the server's setting, so asking for the current value costs no round trip
    // and returns even without a connection.
    if (on == m_multiStatements) {
        return;
    }
    if (!isConnected()) {
        throw notConnected();
    }
    // COM_SET_OPTION, MYSQL_OPTION_MULTI_STATEMENTS_ON (0) or _OFF (1); the server answers
    // with an EOF (or an OK) packet.
    sequence = 0;
    // The option number runs against the flag: on sends 1B 00 00, off sends 1B 01 00.
    QByteArray command(1, '\x1b');
    MySQLWire::appendInt(command, on ? 0 : 1, 2);
    writePacket(command);
    const QByteArray reply = readPacket();
    if (!reply.isEmpty() && uint8_t(reply[0]) == 0xFF) {
        throw MySQLErrors::serverError(reply, QString(), Kind::server, isMariaDB());
    }
    if (reply.isEmpty() || (uint8_t(reply[0]) != 0xFE && uint8_t(reply[0]) != 0x00)) {
        throw PGError(Kind::connectionLost,
                      QStringLiteral("The server sent an unexpected reply to a setting."));
    }
    // Set only after the reply was checked, so that an error above leaves the flag in step with
    // the server.
    m_multiStatements = on;
}

void MySQLSession::close() {
    if (!isConnected()) {
        return;
    }
    sequence = 0;
    try {
        // A write to a peer that has gone may throw; that is swallowed because the socket still
        // has to be closed below.
        writePacket(QByteArray(1, '\x01'));
    } catch (const PGError&) {
    }
    m_transport->close();
}

void MySQLSession::abandon() {
    if (m_transport) {
        m_transport->close();
    }
}

void MySQLSession::connect(const MySQLConfig& config) {
    // The setting belonged to the previous server session; a new one starts with it off.
    m_multiStatements = false;
    m_password = config.password.value_or(QString()).toUtf8();
    m_tls = config.tls;
    m_allowKeyRetrieval = config.allowPublicKeyRetrieval;
    // The address, when given, decides only where the socket goes. TLS and the session facts keep
    // using config.host.
    const QString where = config.address.value_or(config.host);
    m_transport = WireTransport::open(where, config.port, config.connectTimeout);
    // The time-out bounds the whole sign-in too: a silent peer must not hold the open.
    m_transport->setDeadline(WireTransport::Clock::now() + config.connectTimeout);
    try {
        handshake(config);
    } catch (PGError& e) {
        m_transport->close();
        m_transport.reset();
        m_password.clear();
        // A time-out here means that the open failed, so it takes that kind and names the limit:
        // 2500 ms reads as 2.5 seconds. The exception is caught by reference, so the bare throw
        // carries the changes.
        if (e.kind == Kind::timeout) {
            e.kind = Kind::connectionFailed;
            e.setMessage(QStringLiteral("The server didn’t finish the sign-in within %1 seconds.")
                             .arg(double(config.connectTimeout.count()) / 1000.0));
        }
        throw;
    }
    // The deadline was for the sign-in alone; left in place, it would cut off later statements.
    m_transport->setDeadline(std::nullopt);
    m_password.clear();
}

// Any TLS counts here, with or without certificate verification; authResponse applies a stricter
// test to the clear-text method. It dereferences m_transport, so call it only once connect has set
// that.
bool MySQLSession::secureChannel() const {
    return m_transport->isTLS() || m_transport->isUnixSocket();
}

bool MySQLSession::keyRequestAllowed() const {
    return !secureChannel() && m_allowKeyRetrieval;
}

void MySQLSession::handshake(const MySQLConfig& config) {
    using namespace MySQLHandshake;
    sequence = 0;
    QByteArray greetingBytes;
    // A loss with bytes still buffered means that the peer spoke, but not this protocol. It is
    // swallowed so that the empty greeting leads to the check-the-port message. "HTT" reads as
    // length 0x545448 = 5,526,600, above the limit of 1,048,576.
    try {
        greetingBytes = readPacket(signInMessageLimit);
    } catch (const PGError& e) {
        // A web server's "HTTP/1.1 …" reads as a length of megabytes.
        if (e.kind != Kind::connectionLost || m_transport->bufferedCount() == 0) {
            throw;
        }
    }
    const uint8_t first = greetingBytes.isEmpty() ? 0 : uint8_t(greetingBytes[0]);
    if (greetingBytes.isEmpty() || (first != 10 && first != 0xFF)) {
        throw failed(
            QStringLiteral("This doesn’t look like a MySQL or MariaDB server. Check the port."));
    }
    if (first == 0xFF) {
        // The version isn't known before a greeting is parsed, so the error can't be marked as
        // MariaDB's.
        throw MySQLErrors::serverError(greetingBytes, QString(), Kind::connectionFailed, false);
    }
    const Greeting greeting = parseGreeting(greetingBytes);
    serverVersion = greeting.serverVersion;
    threadID = greeting.threadID;
    status = greeting.status;

    const QString database = config.database.value_or(QString());
    const uint32_t client = clientCapabilities(!database.isEmpty());
    // The AND keeps the flags that both sides have: 1101 and 0111 leave 0101. A Unix socket skips
    // TLS whatever the mode.
    if (config.tls == WireTLSMode::disabled || m_transport->isUnixSocket()) {
        capabilities = greeting.capabilities & client;
    } else if (greeting.capabilities & Capability::ssl) {
        capabilities = greeting.capabilities & (client | Capability::ssl);
        // This request is sent unencrypted and so carries no user data. The user, the database and
        // the password answer follow once startTLS has returned.
        writePacket(tlsRequest(capabilities));
        WireTransport::TLSOptions options;
        options.mode = config.tls;
        options.serverName = config.host;
        options.caFile = config.caFile;
        options.certificateFile = config.certificateFile;
        options.keyFile = config.keyFile;
        m_transport->startTLS(options);
    } else if (config.tls == WireTLSMode::preferred) {
        capabilities = greeting.capabilities & client;
    } else {
        throw failed(
            QStringLiteral("The server doesn’t support TLS, which this connection requires."));
    }

    // Has to come after the TLS step, because authResponse chooses or refuses a form of the
    // password by the state of the channel.
    const QByteArray response = authResponse(greeting.authMethod, greeting.scramble);
    writePacket(
        handshakeResponse(capabilities, config.user, response, database, greeting.authMethod));
    authenticate(greeting.authMethod, greeting.scramble);

    PGSessionInfo facts;
    facts.serverVersion = MySQLNames::serverVersionNumber(serverVersion);
    facts.serverVersionString = MySQLNames::serverVersionText(serverVersion);
    // Ids above 2,147,483,647 turn negative in this signed field; a cast back to uint32_t restores
    // them.
    facts.backendPID = int32_t(threadID);
    facts.user = config.user;
    facts.database = database;
    facts.host = config.host;
    facts.port = QString::number(config.port);
    if (const auto tls = m_transport->tlsInfo()) {
        facts.tlsProtocol = tls->protocol;
        facts.tlsCipher = tls->cipher;
    }
    info = facts;
}

// Gives the first answer for a method, both for the greeting and for a later switch request. The
// two scrambles may cross any channel; the other methods depend on it, and a refusal throws before
// an answer is written.
QByteArray MySQLSession::authResponse(const QString& method, const QByteArray& scramble) {
    const QByteArray& p = m_password;
    if (method == nativeMethod) {
        return MySQLHandshake::nativePasswordScramble(p, scramble);
    }
    if (method == cachingSha2Method) {
        return MySQLHandshake::sha2PasswordScramble(p, scramble);
    }
    if (method == sha256Method) {
        if (p.isEmpty()) {
            return {};
        }
        if (secureChannel()) {
            return p + '\0';
        }
        if (!keyRequestAllowed()) {
            throw failed(QStringLiteral(
                "The server asks for the password encrypted with its public key, which can’t "
                "be verified over plain TCP. Turn on TLS for this connection first."));
        }
        // A lone 0x01 asks for the server's public key, and authenticate then waits for it.
        return QByteArray(1, '\x01');
    }
    if (method == clearMethod) {
        // Only a verified server may see the password itself.
        const bool verified =
            m_transport->isUnixSocket() || (m_transport->isTLS() && WireTLSModes::verifies(m_tls));
        if (!verified) {
            throw failed(QStringLiteral("The server asks for the password in clear text. Turn "
                                        "on TLS with certificate verification for this "
                                        "connection first."));
        }
        return p + '\0';
    }
    throw failed(QStringLiteral("The server asks for the “") + method +
                 QStringLiteral("” sign-in method, which Velto doesn’t support yet."));
}

// The first byte of each message decides: 00 ends the loop, FF throws, FE switches the method and
// 01 carries data for the current one. The arguments are copies because a switch replaces both.
void MySQLSession::authenticate(QString method, QByteArray scramble) {
    // Repeats the conditions under which authResponse asks for a key, so the flag matches what was
    // sent.
    auto keyFlagFor = [&](const QString& m) {
        return m == sha256Method && !secureChannel() && !m_password.isEmpty();
    };
    bool awaitingKey = keyFlagFor(method);
    for (;;) {
        const QByteArray message = readPacket(signInMessageLimit);
        if (message.isEmpty()) {
            throw unexpectedStep();
        }
        const uint8_t first = uint8_t(message[0]);
        if (first == 0x00) {
            status = MySQLOK::parse(message).status;
            return;
        }
        if (first == 0xFF) {
            throw MySQLErrors::serverError(message, QString(), Kind::connectionFailed, isMariaDB());
        }
        if (first == 0xFE) {
            MySQLPacketReader reader(message, 1);
            method = QString::fromUtf8(reader.readNullTerminated());
            scramble = reader.readRest();
            // The closing zero isn't part of the scramble; left in, it would enter the hash and
            // the server would refuse the password.
            if (scramble.endsWith('\0')) {
                scramble.chop(1);
            }
            writePacket(authResponse(method, scramble));
            awaitingKey = keyFlagFor(method);
            continue;
        }
        if (first != 0x01) {
            throw unexpectedStep();
        }
        const QByteArray data = message.mid(1);
        // 3 means that the server's cache confirmed the scramble, 4 that it needs the full
        // password. The size test keeps a public key, which is far longer, out of this branch.
        if (method == cachingSha2Method && data.size() == 1 && (data[0] == 3 || data[0] == 4)) {
            if (data[0] == 3) {
                continue; // fast sign-in: the OK follows
            }
            if (secureChannel()) {
                writePacket(m_password + '\0');
            } else if (keyRequestAllowed()) {
                writePacket(QByteArray(1, '\x02'));
                awaitingKey = true;
            } else {
                throw failed(QStringLiteral(
                    "The server asks for the password encrypted with its public key, which "
                    "can’t be verified over plain TCP. Turn on TLS for this connection first."));
            }
            continue;
        }
        // Data that nobody asked for is refused here, before the password is encrypted with it.
        if (!awaitingKey) {
            throw unexpectedStep();
        }
        // The XOR ties the encrypted password to this sign-in's scramble; the server undoes both
        // steps.
        writePacket(MySQLHandshake::encryptPassword(
            MySQLHandshake::xorWithScramble(m_password, scramble), data));
        awaitingKey = false;
    }
}

} // namespace velto
