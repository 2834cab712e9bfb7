#include "VeltoUI/editor/SQLTextView.h"

#include "VeltoUI/editor/CompletionPopup.h"
#include "VeltoUI/editor/LineNumberRuler.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextLayout.h"
#include "VeltoUI/editor/TextLoad.h"
#include "platform/Logging.h"
#include "sql/analysis/CompletionAnalyzer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <limits>

namespace velto {
namespace {

constexpr auto indentUnit = u"  ";
// An arriving text goes in slices of up to this many units (about 400 short lines, a
// millisecond or two), as many as fit in a turn's budget.
constexpr qsizetype loadSliceSize = 16 * 1024;
constexpr std::chrono::nanoseconds loadTurnBudget = std::chrono::milliseconds(4);
// What goes in at once: a screenful of short lines or so.
constexpr qsizetype firstPartSize = 8 * 1024;
constexpr qint64 loadResizeInterval = 100; // ms

// The completion analysis reads MongoDB text with the PostgreSQL rules, so that a "$"
// followed by a word leaves that word as the prefix; Redis has its own word rule there.
SQLDialect analysisDialect(SQLDialect dialect) {
    return dialect == SQLDialect::mongodb ? SQLDialect::postgres : dialect;
}

QString leadingBlanks(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) {
        ++n;
    }
    return line.left(n);
}

// Whether the document holds a piece of inserted text other than as it is: insertText makes a
// carriage return (alone or before a line feed) and the frame marks something else.
bool needsReadBack(QStringView piece) {
    for (const QChar c : piece) {
        if (c == u'\r' || c == QChar(0xfdd0) || c == QChar(0xfdd1)) {
            return true;
        }
    }
    return false;
}

// Whether a piece of text makes a line longer than the limit, given the units of the line it
// continues; leaves the units of its own last line there.
bool continuesIntoLongLine(QStringView piece, qsizetype& lineLength, qsizetype limit) {
    for (qsizetype at = 0;;) {
        const qsizetype feed = piece.indexOf(u'\n', at);
        lineLength += (feed < 0 ? piece.size() : feed) - at;
        if (lineLength > limit) {
            return true;
        }
        if (feed < 0) {
            return false;
        }
        lineLength = 0;
        at = feed + 1;
    }
}

// The characters the document would hold otherwise than as they are: a carriage return and a
// paragraph separator would make a line there, a frame mark something else, and a lone
// surrogate (a file's byte that isn't text) has no glyph. Each goes in as a visible stand-in
// whose format carries the character itself, so that the text read back, undo included, is
// the text given: the document draws the text, it never changes it.
constexpr int kHeldUnit = QTextFormat::UserProperty + 24;

char16_t standInFor(char16_t unit) {
    switch (unit) {
    case u'\r':
        return 0x23CE; // ⏎
    case QChar::ParagraphSeparator:
        return 0x00B6; // ¶
    default:
        return QChar::ReplacementCharacter; // frame marks, lone surrogates
    }
}

bool isStandIn(QChar c) {
    return c.unicode() == 0x23CE || c.unicode() == 0x00B6 || c == QChar::ReplacementCharacter;
}

// Whether the unit at `i` goes in as a stand-in.
bool isHeldAt(QStringView text, qsizetype i) {
    const char16_t u = text[i].unicode();
    if (u == u'\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1) {
        return true;
    }
    if (QChar::isHighSurrogate(u)) {
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    }
    return QChar::isLowSurrogate(u) && (i == 0 || !text[i - 1].isHighSurrogate());
}

bool holdsHeldUnit(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isHeldAt(text, i)) {
            return true;
        }
    }
    return false;
}

// Inserts `text` at the cursor as the document is to hold it: runs of plain text in the
// cursor's format without a held character, each held character as its stand-in.
void insertHolding(QTextCursor& cursor, QStringView text) {
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(kHeldUnit);
    if (!holdsHeldUnit(text)) {
        cursor.insertText(text.toString(), plain);
        return;
    }
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isHeldAt(text, i)) {
            continue;
        }
        if (i > run) {
            cursor.insertText(text.sliced(run, i - run).toString(), plain);
        }
        QTextCharFormat held = plain;
        held.setProperty(kHeldUnit, int(text[i].unicode()));
        cursor.insertText(QString(QChar(standInFor(text[i].unicode()))), held);
        run = i + 1;
    }
    if (run < text.size()) {
        cursor.insertText(text.sliced(run).toString(), plain);
    }
    cursor.endEditBlock();
}

std::atomic<qint64> g_wholeTextReads{0};

} // namespace

// A text arriving in slices, and what the view does until it is whole.
struct SQLTextView::PendingLoad {
    QString text;             // as given
    qsizetype inserted = 0;   // the units of `text` in the document
    qsizetype lineLength = 0; // the units in the document's last line
    SQLDialect dialect = SQLDialect::postgres;
    bool readOnly = false; // the view's own wish, given back when the load ends
    LongLineHandOff handOff;
    std::shared_ptr<std::atomic_bool> cancelled;
    QFutureWatcher<std::shared_ptr<const TextLoad>>* watcher = nullptr;
    bool scanned = false;       // the worker's scan is taken
    bool done = false;          // the worker is done
    bool longLine = false;      // found: the rest goes in unwrapped
    TextRange selection;        // for the whole text
    TextRange previewSelection; // what the part shown holds of it
    QElapsedTimer resized;      // since the scroll bar's range last followed the text

    // The worker's results (TextLoad::Stage), waiting for them when they are not there yet.
    std::shared_ptr<const TextLoad> built(TextLoad::Stage stage) const {
        return watcher->future().resultAt(int(stage));
    }
};

SQLTextView::SQLTextView(QWidget* parent) : QPlainTextEdit(parent) {
    // Before anything watches the document: installing a layout reports the whole text changed.
    m_layout = new SQLTextLayout(document());
    document()->setDocumentLayout(m_layout);
    m_layout->setPaintDevice(viewport());
    m_layout->setWrapWidth(viewport()->width());
    setAccessibleName(QStringLiteral("SQL editor"));
    setTabChangesFocus(false);
    setUndoRedoEnabled(true);
    m_ruler = new LineNumberRuler(this);
    connect(m_ruler, &LineNumberRuler::thicknessChanged, this, &SQLTextView::layoutRuler);
    layoutRuler();
    connectDocument();
    m_loadStep.setInterval(0);
    connect(&m_loadStep, &QTimer::timeout, this, [this] { loadSlices(loadTurnBudget.count()); });
    connect(this, &QPlainTextEdit::textChanged, this, &SQLTextView::afterChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &SQLTextView::selectionDidChange);
    connect(this, &QPlainTextEdit::selectionChanged, this, &SQLTextView::selectionDidChange);
    connect(this, &QPlainTextEdit::updateRequest, m_ruler, [this](const QRect&, int dy) {
        if (dy != 0) {
            m_ruler->scroll(0, dy);
            // The view scrolls its viewport itself (not through scrollContentsBy).
            if (m_highlighter) {
                m_highlighter->applyVisible();
            }
        }
        m_ruler->update();
    });
}

void SQLTextView::connectDocument() {
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                if (m_highlighter && m_highlighter->isApplying()) {
                    return; // our own colouring, no characters changed
                }
                if (m_loadWrite) {
                    // Appended; the ruler takes the slice from loadSlices, and the statements
                    // come from the split of the whole text.
                    return;
                }
                highlighter().textEdited(position, removed, added);
                m_ruler->textEdited(position, removed, added);
                if (!m_directWrite) {
                    mirrorEdit(position, removed);
                    m_editedFrom = std::min(m_editedFrom, qsizetype(position));
                    m_editedTo = std::max(m_editedTo, qsizetype(position + added));
                }
            });
}

void SQLTextView::mirrorEdit(int position, int removed) {
    // The counts Qt gives can take in the document's last paragraph mark; the lengths before
    // and after say what really changed.
    const qsizetype before = m_pieces.size();
    const qsizetype after = textLength();
    const qsizetype gone = position < 0 || position > before
                               ? 0
                               : std::clamp<qsizetype>(removed, 0, before - position);
    const qsizetype come = after - (before - gone);
    if (position < 0 || position > before || come < 0 || position + come > after) {
        qCWarning(Logging::category("Query"))
            << "An edit the text view could not follow; its text is read again";
        m_pieces = PieceText(textBetween(0, after));
        return;
    }
    QString added;
    if (come > 0) {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        cursor.setPosition(static_cast<int>(position + come), QTextCursor::KeepAnchor);
        added = cursor.selectedText();
        readBackHeld(added, position);
    }
    m_pieces.replace(position, gone, added);
}

qint64 SQLTextView::wholeTextReads() {
    return g_wholeTextReads.load(std::memory_order_relaxed);
}

void SQLTextView::surfaceTextMade(const PieceText& taken, const QString& whole) {
    if (m_pieces.isSameSnapshot(taken)) {
        m_pieces = PieceText(whole);
    }
}

SQLTextView::~SQLTextView() {
    if (m_load) {
        // A split still running is dropped; the watcher goes with this view.
        m_load->cancelled->store(true);
        m_load->watcher->disconnect(this);
    }
    m_loadStep.stop();
    if (m_controller && m_controller->textView() == this) {
        m_controller->detachView(this);
    }
    // The base class tears the document down after this body: nothing may reach us then.
    disconnect(document(), nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
}

void SQLTextView::setController(SQLEditorController* controller) {
    m_controller = controller;
    setAccessibleName(
        editorAccessibleName(controller ? controller->dialect() : SQLDialect::postgres));
}

SQLSyntaxHighlighter& SQLTextView::highlighter() {
    if (!m_highlighter) {
        m_highlighter = std::make_unique<SQLSyntaxHighlighter>(this);
        m_highlighter->setParent(nullptr); // owned here, not by the QObject tree
    }
    return *m_highlighter;
}

CompletionPopup& SQLTextView::completion() {
    if (!m_completion) {
        m_completion = std::make_unique<CompletionPopup>();
        QPointer<SQLTextView> self(this);
        m_completion->onAccept = [self](const CompletionItem& item,
                                        const CompletionRequest& request) {
            if (self) {
                self->acceptCompletion(item, request);
            }
        };
    }
    return *m_completion;
}

qsizetype SQLTextView::textLength() const {
    return std::max(0, document()->characterCount() - 1);
}

QChar SQLTextView::characterAt(qsizetype offset) const {
    const QChar c = document()->characterAt(static_cast<int>(offset));
    if (isStandIn(c)) {
        const QString held = textBetween(offset, offset + 1);
        return held.isEmpty() ? c : held.front();
    }
    return c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
}

QString SQLTextView::textBetween(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, textLength());
    to = std::clamp<qsizetype>(to, from, textLength());
    if (from == to) {
        return QString();
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(from));
    cursor.setPosition(static_cast<int>(to), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    readBackHeld(text, from);
    return text;
}

void SQLTextView::readBackHeld(QString& text, qsizetype from) const {
    bool standIns = false;
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator) {
            c = u'\n';
        } else {
            standIns = standIns || isStandIn(c);
        }
    }
    if (!standIns) {
        return;
    }
    const qsizetype to = from + text.size();
    for (QTextBlock block = document()->findBlock(static_cast<int>(from));
         block.isValid() && block.position() < to; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QVariant held = fragment.charFormat().property(kHeldUnit);
            if (!held.isValid()) {
                continue;
            }
            const auto unit = static_cast<char16_t>(held.toInt());
            const qsizetype end = std::min<qsizetype>(to, fragment.position() + fragment.length());
            for (qsizetype at = std::max<qsizetype>(from, fragment.position()); at < end; ++at) {
                // Typed after a stand-in, a character takes its format, not its meaning.
                if (text[at - from] == QChar(standInFor(unit))) {
                    text[at - from] = QChar(unit);
                }
            }
        }
    }
}

TextRange SQLTextView::selectedRange() const {
    const QTextCursor cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

QRectF SQLTextView::blockRect(const QTextBlock& block) const {
    return blockBoundingGeometry(block).translated(contentOffset());
}

TextRange SQLTextView::visibleCharacterRange(int margin) const {
    QTextBlock first = firstVisibleBlock();
    if (!first.isValid()) {
        return {};
    }
    QTextBlock top = first;
    qreal above = 0;
    while (top.previous().isValid() && above < margin) {
        top = top.previous();
        above += blockBoundingRect(top).height();
    }
    // The blocks' heights are added up here: blockRect stops counting about two viewport
    // heights down and gives every block past that the same place, so with a margin taller
    // than that it never passed the limit and the whole text was laid out.
    QTextBlock last = first;
    const qreal limit = viewport()->height() + margin;
    qreal bottom = blockRect(first).bottom();
    while (last.next().isValid() && bottom < limit) {
        last = last.next();
        bottom += blockBoundingRect(last).height();
    }
    return {top.position(), std::min<qsizetype>(textLength(), last.position() + last.length())};
}

bool SQLTextView::hasLongLineAtOnce(QStringView text) {
    // A large text: any long line that starts in the part shown first is over the limit here.
    const qsizetype head = firstPartSize + longLineLimit + 1;
    return hasLongLine(text.size() > backgroundLoadLimit && text.size() > head ? text.first(head)
                                                                               : text);
}

bool SQLTextView::hasLongLine(QStringView text) {
    qsizetype start = 0;
    while (text.size() - start > longLineLimit) {
        const qsizetype feed = text.indexOf(u'\n', start);
        if (feed < 0 || feed - start > longLineLimit) {
            return true;
        }
        start = feed + 1;
    }
    return false;
}

void SQLTextView::updateWrapping() {
    bool wraps = wrapsLines;
    for (QTextBlock block = document()->firstBlock(); wraps && block.isValid();
         block = block.next()) {
        wraps = !isLongLine(block);
    }
    applyWrapMode(wraps);
}

void SQLTextView::applyWrapMode(bool wraps) {
    const LineWrapMode mode = wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
    // Before the mode's own relayout: it lays the text out for what the layout then wraps at.
    m_layout->setWrapWidth(wraps ? std::optional<qreal>(viewport()->width()) : std::nullopt);
    if (lineWrapMode() != mode) {
        setLineWrapMode(mode);
    }
    setHorizontalScrollBarPolicy(wraps ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void SQLTextView::longLinesEdited(qsizetype from, qsizetype to) {
    // A paste, or lines joined, may have made a long line.
    const QTextBlock last = document()->findBlock(static_cast<int>(to));
    for (QTextBlock block = document()->findBlock(static_cast<int>(from)); block.isValid();
         block = block.next()) {
        if (isLongLine(block)) {
            block.layout()->setCacheEnabled(true);
            applyWrapMode(false);
        }
        if (block == last) {
            break;
        }
    }
}

void SQLTextView::afterChange() {
    if (m_loadWrite) {
        return;
    }
#ifndef NDEBUG
    // The pieces follow the document edit by edit: checked where a check is cheap.
    if (!m_load && !m_directWrite && textLength() <= 200'000) {
        Q_ASSERT_X(m_pieces.toString() == textBetween(0, textLength()), "SQLTextView::afterChange",
                   "the kept text differs from the document's");
    }
#endif
    if (m_editedFrom <= m_editedTo) {
        longLinesEdited(m_editedFrom, m_editedTo);
        m_editedFrom = std::numeric_limits<qsizetype>::max();
        m_editedTo = -1;
    }
    if (m_controller) {
        // The stored copy of the text is taken when the view detaches (copying a 1 MB text on
        // every key would cost more than the whole keystroke budget); the selection is cheap.
        m_controller->storeSelection(surfaceSelection());
    }
    highlighter().rehighlight();
    m_ruler->refresh();
    if (m_directWrite) {
        return;
    }
    if (m_controller && m_controller->onTextChange) {
        m_controller->onTextChange();
    }
    if (m_typing) {
        updateCompletion(false);
    } else if (m_completion) {
        m_completion->close();
    }
}

void SQLTextView::selectionDidChange() {
    if (m_loadWrite) {
        return; // the caret kept in place while a slice went in
    }
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        return; // still selecting; the release finishes it
    }
    if (m_controller && m_controller->textView() == this) {
        m_controller->storeSelection(surfaceSelection());
    }
    if (m_highlighter) {
        m_highlighter->selectionChanged();
    }
    m_ruler->update();
    if (m_controller && m_controller->onSelectionChange) {
        m_controller->onSelectionChange();
    }
}

void SQLTextView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    selectionDidChange();
}

void SQLTextView::layoutRuler() {
    setViewportMargins(m_ruler->thickness(), 0, 0, 0);
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), m_ruler->thickness(), area.height());
}

void SQLTextView::resizeEvent(QResizeEvent* event) {
    // The base class lays every line out again when the width changes, 55 ms for 250,000
    // lines: wrapped lines are laid out for the new width by the layout as they are asked for,
    // and unwrapped ones don't depend on it (a long line's layout takes a second).
    if (event->oldSize().width() != event->size().width()) {
        if (lineWrapMode() != QPlainTextEdit::NoWrap) {
            m_layout->setWrapWidth(viewport()->width());
        }
        QResizeEvent sameWidth(
            event->size(), QSize(event->size().width(), std::max(0, event->oldSize().height())));
        QPlainTextEdit::resizeEvent(&sameWidth);
    } else {
        QPlainTextEdit::resizeEvent(event);
    }
    layoutRuler();
    if (m_highlighter) {
        m_highlighter->applyVisible();
    }
}

void SQLTextView::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (m_highlighter) {
        m_highlighter->applyVisible();
    }
}

void SQLTextView::scrollContentsBy(int dx, int dy) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    if (m_highlighter) {
        m_highlighter->applyVisible();
    }
}

void SQLTextView::insertTypedText(const QString& text) {
    m_typing = true;
    QTextCursor cursor = textCursor();
    insertHolding(cursor, text);
    m_typing = false;
    // An edit through a copy of the cursor doesn't scroll as the control's own typing does.
    ensureCursorVisible();
}

void SQLTextView::inputMethodEvent(QInputMethodEvent* event) {
    finishLoading();
    m_typing = !event->commitString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    m_typing = false;
}

void SQLTextView::insertFromMimeData(const QMimeData* source) {
    // Before the text arrives: a wrapped long line is laid out as soon as it is inserted.
    if (source->hasText() && lineWrapMode() != QPlainTextEdit::NoWrap &&
        hasLongLine(source->text())) {
        applyWrapMode(false);
    }
    if (!source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // As pasted: the base class would make its carriage returns line breaks.
    QTextCursor cursor = textCursor();
    insertHolding(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* SQLTextView::createMimeDataFromSelection() const {
    // The text itself, not the stand-ins drawn for some of its characters.
    const TextRange range = selectedRange();
    auto* data = new QMimeData;
    data->setText(textBetween(range.lower, range.upper));
    return data;
}

void SQLTextView::closeCompletion() {
    if (m_completion) {
        m_completion->close();
    }
}

void SQLTextView::refreshCompletion() {
    // Its window's keys go here: the list's own panel may hold the focus for a moment.
    if (hasFocus() || window()->focusWidget() == this ||
        (m_completion && m_completion->isVisible())) {
        updateCompletion(false);
    }
}

void SQLTextView::focusOutEvent(QFocusEvent* event) {
    if (m_completion) {
        m_completion->close();
    }
    QPlainTextEdit::focusOutEvent(event);
}

bool SQLTextView::event(QEvent* event) {
    // Ctrl+K is the window's Command Palette, not the text control's delete to the end of
    // the line: with the editor focused the menu's key must still reach the window.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::DeleteEndOfLine)) {
        event->ignore();
        return false;
    }
    const bool handled = QPlainTextEdit::event(event);
    // The token colours belong to an appearance: a new palette colours the text again.
    if (event->type() == QEvent::PaletteChange && m_highlighter) {
        m_highlighter->applyVisible();
    }
    return handled;
}

void SQLTextView::keyPressEvent(QKeyEvent* event) {
    finishLoading();
    if (m_completion && m_completion->handleKey(event)) {
        return;
    }
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl+Space as in every Linux editor; Meta+Space is the Mac's Control-Space.
    if ((modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier) &&
        event->key() == Qt::Key_Space) {
        updateCompletion(true);
        return;
    }
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        if (m_completion) {
            m_completion->close();
        }
    }
    if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_Slash) {
        toggleLineComments();
        return;
    }
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (modifiers == Qt::NoModifier)) {
        insertNewlineWithIndent();
        return;
    }
    if (event->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
        const QTextCursor cursor = textCursor();
        if (cursor.hasSelection() &&
            textBetween(cursor.selectionStart(), cursor.selectionEnd()).contains(u'\n')) {
            indentSelectedLines();
        } else {
            insertTypedText(QString::fromUtf16(indentUnit));
        }
        return;
    }
    if (event->key() == Qt::Key_Backtab) {
        outdentSelectedLines();
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        m_typing = m_completion && m_completion->isVisible();
        QPlainTextEdit::keyPressEvent(event);
        m_typing = false;
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.front().isPrint() &&
        !(modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))) {
        insertTypedText(text);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SQLTextView::insertNewlineWithIndent() {
    const QTextCursor cursor = textCursor();
    const qsizetype caret = cursor.selectionStart();
    const qsizetype lineStart = cursor.block().position();
    const QString indent = leadingBlanks(textBetween(lineStart, caret));
    QTextCursor edit = textCursor();
    edit.beginEditBlock();
    edit.insertText(QStringLiteral("\n"));
    edit.endEditBlock();
    if (!indent.isEmpty()) {
        insertTypedText(indent);
    }
    ensureCursorVisible();
}

void SQLTextView::transformSelectedLines(
    const std::function<QStringList(const QStringList&)>& transform) {
    finishLoading();
    if (isReadOnly()) {
        return;
    }
    const TextRange selection = selectedRange();
    const QTextBlock first = document()->findBlock(static_cast<int>(selection.lower));
    QTextBlock last = document()->findBlock(static_cast<int>(selection.upper));
    // A selection ending at a line start does not take that line.
    if (selection.upper > selection.lower && last.position() == selection.upper && last != first) {
        last = last.previous();
    }
    const qsizetype start = first.position();
    qsizetype end = last.position() + last.length(); // includes the line feed, if any
    const bool endsWithLineFeed = end <= textLength();
    end = std::min(end, textLength());
    QString block = textBetween(start, end);
    QStringList lines = block.split(u'\n');
    if (endsWithLineFeed) {
        lines.removeLast();
    }
    QString result = transform(lines).join(u'\n');
    if (endsWithLineFeed) {
        result += u'\n';
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    insertHolding(cursor, result);
    const qsizetype selected = result.size() - (endsWithLineFeed ? 1 : 0);
    QTextCursor select(document());
    select.setPosition(static_cast<int>(start));
    select.setPosition(static_cast<int>(start + selected), QTextCursor::KeepAnchor);
    setTextCursor(select);
}

void SQLTextView::indentSelectedLines() {
    transformSelectedLines([](const QStringList& lines) {
        QStringList out;
        for (const QString& line : lines) {
            out << QString::fromUtf16(indentUnit) + line;
        }
        return out;
    });
}

void SQLTextView::outdentSelectedLines() {
    transformSelectedLines([](const QStringList& lines) {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("  "))) {
                out << line.mid(2);
            } else if (line.startsWith(u'\t') || line.startsWith(u' ')) {
                out << line.mid(1);
            } else {
                out << line;
            }
        }
        return out;
    });
}

void SQLTextView::toggleLineComments() {
    transformSelectedLines([](const QStringList& lines) {
        bool anyDecides = false;
        bool allCommented = true;
        for (const QString& line : lines) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty()) {
                continue;
            }
            anyDecides = true;
            allCommented = allCommented && trimmed.startsWith(QStringLiteral("--"));
        }
        const bool uncomment = anyDecides && allCommented;
        QStringList out;
        for (const QString& line : lines) {
            if (line.trimmed().isEmpty()) {
                out << line;
            } else if (uncomment) {
                const qsizetype at = line.indexOf(QStringLiteral("--"));
                qsizetype cut = 2;
                if (at + 2 < line.size() && line[at + 2] == u' ') {
                    cut = 3;
                }
                out << line.left(at) + line.mid(at + cut);
            } else {
                const QString blanks = leadingBlanks(line);
                out << blanks + QStringLiteral("-- ") + line.mid(blanks.size());
            }
        }
        return out;
    });
}

void SQLTextView::updateCompletion(bool explicitRequest) {
    finishLoading();
    if (!m_controller || !m_controller->completionProvider) {
        return;
    }
    const TextRange selection = selectedRange();
    if (selection.length() > 0) {
        completion().close();
        return;
    }
    const qsizetype caret = selection.lower;
    const CompletionWindow read = completionWindow(caret);
    if (read.insideLongToken) {
        completion().close(); // in a long string or comment, as the analysis would say
        return;
    }
    CompletionRequest request = CompletionAnalyzer::request(
        read.text, read.caret, analysisDialect(m_controller->dialect()));
    request.replacementRange.lower += read.shift;
    request.replacementRange.upper += read.shift;
    const bool afterDot = caret > 0 && characterAt(caret - 1) == u'.';
    if (request.context.isNone()) {
        completion().close();
        return;
    }
    QList<CompletionItem> items;
    if (explicitRequest) {
        items = m_controller->completionProvider(request);
    } else {
        if (!afterDot && request.prefix.isEmpty()) {
            completion().close();
            return;
        }
        if (!suggestsWhileTyping && !completion().isVisible()) {
            return;
        }
        items = m_controller->completionProvider(request);
        if (items.size() == 1 && items.front().insertText.toLower() == request.prefix.toLower()) {
            completion().close();
            return;
        }
    }
    QTextCursor at(document());
    at.setPosition(static_cast<int>(request.replacementRange.lower));
    const QRect local = cursorRect(at);
    const QRect caretRect(viewport()->mapToGlobal(local.topLeft()), local.size());
    completion().show(items, request, caretRect, window());
}

SQLTextView::CompletionWindow SQLTextView::completionWindow(qsizetype caret) const {
    // The caret's statement around it: from its start when that is near, and to its end or
    // a few kilobytes past the caret. A quote left open near the top of a long script makes
    // the statement run to the text's end: 10 MB copied and lexed on every key.
    const SQLSyntaxHighlighter& marks = *m_highlighter;
    const qsizetype length = textLength();
    const qsizetype start = marks.statementStart(caret);
    const qsizetype to =
        std::min(std::max(caret, marks.statementEnd(caret, length)), caret + completionReach);
    CompletionWindow window;
    if (caret - start <= completionReach) {
        window.text = textBetween(start, to);
        window.caret = caret - start;
        window.shift = start;
        return window;
    }
    // A longer statement: its head, where its tables are named, then the caret's part from a
    // place the split found to begin lexing, as if the middle weren't there.
    const SQLSyntaxHighlighter::LexStart from = marks.lexStart(caret);
    if (from.inside && CompletionAnalyzer::offersNothingInside(from.inside->kind)) {
        window.insideLongToken = true;
        return window;
    }
    qsizetype tail = from.at;
    if (caret - tail > completionReach || tail <= start) {
        // Nothing known near: from the start of a line within reach (a guess at what is open
        // there), or inside a line too long for that.
        const qsizetype earliest = std::max(start, caret - completionReach);
        tail = document()->findBlock(static_cast<int>(earliest)).position();
        if (caret - tail > 2 * completionReach) {
            tail = earliest;
        }
        tail = std::clamp(tail, start, caret);
    }
    QString text;
    if (const auto head = marks.resumeBefore(start + completionReach / 2, start + 1);
        head && *head < tail) {
        text = textBetween(start, *head);
        text += u'\n';
    }
    window.shift = tail - text.size();
    window.caret = caret - window.shift;
    text += textBetween(tail, to);
    window.text = std::move(text);
    return window;
}

void SQLTextView::acceptCompletion(const CompletionItem& item, const CompletionRequest& request) {
    finishLoading();
    if (isReadOnly()) {
        return;
    }
    const qsizetype length = textLength();
    const qsizetype from = std::clamp<qsizetype>(request.replacementRange.lower, 0, length);
    const qsizetype to = std::clamp<qsizetype>(request.replacementRange.upper, from, length);
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(from));
    cursor.setPosition(static_cast<int>(to), QTextCursor::KeepAnchor);
    insertHolding(cursor, item.insertText);
    const qsizetype caret =
        std::clamp<qsizetype>(from + item.insertText.size() + item.caretOffset, 0, textLength());
    QTextCursor place(document());
    place.setPosition(static_cast<int>(caret));
    setTextCursor(place);
    if (m_controller && m_controller->onCompletionAccepted) {
        m_controller->onCompletionAccepted(item);
    }
}

void SQLTextView::setSurfaceText(const QString& text) {
    setSurfaceText(text, nullptr);
}

void SQLTextView::setHeldText(const QString& text) {
    if (!holdsHeldUnit(text)) {
        setPlainText(text);
        return;
    }
    setPlainText(QString());
    QTextCursor cursor(document());
    document()->setUndoRedoEnabled(false);
    insertHolding(cursor, text);
    document()->setUndoRedoEnabled(true);
    // Where setPlainText leaves the caret.
    setTextCursor(QTextCursor(document()));
}

void SQLTextView::setSurfaceText(const QString& text, LongLineHandOff handOff) {
    cancelLoad(); // a newer text: whatever the build still makes is dropped
    // A large text is read on a worker as it loads: reading 10 MB here held the window.
    const bool longLine = hasLongLineAtOnce(text);
    if (!longLine && text.size() > backgroundLoadLimit) {
        startLoad(text, std::move(handOff));
        return;
    }
    // Before the text arrives: a one-line document is laid out as soon as it is set.
    applyWrapMode(wrapsLines && !longLine);
    m_directWrite = true;
    setHeldText(text); // also clears the undo history: not an undoable edit
    m_directWrite = false;
    m_pieces = PieceText(text);
    if (longLine) {
        keepLongLinesShaped();
    }
}

QString SQLTextView::surfaceText() const {
    g_wholeTextReads.fetch_add(1, std::memory_order_relaxed);
    if (!m_load) {
        m_pieces.collapse();
        return m_pieces.toString();
    }
    constexpr int text = int(TextLoad::Stage::text);
    const QFuture<std::shared_ptr<const TextLoad>> built = m_load->watcher->future();
    if (built.isResultReadyAt(text)) {
        return built.resultAt(text)->text;
    }
    // Waiting for the worker took the pool task that had not begun yet and ran its whole
    // build here (a 10 MB file's tab saved its draft so: 97 ms of this thread's time).
    return m_load->text;
}

QString SQLTextView::surfaceTextBetween(qsizetype from, qsizetype to) const {
    // While a large text loads, the document holds only its preview.
    return m_load ? SQLEditorSurface::surfaceTextBetween(from, to) : textBetween(from, to);
}

qsizetype SQLTextView::surfaceLineStart(qsizetype offset) const {
    if (m_load) {
        return SQLEditorSurface::surfaceLineStart(offset);
    }
    return document()
        ->findBlock(static_cast<int>(std::clamp<qsizetype>(offset, 0, textLength())))
        .position();
}

TextRange SQLTextView::surfaceSelection() const {
    const TextRange shown = selectedRange();
    return m_load && shown == m_load->previewSelection ? m_load->selection : shown;
}

void SQLTextView::setInitialSelection(TextRange range) {
    const qsizetype length = m_load ? m_load->text.size() : textLength();
    const qsizetype start = std::clamp<qsizetype>(range.lower, 0, length);
    const qsizetype end = std::clamp<qsizetype>(range.upper, start, length);
    TextRange shown{start, end};
    if (m_load) {
        m_load->selection = shown;
        shown = {std::min(start, textLength()), std::min(end, textLength())};
        m_load->previewSelection = shown;
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(shown.lower));
    cursor.setPosition(static_cast<int>(shown.upper), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void SQLTextView::startLoad(const QString& text, LongLineHandOff handOff) {
    applyWrapMode(wrapsLines);
    auto load = std::make_unique<PendingLoad>();
    load->text = text;
    load->handOff = std::move(handOff);
    load->dialect = m_controller ? m_controller->dialect() : SQLDialect::postgres;
    load->readOnly = isReadOnly();
    load->cancelled = std::make_shared<std::atomic_bool>(false);
    // The first lines, whole, a screenful or so; at least the first, no long line (as
    // hasLongLineAtOnce read), so
    // a line feed comes within longLineLimit + 1 units. The part ends before a line feed, and
    // before a carriage return that pairs with it.
    qsizetype cut = text.lastIndexOf(u'\n', firstPartSize - 1);
    if (cut < 0) {
        cut = text.indexOf(u'\n');
    }
    if (cut > 0 && text[cut - 1] == u'\r') {
        --cut;
    }
    m_directWrite = true;
    setHeldText(text.left(cut));
    m_directWrite = false;
    m_pieces = PieceText(text);
    load->inserted = cut;
    load->lineLength = cut > 0 ? cut - (text.lastIndexOf(u'\n', cut - 1) + 1) : 0;
    setReadOnly(true);
    // Not undoable, as setPlainText; nor are the slices kept for undo meanwhile.
    document()->setUndoRedoEnabled(false);
    // Until the worker has counted the lines, as many as the part shown has for its length:
    // the ruler's width is right at once but for a text whose lines differ a lot.
    m_ruler->setPendingLines(
        cut > 0 ? qsizetype(double(document()->blockCount()) * double(text.size()) / double(cut))
                : 1);
    auto* watcher = new QFutureWatcher<std::shared_ptr<const TextLoad>>(this);
    load->watcher = watcher;
    m_load = std::move(load);
    using Watcher = QFutureWatcher<std::shared_ptr<const TextLoad>>;
    // A load cancelled or finished by waiting has left already.
    connect(watcher, &Watcher::resultReadyAt, this, [this, watcher](int index) {
        if (!m_load || m_load->watcher != watcher) {
            return;
        }
        if (index == int(TextLoad::Stage::text)) {
            m_pieces = PieceText(m_load->built(TextLoad::Stage::text)->text);
        } else if (index == int(TextLoad::Stage::scan)) {
            takeScan();
        }
    });
    connect(watcher, &Watcher::finished, this, [this, watcher] {
        if (!m_load || m_load->watcher != watcher) {
            return;
        }
        takeScan();
        if (!m_load) {
            return; // handed off
        }
        m_load->done = true;
        if (m_load->inserted == m_load->text.size()) {
            completeLoad();
        }
    });
    watcher->setFuture(
        QtConcurrent::run(&TextLoad::build, text, m_load->dialect, m_load->cancelled));
    m_loadStep.start();
}

void SQLTextView::takeScan() {
    if (!m_load || m_load->scanned) {
        return;
    }
    const std::shared_ptr<const TextLoad> scan = m_load->built(TextLoad::Stage::scan);
    m_load->scanned = true;
    m_ruler->setPendingLines(scan->lines);
    if (scan->longLine) {
        foundLongLine();
    }
}

void SQLTextView::foundLongLine() {
    if (!m_load || m_load->longLine) {
        return;
    }
    m_load->longLine = true;
    if (m_load->handOff) {
        const LongLineHandOff handOff = std::move(m_load->handOff);
        const QString text = m_load->text;
        const TextRange selection = surfaceSelection();
        cancelLoad();
        setReadOnly(true); // nothing goes into the part shown any more
        handOff(text, selection);
        return;
    }
    // Nobody shows it read-only: the rest goes in at once, unwrapped, as a text set directly.
    applyWrapMode(false);
    finishLoading();
    keepLongLinesShaped();
}

void SQLTextView::loadSlices(qint64 budgetNanos) {
    if (!m_load) {
        m_loadStep.stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const QString& text = m_load->text;
    const TextRange shown = selectedRange();
    const qsizetype endBefore = textLength();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    QTextCursor end(document());
    bool longLine = false;
    m_loadWrite = true;
    while (m_load->inserted < text.size() &&
           (budgetNanos < 0 || clock.nsecsElapsed() < budgetNanos)) {
        const qsizetype from = m_load->inserted;
        qsizetype to = std::min(text.size(), from + loadSliceSize);
        if (to < text.size()) {
            // A slice ends after a line feed: a "\r\n" cut in two would make two lines.
            const qsizetype feed = text.lastIndexOf(u'\n', to - 1);
            if (feed >= from) {
                to = feed + 1;
            } else if (text[to - 1] == u'\r' || text[to - 1].isHighSurrogate()) {
                --to; // no line feed in a slice: lines of lone carriage returns
            }
        }
        const QStringView slice = QStringView(text).sliced(from, to - from);
        // A long line never goes in wrapped: its layout alone would hold the window.
        if (!m_load->longLine && continuesIntoLongLine(slice, m_load->lineLength, longLineLimit)) {
            longLine = true;
            break;
        }
        end.movePosition(QTextCursor::End);
        const qsizetype at = textLength();
        {
            // The layout would ask for a repaint of the whole view after every slice; what is
            // in sight does not change.
            const QSignalBlocker quiet(layout);
            insertHolding(end, slice);
        }
        // The slice is in hand: reading it back out of the document cost a sixth of a big
        // load's main-thread time. Where the document made something else of it (a carriage
        // return is a line break there, "\r\n" one unit), it is read back after all.
        if (textLength() - at == slice.size() && !needsReadBack(slice)) {
            m_ruler->textEdited(at, 0, slice);
        } else {
            m_ruler->textEdited(at, 0, textLength() - at);
        }
        m_load->inserted = to;
    }
    if (selectedRange() != shown) {
        // A caret at the end moves with what is appended there.
        QTextCursor cursor(document());
        cursor.setPosition(static_cast<int>(shown.lower));
        cursor.setPosition(static_cast<int>(shown.upper), QTextCursor::KeepAnchor);
        const int scrolled = verticalScrollBar()->value();
        setTextCursor(cursor);
        verticalScrollBar()->setValue(scrolled);
    }
    m_loadWrite = false;
    // What the held signals would have done: the scroll bar's range, and the new lines when
    // the end is in sight. The range follows a few times a second, not every turn: each
    // change repaints the scroll bar and what lies under it, hundreds of times in a big load.
    const bool whole = m_load->inserted == text.size();
    if (whole || !m_load->resized.isValid() || m_load->resized.hasExpired(loadResizeInterval)) {
        emit layout->documentSizeChanged(layout->documentSize());
        m_load->resized.start();
    }
    if (visibleCharacterRange(0).upper >= endBefore) {
        viewport()->update();
    }
    if (longLine) {
        foundLongLine();
        return;
    }
    if (whole) {
        m_loadStep.stop();
        if (m_load->done) {
            completeLoad();
        }
    }
}

void SQLTextView::cancelLoad() {
    if (!m_load) {
        return;
    }
    const std::unique_ptr<PendingLoad> load = std::move(m_load);
    m_loadStep.stop();
    load->cancelled->store(true);
    load->watcher->disconnect(this);
    load->watcher->deleteLater(); // a split still running is dropped
    document()->setUndoRedoEnabled(true);
    setReadOnly(load->readOnly);
    m_ruler->setPendingLines(0);
}

void SQLTextView::finishLoading() {
    if (!m_load) {
        return;
    }
    // The scan first: a long line decides where the rest goes.
    takeScan();
    if (!m_load) {
        return; // handed off
    }
    loadSlices(-1);
    if (!m_load) {
        return; // whole and split already
    }
    m_load->watcher->waitForFinished();
    m_load->done = true;
    completeLoad();
}

void SQLTextView::completeLoad() {
    const std::unique_ptr<PendingLoad> load = std::move(m_load);
    m_loadStep.stop();
    load->watcher->disconnect(this);
    load->watcher->deleteLater();
    m_pieces = PieceText(load->built(TextLoad::Stage::text)->text);
    document()->setUndoRedoEnabled(true);
    setReadOnly(load->readOnly);
    m_ruler->setPendingLines(0);
    // A selection made in the part shown is kept; otherwise the one for the whole text.
    const TextRange shown = selectedRange();
    const TextRange selection = shown == load->previewSelection ? load->selection : shown;
    if (selection != shown) {
        const int scrolled = verticalScrollBar()->value();
        QTextCursor cursor(document());
        cursor.setPosition(static_cast<int>(std::min(selection.lower, textLength())));
        cursor.setPosition(static_cast<int>(std::min(selection.upper, textLength())),
                           QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        verticalScrollBar()->setValue(scrolled);
    }
    if (m_controller) {
        m_controller->storeSelection(selectedRange());
    }
    // Split for a dialect since changed, the statements are split again; a text with a long
    // line was not split.
    const QFuture<std::shared_ptr<const TextLoad>> built = load->watcher->future();
    constexpr int split = int(TextLoad::Stage::split);
    if (built.resultCount() > split &&
        (!m_controller || m_controller->dialect() == load->dialect)) {
        highlighter().rehighlight(built.resultAt(split)->statementRanges);
    } else {
        highlighter().rehighlight();
    }
    m_ruler->refresh();
    emit loaded();
}

void SQLTextView::keepLongLinesShaped() {
    // A layout drops its shaped glyphs once laid out, so every paint would shape a long line
    // anew; its glyphs are kept instead.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (isLongLine(block) && !block.layout()->cacheEnabled()) {
            block.layout()->setCacheEnabled(true);
        }
    }
}

void SQLTextView::selectAndReveal(TextRange range) {
    finishLoading();
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(range.lower));
    cursor.setPosition(static_cast<int>(range.upper), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    focusSurface();
}

void SQLTextView::focusSurface() {
    setFocus(Qt::OtherFocusReason);
}

bool SQLTextView::replaceAsEdit(TextRange range, const QString& text) {
    finishLoading();
    if (isReadOnly()) {
        return false; // the view refuses changes
    }
    if (lineWrapMode() != QPlainTextEdit::NoWrap && hasLongLine(text)) {
        applyWrapMode(false);
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(range.lower));
    cursor.setPosition(static_cast<int>(range.upper), QTextCursor::KeepAnchor);
    insertHolding(cursor, text);
    return true;
}

void SQLTextView::revealOffset(qsizetype offset) {
    const QTextBlock block = document()->findBlock(static_cast<int>(offset));
    const QRectF r = blockRect(block);
    if (r.top() >= 0 && r.bottom() <= viewport()->height()) {
        return;
    }
    // The scroll bar counts lines here; put the block about a third down.
    const int lines = std::max(1, viewport()->height() / std::max(1, fontMetrics().height()));
    verticalScrollBar()->setValue(std::max(0, block.blockNumber() - lines / 3));
}

void SQLTextView::setErrorMark(std::optional<TextRange> range) {
    finishLoading();
    highlighter().setErrorRange(range);
    highlighter().applyVisible();
    if (range) {
        revealOffset(range->lower);
        highlighter().applyVisible();
    }
}

std::optional<TextRange> SQLTextView::currentStatementRange() const {
    finishLoadingForRead();
    return m_highlighter ? m_highlighter->statementRange() : std::nullopt;
}

void SQLTextView::rehighlight() {
    // Asked for when the dialect changed: the name follows it.
    setController(m_controller);
    highlighter().rehighlight();
}

void SQLTextView::placeholderChanged() {
    setPlaceholderText(m_controller ? m_controller->placeholder().value_or(QString()) : QString());
}

} // namespace velto
