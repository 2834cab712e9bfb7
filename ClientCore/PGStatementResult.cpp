/*
 * Keeps a statement's rows as a list of chunks and finds an absolute row by binary search over the
 * chunks' starting indexes, after a look among the single-row replacements.
 */
#include "ClientCore/PGStatementResult.h"

namespace velto {

PGStatementResult::PGStatementResult(QList<PGColumn> cols, const QList<PGResultRef>& given,
                                     std::optional<PGCommandResult> cmd)
    : columns(std::move(cols)), command(std::move(cmd)) {
    for (const auto& chunk : given) {
        appendChunk(chunk);
    }
}

void PGStatementResult::appendChunk(const PGResultRef& chunk) {
    // Skipping empty chunks keeps chunkStarts strictly increasing, so exactly one chunk matches a
    // row.
    if (!chunk || chunk->rowCount() < 1) {
        return;
    }
    // Read before rowCount grows: chunks of 3 and 2 rows start at 0 and 3.
    chunkStarts.push_back(rowCount);
    chunks.push_back(chunk);
    rowCount += chunk->rowCount();
}

std::pair<PGResultRef, int64_t> PGStatementResult::row(int64_t index) const {
    if (!replacements.isEmpty()) {
        auto it = replacements.constFind(index);
        if (it != replacements.constEnd()) {
            return {it.value(), 0};
        }
    }
    qsizetype lo = 0;
    qsizetype hi = chunks.size() - 1;
    while (lo < hi) {
        // Rounded up so that lo = mid always advances: lo 0 and hi 1 give mid 1, where rounding
        // down would give 0 again and loop forever.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (chunkStarts[mid] <= index) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return {chunks[lo], index - chunkStarts[lo]};
}

void PGStatementResult::replaceRow(int64_t index, const PGResultRef& replacement) {
    replacements.insert(index, replacement);
}

std::optional<qsizetype> PGStatementResult::columnIndex(const QString& name) const {
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace velto
