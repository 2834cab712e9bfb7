/*
 * Answers whether a word is a keyword of an SQL dialect or an argument word of Redis, and which
 * PostgreSQL category it has. The word arrays feed two kinds of lookup: Qt sets and hashes, each
 * built on the first call of its accessor, and the compact AsciiTables of FastTables, built
 * together. A plain ASCII word is folded into a stack buffer and looked up in an AsciiTable
 * without creating a QString, while a word with other characters is folded by QString and looked
 * up in the Qt containers. Both must give the same answer, so they are filled from the same
 * arrays. The case of an array has to match the folding of its lookup: lower for the PostgreSQL
 * and display lists, upper for the others.
 */
#include "sql/Keywords.h"

#include "sql/detail/KeywordIndex.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velto {
namespace {

// The word lists, in the order each table is filled.
constexpr const char* const k_unreserved[] = {
    "abort",       "absent",       "absolute",    "access",
    "action",      "add",          "admin",       "after",
    "aggregate",   "also",         "alter",       "always",
    "asensitive",  "assertion",    "assignment",  "at",
    "atomic",      "attach",       "attribute",   "backward",
    "before",      "begin",        "breadth",     "by",
    "cache",       "call",         "called",      "cascade",
    "cascaded",    "catalog",      "chain",       "characteristics",
    "checkpoint",  "class",        "close",       "cluster",
    "columns",     "comment",      "comments",    "commit",
    "committed",   "compression",  "conditional", "configuration",
    "conflict",    "connection",   "constraints", "content",
    "continue",    "conversion",   "copy",        "cost",
    "csv",         "cube",         "current",     "cursor",
    "cycle",       "data",         "database",    "day",
    "deallocate",  "declare",      "defaults",    "deferred",
    "definer",     "delete",       "delimiter",   "delimiters",
    "depends",     "depth",        "detach",      "dictionary",
    "disable",     "discard",      "document",    "domain",
    "double",      "drop",         "each",        "empty",
    "enable",      "encoding",     "encrypted",   "enforced",
    "enum",        "error",        "escape",      "event",
    "exclude",     "excluding",    "exclusive",   "execute",
    "explain",     "expression",   "extension",   "external",
    "family",      "filter",       "finalize",    "first",
    "following",   "force",        "format",      "forward",
    "function",    "functions",    "generated",   "global",
    "granted",     "groups",       "handler",     "header",
    "hold",        "hour",         "identity",    "if",
    "ignore",      "immediate",    "immutable",   "implicit",
    "import",      "include",      "including",   "increment",
    "indent",      "index",        "indexes",     "inherit",
    "inherits",    "inline",       "input",       "insensitive",
    "insert",      "instead",      "invoker",     "isolation",
    "keep",        "key",          "keys",        "label",
    "language",    "large",        "last",        "leakproof",
    "level",       "listen",       "load",        "local",
    "location",    "lock",         "locked",      "logged",
    "mapping",     "match",        "matched",     "materialized",
    "maxvalue",    "merge",        "method",      "minute",
    "minvalue",    "mode",         "month",       "move",
    "name",        "names",        "nested",      "new",
    "next",        "nfc",          "nfd",         "nfkc",
    "nfkd",        "no",           "normalized",  "nothing",
    "notify",      "nowait",       "nulls",       "object",
    "objects",     "of",           "off",         "oids",
    "old",         "omit",         "operator",    "option",
    "options",     "ordinality",   "others",      "over",
    "overriding",  "owned",        "owner",       "parallel",
    "parameter",   "parser",       "partial",     "partition",
    "passing",     "password",     "path",        "period",
    "plan",        "plans",        "policy",      "preceding",
    "prepare",     "prepared",     "preserve",    "prior",
    "privileges",  "procedural",   "procedure",   "procedures",
    "program",     "publication",  "quote",       "quotes",
    "range",       "read",         "reassign",    "recursive",
    "ref",         "referencing",  "refresh",     "reindex",
    "relative",    "release",      "rename",      "repeatable",
    "replace",     "replica",      "reset",       "restart",
    "restrict",    "return",       "returns",     "revoke",
    "role",        "rollback",     "rollup",      "routine",
    "routines",    "rows",         "rule",        "savepoint",
    "scalar",      "schema",       "schemas",     "scroll",
    "search",      "second",       "security",    "sequence",
    "sequences",   "serializable", "server",      "session",
    "set",         "sets",         "share",       "show",
    "simple",      "skip",         "snapshot",    "source",
    "sql",         "stable",       "standalone",  "start",
    "statement",   "statistics",   "stdin",       "stdout",
    "storage",     "stored",       "strict",      "string",
    "strip",       "subscription", "support",     "sysid",
    "system",      "tables",       "tablespace",  "target",
    "temp",        "template",     "temporary",   "text",
    "ties",        "transaction",  "transform",   "trigger",
    "truncate",    "trusted",      "type",        "types",
    "uescape",     "unbounded",    "uncommitted", "unconditional",
    "unencrypted", "unknown",      "unlisten",    "unlogged",
    "until",       "update",       "vacuum",      "valid",
    "validate",    "validator",    "value",       "varying",
    "version",     "view",         "views",       "virtual",
    "volatile",    "whitespace",   "within",      "without",
    "work",        "wrapper",      "write",       "xml",
    "year",        "yes",          "zone",
};

// A word belongs in just one of the four PostgreSQL lists, since the list it stands in decides its
// category. These words count for isPostgresKeyword(), but display() doesn't take in this list, so
// "integer" is not a keyword to isKeyword() in the postgres dialect.
constexpr const char* const k_columnName[] = {
    "between",       "bigint",         "bit",           "boolean",        "char",
    "character",     "coalesce",       "dec",           "decimal",        "exists",
    "extract",       "float",          "greatest",      "grouping",       "inout",
    "int",           "integer",        "interval",      "json",           "json_array",
    "json_arrayagg", "json_exists",    "json_object",   "json_objectagg", "json_query",
    "json_scalar",   "json_serialize", "json_table",    "json_value",     "least",
    "merge_action",  "national",       "nchar",         "none",           "normalize",
    "nullif",        "numeric",        "out",           "overlay",        "position",
    "precision",     "real",           "row",           "setof",          "smallint",
    "substring",     "time",           "timestamp",     "treat",          "trim",
    "values",        "varchar",        "xmlattributes", "xmlconcat",      "xmlelement",
    "xmlexists",     "xmlforest",      "xmlnamespaces", "xmlparse",       "xmlpi",
    "xmlroot",       "xmlserialize",   "xmltable",
};

// Besides giving its words their category, this list goes whole into display(), as k_reserved
// does. A word added here therefore also changes isKeyword() for the SQL dialects.
constexpr const char* const k_typeOrFunctionName[] = {
    "authorization", "binary", "collation", "concurrently", "cross",   "current_schema",
    "freeze",        "full",   "ilike",     "inner",        "is",      "isnull",
    "join",          "left",   "like",      "natural",      "notnull", "outer",
    "overlaps",      "right",  "similar",   "tablesample",  "verbose",
};

// Added last when the tables are filled. Both "analyse" and "analyze" are listed, because lookups
// compare whole words and know nothing of spelling variants.
constexpr const char* const k_reserved[] = {
    "all",          "analyse",
    "analyze",      "and",
    "any",          "array",
    "as",           "asc",
    "asymmetric",   "both",
    "case",         "cast",
    "check",        "collate",
    "column",       "constraint",
    "create",       "current_catalog",
    "current_date", "current_role",
    "current_time", "current_timestamp",
    "current_user", "default",
    "deferrable",   "desc",
    "distinct",     "do",
    "else",         "end",
    "except",       "false",
    "fetch",        "for",
    "foreign",      "from",
    "grant",        "group",
    "having",       "in",
    "initially",    "intersect",
    "into",         "lateral",
    "leading",      "limit",
    "localtime",    "localtimestamp",
    "not",          "null",
    "offset",       "on",
    "only",         "or",
    "order",        "placing",
    "primary",      "references",
    "returning",    "select",
    "session_user", "some",
    "symmetric",    "system_user",
    "table",        "then",
    "to",           "trailing",
    "true",         "union",
    "unique",       "user",
    "using",        "variadic",
    "when",         "where",
    "window",       "with",
};

// Upper case, and reached through sqlite() alone. isDialectKeyword() and isKeyword() don't consult
// it, so a word added here changes neither of them.
constexpr const char* const k_sqlite[] = {
    "ABORT",
    "ACTION",
    "ADD",
    "AFTER",
    "ALL",
    "ALTER",
    "ALWAYS",
    "ANALYZE",
    "AND",
    "AS",
    "ASC",
    "ATTACH",
    "AUTOINCREMENT",
    "BEFORE",
    "BEGIN",
    "BETWEEN",
    "BY",
    "CASCADE",
    "CASE",
    "CAST",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "CONFLICT",
    "CONSTRAINT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "DATABASE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DETACH",
    "DISTINCT",
    "DO",
    "DROP",
    "EACH",
    "ELSE",
    "END",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXCLUSIVE",
    "EXISTS",
    "EXPLAIN",
    "FAIL",
    "FILTER",
    "FIRST",
    "FOLLOWING",
    "FOR",
    "FOREIGN",
    "FROM",
    "FULL",
    "GENERATED",
    "GLOB",
    "GROUP",
    "GROUPS",
    "HAVING",
    "IF",
    "IGNORE",
    "IMMEDIATE",
    "IN",
    "INDEX",
    "INDEXED",
    "INITIALLY",
    "INNER",
    "INSERT",
    "INSTEAD",
    "INTERSECT",
    "INTO",
    "IS",
    "ISNULL",
    "JOIN",
    "KEY",
    "LAST",
    "LEFT",
    "LIKE",
    "LIMIT",
    "MATCH",
    "MATERIALIZED",
    "NATURAL",
    "NO",
    "NOT",
    "NOTHING",
    "NOTNULL",
    "NULL",
    "NULLS",
    "OF",
    "OFFSET",
    "ON",
    "OR",
    "ORDER",
    "OTHERS",
    "OUTER",
    "OVER",
    "PARTITION",
    "PLAN",
    "PRAGMA",
    "PRECEDING",
    "PRIMARY",
    "QUERY",
    "RAISE",
    "RANGE",
    "RECURSIVE",
    "REFERENCES",
    "REGEXP",
    "REINDEX",
    "RELEASE",
    "RENAME",
    "REPLACE",
    "RESTRICT",
    "RETURNING",
    "RIGHT",
    "ROLLBACK",
    "ROW",
    "ROWS",
    "SAVEPOINT",
    "SELECT",
    "SET",
    "TABLE",
    "TEMP",
    "TEMPORARY",
    "THEN",
    "TIES",
    "TO",
    "TRANSACTION",
    "TRIGGER",
    "UNBOUNDED",
    "UNION",
    "UNIQUE",
    "UPDATE",
    "USING",
    "VACUUM",
    "VALUES",
    "VIEW",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHOUT",
};

// Upper case like the SQLite list, and handed out by mysqlReserved() without any folding of the
// word asked for.
constexpr const char* const k_mysqlReserved[] = {
    "ACCESSIBLE",
    "ADD",
    "ALL",
    "ALTER",
    "ANALYZE",
    "AND",
    "AS",
    "ASC",
    "ASENSITIVE",
    "BEFORE",
    "BETWEEN",
    "BIGINT",
    "BINARY",
    "BLOB",
    "BOTH",
    "BY",
    "CALL",
    "CASCADE",
    "CASE",
    "CHANGE",
    "CHAR",
    "CHARACTER",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "CONDITION",
    "CONSTRAINT",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CUBE",
    "CUME_DIST",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASE",
    "DATABASES",
    "DAY_HOUR",
    "DAY_MICROSECOND",
    "DAY_MINUTE",
    "DAY_SECOND",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DELAYED",
    "DELETE",
    "DENSE_RANK",
    "DESC",
    "DESCRIBE",
    "DETERMINISTIC",
    "DISTINCT",
    "DISTINCTROW",
    "DIV",
    "DOUBLE",
    "DROP",
    "DUAL",
    "EACH",
    "ELSE",
    "ELSEIF",
    "EMPTY",
    "ENCLOSED",
    "ESCAPED",
    "EXCEPT",
    "EXISTS",
    "EXIT",
    "EXPLAIN",
    "FALSE",
    "FETCH",
    "FIRST_VALUE",
    "FLOAT",
    "FLOAT4",
    "FLOAT8",
    "FOR",
    "FORCE",
    "FOREIGN",
    "FROM",
    "FULLTEXT",
    "FUNCTION",
    "GENERATED",
    "GET",
    "GRANT",
    "GROUP",
    "GROUPING",
    "GROUPS",
    "HAVING",
    "HIGH_PRIORITY",
    "HOUR_MICROSECOND",
    "HOUR_MINUTE",
    "HOUR_SECOND",
    "IF",
    "IGNORE",
    "IN",
    "INDEX",
    "INFILE",
    "INNER",
    "INOUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INT1",
    "INT2",
    "INT3",
    "INT4",
    "INT8",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IO_AFTER_GTIDS",
    "IO_BEFORE_GTIDS",
    "IS",
    "ITERATE",
    "JOIN",
    "JSON_TABLE",
    "KEY",
    "KEYS",
    "KILL",
    "LAG",
    "LAST_VALUE",
    "LATERAL",
    "LEAD",
    "LEADING",
    "LEAVE",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LINEAR",
    "LINES",
    "LOAD",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOCK",
    "LONG",
    "LONGBLOB",
    "LONGTEXT",
    "LOOP",
    "LOW_PRIORITY",
    "MASTER_SSL_VERIFY_SERVER_CERT",
    "MATCH",
    "MAXVALUE",
    "MEDIUMBLOB",
    "MEDIUMINT",
    "MEDIUMTEXT",
    "MIDDLEINT",
    "MINUTE_MICROSECOND",
    "MINUTE_SECOND",
    "MOD",
    "MODIFIES",
    "NATURAL",
    "NOT",
    "NO_WRITE_TO_BINLOG",
    "NTH_VALUE",
    "NTILE",
    "NULL",
    "NUMERIC",
    "OF",
    "OFFSET",
    "ON",
    "OPTIMIZE",
    "OPTIMIZER_COSTS",
    "OPTION",
    "OPTIONALLY",
    "OR",
    "ORDER",
    "OUT",
    "OUTER",
    "OUTFILE",
    "OVER",
    "PARTITION",
    "PERCENT_RANK",
    "PRECISION",
    "PRIMARY",
    "PROCEDURE",
    "PURGE",
    "RANGE",
    "RANK",
    "READ",
    "READS",
    "READ_WRITE",
    "REAL",
    "RECURSIVE",
    "REFERENCES",
    "REGEXP",
    "RELEASE",
    "RENAME",
    "REPEAT",
    "REPLACE",
    "REQUIRE",
    "RESIGNAL",
    "RESTRICT",
    "RETURN",
    "RETURNING",
    "REVOKE",
    "RIGHT",
    "RLIKE",
    "ROW",
    "ROWS",
    "ROW_NUMBER",
    "SCHEMA",
    "SCHEMAS",
    "SECOND_MICROSECOND",
    "SELECT",
    "SENSITIVE",
    "SEPARATOR",
    "SET",
    "SHOW",
    "SIGNAL",
    "SMALLINT",
    "SPATIAL",
    "SPECIFIC",
    "SQL",
    "SQLEXCEPTION",
    "SQLSTATE",
    "SQLWARNING",
    "SQL_BIG_RESULT",
    "SQL_CALC_FOUND_ROWS",
    "SQL_SMALL_RESULT",
    "SSL",
    "STARTING",
    "STORED",
    "STRAIGHT_JOIN",
    "SYSTEM",
    "TABLE",
    "TERMINATED",
    "THEN",
    "TINYBLOB",
    "TINYINT",
    "TINYTEXT",
    "TO",
    "TRAILING",
    "TRIGGER",
    "TRUE",
    "UNDO",
    "UNION",
    "UNIQUE",
    "UNLOCK",
    "UNSIGNED",
    "UPDATE",
    "USAGE",
    "USE",
    "USING",
    "UTC_DATE",
    "UTC_TIME",
    "UTC_TIMESTAMP",
    "VALUES",
    "VARBINARY",
    "VARCHAR",
    "VARCHARACTER",
    "VARYING",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WHILE",
    "WINDOW",
    "WITH",
    "WRITE",
    "XOR",
    "YEAR_MONTH",
    "ZEROFILL",
};

// Goes into both the tsqlReserved() set and the fast T-SQL table. The entries must be upper case
// and ASCII, because isTSQLKeyword() folds a word to upper case before it compares.
constexpr const char* const k_tsqlReserved[] = {
    "ADD",
    "ALL",
    "ALTER",
    "AND",
    "ANY",
    "AS",
    "ASC",
    "AUTHORIZATION",
    "BACKUP",
    "BEGIN",
    "BETWEEN",
    "BREAK",
    "BROWSE",
    "BULK",
    "BY",
    "CASCADE",
    "CASE",
    "CHECK",
    "CHECKPOINT",
    "CLOSE",
    "CLUSTERED",
    "COALESCE",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "COMPUTE",
    "CONSTRAINT",
    "CONTAINS",
    "CONTAINSTABLE",
    "CONTINUE",
    "CONVERT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATABASE",
    "DBCC",
    "DEALLOCATE",
    "DECLARE",
    "DEFAULT",
    "DELETE",
    "DENY",
    "DESC",
    "DISK",
    "DISTINCT",
    "DISTRIBUTED",
    "DOUBLE",
    "DROP",
    "DUMP",
    "ELSE",
    "END",
    "ERRLVL",
    "ESCAPE",
    "EXCEPT",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXIT",
    "EXTERNAL",
    "FETCH",
    "FILE",
    "FILLFACTOR",
    "FOR",
    "FOREIGN",
    "FREETEXT",
    "FREETEXTTABLE",
    "FROM",
    "FULL",
    "FUNCTION",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOLDLOCK",
    "IDENTITY",
    "IDENTITY_INSERT",
    "IDENTITYCOL",
    "IF",
    "IN",
    "INDEX",
    "INNER",
    "INSERT",
    "INTERSECT",
    "INTO",
    "IS",
    "JOIN",
    "KEY",
    "KILL",
    "LEFT",
    "LIKE",
    "LINENO",
    "LOAD",
    "MERGE",
    "NATIONAL",
    "NOCHECK",
    "NONCLUSTERED",
    "NOT",
    "NULL",
    "NULLIF",
    "OF",
    "OFF",
    "OFFSETS",
    "ON",
    "OPEN",
    "OPENDATASOURCE",
    "OPENQUERY",
    "OPENROWSET",
    "OPENXML",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OVER",
    "PERCENT",
    "PIVOT",
    "PLAN",
    "PRECISION",
    "PRIMARY",
    "PRINT",
    "PROC",
    "PROCEDURE",
    "PUBLIC",
    "RAISERROR",
    "READ",
    "READTEXT",
    "RECONFIGURE",
    "REFERENCES",
    "REPLICATION",
    "RESTORE",
    "RESTRICT",
    "RETURN",
    "REVERT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWCOUNT",
    "ROWGUIDCOL",
    "RULE",
    "SAVE",
    "SCHEMA",
    "SECURITYAUDIT",
    "SELECT",
    "SEMANTICKEYPHRASETABLE",
    "SEMANTICSIMILARITYDETAILSTABLE",
    "SEMANTICSIMILARITYTABLE",
    "SESSION_USER",
    "SET",
    "SETUSER",
    "SHUTDOWN",
    "SOME",
    "STATISTICS",
    "SYSTEM_USER",
    "TABLE",
    "TABLESAMPLE",
    "TEXTSIZE",
    "THEN",
    "TO",
    "TOP",
    "TRAN",
    "TRANSACTION",
    "TRIGGER",
    "TRUNCATE",
    "TRY_CONVERT",
    "TSEQUAL",
    "UNION",
    "UNIQUE",
    "UNPIVOT",
    "UPDATE",
    "UPDATETEXT",
    "USE",
    "USER",
    "VALUES",
    "VARYING",
    "VIEW",
    "WAITFOR",
    "WHEN",
    "WHERE",
    "WHILE",
    "WITH",
    "WITHIN",
    "WRITETEXT",
};

// T-SQL words kept apart from the reserved ones, so that a caller can still tell the two groups
// from each other. A few, such as "OVER", "PRECISION" and "TRY_CONVERT", stand in both lists; that
// does no harm, since both go into the fast table with the value 1 and the lookups ask only
// whether a word is there.
constexpr const char* const k_tsqlAdditional[] = {
    "ABSENT",
    "AFTER",
    "ALGORITHM",
    "APPLY",
    "ASYNC",
    "AT",
    "AUTO",
    "BIGINT",
    "BINARY",
    "BIT",
    "CALLER",
    "CAST",
    "CATCH",
    "CHAR",
    "CONCAT",
    "COUNT",
    "DATE",
    "DATEADD",
    "DATEDIFF",
    "DATEPART",
    "DATETIME",
    "DATETIME2",
    "DATETIMEOFFSET",
    "DECIMAL",
    "DELAY",
    "ENCRYPTION",
    "FAST",
    "FIRST",
    "FLOAT",
    "GEOGRAPHY",
    "GEOMETRY",
    "GETDATE",
    "HIERARCHYID",
    "IIF",
    "IMAGE",
    "INCLUDE",
    "INSTEAD",
    "INT",
    "ISNULL",
    "JSON",
    "LAST",
    "LOGIN",
    "MATCHED",
    "MAX",
    "MAXDOP",
    "MIN",
    "MONEY",
    "NCHAR",
    "NEXT",
    "NOCOUNT",
    "NOLOCK",
    "NTEXT",
    "NUMERIC",
    "NVARCHAR",
    "OFFSET",
    "ONLY",
    "OUTPUT",
    "OVER",
    "PARTITION",
    "PATH",
    "PERSISTED",
    "PRECISION",
    "RAW",
    "READONLY",
    "REAL",
    "RECOMPILE",
    "RETURNS",
    "ROLE",
    "ROW",
    "ROWS",
    "ROWVERSION",
    "ROW_NUMBER",
    "SCHEMABINDING",
    "SEQUENCE",
    "SMALLDATETIME",
    "SMALLINT",
    "SMALLMONEY",
    "SOURCE",
    "SPARSE",
    "SQL_VARIANT",
    "STRING_AGG",
    "SYSDATETIME",
    "SYSUTCDATETIME",
    "TARGET",
    "TEXT",
    "THROW",
    "TIES",
    "TIME",
    "TIMESTAMP",
    "TINYINT",
    "TRY",
    "TRY_CAST",
    "TRY_CONVERT",
    "TYPE",
    "UNIQUEIDENTIFIER",
    "VARBINARY",
    "VARCHAR",
    "VECTOR",
    "XACT_ABORT",
    "XML",
};

// Option words that follow a command, not the names of commands. isDialectKeyword() accepts just
// these for Redis, whereas isKeyword() accepts every word there.
constexpr const char* const k_redisArguments[] = {
    "AGGREGATE",  "ALPHA",   "ASC",     "BY",         "BYLEX",      "BYSCORE", "CH",
    "COUNT",      "DESC",    "EX",      "EXAT",       "FIELDS",     "GET",     "GT",
    "INCR",       "KEEPTTL", "LIMIT",   "LT",         "MATCH",      "MAXLEN",  "MINID",
    "NOMKSTREAM", "NX",      "PERSIST", "PX",         "PXAT",       "REPLACE", "REV",
    "STORE",      "TYPE",    "WEIGHTS", "WITHSCORES", "WITHVALUES", "XX",
};

// Adds to display() words that PostgreSQL files under other categories, such as "by" and "set",
// which are unreserved, or "values", a column name word. Some entries, "join" and "do" among them,
// are already in the lists display() starts from; the set keeps one of each.
constexpr const char* const k_displayExtra[] = {
    "by",      "set",     "values",    "insert",    "update",       "delete",  "into",
    "join",    "left",    "right",     "full",      "inner",        "outer",   "cross",
    "natural", "over",    "partition", "nulls",     "first",        "last",    "rows",
    "range",   "between", "exists",    "like",      "ilike",        "is",      "conflict",
    "nothing", "do",      "begin",     "commit",    "rollback",     "index",   "key",
    "if",      "cascade", "returning", "recursive", "materialized", "view",    "column",
    "add",     "alter",   "drop",      "truncate",  "explain",      "analyze", "verbose",
    "filter",  "within",
};

// Lower case. "group" and "order" are not here: they are found as the first words of wordPairs(),
// together with the "by" that follows them.
constexpr const char* const k_clauseStarts[] = {
    "select", "from", "where", "having",    "limit",  "offset", "returning",
    "values", "set",  "union", "intersect", "except", "window", "fetch",
};

// Lower case. "outer" is left out, so a test against this set doesn't take the second word of
// "left outer join" for one of these.
constexpr const char* const k_joinWords[] = {"join",  "left",  "right",  "full",
                                             "inner", "cross", "natural"};

// The compiler takes N from the array, so the reservation follows the list when words are added.
// The words go in with their case unchanged, and one listed twice is kept once.
template <size_t N>
QSet<QString> setOf(const char* const (&words)[N]) {
    QSet<QString> set;
    set.reserve(qsizetype(N));
    for (const char* w : words) {
        set.insert(QString::fromLatin1(w));
    }
    return set;
}

using detail::AsciiTable;

// Holds the tables for the lookups that need no QString. They serve ASCII words alone; for other
// words the Qt containers filled from the same arrays are asked.
struct FastTables {
    AsciiTable postgres; // lower case, value = KeywordCategory
    AsciiTable tsql;     // upper case, value 1
    AsciiTable redis;    // upper case, value 1

    // The category goes in as an int and postgresCategory() casts it back. A negative result of
    // find() means "not found", so no KeywordCategory may have a negative value. A word list added
    // to a table here must also be in the Qt container that backs it, or a word would be judged
    // differently once it holds a non-ASCII character.
    FastTables() {
        postgres.add(k_unreserved, int(KeywordCategory::unreserved));
        postgres.add(k_columnName, int(KeywordCategory::columnName));
        postgres.add(k_typeOrFunctionName, int(KeywordCategory::typeOrFunctionName));
        postgres.add(k_reserved, int(KeywordCategory::reserved));
        tsql.add(k_tsqlReserved, 1);
        tsql.add(k_tsqlAdditional, 1);
        redis.add(k_redisArguments, 1);
    }
};

// The first lookup in any of the three tables pays for building them all. After that they are only
// read, so the references given out by postgresTable() and tsqlTable() stay good while the program
// runs.
const FastTables& fast() {
    static const FastTables tables; // thread-safe one-time construction
    return tables;
}

// Folds an ASCII word into `out`; false when the word is too long for any table or holds a
// code unit of 128 or above (then the caller must fold through Unicode).
enum class Fold { ascii, tooLong, unicode };

// `out` must have room for AsciiTable::maxLength characters. It gets no terminating NUL, and its
// content counts only when the result is Fold::ascii; otherwise it may be partly filled. With
// `upper` false "Json_Table" becomes "json_table": digits and the underscore pass through
// unchanged.
Fold foldAscii(QStringView word, bool upper, char* out) {
    const qsizetype n = word.size();
    const char16_t* p = word.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // Tested ahead of the length, so that a non-ASCII character leads to the Unicode path
        // wherever it stands in the word.
        if (c >= 128) {
            return Fold::unicode;
        }
        // A word of exactly maxLength characters still fits. Only one longer gets here, and
        // leaving before the write below keeps it from running past the end of `out`.
        if (i >= AsciiTable::maxLength) {
            // Still scan for non-ASCII: Unicode folding can change the length.
            for (qsizetype j = i; j < n; ++j) {
                // Fold::tooLong ends the lookup with a plain no, so it may be given only when the
                // whole rest of the word is known to be ASCII.
                if (p[j] >= 128) {
                    return Fold::unicode;
                }
            }
            return Fold::tooLong;
        }
        // Nothing is lost in the cast, as units of 128 and above have already left the loop.
        char b = char(c);
        if (upper) {
            // Upper and lower case letters lie 32 apart in ASCII: 'a' is 97 and 'A' is 65. The
            // range test keeps other characters from being shifted.
            if (b >= 'a' && b <= 'z') {
                b = char(b - 32);
            }
        } else if (b >= 'A' && b <= 'Z') {
            b = char(b + 32);
        }
        out[i] = b;
    }
    return Fold::ascii;
}

// Gives a negative number for a word that isn't found. Otherwise it is the table's value, or 1
// when the Qt sets answered, so callers should test for >= 0 and not read a category from it. `a`
// and `b` may be null; together they must hold the words of `table`, in the case that `upper`
// selects.
int fastFind(const AsciiTable& table, QStringView word, bool upper, const QSet<QString>* a,
             const QSet<QString>* b) {
    if (word.isEmpty()) {
        return -1;
    }
    // Left uninitialised on purpose of speed alone: foldAscii() writes the first word.size()
    // characters before returning Fold::ascii, and that length is passed to find() because there
    // is no terminator.
    char buf[AsciiTable::maxLength];
    switch (foldAscii(word, upper, buf)) {
    case Fold::ascii:
        return table.find(buf, word.size());
    case Fold::tooLong:
        return -1;
    case Fold::unicode:
        break;
    }
    // A non-ASCII word can still fold to a keyword. The long s, U+017F, has the capital S, so that
    // letter followed by "et" becomes "SET" and is found among the T-SQL words. Without this path
    // the ASCII table would miss it.
    const QString folded = upper ? word.toString().toUpper() : word.toString().toLower();
    if ((a && a->contains(folded)) || (b && b->contains(folded))) {
        return 1;
    }
    return -1;
}

} // namespace

namespace Keywords {

// Keys are lower case, and QHash compares them exactly, so a caller that looks here directly must
// fold its word first. category() does the folding itself.
const QHash<QString, KeywordCategory>& postgres() {
    static const QHash<QString, KeywordCategory> table = [] {
        QHash<QString, KeywordCategory> t;
        // The sum of the four lists: 331 unreserved, 63 column name, 23 type or function name and
        // 78 reserved words. It is a size hint that saves rehashing while filling, not a limit;
        // the hash would still grow if words were added.
        t.reserve(495);
        auto fill = [&t](auto const& words, KeywordCategory c) {
            for (const char* w : words) {
                // insert() replaces the value of a key that is already there, so a word put in two
                // lists by mistake would silently keep the category of the later one.
                t.insert(QString::fromLatin1(w), c);
            }
        };
        fill(k_unreserved, KeywordCategory::unreserved);
        fill(k_columnName, KeywordCategory::columnName);
        fill(k_typeOrFunctionName, KeywordCategory::typeOrFunctionName);
        fill(k_reserved, KeywordCategory::reserved);
        return t;
    }();
    return table;
}

// The set holds upper-case words and compares exactly: "SELECT" is found and "select" is not. The
// same goes for the MySQL, T-SQL and Redis sets below.
const QSet<QString>& sqlite() {
    static const QSet<QString> table = setOf(k_sqlite);
    return table;
}

const QSet<QString>& mysqlReserved() {
    static const QSet<QString> table = setOf(k_mysqlReserved);
    return table;
}

// Also the fallback of isTSQLKeyword() for words with non-ASCII characters, so it has to keep
// matching what FastTables adds to its T-SQL table.
const QSet<QString>& tsqlReserved() {
    static const QSet<QString> table = setOf(k_tsqlReserved);
    return table;
}

const QSet<QString>& tsqlAdditional() {
    static const QSet<QString> table = setOf(k_tsqlAdditional);
    return table;
}

// Backs isRedisArgument() for non-ASCII words in the same way as the T-SQL sets back theirs.
const QSet<QString>& redisArguments() {
    static const QSet<QString> table = setOf(k_redisArguments);
    return table;
}

// Lower-case words, and fewer than PostgreSQL knows: unreserved words come in only through
// k_displayExtra. So "comment" is a keyword to isPostgresKeyword() but not here, which keeps many
// words that often serve as ordinary names out of the set.
const QSet<QString>& display() {
    static const QSet<QString> table = [] {
        QSet<QString> t = setOf(k_reserved);
        t.unite(setOf(k_typeOrFunctionName));
        t.unite(setOf(k_displayExtra));
        return t;
    }();
    return table;
}

const QSet<QString>& clauseStarts() {
    static const QSet<QString> table = setOf(k_clauseStarts);
    return table;
}

// Maps a first word to the words that may follow it as one phrase, all in lower case: "order"
// leads to "by" and "insert" to "into". The value is a set, so another second word can be added to
// a key without changing the type.
const QHash<QString, QSet<QString>>& wordPairs() {
    static const QHash<QString, QSet<QString>> table = {
        {QStringLiteral("group"), {QStringLiteral("by")}},
        {QStringLiteral("order"), {QStringLiteral("by")}},
        {QStringLiteral("partition"), {QStringLiteral("by")}},
        {QStringLiteral("insert"), {QStringLiteral("into")}},
        {QStringLiteral("delete"), {QStringLiteral("from")}},
    };
    return table;
}

const QSet<QString>& joinWords() {
    static const QSet<QString> table = setOf(k_joinWords);
    return table;
}

// Takes a word in any case. An empty word or one in none of the four lists gives nullopt.
std::optional<KeywordCategory> category(QStringView word) {
    return detail::postgresCategory(word);
}

// Every category counts, unreserved words included, so this accepts far more than display() does.
bool isPostgresKeyword(QStringView word) {
    return detail::postgresCategory(word).has_value();
}

// The switch names each dialect and has no default, which lets a compiler that checks enum
// switches point here when a dialect is added.
bool isDialectKeyword(QStringView word, SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::redis:
        return detail::isRedisArgument(word);
    case SQLDialect::mssql:
        return detail::isTSQLKeyword(word);
    case SQLDialect::postgres:
    case SQLDialect::sqlite:
    case SQLDialect::mysql:
    case SQLDialect::mongodb:
        break;
    }
    // Reached by the four dialects that break out above: postgres, sqlite, mysql and mongodb all
    // share the PostgreSQL table.
    return isPostgresKeyword(word);
}

// Each word appears once, since the list is made from the keys of a hash.
const QStringList& allPostgres() {
    static const QStringList list = [] {
        // QHash gives its keys in no fixed order, so without the sort the list could differ from
        // run to run.
        QStringList l = postgres().keys();
        std::sort(l.begin(), l.end()); // QString's operator< compares code units
        return l;
    }();
    return list;
}

// Unlike isDialectKeyword(), this starts from the display words for the SQL dialects and widens
// them for T-SQL alone. "nvarchar" is in none of the display lists, so it is a keyword for mssql
// and not for postgres.
bool isKeyword(QStringView word, SQLDialect dialect) {
    // No word is looked at for Redis: even an empty one gives true. A caller that needs to know
    // the real argument words has isDialectKeyword() for that.
    if (dialect == SQLDialect::redis) {
        return true;
    }
    if (display().contains(word.toString().toLower())) {
        return true;
    }
    if (dialect == SQLDialect::mssql) {
        // The word is folded a second time because the T-SQL sets are in upper case while
        // display() is in lower case.
        const QString upper = word.toString().toUpper();
        return tsqlReserved().contains(upper) || tsqlAdditional().contains(upper);
    }
    return false;
}

} // namespace Keywords

namespace detail {

// Follows the same steps as fastFind() but can't use it: on the Unicode path that function answers
// just 1, which would lose the category. Here the hash supplies it.
std::optional<KeywordCategory> postgresCategory(QStringView word) {
    if (word.isEmpty()) {
        return std::nullopt;
    }
    char buf[AsciiTable::maxLength];
    switch (foldAscii(word, false, buf)) {
    case Fold::ascii: {
        // The length goes along because `buf` has no terminating NUL. A result of 0 or more is the
        // int that FastTables stored and is cast back to its category below.
        const int v = fast().postgres.find(buf, word.size());
        if (v < 0) {
            return std::nullopt;
        }
        return KeywordCategory(v);
    }
    case Fold::tooLong:
        return std::nullopt;
    case Fold::unicode:
        break;
    }
    // Reached only for words with a non-ASCII character. The Kelvin sign, U+212A, has the
    // lower-case form "k", so that sign followed by "ey" becomes "key" and is found as an
    // unreserved word.
    const auto& table = Keywords::postgres();
    const auto it = table.constFind(word.toString().toLower());
    if (it == table.constEnd()) {
        return std::nullopt;
    }
    return it.value();
}

// Gives out the table itself for callers that do their own lookups. Its words are in lower case
// and its values are KeywordCategory numbers.
const AsciiTable& postgresTable() {
    return fast().postgres;
}

// Holds the reserved and the additional T-SQL words together, in upper case. The value 1 says only
// that a word is present, not which list it came from.
const AsciiTable& tsqlTable() {
    return fast().tsql;
}

// For a caller that has already folded the word and computed its hash. Nothing here checks either:
// `lower` must be lower-case ASCII of length `n`, and `hash` must be the value the table uses for
// those same characters. There is no Unicode fallback. A negative result means no keyword; any
// other is a KeywordCategory as an int.
int postgresCategoryFolded(const char* lower, qsizetype n, quint32 hash) {
    return fast().postgres.find(lower, n, hash);
}

// The T-SQL counterpart, with the same demands on the caller except that the word must be in upper
// case: a lower-case "select" would not match the stored "SELECT".
bool isTSQLKeywordFolded(const char* upper, qsizetype n, quint32 hash) {
    return fast().tsql.find(upper, n, hash) >= 0;
}

// Both sets are passed because the fast table joins both lists; leaving one out would make its
// words unknown on the Unicode path alone.
bool isTSQLKeyword(QStringView word) {
    return fastFind(fast().tsql, word, true, &Keywords::tsqlReserved(),
                    &Keywords::tsqlAdditional()) >= 0;
}

// A single list fills the Redis table, so there is no second set to pass and fastFind() skips the
// null one.
bool isRedisArgument(QStringView word) {
    return fastFind(fast().redis, word, true, &Keywords::redisArguments(), nullptr) >= 0;
}

} // namespace detail
} // namespace velto
