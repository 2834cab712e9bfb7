/*
 * Shows a connection's environment as a small badge in the colour EnvironmentStrip uses, and hides
 * itself when there is none.
 */
#include "Velto/workspace/EnvironmentBadge.h"

#include "Velto/workspace/EnvironmentStrip.h"

namespace velto {

EnvironmentBadge::EnvironmentBadge(QWidget* parent) : BadgeView(parent, 7) {
    QFont small = font();
    small.setPixelSize(9);
    small.setWeight(QFont::Black);
    setFont(small);
    // Starts hidden, until a caller sets an environment.
    setEnvironment(ConnectionEnvironment::none);
}

QColor EnvironmentBadge::color(ConnectionEnvironment environment) {
    return EnvironmentStrip::color(environment);
}

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment) {
    if (environment == ConnectionEnvironment::none) {
        apply(QString(), QColor());
        hide();
        return;
    }
    apply(environment.badge(), color(environment));
    // Screen readers get the environment's title in place of the badge's text.
    setAccessibleName(environment.title());
    show();
}

} // namespace velto
