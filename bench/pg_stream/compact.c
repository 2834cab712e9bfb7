/* The compact floor: libpq in single-row mode, every cell copied as it arrives into the least
 * form a viewer can keep: the bytes back to back, one end offset and one NULL mark per cell.
 * The storage is reserved for the expected rows up front (pages untouched stay unmapped), so
 * no copy doubles it, and nothing is freed before exit but each row's own PGresult. A plain
 * C program linking libpq alone; settings come from the PG* variables.
 *   bench_pg_stream_compact SELECT-TEXT ROWS */

#include <libpq-fe.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char* bytes;
    size_t used, capacity;
    uint32_t* ends;
    uint8_t* nulls;
    size_t cells, cellCapacity;
} Store;

static int grow(void** p, size_t* capacity, size_t need, size_t unit) {
    if (need <= *capacity) {
        return 1;
    }
    size_t next = *capacity ? *capacity * 2 : 4096;
    while (next < need) {
        next *= 2;
    }
    void* q = realloc(*p, next * unit);
    if (!q) {
        return 0;
    }
    *p = q;
    *capacity = next;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SELECT-TEXT ROWS\n", argv[0]);
        return 2;
    }
    const long expected = atol(argv[2]);
    PGconn* conn = PQconnectdb("");
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "compact: %s", PQerrorMessage(conn));
        return 1;
    }
    if (!PQsendQuery(conn, argv[1]) || !PQsetSingleRowMode(conn)) {
        fprintf(stderr, "compact: %s", PQerrorMessage(conn));
        return 1;
    }
    Store s = {0};
    s.capacity = (size_t)expected * 64;
    s.bytes = malloc(s.capacity ? s.capacity : 1);
    long rows = 0;
    int ok = 1;
    PGresult* r;
    while ((r = PQgetResult(conn)) != NULL) {
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_SINGLE_TUPLE) {
            const int columns = PQnfields(r);
            if (s.ends == NULL) {
                s.cellCapacity = (size_t)expected * (size_t)columns;
                s.ends = malloc((s.cellCapacity ? s.cellCapacity : 1) * sizeof *s.ends);
                s.nulls = malloc(s.cellCapacity ? s.cellCapacity : 1);
            }
            if (s.cells + (size_t)columns > s.cellCapacity) {
                size_t next = s.cellCapacity;
                if (!grow((void**)&s.ends, &next, s.cells + (size_t)columns, sizeof *s.ends) ||
                    !grow((void**)&s.nulls, &s.cellCapacity, next, 1)) {
                    return 1;
                }
            }
            for (int c = 0; c < columns; ++c) {
                const int isNull = PQgetisnull(r, 0, c);
                const size_t length = isNull ? 0 : (size_t)PQgetlength(r, 0, c);
                if (!grow((void**)&s.bytes, &s.capacity, s.used + length, 1)) {
                    return 1;
                }
                memcpy(s.bytes + s.used, PQgetvalue(r, 0, c), length);
                s.used += length;
                s.nulls[s.cells] = (uint8_t)isNull;
                s.ends[s.cells++] = (uint32_t)s.used;
            }
            ++rows;
        } else if (status != PGRES_TUPLES_OK) {
            fprintf(stderr, "compact: %s", PQresultErrorMessage(r));
            ok = 0;
        }
        PQclear(r);
    }
    PQfinish(conn);
    return ok && rows == expected ? 0 : 1;
}
