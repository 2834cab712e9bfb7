#pragma once

namespace velto {

/// The dialect by which text is lexed, split, quoted and built.
enum class SQLDialect { postgres, sqlite, mysql, mongodb, mssql, redis };

/// What a MySQL or MariaDB session's sql_mode changes in how its text reads, as the server
/// last reported it. Every other dialect ignores it.
struct SQLModes {
    /// NO_BACKSLASH_ESCAPES: a backslash in a quoted string is a character of its own.
    bool noBackslashEscapes = false;
    /// ANSI_QUOTES: "…" quotes a name, not a string.
    bool ansiQuotes = false;

    friend bool operator==(const SQLModes&, const SQLModes&) = default;
};

} // namespace velto
