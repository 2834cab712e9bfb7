#include "VeltoCore/transfer/CSVFieldFilter.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/rowformats/CSVField.h"
#include "VeltoCore/transfer/CSVRecordReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace velto {

namespace {
const char kBOM[3] = {char(0xEF), char(0xBB), char(0xBF)};

// The set bits of a 16-bit mask, without a call where the CPU has no popcount instruction.
int bitCount16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return int((x + (x >> 8)) & 0x1Fu);
}

// From a record's start at p[q]: where its line feed is and how many fields it has, when
// the record has no quote, CR or backslash and ends before n; else -1. Sixteen bytes at a
// time.
qsizetype plainRecordEnd(const char* p, qsizetype q, qsizetype n, char d, int& fields) {
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(d);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    int f = 1;
    for (; q + 16 <= n; q += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
        const auto ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf)));
        const auto odd = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, quote)),
                         _mm_cmpeq_epi8(b, backslash))));
        const auto delimiters = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, delimiter)));
        if (ends) {
            const unsigned before = (ends & (0u - ends)) - 1;
            if (odd & before) {
                return -1;
            }
            fields = f + bitCount16(delimiters & before);
            return q + std::countr_zero(ends);
        }
        if (odd) {
            return -1;
        }
        f += bitCount16(delimiters);
    }
#else
    (void)p, (void)q, (void)n, (void)d, (void)fields;
#endif
    return -1;
}
// The line ends among n bytes: LF, CR LF and a lone CR each count once; `afterCR` carries
// a CR at the end of one run over to the next.
int64_t lineEnds(const char* p, qsizetype n, bool& afterCR) {
    int64_t count = 0;
    for (qsizetype k = 0; k < n; ++k) {
        const char c = p[k];
        if (c == '\r' || (c == '\n' && !afterCR)) {
            ++count;
        }
        afterCR = c == '\r';
    }
    return count;
}
} // namespace

CSVFieldFilter::CSVFieldFilter(QChar delimiter, QSet<int> keep, int columnCount,
                               qsizetype maxFieldBytes)
    : m_delimiter(csvDelimiterByte(delimiter)), m_keep(std::move(keep)),
      m_skipsBlankLines(columnCount > 1), m_columnCount(columnCount), m_maxField(maxFieldBytes) {
    m_passesThrough = columnCount > 0 && m_keep.size() == columnCount;
    for (int k = 0; k < columnCount && m_passesThrough; ++k) {
        m_passesThrough = m_keep.contains(k);
    }
}

CSVFieldFilter CSVFieldFilter::keepingEveryField(QChar delimiter, int columnCount) {
    CSVFieldFilter filter(delimiter, {}, columnCount);
    filter.m_keepsEveryField = true;
    filter.m_passesThrough = columnCount > 0;
    return filter;
}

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

// From a record's start: copies the complete records that the byte-by-byte path would write
// out unchanged (no CR or quote in an unquoted field, no text after a closing quote, not
// blank, no more fields than the file's columns, no field beginning with \.) and returns
// where the first other record begins, or n.
qsizetype CSVFieldFilter::passRecords(const char* p, qsizetype i, qsizetype n, QByteArray& out) {
    const char d = m_delimiter;
    const qsizetype from = i;
    qsizetype q = i;
    const auto backslashDot = [p, n](qsizetype at) {
        return p[at] == '\\' && (at + 1 == n || p[at + 1] == '.');
    };
    while (q < n) {
        const qsizetype start = q;
        int fields = 1;
        int64_t quotedLines = 0;
        bool ended = false;
        if (const qsizetype end = plainRecordEnd(p, q, n, d, fields); end >= 0) {
            ended = !(m_skipsBlankLines && end == start);
            q = end;
        } else {
            fields = 1;
        }
        while (!ended && q < n) {
            if (p[q] == '"') {
                ++q;
                for (;;) {
                    const void* at = std::memchr(p + q, '"', size_t(n - q));
                    if (!at) {
                        q = n;
                        break;
                    }
                    const qsizetype close = static_cast<const char*>(at) - p;
                    bool afterCR = false;
                    quotedLines += lineEnds(p + q, close - q, afterCR);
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
                if (backslashDot(q)) {
                    break;
                }
                while (q < n && p[q] != d && p[q] != '\n' && p[q] != '\r' && p[q] != '"') {
                    ++q;
                }
                if (q >= n || p[q] == '\r' || p[q] == '"') {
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
        // A record longer than a field may be goes the byte-by-byte way, where the cap holds.
        if (!ended || fields > m_columnCount || q - start > m_maxField) {
            q = start;
            break;
        }
        ++q;
        mark(
            fields, [quotedLines] { return quotedLines; },
            [p, start, q] { return int64_t(std::count(p + start, p + q, '\r')); });
        m_line += quotedLines + 1;
        m_recordLine = m_line;
    }
    m_fieldLine = m_line;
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
        if (m_passesThrough && atRecordStart() && !m_afterCR) {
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
                m_line += lineEnds(p + i, j - i, m_afterCR);
            } else {
                while (j < n && p[j] != d && p[j] != '"' && p[j] != '\n' && p[j] != '\r') {
                    ++j;
                }
                if (j > i) {
                    m_recordHasContent = true;
                    m_afterCR = false;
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
    // LF, CR LF and a lone CR are one line end each, inside quotes too.
    const bool afterCR = std::exchange(m_afterCR, b == '\r');
    if (b == '\r' || (b == '\n' && !afterCR)) {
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
    } else if (b == '\r' || (b == '\n' && !afterCR)) {
        endRecord(out);
    } else if (b == '\n') {
        // The line feed of a CR LF, whose CR ended the record.
    } else {
        m_recordHasContent = true;
        m_field.append(b);
    }
    checkFieldSize();
}

void CSVFieldFilter::endField() {
    if (keeps(m_fieldIndex)) {
        if (m_keptInRecord > 0) {
            m_record.append(m_delimiter);
        }
        // Canonical CSV, so PostgreSQL reads the value our reader reads: unquoted, a quote
        // would open a quoted run, a CR end the line, and \. at a line's start the data.
        // Quoted, a field holding something is the same value.
        if (m_fieldQuoted || CSVField::needsQuotes(m_field, m_delimiter, std::nullopt)) {
            CSVField::appendQuoted(m_record, m_field);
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
    if (m_recordHasContent || !m_field.isEmpty() || !m_skipsBlankLines) {
        endField();
        out.append(m_record);
        out.append('\n');
        mark(
            m_fieldIndex, [this] { return int64_t(m_record.count('\n')); },
            [this] { return int64_t(m_record.count('\r')); });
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
    QList<RecordMark> taken = std::exchange(m_marks, {});
    m_marks.reserve(taken.size());
    return taken;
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
    if (m_inQuotes) {
        m_unclosedQuoteLine = m_fieldLine;
        m_inQuotes = false;
    }
    if (m_recordHasContent || !m_field.isEmpty() || m_fieldIndex > 0) {
        endRecord(out);
    }
    return out;
}

} // namespace velto
