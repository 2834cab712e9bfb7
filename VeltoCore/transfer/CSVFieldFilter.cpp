#include "VeltoCore/transfer/CSVFieldFilter.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/transfer/CSVRecordReader.h"

#include <algorithm>
#include <utility>

namespace velto {

namespace {
const char kBOM[3] = {char(0xEF), char(0xBB), char(0xBF)};
}

CSVFieldFilter::CSVFieldFilter(QChar delimiter, QSet<int> keep, int columnCount,
                               qsizetype maxFieldBytes)
    : m_delimiter(csvDelimiterByte(delimiter)), m_keep(std::move(keep)),
      m_skipsBlankLines(columnCount > 1), m_columnCount(columnCount), m_maxField(maxFieldBytes) {}

void CSVFieldFilter::checkFieldSize() const {
    if (m_field.size() <= m_maxField) {
        return;
    }
    const QString limit = m_maxField % (qsizetype(1) << 20) == 0
                              ? QString::number(m_maxField >> 20) + QStringLiteral(" MB")
                              : QString::number(m_maxField) + QStringLiteral(" bytes");
    throw PGError(PGError::Kind::internal,
                  QStringLiteral("Field %1 on line %2 is longer than %3: a quote there may "
                                 "never be closed.")
                      .arg(m_fieldIndex + 1)
                      .arg(m_fieldLine)
                      .arg(limit));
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
                checkFieldSize();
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
                checkFieldSize();
            }
            return;
        }
        m_pendingQuote = false;
        if (b == '"') {
            m_field.append('"');
            checkFieldSize();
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
    checkFieldSize();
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
    m_fieldLine = m_line;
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
    m_fieldLine = m_line;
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
