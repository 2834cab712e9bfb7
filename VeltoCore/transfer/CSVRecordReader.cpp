/*
 * Splits CSV bytes into records one byte at a time, with all state in members, so a chunk may end
 * anywhere, even between two quotes or inside a CR LF. feed() collects field bytes, endField()
 * turns them into text or none, and endRecord() hands over the finished record. finish() must
 * follow the last chunk to get a record without a line end.
 */
#include "VeltoCore/transfer/CSVRecordReader.h"

#include "ClientCore/UTF8Text.h"

namespace velto {

char csvDelimiterByte(QChar delimiter) {
    return delimiter.unicode() < 128 ? char(delimiter.unicode()) : ',';
}

CSVRecordReader::CSVRecordReader(QChar delimiter) : m_delimiter(csvDelimiterByte(delimiter)) {}

void CSVRecordReader::endField() {
    // The quoted flag tells the two empties apart: a,,"" gives a, none and the empty text.
    if (m_field.isEmpty() && !m_quoted) {
        m_record.append(std::nullopt);
    } else {
        // Inside the file a leading U+FEFF is the field's own, which PostgreSQL keeps too.
        QString text = utf8Text(m_field);
        // A U+FFFD the file did not spell out itself is a repair.
        if (text.contains(QChar::ReplacementCharacter) &&
            text.count(QChar::ReplacementCharacter) != m_field.count("\xEF\xBF\xBD")) {
            ++m_repairedInRecord;
        }
        m_record.append(std::move(text));
    }
    m_field.resize(0);
    m_quoted = false;
}

void CSVRecordReader::endRecord(QList<Record>& out) {
    if (m_repairedInRecord > 0) {
        // Taken before the append, the size is the index this record is about to get.
        m_repairs.append({out.size(), m_repairedInRecord});
        m_repairedInRecord = 0;
    }
    out.append(std::move(m_record));
    m_record = Record();
}

QList<CSVRecordReader::Record> CSVRecordReader::feed(const QByteArray& bytes) {
    QList<Record> out;
    m_repairs.clear();
    for (const char b : bytes) {
        // The line feed of a CR LF: the CR has ended the record already.
        const bool afterCR = std::exchange(m_afterCR, b == '\r');
        if (m_inQuotes) {
            if (!m_pendingQuote) {
                if (b == '"') {
                    m_pendingQuote = true;
                } else {
                    m_field.append(b);
                }
                continue;
            }
            // The byte after a quote decides: another quote is a literal one ("a""b" gives a"b),
            // while anything else closes the run and is handled below as ordinary input, so "a"b
            // gives ab.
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
        } else if (b == '\n' || b == '\r') {
            if (!(b == '\n' && afterCR)) {
                endField();
                endRecord(out);
            }
        } else {
            m_field.append(b);
        }
    }
    return out;
}

QList<CSVRecordReader::Record> CSVRecordReader::finish() {
    m_repairs.clear();
    // A non-empty record counts too: input ending in "a," still owes its last field, which is
    // none.
    if (!m_field.isEmpty() || !m_record.isEmpty() || m_quoted) {
        endField();
        QList<Record> out;
        endRecord(out);
        m_inQuotes = false;
        m_pendingQuote = false;
        m_afterCR = false;
        return out;
    }
    m_afterCR = false;
    return {};
}

} // namespace velto
