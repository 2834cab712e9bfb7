#include "VeltoUI/style/Palette.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velto::Palette {

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QColor label(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Text);
}

// Secondary and tertiary text keep at least 4.5:1 against the window and the base colours of
// both appearances, so the faintest caption still reads.
QColor secondary(const QPalette& palette) {
    return withAlpha(label(palette), 0.62);
}

QColor tertiary(const QPalette& palette) {
    return withAlpha(label(palette), 0.56);
}

QColor quaternary(const QPalette& palette) {
    return withAlpha(label(palette), 0.18);
}

QColor separator(const QPalette& palette) {
    return withAlpha(label(palette), 0.18);
}

QColor quaternaryFill(const QPalette& palette, qreal opacity) {
    return withAlpha(label(palette), 0.1 * opacity);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor secondary(const QWidget& widget) {
    return secondary(widget.palette());
}

QColor tertiary(const QWidget& widget) {
    return tertiary(widget.palette());
}

QColor accent(const QWidget& widget) {
    return accent(widget.palette());
}

QColor quaternaryFill(const QWidget& widget, qreal opacity) {
    return quaternaryFill(widget.palette(), opacity);
}

QColor red() {
    return QColor(255, 59, 48);
}
QColor orange() {
    return QColor(255, 149, 0);
}
QColor yellow() {
    return QColor(255, 204, 0);
}
QColor green() {
    return QColor(52, 199, 89);
}
QColor mint() {
    return QColor(0, 199, 190);
}
QColor teal() {
    return QColor(48, 176, 199);
}
QColor cyan() {
    return QColor(50, 173, 230);
}
QColor blue() {
    return QColor(0, 122, 255);
}
QColor indigo() {
    return QColor(88, 86, 214);
}
QColor purple() {
    return QColor(175, 82, 222);
}
QColor pink() {
    return QColor(255, 45, 85);
}
QColor brown() {
    return QColor(162, 132, 94);
}
QColor gray() {
    return QColor(142, 142, 147);
}

namespace {

double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

QColor over(const QColor& fg, const QColor& bg) {
    const qreal a = fg.alphaF();
    return QColor::fromRgbF(float(fg.redF() * a + bg.redF() * (1 - a)),
                            float(fg.greenF() * a + bg.greenF() * (1 - a)),
                            float(fg.blueF() * a + bg.blueF() * (1 - a)));
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable(const QColor& colour, const QColor& background, double ratio) {
    const QColor bg = background.toRgb();
    QColor c = over(colour.toRgb(), bg);
    const bool darken = luminance(bg) > 0.18;
    // Darker on a light background, lighter on a dark one, keeping the hue.
    for (int step = 0; step < 40 && contrast(c, bg) < ratio; ++step) {
        float h = 0, s = 0, l = 0, a = 1;
        c.getHslF(&h, &s, &l, &a);
        l = darken ? std::max(0.0f, l - 0.025f) : std::min(1.0f, l + 0.025f);
        c = QColor::fromHslF(h, s, l);
    }
    return c;
}

QPalette readableText(QPalette palette) {
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::Text);
        QColor faint = withAlpha(text, 0.56);
        for (auto role : {QPalette::Window, QPalette::Base}) {
            faint = readable(faint, palette.color(group, role));
        }
        palette.setColor(group, QPalette::PlaceholderText, faint);
        // The selection and default buttons: white text on it, and it as text on the window.
        const QColor highlight = readable(readable(palette.color(group, QPalette::Highlight),
                                                   palette.color(group, QPalette::HighlightedText)),
                                          palette.color(group, QPalette::Window));
        palette.setColor(group, QPalette::Highlight, highlight);
        for (auto role : {QPalette::Window, QPalette::Base}) {
            palette.setColor(
                group, QPalette::Link,
                readable(palette.color(group, QPalette::Link), palette.color(group, role)));
        }
    }
    // A view without focus draws its selection with the inactive colours: a quiet grey under
    // the plain text colour, so the accent stays on the one place the keys go.
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     over(withAlpha(text, 0.14), palette.color(QPalette::Active, QPalette::Base)));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return palette;
}

void tint(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    const QColor shown = readable(colour, palette.color(QPalette::Window));
    palette.setColor(QPalette::WindowText, shown);
    palette.setColor(QPalette::Text, shown);
    palette.setColor(QPalette::ButtonText, shown);
    widget.setPalette(palette);
}

} // namespace velto::Palette
