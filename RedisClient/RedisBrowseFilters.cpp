// Which conditions of a key browse the server takes over (MATCH and TYPE), and how the
// others are tested on the rows that were read.

#include "RedisClient/RedisBrowse.h"

#include "ClientCore/TextTrimming.h"

#include <QRegularExpression>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace velto {

namespace {

// The operators that globOf can turn into a glob. serverApplied relies on the same set, so an
// operator added to one has to be added to the other.
bool isKeyGlobOperator(FilterOperator op) {
    return op == FilterOperator::equals || op == FilterOperator::contains ||
           op == FilterOperator::startsWith || op == FilterOperator::endsWith ||
           op == FilterOperator::like;
}

std::optional<QString> trimmedRawPattern(const RedisBrowse& r) {
    if (!r.matchPattern) {
        return std::nullopt;
    }
    QString trimmed = trimmingWhitespace(*r.matchPattern);
    // A blank pattern counts as none, so callers fall back to the browse's own pattern instead of
    // matching nothing.
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// The glob a key condition narrows the pattern to; none when it can't.
std::optional<QString> globOf(const RedisBrowse::Filter& f, const QString& base) {
    // The typed value is literal text, so its glob characters are escaped before the wildcards of
    // the operator are added around it.
    const QString e = RedisBrowse::escapeGlob(f.value);
    switch (f.op) {
    case FilterOperator::equals:
        // The glob replaces the browse's pattern, so it must not reach outside it. With base
        // "user:", the value "user:4" becomes the glob, while "order:1" gives none and stays a
        // condition for the rows.
        return f.value.startsWith(base) ? std::optional<QString>(e) : std::nullopt;
    case FilterOperator::contains:
        return base + u'*' + e + u'*';
    case FilterOperator::startsWith:
        // With base "user:", the value "user:4" gives "user:4*". A shorter value such as "us"
        // gives none, since "us*" would also find keys outside the pattern.
        return f.value.startsWith(base) ? std::optional<QString>(e + u'*') : std::nullopt;
    case FilterOperator::endsWith:
        return base + u'*' + e;
    case FilterOperator::like:
        if (!f.value.startsWith(base)) {
            return std::nullopt;
        }
        {
            QString glob = e;
            // Escaping came first, so the wildcards put in here stay active: "user:%4_" becomes
            // "user:*4?".
            glob.replace(u'%', u'*').replace(u'_', u'?');
            return glob;
        }
    default:
        return std::nullopt;
    }
}

// A glob together with the index of the filter it came from, so that serverApplied can mark
// exactly the condition that matchText sends.
struct KeyGlob {
    qsizetype index = -1;
    QString glob;
};

std::optional<KeyGlob> firstKeyGlob(const RedisBrowse& r) {
    // Only one trailing star is cut: "user:*" leaves the base "user:", and "*" leaves an empty
    // base, which every value starts with.
    const QString base = r.pattern.endsWith(u'*') ? r.pattern.chopped(1) : r.pattern;
    for (qsizetype i = 0; i < r.filters.size(); ++i) {
        if (r.filters[i].column != u"key") {
            continue;
        }
        if (auto glob = globOf(r.filters[i], base)) {
            return KeyGlob{i, *glob};
        }
    }
    return std::nullopt;
}

// Which filters the server applies, by index.
QList<bool> serverApplied(const RedisBrowse& r) {
    QList<bool> applied(r.filters.size(), false);
    // With OR, a key that fails one condition may pass another, so the server can't drop keys and
    // all conditions stay with the rows.
    if (!r.matchAll) {
        return applied;
    }
    for (qsizetype i = 0; i < r.filters.size(); ++i) {
        if (r.filters[i].column == u"type" && r.filters[i].op == FilterOperator::equals) {
            // This has to be the same condition typeFilter picks, the first type-equals. A second
            // one stays unmarked and is tested on the rows, because one SCAN takes a single TYPE.
            applied[i] = true;
            break;
        }
    }
    if (auto raw = trimmedRawPattern(r)) {
        if (*raw != r.pattern) {
            for (qsizetype i = 0; i < r.filters.size(); ++i) {
                if (r.filters[i].column == u"key" && isKeyGlobOperator(r.filters[i].op)) {
                    applied[i] = true;
                }
            }
        }
        return applied;
    }
    if (auto glob = firstKeyGlob(r)) {
        // Only the first usable key condition fits into MATCH; further key conditions remain for
        // the rows.
        applied[glob->index] = true;
    }
    return applied;
}

// A whole text that strtod reads in the C locale, with nothing before or after it.
std::optional<double> numberOf(const QString& text) {
    // strtod skips leading blanks, and on empty text its end pointer equals the end of the input,
    // so without this test "" would pass as 0.
    if (text.isEmpty() || text.front().isSpace()) {
        return std::nullopt;
    }
    // The process locale may use a decimal comma, which would stop strtod at the point in "1.5".
    // The C locale is created once and kept for all later calls.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    char* end = nullptr;
    const double d = strtod_l(bytes.constData(), &end, cLocale);
    // "12abc" stops at the a and is no number, so the caller compares it as text.
    if (end != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    return d;
}

// Builds an anchored regular expression from a LIKE pattern. Literal characters gather in `piece`
// and are escaped when a wildcard or the end comes: "a.c%" becomes "^a\.c.*$", where the dot
// matches only itself.
bool likeMatches(const QString& cell, const QString& pattern) {
    QString expression = QStringLiteral("^");
    QString piece;
    auto flush = [&] {
        expression += QRegularExpression::escape(piece);
        piece.clear();
    };
    for (const QChar c : pattern) {
        if (c == u'%') {
            flush();
            expression += QStringLiteral(".*");
        } else if (c == u'_') {
            flush();
            expression += u'.';
        } else {
            piece += c;
        }
    }
    flush();
    expression += u'$';
    return QRegularExpression(expression).match(cell).hasMatch();
}

} // namespace

QString RedisBrowse::escapeGlob(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\') {
            out += u'\\';
        }
        out += c;
    }
    return out;
}

QString RedisBrowse::matchText() const {
    if (auto raw = trimmedRawPattern(*this)) {
        return *raw;
    }
    // This order of choices mirrors serverApplied. If the two drift apart, a condition is either
    // tested by nobody or sent to the server and tested again.
    if (!matchAll) {
        return pattern;
    }
    if (auto glob = firstKeyGlob(*this)) {
        return glob->glob;
    }
    return pattern;
}

std::optional<QString> RedisBrowse::typeFilter() const {
    if (!matchAll) {
        return std::nullopt;
    }
    for (const Filter& f : filters) {
        if (f.column == u"type" && f.op == FilterOperator::equals) {
            // Lowercased for the server, so a typed "Hash" asks for the type "hash".
            return f.value.toLower();
        }
    }
    return std::nullopt;
}

QList<RedisBrowse::Filter> RedisBrowse::clientFilters() const {
    const QList<bool> applied = serverApplied(*this);
    QList<Filter> out;
    for (qsizetype i = 0; i < filters.size(); ++i) {
        if (!applied[i]) {
            out.append(filters[i]);
        }
    }
    return out;
}

bool RedisBrowse::needsClientFilter() const {
    return !clientFilters().isEmpty();
}

bool RedisBrowse::matches(const Row& row) const {
    const QList<Filter> conditions = clientFilters();
    if (conditions.isEmpty()) {
        return true;
    }
    auto holds = [&](const Filter& f) {
        if (f.column == anyColumn()) {
            // A negated operator on any column means that no cell satisfies its positive form. For
            // notContains "x", a single cell with "x" fails the row, where any_of would let it
            // pass on another cell.
            if (auto positive = FilterOperators::positiveOf(f.op)) {
                return std::none_of(row.begin(), row.end(), [&](const PGCellText& cell) {
                    return cellMatches(*positive, cell, f.value);
                });
            }
            return std::any_of(row.begin(), row.end(), [&](const PGCellText& cell) {
                return cellMatches(f.op, cell, f.value);
            });
        }
        const qsizetype at = columns.indexOf(f.column);
        // A column that isn't among the result columns, or a row that is too short, gives a NULL
        // cell rather than a failed lookup.
        const PGCellText cell = at >= 0 && at < row.size() ? row[at] : PGCellText();
        return cellMatches(f.op, cell, f.value);
    };
    if (matchAll) {
        return std::all_of(conditions.begin(), conditions.end(), holds);
    }
    return std::any_of(conditions.begin(), conditions.end(), holds);
}

bool RedisBrowse::cellMatches(FilterOperator op, const PGCellText& cell, const QString& value) {
    // The two null tests come first, because past them a NULL cell fails whatever the operator,
    // the negated ones included.
    if (op == FilterOperator::isNull) {
        return !cell.has_value();
    }
    if (op == FilterOperator::isNotNull) {
        return cell.has_value();
    }
    if (!cell) {
        return false;
    }
    const QString& c = *cell;
    switch (op) {
    case FilterOperator::equals:
    case FilterOperator::notEquals:
    case FilterOperator::less:
    case FilterOperator::lessOrEqual:
    case FilterOperator::greater:
    case FilterOperator::greaterOrEqual: {
        int order = 0;
        const auto a = numberOf(c);
        // Numbers are compared only when both sides are numbers: "10" is greater than "9" and
        // "1.0" equals "1". With "10" against "9a" the text decides, and "10" comes first.
        const auto b = a ? numberOf(value) : std::nullopt;
        if (a && b) {
            order = *a < *b ? -1 : (*a > *b ? 1 : 0);
            if (!(*a < *b) && !(*a > *b) && !(*a == *b)) {
                // NaN: neither less nor greater, so only notEquals can't hold either.
                return op == FilterOperator::equals || op == FilterOperator::lessOrEqual ||
                       op == FilterOperator::greaterOrEqual;
            }
        } else {
            // Normalizing both sides makes an accented letter equal to the same letter written
            // with a combining mark.
            const QString left = c.normalized(QString::NormalizationForm_C);
            const QString right = value.normalized(QString::NormalizationForm_C);
            const int compared = left.compare(right, Qt::CaseSensitive);
            order = compared < 0 ? -1 : (compared > 0 ? 1 : 0);
        }
        switch (op) {
        case FilterOperator::equals:
            return order == 0;
        case FilterOperator::notEquals:
            return order != 0;
        case FilterOperator::less:
            return order < 0;
        case FilterOperator::lessOrEqual:
            return order <= 0;
        case FilterOperator::greater:
            return order > 0;
        default:
            return order >= 0;
        }
    }
    case FilterOperator::contains:
        return c.toLower().contains(value.toLower());
    case FilterOperator::notContains:
        return !c.toLower().contains(value.toLower());
    case FilterOperator::startsWith:
        return c.toLower().startsWith(value.toLower());
    case FilterOperator::endsWith:
        return c.toLower().endsWith(value.toLower());
    case FilterOperator::like:
        return likeMatches(c, value);
    case FilterOperator::notLike:
        return !likeMatches(c, value);
    case FilterOperator::inList:
        return FilterOperators::listItems(value).contains(c);
    case FilterOperator::notInList:
        return !FilterOperators::listItems(value).contains(c);
    default:
        return false;
    }
}

} // namespace velto
