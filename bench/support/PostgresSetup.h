#pragma once

// What the PostgreSQL drivers set their databases up with: a connection through libpq's PG*
// settings and statements whose failures are printed. For drivers that link libpq; no Qt.

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

/// Runs `sql` (one statement or several) and gives the first cell of the last result, "" when
/// there is none. A failure prints the statement's start and the server's message and, when
/// `ok` is given, clears it.
inline std::string scalar(PGconn* c, const std::string& sql, bool* ok = nullptr) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool fine = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    std::string first = fine && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    if (!fine) {
        std::fprintf(stderr, "%.80s: %s", sql.c_str(), PQresultErrorMessage(r));
        if (ok) {
            *ok = false;
        }
    }
    PQclear(r);
    return first;
}

/// Runs `sql`; false, printed, when it fails.
inline bool exec(PGconn* c, const std::string& sql) {
    bool ok = true;
    scalar(c, sql, &ok);
    return ok;
}

/// Connects to `database` with the PG* settings, as `user` when one is given; what is not given
/// comes from the environment. Notices are dropped. None, printed, when it fails.
inline PGconn* connectTo(const std::string& database, const std::string& user = {},
                         const std::string& password = {},
                         const std::string& applicationName = {}) {
    std::vector<const char*> keys{"dbname"};
    std::vector<const char*> values{database.c_str()};
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
    };
    add("user", user);
    add("password", password);
    add("application_name", applicationName);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // A database name alone may be a connection string; with a user it is only a name.
    PGconn* c = PQconnectdbParams(keys.data(), values.data(), user.empty() ? 1 : 0);
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    return c;
}

} // namespace bench
