/*
 * Translates between COPY's line numbers and the file's. copyLine() pulls the number out of the
 * error's context, fileLine() reads the file again through a filter and lets a Finder count COPY's
 * lines until that number is reached, and withLine() writes the result back. contextLine() builds
 * the pattern both error functions use, so the number replaced is found the same way as the number
 * read.
 */
#include "VeltoCore/transfer/CopyErrorLine.h"

#include <QFile>
#include <QRegularExpression>

namespace velto::CopyErrorLine {

namespace {

// "COPY t, line 5" and its translations ("COPY t, Zeile 5"): the word is the server's
// language's, the number follows it.
QRegularExpression contextLine(const QString& relationName) {
    // The relation name is escaped, so a dot or bracket in it matches literally. The lookahead
    // makes the number end at a comma, a colon or the end of the line.
    return QRegularExpression(QStringLiteral("^COPY ") + QRegularExpression::escape(relationName) +
                              QStringLiteral(", [^\\s\\d,:]+ (\\d+)(?=$|[,:])"));
}

constexpr qint64 kReadSize = 262144;

} // namespace

std::optional<int64_t> copyLine(const PGError& error, const QString& relationName) {
    if (!error.context) {
        return std::nullopt;
    }
    const QRegularExpression pattern = contextLine(relationName);
    for (const QString& line : error.context->split(u'\n')) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            bool ok = false;
            const int64_t n = match.captured(1).toLongLong(&ok);
            // A number too large for 64 bits fails here, and the search goes on with the next
            // line.
            if (ok) {
                return n;
            }
        }
    }
    return std::nullopt;
}

PGError withLine(PGError error, const QString& relationName, int64_t line) {
    if (!error.context) {
        return error;
    }
    const QRegularExpression pattern = contextLine(relationName);
    QStringList lines = error.context->split(u'\n');
    for (QString& text : lines) {
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch()) {
            text.replace(match.capturedStart(1), match.capturedLength(1), QString::number(line));
            break;
        }
    }
    error.context = lines.join(u'\n');
    return error;
}

bool Finder::take(const QList<CSVFieldFilter::RecordMark>& marks) {
    for (const CSVFieldFilter::RecordMark& mark : marks) {
        if (m_found) {
            break;
        }
        const int64_t last = m_next + (m_next == 1 ? mark.returns : mark.breaks);
        if (m_target <= last) {
            m_found = mark.line;
        }
        m_next = last + 1;
    }
    return m_found.has_value();
}

std::optional<int64_t> fileLine(const QString& path, CSVFieldFilter filter, int64_t line,
                                const std::function<bool()>& stopped) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    filter.setKeepsMarks(true);
    Finder finder(line);
    QByteArray chunk;
    try {
        for (;;) {
            if (stopped && stopped()) {
                return std::nullopt;
            }
            chunk.resize(kReadSize);
            const qint64 n = file.read(chunk.data(), kReadSize);
            if (n < 0) {
                return std::nullopt;
            }
            // End of file: finish() comes before the last takeMarks(), so a record it completes is
            // still counted.
            if (n == 0) {
                filter.finish();
                finder.take(filter.takeMarks());
                return finder.fileLine();
            }
            chunk.truncate(n);
            filter.feed(chunk);
            if (finder.take(filter.takeMarks())) {
                return finder.fileLine();
            }
        }
    } catch (const PGError&) {
        // A field past the cap: the import failed there before COPY could.
        return std::nullopt;
    }
}

} // namespace velto::CopyErrorLine
