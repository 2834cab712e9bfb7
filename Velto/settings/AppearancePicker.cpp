/*
 * Shows three radio buttons painted as small desktops and keeps them in step with the choice
 * stored under "appearance". A toggle or a click runs select(), which stores the choice, applies
 * it, lets refresh() read it back into the buttons and then emits choiceChanged. A change of that
 * key reported by UserDefaults goes to refresh() directly. Because refresh() checks a button
 * itself, m_refreshing keeps that toggle from passing for a user's, and m_toggledTo keeps one
 * click, which reports both a toggle and a click, from choosing twice.
 */
#include "Velto/settings/AppearancePicker.h"

#include "platform/UserDefaults.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QTimer>

namespace velto {

namespace {

// The order must match the numeric values of AppearanceChoice: the constructor fills m_buttons by
// position in this array, while button() and refresh() index it by the value of the choice.
constexpr AppearanceChoice kChoices[] = {AppearanceChoice::system, AppearanceChoice::light,
                                         AppearanceChoice::dark};
constexpr qreal kThumbWidth = 68;
constexpr qreal kThumbHeight = 44;
constexpr qreal kRingMargin = 3;

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// One item: the framed thumbnail with its ring, and the name under it. A radio button drawn
// as a picture: readers announce one choice of three, and the arrow keys move between the
// three (auto-exclusive siblings), choosing as they go.
class ChoiceButton : public QRadioButton {
public:
    ChoiceButton(AppearanceChoice choice, QWidget* parent)
        : QRadioButton(parent), m_choice(choice) {
        setCursor(Qt::PointingHandCursor);
        setText(AppearancePicker::displayName(choice));
        setAccessibleName(text());
    }

    // Measured with the heavier font of a checked button, so checking it never needs more width
    // than the layout gave. The frame is 68 + 2 * 3 = 74 wide and 50 high; a longer name widens
    // the item beyond that.
    QSize sizeHint() const override {
        QFont f = nameFont(true);
        const QFontMetrics fm(f);
        const int width =
            int(std::max(kThumbWidth + 2 * kRingMargin, qreal(fm.horizontalAdvance(text()))));
        return {width, int(kThumbHeight + 2 * kRingMargin) + 5 + fm.height()};
    }

protected:
    // The whole picture and its name take the click, not only where a radio's dot would be.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the frame when the name has made the item wider than 74.
        const qreal left = (width() - (kThumbWidth + 2 * kRingMargin)) / 2;
        const QRectF ring(left, 0, kThumbWidth + 2 * kRingMargin, kThumbHeight + 2 * kRingMargin);
        const QRectF thumb = ring.adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
        // The rounded clip must end before the ring and the name are drawn, as both lie outside
        // the thumbnail.
        p.save();
        p.setClipPath(rounded(thumb, 6));
        AppearanceThumbnail::paint(p, thumb, m_choice);
        p.restore();
        if (isChecked()) {
            // Stroked inside its border: the 3-point line lies in the margin.
            QPen pen(palette().color(QPalette::Highlight), 3);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the inset of 1.5 puts a 3-point line exactly
            // between the ring's edge and the thumbnail. Its inner edge has radius 7.5 - 1.5 = 6,
            // the same as the thumbnail's corners.
            p.drawPath(rounded(ring.adjusted(1.5, 1.5, -1.5, -1.5), 7.5));
        }
        p.setFont(nameFont(isChecked()));
        QColor color = palette().color(QPalette::WindowText);
        if (!isChecked()) {
            color.setAlphaF(0.55f);
        }
        p.setPen(color);
        const QRectF label(0, ring.bottom() + 5, width(), height() - ring.bottom() - 5);
        p.drawText(label, Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    QFont nameFont(bool current) const {
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() - 1);
        f.setWeight(current ? QFont::DemiBold : QFont::Normal);
        return f;
    }

    AppearanceChoice m_choice;
};

} // namespace

namespace DesktopPicture {

// Sizes and positions are mostly fractions of the area, so the picture scales with it. Nothing
// here clips: the front window ends at 0.55 + 0.5 = 1.05 of the height, 2.2 points below an area
// 44 high, and relies on the caller's clip to cut it off.
void paint(QPainter& p, const QRectF& area, bool dark) {
    const qreal w = area.width();
    const qreal h = area.height();
    p.save();
    p.translate(area.topLeft());
    p.setPen(Qt::NoPen);
    QLinearGradient wallpaper(0, 0, w, h);
    if (dark) {
        wallpaper.setColorAt(0, QColor::fromRgbF(0.2f, 0.2f, 0.55f));
        wallpaper.setColorAt(1, QColor::fromRgbF(0.05f, 0.08f, 0.28f));
    } else {
        wallpaper.setColorAt(0, QColor::fromRgbF(0.8f, 0.87f, 0.97f));
        wallpaper.setColorAt(1, QColor::fromRgbF(0.36f, 0.55f, 0.88f));
    }
    p.fillRect(QRectF(0, 0, w, h), wallpaper);
    p.fillRect(QRectF(0, 0, w, 0.11 * h),
               dark ? QColor::fromRgbF(0, 0, 0, 0.35f) : QColor::fromRgbF(1, 1, 1, 0.6f));
    p.setBrush(dark ? QColor::fromRgbF(0.16f, 0.18f, 0.42f, 0.9f)
                    : QColor::fromRgbF(1, 1, 1, 0.55f));
    p.drawPath(rounded(QRectF(0.06 * w, 0.2 * h, 0.48 * w, 0.22 * h), 3));
    const QRectF front(0.3 * w, 0.55 * h, 0.62 * w, 0.5 * h);
    // The front window's shadow: black at 25 %, half a point down, softened by a second ring.
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.12f));
    // Painted from the back forwards: the wide faint ring, the tighter shadow, then the opaque
    // window, which hides all of both but their rims.
    p.drawPath(rounded(front.adjusted(-1, -0.5, 1, 1.5), 5));
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.25f));
    p.drawPath(rounded(front.translated(0, 0.5), 4));
    const float grey = dark ? 0.12f : 0.97f;
    p.setBrush(QColor::fromRgbF(grey, grey, grey));
    p.drawPath(rounded(front, 4));
    const qreal d = 0.065 * w;
    const QColor lights[] = {QColor::fromRgbF(1, 0.37f, 0.34f, 0.85f),
                             QColor::fromRgbF(1, 0.74f, 0.18f, 0.85f),
                             QColor::fromRgbF(0.16f, 0.79f, 0.25f, 0.85f)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        // The dots start 0.05 of the width in from the left and from the top alike, and follow
        // each other at 0.065 + 0.035 = 0.1 of the width, 6.8 points in a thumbnail 68 wide.
        p.drawEllipse(
            QRectF(front.left() + 0.05 * w + i * (d + 0.035 * w), front.top() + 0.05 * w, d, d));
    }
    p.restore();
}

} // namespace DesktopPicture

namespace AppearanceThumbnail {

// The system choice leaves the switch and is painted in two passes, the dark picture over one half
// of the light one.
void paint(QPainter& p, const QRectF& area, AppearanceChoice option) {
    switch (option) {
    case AppearanceChoice::light:
        DesktopPicture::paint(p, area, false);
        return;
    case AppearanceChoice::dark:
        DesktopPicture::paint(p, area, true);
        return;
    case AppearanceChoice::system:
        break;
    }
    DesktopPicture::paint(p, area, false);
    p.save();
    const qreal strip = area.width() / 2;
    const bool rtl = p.layoutDirection() == Qt::RightToLeft;
    // Intersecting keeps the caller's rounded clip in force; replacing it would give the dark half
    // square corners. The trailing half is the right one, or the left one when the painter runs
    // right to left.
    p.setClipRect(
        QRectF(rtl ? area.left() : area.right() - strip, area.top(), strip, area.height()),
        Qt::IntersectClip);
    // Gets the full area, not the strip, so that windows and wallpaper line up across the seam.
    DesktopPicture::paint(p, area, true);
    p.restore();
}

} // namespace AppearanceThumbnail

AppearancePicker::AppearancePicker(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    for (std::size_t i = 0; i < 3; ++i) {
        auto* button = new ChoiceButton(kChoices[i], this);
        button->setObjectName(QStringLiteral("appearance-") + Appearance::rawValue(kChoices[i]));
        m_buttons[i] = button;
        row->addWidget(button, 0, Qt::AlignTop);
        // Checked by the pointer, Space, an arrow key or a reader's toggle action, which
        // checks the button without a click.
        connect(button, &QAbstractButton::toggled, this, [this, i](bool checked) {
            // Choosing one button also unchecks another, which reports a toggle of its own; that
            // one is dropped here.
            if (!checked || m_refreshing) {
                return;
            }
            m_toggledTo = kChoices[i];
            // A mouse click reports its toggle first and its click straight after, before the
            // event loop turns. The timer then clears the mark for toggles that no click follows;
            // if it stayed, a later click on the same choice would be swallowed.
            QTimer::singleShot(0, this, [this] { m_toggledTo.reset(); });
            select(kChoices[i]);
        });
        // A click on the current choice checks nothing and still chooses it again.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            // The toggle handler has already run select() for this click.
            if (m_toggledTo == kChoices[i]) {
                m_toggledTo.reset();
                return;
            }
            select(kChoices[i]);
        });
    }
    row->addStretch(1);
    connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == u"appearance") {
            refresh();
        }
    });
    // Until this first call no button is checked and the Tab stop isn't set.
    refresh();
}

AppearanceChoice AppearancePicker::choice() const {
    return Appearance::atLaunch(std::nullopt, m_defaults);
}

// Storing comes first because refresh() reads the choice back from the defaults and would
// otherwise check the old button. The signal comes last, so listeners find the store and the
// buttons already up to date.
void AppearancePicker::select(AppearanceChoice choice) {
    m_defaults.set(QStringLiteral("appearance"), Appearance::rawValue(choice).toStdString());
    Appearance::apply(choice);
    refresh();
    emit choiceChanged(choice);
}

QString AppearancePicker::displayName(AppearanceChoice choice) {
    switch (choice) {
    case AppearanceChoice::system:
        return QStringLiteral("System");
    case AppearanceChoice::light:
        return QStringLiteral("Light");
    case AppearanceChoice::dark:
        return QStringLiteral("Dark");
    }
    // Reached only by a value outside the three enumerators.
    return QStringLiteral("System");
}

QAbstractButton* AppearancePicker::button(AppearanceChoice choice) const {
    return m_buttons[std::size_t(choice)];
}

void AppearancePicker::refresh() {
    const AppearanceChoice current = choice();
    // Auto-exclusive: checking the current one clears the others.
    m_refreshing = true;
    // setChecked() emits toggled before it returns, so the flag needs to cover just this call.
    // Without it, showing a stored choice would store and apply it again.
    m_buttons[std::size_t(current)]->setChecked(true);
    m_refreshing = false;
    // One Tab stop, on the current choice, as a radio group has; the arrows move within.
    for (QAbstractButton* button : m_buttons) {
        button->setFocusPolicy(button->isChecked() ? Qt::TabFocus : Qt::NoFocus);
        button->update();
    }
}

} // namespace velto
