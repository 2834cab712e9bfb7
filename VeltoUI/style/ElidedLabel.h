#pragma once

// A one-line plain-text label that cuts its text with "…" (at the end, the start or in the
// middle, as asked) to the width it is given instead of growing; it gives way first when its
// row is narrow, down to its "…" and no further. text() stays the whole text, and assistive
// technology reads it whole; while the text is cut, its tooltip is the whole text (from when it
// shows: a hidden label measures nothing). Main thread only.
//
// Hazard: set the text through this class's setText; QLabel::setText through a base pointer
// leaves the tooltip as it was until the next resize.

#include <QColor>
#include <QIcon>
#include <QLabel>

#include <optional>

class QPushButton;

namespace velto {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setText(const QString& text);
    /// Draws the text in `color` rather than the palette's: for a highlight the label itself
    /// doesn't draw (a selected row's).
    void setColor(const QColor& color);
    Qt::TextElideMode elideMode() const { return m_mode; }
    /// The text as drawn at the current width.
    QString shownText() const;
    bool isCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int room() const;
    void updateToolTip();

    Qt::TextElideMode m_mode;
    std::optional<QColor> m_color;
};

/// A flat link: `icon` (drawn again when the appearance changes) and `text` cut with "…" by
/// `mode` to the width the button is given,
/// in the button's text colour. Assistive technology reads the whole text (the button's name);
/// the text part is named "linkText".
QPushButton* elidedLink(const QString& text, const QIcon& icon, Qt::TextElideMode mode,
                        QWidget* parent);

} // namespace velto
