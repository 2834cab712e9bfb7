#include "VeltoUI/predrawn/PreDrawn.h"

#include <vector>

namespace velto::PreDrawn {

namespace {

std::vector<Picture>& pictures() {
    static std::vector<Picture> all;
    return all;
}

} // namespace

void add(std::span<const Picture> more) {
    // find() takes the first of a key, so a later one under a key taken is never found.
    pictures().insert(pictures().end(), more.begin(), more.end());
}

QImage find(const QString& key, qreal ratio) {
    for (const Picture& p : pictures()) {
        if (p.ratio == ratio && key == QString::fromUtf8(p.key)) {
            QImage image(p.pixels, p.width, p.height, p.width * 4,
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            return image;
        }
    }
    return {};
}

} // namespace velto::PreDrawn
