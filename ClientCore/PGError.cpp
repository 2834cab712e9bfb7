/*
 * Turns failures into one comparable error value, writes it out as text and sorts it by kind,
 * SQLSTATE or message. The message is held twice, as a QString and as a shared UTF-8 string for
 * what(), and setMessage renews both together. The classifying methods work from the stored fields
 * alone, so they depend on those being filled in first.
 */
#include "ClientCore/PGError.h"

#include "ClientCore/ErrorLines.h"

#include <QHashFunctions>
#include <QStringList>

namespace velto {

PGError::PGError(Kind k, QString m) : kind(k) {
    setMessage(std::move(m));
}

void PGError::setMessage(QString text) {
    message = std::move(text);
    // Reads message, since text has been moved from. A new string is allocated rather than the old
    // one changed, so copies of this error that share the old one keep their text.
    m_what = std::make_shared<const std::string>(message.toStdString());
}

PGError PGError::from(std::exception_ptr failure) {
    try {
        // Needs a non-null pointer. The PGError handler must stay ahead of the std::exception one,
        // its base, or the SQLSTATE and other fields would be lost.
        std::rethrow_exception(failure);
    } catch (const PGError& error) {
        return error;
    } catch (const std::exception& error) {
        return PGError(Kind::internal, QString::fromUtf8(error.what()));
    } catch (...) {
        return PGError(Kind::internal, QStringLiteral("Unknown error"));
    }
}

QString PGError::description() const {
    QString text = message;
    if (ErrorLines::hasEngineCode(*this)) {
        // The engine's own code is no SQLSTATE: the detail that names it says it.
        if (sqlState != QStringLiteral("ERR")) {
            text += QLatin1Char('\n') + *detail;
        }
    } else {
        if (sqlState) {
            text += QStringLiteral(" (SQLSTATE ") + *sqlState + QLatin1Char(')');
        }
        if (detail) {
            text += QStringLiteral("\nDETAIL: ") + *detail;
        }
    }
    if (hint) {
        text += QStringLiteral("\nHINT: ") + *hint;
    }
    return text;
}

bool PGError::isConnectionError() const {
    if (kind == Kind::connectionFailed || kind == Kind::connectionLost) {
        return true;
    }
    if (!sqlState) {
        return false;
    }
    // With kind server, 08006 counts as a connection error, while 08P01 falls through to the
    // comparisons below and gives false.
    if (sqlState->startsWith(QStringLiteral("08")) && *sqlState != QStringLiteral("08P01")) {
        return true;
    }
    return *sqlState == QStringLiteral("57P01") || *sqlState == QStringLiteral("57P02") ||
           *sqlState == QStringLiteral("57P03");
}

bool PGError::isAuthenticationFailure() const {
    if (sqlState && sqlState->startsWith(QStringLiteral("28"))) {
        return true;
    }
    const QString lower = message.toLower();
    return lower.contains(QStringLiteral("authentication failed")) ||
           lower.contains(QStringLiteral("no password supplied"));
}

const char* PGError::what() const noexcept {
    // A default-constructed error has no UTF-8 string yet.
    return m_what ? m_what->c_str() : "";
}

bool PGError::operator==(const PGError& o) const {
    return kind == o.kind && message == o.message && severity == o.severity &&
           sqlState == o.sqlState && detail == o.detail && hint == o.hint &&
           position == o.position && internalPosition == o.internalPosition &&
           internalQuery == o.internalQuery && context == o.context && schemaName == o.schemaName &&
           tableName == o.tableName && columnName == o.columnName &&
           dataTypeName == o.dataTypeName && constraintName == o.constraintName;
}

size_t qHash(const PGError& e, size_t seed) {
    auto opt = [](const std::optional<QString>& s) {
        // The prefix keeps an absent field apart from a present but empty one, which hashes as
        // "1".
        return s ? QStringLiteral("1") + *s : QString();
    };
    return qHashMulti(seed, int(e.kind), e.message, opt(e.severity), opt(e.sqlState), opt(e.detail),
                      opt(e.hint), e.position.value_or(-1), e.internalPosition.value_or(-1),
                      opt(e.internalQuery), opt(e.context), opt(e.schemaName), opt(e.tableName),
                      opt(e.columnName), opt(e.dataTypeName), opt(e.constraintName));
}

} // namespace velto
