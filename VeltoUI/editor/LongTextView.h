#pragma once

#include "VeltoUI/editor/SQLEditorSurface.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <vector>

namespace velto {

class SQLEditorController;

/// The read-only stand-in for the SQL text view while a text holds a line longer than
/// SQLTextView::longLineLimit. Qt lays a line out whole before it shows any of it (a 5 MB
/// line takes seconds, every time it is painted), so this view never lays anything out: it
/// draws only the characters in sight, one fixed-width cell per UTF-16 unit, in the editor's
/// monospaced font. Selecting with the mouse or the keyboard, Select All and Copy work;
/// edits are refused (replaceAsEdit is false). Main thread.
class LongTextView : public QAbstractScrollArea, public SQLEditorSurface {
    Q_OBJECT
public:
    explicit LongTextView(QWidget* parent = nullptr);
    ~LongTextView() override;

    /// Whether a text needs this view instead of the editable one, as far as
    /// SQLTextView::hasLongLineAtOnce reads it: it holds a line over SQLTextView::longLineLimit,
    /// or more than largeTextLimit units. Up to that a line
    /// goes from text to first paint within one frame (about 14 ms at 20,000 units); Qt's cost
    /// grows with the line (a 100,000-unit line takes 0.1 s, a megabyte 1 s, and as much again
    /// for each paint without cached glyphs). Short lines the editable view builds away from
    /// the main thread (see SQLTextView::backgroundLoadLimit), and finds a long line further on
    /// as it does; each keystroke still costs Qt a little per line of the whole text: 12 M
    /// units keep keys within their budget.
    static bool isNeededFor(QStringView text);
    static constexpr qsizetype largeTextLimit = 12'000'000;

    /// The controller this view reports selections to (not owned).
    SQLEditorController* controller() const { return m_controller.data(); }
    /// Also names the view for assistive technology in the controller's dialect's words.
    void setController(SQLEditorController* controller);

    /// Called after setSurfaceText took a text that no longer needs this view.
    std::function<void()> onTextFitsEditor;

    qsizetype textLength() const { return m_text.size(); }
    qsizetype lineCount() const { return qsizetype(m_lineStarts.size()); }
    /// The longest line in UTF-16 units.
    qsizetype longestLine() const { return m_longest; }
    /// The first column shown and the first line shown.
    qsizetype firstColumn() const;
    qsizetype firstLine() const;
    /// The caret (the selection's moving end).
    qsizetype caret() const { return m_caret; }
    /// The error mark, if any.
    const std::optional<TextRange>& errorMark() const { return m_error; }
    /// The offset under a point of the viewport (clamped into the text).
    qsizetype offsetAt(QPoint point) const;
    /// Selects a range (clamped into the text) and scrolls it into view; focus unchanged.
    void select(TextRange range);

    // Read by the application's Edit menu.
    Q_INVOKABLE bool canCopy() const { return m_anchor != m_caret; }
    Q_INVOKABLE bool isReadOnly() const { return true; }

public slots:
    /// Puts the selection on the clipboard; nothing without one.
    void copy();
    void selectAll();

public:
    // SQLEditorSurface
    QString surfaceText() const override { return m_text; }
    bool surfaceTextEquals(const QString& text) const override {
        return m_text.size() == text.size() &&
               (m_text.constData() == text.constData() || m_text == text);
    }
    qsizetype surfaceLength() const override { return m_text.size(); }
    void setSurfaceText(const QString& text) override;
    TextRange surfaceSelection() const override;
    void selectAndReveal(TextRange range) override;
    void focusSurface() override;
    void openCompletion() override {}
    void closeCompletion() override {}
    bool replaceAsEdit(TextRange, const QString&) override { return false; }
    void setErrorMark(std::optional<TextRange> range) override;
    std::optional<TextRange> currentStatementRange() const override { return std::nullopt; }
    /// Nothing is coloured here; the name follows the dialect.
    void rehighlight() override { setController(m_controller); }
    void placeholderChanged() override {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    qsizetype lineOf(qsizetype offset) const;
    qsizetype lineEnd(qsizetype line) const;
    void moveCaret(qsizetype offset, bool extend);
    void reveal(qsizetype offset);
    void updateScrollBars();
    void selectionDidChange();
    qreal cellWidth() const;
    int lineHeight() const;

    QPointer<SQLEditorController> m_controller;
    QString m_text;
    std::vector<qsizetype> m_lineStarts{0};
    qsizetype m_longest = 0;
    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    std::optional<TextRange> m_error;
    bool m_selecting = false;
};

} // namespace velto
