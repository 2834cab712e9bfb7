#include "Velto/workspace/EnvironmentBadge.h"

#include "Velto/workspace/EnvironmentStrip.h"
#include "VeltoUI/style/Palette.h"

namespace velto {

EnvironmentBadge::EnvironmentBadge(QWidget* parent) : CapsuleLabel(QString(), 7, parent) {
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

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment) {
    m_environment = environment;
    if (environment == ConnectionEnvironment::none) {
        clear();
        hide();
        return;
    }
    const QColor c = color(environment);
    setColours(Palette::withAlpha(c, 38 / 255.0), c);
    setText(environment.badge());
    setAccessibleName(environment.title());
    show();
}

} // namespace velto
