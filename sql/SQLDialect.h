#pragma once

namespace velto {

/// The dialect by which text is lexed, split, quoted and built.
enum class SQLDialect { postgres, sqlite, mysql, mongodb, mssql, redis };

} // namespace velto
