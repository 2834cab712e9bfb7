#pragma once

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QStringView>

#include <optional>

namespace velto {

/// What the server runs of an executable comment token (/*!…*/, /*M!…*/, as SQLLexer makes them
/// in the mysql dialect): the range of the text it holds, after its marker and its version (five
/// digits, or six), before its */. None when the server reads it as a comment: its version is
/// above `modes.serverVersion`, it is /*M!…*/ on a MySQL server, or on MariaDB a /*!…*/ whose
/// version is MySQL 5.7's or later's (50700 to 99999). With no version known (0) every one runs.
std::optional<TextRange> executableText(QStringView text, const Token& t, SQLModes modes);

} // namespace velto
