#include "VeltoUI/controls/SegmentButton.h"

#include <QStylePainter>

namespace velto {

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

QStyleOptionButton SegmentButton::pushOption() const {
    // As a push button fills its own option: raised, sunken while pressed, on when chosen.
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    if (isDown()) {
        option.state |= QStyle::State_Sunken;
    } else {
        option.state |= QStyle::State_Raised;
    }
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    return option;
}

QSize SegmentButton::sizeHint() const {
    ensurePolished();
    QStyleOptionButton option = pushOption();
    QSize content = fontMetrics().size(Qt::TextShowMnemonic, text());
    if (!icon().isNull()) {
        content.rwidth() += iconSize().width() + 4;
        content.setHeight(std::max(content.height(), iconSize().height()));
    }
    option.rect.setSize(content);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButton, pushOption());
}

} // namespace velto
