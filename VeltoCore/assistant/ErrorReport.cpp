/*
 * Builds an error report from a database error, replacing quoted values with an ellipsis. The
 * constructor from PGError works in two passes: the first goes by SQLSTATE class and decides what
 * is kept, dropped or blanked, the second applies the engine's own patterns to the result. Hint,
 * state and position are copied as they are.
 */
#include "VeltoCore/assistant/ErrorReport.h"

#include <QRegularExpression>

namespace velto {

namespace {

QString blankSingleQuoted(const QString& text) {
    // A doubled quote belongs to the value, so 'it''s' becomes a single '…'.
    static const QRegularExpression quoted(QStringLiteral("'(?:[^']|'')*'"));
    QString result = text;
    return result.replace(quoted, QStringLiteral("'…'"));
}

// SQL Server's "The duplicate key value is (…)." and the like: the key's values.
QString blankKeyValue(const QString& text) {
    // The match runs to the last ")" on the line, so a value with parentheses of its own, as in
    // "(f(1), 2)", is covered whole.
    static const QRegularExpression keyValue(QStringLiteral("(key value is )\\((?:[^\\n]*)\\)"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    // \1 puts back the matched words in their original case.
    return result.replace(keyValue, QStringLiteral("\\1(…)"));
}

QString blankMongoDuplicateKey(const QString& text) {
    // Greedy up to the line's last brace, so "{ a: { b: 1 } }" goes as one.
    static const QRegularExpression dupKey(QStringLiteral("dup key: \\{[^\\n]*\\}"));
    QString result = text;
    return result.replace(dupKey, QStringLiteral("dup key: { … }"));
}

std::optional<QString> mapped(const std::optional<QString>& text, QString (*f)(const QString&)) {
    if (!text) {
        return std::nullopt;
    }
    return f(*text);
}

} // namespace

ErrorReport::ErrorReport(QString message_, std::optional<QString> detail_,
                         std::optional<QString> hint_, std::optional<QString> context_,
                         std::optional<QString> sqlState_, std::optional<std::int64_t> position_)
    : message(std::move(message_)), detail(std::move(detail_)), hint(std::move(hint_)),
      context(std::move(context_)), sqlState(std::move(sqlState_)), position(position_) {}

QString ErrorReport::blankDoubleQuoted(const QString& text) {
    static const QRegularExpression quoted(QStringLiteral("\"(?:[^\"]|\"\")*\""));
    QString result = text;
    return result.replace(quoted, QStringLiteral("\"…\""));
}

ErrorReport::ErrorReport(const PGError& error, DatabaseEngine engine)
    : hint(error.hint), sqlState(error.sqlState), position(error.position) {
    // The class is the first two characters: "22P02" gives "22". Without a state it is empty and
    // matches neither class.
    const QString errorClass = error.sqlState.value_or(QString()).left(2);
    const bool dataException = errorClass == u"22";
    const bool integrity = errorClass == u"23";
    if (dataException) {
        message = blankDoubleQuoted(error.message);
    } else {
        message = error.message;
        // Detail is thus left empty for both classes, 22 and 23.
        if (!integrity) {
            detail = error.detail;
        }
    }
    if (error.context) {
        // PostgreSQL's COPY context can quote the input itself, whatever the error's class.
        const bool quotesValues =
            dataException || integrity || error.context->startsWith(QStringLiteral("COPY "));
        context = quotesValues ? blankDoubleQuoted(*error.context) : *error.context;
    }

    switch (engine) {
    case DatabaseEngine::mysql:
    case DatabaseEngine::mssql:
        // Works on the fields as the first pass left them, so a dropped detail stays absent
        // through mapped().
        message = blankKeyValue(blankSingleQuoted(message));
        detail = mapped(mapped(detail, blankSingleQuoted), blankKeyValue);
        context = mapped(mapped(context, blankSingleQuoted), blankKeyValue);
        break;
    case DatabaseEngine::mongodb:
        message = blankMongoDuplicateKey(message);
        detail = mapped(detail, blankMongoDuplicateKey);
        context = mapped(context, blankMongoDuplicateKey);
        break;
    default:
        break;
    }
}

} // namespace velto
