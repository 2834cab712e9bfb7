/*
 * Follows the server's answers to one query text as a state machine that takes one message per
 * call of feed. Each response starts in State::response, which tells an OK, an error, a file
 * request and a result set apart by the first byte; a result set then passes through its
 * definitions and rows. The status flags that end a response decide whether another follows or the
 * reader is done. Messages must be fed in the order received, and after an error or the last
 * response further input throws.
 */
#include "MySQLClient/MySQLResultReader.h"

#include "ClientCore/PGError.h"
#include "MySQLClient/MySQLNames.h"
#include "MySQLClient/MySQLPacket.h"

namespace velto {

namespace {

PGError protocolError(const QString& what) {
    return PGError(PGError::Kind::connectionLost, what);
}

} // namespace

// The verbs of the whole text are worked out once, under the status passed in, and then handed out
// one per response.
MySQLResultReader::MySQLResultReader(const QString& text, bool deprecateEOF, bool isMariaDB,
                                     uint16_t status, qsizetype maxColumns,
                                     MySQLSessionChanges* tracked, int serverVersion)
    : m_text(text),
      // Quotes read as the session reads them: MariaDB reports ANSI_QUOTES in the status.
      m_verbs(MySQLNames::statementVerbs(
          text, SQLModes{(status & statusNoBackslashEscapes) != 0,
                         isMariaDB && (status & statusAnsiQuotes) != 0, serverVersion, isMariaDB})),
      m_deprecateEOF(deprecateEOF), m_isMariaDB(isMariaDB), m_status(status),
      m_maxColumns(maxColumns), m_tracked(tracked) {}

// A non-null m_tracked also tells parse that session tracking was agreed, which changes how the
// bytes after the warnings are read.
MySQLOK MySQLResultReader::readOK(const QByteArray& message) {
    MySQLOK ok = MySQLOK::parse(message, m_tracked != nullptr);
    if (m_tracked) {
        m_tracked->merge(ok.changes);
    }
    return ok;
}

// Past the end of the list the verb is empty, which commandTag turns into "OK".
QString MySQLResultReader::nextVerb() {
    const QString verb = m_nextVerb < m_verbs.size() ? m_verbs[m_nextVerb] : QString();
    ++m_nextVerb;
    return verb;
}

// Reads m_status, so the caller must have stored the new flags first.
void MySQLResultReader::afterStatus() {
    m_state = (m_status & statusMoreResults) ? State::response : State::done;
}

MySQLResultReader::Step MySQLResultReader::feed(const QByteArray& message) {
    const uint8_t first = message.isEmpty() ? 0 : uint8_t(message[0]);
    auto fail = [&]() -> PGError {
        m_state = State::failed;
        return MySQLErrors::serverError(message, m_text, PGError::Kind::server, m_isMariaDB);
    };
    switch (m_state) {
    case State::done:
    case State::failed:
        throw protocolError(QStringLiteral("The server sent more than was asked for"));
    case State::response: {
        // Taken before the message is looked at, so that each response uses up one verb whatever
        // its kind, and later results stay matched to their statements.
        m_verb = nextVerb();
        if (!message.isEmpty() && first == 0x00) {
            const MySQLOK ok = readOK(message);
            m_status = ok.status;
            afterStatus();
            PGCommandResult command = MySQLNames::commandTag(m_verb, ok.affectedRows);
            if (ok.lastInsertID != 0) {
                // insertID is signed, so an unsigned id above INT64_MAX is capped instead of
                // turning negative.
                command.insertID =
                    ok.lastInsertID > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(ok.lastInsertID);
            }
            return {StepKind::completed, command};
        }
        if (first == 0xFF) {
            throw fail();
        }
        // Has to come before the column count is read, where 0xFB would mean NULL and end up as 0
        // columns.
        if (first == 0xFB && !message.isEmpty()) {
            m_state = State::localFileReply;
            return {StepKind::localFile, {}};
        }
        MySQLPacketReader reader(message);
        const uint64_t count = reader.readLenencInt().value_or(0);
        // Checked before the reserve below, so the server's number cannot decide how much is
        // allocated.
        if (count > uint64_t(m_maxColumns)) {
            m_state = State::failed;
            throw protocolError(QStringLiteral("The server sent a result of %1 columns, more "
                                               "than the %2 a result may have")
                                    .arg(count)
                                    .arg(m_maxColumns));
        }
        m_columns.clear();
        m_columns.reserve(qsizetype(count));
        m_rows = 0;
        m_definitionsLeft = qsizetype(count);
        if (count == 0) {
            m_state = m_deprecateEOF ? State::rows : State::definitionsEOF;
            return {StepKind::columns, {}};
        }
        m_state = State::definitions;
        return {};
    }
    case State::definitions:
        if (first == 0xFF) {
            throw fail();
        }
        m_columns.append(MySQLColumn::parse(message));
        if (--m_definitionsLeft > 0) {
            return {};
        }
        // Without CLIENT_DEPRECATE_EOF an EOF packet separates definitions from rows, so `columns`
        // is reported one message later. Two columns then take a count, two definitions and the
        // EOF before the step comes.
        if (!m_deprecateEOF) {
            m_state = State::definitionsEOF;
            return {};
        }
        m_state = State::rows;
        return {StepKind::columns, {}};
    case State::definitionsEOF:
        m_state = State::rows;
        return {StepKind::columns, {}};
    case State::rows:
        // A row can start with 0xFE too, when its first cell has an eight-byte length. Such a cell
        // is longer than 16,777,215 bytes, so the message size tells the row from the end marker.
        if (first == 0xFE && message.size() < MySQLWire::maxPacketLength) {
            if (m_deprecateEOF) {
                m_status = readOK(message).status;
            } else {
                // The older EOF packet has the warnings before the status, the reverse of an OK
                // packet, so the first two bytes are skipped.
                MySQLPacketReader reader(message, 1);
                (void)reader.readInt(2);
                m_status = uint16_t(reader.readInt(2));
            }
            afterStatus();
            return {StepKind::completed,
                    PGCommandResult{QStringLiteral("SELECT ") + QString::number(m_rows), m_rows}};
        }
        if (first == 0xFF) {
            throw fail();
        }
        ++m_rows;
        return {StepKind::row, {}};
    case State::localFileReply: {
        if (first == 0xFF) {
            throw fail();
        }
        const MySQLOK ok = readOK(message);
        m_status = ok.status;
        afterStatus();
        // m_verb is still the one taken when the file was requested; this reply belongs to the
        // same statement and uses up no further verb.
        return {StepKind::localFileCompleted, MySQLNames::commandTag(m_verb, ok.affectedRows)};
    }
    }
    return {};
}

} // namespace velto
