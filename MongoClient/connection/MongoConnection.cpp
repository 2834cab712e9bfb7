/*
 * Opens a MongoDB session, signs in, and runs shell text or ready-made command documents over one
 * socket. connect works through a list of hosts on the connection's own queue; for each, attempt
 * opens the transport, greets the server, signs in and records the session details. Traffic passes
 * through runCommand, which sends one request and reads its reply before the next can go out.
 * executeText hands parsed statements to runRequest, which turns replies into column, row and
 * completion events. Stopping and closing share the transport's descriptor with the queue under
 * m_transportLock.
 */
#include "MongoClient/connection/MongoConnection.h"

#include "ClientCore/IdCounter.h"
#include "MongoClient/auth/MongoSCRAM.h"
#include "MongoClient/bson/BSONError.h"
#include "MongoClient/bson/BSONTextForms.h"
#include "MongoClient/connection/MongoReplies.h"
#include "MongoClient/dns/CAresResolver.h"
#include "MongoClient/shell/MongoShell.h"
#include "MongoClient/wire/MongoWire.h"
#include "transport/WireTransport.h"

#include <QSet>

#include <openssl/rand.h>
#include <sys/socket.h>

namespace velto {

namespace {

using Kind = PGError::Kind;

// The kind is connectionLost, so command and cursorCommand treat a socket that is already closed
// like one that breaks during a command.
PGError notConnected() {
    return PGError(Kind::connectionLost, QStringLiteral("Not connected"));
}

PGError unreadableSignIn() {
    return PGError(Kind::connectionFailed,
                   QStringLiteral("The server’s sign-in reply couldn’t be read"));
}

// A bounded number of empty saslContinue rounds: a server that never says done must not
// keep the set-up going for ever.
constexpr int maximumEmptyRounds = 8;

// A missing field, or a value with no boolean reading, counts as false. Callers can therefore ask
// for fields that a given server doesn't send.
bool truthy(const BSONDocument& document, const QString& key) {
    const BSONValue* value = document.value(key);
    return value && value->boolValue().value_or(false);
}

// Rethrows a parse error as a PGError of kind server, the type the rest of this class handles.
// scalarPosition converts the error's position against the full text.
std::vector<MongoShell::Statement> parseStatements(const QString& text) {
    try {
        return MongoShell::parse(text);
    } catch (const MongoShell::ParseError& parseError) {
        PGError error(Kind::server, parseError.message);
        error.position = MongoReplies::scalarPosition(text, parseError.position);
        throw error;
    }
}

// Builds the "client" document of the handshake. The server reads it from the first hello on a
// connection, which is why hello sends it rather than a later command.
BSONDocument clientMetadata(const QString& appName) {
    BSONDocument application;
    application.setValue(QStringLiteral("name"), appName);
    BSONDocument driver;
    driver.setValue(QStringLiteral("name"), QStringLiteral("Velto"));
    driver.setValue(QStringLiteral("version"), QStringLiteral("1.0"));
    BSONDocument os;
    os.setValue(QStringLiteral("type"), QStringLiteral("Linux"));
    os.setValue(QStringLiteral("name"), QStringLiteral("Linux"));
    BSONDocument client;
    client.setValue(QStringLiteral("application"), application);
    client.setValue(QStringLiteral("driver"), driver);
    client.setValue(QStringLiteral("os"), os);
    return client;
}

// The result points into the document, so it must not be used after that document is reassigned.
// Null covers both a missing field and one of another type.
const BSONBinary* binaryField(const BSONDocument& document, const QString& key) {
    const BSONValue* value = document.value(key);
    return value && value->is(BSONValue::Kind::binary) ? &value->asBinary() : nullptr;
}

} // namespace

// ---- Life ----

MongoConnection::MongoConnection(MongoConfig config, const QString& label)
    : ConnectionActor(QStringLiteral("velto.mongo.") + label), m_config(std::move(config)),
      m_database(m_config.database) {}

MongoConnection::~MongoConnection() = default;

QFuture<std::shared_ptr<MongoConnection>>
MongoConnection::connect(MongoConfig config, QString label,
                         std::shared_ptr<MongoDNS::Resolver> resolver) {
    // The object is created first and the slow work queued on it. The lambda holds the shared
    // pointer, so the connection lives until the set-up ends, even if the caller drops the future.
    auto connection = ConnectionActor::create<MongoConnection>(std::move(config), label);
    return connection->onQueue<std::shared_ptr<MongoConnection>>([connection, resolver]() {
        // A reference, not a copy: options learned from DNS below stay in m_config, where
        // authSource() and the copy made by sendCancelRequest find them.
        MongoConfig& config = connection->m_config;
        QList<MongoHost> hosts = config.hosts;
        if (config.srvName) {
            // On the connection's queue rather than the caller's: the caller is the main
            // thread, which never waits on the network.
            std::shared_ptr<MongoDNS::Resolver> dns =
                resolver ? resolver : std::make_shared<CAresResolver>();
            // With an SRV name the listed hosts are dropped and the seeds from DNS take their
            // place.
            hosts.clear();
            for (const MongoDNS::Seed& seed :
                 MongoDNS::seeds(*dns, *config.srvName, config.connectTimeout)) {
                hosts.append(MongoHost{seed.host, seed.port});
            }
            // TXT options only fill gaps. An authSource or replicaSet that the settings already
            // hold wins over the one from DNS.
            const QMap<QString, QString> options =
                MongoDNS::txtOptions(*dns, *config.srvName, config.connectTimeout);
            if (!config.authSource && options.contains(QStringLiteral("authSource"))) {
                config.authSource = options.value(QStringLiteral("authSource"));
            }
            if (!config.replicaSet && options.contains(QStringLiteral("replicaSet"))) {
                config.replicaSet = options.value(QStringLiteral("replicaSet"));
            }
        }
        // Stored before tryHosts runs, because attempt compares a primary's address with these
        // seeds.
        connection->m_seeds = hosts;
        connection->tryHosts(hosts);
        return connection;
    });
}

// Takes the lock because sendCancelRequest asks for the host while attempt may be writing it on
// the queue.
MongoHost MongoConnection::reached() const {
    std::lock_guard lock(m_reachedLock);
    return m_reached;
}

// ---- Set-up ----

void MongoConnection::tryHosts(QList<MongoHost> queue) {
    // Replaced by each later failure. What the caller sees when the list runs out is therefore the
    // latest recorded error, and an empty list reports that there is no host.
    std::optional<PGError> lastError =
        PGError(Kind::connectionFailed, QStringLiteral("No host to connect to"));
    // Keeps a host from being tried twice, for example when a seed is also the primary that
    // another member named, or when two members name each other.
    QSet<MongoHost> tried;
    while (!queue.isEmpty()) {
        const MongoHost host = queue.takeFirst();
        if (tried.contains(host)) {
            continue;
        }
        tried.insert(host);
        bool done = false;
        try {
            attempt(host, queue, lastError, done);
        } catch (const PGError& error) {
            // A failed attempt may leave a half set-up transport, so it is closed before the next
            // host is tried. Errors other than PGError are not caught here and end the whole
            // search.
            closeTransport();
            lastError = error;
            continue;
        }
        if (done) {
            return;
        }
    }
    throw *lastError;
}

// Has three outcomes. done becomes true when the session is ready; a throw means this host failed;
// a return with done still false means the host is a secondary, and either queue has the primary
// at its front or lastError says why it hasn't.
void MongoConnection::attempt(const MongoHost& host, QList<MongoHost>& queue,
                              std::optional<PGError>& lastError, bool& done) {
    // A tunnel replaces only the address that is dialled. host stays the server's own name for the
    // TLS name, the messages and m_reached.
    const MongoHost target = m_config.tunnelAddress.value_or(host);
    m_transport = WireTransport::open(target.host, target.port, m_config.connectTimeout);
    if (m_config.tls != WireTLSMode::disabled) {
        WireTransport::TLSOptions options;
        // No fall-back to plain TCP: preferred demands TLS as required does.
        options.mode =
            m_config.tls == WireTLSMode::preferred ? WireTLSMode::required : m_config.tls;
        options.serverName = host.host;
        options.caFile = m_config.caFile;
        options.certificateFile = m_config.certificateFile;
        options.keyFile = m_config.keyFile;
        // Bounds the TLS handshake, which sends its bytes outside runCommand and so gets no
        // deadline from there. The larger of the two times applies, so a short connect timeout
        // still leaves the server minimumSetupReplyTime to answer.
        m_transport->setDeadline(WireTransport::Clock::now() +
                                 std::max(m_config.connectTimeout, minimumSetupReplyTime));
        m_transport->startTLS(options);
        m_transport->setDeadline(std::nullopt);
    }
    m_openMirror = true;
    // While this is set, runCommand gives each command a fresh deadline. It covers the greeting,
    // the sign-in and buildInfo, and is cleared once the last of them has answered.
    m_setupDeadline = true;
    BSONDocument reply;
    try {
        reply = hello();
    } catch (const PGError& error) {
        // Another kind of server on the port closes the connection or answers with bytes
        // that are no OP_MSG reply: say so rather than "The server closed the connection".
        if (error.kind != Kind::connectionLost) {
            throw;
        }
        throw PGError(Kind::connectionFailed,
                      QStringLiteral("This doesn’t look like a MongoDB server. Check the port."));
    }

    // hello answers with isWritablePrimary and the older isMaster with ismaster. Both are checked
    // because hello() may have used either command.
    bool writable = truthy(reply, QStringLiteral("isWritablePrimary"));
    if (!writable) {
        writable = truthy(reply, QStringLiteral("ismaster"));
    }
    const BSONValue* msg = reply.value(QStringLiteral("msg"));
    // A sharding router identifies itself with msg "isdbgrid". It counts as replicated although it
    // sends no setName.
    const bool router = msg && msg->stringValue() == QStringLiteral("isdbgrid");
    bool replicated = router;
    if (reply.value(QStringLiteral("setName"))) {
        // A secondary can't take writes, so the search moves to the primary. It stays on the
        // secondary when directConnection asks for that, or when there is a tunnel, since each
        // host would then be dialled at the same tunnel address.
        if (!writable && !m_config.directConnection && !m_config.tunnelAddress) {
            closeTransport();
            const BSONValue* primaryValue = reply.value(QStringLiteral("primary"));
            const std::optional<QString> primaryText =
                primaryValue ? primaryValue->stringValue() : std::nullopt;
            // A missing, non-text or unparsable primary field ends up as nothing here and takes
            // the first error branch below.
            const std::optional<MongoHost> primary =
                primaryText ? MongoHost::parse(*primaryText) : std::nullopt;
            if (!primary) {
                lastError = PGError(
                    Kind::connectionFailed,
                    host.description() +
                        QStringLiteral(" is a replica set member, and no primary is known. To "
                                       "use it anyway, add directConnection=true."));
            } else if (!MongoReplies::primaryWithinDomain(*primary, host, m_seeds)) {
                lastError = PGError(Kind::connectionFailed,
                                    host.description() + QStringLiteral(" names ") +
                                        primary->description() +
                                        QStringLiteral(" as its primary, which is outside its "
                                                       "domain. To connect to it, add it to the "
                                                       "hosts."));
            } else {
                // Put at the front so that the primary is tried before the remaining seeds: with B
                // still waiting, an answer from A that names C makes the queue C, B. The next
                // round then goes through the full set-up with C, including its own TLS and
                // greeting.
                queue.prepend(*primary);
            }
            return;
        }
        replicated = true;
    }
    {
        std::lock_guard lock(m_reachedLock);
        m_reached = host;
    }
    m_isReplicated = replicated;
    const BSONValue* connectionId = reply.value(QStringLiteral("connectionId"));
    // The server's own number for this connection, which killOperations later compares with the
    // running operations. 0 stands for a server that sent no usable number.
    m_connectionID = connectionId ? connectionId->intValue().value_or(0) : 0;

    // Runs before buildInfo, so a failed sign-in is reported as such and no further command is
    // sent to this host.
    authenticate(reply);

    BSONDocument buildInfo;
    buildInfo.setValue(QStringLiteral("buildInfo"), 1);
    const BSONDocument build = runCommand(buildInfo, QStringLiteral("admin"));
    const BSONValue* version = build.value(QStringLiteral("version"));
    m_version = version ? version->stringValue().value_or(QString()) : QString();
    // From here on runCommand sets no deadline, so a long query may take as long as it needs.
    m_setupDeadline = false;

    PGSessionInfo info;
    info.serverVersion = MongoReplies::serverVersionNumber(m_version);
    info.serverVersionString = m_version;
    // Keeps the low 32 bits, since the field is narrower than the id: 4294967301, which is 2^32 +
    // 5, becomes 5. m_connectionID keeps the full value for matching.
    info.backendPID = int32_t(uint32_t(uint64_t(m_connectionID.load()) & 0xFFFFFFFFu));
    info.user = m_config.user.value_or(QString());
    info.database = m_database;
    info.host = host.host;
    info.port = QString::number(host.port);
    if (const std::optional<WireTransport::TLSInfo> tls = m_transport->tlsInfo()) {
        info.tlsProtocol = tls->protocol;
        info.tlsCipher = tls->cipher;
    }
    info.timeZone = QStringLiteral("UTC");
    m_info = info;
    // Set last, so tryHosts stops only after the whole set-up has succeeded.
    done = true;
}

// Picks the database to sign in against; the first match wins: the explicit setting, then
// $external for certificates, then the connection's database, then admin. It reads
// m_config.database rather than m_database, so a later switch of database doesn't change it.
QString MongoConnection::authSource() const {
    if (m_config.authSource) {
        return *m_config.authSource;
    }
    if (m_config.authMechanism == QStringLiteral("MONGODB-X509")) {
        return QStringLiteral("$external");
    }
    if (!m_config.database.isEmpty()) {
        return m_config.database;
    }
    return QStringLiteral("admin");
}

BSONDocument MongoConnection::hello() {
    BSONDocument command;
    command.setValue(QStringLiteral("hello"), 1);
    command.setValue(QStringLiteral("client"), clientMetadata(m_config.appName));
    if (m_config.user && !m_config.user->isEmpty()) {
        // Asks the server which SCRAM mechanisms this user has, which signInSCRAM reads from the
        // same reply. The user is named with its database: user ann with authSource shop is sent
        // as "shop.ann".
        command.setValue(QStringLiteral("saslSupportedMechs"),
                         authSource() + QLatin1Char('.') + *m_config.user);
    }
    try {
        return runCommand(command, QStringLiteral("admin"));
    } catch (const PGError& error) {
        // Only a refusal by the server leads to the older command. With a lost connection or
        // another failure a second try on this socket would not help, so the error goes on to
        // attempt.
        if (error.kind != Kind::server) {
            throw;
        }
    }
    // A server from before hello: the same document under the old name.
    BSONDocument legacy;
    // MongoDB takes the first field as the command's name, so a new document is started with
    // isMaster and the remaining fields are copied after it. command itself was passed to
    // runCommand by value and holds no database field.
    legacy.setValue(QStringLiteral("isMaster"), 1);
    for (const BSONDocument::Field& field : command) {
        if (field.key != QLatin1String("hello")) {
            legacy.setValue(field.key, field.value);
        }
    }
    return runCommand(legacy, QStringLiteral("admin"));
}

// A certificate sign-in comes first and needs no user name in the settings. For the other
// mechanisms an absent or empty user means that no sign-in is sent and the session stays
// unauthenticated.
void MongoConnection::authenticate(const BSONDocument& helloReply) {
    if (m_config.authMechanism == QStringLiteral("MONGODB-X509")) {
        BSONDocument command;
        command.setValue(QStringLiteral("authenticate"), 1);
        command.setValue(QStringLiteral("mechanism"), QStringLiteral("MONGODB-X509"));
        runCommand(command, QStringLiteral("$external"));
        return;
    }
    if (!m_config.user || m_config.user->isEmpty()) {
        return;
    }
    try {
        signInSCRAM(helloReply);
    } catch (const PGError& error) {
        // A server error here means the sign-in was refused. It is turned into connectionFailed
        // with a prefix, so it reads as a set-up failure; other kinds keep their meaning.
        if (error.kind == Kind::server) {
            throw PGError(Kind::connectionFailed,
                          QStringLiteral("Sign-in failed: ") + error.message);
        }
        throw;
    }
}

// Runs the SCRAM conversation in three steps: the first message with the nonce, the final message
// with the proof, and empty rounds until the server reports done. The server's signature is
// checked as well, so both sides prove that they know the password.
void MongoConnection::signInSCRAM(const BSONDocument& helloReply) {
    QStringList supported;
    if (const BSONValue* mechs = helloReply.value(QStringLiteral("saslSupportedMechs"));
        mechs && mechs->is(BSONValue::Kind::array)) {
        for (const BSONValue& element : mechs->asArray()) {
            if (const std::optional<QString> text = element.stringValue()) {
                supported.append(*text);
            }
        }
    }
    // 24 bytes are a multiple of 3, so their base64 form is 32 characters without padding. Base64
    // also has no comma, which SCRAM uses to separate its fields.
    unsigned char random[24];
    if (RAND_bytes(random, sizeof random) != 1) {
        // The sign-in stops here rather than go on with a predictable nonce. This is stricter than
        // the id generator, which carries on with zeros.
        throw PGError(Kind::connectionFailed,
                      QStringLiteral("Couldn’t make a random number for the sign-in"));
    }
    MongoSCRAM scram;
    scram.mechanism = MongoSCRAM::choose(m_config.authMechanism, supported);
    scram.user = *m_config.user;
    scram.password = m_config.password.value_or(QString());
    scram.nonce = BSONTextForms::base64(QByteArray(reinterpret_cast<const char*>(random), 24));

    BSONDocument options;
    // Asks the server to report done together with its signature. Servers that ignore the option
    // are served by the loop of empty rounds at the end.
    options.setValue(QStringLiteral("skipEmptyExchange"), true);
    BSONDocument start;
    start.setValue(QStringLiteral("saslStart"), 1);
    start.setValue(QStringLiteral("mechanism"), MongoSCRAM::name(scram.mechanism));
    start.setValue(QStringLiteral("payload"),
                   BSONValue::binary(0, scram.clientFirstMessage().toUtf8()));
    start.setValue(QStringLiteral("autoAuthorize"), 1);
    start.setValue(QStringLiteral("options"), options);
    const QString source = authSource();
    BSONDocument reply = runCommand(start, source);

    const BSONBinary* payload = binaryField(reply, QStringLiteral("payload"));
    const BSONValue* conversationValue = reply.value(QStringLiteral("conversationId"));
    if (!payload || !conversationValue) {
        throw unreadableSignIn();
    }
    // A copy, because payload and conversationValue point into reply, which is reassigned below.
    // For the same reason clientFinal reads payload before the next command runs.
    const BSONValue conversation = *conversationValue;
    const MongoSCRAM::Final final = scram.clientFinal(QString::fromUtf8(payload->bytes));

    BSONDocument next;
    next.setValue(QStringLiteral("saslContinue"), 1);
    next.setValue(QStringLiteral("conversationId"), conversation);
    next.setValue(QStringLiteral("payload"), BSONValue::binary(0, final.message));
    reply = runCommand(next, source);
    const BSONBinary* proof = binaryField(reply, QStringLiteral("payload"));
    // Comes before the done loop, so a server with a wrong signature isn't followed any further. A
    // reply without a payload is passed on as empty bytes and compared like any other.
    MongoSCRAM::verifyServerFinal(proof ? proof->bytes : QByteArray(), final.serverSignature);
    // done is tested before each round, so a reply that already says done costs no extra command.
    // Up to 8 empty messages are sent; if the eighth reply still isn't done, the sign-in fails.
    for (int round = 0; !truthy(reply, QStringLiteral("done")); ++round) {
        if (round == maximumEmptyRounds) {
            throw unreadableSignIn();
        }
        next.setValue(QStringLiteral("payload"), BSONValue::binary(0, QByteArray()));
        reply = runCommand(next, source);
    }
}

// ---- Commands ----

BSONDocument MongoConnection::runCommand(BSONDocument command, const QString& database) {
    if (!m_transport || !m_transport->isOpen()) {
        throw notConnected();
    }
    command = MongoWire::withDatabase(std::move(command), database);
    QByteArray message;
    try {
        message = MongoWire::encodeRequest(command, MongoWire::nextRequestID(m_requestID));
    } catch (const BSONError& error) {
        // Nothing has been written at this point, so the connection stays usable and the kind is
        // server rather than connectionLost.
        throw PGError(Kind::server, error.description);
    }
    // The number moves on only after the message was encoded, so a document that can't be encoded
    // uses up no request number.
    m_requestID = MongoWire::nextRequestID(m_requestID);
    // Each command of the set-up gets the full time again, because the deadline is counted from
    // now. Outside the set-up no deadline is set, and the read waits until the server answers or
    // the socket is shut down.
    if (m_setupDeadline) {
        m_transport->setDeadline(WireTransport::Clock::now() +
                                 std::max(m_config.connectTimeout, minimumSetupReplyTime));
    }
    m_transport->write(message);
    const QByteArray header = m_transport->read(MongoWire::headerBytes);
    // The header is read first because it holds the message length, from which replyRestLength
    // works out how many bytes remain.
    const QByteArray rest = m_transport->read(MongoWire::replyRestLength(header));
    m_transport->setDeadline(std::nullopt);
    const BSONDocument reply = MongoWire::decodeReplyRest(rest);
    if (!MongoWire::succeeded(reply)) {
        throw MongoWire::commandError(reply);
    }
    return reply;
}

void MongoConnection::killCursor(int64_t id, const QString& collection, const QString& database) {
    BSONDocument command;
    command.setValue(QStringLiteral("killCursors"), collection);
    command.setValue(QStringLiteral("cursors"), BSONArray{BSONValue::int64(id)});
    try {
        runCommand(command, database);
    } catch (const PGError& error) {
        // Its failure is no concern of the statement, unless the socket went with it.
        if (error.kind == Kind::connectionLost) {
            throw;
        }
    }
}

// Stops what another connection is running. The match is on that connection's server-side number,
// so the currentOp command sent here, which runs under this connection's own number, is not among
// the targets.
void MongoConnection::killOperations(int64_t id) {
    BSONDocument currentOp;
    currentOp.setValue(QStringLiteral("currentOp"), 1);
    // Limits the list to the signed-in user's own operations, which a user may see without extra
    // rights.
    currentOp.setValue(QStringLiteral("$ownOps"), true);
    const BSONDocument reply = runCommand(currentOp, QStringLiteral("admin"));
    for (const BSONDocument& operation : MongoReplies::documents(reply, QStringLiteral("inprog"))) {
        const BSONValue* connection = operation.value(QStringLiteral("connectionId"));
        const BSONValue* opid = operation.value(QStringLiteral("opid"));
        // Entries without either field can't be matched or killed. Comparing optionals also skips
        // an entry whose connectionId isn't a number.
        if (!connection || !opid || connection->intValue() != std::optional<int64_t>(id)) {
            continue;
        }
        BSONDocument killOp;
        killOp.setValue(QStringLiteral("killOp"), 1);
        killOp.setValue(QStringLiteral("op"), *opid);
        try {
            runCommand(killOp, QStringLiteral("admin"));
        } catch (const PGError& error) {
            // An operation may end by itself between the listing and the kill, so a refusal is
            // passed over and the next one is tried. A lost connection ends the loop, since
            // nothing more can be sent.
            if (error.kind == Kind::connectionLost) {
                throw;
            }
        }
    }
}

// The lock keeps the descriptor from being closed between the check and the shutdown in
// closeForStop and close. Without it, the same number could by then belong to another socket.
// Calling this again, or before a transport exists, does no harm to the state.
void MongoConnection::closeTransport() {
    std::lock_guard lock(m_transportLock);
    if (m_transport) {
        m_transport->close();
    }
    m_openMirror = false;
}

// Closes first, so isConnected already answers false when the loss is reported. After close() the
// broken read is expected and no loss is reported.
void MongoConnection::connectionLost() {
    closeTransport();
    if (!m_closedByUser) {
        reportConnectionLost();
    }
}

QFuture<BSONDocument> MongoConnection::command(BSONDocument command, QString database,
                                               std::shared_ptr<DatabaseConnection> held) {
    auto self = std::static_pointer_cast<MongoConnection>(shared_from_this());
    // The values go in as parameters of the inner lambda because a coroutine copies its parameters
    // into its frame. Captures would live in the lambda object, which may be gone when the
    // coroutine resumes after takeTurn.
    return onQueueTask<BSONDocument>([self, command, database, held]() {
        return [](std::shared_ptr<MongoConnection> self, BSONDocument command, QString database,
                  std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<BSONDocument> {
            // turn lives until the coroutine ends, so no other queued work gets in between the
            // request and its reply.
            Turn turn = co_await self->takeTurn(held.get());
            try {
                co_return self->runCommand(std::move(command),
                                           database.isEmpty() ? self->m_database : database);
            } catch (const PGError& error) {
                // An error from the server leaves the socket in step and is only passed on. A lost
                // connection also closes the transport and reports it before the caller sees the
                // error.
                if (error.kind == Kind::connectionLost) {
                    self->connectionLost();
                }
                throw;
            }
        }(self, command, database, held);
    });
}

// Gathers a whole cursor in memory. With a limit of 250 and batches of 101, it holds 101, 202 and
// then 303 documents, closes the cursor if it is still open, and cuts the result to 250. A reply
// without a cursor gives an empty result.
std::vector<BSONDocument> MongoConnection::collectCursor(BSONDocument command,
                                                         const QString& database,
                                                         std::optional<int64_t> limit) {
    const BSONDocument reply = runCommand(std::move(command), database);
    std::optional<MongoReplies::Cursor> cursor =
        MongoReplies::cursor(reply, QStringLiteral("firstBatch"));
    if (!cursor) {
        return {};
    }
    std::vector<BSONDocument> documents = std::move(cursor->batch);
    int64_t id = cursor->id;
    BSONDocument getMore;
    // Set before collection so that the command's name is the leading field. The loop then renews
    // the id, since each reply says which cursor to continue with.
    getMore.setValue(QStringLiteral("getMore"), BSONValue::int64(id));
    getMore.setValue(QStringLiteral("collection"), cursor->collection);
    // An id of 0 is the server's sign that the cursor is used up and already closed, so there is
    // nothing to kill then.
    while (id != 0) {
        if (limit && int64_t(documents.size()) >= *limit) {
            killCursor(id, cursor->collection, database);
            break;
        }
        getMore.setValue(QStringLiteral("getMore"), BSONValue::int64(id));
        std::optional<MongoReplies::Cursor> next =
            MongoReplies::cursor(runCommand(getMore, database), QStringLiteral("nextBatch"));
        if (!next) {
            killCursor(id, cursor->collection, database);
            break;
        }
        std::move(next->batch.begin(), next->batch.end(), std::back_inserter(documents));
        id = next->id;
    }
    if (limit && int64_t(documents.size()) > *limit) {
        // A negative limit is treated as 0 before the cast, which would otherwise turn it into a
        // huge size.
        documents.resize(size_t(std::max<int64_t>(*limit, 0)));
    }
    return documents;
}

QFuture<std::vector<BSONDocument>>
MongoConnection::cursorCommand(BSONDocument command, QString database, std::optional<int64_t> limit,
                               std::shared_ptr<DatabaseConnection> held) {
    auto self = std::static_pointer_cast<MongoConnection>(shared_from_this());
    return onQueueTask<std::vector<BSONDocument>>([self, command, database, limit, held]() {
        return
            [](std::shared_ptr<MongoConnection> self, BSONDocument command, QString database,
               std::optional<int64_t> limit,
               std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<std::vector<BSONDocument>> {
                // One turn covers the first command and its getMore calls, so the cursor is read
                // to its end before other work uses the socket.
                Turn turn = co_await self->takeTurn(held.get());
                try {
                    co_return self->collectCursor(std::move(command),
                                                  database.isEmpty() ? self->m_database : database,
                                                  limit);
                } catch (const PGError& error) {
                    if (error.kind == Kind::connectionLost) {
                        self->connectionLost();
                    }
                    throw;
                }
            }(self, command, database, limit, held);
    });
}

QFuture<std::optional<PGSessionInfo>> MongoConnection::info() {
    auto self = std::static_pointer_cast<MongoConnection>(shared_from_this());
    // Read on the queue because runRequest changes m_info there when the database is switched. The
    // caller gets a copy.
    return onQueue<std::optional<PGSessionInfo>>([self] { return self->m_info; });
}

QFuture<QString> MongoConnection::database() {
    auto self = std::static_pointer_cast<MongoConnection>(shared_from_this());
    return onQueue<QString>([self] { return self->m_database; });
}

QFuture<void> MongoConnection::setFieldNumbers(MongoFieldNumbers numbers) {
    auto self = std::static_pointer_cast<MongoConnection>(shared_from_this());
    return onQueue<void>([self, numbers] { self->m_fieldNumbers = numbers; });
}

// ---- Statements ----

QCoro::Task<void> MongoConnection::executeText(const QString& sql, const StatementParameters&,
                                               int batchSize, QueryEventSink& sink) {
    if (!m_transport || !m_transport->isOpen()) {
        throw notConnected();
    }
    if (const std::optional<QString> word = MongoReplies::transactionWord(sql)) {
        // No transactions here: the word is answered and nothing is sent.
        PGCommandResult result;
        result.tag = *word;
        sink.yield(QueryEvent::completed(result));
        co_return;
    }
    // Marks the run that a stop request must name. sendCancelRequest and closeForStop compare
    // their runID with it, so a late stop can't hit the next query.
    m_running = runningQueryID().value_or(nextID());
    std::exception_ptr failure;
    try {
        // The whole text is parsed before anything is sent, so a syntax error in the last
        // statement keeps the first one from running too.
        const std::vector<MongoShell::Statement> statements = parseStatements(sql);
        for (const MongoShell::Statement& statement : statements) {
            auto request = runRequest(statement.request, batchSize, sink);
            co_await std::move(request);
        }
    } catch (...) {
        // The failure is kept rather than handled here, so that m_running is cleared on both paths
        // before a lost connection is reported.
        failure = std::current_exception();
    }
    m_running = 0;
    if (failure) {
        try {
            // Thrown once only to look at its kind; errors that aren't PGError are swallowed by
            // the inner handler. The rethrow below passes the original failure to the caller in
            // each case.
            std::rethrow_exception(failure);
        } catch (const PGError& error) {
            if (error.kind == Kind::connectionLost) {
                connectionLost();
            }
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

// Runs one parsed statement. A switch of database is settled locally, the read-only guard is
// checked before anything is sent, and the request's shape then decides how the reply becomes
// rows.
QCoro::Task<void> MongoConnection::runRequest(const MongoRequest& request, int batchSize,
                                              QueryEventSink& sink) {
    using ShapeKind = MongoRequest::Shape::Kind;
    if (request.switchTo) {
        // Nothing is sent: each command carries its own database name, so changing the field is
        // enough. m_info is changed along with it so that info() and database() agree.
        m_database = *request.switchTo;
        if (m_info) {
            m_info->database = m_database;
        }
        PGCommandResult result;
        result.tag = QStringLiteral("USE");
        sink.yield(QueryEvent::completed(result));
        co_return;
    }
    if (request.isWrite && m_readOnlyGuard) {
        throw PGError(Kind::server, QStringLiteral("This connection is read-only, so it can’t "
                                                   "change data. Unlock it in the toolbar first."));
    }
    const QString database = request.database.value_or(m_database);
    BSONDocument command = request.command;
    QString target = database;
    // renameCollection must be sent to admin with full names. In database shop, renaming a to b
    // becomes "shop.a" to "shop.b". When either name isn't text, the command goes out unchanged.
    // The empty check guards front().
    if (!command.isEmpty() && command.fields().front().key == QLatin1String("renameCollection")) {
        const BSONValue* from = command.value(QStringLiteral("renameCollection"));
        const BSONValue* to = command.value(QStringLiteral("to"));
        const std::optional<QString> fromText = from ? from->stringValue() : std::nullopt;
        const std::optional<QString> toText = to ? to->stringValue() : std::nullopt;
        if (fromText && toText) {
            command.setValue(QStringLiteral("renameCollection"),
                             database + QLatin1Char('.') + *fromText);
            command.setValue(QStringLiteral("to"), database + QLatin1Char('.') + *toText);
            target = QStringLiteral("admin");
        }
    }
    const BSONDocument reply = runCommand(command, target);
    // A write can succeed as a command and still carry errors for single documents, which
    // runCommand doesn't look for.
    MongoReplies::checkWriteErrors(reply);
    // Uses the request as written, not the copy with the full collection names.
    const QString tag = MongoReplies::commandTag(request.command, request.shape);
    const MongoRequest::Shape& shape = request.shape;

    std::vector<BSONDocument> rows;
    std::optional<QString> ns;
    switch (shape.kind) {
    case ShapeKind::cursor: {
        // streamCursor takes reply, database and tag by reference. They live in this coroutine's
        // frame, which stays until the awaited stream has ended.
        auto stream = streamCursor(reply, database, shape.limit, batchSize, tag, sink);
        co_await std::move(stream);
        co_return;
    }
    case ShapeKind::write: {
        // The affected count comes from the server's n and counts as 0 when missing. A shape tag
        // of DELETE with n = 3 gives "DELETE 3".
        const BSONValue* n = reply.value(QStringLiteral("n"));
        const int64_t count = n ? n->intValue().value_or(0) : 0;
        PGCommandResult result;
        result.tag = shape.tag + QLatin1Char(' ') + QString::number(count);
        result.rows = count;
        sink.yield(QueryEvent::completed(result));
        co_return;
    }
    case ShapeKind::value: {
        BSONValue value;
        // The single value can be in the first document of a cursor or directly in the reply. An
        // aggregation that counts returns no document at all when nothing matches, so an empty
        // batch is shown as 0.
        if (const std::optional<MongoReplies::Cursor> cursor =
                MongoReplies::cursor(reply, QStringLiteral("firstBatch"))) {
            const BSONValue* found =
                cursor->batch.empty() ? nullptr : cursor->batch.front().valueAtPath(shape.path);
            value = found ? *found : BSONValue::int32(0);
        } else if (const BSONValue* found = reply.valueAtPath(shape.path)) {
            value = *found;
        }
        BSONDocument row;
        row.setValue(shape.name, value);
        rows.push_back(row);
        break;
    }
    case ShapeKind::values: {
        const BSONValue* array = reply.valueAtPath(shape.path);
        if (array && array->is(BSONValue::Kind::array)) {
            for (const BSONValue& element : array->asArray()) {
                // Documents become rows with their own fields. Plain elements, such as the strings
                // of a distinct, are each wrapped in a one-field row under the shape's name.
                if (const BSONDocument* document = element.documentValue()) {
                    rows.push_back(*document);
                } else {
                    BSONDocument row;
                    row.setValue(shape.name, element);
                    rows.push_back(row);
                }
            }
        }
        break;
    }
    case ShapeKind::reply:
        rows.push_back(MongoReplies::replyDocument(reply));
        break;
    case ShapeKind::first:
        if (std::optional<MongoReplies::Cursor> cursor =
                MongoReplies::cursor(reply, QStringLiteral("firstBatch"))) {
            if (!cursor->batch.empty()) {
                rows.push_back(cursor->batch.front());
            }
            ns = cursor->ns;
        }
        break;
    case ShapeKind::databases:
        for (const BSONDocument& entry :
             MongoReplies::documents(reply, QStringLiteral("databases"))) {
            BSONDocument row;
            // The three fields are set for each entry, with null for a missing one, so the columns
            // keep the same order whatever the server left out.
            for (const char* key : {"name", "sizeOnDisk", "empty"}) {
                const QString name = QString::fromLatin1(key);
                const BSONValue* value = entry.value(name);
                row.setValue(name, value ? *value : BSONValue::null());
            }
            rows.push_back(row);
        }
        break;
    }
    emitDocuments(rows, ns, tag, sink);
}

QueryStream MongoConnection::queryStream(const QString& sql, int batchSize,
                                         MongoRows::CellForm form, const DatabaseConnection* held) {
    // The cell form travels as the stream's integer option, and runningForm turns it back while
    // the query runs.
    return queryStreamWithOption(held, sql, batchSize, int(form));
}

MongoRows::CellForm MongoConnection::runningForm() const {
    using Form = MongoRows::CellForm;
    const int option = runningOption();
    // Compares with the known forms instead of casting, so an option that matches none of them
    // falls back to display.
    for (const Form form : {Form::text, Form::json, Form::document}) {
        if (option == int(form)) {
            return form;
        }
    }
    return Form::display;
}

// In document form there is a single column and the documents aren't examined. Otherwise the
// columns come from the documents passed in, so the caller must have gathered enough of them
// first.
MongoRows::Columns MongoConnection::runningColumns(const std::vector<BSONDocument>& documents,
                                                   const std::optional<QString>& ns) const {
    return runningForm() == MongoRows::CellForm::document
               ? MongoRows::documentColumn()
               : MongoRows::columns(documents, ns, m_fieldNumbers);
}

std::vector<PGResultRef> MongoConnection::chunks(const std::vector<BSONDocument>& documents,
                                                 int batchSize,
                                                 const MongoRows::Columns& columns) const {
    return MongoRows::chunks(documents, batchSize, columns, runningForm());
}

// Sends a complete small result in the order the receiver needs: columns, rows, completion. With
// no documents, the columns and a completion with a count of 0 are still sent.
void MongoConnection::emitDocuments(const std::vector<BSONDocument>& documents,
                                    const std::optional<QString>& ns, const QString& tag,
                                    QueryEventSink& sink) {
    const MongoRows::Columns columns = runningColumns(documents, ns);
    sink.yield(QueryEvent::columns(columns.described));
    for (PGResultRef chunk : chunks(documents, 0, columns)) {
        sink.yield(QueryEvent::rows(std::move(chunk)));
    }
    PGCommandResult result;
    result.tag = tag + QLatin1Char(' ') + QString::number(documents.size());
    result.rows = int64_t(documents.size());
    sink.yield(QueryEvent::completed(result));
}

// Streams a result in two phases. The first gathers documents to settle the columns; the second
// passes on each further batch as it arrives, so memory use doesn't grow with the size of the
// result.
QCoro::Task<void> MongoConnection::streamCursor(const BSONDocument& reply, const QString& database,
                                                std::optional<int64_t> limit, int batchSize,
                                                const QString& tag, QueryEventSink& sink) {
    std::optional<MongoReplies::Cursor> first =
        MongoReplies::cursor(reply, QStringLiteral("firstBatch"));
    if (!first) {
        emitDocuments({}, std::nullopt, tag, sink);
        co_return;
    }
    const QString collection = first->collection;
    int64_t id = first->id;
    std::vector<BSONDocument> batch = std::move(first->batch);
    BSONDocument getMore;
    getMore.setValue(QStringLiteral("getMore"), BSONValue::int64(id));
    getMore.setValue(QStringLiteral("collection"), collection);

    // Prefetch until there are enough documents to decide the columns on.
    while (id != 0) {
        // Enough means 1000 documents, the limit, or a stop. After a stop, the documents gathered
        // so far are still sent, and the second loop ends the run as cancelled if the cursor is
        // open.
        if (batch.size() > 999 || (limit && int64_t(batch.size()) >= *limit) || runningStopped() ||
            runningStopAsked()) {
            break;
        }
        getMore.setValue(QStringLiteral("getMore"), BSONValue::int64(id));
        const BSONDocument more = runCommand(getMore, database);
        std::optional<MongoReplies::Cursor> next =
            MongoReplies::cursor(more, QStringLiteral("nextBatch"));
        if (!next) {
            id = 0;
            break;
        }
        std::move(next->batch.begin(), next->batch.end(), std::back_inserter(batch));
        id = next->id;
    }
    if (limit && int64_t(batch.size()) > *limit) {
        batch.resize(size_t(std::max<int64_t>(*limit, 0)));
    }
    const MongoRows::Columns columns = runningColumns(batch, first->ns);
    sink.yield(QueryEvent::columns(columns.described));
    // The columns are fixed now: a field first seen later has no column to go in.
    const bool whole = runningForm() == MongoRows::CellForm::document;
    int64_t emitted = 0;
    int64_t leftOut = 0;
    for (PGResultRef chunk : chunks(batch, batchSize, columns)) {
        sink.yield(QueryEvent::rows(std::move(chunk)));
        // Waits after each chunk, so a slow receiver holds back the next getMore instead of
        // letting rows pile up.
        co_await sink.waitForRoom();
    }
    // Counted before the clear, which drops the prefetched documents.
    emitted += int64_t(batch.size());
    batch.clear();

    while (id != 0) {
        // Checked before a stop, so a run that has reached its limit completes normally. It also
        // ensures that limit - emitted is positive further down.
        if (limit && emitted >= *limit) {
            killCursor(id, collection, database);
            break;
        }
        if (runningStopped() || runningStopAsked()) {
            // Stopped: the server's cursor is closed and the run ends as a cancelled one.
            killCursor(id, collection, database);
            throw PGError(Kind::cancelled, QStringLiteral("Cancelled"));
        }
        getMore.setValue(QStringLiteral("getMore"), BSONValue::int64(id));
        const BSONDocument more = runCommand(getMore, database);
        std::optional<MongoReplies::Cursor> next =
            MongoReplies::cursor(more, QStringLiteral("nextBatch"));
        std::vector<BSONDocument> documents;
        // Cleared before the reply is used, so a reply without a cursor ends the loop after this
        // round.
        id = 0;
        if (next) {
            documents = std::move(next->batch);
            id = next->id;
        }
        // Cuts the last batch: with a limit of 1200, 1000 already sent and 500 received, 200 are
        // kept.
        if (limit && int64_t(documents.size()) > *limit - emitted) {
            documents.resize(size_t(*limit - emitted));
        }
        if (!whole) {
            // Counted after the cut, so only documents that are delivered add to it. In document
            // form each row holds its whole document, so nothing is left out.
            leftOut += MongoRows::fieldsLeftOut(documents, columns);
        }
        for (PGResultRef chunk : chunks(documents, batchSize, columns)) {
            sink.yield(QueryEvent::rows(std::move(chunk)));
            co_await sink.waitForRoom();
        }
        emitted += int64_t(documents.size());
    }
    PGCommandResult result;
    result.tag = tag + QLatin1Char(' ') + QString::number(emitted);
    result.rows = emitted;
    if (leftOut > 0) {
        result.fieldsLeftOut = leftOut;
    }
    sink.yield(QueryEvent::completed(result));
}

// ---- Cancel, close and the interface's answers ----

std::function<void()> MongoConnection::silentCanceller() {
    // A stopped stream only stops further batches; no server-side cancel is started.
    return [] {};
}

// Stops a run from outside by opening a second connection, since the first one is busy waiting for
// its reply. A runID of 0, or one that is no longer running, does nothing.
void MongoConnection::sendCancelRequest(int64_t runID) {
    if (runID == 0 || m_running.load() != runID) {
        return;
    }
    MongoConfig config = m_config;
    // Operations are listed by the server that runs them, so the second connection must reach the
    // same host. srvName is cleared because connect would otherwise replace this host with the
    // seeds, and directConnection keeps a secondary from sending it on to the primary.
    config.hosts = {reached()};
    config.srvName.reset();
    config.directConnection = true;
    config.connectTimeout = stopDeliveryLimit;
    const int64_t id = m_connectionID;
    QFuture<std::shared_ptr<MongoConnection>> opening =
        MongoConnection::connect(config, QStringLiteral("cancel"));
    // Blocks the calling thread until the connection is up, and throws if it couldn't be opened.
    // It must therefore not be called on a thread that has to stay responsive.
    const std::shared_ptr<MongoConnection> canceller = opening.result();
    QFuture<void> killing = canceller->onQueue<void>([canceller, id] {
        // Bounded like the set-up: this thread must not wait for ever on a silent server.
        canceller->m_setupDeadline = true;
        try {
            canceller->killOperations(id);
        } catch (...) {
            // Closed on both paths, so the short-lived connection doesn't stay open on the server
            // after a failed kill.
            canceller->closeTransport();
            throw;
        }
        canceller->closeTransport();
    });
    killing.waitForFinished();
}

void MongoConnection::closeForStop(int64_t runID) {
    std::lock_guard lock(m_transportLock);
    // The run is checked under the lock together with the descriptor, so the transport can't be
    // closed between the check and the shutdown.
    if (runID != 0 && m_running.load() == runID && m_transport && m_transport->descriptor() >= 0) {
        // As close does: the read wakes with an end of stream, the descriptor stays the queue's.
        ::shutdown(m_transport->descriptor(), SHUT_RDWR);
    }
}

void MongoConnection::closeServerConnection() {
    closeTransport();
}

QFuture<void> MongoConnection::close() {
    {
        std::lock_guard lock(m_transportLock);
        // Set before the shutdown, because the read it wakes fails as a lost connection and
        // connectionLost() must already see that the user asked for it.
        m_closedByUser = true;
        m_openMirror = false;
        // Only a running query can be blocked in a read. An idle connection is left to the base
        // class's close.
        if (m_running != 0 && m_transport && m_transport->descriptor() >= 0) {
            // Wakes the read with an end of stream; the descriptor stays the queue's to close.
            ::shutdown(m_transport->descriptor(), SHUT_RDWR);
        }
    }
    (void)ConnectionActor::close();
    // Ready at once: it doesn't wait for the base class's close, so the socket may still be open
    // when the caller goes on.
    return QtFuture::makeReadyFuture();
}

bool MongoConnection::connectionUsable() {
    return m_transport && m_transport->isOpen();
}

QFuture<bool> MongoConnection::isConnected() {
    // Answered from the mirror flag without going through the queue, so the caller doesn't have to
    // wait for a running query.
    return QtFuture::makeReadyFuture(m_openMirror.load());
}

QFuture<PGTransactionStatus> MongoConnection::transactionStatus() {
    // Without transactions there are two answers: idle while the connection is open, unknown once
    // it is closed.
    return QtFuture::makeReadyFuture(m_openMirror ? PGTransactionStatus::idle
                                                  : PGTransactionStatus::unknown);
}

PGTransactionStatus MongoConnection::liveTransactionStatus() {
    // Looks at the transport itself rather than the mirror, so it also notices a transport that
    // closed without closeTransport being called.
    return connectionUsable() ? PGTransactionStatus::idle : PGTransactionStatus::unknown;
}

std::optional<PGTransactionStatus> MongoConnection::settledTransactionStatus() {
    return PGTransactionStatus::idle;
}

QCoro::Task<void> MongoConnection::applyReadOnly(bool on) {
    // Changes a local flag and sends nothing. runRequest reads it before each statement, so a
    // change applies from the next statement on.
    m_readOnlyGuard = on;
    co_return;
}

ConnectionActor::GuardStatements MongoConnection::guardStatements() const {
    // Never sent: guardNeeded is always false, there being no transactions.
    return {QStringLiteral("SAVEPOINT velto_guard"),
            QStringLiteral("RELEASE SAVEPOINT velto_guard"),
            QStringLiteral("ROLLBACK TO SAVEPOINT velto_guard")};
}

} // namespace velto
