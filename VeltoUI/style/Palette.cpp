#include "VeltoUI/style/Palette.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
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

namespace {

// What the selection's text needs on it: 4.5:1 on the shade the style draws the current cell
// in too, about 8 % lighter (Fusion), which takes 5.3:1 on the colour itself.
constexpr double selectionTextRatio = 5.3;

// The selection and default buttons: their text on it, and it as text on the window where
// both hold. Where they can't (a light text on it in the dark appearance) its text wins.
QColor selectionColour(const QColor& colour, const QColor& text, const QColor& window) {
    const QColor both = readable(readable(colour, text, selectionTextRatio), window);
    if (contrast(both, text) >= selectionTextRatio) {
        return both;
    }
    return readable(colour, text, selectionTextRatio);
}

} // namespace

QPalette readableText(QPalette palette) {
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::Text);
        QColor faint = withAlpha(text, 0.56);
        for (auto role : {QPalette::Window, QPalette::Base}) {
            faint = readable(faint, palette.color(group, role));
        }
        palette.setColor(group, QPalette::PlaceholderText, faint);
        palette.setColor(group, QPalette::Highlight,
                         selectionColour(palette.color(group, QPalette::Highlight),
                                         palette.color(group, QPalette::HighlightedText),
                                         palette.color(group, QPalette::Window)));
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

QPalette lightAppearance() {
    QPalette p;
    const QColor window(239, 239, 239), base(Qt::white), text(Qt::black), disabled(160, 160, 160),
        highlight(48, 140, 198);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    // A field that takes no text is not filled as one that waits for it.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return readableText(p);
}

QPalette darkAppearance() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(232, 232, 232), disabled(128, 128, 128),
        highlight(42, 130, 218);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, highlight.lighter(130));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    // A field that takes no text is not filled as one that waits for it.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return readableText(p);
}

void applyToApp(const QPalette& palette) {
    QApplication::setPalette(palette);
    // Open windows keep the palette they resolved when made; an empty palette makes each
    // resolve the new one at once, and hand it down to its children.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->testAttribute(Qt::WA_SetPalette)) {
            window->setPalette(QPalette());
        }
        // Qt hands a palette down past widgets with a style sheet, and such a widget may have
        // taken the new application palette before its parent did: each resolves again,
        // parents first, so its text (and its tint) follows the appearance like its siblings'.
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->testAttribute(Qt::WA_StyleSheet)) {
                QEvent change(QEvent::ApplicationPaletteChange);
                QCoreApplication::sendEvent(widget, &change);
            }
        }
    }
}

bool isDark(const QPalette& palette) {
    return luminance(palette.color(QPalette::Active, QPalette::Window)) < 0.18;
}

namespace {

constexpr const char* tintProperty = "veltoTint";
constexpr const char* strengthProperty = "veltoTintStrength";
constexpr const char* roleProperty = "veltoTintRole";

// The palette a widget's own text colour would come from.
QPalette inherited(const QWidget& widget) {
    return widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette();
}

// A tinted text reads at a little over 4.5:1 on its window: a style lays lighter shades over
// some fills (the current row of a focused list, its focus frame), and a text made to read at
// exactly 4.5 falls short there.
constexpr double tintRatio = 4.7;

void applyTint(QWidget& widget, QColor colour) {
    if (const QVariant strength = widget.property(strengthProperty); strength.isValid()) {
        colour = withAlpha(label(inherited(widget)), strength.toDouble());
    } else if (const QVariant role = widget.property(roleProperty); role.isValid()) {
        colour = inherited(widget).color(QPalette::ColorRole(role.toInt()));
    }
    QPalette palette = widget.palette();
    // What the text lies on: the widget's own fill (a badge's faint one) over its parent's.
    const QColor shown = readable(
        colour, over(palette.color(QPalette::Window), inherited(widget).color(QPalette::Window)),
        tintRatio);
    // Only the enabled groups: a disabled widget keeps the appearance's disabled text, or a
    // red Drop button that can't be pressed looks as if it could.
    const QPalette& from = inherited(widget);
    bool same = true;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            const QColor wanted = group == QPalette::Disabled ? from.color(group, role) : shown;
            same = same && palette.color(group, role) == wanted;
            palette.setColor(group, role, wanted);
        }
    }
    if (!same) {
        widget.setPalette(palette);
    }
}

// Made readable on the window colour of the moment: a tinted widget takes its tint again
// when the appearance (and so its window colour) changes.
class TintFollower : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && watched->isWidgetType()) {
            const QVariant colour = watched->property(tintProperty);
            if (colour.isValid()) {
                applyTint(*static_cast<QWidget*>(watched), colour.value<QColor>());
            }
        }
        return false;
    }
};

void follow(QWidget& widget, const QColor& colour) {
    static QPointer<TintFollower> follower;
    if (!follower) {
        follower = new TintFollower(QCoreApplication::instance());
    }
    if (!widget.property(tintProperty).isValid()) {
        widget.installEventFilter(follower);
    }
    widget.setProperty(tintProperty, colour);
}

} // namespace

void tintAsLink(QWidget& widget) {
    follow(widget, inherited(widget).color(QPalette::Link));
    widget.setProperty(strengthProperty, QVariant());
    widget.setProperty(roleProperty, int(QPalette::Link));
    applyTint(widget, QColor());
}

void tint(QWidget& widget, const QColor& colour) {
    follow(widget, colour);
    widget.setProperty(roleProperty, QVariant());
    // A translucent text colour (secondary, tertiary) is a strength of the text colour, and
    // follows the text colour of the appearance in force.
    const auto isText = [&](const QPalette& palette) {
        return colour.alpha() < 255 && colour.rgb() == label(palette).rgb();
    };
    widget.setProperty(strengthProperty, isText(inherited(widget)) || isText(widget.palette()) ||
                                                 isText(QApplication::palette())
                                             ? QVariant(colour.alphaF())
                                             : QVariant());
    applyTint(widget, colour);
}

} // namespace velto::Palette
