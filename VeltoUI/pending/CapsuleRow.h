#pragma once

// The layout of the capsules of a bottom bar (the table footer, the pending-changes bar):
// side by side and vertically centred when the row fits the width, otherwise stacked in a
// column, each centred horizontally. The whole arrangement is centred in the rectangle it
// is given. Nothing is cached between passes: every request measures the children again.
// Main thread only.

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace velto {

class CapsuleRow : public QLayout {
public:
    /// What the arrangement asks of one child: its ideal size, and the size it takes when
    /// offered a width (it may answer narrower or wider).
    struct Child {
        QSizeF ideal;
        std::function<QSizeF(double width)> sizeForWidth;
    };
    /// One frame per child, in the children's order, relative to the arrangement's
    /// top-left corner, and the arrangement's size.
    struct Arrangement {
        QList<QRectF> frames;
        QSizeF size;
        bool operator==(const Arrangement&) const = default;
    };

    /// A row when the ideal widths and the gaps fit `width` (no width or an infinite one:
    /// always a row), else a column in which each child is offered min(width, its ideal
    /// width).
    /// With `gapCentred`, a row of two is laid out around the gap between them, as wide as
    /// twice the wider child, so the second child stays put whatever the first one's width.
    static Arrangement arrange(const QList<Child>& children, std::optional<double> width,
                               double spacing, bool gapCentred = false);

    explicit CapsuleRow(double spacing = 10, QWidget* parent = nullptr);
    ~CapsuleRow() override;

    double capsuleSpacing() const { return m_spacing; }
    /// A row of two centred on the gap between them rather than as a whole.
    void setGapCentred(bool on) {
        m_gapCentred = on;
        invalidate();
    }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    /// The row's size.
    QSize sizeHint() const override;
    /// The column at the narrowest width the children accept.
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<Child> children() const;

    bool m_gapCentred = false;
    double m_spacing;
    QList<QLayoutItem*> m_items;
};

} // namespace velto
