// The session's SSH tunnel and ssh's questions: a secret handed over from a test moments
// ago, then the stored secret, answers a secret question once per start; a prompt repeated
// after the stored secret was used means the server refused it, so it is forgotten and the
// user is asked. An answer the user chose to keep is saved only after the tunnel came up
// with it. Starts take turns: the repeat counts only within one start, and a question that
// arrives from a start that has ended is refused without a look at the stored secret.

#include "VeltoCore/session/DatabaseSession.h"

#include "MSSQLClient/MSSQLConfig.h"
#include "VeltoCore/connections/MSSQLSettings.h"
#include "VeltoCore/session/SessionLog.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHTunnelError.h"

#include <exception>

namespace velto {

namespace {

// The question handler of one start: holds the session weakly and refuses once it is gone.
QCoro::Task<AskPassServer::Answer> askWeakly(std::weak_ptr<DatabaseSession> weak,
                                             SSHQuestion question, int64_t start) {
    std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        co_return std::nullopt;
    }
    co_return co_await session->ask(std::move(question), start);
}

QCoro::Task<std::shared_ptr<SSHTunnel>> openControlMaster(std::weak_ptr<DatabaseSession> weak,
                                                          SSHTunnelConfig config) {
    std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw DatabaseSession::notConnected();
    }
    co_return co_await session->startTunnel(std::move(config), true);
}

QString noticeText(const QString& prompt) {
    QString text = prompt.trimmed();
    if (text.endsWith(u':')) {
        text.chop(1);
    }
    return text;
}

} // namespace

QCoro::Task<std::shared_ptr<SSHTunnel>> DatabaseSession::startTunnel(SSHTunnelConfig config,
                                                                     bool controlMaster) {
    auto self = shared_from_this();
    // disconnect() raises it: the start ends at once, its ssh and askpass with it.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_tunnelStarts.append(cancel);
    // One start at a time: two side by side answer ssh's same prompt from the one stored
    // secret, and the second asking reads as the server refusing it.
    while (m_tunnelStartEnded) {
        QFuture<void> ended = m_tunnelStartEnded->future();
        co_await ended;
    }
    if (cancel->load()) {
        m_tunnelStarts.removeOne(cancel);
        throw SSHTunnelCancelled();
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    m_tunnelStartEnded = turn;
    m_tunnelStartCancel = cancel;
    m_sshDeclined = false;
    const int64_t number = ++m_tunnelStartNumber;
    assignAlways(m_sshAttempt, SSHAttempt(), &DatabaseSession::sshAttemptChanged);

    QString host = m_profile.host.isEmpty() ? QString::fromUtf8("localhost") : m_profile.host;
    const qint64 port = m_profile.port;
    if (m_profile.engine() == DatabaseEngine::mssql) {
        const QString serverHost = MSSQLSettings::mssqlConfig(m_config).hostName();
        if (!serverHost.isEmpty()) {
            host = serverHost;
        }
    }

    // A hand-over belongs to the starts of the tunnel it was given for during the connect
    // that first takes it (a Redis Cluster starts a second, shared one), each secret once
    // per start.
    if (m_sshHandOver) {
        m_sshHandOverInUse = std::exchange(m_sshHandOver, std::nullopt);
    }
    m_sshHanded = m_sshHandOverInUse;
    if (m_sshHanded && m_sshHanded->tunnel != config) {
        m_sshHanded.reset();
    }
    std::shared_ptr<SSHTunnel> tunnel;
    std::exception_ptr failure;
    try {
        if (m_tunnelStarter) {
            auto starting = m_tunnelStarter(config, host, port);
            tunnel = co_await std::move(starting);
        } else {
            std::weak_ptr<DatabaseSession> weak = self;
            AskPassServer::QuestionHandler handler =
                AskPassServer::onMainThread([weak, number](SSHQuestion question) {
                    return askWeakly(weak, std::move(question), number);
                });
            auto starting =
                SSHTunnel::start(config, host, port, std::nullopt, std::chrono::seconds(20),
                                 handler, controlMaster, SSHTunnel::CancelFlag(cancel));
            tunnel = co_await std::move(starting);
        }
    } catch (const SSHTunnelError& error) {
        failure = std::make_exception_ptr(PGError(
            PGError::Kind::connectionFailed, QString::fromUtf8("SSH tunnel: ") + error.message()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && cancel->load()) {
        // Ended (the user's Cancel, a disconnect, an edit's new settings) just as it came up:
        // not this tunnel.
        if (tunnel) {
            tunnel->stop();
        }
        tunnel.reset();
        failure = std::make_exception_ptr(SSHTunnelCancelled());
    }
    if (failure && m_sshDeclined) {
        // The user's Cancel ended the start (whether the poll or ssh's own refusal got there
        // first), told as a failure to connect; a disconnect's cancellation passes on as it is.
        failure = std::make_exception_ptr(
            PGError(PGError::Kind::connectionFailed,
                    QString::fromUtf8("SSH tunnel: ") + SSHTunnel::cancelledSignIn(config.host)));
    }
    m_tunnelStarts.removeOne(cancel);
    m_sshHanded.reset();
    if (m_connectsRunning == 0) {
        m_sshHandOverInUse.reset();
    }
    if (!failure && m_sshAttempt.toSave && m_sshSecrets && m_sshSecrets->save) {
        // The forward works, so the server accepted this answer.
        m_sshSecrets->save(*m_sshAttempt.toSave);
    }
    // Its questions go before the next start may ask its own.
    clearSSHPrompt();
    m_tunnelStartEnded.reset();
    m_tunnelStartCancel.reset();
    m_sshDeclined = false;
    turn->finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return tunnel;
}

DatabaseSession::ControlMasterOpener DatabaseSession::controlMasterOpener(SSHTunnelConfig config) {
    std::weak_ptr<DatabaseSession> weak = weak_from_this();
    return [weak, config] { return openControlMaster(weak, config); };
}

QCoro::Task<std::optional<QString>> DatabaseSession::ask(SSHQuestion question,
                                                         std::optional<int64_t> start) {
    auto self = shared_from_this();
    if (start &&
        (*start != m_tunnelStartNumber || !m_tunnelStartEnded || m_tunnelStartCancel->load())) {
        // Its start has ended or is ending (the user's Cancel, a disconnect, an edit): ssh's
        // next prompt gets no answer, and the stored secret is neither handed out nor judged
        // by it.
        qCInfo(sessionLog(), "An SSH question of a start that has ended was refused");
        co_return std::nullopt;
    }
    switch (question.kind) {
    case SSHQuestion::Kind::notice:
        assign(m_sshNotice, std::optional<QString>(noticeText(question.prompt)),
               &DatabaseSession::sshNoticeChanged);
        co_return QString();
    case SSHQuestion::Kind::secret:
        if (m_sshHanded) {
            if (std::optional<QString> given = m_sshHanded->take(question.prompt)) {
                // Given moments ago for this very prompt; asked again, it goes on below.
                qCInfo(sessionLog(), "An SSH question was answered with the test’s answer");
                co_return given;
            }
        }
        if (!m_sshAttempt.savedPrompt && m_sshSecrets && m_sshSecrets->load) {
            // Read on the keyring's thread: the window's thread never waits for it.
            const QFuture<std::optional<QString>> loading = m_sshSecrets->load();
            if (std::optional<QString> stored = co_await loading) {
                SSHAttempt attempt = m_sshAttempt;
                attempt.savedPrompt = question.prompt;
                assign(m_sshAttempt, attempt, &DatabaseSession::sshAttemptChanged);
                co_return stored;
            }
        } else if (m_sshAttempt.savedPrompt && !m_sshAttempt.savedPrompt->isEmpty() &&
                   *m_sshAttempt.savedPrompt == question.prompt) {
            // ssh asks the same prompt again: the server refused the stored secret.
            qCInfo(sessionLog(), "The stored SSH secret was refused; asking");
            if (m_sshSecrets && m_sshSecrets->forget) {
                m_sshSecrets->forget();
            }
            SSHAttempt attempt = m_sshAttempt;
            attempt.savedPrompt = QString();
            assign(m_sshAttempt, attempt, &DatabaseSession::sshAttemptChanged);
        }
        break;
    case SSHQuestion::Kind::confirmation:
        break;
    }
    co_return co_await askUser(std::move(question));
}

QCoro::Task<std::optional<QString>> DatabaseSession::askUser(SSHQuestion question) {
    auto self = shared_from_this();
    // A side session's questions are its owner's to show: the window follows only those.
    if (std::shared_ptr<DatabaseSession> owner = m_owner.lock()) {
        co_return co_await owner->showQuestion(std::move(question), self);
    }
    co_return co_await showQuestion(std::move(question), self);
}

QCoro::Task<std::optional<QString>>
DatabaseSession::showQuestion(SSHQuestion question, std::shared_ptr<DatabaseSession> asker) {
    auto self = shared_from_this();
    if (m_sshAnswer) {
        // One question at a time: the older one is refused.
        std::shared_ptr<QPromise<std::optional<QString>>> older = std::move(m_sshAnswer);
        m_sshAnswer.reset();
        older->addResult(std::nullopt);
        older->finish();
    }
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    m_sshAnswer = promise;
    m_sshAsker = asker;
    assign(m_sshQuestion, std::optional<SSHQuestion>(std::move(question)),
           &DatabaseSession::sshQuestionChanged);
    QFuture<std::optional<QString>> answer = promise->future();
    co_return co_await answer;
}

void DatabaseSession::answerPrompt(std::optional<QString> answer, bool remember) {
    std::shared_ptr<DatabaseSession> asker = m_sshAsker.lock();
    DatabaseSession* keeper = asker ? asker.get() : this;
    if (m_sshQuestion && m_sshQuestion->kind == SSHQuestion::Kind::secret) {
        // The session that asked keeps it, and saves it once its own tunnel is up.
        SSHAttempt attempt = keeper->m_sshAttempt;
        attempt.toSave = remember ? answer : std::nullopt;
        keeper->assign(keeper->m_sshAttempt, attempt, &DatabaseSession::sshAttemptChanged);
    }
    if (!answer && m_sshQuestion && m_sshQuestion->kind != SSHQuestion::Kind::notice) {
        // Cancel ends the sign-in: ssh would only go on to its next prompt (another
        // password, each a failed login on the server).
        keeper->declineTunnelStart();
    }
    assign(m_sshQuestion, std::optional<SSHQuestion>(), &DatabaseSession::sshQuestionChanged);
    m_sshAsker.reset();
    if (std::shared_ptr<QPromise<std::optional<QString>>> waiting = std::move(m_sshAnswer)) {
        m_sshAnswer.reset();
        waiting->addResult(std::move(answer));
        waiting->finish();
    }
}

bool DatabaseSession::canRememberSSHAnswer() const {
    const std::shared_ptr<DatabaseSession> asker = m_sshAsker.lock();
    return (asker ? asker.get() : this)->m_sshSecrets.has_value();
}

void DatabaseSession::adoptSide(const std::shared_ptr<DatabaseSession>& side) {
    if (!side || side.get() == this) {
        return;
    }
    side->m_owner = weak_from_this();
    m_sides.removeIf([](const std::weak_ptr<DatabaseSession>& s) { return s.expired(); });
    m_sides.append(side);
}

void DatabaseSession::withdrawQuestion(const DatabaseSession* asker) {
    if (!m_sshAnswer || m_sshAsker.lock().get() != asker) {
        return;
    }
    std::shared_ptr<QPromise<std::optional<QString>>> waiting = std::move(m_sshAnswer);
    m_sshAnswer.reset();
    m_sshAsker.reset();
    waiting->addResult(std::nullopt);
    waiting->finish();
    assign(m_sshQuestion, std::optional<SSHQuestion>(), &DatabaseSession::sshQuestionChanged);
}

void DatabaseSession::clearSSHPrompt() {
    withdrawQuestion(this);
    if (std::shared_ptr<DatabaseSession> owner = m_owner.lock()) {
        owner->withdrawQuestion(this);
    }
    assign(m_sshNotice, std::optional<QString>(), &DatabaseSession::sshNoticeChanged);
}

void DatabaseSession::endTunnelStarts() {
    for (const std::shared_ptr<std::atomic<bool>>& cancel : std::as_const(m_tunnelStarts)) {
        cancel->store(true);
    }
}

void DatabaseSession::declineTunnelStart() {
    if (m_tunnelStartCancel) {
        m_sshDeclined = true;
        m_tunnelStartCancel->store(true);
    }
}

void DatabaseSession::endSideWork() {
    endTunnelStarts();
    clearSSHPrompt();
    const QList<std::weak_ptr<DatabaseSession>> sides = std::exchange(m_sides, {});
    for (const std::weak_ptr<DatabaseSession>& weak : sides) {
        if (std::shared_ptr<DatabaseSession> side = weak.lock()) {
            side->disconnect();
        }
    }
}

// ---- Client tools ----

std::optional<PGToolConnection> DatabaseSession::toolConnection(const QString& toolWord) const {
    if (!m_effectiveConfig || m_state.kind != State::Kind::connected) {
        return std::nullopt;
    }
    PGToolConnection connection;
    connection.connectionString =
        m_effectiveConfig->conninfoText(QString::fromUtf8("Velto ") + toolWord);
    connection.password = m_effectiveConfig->password;
    return connection;
}

} // namespace velto
