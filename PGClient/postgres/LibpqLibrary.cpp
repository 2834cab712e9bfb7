#include "PGClient/postgres/LibpqLibrary.h"

#include "PGClient/common/LibraryOnFirstUse.h"

namespace velto::libpq {

namespace {

PGError unusable(const char* fileName, const LibraryFailure& failure) {
    return PGError(PGError::Kind::connectionFailed,
                   failure.message(QStringLiteral("PostgreSQL client library"), fileName));
}

std::optional<LibraryFailure> open(const char* fileName, Library& lib) {
    return openLibrary(fileName, lib, [](Library& table, auto& bind) {
#define VELTO_LIBPQ_BIND(name) bind(table.name, #name);
        VELTO_LIBPQ_FUNCTIONS(VELTO_LIBPQ_BIND)
#undef VELTO_LIBPQ_BIND
    });
}

LibraryOnFirstUse<Library>& program() {
    static LibraryOnFirstUse<Library> lib(VELTO_LIBPQ_FILE_NAME, &open);
    return lib;
}

} // namespace

const char* libraryFileName() {
    return VELTO_LIBPQ_FILE_NAME;
}

const Library& library() {
    std::optional<LibraryFailure> failure;
    if (const Library* lib = program().get(&failure)) {
        return *lib;
    }
    throw unusable(libraryFileName(), *failure);
}

std::optional<int> loadedVersion() {
    if (const Library* lib = program().loaded()) {
        return lib->PQlibVersion();
    }
    return std::nullopt;
}

std::optional<PGError> libraryFailure(const char* fileName) {
    Library lib;
    if (const auto failure = open(fileName, lib)) {
        return unusable(fileName, *failure);
    }
    return std::nullopt;
}

} // namespace velto::libpq
