#pragma once

// The program's style: Fusion, with the standard icons its first window needs drawn here
// (Fusion asks the icon theme for them, which reads the theme's folders on disk and loads
// the image plugins while the first window is being built), and with radio buttons and check
// boxes whose edge reads at 3:1 on the window in either appearance: Fusion draws it a shade
// of the window itself (1.2:1 in the dark appearance, 1.7:1 to 2.1:1 in the light one).

#include <QIcon>
#include <QImage>
#include <QList>
#include <QProxyStyle>

namespace velto {

class AppStyle : public QProxyStyle {
public:
    AppStyle();

    /// The search fields' clear button and the menu bar's extension button are drawn; every
    /// other icon is Fusion's.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    /// Radio buttons and check boxes (item views' too) are drawn here; every other element is
    /// Fusion's.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    /// A menu's disabled items take the keys' highlight too: the reason an item is off is
    /// shown where it is highlighted, also for a user of the keys. Disabled text is drawn
    /// without Fusion's etch. Every other hint is Fusion's.
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    /// A selected item without the window's keys draws its icon in the normal colour: it
    /// lies on the quiet inactive selection, where the selected (white) form all but vanishes.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    /// The edge of an enabled radio button or check box in `palette`: its faint text colour
    /// made readable on its window colour, so that the edge as drawn reads at 3:1.
    static QColor indicatorEdge(const QPalette& palette);

    /// The clear button in the palette's text colour, at 16 points (also for scale 2).
    static QIcon clearButtonIcon(const QPalette& palette);
    /// The menu bar's extension button (a double chevron) in the palette's button text colour.
    static QIcon extensionButtonIcon(const QPalette& palette);
    /// The program's icon rendered from its SVG at the sizes window managers and trays take,
    /// without the SVG icon plugin.
    static QIcon applicationIcon();
    /// The same icon's images, smallest first; safe on any thread, so the renders can leave
    /// the main thread.
    static QList<QImage> applicationIconImages();
    /// The icon made of those images (main thread).
    static QIcon applicationIcon(const QList<QImage>& images);
};

} // namespace velto
