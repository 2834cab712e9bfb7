#pragma once

// The file formats rows export to, and the one value that carries every choice of an
// export from the sheet to the run, the writers and the row formatter. Plain values.

#include "sql/SQLDialect.h"

#include <QChar>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

enum class ExportFormat { csv, tsv, json, jsonLines, sql, xlsx };

namespace ExportFormats {
/// The six formats in picker order.
const QList<ExportFormat>& allCases();
/// The stored raw text ("csv" … "xlsx"); any other text gives none (case matters).
std::optional<ExportFormat> fromRawValue(const QString& raw);
QString rawValue(ExportFormat format);
/// The picker's text.
QString title(ExportFormat format);
/// The extension the save panel proposes ("jsonl" for JSON Lines).
QString fileExtension(ExportFormat format);
/// True for csv, tsv and xlsx.
bool supportsHeader(ExportFormat format);
} // namespace ExportFormats

struct ExportOptions {
    ExportFormat format = ExportFormat::csv;
    bool header = true;
    QChar delimiter = u',';    ///< csv only; tsv always uses a tab
    QString nullText;          ///< csv and tsv; empty: an unquoted empty field
    QString insertTable;       ///< sql: written after "INSERT INTO "
    int64_t rowsPerInsert = 1; ///< sql: rows grouped into one INSERT
    bool overridingSystemValue = false;
    bool transaction = true; ///< sql: BEGIN … COMMIT framing
    SQLDialect dialect = SQLDialect::postgres;
    /// Which of the statement's results is exported, from 0: a statement text can give
    /// several (SQL Server batches, MySQL multi-statements), each with its own columns.
    int64_t resultSet = 0;

    ExportOptions() = default;
    explicit ExportOptions(ExportFormat format) : format(format) {}

    bool operator==(const ExportOptions&) const = default;
};

inline size_t qHash(const ExportOptions& o, size_t seed = 0) noexcept {
    return qHashMulti(seed, int(o.format), o.header, o.delimiter, o.nullText, o.insertTable,
                      qint64(o.rowsPerInsert), o.overridingSystemValue, o.transaction,
                      int(o.dialect), qint64(o.resultSet));
}

} // namespace velto
