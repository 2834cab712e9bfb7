// The floor: RowFormatter alone. Reads SELECT-TEXT with libpq (not timed), turns every cell
// into the formatter's cell (timed as cells_ms) and formats the rows as CSV with a header
// (timed as format_ms). Usage: bench_result_copy_floor SELECT-TEXT ROWS. PG* variables.

#include "VeltoCore/rowformats/RowFormatter.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace velto;

// The query and the column list come before the first clock reading, so server and network time
// stay out of both figures. The two timed spans share the reading between them, which leaves no
// gap.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SELECT-TEXT ROWS\n", argv[0]);
        return 2;
    }
    // An empty connection string makes libpq take its settings from the PG* environment variables
    // and its defaults.
    PGconn* c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "floor: %s", PQerrorMessage(c));
        return 1;
    }
    PGresult* r = PQexec(c, argv[1]);
    // A result with a different row count ends the process with status 1, so a timing is printed
    // only for exactly ROWS rows.
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != std::atoi(argv[2])) {
        std::fprintf(stderr, "floor: %s", PQresultErrorMessage(r));
        return 1;
    }
    const int rows = PQntuples(r), columns = PQnfields(r);
    QList<ExportColumn> exported;
    for (int col = 0; col < columns; ++col) {
        exported.append({QString::fromUtf8(PQfname(r, col)), ValueKind::text});
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    RowFormatter::Rows cells;
    cells.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QList<RowFormatter::Cell> line;
        line.reserve(columns);
        for (int col = 0; col < columns; ++col) {
            // libpq returns an empty string for a NULL value too, so only this test keeps NULL
            // apart from empty text.
            if (PQgetisnull(r, row, col)) {
                line.append(std::nullopt);
            } else {
                line.append(QString::fromUtf8(PQgetvalue(r, row, col), PQgetlength(r, row, col)));
            }
        }
        cells.append(std::move(line));
    }
    const auto built = Clock::now();
    const QString text = RowFormatter::format(CopyFormat::csv, exported, cells, true);
    const auto end = Clock::now();
    std::printf("result: cells_ms %.3f\n",
                std::chrono::duration<double, std::milli>(built - start).count());
    std::printf("result: format_ms %.3f\n",
                std::chrono::duration<double, std::milli>(end - built).count());
    // This counts UTF-16 units, not bytes, the same unit as the copy's own count, so the parent
    // process can compare the two.
    std::printf("result: chars %lld\n", (long long)text.size());
    std::fflush(stdout);
    PQclear(r);
    PQfinish(c);
    return 0;
}
