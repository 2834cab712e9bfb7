#pragma once

#include "VeltoCore/rowformats/ValueKind.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>

namespace velto {

/// One column of copied rows: its name and how its cells are written.
struct ExportColumn {
    QString name;
    ValueKind kind;

    bool operator==(const ExportColumn&) const = default;
};

inline std::size_t qHash(const ExportColumn& column, std::size_t seed = 0) noexcept {
    return qHashMulti(seed, column.name, qHash(column.kind));
}

} // namespace velto
