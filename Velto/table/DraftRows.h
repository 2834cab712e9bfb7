#pragma once

// The rows of a table tab's edit draft, kept between saves: a save after one cell edit
// rebuilds the draft row of that row only, not of every edited row. A row's draft is
// reused while its edits, its deletion, the page row it was read from and its restored
// baseline are the ones it was built from. Main thread only.

#include "ClientCore/PGResult.h"
#include "VeltoCore/changes/ChangeDraft.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DraftRows {
public:
    /// Where a row's original values come from: the page chunk and row in it, and the
    /// baseline a restored draft laid over them.
    struct Source {
        PGResultRef chunk;
        int64_t index = 0;
        std::optional<LoadedValues> baseline;
    };
    using SourceOf = std::function<Source(int64_t row)>;

    /// ChangeDraft(changes, identity, matchesWholeRow, originalRow).rows, built again only
    /// for rows whose inputs changed since the last call.
    QList<ChangeDraft::Row> rows(const ChangeSet& changes, const QStringList& identity,
                                 bool matchesWholeRow, const SourceOf& sourceOf,
                                 const ChangeDraft::RowValues& originalRow);

private:
    struct Kept {
        ChangeSet::RowEdits updates;
        bool deleted = false;
        std::weak_ptr<const PGResult> chunk; // compared by owner, so a freed page never matches
        int64_t index = 0;
        std::optional<LoadedValues> baseline;
        std::optional<ChangeDraft::Row> row; ///< none: the row lacks an identity value
    };
    QHash<int64_t, Kept> m_kept;
    QStringList m_identity;
    bool m_matchesWholeRow = false;
};

} // namespace velto
