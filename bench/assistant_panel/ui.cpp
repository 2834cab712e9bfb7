// One run of the assistant panel, offscreen, against the local mock's 250,000-character answer
// in 8,000 deltas. "stream": the panel is open while the answer streams; prints the longest
// gap of a 1 ms timer (the main-thread stall) and the main thread's time outside the network
// stack's events (the render time: redraws, layouts, paints). "floor": the same answer
// streams into the model alone, then a panel renders it once; prints that time.
//
// Usage: bench_assistant_panel_ui stream|floor. With VELTO_SNAPSHOT_DIR set, "stream" also
// saves the panel at the end as assistant-long-answer-*.png there (outside the timed part).

#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/assistant/ExchangeView.h"
#include "Velto/query/QueryEditorModel.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/ClaudeNetwork.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTask>

#include <cstdio>
#include <cstring>

using namespace velto;

namespace {

// Times every outermost event: those of the network stack (the reply's queued signals, which
// carry the parsing and the model's updates) apart from the rest (the panel's work).
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        // Other threads' events (the network stack's own thread) are not the main thread's.
        if (QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        if (m_depth > 0 || !m_counting) {
            ++m_depth;
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        // Read before delivery: a deferred delete ends the receiver.
        const bool probe = receiver == ticker;
        const bool fromNetwork = isNetwork(receiver);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool r = QApplication::notify(receiver, event);
        const qint64 spent = timer.nsecsElapsed();
        --m_depth;
        if (probe) {
            // The stall probe's own ticks count for neither side.
        } else if (fromNetwork) {
            network += spent;
        } else {
            rendering += spent;
        }
        return r;
    }

    void count(bool on) { m_counting = on; }

    QObject* ticker = nullptr;
    qint64 network = 0;
    qint64 rendering = 0;

private:
    static bool isNetwork(QObject* receiver) {
        const char* name = receiver->metaObject()->className();
        for (const char* prefix :
             {"QNetwork", "QHttp", "QSsl", "QAbstractSocket", "QTcp", "QSocketNotifier"}) {
            if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
                return true;
            }
        }
        return false;
    }

    int m_depth = 0;
    bool m_counting = false;
};

QCoro::Task<void> prepare(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
    co_await session->queryOnPrimary(
        QStringLiteral("CREATE TABLE orders (id integer PRIMARY KEY, placed_at text NOT NULL, "
                       "total numeric)"),
        std::nullopt);
    co_await session->reloadCatalog();
}

QCoro::Task<void> makeFile(QString path) {
    auto made = co_await SQLiteConnection::open(path, false, true, QStringLiteral("bench"));
    co_await made->close();
}

void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!done()) {
        std::fprintf(stderr, "timed out\n");
        std::exit(2);
    }
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

double millis(qint64 nanos) {
    return double(nanos) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication app(argc, argv);
    const bool floor = argc > 1 && std::strcmp(argv[1], "floor") == 0;
    QTemporaryDir dir;
    test::ClaudeMock mock;
    if (!mock.ok) {
        std::fprintf(stderr, "the mock did not start\n");
        return 1;
    }
    const QString file = dir.filePath(QStringLiteral("shop.sqlite"));
    QCoro::waitFor(makeFile(file));
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::sqlite);
    profile.filePath = file;
    profile.readOnlyOverride = false;
    auto session = DatabaseSession::create(profile, PGConnectionConfig());
    QCoro::waitFor(prepare(session));

    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    AssistantSettings settings(
        std::make_shared<InMemoryAPIKeyStore>(QStringLiteral("sk-ant-api03-benchbenchbench")),
        mock.url(QStringLiteral("long")), defaults, ClaudeNetwork::create({mock.caPEM}));
    AssistantModel::useSharedSettings(&settings);
    QueryEditorModel editor(QUuid::createUuid(), session, QStringLiteral("Query 1"),
                            QStringLiteral("SELECT 1"));
    AssistantModel& model = editor.assistant();
    model.setPrompt(QStringLiteral("Explain counting orders per day, at length."));

    std::unique_ptr<AssistantPanel> panel;
    if (!floor) {
        panel = std::make_unique<AssistantPanel>(model);
        panel->resize(420, 900);
        panel->show();
        settle();
    }

    QElapsedTimer tick;
    qint64 stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    bool first = true;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = tick.restart();
        if (!std::exchange(first, false)) {
            stall = std::max(stall, gap);
        }
    });
    app.ticker = &ticker;
    tick.start();
    ticker.start();
    app.count(true);
    model.send();
    waitUntil([&] { return !model.isInFlight(); });
    if (panel) {
        // As the window would: the redraw timer catches up with the last segments.
        const auto& exchange = model.exchanges().last();
        const qsizetype segments =
            exchange.parser.finished().size() + exchange.parser.open().size();
        waitUntil([&] {
            return !panel->exchangeViews().isEmpty() &&
                   panel->exchangeViews().last()->segmentViews().size() == segments;
        });
        panel->flush();
        settle();
        panel->repaint();
    }
    app.count(false);
    // Before the snapshots: grabbing the whole panel is no stall of the stream's.
    ticker.stop();
    if (panel && qEnvironmentVariableIsSet("VELTO_SNAPSHOT_DIR")) {
        // What the streamed answer ends as, at its start and further down, to compare across
        // changes to its drawing.
        auto* scroll = panel->findChild<QScrollArea*>();
        for (const int at : {0, 20000}) {
            scroll->verticalScrollBar()->setValue(at);
            settle();
            panel->grab().save(qEnvironmentVariable("VELTO_SNAPSHOT_DIR") +
                               QStringLiteral("/assistant-long-answer-%1.png").arg(at));
        }
    }
    const qsizetype answer =
        model.exchanges().isEmpty() ? 0 : model.exchanges().last().answer().size();
    if (answer != 250000) {
        std::fprintf(stderr, "the answer has %lld characters\n", static_cast<long long>(answer));
        return 1;
    }
    if (!floor) {
        std::printf("result: stall_ms %.3f\n", millis(stall * 1'000'000));
        std::printf("result: render_ms %.3f\n", millis(app.rendering));
        std::printf("result: network_ms %.3f\n", millis(app.network));
    } else {
        // The answer rendered once: a panel made on the finished conversation, laid out and
        // painted.
        app.rendering = 0;
        QElapsedTimer once;
        once.start();
        app.count(true);
        panel = std::make_unique<AssistantPanel>(model);
        panel->resize(420, 900);
        panel->show();
        settle();
        panel->repaint();
        app.count(false);
        std::printf("result: floor_ms %.3f\n", millis(once.nsecsElapsed()));
    }
    std::fflush(stdout);
    panel.reset();
    AssistantModel::useSharedSettings(nullptr);
    return 0;
}
