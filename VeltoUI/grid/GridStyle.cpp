#include "VeltoUI/grid/GridStyle.h"

#include "VeltoUI/style/Typography.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace velto {

QFont GridStyle::font(QFont::Weight weight, std::optional<double> size) const {
    // Qt 6.4 has no switch for tabular digits; the desktop's general fonts (DejaVu, Noto)
    // draw digits of one width already, which is what lines numbers up.
    // The application font is the desktop's general font unless someone pinned another.
    QFont f = fontDesign == FontDesign::monospaced ? Typography::monospaced(QGuiApplication::font())
                                                   : QGuiApplication::font();
    f.setPointSizeF(size.value_or(fontSize));
    f.setWeight(weight);
    return f;
}

int GridStyle::rowPixels() const {
    return std::max(int(std::lround(rowHeight)), QFontMetrics(font()).height());
}

} // namespace velto
