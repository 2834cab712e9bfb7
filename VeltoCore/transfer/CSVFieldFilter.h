#pragma once

// The byte filter every CSV import reads its file through, and the import sheet's preview
// with it: drops a UTF-8 byte-order mark, ends a record at LF, CR LF or a lone CR outside
// quotes (as PostgreSQL's COPY, spreadsheets and common readers take a file of CR line
// ends), opens a quoted field only at a quote at a field's start, drops blank lines (files
// of more than one column), keeps only the fields that have a target column and writes them
// out again as canonical CSV: every record ends in a line feed, and every field that holds a
// quote, a CR, a line feed or the delimiter, or begins with \., is quoted with its quotes
// doubled (CSVField). PostgreSQL's COPY then stores what CSVRecordReader reads from the
// output: unquoted, its reader took a quote inside a field for the start of a quoted run, a
// CR for a line end, and (before 18) \. at a line's start for the end of the data, even in
// CSV. Holds one field and one record. A field is held whole, so it is capped: one stray
// quote would otherwise make the rest of a file of many gigabytes one field in memory. Where
// the file keeps every column in order, records that come out as they went in are copied
// through whole.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QSet>

#include <cstdint>
#include <optional>

namespace velto {

class CSVFieldFilter {
public:
    /// What a field may hold: 64 MB.
    static constexpr qsizetype kMaxFieldBytes = qsizetype(64) << 20;

    /// `keep`: 0-based positions of the fields to keep; `columnCount`: the file's columns.
    CSVFieldFilter(QChar delimiter, QSet<int> keep, int columnCount,
                   qsizetype maxFieldBytes = kMaxFieldBytes);
    /// Keeps every field of every record, those beyond `columnCount` too: the preview's
    /// reading, which finds the file's columns.
    static CSVFieldFilter keepingEveryField(QChar delimiter, int columnCount);

    /// The output bytes this chunk produced. Throws PGError "Field 3 on line 12 is longer
    /// than 64 MB…" once a field (kept or not) grows past the cap; line counts the file's
    /// lines from 1 where the field starts.
    QByteArray feed(const QByteArray& chunk);
    /// At the end of the file: the rest of the output.
    QByteArray finish();

    /// Where a record that went out began in the file (1-based line; a quoted line break
    /// counts), how many fields it had there, and the line feeds inside it as written out;
    /// for the first record written out, also the CRs inside it (0 for the others).
    struct RecordMark {
        int64_t line = 0;
        int fields = 0;
        int64_t breaks = 0;
        int64_t returns = 0;
        bool operator==(const RecordMark&) const = default;
    };
    /// The file's columns, as given.
    int columnCount() const { return m_columnCount; }
    /// The records written out so far (a header line among them).
    int64_t recordsWritten() const { return m_recordsOut; }
    /// Keeps a mark for every record that goes out from now on (off: none are kept).
    void setKeepsMarks(bool on) {
        m_keepsMarks = on;
        m_marksBeyond = -1;
    }
    /// Keeps marks only for the first record that goes out and for records of more than
    /// `fields` fields: all that an import counts when it needs no line of each record (a
    /// mark for each of a million records costs more than the filter's copying).
    void setKeepsMarksBeyond(int fields) {
        m_keepsMarks = true;
        m_marksBeyond = fields;
    }
    /// The marks kept since the last call, in output order.
    QList<RecordMark> takeMarks();
    /// After finish(): the file ended inside a quoted field, which went out as one field to
    /// the end; the line that field began on.
    std::optional<int64_t> unclosedQuoteLine() const { return m_unclosedQuoteLine; }

private:
    qsizetype passRecords(const char* p, qsizetype i, qsizetype n, QByteArray& out);
    bool atRecordStart() const {
        return m_fieldIndex == 0 && m_field.isEmpty() && !m_fieldQuoted && !m_inQuotes &&
               !m_recordHasContent;
    }
    void step(char b, QByteArray& out);
    void endField();
    void endRecord(QByteArray& out);
    void checkFieldSize() const;
    bool keeps(int field) const { return m_keepsEveryField || m_keep.contains(field); }
    bool keepsMark(int fields) const {
        return m_keepsMarks && (fields > m_marksBeyond || m_recordsOut == 0);
    }
    /// Every record written out passes here once.
    template <typename Breaks, typename Returns>
    void mark(int fields, Breaks breaks, Returns returns) {
        if (keepsMark(fields)) {
            m_marks.append(
                RecordMark{m_recordLine, fields, breaks(), m_recordsOut == 0 ? returns() : 0});
        }
        ++m_recordsOut;
    }

    char m_delimiter = ',';
    QSet<int> m_keep;
    QByteArray m_field;
    int m_fieldIndex = 0;
    bool m_fieldQuoted = false;
    bool m_inQuotes = false;
    bool m_pendingQuote = false;
    bool m_afterCR = false; ///< the last byte was a CR: a line feed now belongs to it
    bool m_keepsEveryField = false;
    std::optional<int64_t> m_unclosedQuoteLine;
    QByteArray m_record;
    int m_keptInRecord = 0;
    bool m_recordHasContent = false;
    bool m_atStart = true;
    QByteArray m_leading;
    bool m_skipsBlankLines = false;
    bool m_passesThrough = false; ///< every column kept, in order
    int m_columnCount = 0;
    qsizetype m_maxField = kMaxFieldBytes;
    int64_t m_line = 1;       ///< the line being read
    int64_t m_recordLine = 1; ///< the line the current record started on
    int64_t m_fieldLine = 1;  ///< the line the current field started on
    bool m_keepsMarks = false;
    int m_marksBeyond = -1;   ///< only records of more fields get a mark (-1: all)
    int64_t m_recordsOut = 0; ///< records written out
    QList<RecordMark> m_marks;
};

} // namespace velto
