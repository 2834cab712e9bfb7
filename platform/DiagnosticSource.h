#pragma once

// What the diagnostic reports' store takes its payloads from: the stand-in for the
// system's metric manager. On Linux no service delivers payloads, so the one source is our
// own crash handler (CrashReports); tests give scripted ones.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace velto {

class DiagnosticSource {
public:
    /// One payload: its kind ("diagnostic" or "metrics") and its JSON, as the source made it.
    struct Payload {
        QString kind;
        QByteArray json;
        bool operator==(const Payload&) const = default;
    };
    using Deliver = std::function<void(std::vector<Payload>)>;

    virtual ~DiagnosticSource() = default;
    /// Starts delivering; `deliver` may be called on any thread until unsubscribe().
    virtual void subscribe(Deliver deliver) = 0;
    virtual void unsubscribe() = 0;
    /// The diagnostic payloads left from earlier runs, oldest first. Each is handed over once.
    virtual std::vector<QByteArray> pastDiagnosticPayloads() = 0;
};

} // namespace velto
