// Set-up and sign-in: the socket with its optional TLS, the handshake (HELLO with its
// fallbacks, or AUTH and CLIENT SETNAME), the learning of the server, and SELECT.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/IdCounter.h"

namespace velto {

namespace {

RedisArgument arg(const char* text) {
    return RedisArgument(QByteArray(text));
}
RedisArgument arg(const QString& text) {
    return RedisArgument::fromText(text);
}

// Reads a map reply, or an array through the same pairs() call, into a lookup by field name, so
// that HELLO 3 (a map) and HELLO 2 (a flat array) are handled alike. Another kind gives an empty
// hash, a pair whose key isn't text is skipped, and a repeated key keeps its last value.
QHash<QString, RedisValue> replyFields(const RedisValue& reply) {
    QHash<QString, RedisValue> fields;
    if (reply.kind() != RedisValue::Kind::map && reply.kind() != RedisValue::Kind::array) {
        return fields;
    }
    for (const RedisPair& p : reply.pairs().value_or(QList<RedisPair>())) {
        if (auto key = p.key.text()) {
            fields.insert(*key, p.value);
        }
    }
    return fields;
}

} // namespace

// Runs TLS, the handshake and, unless quick, learnServer under one deadline and one control run. A
// failure past the opening of the socket tears the link down before the error is put into words,
// so the caller is left without m_link. A quick connect selects no database, since SELECT is part
// of learnServer.
void RedisConnection::connect(const RedisConfig& config, bool quick) {
    // The address, when there is one, is only where the socket goes; TLS and the session info
    // still use config.host as the server's name.
    const QString target = config.address.value_or(config.host);
    // A failure to open is the transport's own error, thrown unchanged.
    auto transport = WireTransport::open(target, config.port, config.connectTimeout);
    const bool useTLS = config.tls != WireTLSMode::disabled && !transport->isUnixSocket();
    // Ownership moves into the link, which empties the local pointer. The reference t points into
    // the link and dangles once m_link is reset, so the catch block closes it first.
    m_link = std::make_unique<Link>(std::move(transport));
    WireTransport& t = *m_link->transport;
    const int64_t setupRun = nextID();
    // The set-up deadline: the transport fails a read that waits past it (kind timeout).
    // A side connection of cancel keeps a deadline on every read too.
    t.setDeadline(WireTransport::Clock::now() + config.connectTimeout);
    m_control.begin(RunControl::Activity::command, QString(), setupRun, &t);
    try {
        if (useTLS) {
            WireTransport::TLSOptions options;
            // Preferred is passed on as required: connect has no second try in plain text, so once
            // TLS is chosen the session runs over it or not at all.
            options.mode =
                config.tls == WireTLSMode::preferred ? WireTLSMode::required : config.tls;
            options.serverName = config.host;
            options.caFile = config.caFile;
            options.certificateFile = config.certificateFile;
            options.keyFile = config.keyFile;
            t.startTLS(options);
        }
        {
            // handshake reads its settings back from m_reached, so this has to come before it.
            std::lock_guard guard(m_reachedLock);
            m_reached = config;
        }
        m_control.install(t);
        // learnServer takes 0 to mean that HELLO gave no id. Without the clearing, a reopened
        // connection would keep the id of the session before it.
        m_server.clientID = 0;
        m_clientID.store(0);
        // guardedRun turns this limit into a deadline around each run's work. A full connection
        // has none, so a slow command may take as long as it needs.
        m_readDeadline = quick ? std::optional(config.connectTimeout) : std::nullopt;
        handshake(quick);
        if (!quick) {
            learnServer(config);
            // The mode comes from the handshake or from INFO, so the topology can only be read
            // after both.
            if (m_role == Role::root && m_server.mode == RedisServerInfo::Mode::cluster) {
                readTopology();
            }
        }
    } catch (...) {
        // The failure is kept first so that the clean-up is done before it leaves. Rethrowing it
        // in a nested try sorts it by type; what is neither Dropped nor a PGError goes out
        // unchanged.
        std::exception_ptr failure = std::current_exception();
        t.close();
        m_link.reset();
        m_control.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const RunControl::Dropped&) {
            throw PGError(
                PGError::Kind::timeout,
                QStringLiteral("The server didn’t answer in time. Is this a Redis server’s port?"));
        } catch (const PGError& e) {
            // A port that belongs to another service may accept the connection and then say
            // nothing, so a timeout gets the same hint about the port as a dropped run.
            if (e.kind == PGError::Kind::timeout) {
                throw PGError(
                    PGError::Kind::timeout,
                    QStringLiteral(
                        "The server didn’t answer in time. Is this a Redis server’s port?"));
            }
            throw redis::connectError(e, useTLS);
        }
    }
    // A deadline left in place would strike a later command that reads past it. The run ends
    // before the interrupt is cleared, the same order as in guardedRun's finish.
    t.setDeadline(std::nullopt);
    m_control.reset();
    t.clearInterrupt();
}

// Tries HELLO 3, then HELLO 2 on NOPROTO, then AUTH and CLIENT SETNAME when HELLO is unknown;
// other HELLO errors end the sign-in. With legacyHandshake it starts at the old commands. Needs an
// open link and m_reached already set.
void RedisConnection::handshake(bool quick) {
    // A copy taken under the lock, so that the lock isn't held during the round trips below.
    const RedisConfig config = [this] {
        std::lock_guard guard(m_reachedLock);
        return m_reached;
    }();
    QString name = config.clientName;
    // Redis refuses client names with spaces: "My App" is sent as "My-App".
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    if (!config.legacyHandshake) {
        auto hello = [&](const char* version) {
            QList<RedisArgument> args{arg("HELLO"), arg(version)};
            // The AUTH part of HELLO has no form without a user name, so "default", the user that
            // a bare password belongs to, fills in for a missing one.
            if (config.password) {
                args << arg("AUTH") << arg(config.username.value_or(QStringLiteral("default")))
                     << arg(*config.password);
            }
            if (!name.isEmpty()) {
                args << arg("SETNAME") << arg(name);
            }
            return roundTrip({args}).value(0);
        };
        // Fields that the reply lacks leave the protocol, id, product, version and mode as they
        // were, while the replica flag and the module list are overwritten each time.
        auto apply = [this](const RedisValue& reply) {
            QHash<QString, RedisValue> f = replyFields(reply);
            if (auto proto = f.value(QStringLiteral("proto")).integerValue()) {
                m_server.protocolVersion = *proto;
            }
            // The id is kept in two places that must change together, here as in connect and
            // learnServer.
            if (auto id = f.value(QStringLiteral("id")).integerValue()) {
                m_server.clientID = *id;
                m_clientID.store(*id);
            }
            if (auto server = f.value(QStringLiteral("server")).text()) {
                m_server.setProduct(*server);
            }
            if (auto version = f.value(QStringLiteral("version")).text()) {
                m_server.version = *version;
            }
            if (auto mode = f.value(QStringLiteral("mode")).text()) {
                if (*mode == u"standalone") {
                    m_server.mode = RedisServerInfo::Mode::standalone;
                } else if (*mode == u"cluster") {
                    m_server.mode = RedisServerInfo::Mode::cluster;
                } else if (*mode == u"sentinel") {
                    m_server.mode = RedisServerInfo::Mode::sentinel;
                }
            }
            QString role = f.value(QStringLiteral("role")).text().value_or(QString());
            m_server.isReplica = role == u"replica" || role == u"slave";
            QList<RedisServerInfo::Module> modules;
            // Each module is a set of fields of its own and goes through replyFields again. One
            // without a name is left out; a missing version counts as 0.
            for (const RedisValue& m :
                 f.value(QStringLiteral("modules")).elements().value_or(QList<RedisValue>())) {
                QHash<QString, RedisValue> mf = replyFields(m);
                if (auto moduleName = mf.value(QStringLiteral("name")).text()) {
                    modules.append(
                        {*moduleName, mf.value(QStringLiteral("ver")).integerValue().value_or(0)});
                }
            }
            m_server.modules = modules;
        };
        RedisValue reply = hello("3");
        if (!reply.isError()) {
            apply(reply);
            return;
        }
        // NOPROTO comes from a server that knows HELLO but not protocol 3. If the second try fails
        // too, its error replaces the first, so the checks below judge the latest answer.
        if (redis::errorCodeAndMessage(reply.textPayload()).first == u"NOPROTO") {
            RedisValue second = hello("2");
            if (!second.isError()) {
                apply(second);
                return;
            }
            reply = second;
        }
        auto [code, message] = redis::errorCodeAndMessage(reply.textPayload());
        // Only an unknown command leads on to the old way: "ERR unknown command 'HELLO'" passes,
        // while a WRONGPASS reply is thrown here instead of sending the same password again with
        // AUTH.
        if (!(code == u"ERR" && reply.textPayload().contains(QStringLiteral("unknown command")))) {
            throw redis::signInError(reply.textPayload());
        }
    }
    // The old way, for servers without HELLO.
    m_server.protocolVersion = 2;
    if (config.password) {
        QList<RedisArgument> args{arg("AUTH")};
        // Unlike in HELLO, no user name is filled in: servers older than ACLs know only AUTH with
        // a single password.
        if (config.username) {
            args << arg(*config.username);
        }
        args << arg(*config.password);
        RedisValue reply = roundTrip({args}).value(0);
        if (reply.isError()) {
            const QString& text = reply.textPayload();
            // Both phrases mean that the server asks for no password. The session is usable as it
            // is, so a password too many in the settings doesn't fail the connect.
            if (!text.contains(QStringLiteral("without any password configured")) &&
                !text.contains(QStringLiteral("no password is set"))) {
                throw redis::signInError(text);
            }
        }
    }
    // A quick connection saves this round trip; HELLO carries the name at no extra cost, so there
    // it is sent either way.
    if (!quick && !name.isEmpty()) {
        RedisValue reply = roundTrip({{arg("CLIENT"), arg("SETNAME"), arg(name)}}).value(0);
        // A refused name does no harm and is ignored. NOAUTH matters, because with no password
        // configured this can be the first reply to show that the server wants one.
        if (reply.isError() && redis::errorCodeAndMessage(reply.textPayload()).first == u"NOAUTH") {
            throw redis::signInError(reply.textPayload());
        }
    }
}

// Sends all its questions in one round trip and reads the answers by position: CONFIG is 0, INFO
// is 1, CLIENT ID is 2 when asked, SELECT is last. With the id known and database 3, the batch has
// three commands and replies[2] belongs to SELECT. A new command must keep these places.
void RedisConnection::learnServer(const RedisConfig& config) {
    QList<QList<RedisArgument>> batch{{arg("CONFIG"), arg("GET"), arg("databases")},
                                      {arg("INFO"), arg("server")}};
    const bool askID = m_server.clientID == 0;
    if (askID) {
        batch.append({arg("CLIENT"), arg("ID")});
    }
    // A new session starts on database 0, so SELECT is needed only for another one.
    const bool selects = m_database != 0;
    if (selects) {
        batch.append({arg("SELECT"), RedisArgument::fromInteger(m_database)});
    }
    QList<RedisValue> replies = roundTrip(batch);
    // Users with few rights may be refused CONFIG or INFO, which only leaves less known. NOAUTH in
    // any reply means the session isn't signed in, so it ends the connect.
    for (const RedisValue& r : replies) {
        if (r.isError() && redis::errorCodeAndMessage(r.textPayload()).first == u"NOAUTH") {
            throw redis::signInError(r.textPayload());
        }
    }
    if (!replies[0].isError()) {
        if (auto pairs = replies[0].pairs(); pairs && !pairs->isEmpty()) {
            if (auto n = pairs->first().value.integerValue(); n && *n > 0) {
                m_server.databases = *n;
            }
        }
    }
    if (auto text = redis::replyText(replies[1]); text && !replies[1].isError()) {
        QHash<QString, QString> info;
        // Lines end in \r\n; runs of either are one break (no regular expression: this runs
        // at every connect, and building one costs more than the split).
        QStringList lines;
        qsizetype from = 0;
        // The index runs one past the end so that a last line without a break is kept too; the
        // size test comes first to keep at() in range. For "a:1\r\nb:2", i = 3 adds "a:1", i = 4
        // finds an empty piece and moves from to 5, and i = 8 adds "b:2".
        for (qsizetype i = 0; i <= text->size(); ++i) {
            if (i == text->size() || text->at(i) == u'\r' || text->at(i) == u'\n') {
                if (i > from) {
                    lines.append(text->mid(from, i - from));
                }
                from = i + 1;
            }
        }
        for (const QString& line : lines) {
            // Headings such as "# Server" have no colon and fall out. The cut is at the first
            // colon, so a value may contain more of them.
            qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon >= 0) {
                info.insert(line.left(colon), line.mid(colon + 1));
            }
        }
        if (info.contains(QStringLiteral("server_name"))) {
            m_server.setProduct(info.value(QStringLiteral("server_name")));
        } else if (info.contains(QStringLiteral("valkey_version"))) {
            m_server.setProduct(QStringLiteral("valkey"));
        } else if (info.contains(QStringLiteral("dragonfly_version"))) {
            m_server.setProduct(QStringLiteral("dragonfly"));
        }
        // Valkey's redis_version is a compatibility number, so its own version wins even over the
        // one from HELLO. For other servers redis_version is used only when HELLO gave none.
        if (m_server.product == RedisServerInfo::Product::valkey &&
            info.contains(QStringLiteral("valkey_version"))) {
            m_server.version = info.value(QStringLiteral("valkey_version"));
        } else if (m_server.version.isEmpty() && info.contains(QStringLiteral("redis_version"))) {
            m_server.version = info.value(QStringLiteral("redis_version"));
        }
        QString mode =
            info.value(QStringLiteral("redis_mode"), info.value(QStringLiteral("server_mode")));
        if (mode == u"standalone") {
            m_server.mode = RedisServerInfo::Mode::standalone;
        } else if (mode == u"cluster") {
            m_server.mode = RedisServerInfo::Mode::cluster;
        } else if (mode == u"sentinel") {
            m_server.mode = RedisServerInfo::Mode::sentinel;
        }
    }
    if (askID) {
        if (auto id = replies[2].integerValue()) {
            m_server.clientID = *id;
            m_clientID.store(*id);
        }
    }
    // Overrides the count from CONFIG, and must come after both sources of the mode have been
    // read.
    if (m_server.mode == RedisServerInfo::Mode::cluster) {
        m_server.databases = 1;
    }
    // Judged last because the messages use the mode and the database count learned above: database
    // 20 on a server with 16 gives "There’s no database 20 here: this server has 16, numbered from
    // 0."
    if (selects && replies.last().isError()) {
        const QString n = QString::number(m_database);
        if (m_server.mode == RedisServerInfo::Mode::cluster) {
            throw PGError(
                PGError::Kind::connectionFailed,
                QStringLiteral(
                    "This is a cluster, which has only database 0: connect to database 0."));
        }
        auto [code, message] = redis::errorCodeAndMessage(replies.last().textPayload());
        if (message.contains(QStringLiteral("out of range"))) {
            throw PGError(PGError::Kind::connectionFailed,
                          QStringLiteral("There’s no database ") + n +
                              QStringLiteral(" here: this server has ") +
                              QString::number(m_server.databases) +
                              QStringLiteral(", numbered from 0."));
        }
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("Couldn’t switch to database ") + n + QStringLiteral(": ") +
                          message);
    }
    PGSessionInfo info;
    info.serverVersion = m_server.versionNumber();
    info.serverVersionString = m_server.version.isEmpty()
                                   ? m_server.name
                                   : m_server.name + QLatin1Char(' ') + m_server.version;
    // Cut down to 32 bits for the session info; the id as the server gave it stays in
    // m_server.clientID.
    info.backendPID = int32_t(m_server.clientID);
    info.user = m_config.username.value_or(QStringLiteral("default"));
    info.database = QString::number(m_database);
    info.host = config.host;
    info.port = QString::number(config.port);
    if (auto tls = m_link->transport->tlsInfo()) {
        info.tlsProtocol = tls->protocol;
        info.tlsCipher = tls->cipher;
    }
    m_info = info;
}

// Signs in again on the link that is already open. learnServer doesn't run here, so the database
// is selected by a command of its own.
void RedisConnection::signIn() {
    handshake(false);
    if (m_database != 0) {
        RedisValue reply =
            roundTrip({{arg("SELECT"), RedisArgument::fromInteger(m_database)}}).value(0);
        if (reply.isError()) {
            throw replyError(reply.textPayload());
        }
    }
}

// guardedRun calls this after a running command was dropped by closing its transport's wait. On
// success it returns, and guardedRun reports the cancel; on failure the connection is marked lost
// and the connect error is replaced by one that tells what happened to the command.
void RedisConnection::reopen() {
    if (m_link) {
        m_link->transport->close();
    }
    // A new session on the server has no open MULTI, so the state of the old one must not live on.
    m_multi.reset();
    try {
        connect(m_config, false);
    } catch (...) {
        markLost();
        throw PGError(
            PGError::Kind::connectionLost,
            QStringLiteral(
                "The connection was closed to stop the command, and couldn’t be opened again."));
    }
}

} // namespace velto
