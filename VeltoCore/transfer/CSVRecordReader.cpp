#include "VeltoCore/transfer/CSVRecordReader.h"

namespace velto {

char csvDelimiterByte(QChar delimiter) {
    return delimiter.unicode() < 128 ? char(delimiter.unicode()) : ',';
}

CSVRecordReader::CSVRecordReader(QChar delimiter) : m_delimiter(csvDelimiterByte(delimiter)) {}

void CSVRecordReader::endField() {
    if (m_field.isEmpty() && !m_quoted) {
        m_record.append(std::nullopt);
    } else {
        m_record.append(QString::fromUtf8(m_field));
    }
    m_field.resize(0);
    m_quoted = false;
}

QList<CSVRecordReader::Record> CSVRecordReader::feed(const QByteArray& bytes) {
    QList<Record> out;
    for (const char b : bytes) {
        if (m_inQuotes) {
            if (!m_pendingQuote) {
                if (b == '"') {
                    m_pendingQuote = true;
                } else {
                    m_field.append(b);
                }
                continue;
            }
            m_pendingQuote = false;
            if (b == '"') {
                m_field.append('"');
                continue;
            }
            m_inQuotes = false;
        } else if (b == '"' && m_field.isEmpty() && !m_quoted) {
            m_quoted = true;
            m_inQuotes = true;
            continue;
        }
        if (b == m_delimiter) {
            endField();
        } else if (b == '\n') {
            endField();
            out.append(std::move(m_record));
            m_record = Record();
        } else {
            m_field.append(b);
        }
    }
    return out;
}

QList<CSVRecordReader::Record> CSVRecordReader::finish() {
    if (!m_field.isEmpty() || !m_record.isEmpty() || m_quoted) {
        endField();
        QList<Record> out{std::move(m_record)};
        m_record = Record();
        m_inQuotes = false;
        m_pendingQuote = false;
        return out;
    }
    return {};
}

} // namespace velto
