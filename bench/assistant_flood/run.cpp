// One answer of the assistant's client against the local mock: "answer" (a whole small one)
// or a flood ("pings", "blanks", "comments") that the client must stop. Prints the
// process's resident memory before the request and its peak after, what the mock sent and
// how the answer ended.
//
// Usage: bench_assistant_flood_run FIXTURE.

#include "BenchSupport.h"

#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/ClaudeAPIError.h"
#include "VeltoCore/assistant/ClaudeClient.h"
#include "VeltoCore/assistant/ClaudeMessagesRequest.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoroTask>

#include <cstdio>
#include <cstring>

using namespace velto;

namespace {

long residentKilobytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) {
            break;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return kb;
}

struct Ending {
    bool done = false;
    int events = 0;
    QString error; // empty when the answer was whole
};

QCoro::Task<void> drain(ClaudeStream stream, Ending* ending) {
    try {
        while (co_await stream.next()) {
            ++ending->events;
        }
    } catch (const ClaudeAPIError& error) {
        ending->error = error.errorDescription();
    }
    ending->done = true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_assistant_flood_run FIXTURE\n");
        return 2;
    }
    const QString fixture = QString::fromLocal8Bit(argv[1]);
    test::ClaudeMock mock;
    if (!mock.ok) {
        std::fprintf(stderr, "the mock server did not start (openssl or python3 missing?)\n");
        return 2;
    }
    const ClaudeClient client{QStringLiteral("sk-ant-bench-0123456789abcdef"), mock.url(fixture),
                              ClaudeNetwork::create({mock.caPEM})};
    using Request = ClaudeMessagesRequest;
    const QByteArray body =
        Request(ClaudeAPI::model, 64000, {Request::SystemBlock(QStringLiteral("Bench."), false)},
                {Request::Message(QStringLiteral("user"), QStringLiteral("Count users."), true)},
                ClaudeEffort::medium)
            .encoded();

    const long before = residentKilobytes();
    Ending ending;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> task = drain(client.stream(body), &ending);
    while (!ending.done && clock.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (!ending.done) {
        std::fprintf(stderr, "the answer did not end in 120 s\n");
        return 1;
    }
    const long peak = bench::highWaterKilobytes();
    double sent = 0;
    const bool flood = fixture != u"answer";
    if (flood) {
        for (const test::json& record : mock.take(2, std::chrono::seconds(10))) {
            if (record.contains("sent")) {
                sent = record["sent"].get<double>();
            }
        }
    }
    std::printf("result: before_mb %.1f\n", double(before) / 1024.0);
    std::printf("result: peak_mb %.1f\n", double(peak) / 1024.0);
    std::printf("result: sent_mb %.1f\n", sent / (1024.0 * 1024.0));
    std::printf("result: seconds %.2f\n", seconds);
    std::printf("result: events %d\n", ending.events);
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 ending.error.isEmpty() ? "whole" : qUtf8Printable(ending.error));
    // A flood must end with the client's own error; a whole answer without one.
    return flood == ending.error.startsWith(u"The answer was stopped") ? 0 : 1;
}
