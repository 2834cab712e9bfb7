#pragma once

#include "VeltoCore/completion/CompletionItem.h"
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

    /// The view's text with a view, else the stored text.
    QString text() const;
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
    /// The text kept while no view exists. A live view's text is copied in when it detaches,
    /// not after every key (a 1 MB copy per keystroke); `text()` reads the view meanwhile.
    const QString& initialText() const { return m_initialText; }
    /// The selection a new view starts with.
    TextRange storedSelection() const { return m_storedSelection; }
    /// Binds a view (replacing any other); the view's text and selection are left alone.
    void attachView(SQLEditorSurface* view);
    /// Copies the view's text and selection in and forgets the view, if it is the bound one.
    void detachView(SQLEditorSurface* view);
    /// The view records its text and selection after an edit.
    void storeText(const QString& text) { m_initialText = text; }
    void storeSelection(TextRange selection) { m_storedSelection = selection; }

    /// The range inside a text of `length` units: rejected (none) when it starts before 0 or
    /// past the end, else cut at the end. A negative length counts as 0.
    static std::optional<TextRange> clamped(TextRange range, qsizetype length);

private:
    SQLEditorSurface* m_textView = nullptr;
    QString m_initialText;
    TextRange m_storedSelection;
    SQLDialect m_dialect = SQLDialect::postgres;
    std::optional<QString> m_placeholder;
};

} // namespace velto
