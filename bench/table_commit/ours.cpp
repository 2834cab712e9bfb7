// Ours, as a process of its own: a table tab's model on the benchmark table (1,000 rows
// loaded as one page) gets EDITS pending cell edits, then the review sheet opens on them and
// its Commit button commits. Usage:
//   bench_table_commit_ours pg|mysql commit EDITS   timed; reports edits_ms (making the
//                                                   edits), checks_ms (until their value
//                                                   checks have answered), review_ms,
//                                                   commit_ms, total_ms and longest_stall_ms
//   bench_table_commit_ours pg|mysql script EDITS FILE
//                                                   writes the statements the review shows,
//                                                   literals bound in, without the framing
//                                                   (and, with VELTO_BENCH_SNAPSHOT=FILE.png,
//                                                   a picture of the sheet)
// The stall is the longest gap between ticks of a 1 ms main-thread timer from the edits
// made (their checks' answers, then the sheet) to the page reloaded after the commit. Server
// settings come from the PG* and VELTO_TEST_MARIADB_* variables the driver sets. Runs offscreen;
// drafts go to a temporary folder.

#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableEditingAdapter.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/pending/PendingTexts.h"
#include "VeltoUI/pending/ReviewChangesView.h"

#include "SessionBench.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velto;

namespace {

const char* const kTable = "velto_bench_commit";

// The longest gap between ticks of a 1 ms timer, from start() to stop().
class StallMeter {
public:
    void start() {
        m_clock.start();
        m_last = 0;
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(1);
    }
    void stop() {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

std::shared_ptr<DatabaseSession> makeSession(bool postgres) {
    if (postgres) {
        ConnectionProfile profile = bench::postgresProfile();
        profile.readOnlyOverride = false;
        return bench::makeSession(profile, bench::variable("PGPASSWORD"));
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = bench::variable("VELTO_TEST_MARIADB_HOST");
    profile.port = bench::variable("VELTO_TEST_MARIADB_PORT").toInt();
    profile.user = bench::variable("VELTO_TEST_MARIADB_USER");
    profile.database = bench::variable("VELTO_TEST_MARIADB_DATABASE");
    profile.sslMode = PGConnectionConfig::SSLMode::disable; // as the clients' settings
    profile.readOnlyOverride = false;
    return bench::makeSession(profile, bench::variable("VELTO_TEST_MARIADB_PASSWORD"));
}

void fail(const char* what) {
    std::fprintf(stderr, "ours: %s\n", what);
    QCoreApplication::exit(1);
}

QCoro::Task<void> run(bool postgres, bool timed, int edits, QString scriptFile) {
    auto session = makeSession(postgres);
    co_await session->connect();
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        co_return fail("not connected");
    }
    co_await bench::waitFor([&] { return session->catalog() && !session->isLoadingCatalog(); });
    const auto& catalog = session->catalog();
    std::optional<CatalogRelation> relation;
    if (catalog) {
        const QString schema =
            postgres ? QStringLiteral("public") : bench::variable("VELTO_TEST_MARIADB_DATABASE");
        relation = catalog->relationNamed(schema, QString::fromLatin1(kTable));
    }
    if (!relation) {
        co_return fail("the benchmark table is not in the catalog");
    }
    TableBrowserModel model(session, *relation, {}, edits);
    model.reload();
    if (!co_await bench::waitFor([&] { return !model.hasLoadTask(); }) ||
        model.status().kind != TableBrowserModel::Status::Kind::loaded ||
        model.result().rowCount < edits) {
        co_return fail("the page did not load");
    }
    int nameColumn = -1;
    for (int c = 0; c < model.result().columns.size(); ++c) {
        if (model.result().columns[c].name == QLatin1String("name")) {
            nameColumn = c;
        }
    }
    // The tab's window is on screen before the edits, as when a user pastes into it. It
    // shows text, as a tab does (here the table's name), so the process has set up its
    // fonts before the sheet opens, as the program has by then.
    QWidget window;
    QLabel title(QString::fromLatin1(kTable), &window);
    title.move(12, 12);
    if (timed) {
        window.resize(900, 700);
        window.show();
        co_await QCoro::sleepFor(std::chrono::milliseconds(20)); // its first paint
    }
    // Each edit saves the tab's draft, as typing does.
    QElapsedTimer editClock;
    editClock.start();
    for (int row = 0; row < edits; ++row) {
        model.setCellText(row, nameColumn, QStringLiteral("edited %1").arg(row + 1));
    }
    const double editsMs = double(editClock.nsecsElapsed()) / 1e6;
    if (model.changes().changedRowCount() != edits) {
        co_return fail("the edits were not all taken");
    }
    const std::shared_ptr<TableEditingAdapter> adapter = model.pendingEdits();

    if (!timed) {
        const auto built = adapter->reviewStatements();
        const auto* statements = std::get_if<QList<ChangeStatement>>(&built);
        if (!statements) {
            co_return fail("no statements");
        }
        const PendingTexts::ReviewText review = PendingTexts::reviewText(
            {}, *statements, {}, {}, false, adapter->transactionIndicator(),
            session->profile().engine().dialect());
        QFile file(scriptFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            co_return fail("cannot write the script");
        }
        file.write(review.text.toUtf8() + "\n");
        file.close();
        if (const QString snapshot = bench::variable("VELTO_BENCH_SNAPSHOT"); !snapshot.isEmpty()) {
            // The sheet as the timed runs open it, once its colours have come.
            window.resize(900, 700);
            window.show();
            ReviewChangesView* sheet = ReviewChangesView::present(adapter, {}, &window);
            co_await QCoro::sleepFor(std::chrono::milliseconds(500));
            sheet->grab().save(snapshot);
            sheet->reject();
        }
        session->disconnect();
        QCoreApplication::exit(0);
        co_return;
    }

    // From the edits on: the answers of their value checks (one per edit on PostgreSQL),
    // the review once they have all answered, as when a user opens it, and the commit.
    StallMeter meter;
    meter.start();
    QElapsedTimer checkClock;
    checkClock.start();
    if (!co_await bench::waitFor([&] { return model.runningChecks() == 0; })) {
        co_return fail("the value checks did not answer");
    }
    const double checksMs = double(checkClock.nsecsElapsed()) / 1e6;
    QElapsedTimer clock;
    clock.start();
    QFuture<void> committed;
    ReviewChangesView* sheet = ReviewChangesView::present(
        adapter, [&model, &committed] { committed = model.commit(); }, &window);
    // A big change set's text is built off the main thread: the review is open once its
    // Commit button (or its error) shows.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // the sheet's first paint
    co_await bench::waitFor([&] { return sheet->commitButton() || !sheet->errorText().isEmpty(); });
    const double reviewMs = double(clock.nsecsElapsed()) / 1e6;
    if (!sheet->commitButton()) {
        co_return fail(qPrintable(sheet->errorText()));
    }
    const qint64 commitStart = clock.nsecsElapsed();
    sheet->commitButton()->click();
    co_await committed;
    const double commitMs = double(clock.nsecsElapsed() - commitStart) / 1e6;
    const double totalMs = double(clock.nsecsElapsed()) / 1e6;
    // The page reloads after a commit; the stall counts until it has.
    co_await bench::waitFor([&] { return !model.hasLoadTask(); });
    meter.stop();
    const bool saved = model.changes().isEmpty() && !model.commitFailure();
    if (!saved) {
        std::fprintf(stderr, "ours: the commit failed: %s\n",
                     model.commitFailure() ? qPrintable(model.commitFailure()->message()) : "?");
    }
    std::printf("result: edits_ms %.3f\n", editsMs);
    std::printf("result: checks_ms %.3f\n", checksMs);
    std::printf("result: review_ms %.3f\n", reviewMs);
    std::printf("result: commit_ms %.3f\n", commitMs);
    std::printf("result: total_ms %.3f\n", totalMs);
    std::printf("result: longest_stall_ms %.3f\n", meter.longestMs());
    std::fflush(stdout);
    session->disconnect();
    QCoreApplication::exit(saved ? 0 : 3);
}

} // namespace

int main(int argc, char** argv) {
    const std::string engine = argc > 1 ? argv[1] : "";
    const std::string mode = argc > 2 ? argv[2] : "";
    if (argc < 4 || (engine != "pg" && engine != "mysql") ||
        (mode != "commit" && !(mode == "script" && argc > 4))) {
        std::fprintf(stderr, "usage: %s pg|mysql commit EDITS | script EDITS FILE\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int edits = std::atoi(argv[3]);
    const QString script = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    QTimer::singleShot(0, [&] { run(engine == "pg", mode == "commit", edits, script); });
    return app.exec();
}
