/*
 * Compares two texts line by line: lines cuts each text up, and compare turns the lines into
 * integers for compareIds, which works out the difference.
 */
#include "Velto/compare/LineDiff.h"

#include <QHash>

namespace velto::LineDiff {

QStringList lines(const std::optional<QString>& text) {
    if (!text) {
        return {};
    }
    QStringList out;
    forEachLine(*text, [&](std::size_t start, std::size_t length) {
        out.append(text->mid(qsizetype(start), qsizetype(length)));
    });
    return out;
}

Marks compare(const QStringList& left, const QStringList& right) {
    QHash<QString, int> ids;
    ids.reserve(left.size() + right.size());
    // Equal lines share one id, so the walk compares integers.
    const auto idsOf = [&ids](const QStringList& lines) {
        std::vector<int> out;
        out.reserve(size_t(lines.size()));
        for (const QString& line : lines) {
            auto it = ids.constFind(line);
            // A new line takes the current table size as its id: right a, b, a becomes 0, 1, 0,
            // and left b, c then becomes 1, 2.
            out.push_back(it != ids.constEnd() ? *it : *ids.insert(line, int(ids.size())));
        }
        return out;
    };
    const std::vector<int> a = idsOf(right);
    const std::vector<int> b = idsOf(left);
    return compareIds(b, a);
}

} // namespace velto::LineDiff
