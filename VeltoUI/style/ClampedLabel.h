#pragma once

// A label for a message of any length: wrapped at word boundaries over at most `maxLines`
// lines of at most `maxWidth` pixels, the last line cut with "…" when the message needs
// more, and then the whole message in the tooltip. Its height follows the width it is
// given, so a host layout never cuts a line off. text() stays the whole message (for
// assistive tools and tests); only the painting is clamped. Lines are drawn by the label's
// horizontal alignment. Main thread only.

#include <QLabel>

namespace velto {

class ClampedLabel : public QLabel {
    Q_OBJECT
public:
    ClampedLabel(const QString& text, int maxLines, int maxWidth, QWidget* parent = nullptr);

    /// Shows `text` (plain) as the rules above say.
    void setMessage(const QString& text);
    /// Breaks lines only at spaces: a word wider than a line is cut with "…" on its own line
    /// (a long name stays one piece) rather than broken anywhere.
    void setKeepsWords(bool keeps);
    /// The lines painted now, the last one ending in "…" when the message is cut.
    QStringList shownLines() const;
    /// Whether the message needs more lines than it has at the current width.
    bool isCut() const;

    /// The lines of `text` at `width`, the last one ending in "…" when cut.
    static QStringList lines(const QString& text, const QFont& font, int width, int maxLines,
                             bool* cut = nullptr, bool keepWords = false);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int textWidth(int width) const;
    void updateToolTip();

    int m_maxLines;
    int m_maxWidth;
    bool m_keepsWords = false;
};

} // namespace velto
