/*
 * Turns one server message body into something the client can show. read takes the fields off the
 * buffer in wire order, so its statements must not be reordered. error and notice then dress the
 * same fields up for their callers, both using detail for the summary and MSSQLNames for the SQL
 * state.
 */
#include "MSSQLClient/TDSMessage.h"

#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"
#include "MSSQLClient/MSSQLNames.h"
#include "MSSQLClient/TDSBuffer.h"

namespace velto {

TDSMessage TDSMessage::read(TDSBuffer& body) {
    TDSMessage message;
    message.number = int32_t(body.readUInt32LE());
    message.state = body.readByte();
    message.severity = body.readByte();
    message.text = body.readUSVarChar();
    (void)body.readBVarChar(); // server name
    message.procedure = body.readBVarChar();
    message.line = int32_t(body.readUInt32LE());
    return message;
}

QString TDSMessage::detail() const {
    QString out = QStringLiteral("SQL Server error %1, state %2, severity %3")
                      .arg(number)
                      .arg(state)
                      .arg(severity);
    if (!procedure.isEmpty()) {
        out += QStringLiteral(", in %1 at line %2").arg(procedure).arg(line);
    }
    return out;
}

PGError TDSMessage::error(const std::optional<QString>& sql, int batchLine) const {
    PGError error(PGError::Kind::server, text);
    error.severity = QStringLiteral("ERROR");
    error.sqlState = MSSQLNames::sqlState(number, text);
    error.detail = detail();
    // A line number inside a procedure does not point into the sent SQL, so a position is worked
    // out only when no procedure is named.
    if (procedure.isEmpty() && sql) {
        error.position = MSSQLNames::errorPosition(line, batchLine, *sql);
    }
    return error;
}

PGNotice TDSMessage::notice() const {
    PGNotice notice;
    notice.message = text;
    // Messages numbered 0 carry their text alone, without detail or SQL state.
    if (number == 0) {
        notice.severity = QStringLiteral("NOTICE");
        return notice;
    }
    notice.severity = text.startsWith(QLatin1String("Warning:")) ? QStringLiteral("WARNING")
                                                                 : QStringLiteral("NOTICE");
    notice.detail = detail();
    notice.sqlState = MSSQLNames::sqlState(number, text);
    return notice;
}

} // namespace velto
