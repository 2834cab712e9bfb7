/*
 * Maps each export format to its stored text, its title and its file extension, and tells which
 * formats can have a header. rawValue() is the base: fromRawValue() searches allCases() for the
 * format whose raw value matches, so the two directions can't disagree. A new format must be added
 * to the list as well as to the switches, or its stored text won't be read back.
 */
#include "VeltoCore/transfer/ExportOptions.h"

namespace velto::ExportFormats {

const QList<ExportFormat>& allCases() {
    static const QList<ExportFormat> cases = {ExportFormat::csv,  ExportFormat::tsv,
                                              ExportFormat::json, ExportFormat::jsonLines,
                                              ExportFormat::sql,  ExportFormat::xlsx};
    return cases;
}

std::optional<ExportFormat> fromRawValue(const QString& raw) {
    for (ExportFormat f : allCases()) {
        if (rawValue(f) == raw) {
            return f;
        }
    }
    return std::nullopt;
}

QString rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::csv:
        return QStringLiteral("csv");
    case ExportFormat::tsv:
        return QStringLiteral("tsv");
    case ExportFormat::json:
        return QStringLiteral("json");
    case ExportFormat::jsonLines:
        return QStringLiteral("jsonLines");
    case ExportFormat::sql:
        return QStringLiteral("sql");
    case ExportFormat::xlsx:
        return QStringLiteral("xlsx");
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new format has no case.
    return {};
}

QString title(ExportFormat format) {
    switch (format) {
    case ExportFormat::csv:
        return QStringLiteral("CSV");
    case ExportFormat::tsv:
        return QStringLiteral("Tab-separated (TSV)");
    case ExportFormat::json:
        return QStringLiteral("JSON");
    case ExportFormat::jsonLines:
        return QStringLiteral("JSON Lines");
    case ExportFormat::sql:
        return QStringLiteral("SQL INSERT statements");
    case ExportFormat::xlsx:
        return QStringLiteral("Excel workbook");
    }
    return {};
}

QString fileExtension(ExportFormat format) {
    // Only JSON Lines differs: its raw value "jsonLines" becomes "jsonl".
    return format == ExportFormat::jsonLines ? QStringLiteral("jsonl") : rawValue(format);
}

bool supportsHeader(ExportFormat format) {
    return format == ExportFormat::csv || format == ExportFormat::tsv ||
           format == ExportFormat::xlsx;
}

} // namespace velto::ExportFormats
