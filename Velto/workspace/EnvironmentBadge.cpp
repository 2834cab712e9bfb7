#include "Velto/workspace/EnvironmentBadge.h"

#include "Velto/workspace/EnvironmentStrip.h"
#include "VeltoUI/style/Palette.h"

#include <QEvent>

namespace velto {

EnvironmentBadge::EnvironmentBadge(QWidget* parent) : QLabel(parent) {
    setEnvironment(ConnectionEnvironment::none);
}

QColor EnvironmentBadge::color(ConnectionEnvironment environment) {
    return EnvironmentStrip::color(environment);
}

void EnvironmentBadge::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The ink was made readable on the window colour of its appearance.
    if (event->type() == QEvent::PaletteChange) {
        setEnvironment(m_environment);
    }
}

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment) {
    m_environment = environment;
    if (environment == ConnectionEnvironment::none) {
        clear();
        hide();
        return;
    }
    const QColor c = color(environment);
    // The text is the tint made readable on the badge's own faint fill.
    // On the parent's window: the badge's own window is the fill its style sheet sets.
    const QPalette& under = parentWidget() ? parentWidget()->palette() : palette();
    const QColor fill =
        Palette::over(Palette::withAlpha(c, 38 / 255.0), under.color(QPalette::Window));
    const QColor ink = Palette::readable(c, fill);
    setText(environment.badge());
    setAccessibleName(environment.title());
    const QString sheet = QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 38); "
                                         "border-radius: 7px; padding: 1px 5px; font-size: 9px; "
                                         "font-weight: 900; }")
                              .arg(ink.name())
                              .arg(c.red())
                              .arg(c.green())
                              .arg(c.blue());
    // Set only when it changes: a new sheet polishes the badge, which changes its palette.
    if (sheet != m_sheet) {
        m_sheet = sheet;
        setStyleSheet(sheet);
    }
    show();
}

} // namespace velto
