#include "VeltoCore/tools/ScriptHeaderFilter.h"

#include <utility>

namespace velto {

bool ScriptHeaderFilter::isHeaderLine(const QString& line) {
    return line.isEmpty() || line.startsWith(u"--") || line.startsWith(u"SET ") ||
           line.startsWith(u"SELECT pg_catalog.set_config(") || line.startsWith(u"\\restrict");
}

QByteArray ScriptHeaderFilter::process(const QByteArray& chunk) {
    if (!inHeader) {
        return chunk;
    }
    pending.append(chunk);
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype nl = pending.indexOf('\n', start); nl >= 0; nl = pending.indexOf('\n', start)) {
        const QByteArray bytes = pending.mid(start, nl - start);
        const QString line = QString::fromUtf8(bytes);
        start = nl + 1;
        if (line == u"SET transaction_timeout = 0;") {
            continue;
        }
        out.append(bytes).append('\n');
        if (!isHeaderLine(line)) {
            inHeader = false;
            out.append(pending.constData() + start, pending.size() - start);
            pending.clear();
            return out;
        }
    }
    pending.remove(0, start);
    return out;
}

QByteArray ScriptHeaderFilter::finish() {
    return std::exchange(pending, {});
}

} // namespace velto
