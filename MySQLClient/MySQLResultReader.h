#pragma once

// Reads the responses to one COM_QUERY, message by message, without I/O: OK packets,
// result sets (column count, definitions, rows, the 0xFE end), local-file requests and
// ERR packets, across every result of a multi-statement text. The caller reads a
// message, feeds it and acts on the step it gets back; an ERR packet is thrown as the
// server's PGError and the reader refuses more input after it.

#include "ClientCore/PGCommandResult.h"
#include "MySQLClient/MySQLColumn.h"
#include "MySQLClient/MySQLPacket.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace velto {

class MySQLResultReader {
public:
    enum class StepKind {
        nothing,            ///< A column definition or an EOF: read on.
        columns,            ///< All definitions of a result set are in: `columns`.
        row,                ///< The fed message is a text row of the current result set.
        completed,          ///< A statement ended: `command` (a result set's "SELECT n" too).
        localFile,          ///< The server asks for a local file: send one empty packet, read on.
        localFileCompleted, ///< After the refused file: a notice, then `command`.
    };
    struct Step {
        StepKind kind = StepKind::nothing;
        PGCommandResult command;
    };

    /// `text` is the statement as sent (for verbs and error positions); `deprecateEOF`
    /// whether CLIENT_DEPRECATE_EOF was agreed; `maxColumns` bounds a result's width.
    /// `tracked`, given when CLIENT_SESSION_TRACK was agreed, gathers what each OK packet
    /// says changed of the session (also those before an ERR packet); it must outlive the
    /// reader. `serverVersion` (as MySQLNames::serverVersionNumber gives it) decides which
    /// executable comments the statements' verbs are read in.
    MySQLResultReader(const QString& text, bool deprecateEOF, bool isMariaDB, uint16_t status,
                      qsizetype maxColumns = 4096, MySQLSessionChanges* tracked = nullptr,
                      int serverVersion = 0);

    /// Takes the next message. Throws the server's PGError for an ERR packet, and
    /// connectionLost for input after the end or a column count over the limit.
    Step feed(const QByteArray& message);
    /// True once the last response has been read.
    bool done() const { return m_state == State::done; }
    /// Whether the next message is expected to be a row (or the result's end).
    bool readingRows() const { return m_state == State::rows; }
    /// The server status flags of the last OK or EOF packet.
    uint16_t status() const { return m_status; }
    const QList<MySQLColumn>& columns() const { return m_columns; }
    /// Rows of the current result set so far.
    int64_t rowCount() const { return m_rows; }

    static constexpr uint16_t statusInTransaction = 0x0001;
    static constexpr uint16_t statusMoreResults = 0x0008;
    static constexpr uint16_t statusNoBackslashEscapes = 0x0200;
    /// MariaDB's: the session's sql_mode holds ANSI_QUOTES (MySQL has no such flag).
    static constexpr uint16_t statusAnsiQuotes = 0x8000;

private:
    enum class State { response, definitions, definitionsEOF, rows, localFileReply, done, failed };
    QString nextVerb();
    void afterStatus();
    /// Reads an OK packet (or the 0xFE end), gathering its session changes.
    MySQLOK readOK(const QByteArray& message);

    QString m_text;
    QStringList m_verbs;
    qsizetype m_nextVerb = 0;
    QString m_verb;
    bool m_deprecateEOF;
    bool m_isMariaDB;
    uint16_t m_status;
    qsizetype m_maxColumns;
    MySQLSessionChanges* m_tracked;
    State m_state = State::response;
    qsizetype m_definitionsLeft = 0;
    QList<MySQLColumn> m_columns;
    int64_t m_rows = 0;
};

} // namespace velto
