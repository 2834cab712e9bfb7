#pragma once

// MongoShell: the statements of a MongoDB query tab (use, show, db.… expressions with
// their cursor chains) turned into requests. Pure and deterministic, apart from the _id
// values generated for inserted documents; nothing here talks to a server.

#include "MongoClient/shell/MongoRequest.h"
#include "MongoClient/shell/ShellParseError.h"

#include <QString>

#include <vector>

namespace velto::MongoShell {

struct Statement {
    MongoRequest request;
    /// UTF-16 offsets [start, end) from the statement's first token to the end of its
    /// last; surrounding whitespace and comments are outside.
    qsizetype start = 0;
    qsizetype end = 0;

    bool operator==(const Statement&) const = default;
};

/// The statements of a script, in order. Integers past 32 bits become doubles. Stops at
/// the first error (throws ParseError with its UTF-16 position); no partial list.
/// A `use` makes later requests without a database of their own carry its name.
std::vector<Statement> parse(const QString& text);

} // namespace velto::MongoShell

namespace velto {
size_t qHash(const MongoShell::Statement& statement, size_t seed = 0);
} // namespace velto
