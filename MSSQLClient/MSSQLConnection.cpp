/*
 * Runs one SQL Server session over TDS: it signs in, sends batches and turns the token stream of
 * each reply into events. connect runs connectOnQueue, which repeats signIn until a server accepts
 * without a redirect, then reads the session facts with a first query. Statements leave through
 * sendBatch and come back through readResponse, which feeds an EventSink for callers or a
 * RowKeeper for internal queries. A reply has to be read to its end before the next batch goes
 * out. Stops from outside reach the current run through m_running under m_runningLock.
 */
#include "MSSQLClient/MSSQLConnection.h"

#include "ClientCore/PGResult.h"
#include "MSSQLClient/MSSQLBrowser.h"
#include "MSSQLClient/MSSQLTypes.h"
#include "MSSQLClient/TDSBuffer.h"
#include "MSSQLClient/TDSLogin.h"
#include "MSSQLClient/TDSMessage.h"
#include "MSSQLClient/TDSPacket.h"
#include "MSSQLClient/TDSPrelogin.h"
#include "MSSQLClient/TDSType.h"
#include "transport/WireTransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <limits>

namespace velto {

namespace {

using Kind = PGError::Kind;
using Rows = QList<QList<std::optional<QString>>>;

// A cell's text as UTF-8 into the batch: ASCII (most cells) without an allocation.
void setTextCell(PGResultBuilder& builder, int row, int column, const std::optional<QString>& text,
                 QByteArray& scratch) {
    // A length of -1 marks NULL, which keeps it apart from an empty text of length 0.
    if (!text) {
        builder.setCell(row, column, nullptr, -1);
        return;
    }
    const qsizetype n = text->size();
    scratch.resize(n);
    const ushort* in = text->utf16();
    for (qsizetype i = 0; i < n; ++i) {
        // The first unit from 0x80 up gives up the byte-by-byte copy and converts the whole text,
        // since such a character takes more than one byte in UTF-8. What scratch holds by then is
        // simply dropped.
        if (in[i] >= 0x80) {
            const QByteArray bytes = text->toUtf8();
            builder.setCell(row, column, bytes.constData(), int(bytes.size()));
            return;
        }
        scratch.data()[i] = char(in[i]);
    }
    // The bytes lie in a buffer that the next cell overwrites, so they have to be taken over
    // during this call.
    builder.setCell(row, column, scratch.constData(), int(n));
}

PGError notConnected() {
    return PGError(Kind::connectionLost, QStringLiteral("Not connected"));
}

PGError cancelledError() {
    return PGError(Kind::cancelled, QStringLiteral("Cancelled"));
}

// executeText compares statements with these two texts to let them past the write check, and
// guardStatements hands out the same constants. Both places have to keep using them, or the
// guard's own statements would be checked as user SQL.
const QString guardSavepoint = QStringLiteral("SAVE TRANSACTION velto_guard");
const QString guardRollback = QStringLiteral("ROLLBACK TRANSACTION velto_guard");

// connect reads the one row of this query by position: session, schema, edition, engine edition.
// Reordering the SELECT list means changing the cell numbers there. The TRY block keeps a server
// that refuses the first SET from failing the whole batch.
const QString sessionQueryText = QStringLiteral(
    "BEGIN TRY SET NO_BROWSETABLE ON END TRY BEGIN CATCH END CATCH; SET ARITHABORT ON;\n"
    "SELECT @@SPID, SCHEMA_NAME(), CONVERT(nvarchar(128), SERVERPROPERTY('Edition')),\n"
    "  CONVERT(int, SERVERPROPERTY('EngineEdition'))");

// Writes each UTF-16 unit low byte first whatever the machine's byte order: "A" becomes 0x41 0x00.
// Characters outside the basic plane go out as their two surrogates, four bytes in all.
QByteArray utf16LE(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2 + 22);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// NULL, text that is no number and a value beyond 64 bits all come back as nothing, so callers
// choose their own default.
std::optional<int64_t> decimal(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text->toLongLong(&ok, 10);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// Used for the configured or Browser port and again for a port from a redirect. A redirect's port
// is read as 16 bits, so there the value left to catch is 0.
void checkPort(int port) {
    if (port < 1 || port > 65535) {
        throw PGError(
            Kind::connectionFailed,
            QStringLiteral("The server named the port %1, which isn’t a TCP port.").arg(port));
    }
}

// The host's domain: everything after its first label; nothing for single-label names
// and addresses.
std::optional<QString> domainOf(const QString& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes here.
    unsigned char scratch[16];
    const QByteArray name = host.toUtf8();
    if (inet_pton(AF_INET, name.constData(), scratch) == 1 ||
        inet_pton(AF_INET6, name.constData(), scratch) == 1) {
        return std::nullopt;
    }
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    // A name that ends at its first dot, such as "db1.", has no domain either. "DB1.Corp.Example"
    // gives "corp.example", in lower case because checkRedirect compares it with a lower-cased
    // target.
    if (dot < 0 || dot + 1 >= host.size()) {
        return std::nullopt;
    }
    return host.mid(dot + 1).toLower();
}

} // namespace

// ---- Byte source and response sinks ----

class MSSQLConnection::Source final : public TDSByteSource {
public:
    // Only refers to the transport, so connectOnQueue makes a new source and a new reader each
    // time it opens one.
    explicit Source(WireTransport& transport) : m_transport(transport) {}
    QByteArray readExactly(qsizetype count) override { return m_transport.read(count); }

private:
    WireTransport& m_transport;
};

// Where readResponse delivers its events. The default waitForRoom finishes at once, so a sink that
// doesn't override it never holds the reading back.
class MSSQLConnection::ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void yield(QueryEvent event) = 0;
    virtual QCoro::Task<void> waitForRoom() { co_return; }
};

class MSSQLConnection::EventSink final : public ResponseSink {
public:
    explicit EventSink(QueryEventSink& sink) : m_sink(sink) {}
    void yield(QueryEvent event) override { m_sink.yield(std::move(event)); }
    QCoro::Task<void> waitForRoom() override { co_await m_sink.waitForRoom(); }

private:
    QueryEventSink& m_sink;
};

// Collects rows in memory for simpleQuery. A new column header clears what was kept, so after
// several result sets only the last one's rows remain; notices and completions are ignored.
class MSSQLConnection::RowKeeper final : public ResponseSink {
public:
    void yield(QueryEvent event) override {
        if (std::holds_alternative<QueryEvent::Columns>(event.value)) {
            rows.clear();
        } else if (const auto* chunk = std::get_if<QueryEvent::Rows>(&event.value)) {
            const PGResultRef& result = chunk->result;
            for (int64_t r = 0; r < result->rowCount(); ++r) {
                QList<std::optional<QString>> row;
                for (int64_t c = 0; c < result->columnCount(); ++c) {
                    row.append(result->value(r, c));
                }
                rows.append(row);
            }
        }
    }
    Rows rows;
};

// What readResponse knows while it reads one reply. The fields that openResultSet resets belong to
// the current result set; error, errorSeverity and completed cover the whole reply and have to
// survive from one set to the next.
struct MSSQLConnection::Response {
    struct Origin {
        int table = 0;
        uint8_t status = 0;
        std::optional<QString> name;
    };
    bool open = false;
    QList<TDSColumn> columns;
    QList<QStringList> tables;
    // Keyed by the zero-based column index, while Origin::table counts from 1 and 0 means no
    // table.
    QHash<int, Origin> origins;
    // Indexes into columns in ascending order; the row loop of readResponse walks it in step with
    // the values and relies on that order.
    QList<int> visible;
    // Set once the header has gone to the sink. From then on batches are built from this list.
    std::optional<QList<PGColumn>> reported;
    std::unique_ptr<PGResultBuilder> pending; ///< the rows read since the last batch went out
    qsizetype pendingRows = 0;                ///< their count, rows without cells included
    int64_t rowCount = 0;
    bool rowsArrived = false; ///< also the rows skipped after an error or a stop
    std::optional<PGError> error;
    uint8_t errorSeverity = 0;
    bool completed = false;

    void openResultSet(QList<TDSColumn> list) {
        open = true;
        columns = std::move(list);
        tables.clear();
        origins.clear();
        visible.clear();
        // Until column information says otherwise, each column is visible.
        for (int i = 0; i < columns.size(); ++i) {
            visible.append(i);
        }
        reported.reset();
        pending.reset();
        pendingRows = 0;
        rowCount = 0;
        rowsArrived = false;
    }
};

// ---- Life ----

MSSQLConnection::MSSQLConnection(MSSQLConfig config, const QString& label)
    : ConnectionActor(QStringLiteral("velto.mssql.") + label), m_config(std::move(config)) {}

MSSQLConnection::~MSSQLConnection() = default;

QFuture<std::shared_ptr<MSSQLConnection>> MSSQLConnection::connect(MSSQLConfig config,
                                                                   QString label) {
    auto connection = ConnectionActor::create<MSSQLConnection>(std::move(config), label);
    return connection->onQueueTask<std::shared_ptr<MSSQLConnection>>([connection]() {
        // The lambda that is the coroutine captures nothing and gets the connection as a
        // parameter. Parameters are copied into the coroutine's frame, while captures would end
        // with the lambda object at the first suspension. The copy also keeps the connection alive
        // until the task ends.
        return [](std::shared_ptr<MSSQLConnection> self)
                   -> QCoro::Task<std::shared_ptr<MSSQLConnection>> {
            self->connectOnQueue();
            Rows rows;
            try {
                // Awaited through a named task: GCC 12 mishandles awaited temporaries.
                auto query = self->simpleQuery(sessionQueryText);
                rows = co_await std::move(query);
            } catch (...) {
                // connectOnQueue cleans up after its own failures, but here the sign-in has
                // succeeded and the transport is open. simpleQuery may also have closed it
                // already, and resetting it covers both cases.
                if (self->m_transport) {
                    self->m_transport->close();
                    self->m_transport.reset();
                }
                self->m_openMirror = false;
                throw;
            }
            // A missing row or a short one reads as NULL, so the defaults below apply instead of
            // an index out of range.
            const auto cell = [&rows](int column) -> std::optional<QString> {
                if (rows.isEmpty() || rows[0].size() <= column) {
                    return std::nullopt;
                }
                return rows[0][column];
            };
            self->m_facts.sessionID = int(decimal(cell(0)).value_or(0));
            const QString schema = cell(1).value_or(QString());
            self->m_facts.defaultSchema = schema.isEmpty() ? QStringLiteral("dbo") : schema;
            // A database change during the sign-in sets this flag. The query has just read the
            // schema, so afterStatement need not ask again.
            self->m_schemaStale = false;
            self->m_facts.edition = cell(2).value_or(QString());
            self->m_facts.engineEdition = int(decimal(cell(3)).value_or(0));
            PGSessionInfo info;
            // Version 15.0 becomes 150000 and 10.50 becomes 105000; the build number is left out.
            info.serverVersion =
                self->m_facts.versionMajor * 10000 + self->m_facts.versionMinor * 100;
            info.serverVersionString = MSSQLNames::serverDescription(
                self->m_facts.versionMajor, self->m_facts.versionMinor, self->m_facts.versionBuild,
                self->m_facts.engineEdition);
            info.backendPID = int32_t(self->m_facts.sessionID);
            info.user = self->m_config.user;
            // The name the server reported during the sign-in, which is filled in even when the
            // configuration names no database.
            info.database = self->m_facts.currentDatabase;
            info.host = self->m_config.host;
            info.port = QString::number(self->m_port);
            if (const auto tls = self->m_transport->tlsInfo()) {
                info.tlsProtocol = tls->protocol;
                info.tlsCipher = tls->cipher;
            }
            // handleEnvChange updates the database name in m_info only once this is set; until
            // then it keeps the name in m_facts alone.
            self->m_info = info;
            co_return self;
        }(connection);
    });
}

// Picks the port, then opens, signs in and follows redirects until a server keeps the connection.
// An explicit port wins, then the Browser's answer for a named instance, then 1433. It either
// returns with an open, signed-in transport and m_port set, or throws with the transport closed
// and reset.
void MSSQLConnection::connectOnQueue() {
    int port = 1433;
    if (m_config.port) {
        port = *m_config.port;
    } else if (const std::optional<QString> instance = m_config.instanceName()) {
        // The Browser is asked at the configured host even when address sends TCP elsewhere. Its
        // wait is capped at 5 seconds for each address, so the default connect time-out of 15
        // seconds shrinks to 5 here.
        port = MSSQLBrowser::instancePort(
            m_config.hostName(), *instance,
            std::min(m_config.connectTimeout, std::chrono::milliseconds(5000)));
    }
    checkPort(port);
    QString host = m_config.address.value_or(m_config.hostName());
    // The login carries the host as the user wrote it, instance part included, while the socket
    // goes to address or the bare host name.
    QString serverName = m_config.host;
    for (int attempt = 1;; ++attempt) {
        m_transport = WireTransport::open(host, port, m_config.connectTimeout);
        m_openMirror = true;
        m_source = std::make_unique<Source>(*m_transport);
        m_reader = std::make_unique<TDSReader>(*m_source);
        std::optional<std::pair<QString, int>> route;
        // The deadline covers the whole sign-in and not single reads. It is at least one second,
        // so a connect time-out of 0 still leaves the server time to answer.
        try {
            // A server that accepts and then says nothing must not hold the sign-in for ever.
            m_transport->setDeadline(
                WireTransport::Clock::now() +
                std::max(m_config.connectTimeout, std::chrono::milliseconds(1000)));
            route = signIn(serverName);
            // Left in place, the deadline would later cut off a statement that runs longer than
            // the sign-in was allowed to.
            m_transport->setDeadline(std::nullopt);
            // The new target is checked while the old transport is still open, because
            // checkRedirect asks it whether the connection uses TLS. A refusal takes the same
            // clean-up path as a failed sign-in.
            if (route) {
                checkPort(route->second);
                checkRedirect(route->first);
            }
        } catch (PGError& error) {
            m_transport->close();
            m_openMirror = false;
            m_transport.reset();
            // A time-out while signing in is reported as a failed connection, as no session exists
            // yet that could have timed out.
            if (error.kind == Kind::timeout) {
                throw PGError(Kind::connectionFailed,
                              QStringLiteral("The server didn’t finish the sign-in in time."));
            }
            throw;
        } catch (...) {
            m_transport->close();
            m_openMirror = false;
            m_transport.reset();
            throw;
        }
        // No route means that this server accepted the login, so the loop ends with the transport
        // open.
        if (!route) {
            m_port = port;
            return;
        }
        m_transport->close();
        m_openMirror = false;
        // With maximumRedirects at 2, attempts 1 and 2 may be redirected and a route from attempt
        // 3 throws. This ends the loop when servers point at each other.
        if (attempt > maximumRedirects) {
            m_transport.reset();
            throw PGError(Kind::connectionFailed,
                          QStringLiteral("The server redirected the connection too many times."));
        }
        // Both the socket's target and the server name in the next login become the routed host.
        host = route->first;
        serverName = route->first;
        port = route->second;
    }
}

// Decides whether the login, password included, may be sent on to the target that the server
// named. It returns to allow and throws to refuse; the caller then closes the connection.
void MSSQLConnection::checkRedirect(const QString& target) const {
    // Over TLS in a verifying mode the redirect comes from a server whose certificate was checked,
    // so any target is followed.
    if (m_transport->isTLS() && WireTLSModes::verifies(m_config.tls)) {
        return;
    }
    // Without that, a redirect back to the same host, for instance to another port, is still
    // followed.
    const QString configured = m_config.address.value_or(m_config.hostName());
    if (target.compare(configured, Qt::CaseInsensitive) == 0 ||
        target.compare(m_config.hostName(), Qt::CaseInsensitive) == 0) {
        return;
    }
    const std::optional<QString> domain = domainOf(m_config.hostName());
    // The dot is part of the comparison. With the configured host "db1.corp.example", the target
    // "DB2.corp.example" passes while "db2.notcorp.example" doesn't. A single-label host or an
    // address has no domain, so it gets no further than the exact names above.
    if (domain && target.toLower().endsWith(QLatin1Char('.') + *domain)) {
        return;
    }
    throw PGError(Kind::connectionFailed,
                  QStringLiteral("The server redirected the connection to “%1”, outside the domain "
                                 "of “%2”. Velto follows such redirects only over a verified TLS "
                                 "connection.")
                      .arg(target, m_config.hostName()));
}

// Runs one sign-in on the open transport and returns the redirect target, or nothing once the
// login is accepted. The usual order is prelogin in clear, TLS inside prelogin packets, then the
// login. With strict encryption TLS comes first and the rest travels inside it.
std::optional<std::pair<QString, int>> MSSQLConnection::signIn(const QString& serverName) {
    WireTransport::TLSOptions options;
    options.mode = m_config.tls;
    // The name for TLS is the configured host and not address, so a certificate can still match
    // when the socket goes to a tunnel end.
    options.serverName = m_config.hostName();
    options.caFile = m_config.caFile;
    if (m_config.strictEncryption) {
        options.applicationProtocols = {QStringLiteral("tds/8.0")};
    }
    // Even with TLS disabled the client says off and not notSupported. That leaves room for a
    // server that wants only the login encrypted, or that insists on encryption throughout.
    uint8_t encryption = m_config.tls == WireTLSMode::disabled ? TDSPrelogin::Encryption::off
                                                               : TDSPrelogin::Encryption::on;
    if (m_config.strictEncryption) {
        try {
            m_transport->startTLS(options);
        } catch (const PGError& error) {
            // Recognises a failed handshake by the start of its message, so this text has to
            // change together with the transport's wording. Other failures pass through as they
            // are.
            if (error.message.startsWith(QLatin1String("The TLS handshake failed"))) {
                throw PGError(
                    Kind::connectionFailed,
                    QStringLiteral("The server didn’t accept strict encryption (TDS 8.0). "
                                   "It needs SQL Server 2022 or later, or Azure SQL, with "
                                   "a certificate set up for strict connections. (") +
                        error.message + QLatin1Char(')'));
            }
            throw;
        }
        // TLS is already running below the TDS packets, so the prelogin must not ask for a second
        // layer. The server's answer to this option isn't looked at in strict mode.
        encryption = TDSPrelogin::Encryption::notSupported;
    }
    m_transport->write(
        TDSPacket::split(TDSPacketType::prelogin, TDSPrelogin::payload(encryption), 4096));
    // The lambda is called on the spot, so that the try block can surround the initialisation of a
    // const value. In spite of its prefix, m_options is a local variable.
    const auto m_options = [this] {
        try {
            return TDSPrelogin::options(m_reader->readMessage());
        } catch (const PGError& error) {
            // Another kind of server on the port closes the connection or answers with bytes
            // that are no TDS packet: say so rather than "The server closed the connection".
            if (error.kind != Kind::connectionLost) {
                throw;
            }
            throw PGError(Kind::connectionFailed,
                          QStringLiteral("This doesn’t look like SQL Server. Check the port."));
        }
    }();

    bool loginOnly = false;
    if (!m_config.strictEncryption) {
        // Stays empty when the server leaves the option out or sends it without a value. Both
        // count as no encryption below.
        std::optional<uint8_t> server;
        if (const auto it = m_options.find(0x01); it != m_options.end() && !it->second.isEmpty()) {
            server = uint8_t(it->second[0]);
        }
        // True for the modes that must not fall back to plain text; disabled and preferred accept
        // what the server offers.
        const bool demanded =
            m_config.tls != WireTLSMode::disabled && m_config.tls != WireTLSMode::preferred;
        bool tls = false;
        // A server that answers on or required gets TLS for the whole session, even if the
        // configuration disabled it. If it answers off, preferred encrypts just the login, while a
        // demanding mode throws. If it doesn't support encryption, preferred goes on in clear.
        if (server == TDSPrelogin::Encryption::on || server == TDSPrelogin::Encryption::required) {
            tls = true;
        } else if (server == TDSPrelogin::Encryption::off && !demanded) {
            tls = true;
            loginOnly = true;
        } else if (demanded) {
            // Without TLS the password would travel with only its reversible obfuscation.
            throw PGError(Kind::connectionFailed,
                          QStringLiteral("The server doesn’t support encryption, which this "
                                         "connection requires."));
        }
        if (tls) {
            // The handshake bytes travel as payloads of prelogin packets in both directions. The
            // two callbacks add and strip the packet headers, so the TLS code sees a plain byte
            // stream.
            WireTransport& transport = *m_transport;
            TDSByteSource& source = *m_source;
            m_transport->startTLSThrough(
                options,
                [&transport](QByteArray bytes) {
                    transport.write(TDSPacket::split(TDSPacketType::prelogin, bytes, 4096));
                },
                [&source]() { return TDSPacket::read(source).payload; });
        }
    }

    TDSLogin login;
    login.hostName = localHostName();
    login.userName = m_config.user;
    // TDS has no separate form for a missing password here, so an absent one goes out like an
    // empty one.
    login.password = m_config.password.value_or(QString());
    login.applicationName = m_config.applicationName;
    login.serverName = serverName;
    login.database = m_config.database.value_or(QString());
    login.readOnlyIntent = m_config.readOnlyIntent;
    // The login still uses the fixed 4096-byte packets. The size the server chooses arrives with
    // the reply and applies from the first batch on, through m_packetSize.
    m_transport->write(TDSPacket::split(TDSPacketType::login7, login.encoded(), 4096));
    if (loginOnly) {
        // This has to stand between the login and its reply: dropped earlier, the password would
        // go out unencrypted; dropped later, the server's plain reply would be read as TLS data.
        m_transport->dropTLS();
    }
    return readSignInReply();
}

// Reads tokens until the final done token and only then decides. An error wins over an
// acknowledgement, and without either the sign-in counts as refused. On success the result is the
// redirect target, if one came.
std::optional<std::pair<QString, int>> MSSQLConnection::readSignInReply() {
    if (!m_reader) {
        throw notConnected();
    }
    m_reader->reset();
    std::optional<TDSMessage> error;
    bool acknowledged = false;
    std::optional<std::pair<QString, int>> route;
    for (;;) {
        const uint8_t token = m_reader->readByte();
        switch (token) {
        case 0xAA: {
            TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
            TDSMessage message = TDSMessage::read(body);
            // Later errors are read but not kept; the first one names the cause shown to the user.
            if (!error) {
                error = message;
            }
            break;
        }
        case 0xAB:
            m_reader->skipBytes(m_reader->readUInt16LE());
            break;
        case 0xAD: {
            TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
            // Skips the interface byte and the four bytes of the protocol version. The program
            // name after them is variable in length, so it has to be read to reach the version
            // numbers.
            body.skipBytes(5);
            (void)body.readBVarChar();
            m_facts.versionMajor = body.readByte();
            m_facts.versionMinor = body.readByte();
            // The high byte is read in its own statement because C++ doesn't fix the order in
            // which the two sides of | are evaluated. The bytes 0x10 0x68 give build 4200.
            const uint8_t high = body.readByte();
            m_facts.versionBuild = (high << 8) | body.readByte();
            acknowledged = true;
            break;
        }
        case 0xAE:
            // This token has no total length. It is a run of entries, each a feature byte, a
            // 32-bit length and the data, up to the closing 0xFF.
            for (;;) {
                const uint8_t feature = m_reader->readByte();
                if (feature == 0xFF) {
                    break;
                }
                m_reader->skipBytes(m_reader->readUInt32LE());
            }
            break;
        case 0xE3: {
            TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
            // A route doesn't end the reading: the tokens after it, up to the done token, still
            // decide whether the sign-in worked.
            if (auto target = handleEnvChange(body)) {
                route = target;
            }
            break;
        }
        case 0xED:
        case 0xEE:
            throw PGError(
                Kind::connectionFailed,
                QStringLiteral("The server asks for Windows or Microsoft Entra sign-in, "
                               "which Velto doesn’t support yet. Use a SQL Server login."));
        case 0xFD: {
            const uint16_t status = m_reader->readUInt16LE();
            // The command (2 bytes) and the row count (8 bytes) have no use here but must be
            // consumed to reach the next token.
            m_reader->skipBytes(10);
            // The lowest status bit says that more follows, so this is not the final done token.
            if (status & 0x01) {
                break;
            }
            if (error) {
                PGError failure(Kind::connectionFailed, error->text);
                failure.severity = QStringLiteral("FATAL");
                failure.sqlState = MSSQLNames::sqlState(error->number, error->text);
                failure.detail = error->detail();
                throw failure;
            }
            if (!acknowledged) {
                throw PGError(Kind::connectionFailed,
                              QStringLiteral("The server didn’t accept the sign-in."));
            }
            return route;
        }
        default:
            // An unknown token can't be stepped over, since its length isn't known.
            TDSErrors::unreadable();
        }
    }
}

// Applies one change that the server reports about the session, and returns a target only for a
// redirect. The body holds just this token's bytes, so old values and unknown types can be left
// unread without upsetting the stream.
std::optional<std::pair<QString, int>> MSSQLConnection::handleEnvChange(TDSBuffer& body) {
    const uint8_t type = body.readByte();
    switch (type) {
    case 1: {
        const QString name = body.readBVarChar();
        m_facts.currentDatabase = name;
        if (m_info) {
            m_info->database = name;
        }
        // The default schema belongs to the user in the database, so a new database may bring
        // another one. afterStatement asks for it when the statement is done, as no query can be
        // sent in the middle of a reply.
        m_schemaStale = true;
        break;
    }
    case 4: {
        bool ok = false;
        const int size = body.readBVarChar().toInt(&ok, 10);
        // Sizes the 16-bit packet length can't carry are ignored.
        if (ok && size >= TDSPacket::minimumPacketSize && size <= TDSPacket::maximumPacketSize) {
            // A size outside the limits leaves the previous one in use. The value arrives as
            // decimal text, such as "4096".
            m_packetSize = size;
            m_facts.packetSize = size;
        }
        break;
    }
    case 8: {
        const uint8_t count = body.readByte();
        // sendBatch has to send this descriptor back with each batch of the transaction. A value
        // that isn't 8 bytes long is stored as 0, the value used outside a transaction.
        m_transactionDescriptor = count == 8 ? MSSQLTypes::littleEndian(body.readBytes(8)) : 0;
        m_inTransaction = true;
        break;
    }
    // These types all mean that the transaction is over, whichever way it ended.
    case 9:
    case 10:
    case 12:
    case 17:
        m_transactionDescriptor = 0;
        m_inTransaction = false;
        break;
    case 20: {
        // Two bytes of length and one for the protocol come before the port. This case returns
        // before the mirror is updated, which loses nothing because it leaves the transaction
        // state alone.
        body.skipBytes(3);
        const int port = body.readUInt16LE();
        const QString server = body.readUSVarChar();
        return std::make_pair(server, port);
    }
    default:
        break;
    }
    // The mirror lets transactionStatus answer from any thread, while m_inTransaction itself stays
    // with the queue.
    m_inTransactionMirror = m_inTransaction;
    return std::nullopt;
}

// ---- Statements ----

void MSSQLConnection::sendBatch(const QString& text) {
    // Only writes; the caller has to read the reply with readResponse before it sends again.
    if (!m_transport || !m_transport->isOpen()) {
        throw notConnected();
    }
    QByteArray payload;
    payload.reserve(text.size() * 2 + 22);
    // 22 is the length of the whole header block with this field included: 4 bytes here plus one
    // header of 18. That header is made up of its own length (4), its type (2), the transaction
    // descriptor (8) and the number of open requests (4).
    appendUInt32LE(payload, 22);
    appendUInt32LE(payload, 18);
    appendUInt16LE(payload, 2);
    appendUInt64LE(payload, m_transactionDescriptor);
    appendUInt32LE(payload, 1);
    payload.append(utf16LE(text));
    m_transport->write(TDSPacket::split(TDSPacketType::sqlBatch, payload, m_packetSize));
}

// Turns a table name as the server sent it into schema and table, or nothing if it can't be placed
// in the current database. The parts run from the least specific to the table, so the table is
// last and the schema just before it.
std::optional<std::pair<QString, QString>>
MSSQLConnection::resolveTable(const QStringList& parts) const {
    if (parts.isEmpty() || parts.size() > 3 || parts.last().isEmpty()) {
        return std::nullopt;
    }
    const QString& table = parts.last();
    // A name in another database has no entry in m_columnNumbers. With "Sales" as the current
    // database, sales, dbo, orders gives dbo and orders, while an empty database part means the
    // current one.
    if (parts.size() == 3 && !parts[0].isEmpty() &&
        parts[0].compare(m_facts.currentDatabase, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    // Two dots with nothing between them leave the schema part empty, and the name then goes on to
    // the default schema.
    if (parts.size() >= 2 && !parts[parts.size() - 2].isEmpty()) {
        return std::make_pair(parts[parts.size() - 2], table);
    }
    const QString& schema = m_facts.defaultSchema;
    // A bare name falls back to dbo only if the default schema lacks the table and dbo has it,
    // judged by m_columnNumbers. If neither knows it, the default schema stands.
    if (schema.compare(QLatin1String("dbo"), Qt::CaseInsensitive) != 0 &&
        !m_columnNumbers.contains(MSSQLNames::tableOID(schema, table)) &&
        m_columnNumbers.contains(MSSQLNames::tableOID(QStringLiteral("dbo"), table))) {
        return std::make_pair(QStringLiteral("dbo"), table);
    }
    return std::make_pair(schema, table);
}

// Builds the header for the visible columns. A column that can't be traced to a table keeps table
// OID 0 and no column number.
QList<PGColumn> MSSQLConnection::resultColumns(const Response& response) const {
    QList<PGColumn> columns;
    for (int index : response.visible) {
        const TDSColumn& column = response.columns[index];
        PGColumn out{column.name, column.type.typeOID(), column.type.typeModifier(), 0,
                     std::nullopt};
        const auto origin = response.origins.constFind(index);
        // Status bit 0x04 marks an expression, which has no table behind it. Table numbers start
        // at 1, and the range check keeps a number without a table name from being used as an
        // index.
        if (origin != response.origins.constEnd() && !(origin->status & 0x04) &&
            origin->table >= 1 && origin->table <= response.tables.size()) {
            if (const auto resolved = resolveTable(response.tables[origin->table - 1])) {
                out.tableOID = MSSQLNames::tableOID(resolved->first, resolved->second);
                const auto numbers = m_columnNumbers.constFind(out.tableOID);
                if (numbers != m_columnNumbers.constEnd()) {
                    // For SELECT id AS x the origin carries the real name "id"; without an alias
                    // the column's own name serves. The lookup is in lower case, so the keys given
                    // to setColumnNumbers have to be too.
                    const QString name = origin->name.value_or(column.name).toLower();
                    if (const auto number = numbers->constFind(name);
                        number != numbers->constEnd()) {
                        out.tableColumn = *number;
                    }
                }
            }
        }
        columns.append(out);
    }
    return columns;
}

// Reads the reply to one batch and passes on, for each result set, its columns, its rows in
// batches and a completion. Server errors are kept and thrown only at the end of the message, so
// the stream is at a clean boundary when the caller goes on. A batchSize of 0 sends a set's rows
// in one piece.
QCoro::Task<void> MSSQLConnection::readResponse(const QString& verb, int batchSize,
                                                Request& request, const std::optional<QString>& sql,
                                                int batchLine, ResponseSink& sink) {
    if (!m_reader) {
        throw notConnected();
    }
    m_reader->reset();
    Response r;
    // True once the run was abandoned or an attention was sent. Tokens are still parsed then, to
    // keep in step with the stream, but rows and notices no longer go out.
    auto quiet = [&request] { return request.abandoned.load() || request.attention.load(); };
    // Waits until the first rows or the end of the set, because table names and hidden columns
    // arrive after the column list and still change the header.
    auto reportColumns = [&] {
        if (!r.reported) {
            r.reported = resultColumns(r);
            sink.yield(QueryEvent::columns(*r.reported));
        }
    };
    // Sends the header even if there are no rows, so an empty SELECT still shows its columns.
    auto flushRows = [&] {
        reportColumns();
        if (r.pendingRows > 0) {
            sink.yield(QueryEvent::rows(r.pending->finish()));
            r.pending.reset();
            r.pendingRows = 0;
        }
    };
    try {
        for (;;) {
            m_reader->ensure(1);
            const uint8_t token = m_reader->readByte();
            switch (token) {
            case 0x79:
                m_reader->skipBytes(4);
                break;
            case 0x81:
                r.openResultSet(TDSColumn::readList(*m_reader));
                break;
            case 0xA4: {
                TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
                QList<QStringList> names;
                // Each name is a part count followed by its parts. The order matters, as
                // Origin::table refers to a name by its position.
                while (body.remaining() > 0) {
                    const uint8_t count = body.readByte();
                    QStringList parts;
                    for (int i = 0; i < count; ++i) {
                        parts.append(body.readUSVarChar());
                    }
                    names.append(parts);
                }
                if (r.open) {
                    r.tables = names;
                }
                break;
            }
            case 0xA5: {
                // Hiding columns after rows would narrow later rows under the header already sent.
                if (r.open && r.rowsArrived) {
                    TDSErrors::unreadable();
                }
                TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
                while (body.remaining() > 0) {
                    const int column = body.readByte();
                    Response::Origin origin;
                    origin.table = body.readByte();
                    origin.status = body.readByte();
                    // The name follows only when this bit is set, so reading it at other times
                    // would shift the entries after it.
                    if (origin.status & 0x20) {
                        origin.name = body.readBVarChar();
                    }
                    if (r.open) {
                        // The server counts columns from 1, the code from 0.
                        r.origins.insert(column - 1, origin);
                    }
                }
                if (r.open) {
                    r.visible.clear();
                    for (int i = 0; i < r.columns.size(); ++i) {
                        const auto it = r.origins.constFind(i);
                        // Bit 0x10 marks a column that the query didn't ask for. Its values still
                        // arrive in each row, so it leaves visible but stays in columns.
                        if (it == r.origins.constEnd() || !(it->status & 0x10)) {
                            r.visible.append(i);
                        }
                    }
                }
                break;
            }
            case 0xA9:
                m_reader->skipBytes(m_reader->readUInt16LE());
                break;
            case 0xAA: {
                TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
                const TDSMessage message = TDSMessage::read(body);
                if (!r.error) {
                    // Rows that came before the error are delivered first. This has to happen
                    // before r.error is set, since from then on nothing more of the set is sent.
                    if (r.open && r.pendingRows > 0 && !quiet()) {
                        flushRows();
                    }
                    r.error = message.error(sql, batchLine);
                    r.errorSeverity = message.severity;
                }
                break;
            }
            case 0xAB: {
                TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
                const TDSMessage message = TDSMessage::read(body);
                // These three would otherwise appear as notices for a plain change of session
                // settings; their effect reaches the code as a change token.
                const bool routine =
                    message.number == 5701 || message.number == 5703 || message.number == 5704;
                if (!r.error && !quiet() && !routine) {
                    sink.yield(QueryEvent::notice(message.notice()));
                }
                break;
            }
            case 0xAC: {
                m_reader->skipBytes(2);
                (void)m_reader->readBVarChar();
                m_reader->skipBytes(7);
                // The length of the value depends on its type, so the type has to be decoded just
                // to get past an output value nobody uses.
                const TDSType type = TDSType::read(*m_reader);
                (void)type.readText(*m_reader);
                break;
            }
            case 0xD1:
            case 0xD2: {
                if (!r.open) {
                    TDSErrors::unreadable();
                }
                // Set even for rows that are skipped below, so that column information arriving
                // after them is refused all the same.
                r.rowsArrived = true;
                const qsizetype count = r.columns.size();
                QByteArray nulls;
                if (token == 0xD2) {
                    // One bit for each column, rounded up to bytes: 10 columns take 2 bytes, and
                    // column 9 is bit 1 of the second. Such a row leaves out the NULL values
                    // altogether; the plain row form has no bitmap and marks NULL in the value
                    // itself.
                    nulls = m_reader->readBytes((count + 7) / 8);
                }
                auto isNull = [&nulls](qsizetype i) {
                    return !nulls.isEmpty() && (uint8_t(nulls[i / 8]) >> (i % 8)) & 1;
                };
                // After an error or a stop the values are stepped over, not ignored, because the
                // next token starts only after the last of them.
                if (r.error || quiet()) {
                    for (qsizetype i = 0; i < count; ++i) {
                        if (!isNull(i)) {
                            r.columns[i].type.skipValue(*m_reader);
                        }
                    }
                    break;
                }
                // The header has to exist first: the builder takes its columns from r.reported.
                reportColumns();
                if (!r.pending) {
                    r.pending = std::make_unique<PGResultBuilder>(*r.reported);
                }
                // Every value is read; the visible ones (ascending) go to the reported
                // columns in order, the rest of the row staying NULL.
                const int row = r.pending->rowCount();
                const qsizetype reported = r.reported->size();
                qsizetype next = 0;
                for (qsizetype i = 0; i < count; ++i) {
                    // With three columns and visible holding 0 and 2, value 0 goes to reported
                    // column 0, value 1 is read and dropped, and value 2 goes to reported column
                    // 1.
                    const bool kept = next < r.visible.size() && r.visible[next] == i;
                    std::optional<QString> text =
                        isNull(i) ? std::nullopt : r.columns[i].type.readText(*m_reader);
                    if (kept) {
                        // The header sent earlier fixes the width of the batch, so nothing is
                        // written past its last column.
                        if (next < reported) {
                            setTextCell(*r.pending, row, int(next), text, m_cellScratch);
                        }
                        ++next;
                    }
                }
                ++r.rowCount;
                ++r.pendingRows;
                if (batchSize > 0 && r.pendingRows >= batchSize) {
                    flushRows();
                    // Nothing is read from the server while this waits, so a slow consumer holds
                    // back the sender instead of filling memory.
                    co_await sink.waitForRoom();
                }
                break;
            }
            case 0xE3: {
                TDSBuffer body(m_reader->readBytes(m_reader->readUInt16LE()));
                (void)handleEnvChange(body);
                break;
            }
            case 0xFD:
            case 0xFE:
            case 0xFF: {
                const uint16_t status = m_reader->readUInt16LE();
                const uint16_t command = m_reader->readUInt16LE();
                const uint64_t count = m_reader->readUInt64LE();
                if (status & 0x20) {
                    // The attention's acknowledgement: the rest of its message goes unread.
                    m_reader->skipMessage();
                    // A cancelled run ends with an error, an abandoned one just returns. If both
                    // flags are set, the error is still thrown but the pending rows are dropped.
                    if (request.cancelled) {
                        // A stop keeps the rows received before it; rows the server sent
                        // after the attention were read and dropped.
                        if (!request.abandoned && r.pendingRows > 0) {
                            flushRows();
                        }
                        throw cancelledError();
                    }
                    co_return;
                }
                // The count is unsigned on the wire; the limit keeps a huge one from turning
                // negative.
                const int64_t rows = int64_t(
                    std::min<uint64_t>(count, uint64_t(std::numeric_limits<int64_t>::max())));
                if (r.open) {
                    // The completion reports the rows counted here and not the server's figure, so
                    // it matches the rows that were passed on.
                    if (!r.error && !quiet()) {
                        flushRows();
                        sink.yield(QueryEvent::completed(PGCommandResult{
                            QStringLiteral("SELECT ") + QString::number(r.rowCount), r.rowCount}));
                    }
                    r.open = false;
                    r.completed = true;
                } else if ((status & 0x10) && command != 0xC1) {
                    if (!r.error && !quiet()) {
                        sink.yield(
                            QueryEvent::completed(MSSQLNames::commandResult(command, rows, verb)));
                    }
                    r.completed = true;
                }
                if (!(status & 0x01) && m_reader->atEndOfMessage()) {
                    // The attention crossed with the end of the reply. Its acknowledgement is
                    // still to come, and left unread it would be taken for the start of the next
                    // batch's reply.
                    if (request.attention) {
                        m_reader->reset(); // the acknowledgement comes in a later message
                        break;
                    }
                    if (r.error) {
                        throw MSSQLNames::batchFailure(*r.error, r.errorSeverity);
                    }
                    // A batch that reported no result, such as a CREATE or a SET, still gets one
                    // completion so that the caller sees it finish. Its text is the verb, or OK if
                    // there is none.
                    if (!r.completed && !quiet()) {
                        sink.yield(QueryEvent::completed(PGCommandResult{
                            verb.isEmpty() ? QStringLiteral("OK") : verb, std::nullopt}));
                    }
                    co_return;
                }
                break;
            }
            default:
                TDSErrors::unreadable();
            }
        }
    } catch (const PGError& error) {
        // Only sendAttention sets a deadline during a statement. Without the acknowledgement the
        // position in the stream is unknown, so the error becomes connectionLost, which makes the
        // callers close the transport.
        if (error.kind == Kind::timeout && request.attention) {
            throw PGError(Kind::connectionLost,
                          QStringLiteral("The server didn’t confirm the cancellation within 10 "
                                         "seconds, so the connection was closed."));
        }
        // From severity 20 up the server ends the connection after its error. Its message explains
        // the loss better than the broken read does, so it is thrown in its place.
        if (error.kind == Kind::connectionLost && r.error && r.errorSeverity >= 20 &&
            error.message != r.error->message) {
            throw MSSQLNames::batchFailure(*r.error, r.errorSeverity);
        }
        throw;
    }
}

// Runs an internal query and returns the rows of its last result set. Its Request is never put in
// m_running, so stops meant for user statements don't reach it. The text is taken by value because
// the coroutine may outlive the caller's string.
QCoro::Task<Rows> MSSQLConnection::simpleQuery(QString sql) {
    RowKeeper keeper;
    try {
        sendBatch(sql);
        Request request;
        auto response = readResponse(QString(), 0, request, std::nullopt, 0, keeper);
        co_await std::move(response);
    } catch (const PGError& error) {
        if (error.kind == Kind::connectionLost) {
            connectionLost();
        }
        throw;
    }
    co_return keeper.rows;
}

void MSSQLConnection::connectionLost() {
    if (m_transport) {
        // The stop methods use the transport and its descriptor under this lock from other
        // threads, so closing has to take it too.
        std::lock_guard lock(m_runningLock);
        m_transport->close();
    }
    m_openMirror = false;
    // After close the broken read is expected, so it isn't reported as a loss.
    if (!m_closedByUser) {
        reportConnectionLost();
    }
}

// Tells the server to stop the running batch, once at most. The reply still has to be read up to
// the acknowledgement, which readResponse does.
void MSSQLConnection::sendAttention(Request& request) {
    if (request.attention) {
        return;
    }
    // A cancelled run is always stopped. An abandoned one is stopped only if it began outside a
    // transaction; inside one the statement runs to its end and its results are dropped.
    if (request.cancelled || (request.abandoned && !request.startedInTransaction)) {
        m_transport->write(TDSPacket::attention());
        request.attention = true;
        // Limits the wait for the acknowledgement; executeText removes the deadline when the run
        // is over.
        m_transport->setDeadline(WireTransport::Clock::now() + attentionTimeout);
    }
}

QCoro::Task<void> MSSQLConnection::executeText(const QString& sql,
                                               const StatementParameters& parameters, int batchSize,
                                               QueryEventSink& sink) {
    if (!m_transport || !m_transport->isOpen()) {
        throw notConnected();
    }
    if (runningStopped()) {
        co_return;
    }
    // The read-only guard works on the client: the check looks at the text before anything is
    // sent, and a refusal leaves the session as it was.
    if (m_readOnlyGuard && m_writeCheck && sql != guardSavepoint && sql != guardRollback) {
        if (const std::optional<QString> refusal = m_writeCheck(sql)) {
            PGError error(Kind::server, *refusal);
            error.sqlState = QStringLiteral("25006");
            throw error;
        }
    }
    QList<MSSQLNames::Batch> batches = MSSQLNames::batches(sql);
    // Parameters are written into the text of each batch, so the server gets plain SQL batches.
    if (parameters) {
        for (MSSQLNames::Batch& batch : batches) {
            batch.text = MSSQLNames::bind(batch.text, *parameters);
        }
    }
    // Shared between this run, m_running and the interrupt handler, so whichever lets go last
    // frees it.
    auto request = std::make_shared<Request>();
    request->runID = runningQueryID().value_or(0);
    // Taken before the first batch, because the statement itself may open or end a transaction.
    request->startedInTransaction = m_inTransaction;
    {
        std::lock_guard lock(m_runningLock);
        m_running = request;
        // Clearing an old interrupt and registering the run happen under one lock. A stop
        // therefore comes either before both, and the check below sees it, or after both and stays
        // in force.
        m_transport->clearInterrupt();
    }
    // A stop that came before the registration could not reach the run.
    if (runningStopped()) {
        request->abandoned = true;
    }
    m_transport->setOnInterrupt([this, request] { sendAttention(*request); });
    EventSink events(sink);
    std::exception_ptr failure;
    try {
        for (const MSSQLNames::Batch& batch : batches) {
            for (int i = 0; i < batch.count; ++i) {
                // A cancel that arrives between two batches has no reply to end, so it is thrown
                // here and the remaining batches aren't sent.
                if (request->cancelled) {
                    throw cancelledError();
                }
                if (request->abandoned || runningStopped()) {
                    // Leaves only the inner loop; the later batches meet the same check and send
                    // nothing either.
                    break;
                }
                sendBatch(batch.text);
                // Errors get the complete SQL and the batch's first line, so that a line number
                // within the batch can be related to the whole text.
                auto response = readResponse(MSSQLNames::verb(batch.text), batchSize, *request, sql,
                                             batch.line, events);
                co_await std::move(response);
            }
        }
    } catch (...) {
        // Held back so that the clean-up below runs on success and failure alike.
        failure = std::current_exception();
    }
    if (m_transport) {
        // The handler would otherwise keep this finished request and could send an attention with
        // no batch running. The deadline may be left over from an attention and would hit the next
        // statement.
        m_transport->setOnInterrupt(nullptr);
        m_transport->setDeadline(std::nullopt);
    }
    {
        std::lock_guard lock(m_runningLock);
        m_running.reset();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const PGError& error) {
            // connectionLost takes m_runningLock itself, so it is called after the block above has
            // released it.
            if (error.kind == Kind::connectionLost) {
                connectionLost();
            }
        } catch (...) {
        }
        // Throws the original exception again; the inner try only looked at its kind.
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> MSSQLConnection::afterStatement() {
    if (!m_schemaStale || !m_transport || !m_transport->isOpen()) {
        co_return;
    }
    // Cleared before the query, so a failed attempt isn't repeated after each statement. The old
    // schema then stays in use.
    m_schemaStale = false;
    try {
        auto query = simpleQuery(QStringLiteral("SELECT SCHEMA_NAME()"));
        const Rows rows = co_await std::move(query);
        // A NULL schema leaves the known one unchanged. Errors are swallowed because the user's
        // statement has already succeeded; a lost connection was dealt with in simpleQuery.
        if (!rows.isEmpty() && !rows[0].isEmpty() && rows[0][0]) {
            m_facts.defaultSchema = *rows[0][0];
        }
    } catch (...) {
    }
}

// ---- Cancellation ----

void MSSQLConnection::sendCancelRequest(int64_t runID) {
    std::lock_guard lock(m_runningLock);
    // The ID has to match, so a cancel that arrives late can't stop the statement that follows.
    if (m_running && m_running->runID == runID && m_transport) {
        // The flag is set before the interrupt because sendAttention reads it to decide whether to
        // send anything.
        m_running->cancelled = true;
        m_transport->interrupt();
    }
}

void MSSQLConnection::closeForStop(int64_t runID) {
    std::lock_guard lock(m_runningLock);
    if (m_running && m_running->runID == runID && m_transport && m_transport->descriptor() >= 0) {
        // As close does: the read wakes with an end of stream, the descriptor stays the queue's.
        ::shutdown(m_transport->descriptor(), SHUT_RDWR);
    }
}

// The returned function holds only a weak reference, so it doesn't keep the connection alive and
// does nothing once that is gone. It takes no run ID and cancels whichever run is registered when
// it is called.
std::function<void()> MSSQLConnection::silentCanceller() {
    std::weak_ptr<ConnectionActor> weak = shared_from_this();
    return [weak] {
        if (auto self = std::static_pointer_cast<MSSQLConnection>(weak.lock())) {
            std::lock_guard lock(self->m_runningLock);
            if (self->m_running && self->m_transport) {
                self->m_running->cancelled = true;
                self->m_transport->interrupt();
            }
        }
    };
}

void MSSQLConnection::interruptStoppedRun(int64_t runID) {
    std::lock_guard lock(m_runningLock);
    if (m_running && m_running->runID == runID && m_transport) {
        // Marks the run as abandoned, not cancelled: it ends without an error, and inside a
        // transaction sendAttention lets it finish.
        m_running->abandoned = true;
        m_transport->interrupt();
    }
}

// ---- State ----

void MSSQLConnection::closeServerConnection() {
    if (m_transport) {
        // Keeps a stop on another thread from using the descriptor while it is being closed.
        std::lock_guard lock(m_runningLock);
        m_transport->close();
    }
    m_openMirror = false;
}

QFuture<void> MSSQLConnection::close() {
    {
        std::lock_guard lock(m_runningLock);
        // Set before the socket is shut down, so that the read this wakes finds it and
        // connectionLost reports nothing.
        m_closedByUser = true;
        m_openMirror = false;
        if (m_running && m_transport && m_transport->descriptor() >= 0) {
            // Wakes the read with an end of stream; the descriptor stays the queue's to close.
            ::shutdown(m_transport->descriptor(), SHUT_RDWR);
        }
    }
    (void)ConnectionActor::close();
    // The future is ready at once and doesn't wait for the queue to finish closing.
    return QtFuture::makeReadyFuture();
}

bool MSSQLConnection::connectionUsable() {
    return m_transport && m_transport->isOpen();
}

QFuture<bool> MSSQLConnection::isConnected() {
    // Answers from the mirror without waiting for the queue, so a long statement doesn't delay it.
    return QtFuture::makeReadyFuture(m_openMirror.load());
}

QFuture<PGTransactionStatus> MSSQLConnection::transactionStatus() {
    if (!m_openMirror) {
        return QtFuture::makeReadyFuture(PGTransactionStatus::unknown);
    }
    return QtFuture::makeReadyFuture(m_inTransactionMirror ? PGTransactionStatus::inTransaction
                                                           : PGTransactionStatus::idle);
}

// Reads m_inTransaction itself, whereas transactionStatus uses the mirror.
PGTransactionStatus MSSQLConnection::liveTransactionStatus() {
    if (!connectionUsable()) {
        return PGTransactionStatus::unknown;
    }
    return m_inTransaction ? PGTransactionStatus::inTransaction : PGTransactionStatus::idle;
}

std::optional<PGTransactionStatus> MSSQLConnection::settledTransactionStatus() {
    if (!connectionUsable()) {
        return std::nullopt;
    }
    return m_inTransaction ? PGTransactionStatus::inTransaction : PGTransactionStatus::idle;
}

QCoro::Task<void> MSSQLConnection::applyReadOnly(bool on) {
    // The guard can't be lifted while a transaction is open, but it can be set at any time.
    // Nothing is sent to the server; executeText applies the flag.
    if (!on && connectionUsable() && m_inTransaction) {
        throw PGError(Kind::unsupported,
                      QStringLiteral("Commit or roll back the open transaction first."));
    }
    m_readOnlyGuard = on;
    co_return;
}

bool MSSQLConnection::guardNeeded() {
    return connectionUsable() && m_inTransaction;
}

ConnectionActor::GuardStatements MSSQLConnection::guardStatements() const {
    // Nothing releases a SQL Server savepoint: the empty text sends nothing.
    return GuardStatements{guardSavepoint, QString(), guardRollback};
}

QFuture<MSSQLSessionFacts> MSSQLConnection::sessionFacts() {
    auto self = std::static_pointer_cast<MSSQLConnection>(shared_from_this());
    // The copy is made on the queue, where the facts are also written, so the caller never sees a
    // half-updated set.
    return onQueue<MSSQLSessionFacts>([self] { return self->m_facts; });
}

QFuture<void> MSSQLConnection::setColumnNumbers(ColumnNumbers numbers) {
    auto self = std::static_pointer_cast<MSSQLConnection>(shared_from_this());
    return onQueue<void>([self, numbers = std::move(numbers)]() mutable {
        // Replaces the whole map. resolveTable and resultColumns read it on the queue while a
        // header is built, so it changes there too.
        self->m_columnNumbers = std::move(numbers);
    });
}

QFuture<void> MSSQLConnection::setWriteCheck(WriteCheck check) {
    auto self = std::static_pointer_cast<MSSQLConnection>(shared_from_this());
    return onQueue<void>(
        [self, check = std::move(check)]() mutable { self->m_writeCheck = std::move(check); });
}

// Runs a statement for its effect alone and drops its rows. The text goes out as one batch through
// simpleQuery, without the splitting and the write check of executeText.
QFuture<void> MSSQLConnection::execute(const QString& sql,
                                       std::shared_ptr<DatabaseConnection> held) {
    auto self = std::static_pointer_cast<MSSQLConnection>(shared_from_this());
    return onQueueTask<void>([self, sql, held]() {
        return [](std::shared_ptr<MSSQLConnection> self, QString sql,
                  std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            // The turn lasts until the coroutine ends, so no other statement comes in between. The
            // connection is checked only afterwards, as it may have closed during the wait.
            Turn turn = co_await self->takeTurn(held.get());
            if (!self->connectionUsable()) {
                throw notConnected();
            }
            auto query = self->simpleQuery(sql);
            co_await std::move(query);
        }(self, sql, held);
    });
}

} // namespace velto
