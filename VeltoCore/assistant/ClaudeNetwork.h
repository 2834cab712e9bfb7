#pragma once

// The HTTP stack under the assistant's client, kept out of the program's start: Qt Network
// pulls in Kerberos, libproxy and their kin, so it lives in a module of its own that the
// first request loads. This header is all the two sides share: plain Qt Core types and
// callbacks, nothing of Qt Network.
//
// Hazards:
// - Main thread only: loads report on the thread's event loop.
// - Destroying a load aborts it; its sink hears nothing more, not even of the abort.
// - Redirects are never followed and TLS peers are always verified.
// - A load reads only a little ahead of what it has handed its sink: a peer that sends faster
//   waits on its socket, so what a load holds stays bounded however much is sent.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace velto {

struct ClaudeHTTPRequest {
    QUrl url;
    QByteArray method;
    /// In order; each replaces any earlier value of its name.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// The longest wait for the next bytes, not a bound on the whole answer.
    std::chrono::milliseconds idleTimeout{300000};
};

/// What a load reports, in order: head once, data any number of times, then finished or
/// failed once.
class ClaudeLoadSink {
public:
    virtual ~ClaudeLoadSink() = default;
    /// The status (0 when the answer is not HTTP) and the headers as received.
    virtual void head(int status, const QList<QPair<QByteArray, QByteArray>>& headers) = 0;
    virtual void data(const QByteArray& bytes) = 0;
    /// The body came to its own end.
    virtual void finished() = 0;
    /// A transport failure (refused, name lookup, TLS, time-out, a break mid-body), with the
    /// stack's one-line description.
    virtual void failed(const QString& description) = 0;
};

class ClaudeLoad {
public:
    virtual ~ClaudeLoad() = default;
};

class ClaudeNetwork {
public:
    virtual ~ClaudeNetwork() = default;
    virtual std::unique_ptr<ClaudeLoad> start(const ClaudeHTTPRequest& request,
                                              ClaudeLoadSink* sink) = 0;

    /// The process's stack with the system's trust roots; loads the module on first use.
    /// Throws std::runtime_error with a description when the module cannot be loaded.
    static std::shared_ptr<ClaudeNetwork> shared();
    /// A stack that also trusts these PEM certificates (tests' own CA).
    static std::shared_ptr<ClaudeNetwork> create(const QList<QByteArray>& extraCertificatesPEM);
};

} // namespace velto

/// The module's one entry point.
extern "C" velto::ClaudeNetwork*
velto_create_claude_network(const QList<QByteArray>* extraCertificatesPEM);
