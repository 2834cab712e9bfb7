/*
 * Works out which table column each field of a CSV file goes to, and turns that choice into the
 * server's COPY command. suggestedTargets proposes the mapping from a header or from position. The
 * other methods read the plan's targets, where the index is the file position and an empty entry
 * means the field is not imported. They change nothing, so they can be called in any order.
 */
#include "VeltoCore/transfer/CSVImportPlan.h"

#include "sql/SQLQuote.h"

#include <QSet>

#include <functional>

namespace velto {

namespace {

// Reduces a name to its lower-case letters and ASCII digits, so "User_ID 2" and "userId2" both
// give "userid2". Walking UCS-4 code points keeps letters beyond U+FFFF whole, where UTF-16 units
// would show two surrogates.
QString matchKey(const QString& name) {
    // Letters (and letter numbers, which Unicode counts as alphabetic) and ASCII digits.
    QString key;
    for (char32_t c : name.toLower().toUcs4()) {
        if ((c >= U'0' && c <= U'9') || QChar::isLetter(c) ||
            QChar::category(c) == QChar::Number_Letter) {
            key += QString::fromUcs4(&c, 1);
        }
    }
    return key;
}

} // namespace

QList<std::optional<QString>>
CSVImportPlan::suggestedTargets(const std::optional<QStringList>& header, int columnCount,
                                const QStringList& columns) {
    QList<std::optional<QString>> out;
    if (!header) {
        // Three file fields against two table columns leave the third without a target.
        for (int j = 0; j < columnCount; ++j) {
            out << (j < columns.size() ? std::optional<QString>(columns[j]) : std::nullopt);
        }
        return out;
    }
    QSet<int> taken;
    for (const QString& name : *header) {
        std::optional<int> found;
        const QString lower = name.toLower();
        const QString key = matchKey(name);
        // Strictest first: each test tries every free column before a looser one runs, so header
        // "id" picks column "id" even when "ID" stands earlier.
        const std::function<bool(const QString&)> tests[] = {
            [&](const QString& c) { return c == name; },
            [&](const QString& c) { return c.toLower() == lower; },
            [&](const QString& c) { return matchKey(c) == key; },
        };
        for (const auto& test : tests) {
            for (int i = 0; i < columns.size() && !found; ++i) {
                if (!taken.contains(i) && test(columns[i])) {
                    found = i;
                }
            }
            if (found) {
                break;
            }
        }
        if (found) {
            taken.insert(*found);
            out << columns[*found];
        } else {
            // An unmatched name still adds an entry, or later targets would shift to the wrong
            // field.
            out << std::nullopt;
        }
    }
    return out;
}

QList<int> CSVImportPlan::importedColumnIndices() const {
    QList<int> out;
    for (int i = 0; i < targets.size(); ++i) {
        if (targets[i]) {
            out << i;
        }
    }
    return out;
}

// Targets a, b, a, a give just a: the check on the result keeps a third use from listing it again.
QStringList CSVImportPlan::duplicateTargets() const {
    QSet<QString> seen;
    QStringList out;
    for (const auto& t : targets) {
        if (!t) {
            continue;
        }
        if (seen.contains(*t)) {
            if (!out.contains(*t)) {
                out << *t;
            }
        } else {
            seen.insert(*t);
        }
    }
    return out;
}

QStringList CSVImportPlan::missingRequiredColumns(const QList<CatalogColumn>& columns) const {
    QSet<QString> named;
    for (const auto& t : targets) {
        if (t) {
            named.insert(*t);
        }
    }
    QStringList out;
    for (const CatalogColumn& c : columns) {
        if (c.isNotNull && !c.defaultExpression && !c.identity && !c.generated &&
            !named.contains(c.name)) {
            out << c.name;
        }
    }
    return out;
}

// The table name goes in as given, so the caller must have quoted it. Column names follow
// ascending file position, the order in which the kept fields must arrive.
QString CSVImportPlan::copyStatement(const QString& quotedTable) const {
    QStringList names;
    for (int i : importedColumnIndices()) {
        names << SQLQuote::postgresIdentifier(*targets[i]);
    }
    QString out = QStringLiteral("COPY ") + quotedTable + QStringLiteral(" (") +
                  names.join(QStringLiteral(", ")) +
                  QStringLiteral(") FROM STDIN WITH (FORMAT csv");
    if (hasHeader) {
        out += QStringLiteral(", HEADER");
    }
    out += QStringLiteral(", DELIMITER ");
    out += delimiter == u'\t' ? QStringLiteral("E'\\t'")
                              : SQLQuote::postgresLiteral(QString(delimiter));
    out += u')';
    return out;
}

} // namespace velto
