/*
 * Shows HTML as selectable, read-only text, painted directly from a QTextDocument. The document
 * holds one layout at a time, so size queries, painting and hit testing go through layOut(), which
 * works only when the width differs from the last one. Heights and the minimum width are cached
 * until forgetSizes() drops them on a change of text, font, style or margins. Mouse, keyboard and
 * menu actions change a copy of m_cursor and pass it to setCursor(), which restarts the caret and
 * repaints. Wrapping instances share the last width used, as a first guess for new text.
 */
#include "Velto/assistant/SegmentText.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QtMath>

namespace velto {

namespace {

// Read as a label is: static text whose name is what it shows.
class AccessibleProse final : public QAccessibleWidget {
public:
    explicit AccessibleProse(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText) {}

    // An accessible name set on the widget wins; otherwise the document's text is read at the
    // moment of the request, so it follows setText() with nothing to keep in step.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? static_cast<SegmentText*>(widget())->plainText() : name;
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt calls this with a class name for objects of many kinds. A null result lets it go on to other
// factories, and the match on the name is what makes the cast to SegmentText in AccessibleProse
// valid.
QAccessibleInterface* accessibleProse(const QString& key, QObject* object) {
    if (key == QLatin1String("velto::SegmentText") && object && object->isWidgetType()) {
        return new AccessibleProse(static_cast<QWidget*>(object));
    }
    return nullptr;
}

} // namespace

SegmentText::SegmentText(Wrap wrap, QWidget* parent)
    : QWidget(parent), m_wrap(wrap), m_document(new QTextDocument(this)) {
    // A function-local static, so the factory is installed once per process, when the first
    // instance is made.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleProse);
        return true;
    }();
    (void)installed;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label);
    // Only wrapped text trades width for height; unwrapped text has one natural size, so layouts
    // need not ask it.
    policy.setHeightForWidth(wrap == Wrap::words);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    m_document->setUndoRedoEnabled(false);
    m_document->setDefaultFont(font());
    // As a label sets its document: left and centred, wrapped at words or not at all, no frame
    // margin.
    QTextOption option = m_document->defaultTextOption();
    const bool words = wrap == Wrap::words;
    option.setAlignment(QFlag(int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextExpandTabs |
                              (words ? Qt::TextWordWrap : 0)));
    option.setWrapMode(words ? QTextOption::WordWrap : QTextOption::ManualWrap);
    m_document->setDefaultTextOption(option);
    m_cursor = QTextCursor(m_document);
}

SegmentText::~SegmentText() = default;

void SegmentText::setText(const QString& html) {
    // Equal HTML returns before anything is touched, which keeps the selection, the layout and the
    // cached sizes.
    if (html == m_html) {
        return;
    }
    m_html = html;
    // Laid out at once at the width the last prose was shown at, which is most likely this
    // one's too: setting the text lays the document out, and at no width that layout would
    // be thrown away.
    forgetSizes();
    // A text width of -1 means no limit. s_lastWidth also starts at -1, so the first wrapping text
    // is laid out on unbroken lines until a real width is asked for.
    const int width = m_wrap == Wrap::words ? s_lastWidth : -1;
    m_document->setTextWidth(width);
    m_document->setHtml(html);
    m_document->setUndoRedoEnabled(false);
    // setHtml() builds the content anew, and the root frame gets the document's default margin
    // back, so it is cleared after each call. Otherwise the text would sit inset and the measured
    // height would include that margin.
    QTextFrameFormat frame = m_document->rootFrame()->frameFormat();
    frame.setMargin(0);
    m_document->rootFrame()->setFrameFormat(frame);
    // Keep each line's shaped glyphs: without it a layout drops them at its end and every
    // paint shapes the text anew.
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        block.layout()->setCacheEnabled(true);
    }
    // The old cursor's position and anchor belonged to the replaced text, so the selection is
    // dropped with it.
    m_cursor = QTextCursor(m_document);
    // Records the layout made above, so that a first layOut() at the same width has nothing to do.
    // It has to follow forgetSizes(), which resets this field.
    m_laidOutWidth = width;
    updateGeometry();
    update();
}

QString SegmentText::plainText() const {
    return m_document->toPlainText();
}

QString SegmentText::selectedText() const {
    return m_cursor.selectedText();
}

// Must run whenever something other than the width changes the layout: layOut() compares widths
// only and would otherwise keep a stale one. A minimum width of -1 means not yet measured.
void SegmentText::forgetSizes() {
    m_laidOutWidth = kUnset;
    m_heights.clear();
    m_minimumWidth = -1;
}

int SegmentText::s_lastWidth = -1;

// Const, yet it changes the shared layout: a heightForWidth() query for a trial width leaves the
// document laid out at that width. Code that needs the lines as shown, such as textRect() and the
// cursor keys, therefore calls this again with the width of the contents first.
void SegmentText::layOut(int width) const {
    if (m_wrap == Wrap::none) {
        width = -1; // its natural width: code is never wrapped
    }
    if (m_laidOutWidth != width) {
        m_document->setTextWidth(width);
        m_laidOutWidth = width;
        m_minimumWidth = -1;
    }
    if (m_wrap == Wrap::words) {
        s_lastWidth = width;
    }
}

int SegmentText::heightForWidth(int width) const {
    if (m_wrap == Wrap::none) {
        return QWidget::heightForWidth(width);
    }
    // Raised to the widget's set minimum before the lookup, so with a minimum of 100 the widths 60
    // and 100 share one cache entry.
    width = std::max(width, minimumWidth());
    if (const auto it = m_heights.constFind(width); it != m_heights.cend()) {
        return *it;
    }
    // Resizing can ask for a new width at each step, so the cache is bounded: once it holds 17
    // heights it is emptied before the next is added.
    if (m_heights.size() > 16) {
        m_heights.clear();
    }
    const QMargins margins = contentsMargins();
    layOut(std::max(width - margins.left() - margins.right(), 0));
    // The width passed in includes the margins, the document's does not. With margins of 5 on each
    // side, a width of 300 is laid out at 290, and a document height of 41.2 is rounded up to 42
    // and gives 52; rounding down could cut off the last line.
    const int height = qCeil(m_document->size().height()) + margins.top() + margins.bottom();
    m_heights.insert(width, height);
    return std::max(height, minimumHeight());
}

QSize SegmentText::minimumSizeHint() const {
    if (m_wrap == Wrap::none) {
        return sizeHint();
    }
    if (m_laidOutWidth == kUnset) {
        // Any layout will do for finding the widest word, so the present width is used where there
        // is one, as that layout can be reused.
        layOut(width() > 0 ? contentsRect().width() : 0);
    }
    if (m_minimumWidth < 0) {
        // Narrowest: the widest word, as a label's minimum is. Each line's layout knows it
        // once laid out at any width.
        qreal widest = 0;
        for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
            widest = std::max(widest, block.layout()->minimumWidth());
        }
        const QMargins margins = contentsMargins();
        m_minimumWidth = qCeil(widest) + margins.left() + margins.right();
    }
    // The height is a lower bound of one line; the height the text really needs comes from
    // heightForWidth().
    return {m_minimumWidth, fontMetrics().lineSpacing()};
}

QSize SegmentText::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    if (m_wrap == Wrap::none) {
        layOut(-1);
        const QSizeF size = m_document->size();
        return QSize(qCeil(size.width()), qCeil(size.height())) + extra;
    }
    // At the width it is laid out at, which is the one it shows (a widget not yet placed has
    // a width it never shows).
    if (m_laidOutWidth < 0) {
        // A negative width is no real one. Without a shared width to borrow, 0 is used, and the
        // line below then raises the hint to the widest word.
        layOut(s_lastWidth >= 0 ? s_lastWidth : 0);
    }
    // For example, a layout at 290 with margins of 5 and 5 gives 300, but a minimum of 320 wins,
    // and the height is then measured at 320.
    const int width = std::max(m_laidOutWidth + extra.width(), minimumSizeHint().width());
    return {width, heightForWidth(width)};
}

void SegmentText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // The document has its own default font and does not follow the widget's, so it is passed
        // on before the sizes are dropped.
        m_document->setDefaultFont(font());
        forgetSizes();
        updateGeometry();
    } else if (event->type() == QEvent::ContentsRectChange ||
               event->type() == QEvent::StyleChange) {
        // Margins are part of the cached heights and the minimum width, so both are stale here
        // even though the text is the same.
        forgetSizes();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void SegmentText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws in the palette's Text colour, while a widget may be given another
    // foreground role; its colour is copied over. A disabled widget keeps the palette's own
    // disabled colour.
    if (foregroundRole() != QPalette::Text && isEnabled()) {
        context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
    }
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    if (m_cursor.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_cursor;
        selection.format.setBackground(context.palette.brush(group, QPalette::Highlight));
        selection.format.setForeground(context.palette.brush(group, QPalette::HighlightedText));
        context.selections.append(selection);
    }
    if (m_caretOn && hasFocus()) {
        // The context's cursor position is -1 by default, which draws no caret.
        context.cursorPosition = m_cursor.position();
    }
    // textRect() also restores the layout for the shown width, so it must come before the draw.
    const QRect text = textRect();
    painter.translate(text.topLeft());
    // The painter now has its origin at the text's corner, so the dirty rectangle is shifted by
    // the same amount. The painter's clip limits the pixels, and the context's clip lets the
    // layout skip blocks outside it.
    const QRectF clip = QRectF(event->rect()).translated(-text.topLeft());
    painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(text.size())) & clip);
    context.clip = clip;
    m_document->documentLayout()->draw(&painter, context);
}

QRect SegmentText::textRect() const {
    // Centred in the height as a label centres its text, on whole pixels as it does.
    const QRect area = contentsRect();
    layOut(area.width());
    // In an area 100 high, a document 60 high starts 20 down. One taller than the area starts at
    // 0, so its beginning stays visible.
    const qreal top = std::max((area.height() - m_document->size().height()) / 2, qreal(0));
    return QRectF(area.x(), area.y() + top, area.width(), area.height()).toAlignedRect();
}

// Takes a point in widget coordinates. The fuzzy hit gives the nearest position for a click beside
// or below a line, where an exact one would give -1.
int SegmentText::positionAt(const QPoint& point) const {
    return m_document->documentLayout()->hitTest(QPointF(point - textRect().topLeft()),
                                                 Qt::FuzzyHit);
}

void SegmentText::setCursor(const QTextCursor& cursor) {
    m_cursor = cursor;
    restartCaret();
    update();
}

// Shows the caret at once, so it stays visible while it is being moved. The flash time is a full
// on and off cycle: 1000 ms toggles it every 500. With a flash time of 0 no timer runs and the
// caret stays on steadily.
void SegmentText::restartCaret() {
    m_caretOn = hasFocus();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        m_caret.start(flash / 2, this);
    } else {
        m_caret.stop();
    }
}

void SegmentText::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_caret.timerId()) {
        m_caretOn = !m_caretOn;
        update();
        return;
    }
    QWidget::timerEvent(event);
}

// Other buttons are ignored, so the event passes to the parent and a right click leaves the
// selection as it is for the context menu.
void SegmentText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int position = positionAt(event->position().toPoint());
    QTextCursor cursor = m_cursor;
    if (position >= 0) {
        // Shift keeps the anchor, so the click extends the selection from where it began; a plain
        // click collapses it to the new position.
        cursor.setPosition(position, event->modifiers() & Qt::ShiftModifier
                                         ? QTextCursor::KeepAnchor
                                         : QTextCursor::MoveAnchor);
    }
    m_selecting = true;
    setCursor(cursor);
}

void SegmentText::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const int position = positionAt(event->position().toPoint());
    // Moves within the same character are skipped, which saves a repaint and a caret restart for
    // each of them.
    if (position >= 0 && position != m_cursor.position()) {
        QTextCursor cursor = m_cursor;
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        setCursor(cursor);
    }
}

void SegmentText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_selecting = false;
    // Only platforms with a separate selection clipboard, such as X11, get the text here; the
    // ordinary clipboard is left to copy().
    if (m_cursor.hasSelection() && QGuiApplication::clipboard()->supportsSelection()) {
        QGuiApplication::clipboard()->setText(m_cursor.selection().toPlainText(),
                                              QClipboard::Selection);
    }
}

// Qt sends this in place of the second press, after the first release has cleared m_selecting, so
// moving the mouse now does not alter the word selected. The release that follows offers the word
// to the selection clipboard.
void SegmentText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int position = positionAt(event->position().toPoint());
    if (position < 0) {
        return;
    }
    QTextCursor cursor = m_cursor;
    cursor.setPosition(position);
    cursor.select(QTextCursor::WordUnderCursor);
    setCursor(cursor);
}

void SegmentText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        QTextCursor cursor = m_cursor;
        cursor.select(QTextCursor::Document);
        setCursor(cursor);
        return;
    }
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        QTextCursor::MoveOperation operation;
    };
    // Each row pairs the platform's key for moving with the one for selecting, and both use the
    // same cursor operation. Which of the two matched decides only whether the anchor stays.
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, QTextCursor::Right},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, QTextCursor::Left},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         QTextCursor::PreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         QTextCursor::StartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         QTextCursor::Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const Move& move : moves) {
        const bool select = event->matches(move.select);
        if (select || event->matches(move.move)) {
            layOut(contentsRect().width()); // lines are the laid-out ones
            QTextCursor cursor = m_cursor;
            cursor.movePosition(move.operation,
                                select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            setCursor(cursor);
            return;
        }
    }
    // Keys not handled above pass on to the parent widget.
    event->ignore();
}

void SegmentText::copy() const {
    if (!m_cursor.hasSelection()) {
        return;
    }
    // As a label's selection copies: its plain text and its rich text.
    const QTextDocumentFragment fragment = m_cursor.selection();
    auto* data = new QMimeData;
    data->setText(fragment.toPlainText());
    data->setHtml(fragment.toHtml());
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void SegmentText::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this call and deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(QIcon::fromTheme(QStringLiteral("edit-copy")),
                                          tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(m_cursor.hasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(QIcon::fromTheme(QStringLiteral("edit-select-all")),
                                   tr("Select All"), this, [this] {
                                       QTextCursor cursor = m_cursor;
                                       cursor.select(QTextCursor::Document);
                                       setCursor(cursor);
                                   });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_document->isEmpty());
    event->accept();
    menu->popup(event->globalPos());
}

void SegmentText::focusInEvent(QFocusEvent* event) {
    restartCaret();
    update();
    QWidget::focusInEvent(event);
}

// The selection survives when the window is deactivated or a popup opens, so the context menu's
// Copy still has something to act on. Any other loss of focus, such as a click into another widget
// that takes it, clears the selection but keeps the cursor's position.
void SegmentText::focusOutEvent(QFocusEvent* event) {
    m_caret.stop();
    m_caretOn = false;
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        m_cursor.hasSelection()) {
        m_cursor.clearSelection();
    }
    update();
    QWidget::focusOutEvent(event);
}

} // namespace velto
