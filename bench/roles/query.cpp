// Ours for the query, as a process of its own: a real DatabaseSession connects to PGDATABASE
// (PG* variables), waits for its catalog load to end so nothing else runs beside the query,
// then reads one role's privileges once through its role runner, as the roles tab does.
//   run OID ROWS   reports `result: key value` lines: connect_ms (to a loaded catalog),
//                  privileges_ms (the call: the query, its rows and their parsing), rows;
//                  fails when fewer than ROWS privileges arrive;
//   text OID       prints the privileges query with OID in place of its parameter, for psql.

#include "VeltoCore/roles/RoleLoader.h"
#include "VeltoCore/session/DatabaseSession.h"

#include "SessionBench.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velto;

namespace {

int run(quint32 oid, long long rows) {
    ConnectionProfile profile = bench::postgresProfile();
    profile.name = QStringLiteral("Roles bench");
    auto session = bench::makeSession(profile, bench::variable("PGPASSWORD"));
    QElapsedTimer clock;
    clock.start();
    session->connect();
    while (clock.elapsed() < 300000) {
        if (session->state().kind == DatabaseSession::State::Kind::failed) {
            std::fprintf(stderr, "query: connect failed: %s\n",
                         qUtf8Printable(session->state().error->message));
            return 1;
        }
        if (session->catalogError()) {
            std::fprintf(stderr, "query: %s\n", qUtf8Printable(*session->catalogError()));
            return 1;
        }
        if (session->state().kind == DatabaseSession::State::Kind::connected &&
            session->catalog() && session->catalog()->detailsLoaded &&
            !session->isLoadingCatalog()) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double connected = clock.nsecsElapsed() / 1e6;
    QList<RolePrivilege> privileges;
    QElapsedTimer call;
    call.start();
    try {
        privileges = QCoro::waitFor(RoleLoader::privileges(oid, RoleRunner::of(session).read));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "query: %s\n", error.what());
        return 1;
    }
    const double took = call.nsecsElapsed() / 1e6;
    if (privileges.size() < rows) {
        std::fprintf(stderr, "query: %lld privileges, expected at least %lld\n",
                     qlonglong(privileges.size()), rows);
        return 1;
    }
    std::printf("result: connect_ms %.3f\nresult: privileges_ms %.3f\nresult: rows %lld\n",
                connected, took, qlonglong(privileges.size()));
    std::fflush(stdout);
    session->disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "text" && argc > 2) {
        QString text = RolePrivilege::listQueryText();
        text.replace(QStringLiteral("$1::oid"), QString::fromLatin1(argv[2]) + "::oid");
        std::printf("%s\n", qUtf8Printable(text));
        return 0;
    }
    if (mode != "run" || argc < 4) {
        std::fprintf(stderr, "usage: %s run OID ROWS | text OID\n", argv[0]);
        return 2;
    }
    const quint32 oid = quint32(std::strtoul(argv[2], nullptr, 10));
    const long long rows = std::atoll(argv[3]);
    QCoreApplication app(argc, argv);
    return run(oid, rows);
}
