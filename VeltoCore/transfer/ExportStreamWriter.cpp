/*
 * Turns chunks of row data into the text of a JSON array, JSON lines or INSERT statements. Chunks
 * may break anywhere, so a LineSplitter holds the unfinished tail until a later chunk completes
 * it, and a row is written once its line is whole. Counters kept across calls decide whether a row
 * opens the array or statement or follows a comma. finish() must come last and once: it writes a
 * tail that had no line feed, then the closing text.
 */
#include "VeltoCore/transfer/ExportStreamWriter.h"

#include "ClientCore/TextTrimming.h"
#include "sql/SQLQuote.h"

namespace velto {

// Feeding "a\nb" and then "c\n" gives "a" from the first call and "bc" from the second. An empty
// line is given as an empty entry.
QList<QByteArray> LineSplitter::split(const QByteArray& chunk) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = chunk.indexOf('\n', start);
        if (lf < 0) {
            break;
        }
        if (m_partial.isEmpty()) {
            lines.append(chunk.mid(start, lf - start));
        } else {
            m_partial.append(chunk.constData() + start, lf - start);
            lines.append(std::move(m_partial));
            // A moved-from array has no promised content, so it is set empty before the next line
            // uses it.
            m_partial = QByteArray();
        }
        start = lf + 1;
    }
    if (start < chunk.size()) {
        m_partial.append(chunk.constData() + start, chunk.size() - start);
    }
    return lines;
}

QByteArray LineSplitter::takePartial() {
    QByteArray out = std::move(m_partial);
    m_partial = QByteArray();
    return out;
}

void JSONArrayWriter::appendLine(QByteArray& out, const char* line, qsizetype length) {
    // Both strings are four bytes long, which is what the fixed length relies on. The separator
    // goes before a row, so no comma is left after the last one.
    out.append(m_count == 0 ? "[\n  " : ",\n  ", 4);
    out.append(line, length);
    ++m_count;
}

QByteArray JSONArrayWriter::transform(const QByteArray& chunk) {
    QByteArray out;
    transformInto(out, chunk.constData(), chunk.size());
    return out;
}

void JSONArrayWriter::transformInto(QByteArray& out, const char* data, qsizetype length) {
    m_lines.each(data, length,
                 [this, &out](const char* line, qsizetype n) { appendLine(out, line, n); });
}

QByteArray JSONArrayWriter::finish() {
    QByteArray out;
    if (!m_lines.partial().isEmpty()) {
        const QByteArray last = m_lines.takePartial();
        appendLine(out, last.constData(), last.size());
    }
    out += m_count > 0 ? "\n]\n" : "[]\n";
    return out;
}

// Copies the stretches between backslashes whole and decodes the byte after each backslash. The
// escape \\n becomes a line feed in an array but a space in line output, while an escaped
// backslash falls to the default case and gives one backslash.
void CopyTextJSONWriter::appendRow(QByteArray& out, const char* row, qsizetype length) {
    if (m_array) {
        out.append(m_count == 0 ? "[\n  " : ",\n  ", 4);
    }
    ++m_count;
    const char* p = row;
    const char* const end = row + length;
    while (p < end) {
        const auto* slash = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)));
        if (!slash) {
            out.append(p, end - p);
            break;
        }
        out.append(p, slash - p);
        // A backslash that ends the row has nothing to escape and is kept; reading slash[1] would
        // go past the row.
        if (slash + 1 == end) {
            out.append('\\');
            break;
        }
        char c = slash[1];
        switch (c) {
        case 'n':
            c = m_array ? '\n' : ' ';
            break;
        case 'r':
            c = m_array ? '\r' : ' ';
            break;
        case 't':
            c = '\t';
            break;
        case 'b':
            c = '\b';
            break;
        case 'f':
            c = '\f';
            break;
        case 'v':
            c = '\v';
            break;
        default:
            break;
        }
        out.append(c);
        // Skips both bytes of the escape, so the second half of an escaped backslash isn't taken
        // for the start of another.
        p = slash + 2;
    }
    if (!m_array) {
        out.append('\n');
    }
}

QByteArray CopyTextJSONWriter::transform(const QByteArray& chunk) {
    QByteArray out;
    transformInto(out, chunk.constData(), chunk.size());
    return out;
}

void CopyTextJSONWriter::transformInto(QByteArray& out, const char* data, qsizetype length) {
    m_lines.each(data, length,
                 [this, &out](const char* row, qsizetype n) { appendRow(out, row, n); });
}

QByteArray CopyTextJSONWriter::finish() {
    QByteArray out;
    if (!m_lines.partial().isEmpty()) {
        const QByteArray last = m_lines.takePartial();
        appendRow(out, last.constData(), last.size());
    }
    if (m_array) {
        out += m_count > 0 ? "\n]\n" : "[]\n";
    }
    return out;
}

InsertWriter::InsertWriter(const ExportOptions& options, const QStringList& columns) {
    QString table = trimmingEnds(options.insertTable, isSpaceSeparatorOrTab).toString();
    if (table.isEmpty()) {
        table = QStringLiteral("exported");
    }
    QStringList quoted;
    quoted.reserve(columns.size());
    for (const QString& name : columns) {
        quoted << SQLQuote::identifier(name, options.dialect);
    }
    m_prefix = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
               quoted.join(QStringLiteral(", ")) + u')';
    // The clause is PostgreSQL's syntax and has to stand between the column list and VALUES.
    if (options.overridingSystemValue && options.dialect == SQLDialect::postgres) {
        m_prefix += QStringLiteral(" OVERRIDING SYSTEM VALUE");
    }
    m_prefix += QStringLiteral(" VALUES");
    m_prefixBytes = m_prefix.toUtf8();
    // Zero or a negative count becomes 1. The count in appendLine() starts at 0 and is compared
    // after adding one, so it would never equal such a limit.
    m_perStatement = std::max<int64_t>(1, options.rowsPerInsert);
    if (options.dialect == SQLDialect::mssql && m_perStatement > 999) {
        m_perStatement = 1000;
    }
    m_transaction = options.transaction;
    // In SQL Server a bare BEGIN opens a statement block, not a transaction.
    m_begin = options.dialect == SQLDialect::mssql ? QStringLiteral("BEGIN TRANSACTION;\n\n")
                                                   : QStringLiteral("BEGIN;\n\n");
}

QByteArray InsertWriter::prologue() {
    return m_transaction ? m_begin.toUtf8() : QByteArray();
}

void InsertWriter::appendLine(QByteArray& out, const QByteArray& line) {
    // One row per statement is complete at once and leaves m_inStatement at 0, so finish() adds no
    // second semicolon.
    if (m_perStatement == 1) {
        out += m_prefixBytes;
        out += ' ';
        out += line;
        out += ";\n";
        return;
    }
    out += m_inStatement == 0 ? m_prefixBytes + "\n  " : QByteArray(",\n  ");
    out += line;
    // With two rows per statement and three rows, the second row closes the first statement, the
    // third opens another, and finish() closes that one.
    if (++m_inStatement == m_perStatement) {
        out += ";\n";
        m_inStatement = 0;
    }
}

QByteArray InsertWriter::transform(const QByteArray& chunk) {
    QByteArray out;
    for (const QByteArray& line : m_lines.split(chunk)) {
        appendLine(out, line);
    }
    return out;
}

QByteArray InsertWriter::finish() {
    QByteArray out;
    if (!m_lines.partial().isEmpty()) {
        appendLine(out, m_lines.takePartial());
    }
    // Closes a statement that isn't full yet, which must happen before COMMIT is written.
    if (m_inStatement > 0) {
        out += ";\n";
        m_inStatement = 0;
    }
    if (m_transaction) {
        out += "\nCOMMIT;\n";
    }
    return out;
}

} // namespace velto
