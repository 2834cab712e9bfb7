#pragma once

#include "VeltoUI/editor/PieceText.h"
#include "sql/TextRange.h"

#include <QString>

#include <optional>

namespace velto {

/// What SQLEditorController needs of a live editor view. The SQL text view implements it; a
/// controller holds at most one, never owning it. All offsets are UTF-16 code units; every
/// call is on the main thread.
class SQLEditorSurface {
public:
    virtual ~SQLEditorSurface() = default;

    /// The view's whole text.
    virtual QString surfaceText() const = 0;
    /// The view's text without making it whole (another thread may): by default the text.
    virtual PieceText surfaceSnapshot() const { return PieceText(surfaceText()); }
    /// Whether the view holds exactly `text`; a view that keeps its text as pieces answers
    /// without making it whole, and shares `text`'s memory where they are equal.
    virtual bool surfaceTextEquals(const QString& text) const { return surfaceText() == text; }
    /// The length of the view's text in UTF-16 units.
    virtual qsizetype surfaceLength() const { return surfaceText().size(); }
    /// The text of [from, to), both already clamped, without making the whole text.
    virtual QString surfaceTextBetween(qsizetype from, qsizetype to) const {
        return surfaceText().mid(from, to - from);
    }
    /// Where the line holding `offset` (already clamped) begins.
    virtual qsizetype surfaceLineStart(qsizetype offset) const {
        // lastIndexOf from -1 would search from the end.
        return offset > 0 ? surfaceText().lastIndexOf(u'\n', offset - 1) + 1 : 0;
    }
    /// `taken`, a snapshot of this view, was made whole as `whole`: while the view still holds
    /// that very snapshot, it holds `whole` instead, so comparing with it costs nothing.
    virtual void surfaceTextMade(const PieceText& taken, const QString& whole) {
        (void)taken;
        (void)whole;
    }
    /// Replaces the whole text directly: not undoable, no text-change callback, then a full
    /// re-colouring.
    virtual void setSurfaceText(const QString& text) = 0;
    /// The selected range (an empty range at the caret when nothing is selected).
    virtual TextRange surfaceSelection() const = 0;
    /// Selects a range already clamped into the text, scrolls it into view and takes focus.
    virtual void selectAndReveal(TextRange range) = 0;
    /// Takes keyboard focus.
    virtual void focusSurface() = 0;
    /// Opens completion at the caret as if the user had asked for it.
    virtual void openCompletion() = 0;
    /// Closes an open completion list; nothing when none is open.
    virtual void closeCompletion() = 0;
    /// Asks for the items at the caret again, as typing does (a source's late answer);
    /// nothing while the view isn't being typed in.
    virtual void refreshCompletion() {}
    /// Replaces a range (already clamped) as one undoable edit followed by the view's
    /// after-change handling. False, with nothing changed, when the view refuses the change.
    virtual bool replaceAsEdit(TextRange range, const QString& text) = 0;
    /// Sets or clears the error mark (a range already clamped) and re-colours the visible part;
    /// a set mark is scrolled into view, selection and focus unchanged.
    virtual void setErrorMark(std::optional<TextRange> range) = 0;
    /// The shaded current statement, if any.
    virtual std::optional<TextRange> currentStatementRange() const = 0;
    /// A full re-colouring (after a dialect change).
    virtual void rehighlight() = 0;
    /// The placeholder text changed; the view redraws it when the text is empty.
    virtual void placeholderChanged() = 0;
};

} // namespace velto
