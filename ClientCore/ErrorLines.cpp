/*
 * Turns the optional detail, code and hint of an error into display lines, skipping absent or
 * empty ones. `hasEngineCode` picks the form: a detail that names the code stands alone without a
 * label, anything else gives separate Detail and SQLSTATE lines.
 */
#include "ClientCore/ErrorLines.h"

namespace velto::ErrorLines {

namespace {
// Redis's code for a reply that carries no code of its own.
bool isGenericCode(const PGError& error) {
    return error.sqlState == QStringLiteral("ERR");
}
} // namespace

bool hasEngineCode(const PGError& error) {
    if (!error.sqlState || error.sqlState->isEmpty() || !error.detail) {
        return false;
    }
    const QString& detail = *error.detail;
    const QString named = QStringLiteral(" error ") + *error.sqlState;
    const qsizetype at = detail.indexOf(named);
    // One product word before it: "Redis error …", "MongoDB error …".
    if (at <= 0 || detail.left(at).contains(QLatin1Char(' '))) {
        return false;
    }
    // In "Redis error WRONGTYPE" the match starts at 5 and ends at 21, the end of the text.
    // "WRONGTYPES" would not match, because the code must be followed by a space or nothing.
    const qsizetype end = at + named.size();
    return end == detail.size() || detail.at(end) == QLatin1Char(' ');
}

QList<Line> lines(const PGError& error) {
    QList<Line> shown;
    if (hasEngineCode(error)) {
        if (!isGenericCode(error)) {
            shown.append({QString(), *error.detail});
        }
    } else {
        if (error.detail && !error.detail->isEmpty()) {
            shown.append({QStringLiteral("Detail"), *error.detail});
        }
        if (error.sqlState && !error.sqlState->isEmpty()) {
            shown.append({QStringLiteral("SQLSTATE"), *error.sqlState});
        }
    }
    if (error.hint && !error.hint->isEmpty()) {
        shown.append({QStringLiteral("Hint"), *error.hint});
    }
    return shown;
}

} // namespace velto::ErrorLines
