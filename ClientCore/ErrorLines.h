#pragma once

// How an error's code, detail and hint read in the engine's own words. Redis and MongoDB
// keep their own error code in PGError::sqlState and name it in the detail ("Redis error
// WRONGTYPE"): calling that an SQLSTATE would put SQL words on an engine that has none.

#include "ClientCore/PGError.h"

#include <QList>
#include <QString>

#include <utility>

namespace velto::ErrorLines {

/// `sqlState` holds the engine's own code, not an SQLSTATE: the detail is
/// "<product> error <code>", optionally followed by more words.
bool hasEngineCode(const PGError& error);

/// One line under an error's message: its label ("Detail", "SQLSTATE", "Hint"), empty
/// where the value says what it is.
struct Line {
    QString label;
    QString value;
};

/// The lines an error view shows under the message, in this order: detail, code, hint.
/// An engine code is shown through the detail that names it, without the word SQLSTATE;
/// Redis's generic "ERR" says nothing and is left out.
QList<Line> lines(const PGError& error);

} // namespace velto::ErrorLines
