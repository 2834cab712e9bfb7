#pragma once

// The floating card of a tab dragged outside every strip: its symbol and title over a
// shrunken picture of the window's content. A frameless tool window that never takes
// focus or mouse events; made once and reused by later drags.
//
// Wayland: a client may not place its own windows, so there the card shows where the
// compositor puts it; on X11 it follows the pointer.

#include <QImage>
#include <QSizeF>
#include <QWidget>

namespace velto {

class DragGhost : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxScale = 0.45;
    /// The snapshot's drawn size: at most 45 % of it and never wider than 560 points;
    /// 320 × 200 without a snapshot.
    static QSizeF contentSize(const std::optional<QSizeF>& snapshot);
    /// A picture of what the widget shows now; none when it is not in a window or is 1
    /// point or less in either direction.
    static std::optional<QImage> snapshot(QWidget* view);

    DragGhost();
    void setContent(const QString& title, const QString& symbol, std::optional<QImage> image);
    /// Starts the fade: 0.25 s later the card fades out over 0.15 s and is hidden.
    void fadeOut();

    const QString& title() const { return m_title; }
    QSizeF drawnSize() const { return m_contentSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_symbol;
    std::optional<QImage> m_image;
    QSizeF m_contentSize{320, 200};
};

} // namespace velto
