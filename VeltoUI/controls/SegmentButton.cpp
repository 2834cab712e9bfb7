/*
 * Draws a radio button with the style's push button look and keeps the Tab stop on one segment of
 * its group. Becoming checked or being shown makes a segment recompute the focus policies of the
 * whole group, siblings included. Sizing and painting build the same style option from the
 * button's current state, so the two agree.
 */
#include "VeltoUI/controls/SegmentButton.h"

#include <QApplication>
#include <QButtonGroup>
#include <QStylePainter>

namespace velto {

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, &SegmentButton::followChoice);
}

QList<QAbstractButton*> SegmentButton::segments() const {
    // A button group decides alone; only without one do the parent's other ungrouped,
    // auto-exclusive buttons count.
    if (QButtonGroup* own = group()) {
        return own->buttons();
    }
    QList<QAbstractButton*> found;
    if (!autoExclusive() || !parentWidget()) {
        return {const_cast<SegmentButton*>(this)};
    }
    for (QObject* child : parentWidget()->children()) {
        auto* button = qobject_cast<QAbstractButton*>(child);
        if (button && button->autoExclusive() && !button->group()) {
            found << button;
        }
    }
    return found;
}

void SegmentButton::placeTabStop() const {
    const QList<QAbstractButton*> all = segments();
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* b : all) {
        // isHidden() rather than isVisible(): before the parent is shown no segment is visible,
        // yet a stop must be found.
        if (b->isChecked() && b->isEnabled() && !b->isHidden()) {
            stop = b;
            break;
        }
    }
    for (QAbstractButton* b : all) {
        // Falls back to the first usable segment; if there is none, stop stays null and the whole
        // group is passed by Tab.
        if (!stop && b->isEnabled() && !b->isHidden()) {
            stop = b;
        }
    }
    for (QAbstractButton* b : all) {
        // A click still focuses any segment; only Tab passes the others by.
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void SegmentButton::followChoice(bool checked) {
    // The segment losing the choice emits toggled as well; only the one gaining it acts.
    if (!checked) {
        return;
    }
    placeTabStop();
    QWidget* focus = QApplication::focusWidget();
    // Focus outside the group stays where it is, as does no focus at all, since the cast then
    // gives null.
    if (focus != this && segments().contains(qobject_cast<QAbstractButton*>(focus))) {
        setFocus(Qt::OtherFocusReason);
    }
}

void SegmentButton::showEvent(QShowEvent* event) {
    // Segments are often checked before their siblings join the group.
    placeTabStop();
    QRadioButton::showEvent(event);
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
        // Text of 50 by 14 with a 16 by 16 icon makes the content 70 by 16, before the style adds
        // its own margins.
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
