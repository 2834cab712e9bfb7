#pragma once

// One choice of a few, drawn as a segment of a row of push buttons: a radio button, so that
// readers announce one choice of several (a checkable push button reads as a check box) and
// the arrow keys move the choice within its group, as in any radio group. Only the chosen
// segment of a group is a Tab stop (the first one while none is chosen), so Tab lands on the
// choice and the first arrow moves it; when the choice changes while the keys are in the group
// (a reader's toggle), they follow it. Main thread only.

#include <QRadioButton>
#include <QStyleOptionButton>

namespace velto {

class SegmentButton : public QRadioButton {
    Q_OBJECT
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);

    /// A push button's size for the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    // The whole segment takes the click, not only where a radio's dot would be.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent* event) override;

private:
    QStyleOptionButton pushOption() const;
    /// The segments of this one's group (its button group, or its exclusive siblings).
    QList<QAbstractButton*> segments() const;
    /// Makes the chosen segment the group's one Tab stop.
    void placeTabStop() const;
    void followChoice(bool checked);
};

} // namespace velto
