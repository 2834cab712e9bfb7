#include "VeltoCore/transfer/CSVFieldFilter.h"

#include "VeltoCore/transfer/CSVRecordReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velto {

namespace {
const char kBOM[3] = {char(0xEF), char(0xBB), char(0xBF)};
}

CSVFieldFilter::CSVFieldFilter(QChar delimiter, QSet<int> keep, int columnCount)
    : m_delimiter(csvDelimiterByte(delimiter)), m_keep(std::move(keep)),
      m_skipsBlankLines(columnCount > 1), m_columnCount(columnCount) {
    m_passesThrough = columnCount > 0 && m_keep.size() == columnCount;
    for (int k = 0; k < columnCount && m_passesThrough; ++k) {
        m_passesThrough = m_keep.contains(k);
    }
}

// From a record's start: copies the complete records that the byte-by-byte path would write
// out unchanged (no CR outside quotes, no text after a closing quote, not blank, no more
// fields than the file's columns) and returns where the first other record begins, or n.
qsizetype CSVFieldFilter::passRecords(const char* p, qsizetype i, qsizetype n, QByteArray& out) {
    const char d = m_delimiter;
    const qsizetype from = i;
    qsizetype q = i;
    while (q < n) {
        const qsizetype start = q;
        int fields = 1;
        int64_t quotedLines = 0;
        bool ended = false;
        while (q < n) {
            if (p[q] == '"') {
                ++q;
                for (;;) {
                    const void* at = std::memchr(p + q, '"', size_t(n - q));
                    if (!at) {
                        q = n;
                        break;
                    }
                    const qsizetype close = static_cast<const char*>(at) - p;
                    quotedLines += std::count(p + q, p + close, '\n');
                    q = close + 1;
                    if (q < n && p[q] == '"') {
                        ++q;
                        continue;
                    }
                    break;
                }
                if (q >= n || (p[q] != d && p[q] != '\n')) {
                    break;
                }
            } else {
                while (q < n && p[q] != d && p[q] != '\n' && p[q] != '\r') {
                    ++q;
                }
                if (q >= n || p[q] == '\r') {
                    break;
                }
            }
            if (p[q] == '\n') {
                ended = !(m_skipsBlankLines && q == start);
                break;
            }
            ++fields;
            ++q;
        }
        if (!ended || fields > m_columnCount) {
            q = start;
            break;
        }
        ++q;
        if (m_keepsMarks) {
            m_marks.append(RecordMark{m_recordLine, fields});
        }
        m_line += quotedLines + 1;
        m_recordLine = m_line;
    }
    out.append(p + from, q - from);
    return q;
}

QByteArray CSVFieldFilter::feed(const QByteArray& chunk) {
    QByteArray out;
    out.reserve(chunk.size());
    const char* p = chunk.constData();
    const qsizetype n = chunk.size();
    qsizetype i = 0;
    for (; i < n && m_atStart; ++i) {
        const char b = p[i];
        m_leading.append(b);
        if (m_leading.size() <= 2 && std::equal(m_leading.begin(), m_leading.end(), kBOM)) {
            continue;
        }
        m_atStart = false;
        const QByteArray held = std::move(m_leading);
        m_leading = QByteArray();
        if (held != QByteArray(kBOM, 3)) {
            for (const char h : held) {
                step(h, out);
            }
        }
    }
    const char d = m_delimiter;
    while (i < n) {
        if (m_passesThrough && atRecordStart()) {
            i = passRecords(p, i, n, out);
            if (i == n) {
                break;
            }
        }
        // Runs of bytes that only extend the field are appended at once; every other byte
        // goes through step.
        if (!m_pendingQuote) {
            qsizetype j = i;
            if (m_inQuotes) {
                while (j < n && p[j] != '"') {
                    ++j;
                }
                m_line += std::count(p + i, p + j, '\n');
            } else {
                while (j < n && p[j] != d && p[j] != '"' && p[j] != '\n' && p[j] != '\r') {
                    ++j;
                }
                if (j > i) {
                    m_recordHasContent = true;
                }
            }
            if (j > i) {
                m_field.append(p + i, j - i);
                i = j;
                continue;
            }
        }
        step(p[i], out);
        ++i;
    }
    return out;
}

void CSVFieldFilter::step(char b, QByteArray& out) {
    if (b == '\n') {
        ++m_line;
    }
    if (m_inQuotes) {
        if (!m_pendingQuote) {
            if (b == '"') {
                m_pendingQuote = true;
            } else {
                m_field.append(b);
            }
            return;
        }
        m_pendingQuote = false;
        if (b == '"') {
            m_field.append('"');
            return;
        }
        m_inQuotes = false;
    } else if (b == '"' && m_field.isEmpty() && !m_fieldQuoted) {
        m_fieldQuoted = true;
        m_inQuotes = true;
        m_recordHasContent = true;
        return;
    }
    if (b == m_delimiter) {
        m_recordHasContent = true;
        endField();
    } else if (b == '\n') {
        endRecord(out);
    } else if (b == '\r') {
        if (!m_fieldQuoted) {
            m_field.append(b);
        }
    } else {
        m_recordHasContent = true;
        m_field.append(b);
    }
}

void CSVFieldFilter::endField() {
    if (m_keep.contains(m_fieldIndex)) {
        if (m_keptInRecord > 0) {
            m_record.append(m_delimiter);
        }
        if (m_fieldQuoted) {
            m_record.append('"');
            for (const char c : std::as_const(m_field)) {
                if (c == '"') {
                    m_record.append('"');
                }
                m_record.append(c);
            }
            m_record.append('"');
        } else {
            m_record.append(m_field);
        }
        ++m_keptInRecord;
    }
    ++m_fieldIndex;
    m_field.resize(0);
    m_fieldQuoted = false;
}

void CSVFieldFilter::endRecord(QByteArray& out) {
    if (!m_fieldQuoted && m_field.endsWith('\r')) {
        m_field.chop(1);
    }
    if (m_recordHasContent || !m_field.isEmpty() || !m_skipsBlankLines) {
        endField();
        out.append(m_record);
        out.append('\n');
        if (m_keepsMarks) {
            m_marks.append(RecordMark{m_recordLine, m_fieldIndex});
        }
    }
    m_recordLine = m_line;
    m_record.resize(0);
    m_field.resize(0);
    m_fieldIndex = 0;
    m_keptInRecord = 0;
    m_fieldQuoted = false;
    m_recordHasContent = false;
}

QList<CSVFieldFilter::RecordMark> CSVFieldFilter::takeMarks() {
    return std::exchange(m_marks, {});
}

QByteArray CSVFieldFilter::finish() {
    QByteArray out;
    if (m_atStart) {
        m_atStart = false;
        const QByteArray held = std::move(m_leading);
        m_leading = QByteArray();
        for (const char h : held) {
            step(h, out);
        }
    }
    if (m_pendingQuote) {
        m_pendingQuote = false;
        m_inQuotes = false;
    }
    if (m_recordHasContent || !m_field.isEmpty() || m_fieldIndex > 0) {
        endRecord(out);
    }
    return out;
}

} // namespace velto
