#include "VeltoUI/grid/GridStyle.h"

#include <QFontDatabase>

namespace velto {

QFont GridStyle::font(QFont::Weight weight, std::optional<double> size) const {
    // Qt 6.4 has no switch for tabular digits; the desktop's general fonts (DejaVu, Noto)
    // draw digits of one width already, which is what lines numbers up.
    QFont f = QFontDatabase::systemFont(fontDesign == FontDesign::monospaced
                                            ? QFontDatabase::FixedFont
                                            : QFontDatabase::GeneralFont);
    f.setPointSizeF(size.value_or(fontSize));
    f.setWeight(weight);
    return f;
}

} // namespace velto
