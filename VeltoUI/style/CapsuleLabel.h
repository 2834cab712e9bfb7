#pragma once

// A badge: a label on a rounded capsule filled with `fill` over what lies behind it, its text
// in `ink` made readable on that fill (Palette::tint), in the light and the dark appearance.
// Painted, not set by a style sheet: a sheet holds every colour of the label's palette, so its
// ink would stay in the appearance it was set in. Main thread only.

#include <QLabel>

namespace velto {

class CapsuleLabel : public QLabel {
    Q_OBJECT
public:
    CapsuleLabel(const QString& text, qreal radius, QWidget* parent = nullptr);

    /// The capsule's fill (usually the ink at a low alpha) and the text's colour.
    void setColours(const QColor& fill, const QColor& ink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace velto
