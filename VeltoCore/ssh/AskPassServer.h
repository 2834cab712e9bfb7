#pragma once

#include "VeltoCore/ssh/SSHQuestion.h"

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

/// The one askpass server of the process: a Unix-domain socket in a private temporary
/// folder where velto-askpass relays each question of an ssh child. Questions reach the
/// handler registered under the request's token; the answer goes back to the helper.
/// Every member may be called from any thread.
class AskPassServer {
public:
    using Answer = std::optional<QString>;
    /// Completes with the answer, or with nothing to refuse. Called on a pool thread, never
    /// the main thread; it must return at once and complete its future later. A handler
    /// that throws, or whose future is cancelled or fails, counts as a refusal.
    using QuestionHandler = std::function<QFuture<Answer>(const SSHQuestion&)>;

    /// What ssh needs to ask through this server.
    struct Registration {
        QString token;                      ///< withdraw it with forget() once the start is over
        QMap<QString, QString> environment; ///< the four askpass variables for ssh
    };

    /// The process's server, made on first use and never destroyed.
    static AskPassServer& shared();

    /// The helper program's path, or absent (then no questions can be asked).
    static std::optional<QString> helperPath();
    static void setHelperPath(std::optional<QString> path);
    /// velto-askpass beside the running executable, when an executable file is there.
    static std::optional<QString> helperBesideExecutable();

    /// Starts listening when needed and registers the handler under a new token. Nothing
    /// when no helper is set, it isn't executable, or the socket can't be made. A socket
    /// whose file or folder was removed meanwhile is replaced by one in a new folder;
    /// registrations stay.
    std::optional<Registration> environment(const QString& host, QuestionHandler handler);
    /// Withdraws a registration; unknown tokens are ignored. A question in progress keeps
    /// its handler and is still answered.
    void forget(const QString& token);
    /// Stops listening and removes the folder; registrations stay for the next start.
    void stop();

    /// The listening socket's path, or absent while stopped.
    std::optional<QString> socketPath() const;

    /// Adapts a main-thread coroutine into a handler: the question is moved to the
    /// application's main thread and the coroutine's answer completes the future.
    static QuestionHandler onMainThread(std::function<QCoro::Task<Answer>(SSHQuestion)> ask);

    // The parts below are internal; they are public for the tests.

    /// A question and the handler it belongs to.
    struct Request {
        SSHQuestion question;
        QuestionHandler handler;
    };
    /// Reads one request (token, LF, kind, LF, prompt); nothing for a malformed request or
    /// an unregistered token. Tokens are compared in constant time.
    std::optional<Request> handle(const QByteArray& bytes) const;
    /// "confirm" gives confirmation, "none" notice, anything else secret; exact, with case.
    static SSHQuestion::Kind kindFromText(const QString& text);
    /// Two random UUIDs in upper-case canonical text, 72 characters.
    static QString makeToken();
    /// A request may hold this many bytes; one more drops it.
    static constexpr qsizetype maxRequestBytes = 65536;
    /// One deadline for each whole request, counted from its connection; requests are
    /// read side by side, so a slow or silent peer holds up no other question.
    static constexpr int requestDeadlineMilliseconds = 5000;
    /// Connections whose request is still arriving; one more closes the oldest of them.
    static constexpr qsizetype maxPendingRequests = 512;

    AskPassServer(const AskPassServer&) = delete;
    AskPassServer& operator=(const AskPassServer&) = delete;

private:
    AskPassServer() = default;
    struct Listener;
    struct Registered {
        QString host;
        QuestionHandler handler;
    };

    std::optional<QString> startLocked();
    void acceptLoop(std::shared_ptr<Listener> listener);
    /// Wakes the listener's loop, waits for it and closes its descriptors.
    static void endListener(const std::shared_ptr<Listener>& listener);
    static void reply(int client, Request request);

    mutable std::mutex stateLock_;
    std::optional<QString> directory_;
    std::optional<QString> socketPath_;
    std::shared_ptr<Listener> listener_;
    std::map<QString, Registered> handlers_;
};

} // namespace velto
