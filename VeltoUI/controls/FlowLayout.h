#pragma once

// A layout that lines its items up from left to right and breaks them into rows, each
// item at its size hint (never shrunk): rows align to the leading edge and items to the
// top of their row. One spacing serves between neighbours and between rows. No cache.
//
// Hazard: an item wider than the width stays first in its row and overflows it.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

namespace velto {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    int flowSpacing() const { return m_spacing; }

    /// The size the items take in `width` (none: unbounded, one row); 0 × 0 for no items.
    QSize sizeThatFits(std::optional<int> width) const;
    /// Where each item goes in `bounds`, in item order.
    QList<QRect> placements(const QRect& bounds) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSize> idealSizes() const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace velto
