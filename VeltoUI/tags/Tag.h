#pragma once

// A short text in a colour on a lightly tinted rounded rectangle of the same colour. The
// caller upper-cases the text itself; the tag shows it as given. Main thread only.

#include <QColor>
#include <QString>
#include <QWidget>

namespace velto {

class Tag : public QWidget {
    Q_OBJECT
public:
    /// The fill is `color` at this opacity.
    static constexpr qreal kFillOpacity = 0.14;

    Tag(QString text, QColor color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const QColor& color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont tagFont() const;

    QString m_text;
    QColor m_color;
};

} // namespace velto
