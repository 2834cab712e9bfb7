#pragma once

// Stop pressed just as one statement ends, with the next one queued behind it: the
// engine tests run it against their servers and peers.

#include "ClientCore/DatabaseConnection.h"
#include "testsupport/Streams.h"

#include <QStringList>

namespace velto::test {

/// How the second statements of the rounds ended.
struct StopRaceOutcome {
    int rounds = 0;
    QStringList secondFailures; ///< "round N: message" for each second statement that failed
};

/// `rounds` times: `first` and then `second` are queued on `connection`, and cancel() is
/// called when the first reports its completion. The first may end either way; the
/// second must never be hit by that stop.
inline QCoro::Task<StopRaceOutcome> stopOnFirstCompletion(std::shared_ptr<DatabaseConnection> c,
                                                          QString first, QString second,
                                                          int rounds) {
    StopRaceOutcome outcome;
    for (int round = 0; round < rounds; ++round) {
        QueryStream one = c->queryStream(first, std::nullopt, 500);
        QueryStream two = c->queryStream(second, std::nullopt, 500);
        std::optional<QFuture<void>> stop;
        try {
            while (auto event = co_await one.next()) {
                if (event->asCompleted() && !stop) {
                    stop = c->cancel();
                }
            }
        } catch (const PGError&) {
        }
        Collected after = co_await collectStream(std::move(two));
        if (after.error) {
            outcome.secondFailures.append(
                QStringLiteral("round %1: %2").arg(round).arg(after.error->message));
        }
        if (stop) {
            try {
                QFuture<void> stopping = *stop;
                co_await stopping;
            } catch (const PGError&) {
            }
        }
        ++outcome.rounds;
    }
    co_return outcome;
}

} // namespace velto::test
