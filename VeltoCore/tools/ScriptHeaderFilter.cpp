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

QByteArray ScriptHeaderFilter::process(const QByteArray& chunk) {
    QByteArray out;
    if (!m_started) {
        m_started = true;
        if (!restrictKey.isEmpty()) {
            out = "\\restrict " + restrictKey + '\n';
        }
    }
    if (!inHeader) {
        return out + passOn(chunk, false);
    }
    pending.append(chunk);
    qsizetype start = 0;
    for (qsizetype nl = pending.indexOf('\n', start); nl >= 0; nl = pending.indexOf('\n', start)) {
        const QByteArray bytes = pending.mid(start, nl - start);
        const QString line = QString::fromUtf8(bytes);
        start = nl + 1;
        if (dropsTimeout && line == u"SET transaction_timeout = 0;") {
            continue;
        }
        if (!restrictKey.isEmpty() && m_scriptKey.isEmpty() && bytes.startsWith("\\restrict ")) {
            m_scriptKey = bytes.mid(10).trimmed();
            if (!m_scriptKey.isEmpty()) {
                continue; // ours stands in its place
            }
        }
        if (isUnrestrict(bytes)) {
            out.append('\n'); // an empty line keeps psql's line numbers
            continue;
        }
        out.append(bytes).append('\n');
        if (!isHeaderLine(line)) {
            inHeader = false;
            QByteArray rest = pending.mid(start);
            pending.clear();
            return out + passOn(std::move(rest), false);
        }
    }
    pending.remove(0, start);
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
    QByteArray out;
    if (!m_started) {
        m_started = true;
        if (!restrictKey.isEmpty()) {
            out = "\\restrict " + restrictKey + '\n';
        }
    }
    if (inHeader) {
        QByteArray rest = std::exchange(pending, {});
        if (isUnrestrict(rest)) {
            return out;
        }
        return out + rest;
    }
    return out + passOn(QByteArray(), true);
}

} // namespace velto
