/*
 * Works out which lines to remove from the right side and insert from the left by divide and
 * conquer. compareIds sizes the marks and starts run over both whole sides. run trims equal ends,
 * settles ranges where one side is empty, and otherwise asks bisect for a split point and recurses
 * on both halves. Indexes stay absolute throughout, so each level writes straight into the shared
 * marks.
 */
#include "Velto/compare/LineDiffCore.h"

namespace velto::LineDiff {

namespace {

// a is the right side (what the script removes from), b the left (what it inserts).
struct Differ {
    const std::vector<int>& a;
    const std::vector<int>& b;
    std::vector<bool>& removed;
    std::vector<bool>& inserted;
    // Scratch for bisect, refilled on each call. The recursion can share it because run keeps only
    // the split point.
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
            // No meeting means that the ranges share no line, so both are marked whole: a = 1
            // against b = 2 gives maxD 1 and ends here.
            for (int i = aLo; i < aHi; ++i) {
                removed[i] = true;
            }
            for (int j = bLo; j < bHi; ++j) {
                inserted[j] = true;
            }
            return;
        }
        // For a = 0, 1, 0 and b = 1, 2 the split is (2, 2). The first half removes 0, keeps 1 and
        // inserts 2; the second has no b left and removes the last 0.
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
        // Each array holds the furthest x reached per diagonal k = x - y, shifted by offset to
        // keep indexes from going negative; -1 means not reached yet.
        v1.assign(length, -1);
        v2.assign(length, -1);
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;
        const int delta = n - m;
        // A full path's edit count has the parity of n - m, so an odd delta makes the walks meet
        // in a forward step and an even one in a backward step.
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
                // A diagonal that ran off the grid is left out of later rounds.
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    // Forward diagonal k1 is backward diagonal delta - k1, and x2 counts from the
                    // end, hence n - x2.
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

Marks compareIds(const std::vector<int>& left, const std::vector<int>& right) {
    Marks marks;
    marks.left.assign(left.size(), false);
    marks.right.assign(right.size(), false);
    // The sides swap here, since a is the right one.
    Differ differ{right, left, marks.right, marks.left, {}, {}};
    differ.run(0, int(right.size()), 0, int(left.size()));
    return marks;
}

} // namespace velto::LineDiff
