#include "VeltoCore/tools/ToolOutput.h"

namespace velto {

bool ToolOutput::isErrorLine(const QString& line) {
    return line.contains(u": error:") || line.startsWith(u"ERROR:") || line.contains(u"FATAL:") ||
           line.contains(u": detail:") || line.contains(u": hint:") || line.startsWith(u"psql:");
}

QStringList ToolOutput::consume(const QByteArray& data) {
    QStringList lines;
    m_partial.append(data);
    qsizetype start = 0;
    for (qsizetype nl = m_partial.indexOf('\n', start); nl >= 0;
         nl = m_partial.indexOf('\n', start)) {
        const QString line = QString::fromUtf8(m_partial.constData() + start, nl - start);
        if (isErrorLine(line)) {
            m_errors << line;
        }
        lines << line;
        start = nl + 1;
    }
    m_partial.remove(0, start);
    return lines;
}

QStringList ToolOutput::flush() {
    const QByteArray rest = std::exchange(m_partial, {});
    if (QString::fromUtf8(rest).isEmpty()) {
        return {};
    }
    return consume(rest + '\n');
}

QString ToolOutput::failureMessage(PGTool tool) const {
    const QString raw = PGTools::rawValue(tool);
    QStringList last = m_errors.mid(std::max<qsizetype>(0, m_errors.size() - 6));
    for (QString& line : last) {
        line.remove(raw + QStringLiteral(": error: "));
        line.remove(raw + QStringLiteral(": "));
    }
    const QString joined = last.join(QLatin1Char('\n'));
    return joined.isEmpty() ? raw + QStringLiteral(" failed.") : joined;
}

} // namespace velto
