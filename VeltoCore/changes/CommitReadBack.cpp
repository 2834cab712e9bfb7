/*
 * Picks out the changes a read-back proves saved: column c of its single row answers for
 * origins[c].
 */
#include "VeltoCore/changes/CommitReadBack.h"

namespace velto {

QList<ChangeStatement::Origin> CommitReadBack::saved(const PGStatementResult& result) const {
    // Another shape can't be matched by position, so it proves nothing.
    if (result.rowCount != 1 || result.columns.size() != origins.size()) {
        return {};
    }
    const auto [chunk, index] = result.row(0);
    QList<ChangeStatement::Origin> found;
    for (qsizetype c = 0; c < origins.size(); ++c) {
        if (chunk->value(index, c) == QStringLiteral("1")) {
            found.append(origins[c]);
        }
    }
    return found;
}

} // namespace velto
