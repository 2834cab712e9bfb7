// Checks that run while the user edits: the SQLite schema watch, value checks and the
// type probe. None of them reports its own failure; a check that cannot be made stays
// silent and the server judges at commit.

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/session/ColumnNumbers.h"
#include "VeltoCore/session/SessionLog.h"
#include "sql/SQLQuote.h"

#include <QRegularExpression>

#include <exception>

namespace velto {

namespace {

// PostgreSQL measures character(n) and varchar(n) in code points (a letter with a
// combining accent is two), so that is what is counted here.
int64_t codePoints(const QString& text) {
    return int64_t(text.toUcs4().size());
}

// A T-SQL type name: an optionally qualified name (plain or bracketed parts; several
// words, as in "national character varying"), then at most "(n)", "(n,m)" or "(max)".
// Anything else (a semicolon, a comment, a second statement) is refused before the
// text reaches the server.
bool isTSQLTypeName(const QString& text) {
    static const QRegularExpression grammar(QString::fromUtf8(
        R"(^\s*(?:(?:\[(?:[^\]]|\]\])+\]|[A-Za-z_][A-Za-z0-9_@#$]*)\s*\.\s*)?)"
        R"((?:\[(?:[^\]]|\]\])+\]|[A-Za-z_][A-Za-z0-9_@#$]*(?:\s+[A-Za-z_][A-Za-z0-9_]*)*))"
        R"((?:\s*\(\s*(?:[0-9]+(?:\s*,\s*[0-9]+)?|[Mm][Aa][Xx])\s*\))?\s*$)"));
    return grammar.match(text).hasMatch();
}

// Outside the coroutine: GCC 12 mishandles braced lists in coroutine bodies.
bool isBitWord(const QString& word) {
    static const QStringList accepted = {"t", "true",  "1", "yes", "y", "on",
                                         "f", "false", "0", "no",  "n", "off"};
    return accepted.contains(word);
}

} // namespace

// ---- SQLite schema watch ----

QCoro::Task<void> DatabaseSession::checkSchemaVersion() {
    auto self = shared_from_this();
    if (m_profile.engineValue != DatabaseEngine::sqlite || m_state.kind != State::Kind::connected ||
        m_isLoadingCatalog || !m_meta) {
        co_return;
    }
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    std::optional<int64_t> version;
    try {
        auto reading = meta->query(QString::fromUtf8("PRAGMA schema_version"), std::nullopt);
        const PGStatementResult result = co_await reading;
        if (result.rowCount > 0) {
            version = CellReaders::intValue(result, 0, 0);
        }
    } catch (...) {
        co_return; // a locked or vanished file: nothing to say
    }
    if (!version) {
        co_return;
    }
    if (!m_schemaVersion || *m_schemaVersion != *version) {
        qCInfo(sessionLog(), "Schema changed outside; reloading the catalog");
        co_await reloadCatalog();
    }
}

// ---- Value checks ----

QCoro::Task<std::optional<QString>> DatabaseSession::validateValue(QString value,
                                                                   QString typeName) {
    auto self = shared_from_this();
    const std::optional<DatabaseEngine> engine = m_profile.engineValue;
    if (engine == DatabaseEngine::mssql) {
        if (typeName.toLower() != QString::fromUtf8("bit")) {
            co_return std::nullopt;
        }
        if (isBitWord(value.trimmed().toLower())) {
            co_return std::nullopt;
        }
        co_return QString::fromUtf8("“") + value +
            QString::fromUtf8("” isn’t a bit: 1 or 0, true or false");
    }
    if (engine && *engine != DatabaseEngine::postgres) {
        co_return std::nullopt;
    }
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    if (!meta || !m_info) {
        co_return std::nullopt;
    }
    if (m_info->serverVersion >= 160000) {
        QList<std::optional<QString>> list;
        list.append(value);
        list.append(typeName);
        try {
            auto asking = meta->query(
                QString::fromUtf8("SELECT (pg_input_error_info($1, $2)).message"), list);
            const PGStatementResult result = co_await asking;
            co_return result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt;
        } catch (...) {
            co_return std::nullopt;
        }
    }
    if (const std::optional<int64_t> length = declaredLength(typeName)) {
        if (codePoints(value) > *length) {
            co_return QString::fromUtf8("value too long for type ") + typeName;
        }
    }
    // The type name is the catalog's formatted name, never the user's text; the value
    // travels as a parameter.
    QList<std::optional<QString>> list;
    list.append(value);
    std::optional<QString> message;
    try {
        auto casting = meta->query(QString::fromUtf8("SELECT $1::") + typeName, list);
        co_await casting;
    } catch (const PGError& error) {
        if (error.kind == PGError::Kind::server) {
            message = error.message;
        }
    } catch (...) {
    }
    co_return message;
}

// ---- Type probe ----

QCoro::Task<DatabaseSession::TypeProbe> DatabaseSession::probeType(QString typeName,
                                                                   std::optional<QString> schema) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    if (!meta) {
        co_return TypeProbe::failure(notConnected());
    }
    const DatabaseEngine engine = m_profile.engine();
    if (engine == DatabaseEngine::postgres) {
        // The extended protocol takes exactly one statement: "int; DROP TABLE t" is refused
        // by the server before anything runs. And it goes to the read-only meta connection
        // whatever the transaction status, never into the user's transaction.
        const QList<std::optional<QString>> noParameters;
        std::optional<PGError> failure;
        PGStatementResult cast;
        try {
            auto casting = meta->query(QString::fromUtf8("SELECT NULL::") + typeName,
                                       StatementParameters(noParameters));
            cast = co_await casting;
        } catch (...) {
            failure = PGError::from(std::current_exception());
        }
        if (failure) {
            co_return TypeProbe::failure(*failure);
        }
        if (cast.columns.isEmpty()) {
            co_return TypeProbe::failure(
                PGError(PGError::Kind::internal, QString::fromUtf8("No result")));
        }
        const PGColumn column = cast.columns.first();
        QList<std::optional<QString>> list;
        list.append(QString::number(column.typeOID));
        list.append(QString::number(column.typeModifier));
        PGStatementResult formatted;
        try {
            auto formatting =
                meta->query(QString::fromUtf8("SELECT format_type($1::oid, $2::int)"), list);
            formatted = co_await formatting;
        } catch (...) {
            failure = PGError::from(std::current_exception());
        }
        if (failure) {
            co_return TypeProbe::failure(*failure);
        }
        const std::optional<QString> name =
            formatted.rowCount > 0 ? CellReaders::value(formatted, 0, 0) : std::nullopt;
        co_return TypeProbe::success(name.value_or(typeName));
    }
    if (engine == DatabaseEngine::mysql) {
        if (!schema) {
            co_return TypeProbe::success(typeName);
        }
        const QString probe =
            QString::fromUtf8("CREATE TEMPORARY TABLE ") +
            SQLQuote::qualifiedName(*schema, u"velto_type_probe", SQLDialect::mysql) +
            QString::fromUtf8(" (c ") + typeName + QString::fromUtf8(")");
        std::optional<PGError> failure;
        bool otherFailure = false;
        try {
            auto preparing = runRead(QString::fromUtf8("PREPARE velto_type_probe FROM ") +
                                         SQLQuote::literal(probe, SQLDialect::mysql),
                                     std::nullopt);
            co_await std::move(preparing);
        } catch (const PGError& error) {
            failure = error;
        } catch (...) {
            otherFailure = true;
        }
        if (otherFailure) {
            co_return TypeProbe::success(typeName);
        }
        if (!failure) {
            try {
                auto releasing =
                    runRead(QString::fromUtf8("DEALLOCATE PREPARE velto_type_probe"), std::nullopt);
                co_await std::move(releasing);
            } catch (...) {
            }
            co_return TypeProbe::success(typeName);
        }
        std::optional<int> number;
        if (failure->detail) {
            const QStringList pieces = failure->detail->split(u' ', Qt::SkipEmptyParts);
            if (!pieces.isEmpty()) {
                bool ok = false;
                const int parsed = pieces.last().toInt(&ok);
                if (ok) {
                    number = parsed;
                }
            }
        }
        if (number == 1064) {
            co_return TypeProbe::failure(PGError(
                PGError::Kind::server, QString::fromUtf8("the server can’t read it as one.")));
        }
        if (number == 1074 || number == 1425 || number == 1426 || number == 1439 ||
            number == 4161) {
            co_return TypeProbe::failure(*failure);
        }
        co_return TypeProbe::success(typeName);
    }
    if (engine == DatabaseEngine::mssql) {
        if (!isTSQLTypeName(typeName)) {
            co_return TypeProbe::failure(
                PGError(PGError::Kind::server, QString::fromUtf8("it isn’t a type name.")));
        }
        std::optional<PGError> failure;
        try {
            auto casting = runRead(QString::fromUtf8("SELECT CAST(NULL AS ") + typeName +
                                       QString::fromUtf8(")"),
                                   std::nullopt);
            co_await std::move(casting);
        } catch (const PGError& error) {
            if (error.kind == PGError::Kind::server) {
                failure = error;
            }
        } catch (...) {
        }
        if (failure) {
            co_return TypeProbe::failure(*failure);
        }
        co_return TypeProbe::success(typeName);
    }
    co_return TypeProbe::success(typeName);
}

} // namespace velto
