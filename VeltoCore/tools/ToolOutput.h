#pragma once

// A program's standard error cut into lines: every line goes to progress, the error
// lines are kept for the failure message. Fed as the bytes arrive, so the program never
// waits on a full pipe; only the unfinished line is held between pieces. What is held is
// bounded whatever the program writes: the last six error lines (all the message shows),
// and at most kMaxLine bytes of a line (the rest of a longer one is dropped).

#include "VeltoCore/tools/PGTool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velto {

class ToolOutput {
public:
    static constexpr qsizetype kMaxLine = 8192;
    static constexpr qsizetype kKeptErrors = 6;

    /// Cuts `data` into the lines it completes (a carriage return stays in its line).
    QStringList consume(const QByteArray& data);
    /// The unfinished last line, as a line of its own; empty when there is none.
    QStringList flush();
    /// The last six error lines.
    const QStringList& errors() const { return m_errors; }
    /// The last six error lines without the tool's prefixes; "pg_dump failed." when none.
    QString failureMessage(PGTool tool) const;
    /// ": error:", "ERROR:" first, "FATAL:", ": detail:", ": hint:", "psql:" first.
    static bool isErrorLine(const QString& line);

private:
    void take(QByteArrayView bytes, QStringList& lines);

    QByteArray m_partial;
    bool m_partialCut = false; ///< the unfinished line went past kMaxLine
    QStringList m_errors;
};

} // namespace velto
