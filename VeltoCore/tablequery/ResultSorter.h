#pragma once

// Client-side sorting of a result that is already here: the display order of its rows
// for a list of keys, without moving a row. Query results and the table pages of engines
// that cannot sort on the server use it alike, so both order the same cells the same way.

#include "ClientCore/PGStatementResult.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velto::ResultSorter {

/// One sort key: a column position of the result and its direction. Keys apply in list
/// order; each later one only breaks the ties of those before it.
struct Key {
    int64_t column = 0;
    bool ascending = true;

    bool operator==(const Key&) const = default;
};

/// The number a cell text reads as: the whole text by strtod in the C locale, nothing
/// left over. Empty text, a leading space and NaN are not numbers.
std::optional<double> number(const QString& text);

/// Compares by Unicode scalar value (not UTF-16 unit), no locale, case-sensitive: <0, 0, >0.
int compareScalars(const QString& a, const QString& b);

/// The comparison rowOrder sorts with. Reads every key column once up front, so comparing
/// never parses or touches the result's chunks. NULLs come last ascending, first
/// descending; in a numeric column (TypeOID::isNumeric) numbers compare by value (equal values by
/// text) and every cell that is not a number comes after the numbers, by text; other columns
/// compare by text in NFC. Rows that tie on every key keep their result order, so this is
/// a strict total order for any mix of cells. Every key's column must exist in the result.
class RowComparison {
public:
    RowComparison(const PGStatementResult& result, const QList<Key>& keys);
    /// As the constructor, but gives up (none) once `cancelled` says so; it is asked
    /// now and then while the cells are read.
    static std::optional<RowComparison> read(const PGStatementResult& result,
                                             const QList<Key>& keys,
                                             const std::function<bool()>& cancelled);

    /// Whether row `a` comes before row `b`.
    bool operator()(int64_t a, int64_t b) const;

private:
    struct Column {
        bool ascending = true;
        std::vector<std::optional<QString>> texts; ///< NFC, none for NULL
        std::vector<double> numbers;               ///< numeric keys only; NaN: not a number
    };

    RowComparison() = default;
    bool readCells(const PGStatementResult& result, const QList<Key>& keys,
                   const std::function<bool()>& cancelled);
    static int compare(const Column& column, int64_t a, int64_t b);

    std::vector<Column> m_columns;
};

/// The rows 0 … rowCount − 1 of `result` in display order for `keys` (a permutation);
/// no keys gives the result order. A pure function of its inputs: safe off the main
/// thread as long as the result does not change meanwhile.
QList<int64_t> rowOrder(const PGStatementResult& result, const QList<Key>& keys);
/// As above; an empty list once `cancelled` says so.
QList<int64_t> rowOrder(const PGStatementResult& result, const QList<Key>& keys,
                        const std::function<bool()>& cancelled);

} // namespace velto::ResultSorter
