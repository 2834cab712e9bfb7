#pragma once

#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLEditorSurface.h"
#include "sql/analysis/CompletionRequest.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <limits>

#include <memory>

namespace velto {

class CompletionPopup;
class LineNumberRuler;
class SQLSyntaxHighlighter;
class SQLTextLayout;
struct CompletionItem;

/// The editing surface of the SQL editor: a plain-text view with automatic indentation, two-
/// space indent and outdent, "--" comments toggled with Ctrl+/, and the completion popup
/// (opened with Ctrl+Space or Meta+Space, and while typing). Reports every
/// edit and selection change to its controller and highlighter. Main thread.
class SQLTextView : public QPlainTextEdit, public SQLEditorSurface {
    Q_OBJECT
public:
    explicit SQLTextView(QWidget* parent = nullptr);
    ~SQLTextView() override;

    /// The controller this view reports to (not owned; gone when the controller is).
    SQLEditorController* controller() const { return m_controller.data(); }
    void setController(SQLEditorController* controller);

    SQLSyntaxHighlighter& highlighter();
    CompletionPopup& completion();
    LineNumberRuler& ruler() { return *m_ruler; }
    /// The document's layout: wrapped lines are laid out there for a new width as they are
    /// asked for, the shown ones first.
    SQLTextLayout& textLayout() const { return *m_layout; }

    bool suggestsWhileTyping = true;
    /// The wish to wrap lines at the view's width; applied by updateWrapping.
    bool wrapsLines = true;

    /// Lines longer than this (in UTF-16 units) are never wrapped and never coloured: the
    /// layout of a wrapped line of a megabyte takes many seconds and is redone on every width
    /// change, and colouring one relays out the whole line.
    static constexpr qsizetype longLineLimit = 20'000;
    /// Whether a block is longer than longLineLimit.
    static bool isLongLine(const QTextBlock& block) {
        return block.length() - 1 > longLineLimit; // the length counts the line's end
    }
    /// Whether a text holds a line longer than longLineLimit.
    static bool hasLongLine(QStringView text);
    /// Whether setSurfaceText sees a long line at once: anywhere in a text of up to
    /// backgroundLoadLimit units, in a larger one a line that starts in the part its load shows
    /// first (about 8,000 units; the load finds the rest).
    static bool hasLongLineAtOnce(QStringView text);
    /// Applies wrapsLines, held off while the text holds a long line (no relayout when the
    /// mode stays).
    void updateWrapping();

    /// Texts longer than this with no long line at once go into the document a slice at
    /// a time, a few milliseconds of each turn of the event loop (Qt
    /// needs about a second for 10 MB of short lines, which the main thread would hold at
    /// once), while a worker reads the whole text (TextLoad: its lines, a long line further
    /// on, its statements): meanwhile the view shows what has arrived, read-only, and the
    /// ruler follows it. A key, an edit, a selection or error mark asked for, completion or the
    /// current statement asked for before the end waits for the rest (finishLoading), so
    /// nothing is lost or read from the part; surfaceText is the whole text given.
    static constexpr qsizetype backgroundLoadLimit = 1'000'000;
    /// Where a text with a long line goes instead of this view: its text and selection.
    using LongLineHandOff = std::function<void(const QString& text, TextRange selection)>;
    /// As setSurfaceText, for a text that is to be shown read-only elsewhere when it has a long
    /// line: such a line that the load of a large text finds (past what hasLongLineAtOnce
    /// reads) ends the load, leaves the view read-only and goes to `handOff`. Without one, the
    /// view takes the rest at once, unwrapped, as it takes a short text with a long line.
    void setSurfaceText(const QString& text, LongLineHandOff handOff);
    /// True while a text given to setSurfaceText is still arriving or being split.
    bool isLoading() const { return m_load != nullptr; }
    /// Puts the rest of the arriving text in at once and waits for its split; nothing when no
    /// text is arriving.
    void finishLoading();
    /// Selects a range clamped into the text, not scrolled to; while the text loads, the
    /// part shown selects what it holds of it and the whole text gets the range.
    void setInitialSelection(TextRange range);

    /// Opens, refreshes or closes the popup for the caret (explicit: asked for by the user).
    /// The analysis reads the caret's statement within completionReach of the caret (with the
    /// head of a longer one), never a whole long statement.
    void updateCompletion(bool explicitRequest);
    /// How far before and after the caret completion reads its statement.
    static constexpr qsizetype completionReach = 16 * 1024;
    /// What completion analyses for a caret: `text`, the caret in it, and `shift` (document
    /// offset = offset in `text` + shift, for the caret's part); nothing when the caret lies
    /// inside a string or comment too long to read (the analysis would offer nothing there).
    struct CompletionWindow {
        QString text;
        qsizetype caret = 0;
        qsizetype shift = 0;
        bool insideLongToken = false;
    };
    CompletionWindow completionWindow(qsizetype caret) const;
    /// Applies an accepted item: replaces the request's range, places the caret, reports it.
    void acceptCompletion(const CompletionItem& item, const CompletionRequest& request);
    void indentSelectedLines();
    void outdentSelectedLines();
    void toggleLineComments();

    // Text access in UTF-16 offsets of the plain text (line feeds, not paragraph marks).
    qsizetype textLength() const;
    QChar characterAt(qsizetype offset) const;
    QString textBetween(qsizetype from, qsizetype to) const;
    TextRange selectedRange() const;
    /// The characters of the blocks shown, grown by `margin` pixels above and below.
    TextRange visibleCharacterRange(int margin) const;
    /// Geometry for the ruler: the first shown block and its top in viewport coordinates.
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }
    QRectF blockRect(const QTextBlock& block) const;

    /// How many times a whole text was asked of any SQL text view (surfaceText): what runs
    /// on a key, a tab switch or a save never asks, and tests hold it to that.
    static qint64 wholeTextReads();

    // SQLEditorSurface
    /// The whole text: the pieces the view keeps joined, at most once per change.
    QString surfaceText() const override;
    /// The pieces the view keeps of its text (what its document holds, stand-ins read back).
    PieceText surfaceSnapshot() const override { return m_pieces; }
    bool surfaceTextEquals(const QString& text) const override {
        return m_pieces.equalsSharing(text);
    }
    qsizetype surfaceLength() const override { return m_load ? m_pieces.size() : textLength(); }
    QString surfaceTextBetween(qsizetype from, qsizetype to) const override;
    qsizetype surfaceLineStart(qsizetype offset) const override;
    void surfaceTextMade(const PieceText& taken, const QString& whole) override;
    void setSurfaceText(const QString& text) override;
    TextRange surfaceSelection() const override;
    void selectAndReveal(TextRange range) override;
    void focusSurface() override;
    void openCompletion() override { updateCompletion(true); }
    void closeCompletion() override;
    void refreshCompletion() override;
    bool replaceAsEdit(TextRange range, const QString& text) override;
    void setErrorMark(std::optional<TextRange> range) override;
    std::optional<TextRange> currentStatementRange() const override;
    void rehighlight() override;
    void placeholderChanged() override;

signals:
    /// A text given in slices is whole, and its statements are split.
    void loaded();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void afterChange();
    void selectionDidChange();
    void insertNewlineWithIndent();
    void insertTypedText(const QString& text);
    void transformSelectedLines(const std::function<QStringList(const QStringList&)>& transform);
    void revealOffset(qsizetype offset);
    void layoutRuler();
    void applyWrapMode(bool wraps);
    /// After an edit of [from, to): a long line there stops wrapping and keeps its glyphs.
    void longLinesEdited(qsizetype from, qsizetype to);
    void keepLongLinesShaped();
    void connectDocument();
    /// As setPlainText, each character the document would hold otherwise as its stand-in.
    void setHeldText(const QString& text);
    /// `text`, read from the document at `from`, as the text it holds: line feeds for its
    /// paragraph marks, stand-ins as their characters.
    void readBackHeld(QString& text, qsizetype from) const;
    /// Follows an edit of the document in the pieces: [position, position + removed) of the
    /// text before became what the document holds there now.
    void mirrorEdit(int position, int removed);
    void startLoad(const QString& text, LongLineHandOff handOff);
    void cancelLoad();
    /// Puts slices of the arriving text in until `budgetNanos` have passed (no limit: < 0).
    void loadSlices(qint64 budgetNanos);
    /// Takes the worker's scan of the arriving text once it is there.
    void takeScan();
    /// The arriving text has a line longer than longLineLimit.
    void foundLongLine();
    /// Once the text is whole and split: the view becomes what setPlainText would have made.
    void completeLoad();
    /// Const readers that must see the whole text.
    void finishLoadingForRead() const { const_cast<SQLTextView*>(this)->finishLoading(); }

    struct PendingLoad;
    std::unique_ptr<PendingLoad> m_load;

    QPointer<SQLEditorController> m_controller;
    // The text the document holds, edit by edit (stand-ins as their characters, paragraph
    // marks as line feeds), so that nothing needs the document to make it whole: joined and
    // compared in place, which changes how it is held, never what it holds.
    mutable PieceText m_pieces;
    std::unique_ptr<SQLSyntaxHighlighter> m_highlighter;
    std::unique_ptr<CompletionPopup> m_completion;
    SQLTextLayout* m_layout = nullptr; // owned by the document
    LineNumberRuler* m_ruler = nullptr;
    bool m_typing = false;
    bool m_directWrite = false;
    // A slice of an arriving text goes in: only the ruler follows it.
    bool m_loadWrite = false;
    QTimer m_loadStep;
    // The span of the edits since the last text change was handled.
    qsizetype m_editedFrom = std::numeric_limits<qsizetype>::max();
    qsizetype m_editedTo = -1;
};

} // namespace velto
