#pragma once

#include <QWidget>

#include <vector>

namespace velto {

class SQLTextView;

/// The line numbers beside the SQL text view, the caret's line emphasised. Keeps the offsets
/// at which lines start (offset 0 and after every line feed), updated from each edit instead of
/// rescanning the text, and widens by 8 pixels per digit (at least two) plus 18. Main thread.
class LineNumberRuler : public QWidget {
    Q_OBJECT
public:
    explicit LineNumberRuler(SQLTextView* view);

    /// The line starts, computed (in 8,192-unit chunks) when not yet valid.
    const std::vector<qsizetype>& currentLineStarts();
    /// The 1-based line holding an offset; 1 for an empty cache.
    qsizetype lineNumber(qsizetype offset);
    /// Replaces the starts inside the replaced text by those inside the new text.
    void textEdited(qsizetype location, qsizetype removed, qsizetype added);
    /// The same with the new text in hand, as the document holds it (a line feed, U+2028 or
    /// U+2029 ends a line): nothing is read back out of the document.
    void textEdited(qsizetype location, qsizetype removed, QStringView addedText);
    /// Takes line starts found elsewhere (offset 0 first, then every offset after a line feed)
    /// for a text the view was given whole.
    void setLineStarts(std::vector<qsizetype> starts);
    /// While a text loads: the lines it will have, so that the ruler has its width at once
    /// (a width change lays every wrapped line out again); setLineStarts ends it.
    void setPendingLines(qsizetype lines);
    /// After a text change: the thickness for the line count, then a repaint.
    void refresh();
    /// The ruler's width in pixels.
    int thickness() const { return m_thickness; }
    /// The thickness for a number of lines.
    static int thicknessFor(qsizetype lines);

    QSize sizeHint() const override { return {m_thickness, 0}; }

signals:
    void thicknessChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SQLTextView* m_view;
    std::vector<qsizetype> m_lineStarts;
    bool m_lineStartsValid = false;
    qsizetype m_pendingLines = 0;
    int m_thickness = 40;
};

} // namespace velto
