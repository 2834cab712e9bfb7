#pragma once

// libpq is opened on the first connection, not at start: with its LDAP, GnuTLS and Kerberos
// chain it is a good part of the program's load time, and the first window needs none of it.
// Only the header's types are used at build time; every function comes from the opened
// library through one table, filled once.

#include "ClientCore/PGError.h"

#include <libpq-fe.h>

#include <QString>

#include <optional>

// Every libpq function the client calls. A function the opened file lacks makes it unusable.
#ifdef LIBPQ_HAS_CHUNK_MODE
#define VELTO_LIBPQ_CHUNK_FUNCTIONS(X) X(PQsetChunkedRowsMode)
#else
#define VELTO_LIBPQ_CHUNK_FUNCTIONS(X)
#endif
#define VELTO_LIBPQ_FUNCTIONS(X)                                                                   \
    X(PQbackendPID)                                                                                \
    X(PQcancel)                                                                                    \
    X(PQclear)                                                                                     \
    X(PQcmdStatus)                                                                                 \
    X(PQcmdTuples)                                                                                 \
    X(PQconnectPoll)                                                                               \
    X(PQconnectStartParams)                                                                        \
    X(PQconsumeInput)                                                                              \
    X(PQdb)                                                                                        \
    X(PQencryptPasswordConn)                                                                       \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQflush)                                                                                     \
    X(PQfmod)                                                                                      \
    X(PQfname)                                                                                     \
    X(PQfreeCancel)                                                                                \
    X(PQfreemem)                                                                                   \
    X(PQftable)                                                                                    \
    X(PQftablecol)                                                                                 \
    X(PQftype)                                                                                     \
    X(PQgetCancel)                                                                                 \
    X(PQgetCopyData)                                                                               \
    X(PQgetResult)                                                                                 \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQhost)                                                                                      \
    X(PQisBusy)                                                                                    \
    X(PQlibVersion)                                                                                \
    X(PQnfields)                                                                                   \
    X(PQnotifies)                                                                                  \
    X(PQntuples)                                                                                   \
    X(PQparameterStatus)                                                                           \
    X(PQport)                                                                                      \
    X(PQputCopyData)                                                                               \
    X(PQputCopyEnd)                                                                                \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQresultStatus)                                                                              \
    X(PQsendQuery)                                                                                 \
    X(PQsendQueryParams)                                                                           \
    X(PQserverVersion)                                                                             \
    X(PQsetNoticeReceiver)                                                                         \
    X(PQsetSingleRowMode)                                                                          \
    X(PQsetnonblocking)                                                                            \
    X(PQsocket)                                                                                    \
    X(PQsslAttribute)                                                                              \
    X(PQsslInUse)                                                                                  \
    X(PQstatus)                                                                                    \
    X(PQtransactionStatus)                                                                         \
    X(PQuser)                                                                                      \
    VELTO_LIBPQ_CHUNK_FUNCTIONS(X)

namespace velto::libpq {

/// The opened library's functions, under libpq's own names.
struct Library {
#define VELTO_LIBPQ_SLOT(name) decltype(&::name) name = nullptr;
    VELTO_LIBPQ_FUNCTIONS(VELTO_LIBPQ_SLOT)
#undef VELTO_LIBPQ_SLOT
};

/// The soname of the libpq the program was built against ("libpq.so.5").
const char* libraryFileName();

/// Opens the library on the first call (any thread; later calls wait for the first) and
/// returns its functions. Throws PGError `connectionFailed` with the reason when the file is
/// missing or is not a usable libpq, on this and every later call.
const Library& library();

/// libpq's version (PQlibVersion) once the library is open; never opens it.
std::optional<int> loadedVersion();

/// The failure opening `fileName` would give, without touching the program's own table;
/// nullopt when the file serves.
std::optional<PGError> libraryFailure(const char* fileName);

} // namespace velto::libpq

namespace velto {

/// Short for libpq::library(), for the client's many calls.
inline const libpq::Library& pq() {
    return libpq::library();
}

} // namespace velto
