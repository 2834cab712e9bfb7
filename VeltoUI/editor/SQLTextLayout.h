#pragma once

#include <QPlainTextDocumentLayout>
#include <QTimer>

#include <optional>

namespace velto {

/// The document layout of the SQL text view: Qt's plain-text layout, except that wrapped text
/// is laid out here at the width the view gives (setWrapWidth). A new width costs nothing at
/// once: each block is laid out for it when it is asked for (painted, scrolled to, measured:
/// the shown lines first), and the blocks that a former width had made more than one line are
/// laid out again a few milliseconds per turn after it (settling), so that the scroll bar
/// counts their lines as they now are. Qt's own layout visited every block on each width change
/// (55 ms for 250,000 lines). An edit lays out its own block only: Qt's layout walked every
/// block for the widest line, making a layout for each, whenever an edit narrowed the block it
/// held for the widest (the first, to begin with), though wrapped lines all fit the width.
/// Unwrapped text (no wrap width) is Qt's layout's own, as it is. Main thread.
class SQLTextLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit SQLTextLayout(QTextDocument* document);

    /// Lines wrap at `width` (a view's viewport width) from now on; nothing: Qt's layout lays
    /// the text out as it does unwrapped text. A width of zero or less is not taken (the view
    /// has no room to show the text in; what it showed stays laid out).
    void setWrapWidth(std::optional<qreal> width);
    std::optional<qreal> wrapWidth() const { return m_width; }
    /// True while blocks that a former width made more than one line wait to be laid out again.
    bool isSettling() const { return m_settleFrom >= 0; }
    /// Whether `block` is laid out for the wrap width (always true without one).
    bool isLaidOutForWidth(const QTextBlock& block) const;
    /// How many blocks one settling step looks at, at most, and how long it may take.
    static constexpr int settleStepBlocks = 16 * 1024;
    static constexpr qint64 settleStepNanos = 2'000'000;
    /// How many blocks a settling step looks at between looks at its clock.
    static constexpr int settleCheckEvery = 256;

    QRectF blockBoundingRect(const QTextBlock& block) const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    /// Lays `block` out at the wrap width; true when its count of lines changed.
    bool layOut(const QTextBlock& block) const;
    /// The scroll bar follows line counts changed while blocks were asked for, after the turn:
    /// the view asks for them while it fits its scroll bar.
    void noteLineCountChange() const;
    void settleStep();

    std::optional<qreal> m_width;
    int m_blockCount = 1;
    int m_settleFrom = -1; // the next block number to settle; -1: settled
    QTimer m_settle;
    mutable bool m_sizeNoticeDue = false;
};

} // namespace velto
