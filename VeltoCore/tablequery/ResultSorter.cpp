#include "VeltoCore/tablequery/ResultSorter.h"

#include "ClientCore/TypeOID.h"

#include <algorithm>
#include <cmath>
#include <locale.h>
#include <numeric>
#include <stdlib.h>
#include <string>

namespace velto::ResultSorter {

namespace {

// strtod_l with a locale of its own: the process locale must not change how 1.5 reads.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// Lifts surrogates above the rest of the BMP, so UTF-16 units compare in scalar order.
char16_t scalarOrderUnit(char16_t unit) {
    if (unit >= 0xE000) {
        return char16_t(unit - 0x800);
    }
    if (unit >= 0xD800) {
        return char16_t(unit + 0x2000);
    }
    return unit;
}

} // namespace

std::optional<double> number(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Only ASCII can read as a number in the C locale; strtod would skip leading space.
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F) {
            return std::nullopt;
        }
        bytes.push_back(char(c.unicode()));
    }
    const char first = bytes.front();
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(bytes.c_str(), &end, cLocale());
    if (end != bytes.c_str() + bytes.size() || std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

int compareScalars(const QString& a, const QString& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y) {
            return scalarOrderUnit(x) < scalarOrderUnit(y) ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

RowComparison::RowComparison(const PGStatementResult& result, const QList<Key>& keys) {
    readCells(result, keys, {});
}

std::optional<RowComparison> RowComparison::read(const PGStatementResult& result,
                                                 const QList<Key>& keys,
                                                 const std::function<bool()>& cancelled) {
    RowComparison comparison;
    if (!comparison.readCells(result, keys, cancelled)) {
        return std::nullopt;
    }
    return comparison;
}

bool RowComparison::readCells(const PGStatementResult& result, const QList<Key>& keys,
                              const std::function<bool()>& cancelled) {
    const int64_t rows = result.rowCount;
    m_columns.resize(size_t(keys.size()));
    for (qsizetype k = 0; k < keys.size(); ++k) {
        Column& column = m_columns[size_t(k)];
        column.ascending = keys[k].ascending;
        const bool numeric = TypeOID::isNumeric(result.columns[keys[k].column].typeOID);
        column.texts.reserve(size_t(rows));
        if (numeric) {
            column.numbers.reserve(size_t(rows));
        }
        for (int64_t r = 0; r < rows; ++r) {
            if (cancelled && r % 2000 == 0 && cancelled()) {
                return false;
            }
            const auto [chunk, inChunk] = result.row(r);
            std::optional<QString> text = chunk->value(inChunk, keys[k].column);
            if (text) {
                *text = text->normalized(QString::NormalizationForm_C);
            }
            if (numeric) {
                const std::optional<double> read = text ? number(*text) : std::nullopt;
                column.numbers.push_back(read.value_or(std::nan("")));
            }
            column.texts.push_back(std::move(text));
        }
    }
    return true;
}

// Ascending sense; the caller turns it round for a descending key. Each key is a total
// preorder on its own: NULL above everything, then in a numeric column the numbers by
// value before the rest, and the text last of all.
int RowComparison::compare(const Column& column, int64_t a, int64_t b) {
    const std::optional<QString>& x = column.texts[size_t(a)];
    const std::optional<QString>& y = column.texts[size_t(b)];
    if (!x || !y) {
        return x ? -1 : (y ? 1 : 0);
    }
    if (!column.numbers.empty()) {
        const double m = column.numbers[size_t(a)];
        const double n = column.numbers[size_t(b)];
        const bool mIsNumber = !std::isnan(m);
        const bool nIsNumber = !std::isnan(n);
        if (mIsNumber != nIsNumber) {
            return mIsNumber ? -1 : 1;
        }
        if (mIsNumber && m != n) {
            return m < n ? -1 : 1;
        }
    }
    return compareScalars(*x, *y);
}

bool RowComparison::operator()(int64_t a, int64_t b) const {
    for (const Column& column : m_columns) {
        const int c = compare(column, a, b);
        if (c != 0) {
            return column.ascending ? c < 0 : c > 0;
        }
    }
    return a < b;
}

QList<int64_t> rowOrder(const PGStatementResult& result, const QList<Key>& keys) {
    return rowOrder(result, keys, {});
}

QList<int64_t> rowOrder(const PGStatementResult& result, const QList<Key>& keys,
                        const std::function<bool()>& cancelled) {
    QList<int64_t> order(result.rowCount);
    std::iota(order.begin(), order.end(), int64_t(0));
    if (keys.isEmpty()) {
        return order;
    }
    const std::optional<RowComparison> comparison = RowComparison::read(result, keys, cancelled);
    if (!comparison) {
        return {};
    }
    // By reference: std::sort copies its comparator, and this one holds every key cell.
    std::sort(order.begin(), order.end(),
              [&comparison](int64_t a, int64_t b) { return (*comparison)(a, b); });
    return order;
}

} // namespace velto::ResultSorter
