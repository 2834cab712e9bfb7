#pragma once

// CSV bytes (lines ending in a line feed) into records of optional texts: an unquoted
// empty field is none, a quoted empty one ("") the empty text. Keeps only the current
// field and record; never fails (bad quoting is read as well as it can be, invalid UTF-8
// becomes U+FFFD).

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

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
    int m_repairedInRecord = 0;
    QList<std::pair<qsizetype, int>> m_repairs;

    void endRecord(QList<Record>& out);
};

/// The delimiter as one byte: its ASCII value, or a comma.
char csvDelimiterByte(QChar delimiter);

} // namespace velto
