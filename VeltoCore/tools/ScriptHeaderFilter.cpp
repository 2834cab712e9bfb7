#include "VeltoCore/tools/ScriptHeaderFilter.h"

#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace velto {

bool ScriptHeaderFilter::isHeaderLine(const QString& line) {
    return line.isEmpty() || line.startsWith(u"--") || line.startsWith(u"SET ") ||
           line.startsWith(u"SELECT pg_catalog.set_config(") || line.startsWith(u"\\restrict");
}

QByteArray ScriptHeaderFilter::randomKey() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray key(32, Qt::Uninitialized);
    for (char& c : key) {
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    }
    return key;
}

bool ScriptHeaderFilter::isUnrestrict(const QByteArray& line) const {
    if (m_scriptKey.isEmpty()) {
        return false;
    }
    QByteArray text = line;
    if (text.endsWith('\r')) {
        text.chop(1);
    }
    return text == "\\unrestrict " + m_scriptKey;
}

// Our restriction goes before the script's first byte, ended by psql's "\\" so that the
// first line of the script follows on psql's line 1.
QByteArray ScriptHeaderFilter::start() {
    if (m_started) {
        return {};
    }
    m_started = true;
    if (restrictKey.isEmpty()) {
        return {};
    }
    return "\\restrict " + restrictKey + " \\\\ ";
}

// One whole header line, without its newline: what goes out in its place. A line that is
// taken out leaves an empty one, so psql counts the lines of the file.
QByteArray ScriptHeaderFilter::headerLine(const QByteArray& line) {
    if (dropsTimeout && line == "SET transaction_timeout = 0;") {
        return {};
    }
    if (!restrictKey.isEmpty() && m_scriptKey.isEmpty() && line.startsWith("\\restrict ")) {
        m_scriptKey = line.mid(10).trimmed();
        if (!m_scriptKey.isEmpty()) {
            return {}; // ours stands in its place
        }
    }
    if (isUnrestrict(line)) {
        return {};
    }
    if (!isHeaderLine(QString::fromUtf8(line))) {
        inHeader = false;
    }
    return line;
}

QByteArray ScriptHeaderFilter::process(const QByteArray& chunk) {
    QByteArray out = start();
    const qsizetype size = chunk.size();
    qsizetype at = 0;
    while (inHeader && at < size) {
        const qsizetype newline = chunk.indexOf('\n', at);
        const qsizetype end = newline < 0 ? size : newline;
        if (m_longLine) {
            const qsizetype through = newline < 0 ? size : newline + 1;
            out.append(chunk.constData() + at, through - at);
            at = through;
            m_longLine = newline < 0;
            continue;
        }
        const qsizetype room = kHeldBytes - pending.size();
        if (end - at > room) {
            // Too long to be a line that changes: it passes as it comes, and its start says
            // whether the header goes on after it.
            pending.append(chunk.constData() + at, room);
            at += room;
            const bool header = isHeaderLine(QString::fromUtf8(pending));
            out.append(pending);
            pending.clear();
            if (header) {
                m_longLine = true;
                continue;
            }
            inHeader = false;
            m_atLineStart = false;
            break;
        }
        pending.append(chunk.constData() + at, end - at);
        if (newline < 0) {
            at = size;
            break;
        }
        at = newline + 1;
        out.append(headerLine(std::exchange(pending, {}))).append('\n');
    }
    if (!inHeader && at < size) {
        out.append(passOn(chunk.mid(at), false));
    }
    return out;
}

// After the header: everything passes, but for the script's "\unrestrict" line, which
// becomes an empty one. Without a script key the bytes pass as they are.
QByteArray ScriptHeaderFilter::passOn(QByteArray bytes, bool atEnd) {
    if (m_scriptKey.isEmpty()) {
        return bytes;
    }
    const QByteArray needle = "\\unrestrict " + m_scriptKey;
    QByteArray data = m_held.isEmpty() ? std::move(bytes) : m_held + bytes;
    m_held.clear();
    QByteArray out;
    out.reserve(data.size());
    qsizetype from = 0;
    qsizetype search = 0;
    for (qsizetype at = data.indexOf(needle, search); at >= 0; at = data.indexOf(needle, search)) {
        const bool lineStart = at == 0 ? m_atLineStart : data[at - 1] == '\n';
        const qsizetype end = at + needle.size();
        qsizetype lineEnd = -1; // where the line's end begins: its CR or LF
        bool undecided = false;
        if (end == data.size()) {
            undecided = !atEnd;
            lineEnd = atEnd ? end : -1;
        } else if (data[end] == '\n') {
            lineEnd = end;
        } else if (data[end] == '\r') {
            if (end + 1 == data.size()) {
                undecided = !atEnd;
                lineEnd = atEnd ? end : -1;
            } else if (data[end + 1] == '\n') {
                lineEnd = end;
            }
        }
        if (lineStart && undecided) {
            out.append(data.constData() + from, at - from);
            m_held = data.mid(at);
            m_atLineStart = true;
            return out;
        }
        if (lineStart && lineEnd >= 0) {
            out.append(data.constData() + from, at - from);
            from = lineEnd;
        }
        search = end;
    }
    // A needle may begin in the last bytes: they wait for the next chunk.
    const qsizetype keep = atEnd ? 0 : std::min<qsizetype>(needle.size() - 1, data.size() - from);
    const qsizetype upTo = data.size() - keep;
    out.append(data.constData() + from, upTo - from);
    if (upTo > from) {
        m_atLineStart = data[upTo - 1] == '\n';
    }
    m_held = data.mid(upTo);
    return out;
}

QByteArray ScriptHeaderFilter::finish() {
    QByteArray out = start();
    if (inHeader) {
        m_longLine = false;
        QByteArray rest = std::exchange(pending, {});
        if (isUnrestrict(rest)) {
            return out;
        }
        return out + rest;
    }
    return out + passOn(QByteArray(), true);
}

} // namespace velto
