#pragma once

// CSV bytes into records of optional texts: an unquoted empty field is none, a quoted
// empty one ("") the empty text. The one rule of every CSV the app reads: a record ends at
// LF, CR LF or a lone CR outside quotes; a quote opens a quoted field only at a field's
// start; every other byte is field text. Keeps only the current field and record; never
// fails (bad quoting is read as well as it can be, invalid UTF-8 becomes U+FFFD).

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QList>
#include <QString>

#include <cstring>
#include <optional>
#include <utility>

namespace velto {

class CSVRecordReader {
public:
    using Record = QList<std::optional<QString>>;

    /// A non-ASCII delimiter falls back to a comma.
    explicit CSVRecordReader(QChar delimiter = u',');

    /// The records these bytes completed, in order.
    QList<Record> feed(const QByteArray& bytes);
    /// Ends the current field.
    void endField();
    /// At the end of the input: the unfinished record, if any.
    QList<Record> finish();
    /// Of the records the last feed() or finish() gave: for each with fields whose invalid
    /// UTF-8 became U+FFFD, its index there and how many such fields it has.
    const QList<std::pair<qsizetype, int>>& repairs() const { return m_repairs; }

private:
    char m_delimiter = ',';
    QByteArray m_field;
    Record m_record;
    bool m_quoted = false;
    bool m_inQuotes = false;
    bool m_pendingQuote = false;
    bool m_afterCR = false; ///< the last byte was a CR: a line feed now belongs to it
    int m_repairedInRecord = 0;
    QList<std::pair<qsizetype, int>> m_repairs;

    void endRecord(QList<Record>& out);
};

/// The delimiter as one byte: its ASCII value, or a comma.
char csvDelimiterByte(QChar delimiter);

/// The same records as CSVRecordReader's, as the file's bytes: each complete record goes to
/// `onRecord(cells, count)`, its cells (none: NULL) valid during the call. Keeps one record.
class CSVByteRecordReader {
public:
    using Cell = std::optional<QByteArrayView>;

    explicit CSVByteRecordReader(QChar delimiter = u',')
        : m_delimiter(csvDelimiterByte(delimiter)) {}

    template <class OnRecord>
    void feed(QByteArrayView bytes, OnRecord&& onRecord);
    /// At the end of the input: the unfinished record, if any.
    template <class OnRecord>
    void finish(OnRecord&& onRecord);

private:
    bool fieldEmpty() const { return m_bytes.size() == m_fieldStart; }
    void endField() {
        m_spans.append(fieldEmpty() && !m_quoted ? std::pair<qsizetype, qsizetype>(-1, 0)
                                                 : std::pair(m_fieldStart, m_bytes.size()));
        m_fieldStart = m_bytes.size();
        m_quoted = false;
    }
    template <class OnRecord>
    void endRecord(OnRecord& onRecord) {
        m_cells.resize(m_spans.size());
        for (qsizetype k = 0; k < m_spans.size(); ++k) {
            const auto [from, to] = m_spans[k];
            m_cells[k] =
                from < 0 ? Cell() : Cell(QByteArrayView(m_bytes.constData() + from, to - from));
        }
        onRecord(m_cells.constData(), m_cells.size());
        m_bytes.resize(0);
        m_spans.resize(0);
        m_fieldStart = 0;
    }

    char m_delimiter = ',';
    QByteArray m_bytes; ///< the record's fields so far, end to end
    qsizetype m_fieldStart = 0;
    QList<std::pair<qsizetype, qsizetype>> m_spans; ///< each field's bytes; -1: NULL
    QList<Cell> m_cells;
    bool m_quoted = false;
    bool m_inQuotes = false;
    bool m_pendingQuote = false;
    bool m_afterCR = false; ///< a CR ended the last record: a line feed now belongs to it
};

template <class OnRecord>
void CSVByteRecordReader::feed(QByteArrayView bytes, OnRecord&& onRecord) {
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    const char d = m_delimiter;
    qsizetype i = 0;
    while (i < n) {
        // The line feed of a CR LF: the CR has ended the record already.
        if (m_afterCR) {
            m_afterCR = false;
            if (p[i] == '\n') {
                ++i;
                continue;
            }
        }
        if (m_inQuotes) {
            if (!m_pendingQuote) {
                const void* at = std::memchr(p + i, '"', size_t(n - i));
                const qsizetype j = at ? static_cast<const char*>(at) - p : n;
                m_bytes.append(p + i, j - i);
                i = j;
                if (i < n) {
                    m_pendingQuote = true;
                    ++i;
                }
                continue;
            }
            m_pendingQuote = false;
            if (p[i] == '"') {
                m_bytes.append('"');
                ++i;
                continue;
            }
            m_inQuotes = false;
        } else if (p[i] == '"' && fieldEmpty() && !m_quoted) {
            m_quoted = true;
            m_inQuotes = true;
            ++i;
            continue;
        }
        const char c = p[i];
        if (c == d) {
            endField();
            ++i;
        } else if (c == '\n' || c == '\r') {
            endField();
            endRecord(onRecord);
            m_afterCR = c == '\r';
            ++i;
        } else {
            // Once the field has a byte, a quote is a byte like any other.
            qsizetype j = i + 1;
            while (j < n && p[j] != d && p[j] != '\n' && p[j] != '\r') {
                ++j;
            }
            m_bytes.append(p + i, j - i);
            i = j;
        }
    }
}

template <class OnRecord>
void CSVByteRecordReader::finish(OnRecord&& onRecord) {
    if (!fieldEmpty() || !m_spans.isEmpty() || m_quoted) {
        endField();
        endRecord(onRecord);
    }
    m_inQuotes = false;
    m_pendingQuote = false;
    m_afterCR = false;
}

} // namespace velto
