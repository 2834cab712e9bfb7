#pragma once

// Reads PostgreSQL's EXPLAIN (FORMAT JSON) output into the plan model. Stateless; any thread.

#include "VeltoCore/plans/PlanNode.h"

#include <QString>

#include <stdexcept>

namespace velto::ExplainParser {

/// The text is JSON but not EXPLAIN (FORMAT JSON) output.
struct ParseError : std::exception {
    const char* what() const noexcept override;
    /// "This isn’t EXPLAIN (FORMAT JSON) output."
    static QString message();
};

/// The text is not JSON at all (a text-format plan, truncated output), its top level is a
/// scalar, or it nests deeper than a plan ever does; carries the reader's own message.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The plan of the first object of `text`, with exclusive times computed. Throws ReadError
/// or ParseError; nothing is kept from a failed parse.
ExplainResult parse(const QString& text);

/// The same on UTF-8 bytes, for callers that hold the cell's bytes.
ExplainResult parse(const QByteArray& utf8);

} // namespace velto::ExplainParser
