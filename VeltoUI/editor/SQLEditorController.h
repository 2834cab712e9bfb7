#pragma once

#include "VeltoCore/completion/CompletionItem.h"
#include "VeltoUI/editor/PieceText.h"
#include "VeltoUI/editor/SQLEditorSurface.h"
#include "sql/SQLDialect.h"
#include "sql/TextRange.h"
#include "sql/analysis/CompletionRequest.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto {

/// The editor's name for assistive technology, in the words of its dialect's engine: "SQL
/// editor", or "Redis command editor" and "MongoDB command editor".
QString editorAccessibleName(SQLDialect dialect);

/// The SQL editor of one query tab as its model sees it: text, selection, focus, error mark,
/// dialect, placeholder and the callbacks for changes and completion. Owned by the tab model for
/// the tab's whole life; a view may come and go (a tab switched away and back), so the
/// controller keeps its own copy of the text and selection and every operation works with or
/// without a view. Needs no widget library: a view attaches itself as an SQLEditorSurface.
/// Main thread only. Ranges are half-open UTF-16 offsets.
class SQLEditorController : public QObject {
    Q_OBJECT
public:
    /// `initialText` = the text; no view, selection (0, 0), dialect postgres, no placeholder,
    /// no callbacks.
    explicit SQLEditorController(QString initialText = QString(), QObject* parent = nullptr);
    /// A view that outlives the controller sees it gone (views hold it through a QPointer).
    ~SQLEditorController() override;

    SQLEditorController(const SQLEditorController&) = delete;
    SQLEditorController& operator=(const SQLEditorController&) = delete;

    /// The view's text with a view, else the stored text. Makes the whole text when an edit
    /// changed it since it was last made: what needs no whole text asks the operations below.
    QString text() const;
    /// The text as it stands now, without making it whole: shared pieces that any thread may
    /// join (PieceText::toString). Cheap.
    PieceText snapshot() const;
    /// Whether the text is exactly `other`, without making it whole: costs what edits changed
    /// since the text was `other` (or was last compared with it).
    bool textEquals(const QString& other) const;
    /// The text's length in UTF-16 units.
    qsizetype textLength() const;
    /// The text of `range` (clamped into the text), without making the whole text.
    QString textBetween(TextRange range) const;
    /// The text from the start of the line holding `offset` (clamped) up to it, without
    /// making the whole text.
    QString lineBefore(qsizetype offset) const;
    /// `taken`, a snapshot of this editor, was made whole as `whole` (on another thread): while
    /// the editor still holds that snapshot, it holds `whole`'s memory instead.
    void textMade(const PieceText& taken, const QString& whole);
    /// Stores the text; with a view replaces its text directly (not undoable, no
    /// `onTextChange`) and re-colours it fully.
    void setText(const QString& text);

    /// The view's selection; (0, 0) without a view (the stored selection is not consulted).
    TextRange selectedRange() const;
    /// The view's selection is longer than 0; false without a view.
    bool hasSelection() const;
    /// With a view: clamps the range (see `clamped`); a surviving range is selected, scrolled
    /// into view and focused. Otherwise nothing.
    void select(TextRange range);
    /// Focuses the view, when there is one.
    void focus();
    /// Opens completion at the caret as an explicit request; nothing without a view.
    void showCompletions();
    /// Closes an open completion list (a run starts, the text is no longer being typed).
    void dismissCompletions();
    /// Asks the source again for the items at the caret while the view is being typed in
    /// (a late answer for the word typed); nothing without a view.
    void refreshCompletions();
    /// With a view: the whole text replaced as one undoable edit (unless the view refuses it),
    /// then `onTextChange` through the view's after-change handling. Without: the stored text.
    void replaceText(const QString& text);
    /// Replaces the range clamped into the text (a start past the end appends, one before 0
    /// starts at 0); with a view as
    /// an undoable edit that ends with the inserted text selected through `select`. Without a
    /// view the stored text gets the same replacement.
    void replaceRange(TextRange range, const QString& text);
    /// With a view: a range that survives clamping becomes the error mark (until the next
    /// text change); an absent or rejected range clears it. Nothing without a view.
    void markError(std::optional<TextRange> range);
    /// The view's shaded current statement; absent without a view.
    std::optional<TextRange> currentStatementRange() const;

    /// The dialect by which the view lexes, splits and recognises keywords.
    SQLDialect dialect() const { return m_dialect; }
    /// Stores; a different value re-colours a live view.
    void setDialect(SQLDialect dialect);
    /// Shown in the placeholder colour while the editor is empty.
    const std::optional<QString>& placeholder() const { return m_placeholder; }
    /// Stores; a real change reaches a live view.
    void setPlaceholder(std::optional<QString> placeholder);

    /// Called after every edit in the view (typing, accepted completions, the line commands,
    /// `replaceText`, `replaceRange`); never for `setText`.
    std::function<void()> onTextChange;
    /// Called after every finished selection change in the view.
    std::function<void()> onSelectionChange;
    /// The source of completion items; while absent the editor never offers completion.
    std::function<QList<CompletionItem>(const CompletionRequest&)> completionProvider;
    /// Called after an accepted completion has been inserted.
    std::function<void(const CompletionItem&)> onCompletionAccepted;

    // For the view.

    /// The live view, or null.
    SQLEditorSurface* textView() const { return m_textView; }
    /// The text kept while no view exists. A live view's text is taken in (as a snapshot, not
    /// a copy) when it detaches; `text()` reads the view meanwhile.
    QString initialText() const;
    /// The selection a new view starts with.
    TextRange storedSelection() const { return m_storedSelection; }
    /// Binds a view (replacing any other); the view's text and selection are left alone.
    void attachView(SQLEditorSurface* view);
    /// Copies the view's text and selection in and forgets the view, if it is the bound one.
    void detachView(SQLEditorSurface* view);
    /// The view records its text and selection after an edit.
    void storeText(const QString& text) { m_stored = PieceText(text); }
    void storeSelection(TextRange selection) { m_storedSelection = selection; }

    /// The range inside a text of `length` units: rejected (none) when it starts before 0 or
    /// past the end, else cut at the end. A negative length counts as 0.
    static std::optional<TextRange> clamped(TextRange range, qsizetype length);

private:
    SQLEditorSurface* m_textView = nullptr;
    // Joined and compared in place, which changes how it is held, never what it holds.
    mutable PieceText m_stored;
    TextRange m_storedSelection;
    SQLDialect m_dialect = SQLDialect::postgres;
    std::optional<QString> m_placeholder;
};

} // namespace velto
