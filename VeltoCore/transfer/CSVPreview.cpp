#include "VeltoCore/transfer/CSVPreview.h"

#include "ClientCore/PGError.h"
#include "ClientCore/TextTrimming.h"
#include "platform/LocalFile.h"

namespace velto {

namespace {

bool isNewline(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

CSVPreview CSVPreview::read(const QString& path, std::optional<QChar> delimiter, int rowLimit) {
    // Without blocking, and only a regular file: the sheet reads it on the main thread.
    LocalFile::Read head = LocalFile::head(path, 65536);
    if (head.outcome != LocalFile::Outcome::ok) {
        throw PGError(PGError::Kind::internal,
                      LocalFile::failureMessage(path, head.outcome, head.error));
    }
    QString text = QString::fromUtf8(head.bytes);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return parse(text, delimiter, rowLimit);
}

CSVPreview CSVPreview::parse(const QString& text, std::optional<QChar> delimiter, int rowLimit) {
    CSVPreview preview;
    if (delimiter) {
        preview.delimiter = *delimiter;
    } else {
        QStringView first;
        qsizetype start = 0;
        while (start <= text.size()) {
            qsizetype end = start;
            while (end < text.size() && !isNewline(text[end])) {
                ++end;
            }
            if (end > start) {
                first = QStringView(text).mid(start, end - start);
                break;
            }
            start = end + 1;
        }
        const QChar candidates[] = {u',', u';', u'\t', u'|'};
        qsizetype best = 0;
        preview.delimiter = u',';
        for (QChar c : candidates) {
            const qsizetype n = first.count(c);
            if (n > best) {
                best = n;
                preview.delimiter = c;
            }
        }
    }
    const QChar d = preview.delimiter;
    const qsizetype limit = qsizetype(rowLimit) + 1;
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    bool open = false; // something of a record has been read
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            inQuotes = true;
            open = true;
        } else if (c == d) {
            record << field;
            field.clear();
            open = true;
        } else if (isNewline(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            record << field;
            field.clear();
            records << record;
            record.clear();
            open = false;
            if (records.size() >= limit) {
                break;
            }
        } else {
            field += c;
            open = true;
        }
    }
    if (records.size() < limit && (open || !field.isEmpty() || !record.isEmpty())) {
        record << field;
        records << record;
    }
    if (!records.isEmpty()) {
        for (const QString& name : std::as_const(records.front())) {
            preview.header << trimmingEnds(name, isSpaceSeparatorOrTab).toString();
        }
        preview.rows = records.mid(1);
    }
    return preview;
}

} // namespace velto
