#pragma once

#include "ClientCore/StableHash.h"
#include "sql/Keywords.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>

#include <optional>

namespace velto::detail {

/// Allocation-free keyword tests for the lexer's hot path. They fold ASCII words in a stack
/// buffer and probe fixed hash tables; words with code units of 128 or above fall back to the
/// Unicode folding of the public tables, so the answers are exactly those of `Keywords`.

/// No table holds a longer word.
constexpr qsizetype kMaxKeywordLength = 40;
/// FNV-1a over folded ASCII bytes, so a caller can hash while it scans a word.
constexpr quint32 kFoldHashSeed = fnv1aOffsetBasis;
constexpr quint32 foldHashStep(quint32 h, char c) {
    return fnv1aStep(h, quint8(c));
}

// ASCII-only open-addressing table: the lexer asks for every word it sees, so the common case
// must neither allocate nor fold through Unicode tables.
class AsciiTable {
public:
    static constexpr qsizetype maxLength = kMaxKeywordLength;

    /// Length of the longest word held; longer probes need no lookup.
    qsizetype longest() const { return m_longest; }

    template <size_t N>
    void add(const char* const (&words)[N], int value) {
        for (const char* w : words) {
            insert(w, value);
        }
    }

    // Returns the stored value, or -1. `folded` holds the probe already in the table's case.
    int find(const char* folded, qsizetype n) const { return find(folded, n, hash(folded, n)); }

    int find(const char* folded, qsizetype n, quint32 h) const {
        for (quint32 i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = m_slots[i];
            if (s.length == 0) {
                return -1;
            }
            if (s.hash == h && s.length == n && same(s.text, folded, n)) {
                return s.value;
            }
        }
    }

private:
    // Keywords are short: a plain loop beats a call to memcmp.
    static bool same(const char* a, const char* b, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }

    static constexpr quint32 size = 2048; // well above twice the largest list
    static constexpr quint32 mask = size - 1;

    struct Slot {
        quint32 hash = 0;
        qint32 length = 0;
        int value = 0;
        const char* text = nullptr;
    };

    static quint32 hash(const char* p, qsizetype n) {
        quint32 h = kFoldHashSeed;
        for (qsizetype i = 0; i < n; ++i) {
            h = foldHashStep(h, p[i]);
        }
        return h;
    }

    void insert(const char* w, int value) {
        const qsizetype n = qsizetype(std::strlen(w));
        Q_ASSERT(n > 0 && n <= maxLength);
        const quint32 h = hash(w, n);
        m_longest = std::max(m_longest, n);
        for (quint32 i = h & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (s.length == 0) {
                s = Slot{h, qint32(n), value, w};
                return;
            }
            if (s.length == n && std::memcmp(s.text, w, size_t(n)) == 0) {
                s.value = value; // a later list wins, as in the public table
                return;
            }
        }
    }

    std::array<Slot, size> m_slots{};
    qsizetype m_longest = 0;
};

/// The lexer's tables: PostgreSQL words (lower case, value = KeywordCategory) and T-SQL words
/// (upper case, value 1). Built on first use, read-only afterwards.
const AsciiTable& postgresTable();
const AsciiTable& tsqlTable();

/// Category (as int) of an ASCII word already lower-cased, with its hash; -1 for none.
int postgresCategoryFolded(const char* lower, qsizetype n, quint32 hash);
/// Whether an ASCII word already upper-cased, with its hash, is a T-SQL keyword.
bool isTSQLKeywordFolded(const char* upper, qsizetype n, quint32 hash);

/// `Keywords::category`, without building a string for ASCII words.
std::optional<KeywordCategory> postgresCategory(QStringView word);
/// `Keywords::isDialectKeyword` for `mssql`.
bool isTSQLKeyword(QStringView word);
/// `Keywords::isDialectKeyword` for `redis`.
bool isRedisArgument(QStringView word);

} // namespace velto::detail
