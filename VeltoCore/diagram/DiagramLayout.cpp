/*
 * Works out where diagram cards go in two steps: a plan settles columns and order without sizes,
 * then place() turns it into coordinates. Both plan() overloads give each table a dense index and
 * hand over to finishPlan(), which resolves edges to index pairs, builds neighbour lists in both
 * directions, walks them into components and orders each one's columns. Those steps must run in
 * that order, since the sorts need the name ranks and the sweeps need the levels. The level and
 * slot arrays are shared by the components, which works because a table belongs to just one of
 * them.
 */
#include "VeltoCore/diagram/DiagramLayout.h"

#include "VeltoCore/catalog/OffMainThread.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>
#include <utility>

namespace velto::DiagramLayout {

namespace {

// Neighbour lists of all tables in two flat arrays: the graph can hold tens of thousands of
// tables, and one list each would be as many allocations.
struct Adjacency {
    // The list of table t is items[begin[t]] up to, not including, items[begin[t + 1]]; the extra
    // last entry closes the final list.
    std::vector<int> begin; ///< per table and one more
    std::vector<int> items;

    // The span points into `items`, so it holds only while this object lives and its vectors stay
    // unchanged.
    std::span<const int> of(int t) const {
        return {items.data() + begin[size_t(t)], items.data() + begin[size_t(t) + 1]};
    }
    bool isEmpty(int t) const { return begin[size_t(t)] == begin[size_t(t) + 1]; }

    /// From (table, neighbour) pairs; each list sorted by index without repeats.
    static Adjacency of(size_t n, const std::vector<std::pair<int, int>>& pairs, bool forward) {
        // A counting sort by owner. With n = 3 and forward pairs (0,2), (0,1), (2,1) the counts
        // give begin = {0, 2, 0, 1}, the running sum makes it {0, 2, 2, 3}, and the lists become
        // {1, 2}, {} and {1}.
        Adjacency a;
        a.begin.assign(n + 1, 0);
        for (const auto& [from, to] : pairs) {
            // Counted one place to the right, so that the running sum below leaves each list's
            // start, not its end, at its own index.
            ++a.begin[size_t(forward ? from : to) + 1];
        }
        for (size_t t = 0; t < n; ++t) {
            a.begin[t + 1] += a.begin[t];
        }
        a.items.resize(pairs.size());
        // Write cursors on a copy of the starts, because `begin` itself is still needed to find
        // the lists afterwards.
        std::vector<int> next(a.begin.begin(), a.begin.end() - 1);
        for (const auto& [from, to] : pairs) {
            const int owner = forward ? from : to;
            a.items[size_t(next[size_t(owner)]++)] = forward ? to : from;
        }
        // Only the number of distinct neighbours is recorded in parallel. Moving `begin` here
        // would disturb a neighbouring chunk, which reads the boundary it shares with this one.
        std::vector<int> kept(n, 0);
        forEachChunk(qsizetype(n), 4096, [&](qsizetype first, qsizetype last) {
            for (qsizetype t = first; t < last; ++t) {
                auto* b = a.items.data() + a.begin[size_t(t)];
                auto* e = a.items.data() + a.begin[size_t(t) + 1];
                std::sort(b, e);
                kept[size_t(t)] = int(std::unique(b, e) - b);
            }
        });
        // Closes the gaps that dropped repeats left. `out` never passes `from`, so copying
        // leftwards in table order overwrites nothing still to be read, and each start is read
        // before it is replaced.
        int out = 0;
        for (size_t t = 0; t < n; ++t) {
            const int from = a.begin[t];
            a.begin[t] = out;
            std::copy_n(a.items.begin() + from, kept[t], a.items.begin() + out);
            out += kept[t];
        }
        a.begin[n] = out;
        a.items.resize(size_t(out));
        return a;
    }
};

// Tables are worked on by dense index rather than oid, and every pass stays linear.
struct Work {
    std::span<const OID> oids; ///< the plan's
    // Points into the caller's tables, which must outlive the planning.
    std::vector<const QString*> names;
    Adjacency references;
    Adjacency referencedBy;
    std::vector<int> nameRank; ///< place in (name, oid) order
    bool inNameOrder = false;  ///< the tables are known to come in (name, oid) order
};

// Ranks are distinct, so this is a strict order without ties and std::sort gives one possible
// result.
bool nameBefore(const Work& w, int a, int b) {
    return w.nameRank[size_t(a)] < w.nameRank[size_t(b)];
}

// Names are compared once here, and every later sort compares ranks. The graph's tables
// usually come in name order already, which one pass confirms.
void rankNames(Work& w) {
    auto before = [&](int a, int b) {
        const int byName = w.names[size_t(a)]->compare(*w.names[size_t(b)]);
        return byName != 0 ? byName < 0 : w.oids[size_t(a)] < w.oids[size_t(b)];
    };
    const int n = int(w.oids.size());
    // Shared by all chunks: the first one to find a pair out of order makes the others stop early.
    // With a count of zero nothing is compared and it stays true.
    std::atomic<bool> sorted = true;
    // Checking reads every name, each a cache miss in a big schema.
    forEachChunk(w.inNameOrder ? 0 : n, 4096, [&](qsizetype first, qsizetype last) {
        // Each chunk also compares its first table with the last one of the chunk before, so the
        // seams are checked too; index 0 has no predecessor.
        for (qsizetype i = std::max<qsizetype>(1, first); i < last && sorted; ++i) {
            if (!before(int(i) - 1, int(i))) {
                sorted = false;
            }
        }
    });
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        order[size_t(i)] = i;
    }
    if (!sorted) {
        parallelSort(order.begin(), order.end(), before);
    }
    w.nameRank.assign(size_t(n), 0);
    // Inverts the order: {2, 0, 1} gives table 2 rank 0, table 0 rank 1 and table 1 rank 2.
    for (int i = 0; i < n; ++i) {
        w.nameRank[size_t(order[size_t(i)])] = i;
    }
}

// Levels with an explicit stack: a long chain of references would overflow the call stack.
// Every neighbour of a component's table lies in the same component, so no pass here asks
// which component a neighbour belongs to.
void computeLevels(const Work& w, const std::vector<int>& component, std::vector<int>& level) {
    // `unknown` must equal the value finishPlan() fills `level` with.
    enum : int { unknown = -2, inProgress = -3 };
    for (int start : component) {
        if (level[size_t(start)] != unknown) {
            continue;
        }
        // A suspended visit: `next` is where to go on in the table's references, `best` the
        // highest level they have asked for so far.
        struct Frame {
            int table;
            size_t next;
            int best;
        };
        std::vector<Frame> stack{{start, 0, std::numeric_limits<int>::min()}};
        level[size_t(start)] = inProgress;
        int returned = 0;
        bool hasReturn = false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            // The table just finished was pushed by the one now on top, so its result belongs to
            // this frame.
            if (hasReturn) {
                f.best = std::max(f.best, returned + 1);
                hasReturn = false;
            }
            const auto refs = w.references.of(f.table);
            bool descended = false;
            while (f.next < refs.size()) {
                int r = refs[f.next++];
                // Which table of a cycle ends up left depends on where the walk starts. If 0 and 1
                // reference each other and 0 comes first, 1 finds 0 in progress and gets level 0,
                // then 0 gets level 1.
                if (level[size_t(r)] == inProgress) {
                    f.best = std::max(f.best, -1 + 1); // a cycle: the table in progress counts -1
                    continue;
                }
                if (level[size_t(r)] != unknown) {
                    f.best = std::max(f.best, level[size_t(r)] + 1);
                    continue;
                }
                level[size_t(r)] = inProgress;
                // The push may move the stack's storage and leave `f` dangling, so the loop is
                // left at once and the frame fetched anew.
                stack.push_back({r, 0, std::numeric_limits<int>::min()});
                descended = true;
                break;
            }
            if (descended) {
                continue;
            }
            // Without references `best` is still the smallest int, which becomes level 0.
            const int result = f.best > 0 ? f.best : 0;
            level[size_t(f.table)] = result;
            stack.pop_back();
            returned = result;
            hasReturn = true;
        }
    }
}

// The columns of one component, left to right, each in its barycentre order.
std::vector<std::vector<int>> orderComponent(const Work& w, const std::vector<int>& component,
                                             std::vector<int>& level, std::vector<int>& slot) {
    computeLevels(w, component, level);

    // A table that only is referenced moves to the column just left of its nearest referrer.
    for (size_t pass = 0; pass < component.size(); ++pass) {
        bool changed = false;
        for (int t : component) {
            if (!w.references.isEmpty(t)) {
                continue;
            }
            int nearest = std::numeric_limits<int>::max();
            for (int r : w.referencedBy.of(t)) {
                nearest = std::min(nearest, level[size_t(r)]);
            }
            // Moves go only to the right. If a table on level 3 is the only referrer of one on
            // level 0, the latter goes to level 2, beside it.
            if (nearest != std::numeric_limits<int>::max() && nearest - 1 > level[size_t(t)]) {
                level[size_t(t)] = nearest - 1;
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }

    int deepest = 0;
    for (int t : component) {
        deepest = std::max(deepest, level[size_t(t)]);
    }
    std::vector<int> byName = component;
    // Starting from name order makes the result independent of the order in which the component
    // was walked.
    std::sort(byName.begin(), byName.end(), [&](int a, int b) { return nameBefore(w, a, b); });
    std::vector<std::vector<int>> columns(size_t(deepest) + 1);
    for (int t : byName) {
        columns[size_t(level[size_t(t)])].push_back(t);
    }
    // `slot` is a table's place within its column. The sweeps read it for the neighbouring column,
    // so it must be refreshed after every reordering.
    auto renumber = [&](const std::vector<int>& column) {
        for (size_t i = 0; i < column.size(); ++i) {
            slot[size_t(column[i])] = int(i);
        }
    };
    for (const auto& column : columns) {
        renumber(column);
    }

    std::vector<std::pair<double, int>> keyed; // barycentre, table
    auto reorder = [&](std::vector<int>& column, size_t adjacent, bool useReferences) {
        keyed.clear();
        keyed.reserve(column.size());
        for (int t : column) {
            const auto neighbours = useReferences ? w.references.of(t) : w.referencedBy.of(t);
            double sum = 0;
            int count = 0;
            for (int n : neighbours) {
                // References that skip a column have no say in the order; only the adjacent column
                // counts.
                if (size_t(level[size_t(n)]) == adjacent) {
                    sum += slot[size_t(n)];
                    ++count;
                }
            }
            // Neighbours in slots 0 and 3 give 1.5. A table without any in that column is keyed by
            // its own slot, which keeps it near its place.
            keyed.emplace_back(count ? sum / count : double(slot[size_t(t)]), t);
        }
        std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) {
                return a.first < b.first;
            }
            // Equal keys keep their present order. The slots are still the old ones here, as
            // renumber() runs after the sort.
            return slot[size_t(a.second)] < slot[size_t(b.second)];
        });
        for (size_t i = 0; i < keyed.size(); ++i) {
            column[i] = keyed[i].second;
        }
        renumber(column);
    };
    if (columns.size() > 1) {
        // Each round sweeps right, ordering columns by what they reference, then left, ordering
        // them by what references them.
        for (int iteration = 0; iteration < crossingIterations; ++iteration) {
            for (size_t c = 1; c < columns.size(); ++c) {
                reorder(columns[c], c - 1, true);
            }
            // Starts at the last column but one, since the last has nothing to its right: three
            // columns give 1, then 0.
            for (size_t c = columns.size() - 1; c-- > 0;) {
                reorder(columns[c], c + 1, false);
            }
        }
    }
    return columns;
}

} // namespace

namespace {

// The rest of a plan once its tables are chosen; `indexOf` gives a table's dense index, or
// -1 for an oid not planned, on any thread.
template <typename IndexOf>
Plan finishPlan(Plan out, Work w, const QList<DiagramGraph::Edge>& edges, const IndexOf& indexOf) {
    const size_t n = out.oids.size();
    // A view of the vector inside `out`, so it is taken only after the move into this function,
    // and out.oids must not grow from here on.
    w.oids = out.oids;

    constexpr qsizetype edgeGrain = 4096;
    // One bucket per chunk, rounded up: 10000 edges need 3. The chunks need no lock, and joining
    // the buckets in order keeps the pairs in edge order whichever thread ends first.
    std::vector<std::vector<std::pair<int, int>>> found(
        size_t((edges.size() + edgeGrain - 1) / edgeGrain));
    forEachChunk(edges.size(), edgeGrain, [&](qsizetype first, qsizetype last) {
        auto& part = found[size_t(first / edgeGrain)];
        part.reserve(size_t(last - first));
        for (qsizetype k = first; k < last; ++k) {
            const auto& e = edges[k];
            // A reference to itself puts no table beside another, so a table with only such edges
            // stays lone.
            if (e.from == e.to) {
                continue;
            }
            const int from = indexOf(e.from);
            const int to = from < 0 ? -1 : indexOf(e.to);
            if (to >= 0) {
                part.emplace_back(from, to);
            }
        }
    });
    std::vector<std::pair<int, int>> pairs;
    for (const auto& part : found) {
        pairs.insert(pairs.end(), part.begin(), part.end());
    }
    // Neighbours are sets: sorted by index (the tables' given order) without repeats, which
    // also fixes the walk's order.
    forEachChunk(2, 1, [&](qsizetype which, qsizetype) {
        (which == 0 ? w.references : w.referencedBy) = Adjacency::of(n, pairs, which == 0);
    });

    rankNames(w);

    std::vector<char> visited(n, 0);
    std::vector<std::vector<int>> components;
    // The walk follows references both ways, so direction does not matter for belonging together.
    // Tables are marked when pushed, so none enters the stack twice.
    for (size_t start = 0; start < n; ++start) {
        if (visited[start]) {
            continue;
        }
        std::vector<int> component;
        std::vector<int> stack{int(start)};
        visited[start] = 1;
        while (!stack.empty()) {
            int t = stack.back();
            stack.pop_back();
            component.push_back(t);
            for (const auto list : {w.references.of(t), w.referencedBy.of(t)}) {
                for (int nb : list) {
                    if (!visited[size_t(nb)]) {
                        visited[size_t(nb)] = 1;
                        stack.push_back(nb);
                    }
                }
            }
        }
        if (component.size() >= 2) {
            components.push_back(std::move(component));
        } else {
            out.lone.push_back(component.front());
        }
    }

    // The lowest oid stands for the component, whatever order the walk found its tables in.
    auto lowestOID = [&](const std::vector<int>& c) {
        int best = c.front();
        for (int t : c) {
            if (w.oids[size_t(t)] < w.oids[size_t(best)]) {
                best = t;
            }
        }
        return best;
    };
    std::vector<int> representative;
    representative.reserve(components.size());
    for (const auto& c : components) {
        representative.push_back(lowestOID(c));
    }
    std::vector<size_t> order(components.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Larger components go on top, equal sizes by their representative's name. If the names are
    // equal too, the stable sort keeps the order of discovery.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (components[a].size() != components[b].size()) {
            return components[a].size() > components[b].size();
        }
        return *w.names[size_t(representative[a])] < *w.names[size_t(representative[b])];
    });

    // Filled once for all components: each one writes only its own tables' entries, so nothing
    // needs resetting in between.
    std::vector<int> level(n, -2);
    std::vector<int> slot(n, 0);
    out.components.reserve(components.size());
    for (size_t i : order) {
        out.components.push_back(orderComponent(w, components[i], level, slot));
    }
    std::sort(out.lone.begin(), out.lone.end(), [&](int a, int b) { return nameBefore(w, a, b); });
    return out;
}

} // namespace

Plan plan(const QList<DiagramGraph::Table>& tables, const QList<DiagramGraph::Edge>& edges) {
    Plan out;
    Work w;
    // Oids sorted beside their places: the first place of each oid counts, and edges find
    // their tables by binary search, in parallel, with no hash to build first.
    std::vector<std::pair<OID, qsizetype>> byOID(size_t(tables.size()));
    for (qsizetype i = 0; i < tables.size(); ++i) {
        // Pairing the oid with its place makes the earliest of repeated oids sort first. Oids 7,
        // 3, 7 become (3,1), (7,0), (7,2), so places 0 and 1 are kept and place 2 stays at -1.
        byOID[size_t(i)] = {tables[i].oid, i};
    }
    parallelSort(byOID.begin(), byOID.end(), std::less<>());
    std::vector<int> indexOfSource(size_t(tables.size()), -1);
    for (size_t k = 0; k < byOID.size(); ++k) {
        if (k == 0 || byOID[k].first != byOID[k - 1].first) {
            // The zero only marks the place as kept; the loop below replaces it with the dense
            // index, so that indexes follow the given order, not the oids.
            indexOfSource[size_t(byOID[k].second)] = 0;
        }
    }
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (indexOfSource[size_t(i)] < 0) {
            continue;
        }
        indexOfSource[size_t(i)] = int(out.oids.size());
        out.oids.push_back(tables[i].oid);
        out.sources.push_back(i);
        w.names.push_back(&tables[i].name);
    }
    return finishPlan(std::move(out), std::move(w), edges, [&](OID oid) {
        // Searching with place 0 lands on the first entry of the oid, which is the kept one, so a
        // repeated oid never yields -1.
        const auto it =
            std::lower_bound(byOID.begin(), byOID.end(), std::pair<OID, qsizetype>(oid, 0));
        return it == byOID.end() || it->first != oid ? -1 : indexOfSource[size_t(it->second)];
    });
}

Plan plan(const DiagramGraph& graph) {
    Plan out;
    Work w;
    const auto& tables = graph.tables();
    out.oids.resize(size_t(tables.size()));
    out.sources.resize(size_t(tables.size()));
    w.names.resize(size_t(tables.size()));
    for (qsizetype i = 0; i < tables.size(); ++i) {
        out.oids[size_t(i)] = tables[i].oid;
        out.sources[size_t(i)] = i;
        w.names[size_t(i)] = &tables[i].name;
    }
    // A graph sorts its own schema's tables by name, then oid, before the external ones.
    w.inNameOrder = tables.isEmpty() || !tables.back().isExternal;
    // The graph's oids are unique and it finds them itself.
    return finishPlan(std::move(out), std::move(w), graph.edges(), [&](OID oid) {
        const auto* t = graph.table(oid);
        // table() returns a pointer into the list tables() gives, so the distance from its start
        // is the dense index.
        return t ? int(t - tables.constData()) : -1;
    });
}

QHash<OID, QPointF> place(const Plan& plan, const QList<QSizeF>& sizes) {
    // Sizes follow the tables given to plan(), whose places differ from the dense indexes once a
    // repeated oid was dropped.
    auto sizeOf = [&](int t) { return sizes[plan.sources[size_t(t)]]; };
    QHash<OID, QPointF> positions;
    positions.reserve(qsizetype(plan.oids.size()));
    double offset = 0;
    double widest = 0;
    for (const auto& columns : plan.components) {
        std::vector<double> heights(columns.size(), 0);
        double height = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            double h = 0;
            for (int t : columns[c]) {
                h += sizeOf(t).height();
            }
            // Two cards of 100 and 60 take 196 with their one gap. The test also keeps the
            // unsigned size from wrapping below zero for an empty column.
            if (columns[c].size() > 1) {
                h += double(columns[c].size() - 1) * cardGap;
            }
            heights[c] = h;
            height = std::max(height, h);
        }
        double x = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            // Centres the column in the component: one of height 100 beside one of 196 starts 48
            // down.
            double y = (height - heights[c]) * 0.5;
            double columnWidth = 0;
            for (int t : columns[c]) {
                positions.insert(plan.oids[size_t(t)], QPointF(x, y + offset));
                y += sizeOf(t).height() + cardGap;
                columnWidth = std::max(columnWidth, sizeOf(t).width());
            }
            x += columnWidth + columnGap;
        }
        offset += height + componentGap;
        // `x` has one gap too many after the last column, so it is taken off again.
        widest = std::max(widest, std::max(0.0, x - columnGap));
    }

    const double limit = std::max(minimumRowWidth, widest);
    double x = 0;
    double y = offset;
    double rowHeight = 0;
    for (int t : plan.lone) {
        const QSizeF size = sizeOf(t);
        // With a limit of 1068, cards 500 wide go to 0 and 536, and a third at 1072 would not fit
        // and wraps. Requiring x > 0 gives a card wider than the limit its own row instead of an
        // empty one before it.
        if (x > 0 && x + size.width() > limit) {
            y += rowHeight + cardGap;
            x = 0;
            rowHeight = 0;
        }
        positions.insert(plan.oids[size_t(t)], QPointF(x, y));
        x += size.width() + cardGap;
        rowHeight = std::max(rowHeight, size.height());
    }
    return positions;
}

QHash<OID, QPointF> arrange(const QList<DiagramGraph::Table>& tables,
                            const QList<DiagramGraph::Edge>& edges,
                            const QHash<OID, QSizeF>& sizes) {
    // Tables and sizes are appended together, so they share the positions place() looks sizes up
    // by. Edges to a table without a size find no index and are dropped.
    QList<DiagramGraph::Table> sized;
    QList<QSizeF> sizeList;
    sized.reserve(sizes.size());
    sizeList.reserve(sizes.size());
    for (const auto& t : tables) {
        const auto size = sizes.constFind(t.oid);
        if (size != sizes.constEnd()) {
            sized.append(t);
            sizeList.append(size.value());
        }
    }
    return place(plan(sized, edges), sizeList);
}

} // namespace velto::DiagramLayout
