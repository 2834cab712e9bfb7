/*
 * Maps each copy format to a stable raw value and a title for display, and back from the raw value
 * by searching allCases. A new case therefore has to be added to that array, whose size is part of
 * its type, as well as to both switches; otherwise fromRawValue does not find it.
 */
#include "VeltoCore/rowformats/CopyFormat.h"

#include <QHashFunctions>

namespace velto {

const std::array<CopyFormat, 5>& CopyFormat::allCases() {
    static const std::array<CopyFormat, 5> cases{tsv, csv, json, markdown, insert};
    return cases;
}

std::optional<CopyFormat> CopyFormat::fromRawValue(const QString& raw) {
    for (CopyFormat format : allCases()) {
        if (format.rawValue() == raw) {
            return format;
        }
    }
    return std::nullopt;
}

QString CopyFormat::rawValue() const {
    switch (case_) {
    case tsv:
        return QStringLiteral("tsv");
    case csv:
        return QStringLiteral("csv");
    case json:
        return QStringLiteral("json");
    case markdown:
        return QStringLiteral("markdown");
    case insert:
        return QStringLiteral("insert");
    }
    // Reached only if the stored case is none of the enumerators; it then reads as tsv, the
    // default.
    return QStringLiteral("tsv");
}

QString CopyFormat::title() const {
    switch (case_) {
    case tsv:
        return QStringLiteral("Tab-separated");
    case csv:
        return QStringLiteral("CSV");
    case json:
        return QStringLiteral("JSON");
    case markdown:
        return QStringLiteral("Markdown table");
    case insert:
        return QStringLiteral("INSERT statements");
    }
    return QStringLiteral("Tab-separated");
}

// The leading :: picks Qt's hash for int, since this namespace's own qHash hides it.
std::size_t qHash(CopyFormat format, std::size_t seed) noexcept {
    return ::qHash(static_cast<int>(CopyFormat::Case(format)), seed);
}

} // namespace velto
