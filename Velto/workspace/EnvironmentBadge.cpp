#include "Velto/workspace/EnvironmentBadge.h"

#include "Velto/workspace/EnvironmentStrip.h"
#include "VeltoUI/style/Palette.h"

#include <QPainter>

namespace velto {

EnvironmentBadge::EnvironmentBadge(QWidget* parent) : QLabel(parent) {
    QFont small = font();
    small.setPixelSize(9);
    small.setWeight(QFont::Black);
    setFont(small);
    setContentsMargins(5, 1, 5, 1);
    setEnvironment(ConnectionEnvironment::none);
}

QColor EnvironmentBadge::color(ConnectionEnvironment environment) {
    return EnvironmentStrip::color(environment);
}

void EnvironmentBadge::paintEvent(QPaintEvent* event) {
    // The faint capsule is painted, not set by a style sheet: a sheet holds every colour of the
    // badge's palette, so its ink would stay in the appearance it was set in.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.end();
    QLabel::paintEvent(event);
}

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment) {
    m_environment = environment;
    if (environment == ConnectionEnvironment::none) {
        clear();
        hide();
        return;
    }
    const QColor c = color(environment);
    // The window colour is the capsule's fill, so the tint makes the ink readable on it.
    QPalette fill = palette();
    fill.setColor(QPalette::Window, Palette::withAlpha(c, 38 / 255.0));
    setPalette(fill);
    Palette::tint(*this, c);
    setText(environment.badge());
    setAccessibleName(environment.title());
    show();
}

} // namespace velto
