/*
 * Gives a tab's model one set of text, selection and display operations, which go to the attached
 * view when there is one and otherwise to a stored copy or nowhere. A new view is filled from
 * initialText and storedSelection, then bound with attachView; detachView takes a snapshot and the
 * selection back for the next view. Ranges from callers are clamped or rejected here before they
 * reach the view.
 */
#include "VeltoUI/editor/SQLEditorController.h"

#include <algorithm>
#include <utility>

namespace velto {

QString editorAccessibleName(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::redis:
        return QStringLiteral("Redis command editor");
    case SQLDialect::mongodb:
        return QStringLiteral("MongoDB command editor");
    default:
        return QStringLiteral("SQL editor");
    }
}

SQLEditorController::SQLEditorController(QString initialText, QObject* parent)
    : QObject(parent), m_stored(std::move(initialText)) {}

SQLEditorController::~SQLEditorController() = default;

// With length 10, {4, 15} becomes {4, 10}, {10, 12} becomes the empty {10, 10} and {11, 12} is
// rejected.
std::optional<TextRange> SQLEditorController::clamped(TextRange range, qsizetype length) {
    if (range.lower < 0 || range.lower > length) {
        return std::nullopt;
    }
    const qsizetype wanted = std::max<qsizetype>(0, range.length());
    return TextRange{range.lower, range.lower + std::min(length - range.lower, wanted)};
}

QString SQLEditorController::text() const {
    return m_textView ? m_textView->surfaceText() : initialText();
}

QString SQLEditorController::initialText() const {
    // Joins the pieces inside the mutable member, so a const call may change how the text is held
    // but not what it says.
    m_stored.collapse();
    return m_stored.toString();
}

PieceText SQLEditorController::snapshot() const {
    return m_textView ? m_textView->surfaceSnapshot() : m_stored;
}

bool SQLEditorController::textEquals(const QString& other) const {
    return m_textView ? m_textView->surfaceTextEquals(other) : m_stored.equalsSharing(other);
}

qsizetype SQLEditorController::textLength() const {
    return m_textView ? m_textView->surfaceLength() : m_stored.size();
}

QString SQLEditorController::textBetween(TextRange range) const {
    const qsizetype length = textLength();
    const qsizetype from = std::clamp<qsizetype>(range.lower, 0, length);
    // The lower bound is `from`, so a reversed range such as {8, 3} gives an empty text instead of
    // a negative length.
    const qsizetype to = std::clamp<qsizetype>(range.upper, from, length);
    if (m_textView) {
        return m_textView->surfaceTextBetween(from, to);
    }
    return m_stored.toString().mid(from, to - from);
}

QString SQLEditorController::lineBefore(qsizetype offset) const {
    const qsizetype at = std::clamp<qsizetype>(offset, 0, textLength());
    if (m_textView) {
        return m_textView->surfaceTextBetween(m_textView->surfaceLineStart(at), at);
    }
    const QString text = m_stored.toString();
    // lastIndexOf from -1 would search from the end.
    const qsizetype start = at > 0 ? text.lastIndexOf(u'\n', at - 1) + 1 : 0;
    return text.mid(start, at - start);
}

void SQLEditorController::textMade(const PieceText& taken, const QString& whole) {
    if (m_textView) {
        m_textView->surfaceTextMade(taken, whole);
    } else if (m_stored.isSameSnapshot(taken)) {
        m_stored = PieceText(whole);
    }
}

void SQLEditorController::setText(const QString& text) {
    m_stored = PieceText(text);
    if (m_textView) {
        m_textView->setSurfaceText(text);
    }
}

TextRange SQLEditorController::selectedRange() const {
    return m_textView ? m_textView->surfaceSelection() : TextRange{};
}

bool SQLEditorController::hasSelection() const {
    return m_textView && m_textView->surfaceSelection().length() > 0;
}

void SQLEditorController::select(TextRange range) {
    if (!m_textView) {
        return;
    }
    // A start outside the text leaves the current selection alone; it isn't moved to the nearest
    // end as in textBetween.
    if (const auto range_ = clamped(range, m_textView->surfaceLength())) {
        m_textView->selectAndReveal(*range_);
    }
}

void SQLEditorController::focus() {
    if (m_textView) {
        m_textView->focusSurface();
    }
}

void SQLEditorController::showCompletions() {
    if (m_textView) {
        m_textView->openCompletion();
    }
}

void SQLEditorController::refreshCompletions() {
    if (m_textView) {
        m_textView->refreshCompletion();
    }
}

void SQLEditorController::dismissCompletions() {
    if (m_textView) {
        m_textView->closeCompletion();
    }
}

void SQLEditorController::replaceText(const QString& text) {
    if (!m_textView) {
        m_stored = PieceText(text);
        return;
    }
    m_textView->replaceAsEdit(TextRange{0, m_textView->surfaceLength()}, text);
}

void SQLEditorController::replaceRange(TextRange range, const QString& text) {
    const qsizetype length = textLength();
    // A start past the end appends; a start before 0 is taken as 0.
    const qsizetype start = std::clamp<qsizetype>(range.lower, 0, length);
    // With length 10, {12, 15} becomes {10, 10}, an insertion at the end, and {-3, 4} becomes {0,
    // 4}.
    const TextRange target{start, std::clamp<qsizetype>(range.upper, start, length)};
    if (!m_textView) {
        m_stored.replace(start, target.length(), text);
        return;
    }
    // The selection moves only if the view accepted the edit. Its end comes from the inserted
    // text's length, not from the range replaced.
    if (m_textView->replaceAsEdit(target, text)) {
        select(TextRange{start, start + text.size()});
    }
}

void SQLEditorController::markError(std::optional<TextRange> range) {
    if (!m_textView) {
        return;
    }
    // Stays empty for an absent or a rejected range, and the view is still called so that an
    // earlier mark goes away.
    std::optional<TextRange> mark;
    if (range) {
        mark = clamped(*range, m_textView->surfaceLength());
    }
    m_textView->setErrorMark(mark);
}

std::optional<TextRange> SQLEditorController::currentStatementRange() const {
    return m_textView ? m_textView->currentStatementRange() : std::nullopt;
}

void SQLEditorController::setDialect(SQLDialect dialect) {
    const bool changed = dialect != m_dialect;
    // Stored before the re-colouring, which is to go by the new dialect.
    m_dialect = dialect;
    if (changed && m_textView) {
        m_textView->rehighlight();
    }
}

void SQLEditorController::setPlaceholder(std::optional<QString> placeholder) {
    // Compared before the move empties the argument. An absent placeholder and an empty string
    // count as different.
    const bool same = placeholder == m_placeholder;
    m_placeholder = std::move(placeholder);
    if (!same && m_textView) {
        m_textView->placeholderChanged();
    }
}

void SQLEditorController::attachView(SQLEditorSurface* view) {
    // Only the pointer changes: text and selection of a view replaced here are not stored, so the
    // caller carries them over or detaches that view first.
    m_textView = view;
}

void SQLEditorController::detachView(SQLEditorSurface* view) {
    if (!view) {
        return;
    }
    // Taken before the pointer is cleared, because from then on text() answers from this copy. A
    // view that is no longer the bound one also has its text stored, but the newer view stays
    // bound.
    m_stored = view->surfaceSnapshot();
    m_storedSelection = view->surfaceSelection();
    if (m_textView == view) {
        m_textView = nullptr;
    }
}

} // namespace velto
