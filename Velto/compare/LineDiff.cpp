#include "Velto/compare/LineDiff.h"

#include <QHash>

namespace velto::LineDiff {

QStringList lines(const std::optional<QString>& text) {
    if (!text) {
        return {};
    }
    QStringList out;
    const QString& t = *text;
    qsizetype start = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u'\n') {
            qsizetype end = i;
            if (end > start && t[end - 1] == u'\r') {
                --end;
            }
            out.append(t.mid(start, end - start));
            start = i + 1;
        }
    }
    out.append(t.mid(start));
    return out;
}

namespace {

// a is the right side (what the script removes from), b the left (what it inserts).
struct Differ {
    const std::vector<int>& a;
    const std::vector<int>& b;
    std::vector<bool>& removed;
    std::vector<bool>& inserted;
    std::vector<int> v1, v2;

    void run(int aLo, int aHi, int bLo, int bHi) {
        while (aLo < aHi && bLo < bHi && a[aLo] == b[bLo]) {
            ++aLo;
            ++bLo;
        }
        while (aLo < aHi && bLo < bHi && a[aHi - 1] == b[bHi - 1]) {
            --aHi;
            --bHi;
        }
        if (aLo == aHi) {
            for (int j = bLo; j < bHi; ++j) {
                inserted[j] = true;
            }
            return;
        }
        if (bLo == bHi) {
            for (int i = aLo; i < aHi; ++i) {
                removed[i] = true;
            }
            return;
        }
        int x = 0, y = 0;
        if (!bisect(aLo, aHi, bLo, bHi, x, y)) {
            for (int i = aLo; i < aHi; ++i) {
                removed[i] = true;
            }
            for (int j = bLo; j < bHi; ++j) {
                inserted[j] = true;
            }
            return;
        }
        run(aLo, aLo + x, bLo, bLo + y);
        run(aLo + x, aHi, bLo + y, bHi);
    }

    // Finds a point (x, y), relative to the low corners, on a shortest edit path by walking
    // forward from the start and backward from the end until the two meet.
    bool bisect(int aLo, int aHi, int bLo, int bHi, int& splitX, int& splitY) {
        const int n = aHi - aLo;
        const int m = bHi - bLo;
        const int maxD = (n + m + 1) / 2;
        const int offset = maxD;
        const int length = 2 * maxD + 2;
        v1.assign(length, -1);
        v2.assign(length, -1);
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;
        const int delta = n - m;
        const bool front = (delta % 2) != 0;
        int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (int d = 0; d < maxD; ++d) {
            for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int k1o = offset + k1;
                int x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1]
                                                                              : v1[k1o - 1] + 1;
                int y1 = x1 - k1;
                while (x1 < n && y1 < m && a[aLo + x1] == b[bLo + y1]) {
                    ++x1;
                    ++y1;
                }
                v1[k1o] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const int k2o = offset + delta - k1;
                    if (k2o >= 0 && k2o < length && v2[k2o] != -1 && x1 >= n - v2[k2o]) {
                        splitX = x1;
                        splitY = y1;
                        return true;
                    }
                }
            }
            for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int k2o = offset + k2;
                int x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1]
                                                                              : v2[k2o - 1] + 1;
                int y2 = x2 - k2;
                while (x2 < n && y2 < m && a[aHi - 1 - x2] == b[bHi - 1 - y2]) {
                    ++x2;
                    ++y2;
                }
                v2[k2o] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const int k1o = offset + delta - k2;
                    if (k1o >= 0 && k1o < length && v1[k1o] != -1) {
                        const int x1 = v1[k1o];
                        const int y1 = offset + x1 - k1o;
                        if (x1 >= n - x2) {
                            splitX = x1;
                            splitY = y1;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }
};

} // namespace

Marks compare(const QStringList& left, const QStringList& right) {
    QHash<QString, int> ids;
    ids.reserve(left.size() + right.size());
    // Equal lines share one id, so the walk compares integers.
    std::vector<int> a, b;
    a.reserve(size_t(right.size()));
    b.reserve(size_t(left.size()));
    for (const QString& line : right) {
        auto it = ids.constFind(line);
        a.push_back(it != ids.constEnd() ? *it : *ids.insert(line, int(ids.size())));
    }
    for (const QString& line : left) {
        auto it = ids.constFind(line);
        b.push_back(it != ids.constEnd() ? *it : *ids.insert(line, int(ids.size())));
    }
    Marks marks;
    marks.left.assign(size_t(left.size()), false);
    marks.right.assign(size_t(right.size()), false);
    Differ differ{a, b, marks.right, marks.left, {}, {}};
    differ.run(0, int(a.size()), 0, int(b.size()));
    return marks;
}

} // namespace velto::LineDiff
