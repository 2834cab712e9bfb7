/*
 * Finds the cells of a result that contain a text. The text and each cell go through the same
 * folding, and the folded forms are compared as substrings. The needle is folded once, the cells
 * as the walk reaches them, row by row, so the matches come out in reading order.
 */
#include "Velto/query/ResultSearch.h"

namespace velto::ResultSearch {

QString folded(const QString& text) {
    // ASCII needs no decomposition: most cells are, and this keeps the search cheap.
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return text.toLower();
    }
    // Decomposing comes first so that an accent becomes a mark of its own that can be dropped: "É"
    // turns into "E" and U+0301, loses the mark and folds to "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Mark_SpacingCombining) {
            continue;
        }
        out.append(c);
    }
    return out.toCaseFolded();
}

QList<std::pair<int64_t, int64_t>> find(const PGStatementResult& result, const QString& text,
                                        int limit, const std::function<bool()>& cancelled) {
    QList<std::pair<int64_t, int64_t>> matches;
    const QString needle = folded(text);
    // An empty needle is contained in every cell and would match them all. A text of nothing but
    // combining marks also ends up here.
    if (needle.isEmpty()) {
        return matches;
    }
    const qsizetype columns = result.columns.size();
    for (int64_t row = 0; row < result.rowCount; ++row) {
        // Row 0 is asked about too, so a search cancelled before it starts folds no cell. An empty
        // function means the search can't be cancelled.
        if (row % 2000 == 0 && cancelled && cancelled()) {
            return {};
        }
        const auto [chunk, inChunk] = result.row(row);
        for (qsizetype column = 0; column < columns; ++column) {
            const std::optional<QString> value = chunk->value(inChunk, column);
            if (!value) {
                continue;
            }
            if (folded(*value).contains(needle)) {
                matches.append({row, column});
                if (matches.size() >= limit) {
                    return matches;
                }
            }
        }
    }
    return matches;
}

} // namespace velto::ResultSearch
