#include "VeltoUI/controls/BannerBand.h"

#include <QEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// A banner's height at the width the band gives it (its ideal one, or the band's), and never
// less than the least its own layout lets it have.
int heightIn(const QWidget& banner, int room) {
    const int width = std::min(room, banner.sizeHint().width());
    const int height =
        banner.hasHeightForWidth() ? banner.heightForWidth(width) : banner.sizeHint().height();
    return std::max(height, banner.minimumHeight());
}

} // namespace

BannerBand::BannerBand(QWidget* parent, QMargins margins, int spacing)
    : QWidget(parent), m_column(new QVBoxLayout(this)), m_margins(margins) {
    setObjectName(QStringLiteral("bannerBand"));
    m_column->setContentsMargins(QMargins());
    m_column->setSpacing(spacing);
    // The band sets its own height (keepHeight); its width is the page's.
    m_column->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    keepHeight();
}

BannerBand::~BannerBand() = default;

void BannerBand::reserveFor(const QWidget& sample) {
    // One line of a banner, whatever the band's width now.
    m_reserved = std::max(m_reserved, heightIn(sample, QWIDGETSIZE_MAX));
    keepHeight();
}

void BannerBand::insertBanner(int index, QWidget* banner) {
    if (banner->parentWidget() != this) {
        banner->setParent(this);
    }
    m_column->insertWidget(index, banner, 0, Qt::AlignHCenter);
    // Shown with the band, unless its owner hid it (a notice waiting for its message).
    if (!banner->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        banner->show();
    }
    keepHeight();
}

void BannerBand::removeBanner(QWidget* banner) {
    m_column->removeWidget(banner);
    keepHeight();
}

QList<QWidget*> BannerBand::banners() const {
    QList<QWidget*> out;
    for (int i = 0; i < m_column->count(); ++i) {
        if (QWidget* w = m_column->itemAt(i)->widget()) {
            out.append(w);
        }
    }
    return out;
}

int BannerBand::room() const {
    // Not on screen, so not laid out (its width is a default): as wide as a banner asks.
    return isVisible() && width() > 0 ? std::max(1, width() - m_margins.left() - m_margins.right())
                                      : QWIDGETSIZE_MAX;
}

int BannerBand::bannersHeight() const {
    // The banners as they stand at this width, each as tall as its wrapped lines.
    const int width = room();
    int height = 0;
    int shown = 0;
    for (QWidget* banner : banners()) {
        if (banner->isHidden() || banner->sizeHint().height() <= 0) {
            continue;
        }
        height += heightIn(*banner, width);
        ++shown;
    }
    return height + std::max(0, shown - 1) * m_column->spacing();
}

int BannerBand::bandHeight() const {
    const int inner = std::max(m_reserved, m_kept);
    return inner > 0 ? inner + m_margins.top() + m_margins.bottom() : 0;
}

void BannerBand::keepHeight() {
    m_kept = std::max(m_kept, bannersHeight());
    const QMargins margins = m_kept > 0 || m_reserved > 0 ? m_margins : QMargins();
    // Unchanged margins and height leave the layout alone: no second pass.
    if (m_column->contentsMargins() != margins) {
        m_column->setContentsMargins(margins);
    }
    const int height = bandHeight();
    if (minimumHeight() != height || maximumHeight() != height) {
        setFixedHeight(height);
    }
}

QSize BannerBand::sizeHint() const {
    int width = 0;
    for (QWidget* banner : banners()) {
        width = std::max(width, banner->sizeHint().width());
    }
    return {width + m_margins.left() + m_margins.right(), bandHeight()};
}

QSize BannerBand::minimumSizeHint() const {
    // As narrow as the narrowest a shown banner can be: below that it would be cut.
    int width = 0;
    for (QWidget* banner : banners()) {
        if (!banner->isHidden()) {
            width = std::max(width, banner->minimumSizeHint().width());
        }
    }
    return {width > 0 ? width + m_margins.left() + m_margins.right() : 0, bandHeight()};
}

bool BannerBand::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Resize:
        // A new width is the user's own move of everything: the banners' height at it is the
        // one to keep, not the tallest they had at another.
        if (static_cast<QResizeEvent*>(event)->oldSize().width() != width()) {
            m_kept = bannersHeight();
        }
        keepHeight();
        break;
    case QEvent::LayoutRequest:
    case QEvent::ChildRemoved:
        keepHeight();
        updateGeometry(); // a banner shown or gone changes the least width too
        break;
    default:
        break;
    }
    return handled;
}

void BannerBand::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again: nothing of the page is under the pointer yet.
    m_kept = 0;
    keepHeight();
}

} // namespace velto
