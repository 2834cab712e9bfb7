#pragma once

// The appearance picker of the General tab: three drawn desktops, System, Light and Dark.
// Choosing one stores it under "appearance" and applies it to every window at once.

#include "Velto/app/DisplaySettings.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <optional>

class QPainter;

namespace velto {

class UserDefaults;

/// The tiny desktop of one look: wallpaper, menu bar, a back and a front window.
namespace DesktopPicture {
void paint(QPainter& painter, const QRectF& area, bool dark);
} // namespace DesktopPicture

/// The drawing for one choice; System is the light picture with its trailing half dark.
namespace AppearanceThumbnail {
void paint(QPainter& painter, const QRectF& area, AppearanceChoice option);
} // namespace AppearanceThumbnail

class AppearancePicker : public QWidget {
    Q_OBJECT
public:
    /// Reads and writes the choice under "appearance" in `defaults` (it must outlive this).
    explicit AppearancePicker(UserDefaults& defaults, QWidget* parent = nullptr);

    /// The stored choice: "light" and "dark" by name, anything else or nothing as system.
    AppearanceChoice choice() const;
    /// Stores the choice, also when it is the current one, and applies it.
    void select(AppearanceChoice choice);

    /// "System", "Light", "Dark".
    static QString displayName(AppearanceChoice choice);

    QAbstractButton* button(AppearanceChoice choice) const;

signals:
    void choiceChanged(AppearanceChoice choice);

private:
    void refresh();

    UserDefaults& m_defaults;
    std::array<QAbstractButton*, 3> m_buttons{};
    bool m_refreshing = false;
    // The choice a toggle just made, so the click that follows it doesn't choose it twice.
    std::optional<AppearanceChoice> m_toggledTo;
};

} // namespace velto
