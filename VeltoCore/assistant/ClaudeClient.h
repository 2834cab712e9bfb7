#pragma once

// The assistant service's client: posts a request body and streams the answer's events, and
// asks for a model's display name. The key goes only where the request goes: redirects are
// never followed (every answer but 200 is an error), TLS peers are verified, and the key is
// neither logged nor kept anywhere but in this value.
//
// Hazards:
// - Main thread: the loads report on its event loop.
// - A stream's events wait in a buffer until read; dropping the stream cancels its load.
// - Bounded: a line, the events waiting and the whole answer each have a cap, and a stream
//   that passes one ends with its own error rather than growing.

#include "VeltoCore/assistant/ClaudeAPIError.h"
#include "VeltoCore/assistant/ClaudeNetwork.h"
#include "VeltoCore/assistant/ClaudeStreamEvent.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velto {

/// The events of one answer. next() gives nothing once the whole answer has come (its
/// "message_stop", then the body's end), and throws ClaudeAPIError for every failure: a
/// status other than 200, a transport failure (a break in the middle of the body included),
/// an error event, a body that ended before the answer did or held a line that isn't JSON
/// (type incomplete_answer), and a cap passed (type answer_too_large).
class ClaudeStream {
public:
    struct State;
    explicit ClaudeStream(std::shared_ptr<State> state);
    ClaudeStream(ClaudeStream&&) noexcept;
    ClaudeStream& operator=(ClaudeStream&&) noexcept;
    /// Cancels the load when it is still running.
    ~ClaudeStream();

    QCoro::Task<std::optional<ClaudeStreamEvent>> next();
    /// Stops the load now; next() gives nothing more.
    void cancel();

private:
    std::shared_ptr<State> m_state;
};

struct ClaudeClient {
    QString apiKey;
    QUrl baseURL;
    /// The HTTP stack; ClaudeNetwork::shared() when empty.
    std::shared_ptr<ClaudeNetwork> session;

    /// Posts the body to v1/messages unchanged; never waits and never throws: every failure
    /// arrives through the stream.
    ClaudeStream stream(const QByteArray& body) const;
    /// The model's display name, or the identifier when the answer has none.
    QCoro::Task<QString> modelDisplayName(const QString& model) const;

    /// The path appended to the base URL's own path with exactly one "/" between.
    static QUrl endpoint(const QUrl& baseURL, const QString& path);
};

} // namespace velto
