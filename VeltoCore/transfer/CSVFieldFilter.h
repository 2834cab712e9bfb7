#pragma once

// The byte filter every CSV import reads its file through: drops a UTF-8 byte-order mark,
// turns CR LF into LF, drops blank lines (files of more than one column), keeps only the
// fields that have a target column and writes them out again as clean CSV ending in line
// feeds. Holds one field and one record; never fails.

#include <QByteArray>
#include <QChar>
#include <QSet>

namespace velto {

class CSVFieldFilter {
public:
    /// `keep`: 0-based positions of the fields to keep; `columnCount`: the file's columns.
    CSVFieldFilter(QChar delimiter, QSet<int> keep, int columnCount);

    /// The output bytes this chunk produced.
    QByteArray feed(const QByteArray& chunk);
    /// At the end of the file: the rest of the output.
    QByteArray finish();

private:
    void step(char b, QByteArray& out);
    void endField();
    void endRecord(QByteArray& out);

    char m_delimiter = ',';
    QSet<int> m_keep;
    QByteArray m_field;
    int m_fieldIndex = 0;
    bool m_fieldQuoted = false;
    bool m_inQuotes = false;
    bool m_pendingQuote = false;
    QByteArray m_record;
    int m_keptInRecord = 0;
    bool m_recordHasContent = false;
    bool m_atStart = true;
    QByteArray m_leading;
    bool m_skipsBlankLines = false;
};

} // namespace velto
