#pragma once

// The ROWS-row, 5-column table the PostgreSQL benchmarks stream (id int, name text, amount
// numeric, at timestamptz, flag bool), made through libpq's PG* settings when it is missing
// or has another row count. For drivers that link libpq; no Qt.

#include <libpq-fe.h>

#include <cstdio>
#include <string>

namespace bench {

inline std::string postgresBenchTable(long long rows) {
    return "velto_bench_stream_" + std::to_string(rows);
}

inline bool preparePostgresBenchTable(long long rows) {
    PGconn* c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return false;
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    bool ok = true;
    auto exec = [&](const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        const bool fine =
            PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        std::string first = fine && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        if (!fine) {
            std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
            ok = false;
        }
        PQclear(r);
        return first;
    };
    const std::string t = postgresBenchTable(rows);
    exec("CREATE TABLE IF NOT EXISTS " + t +
         " (id int, name text, amount numeric, at timestamptz, flag bool)");
    if (exec("SELECT count(*) FROM " + t) != std::to_string(rows)) {
        exec("TRUNCATE " + t);
        exec("INSERT INTO " + t +
             " SELECT g, 'name ' || g, (g * 1.25)::numeric(12,2), "
             "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second', g % 2 = 0 "
             "FROM generate_series(1, " +
             std::to_string(rows) + ") g");
        exec("VACUUM ANALYZE " + t);
    }
    PQfinish(c);
    return ok;
}

} // namespace bench
