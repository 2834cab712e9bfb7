#pragma once

// The socket of one Redis connection with its reply reader (internal to the client).

#include "RedisClient/RedisConnection.h"
#include "RedisClient/protocol/RESPReader.h"

#include "transport/WireTransport.h"

#include <cstring>
#include <memory>

namespace velto {

/// The transport as the reader's byte source: hands over what the transport has
/// buffered, waiting for at least one byte when it has none.
class TransportSource : public RESPSource {
public:
    explicit TransportSource(WireTransport& transport) : m_transport(&transport) {}
    qsizetype readSome(char* into, qsizetype capacity) override {
        qsizetype offset = 0;
        if (m_transport->bufferedCount() == 0) {
            QByteArray one = m_transport->read(1);
            into[0] = one[0];
            offset = 1;
        }
        const qsizetype more = std::min(m_transport->bufferedCount(), capacity - offset);
        if (more > 0) {
            memcpy(into + offset, m_transport->bufferedBytes(), size_t(more));
            m_transport->consume(more);
            offset += more;
        }
        return offset;
    }

private:
    WireTransport* m_transport;
};

struct RedisLinkParts {
    std::unique_ptr<WireTransport> transport;
    std::unique_ptr<TransportSource> source;
    std::unique_ptr<RESPReader> reader;

    explicit RedisLinkParts(std::unique_ptr<WireTransport> t)
        : transport(std::move(t)), source(std::make_unique<TransportSource>(*transport)),
          reader(std::make_unique<RESPReader>(*source)) {}
    /// Bytes received and not yet read as replies (reader and transport).
    qsizetype buffered() const { return reader->buffered() + transport->bufferedCount(); }
};

struct RedisConnection::Link : RedisLinkParts {
    using RedisLinkParts::RedisLinkParts;
};

// A per-read deadline for connections that must never wait without bound.
class DeadlineScope {
public:
    DeadlineScope(WireTransport& t, std::optional<std::chrono::milliseconds> limit)
        : m_t(t), m_set(limit.has_value()) {
        if (m_set) {
            m_t.setDeadline(WireTransport::Clock::now() + *limit);
        }
    }
    ~DeadlineScope() {
        if (m_set) {
            m_t.setDeadline(std::nullopt);
        }
    }

private:
    WireTransport& m_t;
    bool m_set;
};

template <typename F>
auto RedisConnection::guardedRun(RunControl::Activity activity, const QString& killWord,
                                 int64_t run, F work) -> decltype(work()) {
    if (!hasOpenTransport()) {
        throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
    }
    WireTransport* transport = m_link->transport.get();
    m_control.begin(activity, killWord, run, transport);
    auto finish = [this] {
        m_control.reset();
        if (m_link) {
            m_link->transport->clearInterrupt();
        }
    };
    try {
        if (m_control.isStopped(run)) {
            throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
        }
        DeadlineScope deadline(*transport, m_readDeadline);
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            finish();
            return;
        } else {
            auto result = work();
            finish();
            return result;
        }
    } catch (const RunControl::Dropped&) {
        finish();
        if (isClosing() || m_isShutDown) {
            // Dropped to close: nothing to open again.
            if (m_link) {
                m_link->transport->close();
            }
        } else {
            reopen(); // throws its own error when the connection can't be opened again
        }
        throw PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
    } catch (...) {
        finish();
        throw;
    }
}

} // namespace velto
