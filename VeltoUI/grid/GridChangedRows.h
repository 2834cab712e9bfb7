#pragma once

// A hint from a grid's owner that knows what an edit touched, so that the automatic widths
// read only those rows again instead of every measured row.

#include <QList>

namespace velto {

/// The rows whose cell texts may differ between content token `since` and the next one; the
/// row count is the same.
struct GridChangedRows {
    qint64 since = 0;
    QList<int> rows;
    bool operator==(const GridChangedRows&) const = default;
};

} // namespace velto
