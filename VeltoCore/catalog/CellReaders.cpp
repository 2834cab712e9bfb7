/*
 * Turns the raw bytes of result cells into text, numbers, booleans and string lists. The overloads
 * that take a result and a row number find the row with `rowAt` and hand over to the `Row`
 * overloads, which fetch the bytes through `cellOf` and pass numbers and arrays on to the parsers.
 * NULL travels this path as a null data pointer, and a row outside the result, being a `Row`
 * without a chunk, ends as the same null pointer. No state is kept; a `Row` and the view from
 * `bytes` only borrow from the result.
 */
#include "VeltoCore/catalog/CellReaders.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string_view>

namespace velto::CellReaders {

namespace {

// `data` alone decides NULL: length 0 with a non-null pointer is an empty text.
struct Cell {
    const char* data = nullptr; // null for SQL NULL
    int64_t length = 0;
};

// Checks the column but not `row.index`, so a `Row` built by hand must lie inside its chunk, as
// those from `rowAt` and `forEachRow` do.
Cell cellOf(const Row& row, int64_t column) {
    if (!row.chunk || column < 0 || column >= row.chunk->columnCount()) {
        return {};
    }
    // A row of a chunk is inside it, so a source is asked directly: a catalog reads millions
    // of cells, and the result's own checks were a third of each read.
    if (const PGResultSource* source = row.chunk->source()) {
        const char* data = source->bytes(row.index, column);
        return data ? Cell{data, source->length(row.index, column)} : Cell{};
    }
    const char* data = row.chunk->bytes(row.index, column);
    if (!data) {
        return {};
    }
    return {data, row.chunk->length(row.index, column)};
}

} // namespace

Row rowAt(const PGStatementResult& result, int64_t row) {
    if (row < 0 || row >= result.rowCount) {
        return {};
    }
    const auto [chunk, inChunk] = result.row(row);
    if (!chunk || inChunk < 0 || inChunk >= chunk->rowCount()) {
        return {};
    }
    // The result holds its chunks, so the row's plain pointer stays valid while it lives.
    return {chunk.get(), inChunk};
}

// Chunks of 100 and 50 rows pass with starts 0 and 100 and a row count of 150. A second start of
// 90 fails, and `forEachRow` then finds each row through `rowAt`.
bool hasPlainChunks(const PGStatementResult& result) {
    if (!result.replacements.isEmpty() || result.chunkStarts.size() != result.chunks.size()) {
        return false;
    }
    int64_t next = 0;
    for (qsizetype i = 0; i < result.chunks.size(); ++i) {
        if (!result.chunks[i] || result.chunkStarts[i] != next) {
            return false;
        }
        next += result.chunks[i]->rowCount();
    }
    // With a row count above the sum of the chunks, the walk in `forEachRow` would run past the
    // last chunk.
    return next == result.rowCount;
}

std::optional<int64_t> parseInt64(const char* data, int64_t length) {
    if (!data || length <= 0) {
        return std::nullopt;
    }
    int64_t i = 0;
    bool negative = false;
    if (data[0] == '+' || data[0] == '-') {
        negative = data[0] == '-';
        i = 1;
    }
    if (i == length) {
        return std::nullopt; // a lone sign
    }
    // Eighteen digits can't overflow: the usual cell takes no range check per digit.
    if (length - i <= 18) {
        uint64_t magnitude = 0;
        for (; i < length; ++i) {
            // The unsigned subtraction wraps for characters below '0', so the single comparison
            // with 9 rejects both sides of the digit range.
            const unsigned digit = unsigned(static_cast<unsigned char>(data[i])) - unsigned('0');
            if (digit > 9) {
                return std::nullopt;
            }
            magnitude = magnitude * 10 + digit;
        }
        return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    }
    // Longer input may still fit, such as a small number with many leading zeros, so the range is
    // tested before each digit is added and the arithmetic never overflows.
    int64_t value = 0;
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    for (; i < length; ++i) {
        const char c = data[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Accumulate towards the sign so that the minimum value is reachable.
        if (negative) {
            // At -922337203685477580 a last digit of 8 gives the limit -922337203685477580 and
            // passes, reaching the minimum; a 9 gives -922337203685477579 and is refused.
            if (value < (min + digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<quint32> parseUInt32(const char* data, int64_t length) {
    // "-0" reads as 0, like the server's own output of a zero.
    const auto value = parseInt64(data, length);
    // Tested while still signed and 64 bits wide, since the cast would wrap: 4294967295 passes,
    // 4294967296 and -1 are absent.
    if (!value || *value < 0 || *value > std::numeric_limits<quint32>::max()) {
        return std::nullopt;
    }
    return static_cast<quint32>(*value);
}

// Expects JSON, not PostgreSQL's own array text: `["a",null,"b"]` gives a and b, while `{a,b}` and
// `["a",1]` give an empty list.
QStringList parseStringArray(const char* data, int64_t length) {
    if (!data) {
        return {};
    }
    const auto parsed = nlohmann::json::parse(std::string_view(data, static_cast<size_t>(length)),
                                              nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) {
        return {}; // also covers a discarded (invalid) document
    }
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(parsed.size()));
    for (const auto& element : parsed) {
        if (element.is_null()) {
            continue;
        }
        if (!element.is_string()) {
            return {}; // no partial result
        }
        texts.append(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return texts;
}

std::optional<QString> value(const PGStatementResult& result, int64_t row, int64_t column) {
    return value(rowAt(result, row), column);
}

QString text(const PGStatementResult& result, int64_t row, int64_t column) {
    return text(rowAt(result, row), column);
}

std::optional<int64_t> intValue(const PGStatementResult& result, int64_t row, int64_t column) {
    return intValue(rowAt(result, row), column);
}

quint32 int32Value(const PGStatementResult& result, int64_t row, int64_t column) {
    return int32Value(rowAt(result, row), column);
}

std::optional<quint32> optionalInt32Value(const PGStatementResult& result, int64_t row,
                                          int64_t column) {
    return optionalInt32Value(rowAt(result, row), column);
}

bool boolValue(const PGStatementResult& result, int64_t row, int64_t column) {
    return boolValue(rowAt(result, row), column);
}

QStringList stringArrayValue(const PGStatementResult& result, int64_t row, int64_t column) {
    return stringArrayValue(rowAt(result, row), column);
}

// The view copies nothing, so it must not outlive the result that holds the bytes.
std::optional<QByteArrayView> bytes(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    if (!cell.data) {
        return std::nullopt;
    }
    return QByteArrayView(cell.data, static_cast<qsizetype>(cell.length));
}

std::optional<QString> value(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    if (!cell.data) {
        return std::nullopt;
    }
    return QString::fromUtf8(cell.data, static_cast<qsizetype>(cell.length));
}

// NULL and an empty cell both answer true to `isEmpty`; a caller that must tell them apart needs
// `value`.
QString text(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    return cell.data ? QString::fromUtf8(cell.data, static_cast<qsizetype>(cell.length))
                     : QString();
}

// NULL needs no test here or in the other number readers, as `parseInt64` refuses a null pointer.
std::optional<int64_t> intValue(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    return parseInt64(cell.data, cell.length);
}

quint32 int32Value(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    return parseUInt32(cell.data, cell.length).value_or(0);
}

std::optional<quint32> optionalInt32Value(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    const auto parsed = parseUInt32(cell.data, cell.length);
    if (!parsed || *parsed == 0) {
        return std::nullopt;
    }
    return parsed;
}

bool boolValue(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    // The length is tested before the first byte is read, so an empty cell is false, and so are
    // "true" and "1".
    return cell.data && cell.length == 1 && cell.data[0] == 't';
}

QStringList stringArrayValue(const Row& row, int64_t column) {
    const Cell cell = cellOf(row, column);
    return parseStringArray(cell.data, cell.length);
}

} // namespace velto::CellReaders
