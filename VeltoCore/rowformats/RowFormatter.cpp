/*
 * Turns rows of optional texts into TSV, CSV, JSON, a Markdown table or INSERT statements.
 * `format` picks the writer; each writer builds a list of lines and joins them at the end, which
 * is why no line feed trails. JSON and INSERT go through jsonValue and sqlLiteral, which write a
 * cell bare only when its text passes the check for its column's kind and otherwise fall back to a
 * quoted string. Nothing is kept between calls except the C locale used for number checks.
 */
#include "VeltoCore/rowformats/RowFormatter.h"

#include "VeltoCore/rowformats/CSVField.h"
#include "sql/SQLQuote.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velto::RowFormatter {

namespace {

const QString kLineFeed = QStringLiteral("\n");

QString delimitedField(const QString& text, QChar delimiter) {
    // In CSV an unquoted empty field is NULL to its readers (psql's \copy, our import, an
    // export read back): an empty text is written "" so the two stay apart, as Export does.
    // A copied TSV block goes to spreadsheets and editors, where nothing is NULL.
    return CSVField::written(text, delimiter,
                             delimiter == u'\t' ? std::nullopt
                                                : std::optional<QStringView>(QStringView()));
}

// A bare | would end the cell and a line feed would end the row. "a|b" becomes "a\|b", and a text
// of two lines stays in one cell with <br> between them.
QString markdownEscaped(QString text) {
    text.replace(QStringLiteral("|"), QStringLiteral("\\|"));
    text.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
    return text;
}

bool isValidJSON(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // accept() never throws and builds nothing: deep nesting costs a bit per level, no tree.
    return nlohmann::json::accept(bytes.constBegin(), bytes.constEnd());
}

// strtod follows LC_NUMERIC, which Qt sets from the environment; a German locale would
// read "1,5" as a number and refuse "1.5". The rule is the C locale's, always.
locale_t cLocale() {
    // Created on the first call and kept for the life of the process, so number checks do not
    // build a locale for each cell.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

bool isFiniteNumber(QStringView text) {
    // strtod skips leading whitespace, so that is refused here. An empty text would pass the last
    // test, as nothing read equals nothing there.
    if (text.isEmpty() || text.front().isSpace()) {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // An embedded NUL stops strtod early, and then the whole text was not read.
    return end == begin + bytes.size() && std::isfinite(value);
}

QString delimited(QChar delimiter, const QList<ExportColumn>& columns, const Rows& rows,
                  bool includeHeader) {
    QStringList lines;
    lines.reserve(rows.size() + 1);
    if (includeHeader) {
        QStringList fields;
        for (const ExportColumn& column : columns) {
            fields.append(delimitedField(column.name, delimiter));
        }
        lines.append(fields.join(delimiter));
    }
    // Every cell of a row is written, even when the row is longer or shorter than the column list.
    for (const QList<Cell>& row : rows) {
        QStringList fields;
        for (const Cell& cell : row) {
            // NULL skips the quoting rule and stays bare. With a comma, the cells a, NULL and an
            // empty text give a,,"" and can be told apart; with a tab the last two look the same.
            fields.append(cell ? delimitedField(*cell, delimiter) : QString());
        }
        lines.append(fields.join(delimiter));
    }
    // Without a header and without rows the result is an empty string.
    return lines.join(kLineFeed);
}

QString jsonString(QStringView text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    // Every character that needs escaping is below U+0080, so walking UTF-16 units is the
    // same as walking scalars; surrogate pairs pass through whole.
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += u'"';
    return out;
}

QString jsonValue(const Cell& cell, ValueKind kind) {
    if (!cell) {
        return QStringLiteral("null");
    }
    // A `break` means the text does not fit its kind and leads to the quoted string at the end, so
    // an unexpected cell still comes out as its text.
    switch (kind) {
    case ValueKind::text:
        break;
    case ValueKind::boolean:
        if (*cell == u"t") {
            return QStringLiteral("true");
        }
        if (*cell == u"f") {
            return QStringLiteral("false");
        }
        break;
    case ValueKind::json:
        if (isValidJSON(*cell)) {
            // The server's text goes out as it is, not parsed and written again, so its spacing,
            // key order and digits are kept.
            return *cell;
        }
        break;
    case ValueKind::number:
        // PostgreSQL's NaN and Infinity are numbers to the server but have no bare form in JSON,
        // so they end up as strings.
        if (isFiniteNumber(*cell)) {
            return *cell;
        }
        break;
    }
    return jsonString(*cell);
}

QString json(const QList<ExportColumn>& columns, const Rows& rows) {
    QStringList lines;
    for (const QList<Cell>& row : rows) {
        QStringList pairs;
        // Keeps the index within both lists; cells without a column, and columns without a cell,
        // are left out.
        const qsizetype paired = std::min(columns.size(), row.size());
        for (qsizetype i = 0; i < paired; ++i) {
            pairs.append(jsonString(columns[i].name) + QStringLiteral(": ") +
                         jsonValue(row[i], columns[i].kind));
        }
        lines.append(QStringLiteral("  {") + pairs.join(QStringLiteral(", ")) + QLatin1Char('}'));
    }
    // No rows still give an array: the brackets with an empty line between them.
    return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
}

QString markdown(const QList<ExportColumn>& columns, const Rows& rows) {
    QStringList names;
    QStringList alignment;
    for (const ExportColumn& column : columns) {
        names.append(markdownEscaped(column.name));
        // The spaces belong to each entry because these are joined with a bare |. A text and a
        // number column give "| --- | ---: |".
        alignment.append(column.kind == ValueKind::number ? QStringLiteral(" ---: ")
                                                          : QStringLiteral(" --- "));
    }
    const QString separator = QStringLiteral(" | ");
    QStringList lines;
    lines.append(QStringLiteral("| ") + names.join(separator) + QStringLiteral(" |"));
    lines.append(QLatin1Char('|') + alignment.join(QLatin1Char('|')) + QLatin1Char('|'));
    for (const QList<Cell>& row : rows) {
        QStringList cells;
        for (const Cell& cell : row) {
            cells.append(cell ? markdownEscaped(*cell) : QStringLiteral("NULL"));
        }
        lines.append(QStringLiteral("| ") + cells.join(separator) + QStringLiteral(" |"));
    }
    return lines.join(kLineFeed);
}

QString sqlLiteral(const Cell& cell, ValueKind kind) {
    if (!cell) {
        return QStringLiteral("NULL");
    }
    // A number that fails the check, such as NaN, goes on to the quoted literal, which PostgreSQL
    // converts to the column's type on insert.
    if (kind == ValueKind::number && isFiniteNumber(*cell)) {
        return *cell;
    }
    if (kind == ValueKind::boolean) {
        if (*cell == u"t") {
            return QStringLiteral("TRUE");
        }
        if (*cell == u"f") {
            return QStringLiteral("FALSE");
        }
    }
    // Takes everything not written bare above, including JSON and a boolean that is neither "t"
    // nor "f".
    return SQLQuote::postgresLiteral(*cell);
}

QString insertStatements(const QList<ExportColumn>& columns, const Rows& rows,
                         const std::optional<TableName>& table) {
    // A given table is quoted as a qualified name, once for all rows; the placeholder is plain
    // text meant to be replaced.
    const QString target = table ? SQLQuote::postgresQualifiedName(table->schema, table->name)
                                 : QStringLiteral("table_name");
    const QString separator = QStringLiteral(", ");
    QStringList lines;
    for (const QList<Cell>& row : rows) {
        const qsizetype paired = std::min(columns.size(), row.size());
        // The names are built per row because a short row lists only the columns it has cells for,
        // which keeps names and values equal in number.
        QStringList names;
        QStringList values;
        for (qsizetype i = 0; i < paired; ++i) {
            names.append(SQLQuote::postgresIdentifier(columns[i].name));
            values.append(sqlLiteral(row[i], columns[i].kind));
        }
        lines.append(QStringLiteral("INSERT INTO ") + target + QStringLiteral(" (") +
                     names.join(separator) + QStringLiteral(") VALUES (") + values.join(separator) +
                     QStringLiteral(");"));
    }
    return lines.join(kLineFeed);
}

QString format(CopyFormat format, const QList<ExportColumn>& columns, const Rows& rows,
               bool includeHeader, const std::optional<TableName>& table) {
    // Only the delimited formats receive the header flag; Markdown always has its header line.
    switch (format) {
    case CopyFormat::tsv:
        return delimited(u'\t', columns, rows, includeHeader);
    case CopyFormat::csv:
        return delimited(u',', columns, rows, includeHeader);
    case CopyFormat::json:
        return json(columns, rows);
    case CopyFormat::markdown:
        return markdown(columns, rows);
    case CopyFormat::insert:
        return insertStatements(columns, rows, table);
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return {};
}

} // namespace velto::RowFormatter
