/*
 * Cuts a program's standard error, as it arrives, into progress lines and the text of a failure.
 * consume and flush both hand finished lines to take, which files error lines in m_errors for
 * failureMessage. flush has to come after the last consume and before failureMessage, or an error
 * in a last line without a newline is left out.
 */
#include "VeltoCore/tools/ToolOutput.h"

#include <algorithm>

namespace velto {

bool ToolOutput::isErrorLine(const QString& line) {
    return line.contains(u": error:") || line.startsWith(u"ERROR:") || line.contains(u"FATAL:") ||
           line.contains(u": detail:") || line.contains(u": hint:") || line.startsWith(u"psql:");
}

namespace {
QByteArrayView upTo(QByteArrayView bytes, qsizetype n) {
    return bytes.first(std::clamp<qsizetype>(n, 0, bytes.size()));
}
} // namespace

void ToolOutput::take(QByteArrayView bytes, QStringList& lines) {
    const QString line = QString::fromUtf8(bytes);
    if (isErrorLine(line)) {
        m_errors << line;
        if (m_errors.size() > kKeptErrors) {
            m_errors.removeFirst();
        }
    }
    lines << line;
}

QStringList ToolOutput::consume(const QByteArray& data) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype nl = data.indexOf('\n'); nl >= 0; nl = data.indexOf('\n', start)) {
        const QByteArrayView piece(data.constData() + start, nl - start);
        if (m_partial.isEmpty() && !m_partialCut) {
            take(upTo(piece, kMaxLine), lines);
        } else {
            // Once the line is cut, m_partial is already full, so the bytes up to this newline are
            // skipped.
            if (!m_partialCut) {
                m_partial.append(upTo(piece, kMaxLine - m_partial.size()));
            }
            take(m_partial, lines);
            m_partial.clear();
            m_partialCut = false;
        }
        start = nl + 1;
    }
    // An unfinished line is held up to the cap; what comes past it is dropped.
    const QByteArrayView rest(data.constData() + start, data.size() - start);
    if (!m_partialCut) {
        // With 8190 bytes held and 10 arriving, room is 2: two are kept and the line counts as
        // cut. Exactly filling the cap doesn't cut it yet.
        const qsizetype room = kMaxLine - m_partial.size();
        m_partial.append(upTo(rest, room));
        m_partialCut = rest.size() > room;
    }
    return lines;
}

QStringList ToolOutput::flush() {
    const QByteArray rest = std::exchange(m_partial, {});
    m_partialCut = false;
    if (QString::fromUtf8(rest).isEmpty()) {
        return {};
    }
    QStringList lines;
    take(rest, lines);
    return lines;
}

QString ToolOutput::failureMessage(PGTool tool) const {
    const QString raw = PGTools::rawValue(tool);
    QStringList last = m_errors;
    for (QString& line : last) {
        line.remove(raw + QStringLiteral(": error: "));
        line.remove(raw + QStringLiteral(": "));
    }
    const QString joined = last.join(QLatin1Char('\n'));
    return joined.isEmpty() ? raw + QStringLiteral(" failed.") : joined;
}

} // namespace velto
