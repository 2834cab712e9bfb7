/*
 * Shows a connection's environment tag as a coloured bar whose height also depends on the tag.
 * setEnvironment() stores the tag and derives height, visibility and accessible name from
 * stripHeight(); paintEvent() later reads the stored tag again to pick the colour.
 */
#include "Velto/workspace/EnvironmentStrip.h"

#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoUI/style/Palette.h"

#include <QLinearGradient>
#include <QPainter>

namespace velto {

EnvironmentStrip::EnvironmentStrip(QWidget* parent) : QWidget(parent) {
    // Sets m_environment as well as the geometry, so a new strip starts hidden with height 0.
    setEnvironment(ConnectionEnvironment::none);
}

int EnvironmentStrip::stripHeight(ConnectionEnvironment environment) {
    switch (environment) {
    case ConnectionEnvironment::development:
    case ConnectionEnvironment::staging:
        return 2;
    case ConnectionEnvironment::production:
        return 3;
    default:
        return 0;
    }
}

QColor EnvironmentStrip::color(ConnectionEnvironment environment) {
    switch (environment) {
    case ConnectionEnvironment::development:
        return Palette::green();
    case ConnectionEnvironment::staging:
        return Palette::orange();
    case ConnectionEnvironment::production:
        return Palette::red();
    case ConnectionEnvironment::local:
        return Palette::gray();
    default:
        return {};
    }
}

void EnvironmentStrip::setEnvironment(ConnectionEnvironment environment) {
    m_environment = environment;
    const int h = stripHeight(environment);
    setFixedHeight(h);
    setVisible(h > 0);
    setAccessibleName(h > 0 ? environment.title() + QStringLiteral(" environment") : QString());
    // Going from development to staging keeps the height at 2, so no resize would bring about the
    // repaint that the new colour needs.
    update();
}

void EnvironmentStrip::paintEvent(QPaintEvent*) {
    if (stripHeight(m_environment) == 0) {
        return;
    }
    QPainter p(this);
    const QColor c = color(m_environment);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, c.lighter(115));
    g.setColorAt(1, c);
    p.fillRect(rect(), g);
}

} // namespace velto
