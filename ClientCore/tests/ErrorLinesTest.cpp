// How an error's code and detail read per engine: Redis errors read "SQLSTATE ERR … Detail:
// Redis error ERR" before, SQL words on an engine that has none.

#include "ClientCore/ErrorLines.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {
// Builds a server error straight from its parts, so a row can pair any code with any detail.
// Passing std::nullopt would leave that field unset.
PGError error(const char* message, std::optional<QString> code, std::optional<QString> detail) {
    PGError e(PGError::Kind::server, QString::fromUtf8(message));
    e.sqlState = std::move(code);
    e.detail = std::move(detail);
    return e;
}
} // namespace

TEST(ErrorLines, EngineCodesAreNotCalledSQLSTATE) {
    struct Row {
        const char* name;
        PGError error;
        const char* description;
        // Serves as the expected hasEngineCode() answer and also decides which labels lines() may
        // use.
        bool engineCode;
    };
    // With code ERR the detail "Redis error ERR" is left out of the description, while the
    // WRONGTYPE one is kept. The last row has "error ERR" inside a longer sentence, which must not
    // count as an engine's own detail, so it still reads as SQLSTATE.
    const Row rows[] = {
        {"redis with a code",
         error("Operation against a key", "WRONGTYPE", "Redis error WRONGTYPE"),
         "Operation against a key\nRedis error WRONGTYPE", true},
        {"redis generic", error("unknown command", "ERR", "Redis error ERR"), "unknown command",
         true},
        {"mongodb", error("E11000 duplicate key", "11000", "MongoDB error 11000 (DuplicateKey)"),
         "E11000 duplicate key\nMongoDB error 11000 (DuplicateKey)", true},
        {"mysql keeps its SQLSTATE", error("Duplicate entry", "23000", "MySQL error 1062"),
         "Duplicate entry (SQLSTATE 23000)\nDETAIL: MySQL error 1062", false},
        {"postgres", error("duplicate key", "23505", "Key (id)=(1) already exists."),
         "duplicate key (SQLSTATE 23505)\nDETAIL: Key (id)=(1) already exists.", false},
        {"a detail that only mentions the word",
         error("refused", "ERR", "Some reason error ERR shown"),
         "refused (SQLSTATE ERR)\nDETAIL: Some reason error ERR shown", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ErrorLines::hasEngineCode(row.error), row.engineCode);
        EXPECT_EQ(row.error.description(), QString::fromUtf8(row.description));
        for (const ErrorLines::Line& line : ErrorLines::lines(row.error)) {
            // With an engine code neither label may appear. Without one, each line must carry one
            // of the two, so a third label fails too.
            EXPECT_EQ(line.label == u"SQLSTATE" || line.label == u"Detail", !row.engineCode);
        }
    }
}
