#pragma once

// The text of a segment: a rich text document laid out once per width and painted from that
// layout, prose wrapped at words and code as typed. A QLabel laid its text out four or five
// times for its size hints and shaped it again at each paint, which made every new segment of
// a long answer a visible stall. It reads and selects as such a label does: selectable by
// mouse and keyboard, Copy and Select All in its menu, links shown but never opened, its
// plain text for accessibility.

#include <QBasicTimer>
#include <QHash>
#include <QTextCursor>
#include <QWidget>

class QTextDocument;

namespace velto {

class SegmentText final : public QWidget {
    Q_OBJECT
public:
    enum class Wrap { words, none };
    explicit SegmentText(Wrap wrap, QWidget* parent = nullptr);
    ~SegmentText() override;

    /// Rich text, as QLabel takes it.
    void setText(const QString& html);
    const QString& text() const { return m_html; }
    QString plainText() const;
    QString selectedText() const;
    /// Always false: a link in an answer is shown, never opened.
    bool openExternalLinks() const { return false; }

    bool hasHeightForWidth() const override { return m_wrap == Wrap::words; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void layOut(int width) const;
    QRect textRect() const;
    int positionAt(const QPoint& point) const;
    void setCursor(const QTextCursor& cursor);
    void copy() const;
    void restartCaret();
    void forgetSizes();

    Wrap m_wrap;
    QString m_html;
    QTextDocument* m_document = nullptr;
    static constexpr int kUnset = -2;
    mutable int m_laidOutWidth = kUnset; ///< the text width the document is laid out at
    mutable QHash<int, int> m_heights;   ///< height for each width asked
    mutable int m_minimumWidth = -1;     ///< the widest word; -1 until asked
    QTextCursor m_cursor;
    bool m_selecting = false;
    bool m_caretOn = false;
    QBasicTimer m_caret;
    static int s_lastWidth; ///< the width wrapped text was last laid out at
};

} // namespace velto
