#pragma once

// The band above a page (or a grid) where its banners (refusals, notices) stand, one under
// another and centred. It is a row of the page's own layout, so a banner never lies over
// what the page shows. A host that asks (reserveFor) has room kept for one banner whether one
// is up or not, so the page doesn't move under the pointer when a banner comes or goes. A
// banner taller than that room (several lines, two banners at once) widens the band, and the
// band keeps that height while it stays on screen: shrinking back would move the page just as
// the next click is aimed. It gives the room back when it is shown again. Its margins count
// only while it has a height: an empty band without reserved room takes none. Main thread
// only.
//
// Hazards: a banner's height must follow its width (word wrap through heightForWidth), or the
// band measures one line for a message of three. A banner that asks for no height (an empty
// notice kept shown) takes no room.

#include <QMargins>
#include <QWidget>

class QVBoxLayout;

namespace velto {

class BannerBand : public QWidget {
    Q_OBJECT
public:
    /// `margins` lie around the banners; `spacing` between them.
    explicit BannerBand(QWidget* parent = nullptr, QMargins margins = {0, 10, 0, 0},
                        int spacing = 8);
    ~BannerBand() override;

    /// Keeps room for `sample` (a banner of one line, which the band doesn't keep) from now on.
    void reserveFor(const QWidget& sample);
    /// The room kept for banners whether any is up, not counting the margins.
    int reserved() const { return m_reserved; }

    /// Puts `banner` into the band at `index` (-1: last), centred; the band becomes its parent.
    /// It shows with the band unless it was hidden.
    void insertBanner(int index, QWidget* banner);
    void addBanner(QWidget* banner) { insertBanner(-1, banner); }
    /// Takes `banner` out of the band's layout; the caller hides, moves or deletes it.
    void removeBanner(QWidget* banner);
    QList<QWidget*> banners() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int room() const;
    int bannersHeight() const;
    int bandHeight() const;
    void keepHeight();

    QVBoxLayout* m_column;
    QMargins m_margins;
    int m_reserved = 0;
    int m_kept = 0; ///< the tallest the banners stood since the band was shown
};

} // namespace velto
