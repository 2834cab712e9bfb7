#pragma once

#include "VeltoCore/connectionstrings/ConnectionStringError.h"
#include "VeltoCore/connectionstrings/ParsedConnection.h"

#include <QString>

#include <optional>
#include <vector>

namespace velto {

/// One key and value of a SQL Server setting text or of JDBC properties.
struct SettingPair {
    QString key;
    QString value;

    bool operator==(const SettingPair&) const = default;
};

/// Reading connection strings of every engine. Pure functions: no file, no name
/// lookup, no connection. Every failure is a ConnectionStringError; nothing partial is
/// returned.
namespace ConnectionString {

/// Pasted or imported text: URLs recognised by scheme in any letter case, SQL Server
/// setting texts, then libpq keyword texts. Throws ConnectionStringError.
ParsedConnection parse(const QString& text);

/// libpq keyword text ("host=… dbname='my db'"); always engine postgres.
/// Throws ConnectionStringError.
ParsedConnection parseKeyValues(const QString& text);

/// The common URL grammar; the text must contain "://" and its scheme is not looked at.
/// The engine stays postgres. Throws ConnectionStringError.
ParsedConnection parseURL(const QString& text);

/// Applies one libpq-style keyword (compared in lower case) and its value, unchanged.
/// Throws ConnectionStringError for a bad port or sslmode.
void applyKeyword(const QString& key, const QString& value, ParsedConnection& parsed);

/// Empty piece: no port. Otherwise a decimal integer (optional sign) from 1 to 65535,
/// else throws ConnectionStringError. The piece is not trimmed.
std::optional<int> parsePort(const QString& piece);

/// RFC 3986 percent-decoding of a whole piece into UTF-8 text; "+" stays a plus sign.
/// Throws ConnectionStringError naming the undecoded piece.
QString percentDecoded(const QString& piece);

/// sqlserver://, mssql:// and jdbc:sqlserver:// URLs (any letter case); engine mssql.
/// Throws ConnectionStringError through the URL grammar.
ParsedConnection parseSQLServerURL(const QString& text);

/// An ADO.NET or ODBC setting text, or nothing when the text is not one (no ";" or no
/// server key). Never throws.
std::optional<ParsedConnection> parseSQLServerText(const QString& text);

/// Semicolon-separated key=value pairs in order; quotes ('…', "…", and {…} when braces
/// is set) with the closing character doubled for itself. Never throws.
std::vector<SettingPair> settingPairs(const QString& text, bool braces);

/// Applies SQL Server settings in order (later pairs win) and then settles the TLS mode
/// from Encrypt and TrustServerCertificate. Unknown keys are ignored. Never throws.
void applySQLServerSettings(const std::vector<SettingPair>& pairs, ParsedConnection& parsed);

} // namespace ConnectionString
} // namespace velto
