#include "Velto/workspace/EnvironmentBadge.h"

#include "Velto/workspace/EnvironmentStrip.h"
#include "VeltoUI/style/Palette.h"

namespace velto {

EnvironmentBadge::EnvironmentBadge(QWidget* parent) : QLabel(parent) {
    setEnvironment(ConnectionEnvironment::none);
}

QColor EnvironmentBadge::color(ConnectionEnvironment environment) {
    return EnvironmentStrip::color(environment);
}

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment) {
    if (environment == ConnectionEnvironment::none) {
        clear();
        hide();
        return;
    }
    const QColor c = color(environment);
    // The text is the tint made readable on the badge's own faint fill.
    const QColor fill =
        Palette::over(Palette::withAlpha(c, 38 / 255.0), palette().color(QPalette::Window));
    const QColor ink = Palette::readable(c, fill);
    setText(environment.badge());
    setAccessibleName(environment.title());
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 38); "
                                 "border-radius: 7px; padding: 1px 5px; font-size: 9px; "
                                 "font-weight: 900; }")
                      .arg(ink.name())
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue()));
    show();
}

} // namespace velto
