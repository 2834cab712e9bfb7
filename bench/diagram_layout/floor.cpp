// The floor: the cards' sizes from the same fonts' metrics, as sums of each character's
// advance, then the same levelling and four barycentre passes over plain integer arrays.
// Only Qt's GUI library, for the fonts; the names are made before the clock starts, as
// ours's catalog is.
//
// Usage: bench_diagram_layout_floor TABLES KEYS. Writes "result: layout_ms …" (wall),
// "result: layout_cpu_ms …", "result: page_faults …" (pages first touched) and
// "result: sizes_ms …", the part of the wall time spent up to
// the cards' sizes (the reference lists included).

#include "Synthetic.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include <sys/resource.h>

using std::size_t;

namespace {

double cpuMs() {
    // CPU time of the whole process, all threads together, counted from its start, so only the
    // difference of two readings means anything.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Pages touched for the first time: each costs the kernel a few microseconds, so the memory a
// build writes is part of its time.
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The ASCII advances of one card font, measured before the clock.
struct Advances {
    std::array<double, 128> of{};
    explicit Advances(const QFont& font) {
        const QFontMetricsF metrics(font);
        // Only printable ASCII is measured; the other entries stay 0 and add no width.
        for (int c = 0x20; c < 0x7f; ++c) {
            of[size_t(c)] = metrics.horizontalAdvance(QChar(c));
        }
    }
    double width(const std::string& text) const {
        double w = 0;
        for (char c : text) {
            // The mask keeps the index inside the 128 entries for whatever byte comes: 0xC3 reads
            // entry 0x43. Adding up single advances leaves out kerning.
            w += of[size_t(static_cast<unsigned char>(c)) & 127];
        }
        return w;
    }
};

QFont cardFont(const char* family, int pixels, QFont::Weight weight, QFont::StyleHint hint) {
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(pixels);
    font.setWeight(weight);
    // The hint steers Qt to a similar font where the family is not installed.
    font.setStyleHint(hint);
    return font;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int keyCount = argc > 2 ? std::atoi(argv[2]) : 30000;
    const auto keys = synthetic::keys(n, keyCount);
    const Advances title(cardFont("DejaVu Sans", 13, QFont::DemiBold, QFont::SansSerif));
    const Advances name(cardFont("DejaVu Sans", 12, QFont::Normal, QFont::SansSerif));
    const Advances type(cardFont("DejaVu Sans Mono", 11, QFont::Normal, QFont::Monospace));
    // Each table's title and columns (name, short type) as the cards show them.
    std::vector<std::string> titles(static_cast<size_t>(n));
    std::vector<std::vector<std::pair<std::string, std::string>>> columns(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        titles[size_t(i)] = "t_" + std::to_string(i);
        columns[size_t(i)].emplace_back("id", "integer");
    }
    // Key columns go in after the id and before the plain ones, the order the catalog has too. It
    // matters because a card shows only its first rows.
    for (const auto& k : keys) {
        columns[size_t(k.from)].emplace_back("t_" + std::to_string(k.to) + "_id", "integer");
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < synthetic::plainColumns(i); ++c) {
            columns[size_t(i)].emplace_back("column_" + std::to_string(c),
                                            synthetic::plainShortType(c));
        }
    }
    // The readings nest: faults, CPU, then wall clock here, and the reverse at the end, so the
    // wall time covers the least besides the work itself.
    const long faultsBefore = pageFaults();
    const double cpuStart = cpuMs();
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::vector<int>> refs(static_cast<size_t>(n)), refBy(static_cast<size_t>(n));
    for (const auto& k : keys) {
        refs[size_t(k.from)].push_back(k.to);
        refBy[size_t(k.to)].push_back(k.from);
    }
    // A key can be drawn twice: with 20,000 tables and 30,000 keys, keys 0 and 19,999 both lead
    // from table 1 to table 0. Left in, such a pair would weigh double in the averages that order
    // the columns.
    for (auto* lists : {&refs, &refBy}) {
        for (auto& l : *lists) {
            std::sort(l.begin(), l.end());
            l.erase(std::unique(l.begin(), l.end()), l.end());
        }
    }
    // As a card measures: the widest of title and rows, at most 24 column rows and then
    // a row for the rest.
    std::vector<double> width(static_cast<size_t>(n)), height(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto& cs = columns[size_t(i)];
        const size_t shown = std::min<size_t>(cs.size(), 24);
        double widest = title.width(titles[size_t(i)]) + 52;
        for (size_t c = 0; c < shown; ++c) {
            widest = std::max(widest, name.width(cs[c].first) + type.width(cs[c].second) + 62);
        }
        width[size_t(i)] = std::ceil(std::clamp(widest, 200.0, 380.0));
        // The comparison adds 1 when columns were left out. Table 0 has an id and 3 plain columns,
        // so 21 * 4 + 38 = 122; a card of 30 columns would take 25 rows and be 563 high.
        height[size_t(i)] = 21.0 * double(shown + (shown < cs.size())) + 38;
    }
    const auto sized = std::chrono::steady_clock::now();
    std::vector<int> component(static_cast<size_t>(n), -1);
    std::vector<std::vector<int>> components;
    // Flood fill over references in both directions. A table is marked when it is pushed, not when
    // it is popped, so it enters the stack and its component only once.
    for (int s = 0; s < n; ++s) {
        if (component[size_t(s)] >= 0) {
            continue;
        }
        const int id = int(components.size());
        components.emplace_back();
        std::vector<int> stack{s};
        component[size_t(s)] = id;
        while (!stack.empty()) {
            const int t = stack.back();
            stack.pop_back();
            components.back().push_back(t);
            for (const auto* l : {&refs[size_t(t)], &refBy[size_t(t)]}) {
                for (int u : *l) {
                    if (component[size_t(u)] < 0) {
                        component[size_t(u)] = id;
                        stack.push_back(u);
                    }
                }
            }
        }
    }
    std::vector<int> level(static_cast<size_t>(n), -2), slot(static_cast<size_t>(n), 0);
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    double offset = 0;
    for (const auto& c : components) {
        // Levels, iteratively: -2 unknown, -3 in progress.
        for (int s : c) {
            if (level[size_t(s)] != -2) {
                continue;
            }
            // One frame of the depth-first walk: the table, the next reference to look at, and the
            // highest level its references have asked for so far. An explicit stack keeps long
            // chains off the call stack.
            struct F {
                int t;
                size_t i;
                int best;
            };
            std::vector<F> st{{s, 0, 0}};
            level[size_t(s)] = -3;
            while (!st.empty()) {
                F& f = st.back();
                const auto& r = refs[size_t(f.t)];
                bool down = false;
                while (f.i < r.size()) {
                    const int u = r[f.i++];
                    // A reference to a table still on the current path closes a cycle; skipping it
                    // lets the walk end.
                    if (level[size_t(u)] == -3) {
                        continue;
                    }
                    if (level[size_t(u)] >= 0) {
                        // A table sits one past its deepest reference: if 5 refers to 3 and 0, and
                        // 3 refers to 0, the levels are 0 for table 0, 1 for table 3 and 2 for
                        // table 5.
                        f.best = std::max(f.best, level[size_t(u)] + 1);
                        continue;
                    }
                    level[size_t(u)] = -3;
                    // The push may move the frames and leave f dangling, so the loop is left at
                    // once and f is taken afresh from the stack.
                    st.push_back({u, 0, 0});
                    down = true;
                    break;
                }
                if (down) {
                    continue;
                }
                // Copied out because f dies with the pop, while the parent frame still needs the
                // value.
                const int done = f.best;
                level[size_t(f.t)] = done;
                st.pop_back();
                if (!st.empty()) {
                    st.back().best = std::max(st.back().best, done + 1);
                }
            }
        }
        // Pulls tables that refer to nothing up beside their nearest referrer: if that one is at
        // level 3, the table moves from 0 to 2. Referrers have references themselves and never
        // move here, so a second pass finds nothing to change and ends the loop.
        for (size_t pass = 0; pass < c.size(); ++pass) {
            bool changed = false;
            for (int t : c) {
                if (!refs[size_t(t)].empty() || refBy[size_t(t)].empty()) {
                    continue;
                }
                int nearest = level[size_t(refBy[size_t(t)][0])];
                for (int u : refBy[size_t(t)]) {
                    nearest = std::min(nearest, level[size_t(u)]);
                }
                if (nearest - 1 > level[size_t(t)]) {
                    level[size_t(t)] = nearest - 1;
                    changed = true;
                }
            }
            if (!changed) {
                break;
            }
        }
        int deepest = 0;
        for (int t : c) {
            deepest = std::max(deepest, level[size_t(t)]);
        }
        std::vector<std::vector<int>> cols(size_t(deepest) + 1);
        // Sorting a copy makes the starting order independent of the order in which the flood fill
        // met the tables.
        std::vector<int> ordered = c;
        std::sort(ordered.begin(), ordered.end()); // by number, as names are t_<number>
        for (int t : ordered) {
            cols[size_t(level[size_t(t)])].push_back(t);
        }
        auto renumber = [&](const std::vector<int>& col) {
            for (size_t i = 0; i < col.size(); ++i) {
                slot[size_t(col[i])] = int(i);
            }
        };
        for (const auto& col : cols) {
            renumber(col);
        }
        // Sorts a column by the mean slot of each table's neighbours in the adjacent column: slots
        // 2 and 5 give 3.5. Links that skip a level do not count, and a table without neighbours
        // there uses its own slot. Ties fall back to the old slots, so renumbering must wait until
        // the sort is done.
        auto reorder = [&](std::vector<int>& col, int adjacent, const auto& nb) {
            std::vector<std::pair<double, int>> keyed;
            keyed.reserve(col.size());
            for (int t : col) {
                double sum = 0;
                int count = 0;
                for (int u : nb[size_t(t)]) {
                    if (level[size_t(u)] == adjacent) {
                        sum += slot[size_t(u)];
                        ++count;
                    }
                }
                keyed.emplace_back(count ? sum / count : double(slot[size_t(t)]), t);
            }
            std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
                return a.first != b.first ? a.first < b.first
                                          : slot[size_t(a.second)] < slot[size_t(b.second)];
            });
            for (size_t i = 0; i < keyed.size(); ++i) {
                col[i] = keyed[i].second;
            }
            renumber(col);
        };
        if (cols.size() > 1) {
            // Each sweep works from slots the previous column has just received: rightwards by
            // references, then leftwards by referrers.
            for (int it = 0; it < 4; ++it) {
                for (size_t k = 1; k < cols.size(); ++k) {
                    reorder(cols[k], int(k) - 1, refs);
                }
                // The decrement inside the test lets an unsigned index reach 0 and stop: with 3
                // columns it visits 1, then 0.
                for (size_t k = cols.size() - 1; k-- > 0;) {
                    reorder(cols[k], int(k) + 1, refBy);
                }
            }
        }
        double tallest = 0;
        std::vector<double> colHeight(cols.size());
        for (size_t k = 0; k < cols.size(); ++k) {
            double h = 0;
            for (int t : cols[k]) {
                h += height[size_t(t)];
            }
            // The gaps are one fewer than the cards; an empty column is tested first because its
            // unsigned size less 1 would wrap round.
            h += cols[k].empty() ? 0 : double(cols[k].size() - 1) * 36;
            colHeight[k] = h;
            tallest = std::max(tallest, h);
        }
        double cx = 0;
        for (size_t k = 0; k < cols.size(); ++k) {
            // Centres the column against the component's tallest one: a height of 100 beside 300
            // starts 100 below the offset.
            double cy = offset + (tallest - colHeight[k]) * 0.5;
            double widest = 0;
            for (int t : cols[k]) {
                x[size_t(t)] = cx;
                y[size_t(t)] = cy;
                cy += height[size_t(t)] + 36;
                widest = std::max(widest, width[size_t(t)]);
            }
            cx += widest + 110;
        }
        // Components are stacked downwards, each starting 80 below the tallest column of the one
        // before.
        offset += tallest + 80;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs() - cpuStart;
    const long faults = pageFaults() - faultsBefore;
    // Summed after the clocks are read, this makes the output depend on every position, so the
    // layout work cannot be dropped as unused.
    double check =
        std::accumulate(x.begin(), x.end(), 0.0) + std::accumulate(y.begin(), y.end(), 0.0);
    std::printf("result: layout_ms %.3f\n", ms);
    std::printf("result: sizes_ms %.3f\n",
                std::chrono::duration<double, std::milli>(sized - start).count());
    std::printf("result: layout_cpu_ms %.3f\n", cpu);
    std::printf("result: page_faults %ld\n", faults);
    std::printf("result: checksum %.0f\n", check);
    return 0;
}
