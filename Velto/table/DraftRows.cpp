/*
 * Turns a change set into a list of draft rows in ascending row order, building a draft again only
 * where the remembered inputs no longer match. Each call first settles whether the memory still
 * applies, then collects the edited and deleted rows, and reuses or rebuilds each one. A rebuild
 * runs ChangeDraft on a change set holding that single row, so the rules for a row's draft stay in
 * that constructor.
 */
#include "Velto/table/DraftRows.h"

#include <algorithm>

namespace velto {

namespace {

// Neither pointer ordering before the other means both share one control block. The weak pointer
// keeps that block alive, so a new page at a freed page's address still differs.
bool sameOwner(const std::weak_ptr<const PGResult>& kept, const PGResultRef& chunk) {
    return !kept.owner_before(chunk) && !chunk.owner_before(kept);
}

} // namespace

QList<ChangeDraft::Row> DraftRows::rows(const ChangeSet& changes, const QStringList& identity,
                                        bool matchesWholeRow, const SourceOf& sourceOf,
                                        const ChangeDraft::RowValues& originalRow) {
    // Both values shape each built row but aren't stored per row, so a change to either empties
    // the whole memory.
    if (identity != m_identity || matchesWholeRow != m_matchesWholeRow) {
        m_kept.clear();
        m_identity = identity;
        m_matchesWholeRow = matchesWholeRow;
    }
    // The same rows, in the same order, as ChangeDraft's own constructor takes them.
    QList<ChangeSet::RowKey> indexes = changes.updates.keys();
    // A row both edited and deleted must appear once: updates 3 and 7 with deletions 7 and 9 give
    // 3, 7, 9.
    for (ChangeSet::RowKey row : changes.deletions) {
        if (!changes.updates.contains(row)) {
            indexes.append(row);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    QList<ChangeDraft::Row> rows;
    if (identity.isEmpty()) {
        m_kept.clear();
        return rows;
    }
    rows.reserve(indexes.size());
    for (ChangeSet::RowKey index : indexes) {
        const ChangeSet::RowEdits updates = changes.updates.value(index);
        const bool deleted = changes.deletions.contains(index);
        const Source source = sourceOf(index);
        auto kept = m_kept.find(index);
        // RowEdits and baselines are implicitly shared: an unchanged row compares by pointer.
        const bool reusable = kept != m_kept.end() && kept->deleted == deleted &&
                              kept->index == source.index && sameOwner(kept->chunk, source.chunk) &&
                              kept->updates == updates && kept->baseline == source.baseline;
        if (!reusable) {
            ChangeSet one;
            if (changes.updates.contains(index)) {
                one.updates.insert(index, updates);
            }
            if (deleted) {
                one.deletions.insert(index);
            }
            const ChangeDraft built(one, identity, matchesWholeRow, originalRow);
            Kept made;
            made.updates = updates;
            made.deleted = deleted;
            made.chunk = source.chunk;
            made.index = source.index;
            made.baseline = source.baseline;
            if (!built.rows.isEmpty()) {
                made.row = built.rows.first();
            }
            // Kept even when no draft came out, so such a row isn't built again on the next call.
            kept = m_kept.insert(index, std::move(made));
        }
        if (kept->row) {
            rows.append(*kept->row);
        }
    }
    // Rows whose edits went are dropped once they outnumber the edited ones.
    if (m_kept.size() > 2 * indexes.size() + 64) {
        // With 10 edited rows, this starts at 85 kept entries.
        const QSet<ChangeSet::RowKey> live(indexes.cbegin(), indexes.cend());
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            it = live.contains(it.key()) ? std::next(it) : m_kept.erase(it);
        }
    }
    return rows;
}

} // namespace velto
