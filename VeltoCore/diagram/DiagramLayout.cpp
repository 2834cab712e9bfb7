#include "VeltoCore/diagram/DiagramLayout.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace velto::DiagramLayout {

namespace {

// Tables are worked on by dense index rather than oid: the graph can hold tens of
// thousands of tables, and vectors keep every pass linear.
struct Work {
    std::vector<OID> oids;
    std::vector<const QString*> names;
    std::vector<QSizeF> sizes;
    std::vector<std::vector<int>> references;   ///< sorted, no repeats
    std::vector<std::vector<int>> referencedBy; ///< sorted, no repeats
    std::vector<int> nameRank;                  ///< place in (name, oid) order
};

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
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        order[size_t(i)] = i;
    }
    bool sorted = true;
    for (int i = 1; i < n && sorted; ++i) {
        sorted = before(i - 1, i);
    }
    if (!sorted) {
        std::sort(order.begin(), order.end(), before);
    }
    w.nameRank.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        w.nameRank[size_t(order[size_t(i)])] = i;
    }
}

struct Placed {
    double width = 0;
    double height = 0;
};

// Levels with an explicit stack: a long chain of references would overflow the call stack.
// Every neighbour of a component's table lies in the same component, so no pass here asks
// which component a neighbour belongs to.
void computeLevels(const Work& w, const std::vector<int>& component, std::vector<int>& level) {
    enum : int { unknown = -2, inProgress = -3 };
    for (int start : component) {
        if (level[size_t(start)] != unknown) {
            continue;
        }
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
            if (hasReturn) {
                f.best = std::max(f.best, returned + 1);
                hasReturn = false;
            }
            const auto& refs = w.references[size_t(f.table)];
            bool descended = false;
            while (f.next < refs.size()) {
                int r = refs[f.next++];
                if (level[size_t(r)] == inProgress) {
                    f.best = std::max(f.best, -1 + 1); // a cycle: the table in progress counts -1
                    continue;
                }
                if (level[size_t(r)] != unknown) {
                    f.best = std::max(f.best, level[size_t(r)] + 1);
                    continue;
                }
                level[size_t(r)] = inProgress;
                stack.push_back({r, 0, std::numeric_limits<int>::min()});
                descended = true;
                break;
            }
            if (descended) {
                continue;
            }
            const int result = f.best > 0 ? f.best : 0;
            level[size_t(f.table)] = result;
            stack.pop_back();
            returned = result;
            hasReturn = true;
        }
    }
}

Placed arrangeComponent(const Work& w, const std::vector<int>& component, std::vector<int>& level,
                        std::vector<int>& slot, std::vector<QPointF>& at) {
    computeLevels(w, component, level);

    // A table that only is referenced moves to the column just left of its nearest referrer.
    for (size_t pass = 0; pass < component.size(); ++pass) {
        bool changed = false;
        for (int t : component) {
            if (!w.references[size_t(t)].empty()) {
                continue;
            }
            int nearest = std::numeric_limits<int>::max();
            for (int r : w.referencedBy[size_t(t)]) {
                nearest = std::min(nearest, level[size_t(r)]);
            }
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
    std::sort(byName.begin(), byName.end(), [&](int a, int b) { return nameBefore(w, a, b); });
    std::vector<std::vector<int>> columns(size_t(deepest) + 1);
    for (int t : byName) {
        columns[size_t(level[size_t(t)])].push_back(t);
    }
    auto renumber = [&](const std::vector<int>& column) {
        for (size_t i = 0; i < column.size(); ++i) {
            slot[size_t(column[i])] = int(i);
        }
    };
    for (const auto& column : columns) {
        renumber(column);
    }

    auto reorder = [&](std::vector<int>& column, size_t adjacent, bool useReferences) {
        std::vector<std::pair<double, int>> keyed; // barycentre, table
        keyed.reserve(column.size());
        for (int t : column) {
            const auto& neighbours =
                useReferences ? w.references[size_t(t)] : w.referencedBy[size_t(t)];
            double sum = 0;
            int count = 0;
            for (int n : neighbours) {
                if (size_t(level[size_t(n)]) == adjacent) {
                    sum += slot[size_t(n)];
                    ++count;
                }
            }
            keyed.emplace_back(count ? sum / count : double(slot[size_t(t)]), t);
        }
        std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) {
                return a.first < b.first;
            }
            return slot[size_t(a.second)] < slot[size_t(b.second)];
        });
        for (size_t i = 0; i < keyed.size(); ++i) {
            column[i] = keyed[i].second;
        }
        renumber(column);
    };
    if (columns.size() > 1) {
        for (int iteration = 0; iteration < crossingIterations; ++iteration) {
            for (size_t c = 1; c < columns.size(); ++c) {
                reorder(columns[c], c - 1, true);
            }
            for (size_t c = columns.size() - 1; c-- > 0;) {
                reorder(columns[c], c + 1, false);
            }
        }
    }

    std::vector<double> heights(columns.size(), 0);
    double height = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        double h = 0;
        for (int t : columns[c]) {
            h += w.sizes[size_t(t)].height();
        }
        if (columns[c].size() > 1) {
            h += double(columns[c].size() - 1) * cardGap;
        }
        heights[c] = h;
        height = std::max(height, h);
    }
    double x = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        double y = (height - heights[c]) * 0.5;
        double widest = 0;
        for (int t : columns[c]) {
            at[size_t(t)] = QPointF(x, y);
            y += w.sizes[size_t(t)].height() + cardGap;
            widest = std::max(widest, w.sizes[size_t(t)].width());
        }
        x += widest + columnGap;
    }
    return {std::max(0.0, x - columnGap), height};
}

} // namespace

QHash<OID, QPointF> arrange(const QList<DiagramGraph::Table>& tables,
                            const QList<DiagramGraph::Edge>& edges,
                            const QHash<OID, QSizeF>& sizes) {
    Work w;
    QHash<OID, int> indexOf;
    indexOf.reserve(sizes.size());
    for (const auto& t : tables) {
        auto size = sizes.constFind(t.oid);
        if (size == sizes.constEnd() || indexOf.contains(t.oid)) {
            continue;
        }
        indexOf.insert(t.oid, int(w.oids.size()));
        w.oids.push_back(t.oid);
        w.names.push_back(&t.name);
        w.sizes.push_back(size.value());
    }
    const size_t n = w.oids.size();
    w.references.resize(n);
    w.referencedBy.resize(n);
    for (const auto& e : edges) {
        if (e.from == e.to) {
            continue;
        }
        auto from = indexOf.constFind(e.from);
        auto to = indexOf.constFind(e.to);
        if (from == indexOf.constEnd() || to == indexOf.constEnd()) {
            continue;
        }
        w.references[size_t(from.value())].push_back(to.value());
        w.referencedBy[size_t(to.value())].push_back(from.value());
    }
    // Neighbours are sets: sorted by index (the tables' given order) without repeats, which
    // also fixes the walk's order.
    for (auto* lists : {&w.references, &w.referencedBy}) {
        for (auto& list : *lists) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }

    rankNames(w);

    std::vector<char> visited(n, 0);
    std::vector<std::vector<int>> components;
    std::vector<int> lone;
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
            for (const auto* list : {&w.references[size_t(t)], &w.referencedBy[size_t(t)]}) {
                for (int nb : *list) {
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
            lone.push_back(component.front());
        }
    }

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
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (components[a].size() != components[b].size()) {
            return components[a].size() > components[b].size();
        }
        return *w.names[size_t(representative[a])] < *w.names[size_t(representative[b])];
    });

    std::vector<int> level(n, -2);
    std::vector<int> slot(n, 0);
    std::vector<QPointF> at(n);
    QHash<OID, QPointF> positions;
    positions.reserve(qsizetype(n));
    double offset = 0;
    double widest = 0;
    for (size_t i : order) {
        const Placed placed = arrangeComponent(w, components[i], level, slot, at);
        for (int t : components[i]) {
            positions.insert(w.oids[size_t(t)], at[size_t(t)] + QPointF(0, offset));
        }
        offset += placed.height + componentGap;
        widest = std::max(widest, placed.width);
    }

    std::sort(lone.begin(), lone.end(), [&](int a, int b) { return nameBefore(w, a, b); });
    const double limit = std::max(minimumRowWidth, widest);
    double x = 0;
    double y = offset;
    double rowHeight = 0;
    for (int t : lone) {
        const QSizeF size = w.sizes[size_t(t)];
        if (x > 0 && x + size.width() > limit) {
            y += rowHeight + cardGap;
            x = 0;
            rowHeight = 0;
        }
        positions.insert(w.oids[size_t(t)], QPointF(x, y));
        x += size.width() + cardGap;
        rowHeight = std::max(rowHeight, size.height());
    }
    return positions;
}

} // namespace velto::DiagramLayout
