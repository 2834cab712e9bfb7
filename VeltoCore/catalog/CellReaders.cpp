#include "VeltoCore/catalog/CellReaders.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string_view>

namespace velto::CellReaders {

namespace {

struct Cell {
    const char* data = nullptr; // null for SQL NULL
    int64_t length = 0;
};

Cell cellAt(const PGStatementResult& result, int64_t row, int64_t column) {
    if (row < 0 || row >= result.rowCount || column < 0) {
        return {};
    }
    const auto [chunk, inChunk] = result.row(row);
    if (!chunk || column >= chunk->columnCount() || inChunk < 0 || inChunk >= chunk->rowCount()) {
        return {};
    }
    const char* data = chunk->bytes(inChunk, column);
    if (!data) {
        return {};
    }
    return {data, chunk->length(inChunk, column)};
}

} // namespace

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
    if (!value || *value < 0 || *value > std::numeric_limits<quint32>::max()) {
        return std::nullopt;
    }
    return static_cast<quint32>(*value);
}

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
    const Cell cell = cellAt(result, row, column);
    if (!cell.data) {
        return std::nullopt;
    }
    return QString::fromUtf8(cell.data, static_cast<qsizetype>(cell.length));
}

QString text(const PGStatementResult& result, int64_t row, int64_t column) {
    const Cell cell = cellAt(result, row, column);
    return cell.data ? QString::fromUtf8(cell.data, static_cast<qsizetype>(cell.length))
                     : QString();
}

std::optional<int64_t> intValue(const PGStatementResult& result, int64_t row, int64_t column) {
    const Cell cell = cellAt(result, row, column);
    return parseInt64(cell.data, cell.length);
}

quint32 int32Value(const PGStatementResult& result, int64_t row, int64_t column) {
    const Cell cell = cellAt(result, row, column);
    return parseUInt32(cell.data, cell.length).value_or(0);
}

std::optional<quint32> optionalInt32Value(const PGStatementResult& result, int64_t row,
                                          int64_t column) {
    const Cell cell = cellAt(result, row, column);
    const auto parsed = parseUInt32(cell.data, cell.length);
    if (!parsed || *parsed == 0) {
        return std::nullopt;
    }
    return parsed;
}

bool boolValue(const PGStatementResult& result, int64_t row, int64_t column) {
    const Cell cell = cellAt(result, row, column);
    return cell.data && cell.length == 1 && cell.data[0] == 't';
}

QStringList stringArrayValue(const PGStatementResult& result, int64_t row, int64_t column) {
    const Cell cell = cellAt(result, row, column);
    return parseStringArray(cell.data, cell.length);
}

} // namespace velto::CellReaders
