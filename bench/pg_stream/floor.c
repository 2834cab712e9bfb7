/* The floor: one PQexec of the whole result into libpq's own memory, in a plain C program
 * that links libpq alone. Connection settings come from the PG* environment variables the
 * driver sets for every variant. Exits 0 when the row count is the expected one.
 *
 * The result is never cleared: freeing a million rows makes glibc give the heap back page by
 * page (tens of thousands of brk calls) just before exit, a cost the floor must not carry. */

#include <libpq-fe.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SELECT-TEXT ROWS\n", argv[0]);
        return 2;
    }
    PGconn* conn = PQconnectdb("");
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "floor: %s", PQerrorMessage(conn));
        return 1;
    }
    PGresult* result = PQexec(conn, argv[1]);
    const int ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok) {
        fprintf(stderr, "floor: %s", PQresultErrorMessage(result));
    }
    const long rows = ok ? (long)PQntuples(result) : -1;
    PQfinish(conn);
    return rows == atol(argv[2]) ? 0 : 1;
}
