#pragma once

// One column of a grid's source.

#include <QHashFunctions>
#include <QString>

namespace velto {

struct GridColumn {
    enum class Alignment { leading, trailing };

    QString id;                               ///< stable: the key of layouts and sort keys
    QString title;                            ///< shown in the header
    QString detail;                           ///< secondary description (the header's tool tip)
    Alignment alignment = Alignment::leading; ///< trailing right-aligns cells and editor
    bool isKey = false;
    bool isForeignKey = false;
    bool isSortable = false;

    bool operator==(const GridColumn&) const = default;
};

inline size_t qHash(const GridColumn& c, size_t seed = 0) {
    return qHashMulti(seed, c.id, c.title, c.detail, int(c.alignment), c.isKey, c.isForeignKey,
                      c.isSortable);
}

} // namespace velto
