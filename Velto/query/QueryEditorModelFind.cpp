// Find in the results of a query tab: a background search over a snapshot of the shown
// run's result (its chunks are shared and immutable, so nothing is copied or locked),
// applied on the main thread unless a newer search or the run's end made it stale.

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/ResultSearch.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

namespace velto {

void QueryEditorModel::setShowsFind(bool shown) {
    if (m_showsFind != shown) {
        m_showsFind = shown;
        emit showsFindChanged();
    }
}

void QueryEditorModel::setFindText(QString text) {
    if (m_findText == text) {
        return;
    }
    m_findText = std::move(text);
    emit findTextChanged();
    refreshFind(false);
}

void QueryEditorModel::setFindMatches(QList<GridPosition> matches) {
    if (m_findMatches != matches) {
        m_findMatches = std::move(matches);
        emit findMatchesChanged();
    }
}

void QueryEditorModel::setFindIndex(std::optional<int> index) {
    if (m_findIndex != index) {
        m_findIndex = index;
        emit findIndexChanged();
    }
}

// The shown flag has to be set before the search, because refreshFind returns early while find is
// hidden. The focus counter goes up on every call, so a second call with find already open still
// signals the view. Text left from before is searched at once, as hideFind dropped its matches.
void QueryEditorModel::showFind() {
    setShowsFind(true);
    ++m_findFocusRequest;
    emit findFocusRequestChanged();
    if (!m_findText.isEmpty()) {
        refreshFind(true);
    }
}

void QueryEditorModel::hideFind() {
    setShowsFind(false);
    // A new ticket makes a search that is running or waiting on its timer stale. Without it, late
    // results would bring the matches back after find was hidden and move the grid's focus.
    m_findLatest->store(++m_findTicket);
    setFindMatches({});
    setFindIndex(std::nullopt);
    if (const StatementRunRef run = selectedRun()) {
        run->setFoundCells({});
    }
}

// Steps through the matches and wraps at both ends. With no current match it starts from the
// focused cell: forwards takes the first match at or after it, backwards the last one before it.
// This relies on the matches being sorted by row, then column, as applyFound leaves them.
void QueryEditorModel::findNext(bool backwards) {
    if (m_findMatches.isEmpty()) {
        return;
    }
    const int count = int(m_findMatches.size());
    int f = 0;
    if (!m_findIndex) {
        const GridPosition anchor = m_focused.value_or(GridPosition{0, 0});
        f = 0;
        bool found = false;
        for (int i = 0; i < count; ++i) {
            const GridPosition& match = m_findMatches[i];
            const bool before =
                match.row < anchor.row || (match.row == anchor.row && match.column < anchor.column);
            // With the focus at (5,2) and matches (1,0), (5,2), (9,1), this stops at index 1;
            // going backwards then gives index 0.
            if (!before) {
                f = i;
                found = true;
                break;
            }
        }
        if (!found) {
            // Each match lies before the focus: forwards wraps to the first, and the step below
            // turns 0 into count - 1 for backwards, the nearest one before the focus.
            f = 0;
        }
        if (backwards) {
            f = (f + count - 1) % count;
        }
    } else {
        // Adding count - 1 steps back without a negative operand, for which % would give a
        // negative index: from 0 of 3 matches, (0 + 2) % 3 is 2.
        f = backwards ? (*m_findIndex + count - 1) % count : (*m_findIndex + 1) % count;
    }
    setFindIndex(f);
    setRequestedFocus(GridFocusRequest::make(m_findMatches[f]));
}

void QueryEditorModel::refreshFind(bool immediately) {
    // The ticket is taken before the early returns, so even a call that starts no search makes the
    // older ones stale.
    const uint64_t ticket = ++m_findTicket;
    m_findLatest->store(ticket);
    const StatementRunRef run = selectedRun();
    if (!run || !m_showsFind) {
        return;
    }
    if (m_findText.isEmpty()) {
        setFindMatches({});
        setFindIndex(std::nullopt);
        run->setFoundCells({});
        return;
    }
    // Taken now, not when the timer fires. Rows that arrive later are found by the refresh runList
    // makes once its list has ended.
    const PGStatementResult snapshot = run->result();
    const QString needle = m_findText;
    QPointer<QueryEditorModel> self(this);
    std::weak_ptr<StatementRun> weakRun = run;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_findTask = promise->future();
    auto search = [self, weakRun, snapshot, needle, ticket, promise] {
        // Typing three letters within 150 ms sets three timers, but only the last one's ticket
        // still matches here, so one search starts.
        if (!self || self->m_findTicket != ticket) {
            promise->finish();
            return;
        }
        // The search gives up when a newer one starts: off the main thread it polls the
        // shared ticket, never the model itself.
        std::shared_ptr<std::atomic<uint64_t>> latest = self->m_findLatest;
        QFuture<QList<std::pair<int64_t, int64_t>>> found =
            QtConcurrent::run([snapshot, needle, latest, ticket] {
                return ResultSearch::find(snapshot, needle, kFindMatchLimit,
                                          [latest, ticket] { return latest->load() != ticket; });
            });
        // The continuation runs on the main thread, so it may read the model and its ticket. It is
        // not called for a cancelled future, hence the separate handler that finishes the promise.
        found
            .then(mainThreadContext(),
                  [self, weakRun, ticket, promise](QList<std::pair<int64_t, int64_t>> cells) {
                      const StatementRunRef run = weakRun.lock();
                      if (self && run && self->m_findTicket == ticket) {
                          self->applyFound(run, cells);
                      }
                      promise->finish();
                  })
            .onCanceled([promise] { promise->finish(); });
    };
    if (immediately) {
        search();
    } else {
        QTimer::singleShot(150, this, search);
    }
}

// Cells arrive numbered by the result's own rows. The run's found cells keep that numbering, while
// the matches are turned into shown rows, which is what the grid's focus needs.
void QueryEditorModel::applyFound(const StatementRunRef& run,
                                  const QList<std::pair<int64_t, int64_t>>& cells) {
    QSet<int64_t> codes;
    codes.reserve(cells.size());
    QList<GridPosition> positions;
    positions.reserve(cells.size());
    const auto& inverse = run->inverseOrder();
    for (const auto& [row, column] : cells) {
        codes.insert(StatementRun::foundCellCode(row, column));
        // With an inverse order of [2, 0, 1], result row 0 is shown at row 2. A row past the end
        // of that order keeps its own number.
        const int64_t shown = inverse && row < inverse->size() ? (*inverse)[row] : row;
        positions.append(GridPosition{int(shown), int(column)});
    }
    // Mapping to shown rows can break the order of the cells, and findNext needs it both to find
    // its start and to step in reading order.
    std::sort(positions.begin(), positions.end(), [](const GridPosition& a, const GridPosition& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    run->setFoundCells(std::move(codes));
    setFindMatches(std::move(positions));
    // An index into the old list means nothing in the new one. Cleared, it makes findNext start at
    // the focused cell instead of stepping on from a stale place.
    setFindIndex(std::nullopt);
    if (!m_findMatches.isEmpty()) {
        findNext(false);
    }
}

} // namespace velto
