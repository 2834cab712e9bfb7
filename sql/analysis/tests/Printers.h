/*
 * Gives GoogleTest a text form for these types, which a failed EXPECT_EQ prints in place of raw
 * bytes. GoogleTest finds a PrintTo by argument-dependent lookup, so each overload has to stand in
 * the namespace of the type it prints.
 */
#pragma once

// Readable failure output for the analysis value types.

#include "sql/analysis/CompletionContext.h"
#include "sql/analysis/DerivedTable.h"
#include "sql/analysis/TableReference.h"

#include <QString>

#include <ostream>

namespace velto {

// Must come before the PrintTo functions that stream a schema, alias or qualifier. Quotes keep a
// name spelled none apart from a missing one.
inline std::ostream& operator<<(std::ostream& os, const std::optional<QString>& s) {
    return os << (s ? "\"" + s->toStdString() + "\"" : std::string("none"));
}

inline void PrintTo(const TableReference& t, std::ostream* os) {
    *os << "{schema " << t.schema << ", name \"" << t.name.toStdString() << "\", alias " << t.alias
        << ", at " << t.position << "}";
}

inline void PrintTo(const DerivedTable& d, std::ostream* os) {
    *os << "{\"" << d.name.toStdString() << "\" columns [";
    for (const QString& c : d.columns) {
        *os << c.toStdString() << " ";
    }
    *os << "] all of [";
    for (const TableReference& t : d.allColumnsOf) {
        PrintTo(t, os);
    }
    *os << "] " << (d.isCTE ? "CTE" : "subquery") << "}";
}

// The last branch takes whatever the others don't name, so a new alternative would print as "none"
// until it gets its own branch.
inline void PrintTo(const CompletionContext& c, std::ostream* os) {
    if (std::holds_alternative<CompletionContext::Keyword>(c.value)) {
        *os << "keyword";
    } else if (auto r = std::get_if<CompletionContext::Relation>(&c.value)) {
        *os << "relation(schema " << r->schema << ")";
    } else if (auto col = std::get_if<CompletionContext::Column>(&c.value)) {
        *os << "column(qualifier " << col->qualifier << ")";
    } else if (std::holds_alternative<CompletionContext::Type>(c.value)) {
        *os << "type";
    } else {
        *os << "none";
    }
}

} // namespace velto

// QString lives in Qt's namespace if Qt was built with one; the macros put the overload there.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
