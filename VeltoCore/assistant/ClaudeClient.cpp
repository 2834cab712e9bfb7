/*
 * Sends requests to the service and hands the answers to coroutines. A load reports to a sink that
 * also owns it: State queues parsed events for ClaudeStream::next(), WholeLoad gathers one body
 * for modelDisplayName(). The reader checks the sink's state and suspends only when there is
 * nothing to take; the sink's callbacks store their result first and then wake it through the
 * event loop. Everything runs on one thread, so no locks guard this shared state.
 */
#include "VeltoCore/assistant/ClaudeClient.h"

#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/ClaudeSSEParser.h"
#include "VeltoCore/assistant/SSELineSplitter.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <deque>

namespace velto {

namespace {

constexpr qsizetype kErrorBodyLimit = 65536;
// Events read but not yet taken by the reader: more than a whole real answer brings. Each
// one's text is bounded by the parser's answer budget.
constexpr std::size_t kBufferedEventLimit = 100000;

std::optional<QString> headerValue(const QList<QPair<QByteArray, QByteArray>>& headers,
                                   QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        // Header names are case-insensitive in HTTP, so "Retry-After" matches too; the first match
        // wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return QString::fromLatin1(value);
        }
    }
    return std::nullopt;
}

std::shared_ptr<ClaudeNetwork> sessionOf(const ClaudeClient& client) {
    return client.session ? client.session : ClaudeNetwork::shared();
}

// One load's outcome, awaited from a coroutine. Callbacks resume the waiter from the event
// loop, never from inside the reply's own signal, so the waiter may drop the load at once.
struct Waitable {
    std::coroutine_handle<> waiter;
    bool wakeQueued = false;

    // Does nothing when nobody waits: the result is already stored, and the reader looks at it
    // before suspending. Several calls before the timer fires lead to one resume.
    void wake(const std::shared_ptr<Waitable>& self) {
        if (!waiter || wakeQueued) {
            return;
        }
        wakeQueued = true;
        // The weak pointer lets the state go away before the timer fires; the callback then does
        // nothing.
        QTimer::singleShot(0, [weak = std::weak_ptr<Waitable>(self)] {
            if (auto state = weak.lock()) {
                state->wakeQueued = false;
                // Cleared before resuming, because the coroutine may suspend again inside resume()
                // and store a new handle that must survive.
                if (auto h = std::exchange(state->waiter, nullptr)) {
                    h.resume();
                }
            }
        });
    }
};

// Suspends unconditionally, so it belongs in a loop that tests its condition first and again after
// each wake. There is one waiter slot: only one coroutine may wait on a state at a time.
struct Suspend {
    Waitable* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

// The load gets a bare pointer to this sink, while the state owns the load, so the load goes no
// later than its sink. It must be held by a shared_ptr, since end() and data() call
// shared_from_this().
struct ClaudeStream::State : Waitable, ClaudeLoadSink, std::enable_shared_from_this<State> {
    std::unique_ptr<ClaudeLoad> load;
    std::deque<ClaudeStreamEvent> events;
    std::exception_ptr failure;
    bool ended = false;
    // Stays -1 until head() is called, so an answer without a head takes the error path, not the
    // event path.
    int status = -1;
    std::optional<QString> retryAfter;
    QByteArray errorBody;
    SSELineSplitter lines;
    ClaudeSSEParser parser;

    ~State() override { waiter = nullptr; }

    // The first outcome wins; later ones are ignored. Events already queued stay, and next() hands
    // them out before it throws the failure.
    void end(std::exception_ptr error) {
        if (ended) {
            return;
        }
        ended = true;
        failure = error;
        // Safe inside the load's own callback: the sink call is the last thing it does.
        load.reset();
        wake(shared_from_this());
    }

    void failWithErrorBody() {
        end(std::make_exception_ptr(ClaudeAPIError::fromResponse(status, errorBody, retryAfter)));
    }

    void head(int s, const QList<QPair<QByteArray, QByteArray>>& headers) override {
        status = s;
        retryAfter = headerValue(headers, "retry-after");
    }

    void data(const QByteArray& bytes) override {
        if (ended) {
            return;
        }
        if (status != 200) {
            // Takes only what still fits: with 60,000 bytes held, a chunk of 10,000 adds 5,536.
            // Reaching the cap ends the load at once instead of waiting for the rest of the body.
            errorBody.append(bytes.left(kErrorBodyLimit - errorBody.size()));
            if (errorBody.size() >= kErrorBodyLimit) {
                failWithErrorBody();
            }
            return;
        }
        // Compared below so that a chunk which completes no event doesn't wake the reader for
        // nothing.
        const std::size_t before = events.size();
        try {
            const bool taken = lines.feed(bytes, [this](QByteArrayView line) {
                if (std::optional<ClaudeStreamEvent> event = parser.feed(line)) {
                    // Tested before the push, so the queue never holds more than the limit.
                    if (events.size() >= kBufferedEventLimit) {
                        throw ClaudeAPIError::tooLarge(
                            QStringLiteral("The answer was stopped: more than 100,000 of its "
                                           "events were waiting to be shown."));
                    }
                    events.push_back(std::move(*event));
                }
            });
            if (!taken) {
                throw ClaudeAPIError::tooLarge(
                    QStringLiteral("The answer was stopped: a line of it is longer than %1 MB.")
                        .arg(lines.lineLimit() / (1024 * 1024)));
            }
        } catch (...) {
            // Catches the caps above and whatever the parser throws, so no exception leaves the
            // sink's callback. Events parsed earlier in the same chunk are still delivered.
            end(std::current_exception());
            return;
        }
        if (events.size() != before) {
            wake(shared_from_this());
        }
    }

    void finished() override {
        if (status != 200) {
            failWithErrorBody();
        } else if (!parser.sawMessageStop()) {
            // A proxy's cut or a dropped connection that still closed cleanly: what came is
            // only the start of the answer.
            end(std::make_exception_ptr(ClaudeAPIError::incomplete(
                QStringLiteral("The answer is incomplete: the connection ended before Claude "
                               "finished it."))));
        } else {
            end(nullptr);
        }
    }

    void failed(const QString& description) override {
        end(std::make_exception_ptr(ClaudeAPIError::network(description)));
    }
};

ClaudeStream::ClaudeStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
ClaudeStream::ClaudeStream(ClaudeStream&&) noexcept = default;
ClaudeStream& ClaudeStream::operator=(ClaudeStream&&) noexcept = default;
ClaudeStream::~ClaudeStream() {
    cancel();
}

// Ends the stream without a failure, so a reader gets nothing rather than an exception. A stream
// that was moved from has no state and is skipped.
void ClaudeStream::cancel() {
    if (m_state && !m_state->ended) {
        m_state->ended = true;
        m_state->events.clear();
        m_state->load.reset();
        // A reader waiting in next() hears the end too, rather than waiting forever.
        m_state->wake(m_state);
    }
}

QCoro::Task<std::optional<ClaudeStreamEvent>> ClaudeStream::next() {
    // The coroutine's own reference keeps the state alive when the stream is moved or destroyed
    // while this waits.
    const std::shared_ptr<State> state = m_state;
    while (state) {
        if (!state->events.empty()) {
            ClaudeStreamEvent event = std::move(state->events.front());
            state->events.pop_front();
            co_return event;
        }
        if (state->ended) {
            if (state->failure) {
                // Taken out as it is thrown, so the failure is reported once and later calls give
                // nothing.
                std::rethrow_exception(std::exchange(state->failure, nullptr));
            }
            co_return std::nullopt;
        }
        co_await Suspend{state.get()};
    }
    co_return std::nullopt;
}

QUrl ClaudeClient::endpoint(const QUrl& baseURL, const QString& path) {
    QUrl url = baseURL;
    QString prefix = url.path();
    // Base paths "/api" and "/api//" both lead to "/api/v1/messages", and an empty one to
    // "/v1/messages".
    while (prefix.endsWith(u'/')) {
        prefix.chop(1);
    }
    url.setPath(prefix + u'/' + path);
    return url;
}

ClaudeStream ClaudeClient::stream(const QByteArray& body) const {
    auto state = std::make_shared<ClaudeStream::State>();
    ClaudeHTTPRequest request;
    request.url = endpoint(baseURL, QStringLiteral("v1/messages"));
    request.method = "POST";
    request.idleTimeout = std::chrono::seconds(300);
    request.headers << qMakePair(QByteArray("x-api-key"), apiKey.toUtf8());
    for (const auto& [name, value] : ClaudeAPI::headers()) {
        request.headers << qMakePair(name.toLatin1(), value.toUtf8());
    }
    request.body = body;
    try {
        state->load = sessionOf(*this)->start(request, state.get());
    } catch (const std::exception& error) {
        // A start that throws yields a stream that has already ended; the first next() throws the
        // error.
        state->ended = true;
        state->failure =
            std::make_exception_ptr(ClaudeAPIError::network(QString::fromUtf8(error.what())));
    }
    return ClaudeStream(std::move(state));
}

namespace {

struct WholeLoad : Waitable, ClaudeLoadSink, std::enable_shared_from_this<WholeLoad> {
    std::unique_ptr<ClaudeLoad> load;
    bool done = false;
    int status = 0;
    std::optional<QString> retryAfter;
    QByteArray body;
    std::optional<QString> failure;

    void head(int s, const QList<QPair<QByteArray, QByteArray>>& headers) override {
        status = s;
        retryAfter = headerValue(headers, "retry-after");
    }
    void data(const QByteArray& bytes) override {
        if (done) {
            return;
        }
        // As much as an error's body is read: far more than any model's description, and a
        // peer that sends on without end is not read on with it.
        body.append(bytes.left(kErrorBodyLimit - body.size()));
        // The cap counts as a normal finish, not a failure. A 200 body cut in the middle of its
        // JSON then fails to parse, and modelDisplayName() falls back to the identifier.
        if (body.size() >= kErrorBodyLimit) {
            // Safe inside the load's own callback: the sink call is the last thing it does.
            load.reset();
            finish();
        }
    }
    void finished() override { finish(); }
    void failed(const QString& description) override {
        failure = description;
        finish();
    }
    void finish() {
        done = true;
        wake(shared_from_this());
    }
};

} // namespace

// Errors thrown in here, a failed start included, reach the caller when it awaits the task.
QCoro::Task<QString> ClaudeClient::modelDisplayName(const QString& model) const {
    auto state = std::make_shared<WholeLoad>();
    ClaudeHTTPRequest request;
    request.url = endpoint(baseURL, QStringLiteral("v1/models/") + model);
    request.method = "GET";
    request.idleTimeout = std::chrono::seconds(20);
    request.headers = {qMakePair(QByteArray("x-api-key"), apiKey.toUtf8()),
                       qMakePair(QByteArray("anthropic-version"), ClaudeAPI::version.toUtf8())};
    try {
        state->load = sessionOf(*this)->start(request, state.get());
    } catch (const std::exception& error) {
        throw ClaudeAPIError::network(QString::fromUtf8(error.what()));
    }
    // Tested before the first suspension too, in case the load is already done.
    while (!state->done) {
        co_await Suspend{state.get()};
    }
    // Checked before the status, because a connection can break after a 200 head has arrived.
    if (state->failure) {
        throw ClaudeAPIError::network(*state->failure);
    }
    if (state->status != 200) {
        throw ClaudeAPIError::fromResponse(state->status, state->body, state->retryAfter);
    }
    const nlohmann::json parsed =
        nlohmann::json::parse(state->body.begin(), state->body.end(), nullptr, false);
    if (parsed.is_object()) {
        const auto name = parsed.find("display_name");
        if (name != parsed.end() && name->is_string()) {
            co_return QString::fromStdString(name->get<std::string>());
        }
    }
    co_return model;
}

} // namespace velto
