#include "VeltoCore/transfer/CSVPreview.h"

#include "ClientCore/PGError.h"
#include "ClientCore/TextTrimming.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "platform/LocalFile.h"

#include <QFileInfo>

#include <algorithm>

namespace velto {

namespace {

constexpr qint64 kHeadBytes = 65536;
// The sheet reads on the main thread: records longer than this are not read to their end.
constexpr qint64 kMostBytes = 4 * 1024 * 1024;

// The most frequent of , ; tab | in the first non-empty line (ends as the reader's: LF, CR
// LF, CR), quotes not considered; ties keep the earlier, none gives a comma.
QChar guessedDelimiter(const QByteArray& bytes) {
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF")) {
        rest = rest.sliced(3);
    }
    QByteArrayView first;
    while (!rest.isEmpty()) {
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') {
            ++end;
        }
        if (end > 0) {
            first = rest.first(end);
            break;
        }
        rest = rest.sliced(1);
    }
    const char candidates[] = {',', ';', '\t', '|'};
    qsizetype best = 0;
    QChar chosen = u',';
    for (const char c : candidates) {
        const qsizetype n = std::count(first.begin(), first.end(), c);
        if (n > best) {
            best = n;
            chosen = QChar::fromLatin1(c);
        }
    }
    return chosen;
}

// The records of `bytes` as an import of a file of `columns` columns reads them: through its
// filter (every field kept), then its record reader. At most `limit` records.
QList<CSVRecordReader::Record> importedRecords(const QByteArray& bytes, QChar delimiter,
                                               int columns, qsizetype limit, bool whole) {
    CSVFieldFilter filter = CSVFieldFilter::keepingEveryField(delimiter, columns);
    CSVRecordReader reader(delimiter);
    QList<CSVRecordReader::Record> records = reader.feed(filter.feed(bytes));
    // Only whole records, unless the block ends inside the first.
    if (whole || records.isEmpty()) {
        records += reader.feed(filter.finish());
        records += reader.finish();
    }
    if (records.size() > limit) {
        records.resize(limit);
    }
    return records;
}

// How many records end inside `bytes`, as the import reads them.
qsizetype endedRecords(const QByteArray& bytes, QChar delimiter) {
    CSVFieldFilter filter = CSVFieldFilter::keepingEveryField(delimiter, 2);
    CSVRecordReader reader(delimiter);
    return reader.feed(filter.feed(bytes)).size();
}

QStringList texts(const CSVRecordReader::Record& record) {
    QStringList out;
    out.reserve(record.size());
    for (const std::optional<QString>& field : record) {
        out << field.value_or(QString());
    }
    return out;
}

} // namespace

CSVPreview CSVPreview::read(const QString& path, std::optional<QChar> delimiter, int rowLimit) {
    // Without blocking, and only a regular file: the sheet reads it on the main thread. One
    // byte past the block says whether the file goes on. A block that ends inside the
    // records shown is read again twice as long: a long first record cut at the block's end
    // showed fewer columns than the import finds.
    for (qint64 size = kHeadBytes;; size *= 2) {
        LocalFile::Read head = LocalFile::head(path, size + 1);
        if (head.outcome != LocalFile::Outcome::ok) {
            throw PGError(PGError::Kind::internal,
                          LocalFile::failureMessage(path, head.outcome, head.error));
        }
        const bool whole = head.bytes.size() <= size;
        head.bytes.truncate(size);
        if (whole) {
            return parse(head.bytes, delimiter, rowLimit, true);
        }
        const QChar d = delimiter ? *delimiter : guessedDelimiter(head.bytes);
        const qsizetype ended = endedRecords(head.bytes, d);
        if (ended > rowLimit) {
            return parse(head.bytes, delimiter, rowLimit, false);
        }
        if (size >= kMostBytes) {
            if (ended == 0) {
                throw PGError(PGError::Kind::internal,
                              QString::fromUtf8("Couldn’t read the columns of “") +
                                  QFileInfo(path).fileName() +
                                  QString::fromUtf8("”: its first record is longer than 4 MB."));
            }
            return parse(head.bytes, delimiter, rowLimit, false);
        }
    }
}

CSVPreview CSVPreview::parse(const QByteArray& bytes, std::optional<QChar> delimiter, int rowLimit,
                             bool whole) {
    CSVPreview preview;
    preview.delimiter = delimiter ? *delimiter : guessedDelimiter(bytes);
    const qsizetype limit = qsizetype(rowLimit) + 1;
    // The import drops blank lines from a file of more than one column and keeps them in a
    // file of one; its column count is the one this preview finds.
    QList<CSVRecordReader::Record> records =
        importedRecords(bytes, preview.delimiter, 2, limit, whole);
    qsizetype columns = 0;
    for (const CSVRecordReader::Record& record : std::as_const(records)) {
        columns = std::max(columns, record.size());
    }
    if (columns <= 1) {
        records = importedRecords(bytes, preview.delimiter, 1, limit, whole);
    }
    if (!records.isEmpty()) {
        preview.first = texts(records.front());
        for (const QString& name : std::as_const(preview.first)) {
            preview.header << trimmingEnds(name, isSpaceSeparatorOrTab).toString();
        }
        for (qsizetype k = 1; k < records.size(); ++k) {
            preview.rows << texts(records[k]);
        }
    }
    return preview;
}

} // namespace velto
