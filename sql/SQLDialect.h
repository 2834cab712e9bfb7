#pragma once

namespace velto {

/// The dialect by which text is lexed, split, quoted and built.
enum class SQLDialect { postgres, sqlite, mysql, mongodb, mssql, redis };

/// What a session's settings change in how its text reads, as the server last reported them:
/// a MySQL or MariaDB session's sql_mode and version, a PostgreSQL session's
/// standard_conforming_strings. Each dialect reads only its own.
struct SQLModes {
    /// NO_BACKSLASH_ESCAPES: a backslash in a quoted string is a character of its own.
    bool noBackslashEscapes = false;
    /// ANSI_QUOTES: "…" quotes a name, not a string.
    bool ansiQuotes = false;
    /// The MySQL or MariaDB server's version as executable comments write it (10.11.6 is
    /// 101106); 0 when unknown, and then every executable comment is read as code.
    int serverVersion = 0;
    /// The server is MariaDB: it runs /*M!…*/ and skips /*!…*/ of MySQL 5.7 and later, where a
    /// MySQL server reads /*M!…*/ as a comment.
    bool mariadb = false;
    /// PostgreSQL's standard_conforming_strings: off, a backslash escapes in '…' too.
    bool standardConformingStrings = true;

    friend bool operator==(const SQLModes&, const SQLModes&) = default;
};

} // namespace velto
