/*
 * Shows a controller's text in one of two child views, editable or read-only under a message bar,
 * and swaps them as the text demands. The constructor reads text and selection from the controller
 * and picks the view; showEditable and showReadOnly each set up their own view, attach it to the
 * controller and retire the other. A long line found during loading leads to showReadOnly, while
 * the button or a text that fits leads back to showEditable. On destruction, text and selection
 * return to the controller through detachView.
 */
#include "VeltoUI/editor/SQLEditor.h"

#include "VeltoUI/editor/LineNumberRuler.h"
#include "VeltoUI/editor/LongTextView.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace velto {
namespace {

QFont editorFont(qreal size) {
    return Typography::monospaced(size);
}

// A view that gave way to the other kind: it may be the one whose call is running now.
void retire(QWidget* view) {
    // Hiding takes the view out of the layout at once; the deletion waits until control is back in
    // the event loop.
    view->hide();
    view->deleteLater();
}

} // namespace

SQLEditor::SQLEditor(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
                     bool suggestsWhileTyping, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_fontSize(fontSize), m_wrapsLines(wrapsLines),
      m_suggestsWhileTyping(suggestsWhileTyping) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Read first: setting the text reports the view's fresh selection to the controller.
    const QString text = controller ? controller->initialText() : QString();
    const TextRange stored = controller ? controller->storedSelection() : TextRange{};
    if (LongTextView::isNeededFor(text)) {
        showReadOnly(text, stored);
    } else {
        showEditable(text, stored, true);
    }
}

SQLEditor::~SQLEditor() {
    // The views go with QWidget's destructor, after this one: what they signal then must
    // not reach a half-destroyed editor.
    if (m_textView) {
        disconnect(m_textView, nullptr, this, nullptr);
    }
    // The QPointer is null when the controller was destroyed first, and then nothing is stored.
    // Detaching comes before setController(nullptr) because detachView still reads text and
    // selection from the view.
    if (m_controller) {
        if (m_textView) {
            m_controller->detachView(m_textView);
        }
        if (m_longView) {
            m_controller->detachView(m_longView);
        }
    }
    if (m_textView) {
        m_textView->setController(nullptr);
    }
    if (m_longView) {
        m_longView->setController(nullptr);
    }
}

// Builds a new SQLTextView each time, fills it, and only then retires a read-only view. The caller
// reads text and selection out of the old view beforehand.
void SQLEditor::showEditable(const QString& text, TextRange selection, bool readOnlyIfLong) {
    auto* view = new SQLTextView(this);
    layout()->addWidget(view);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(editorFont(m_fontSize));
    view->document()->setDocumentMargin(6);
    view->setController(m_controller);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->wrapsLines = m_wrapsLines;
    if (m_controller) {
        // Attach before the text arrives, so the first colouring reads the dialect.
        SQLTextView::LongLineHandOff handOff;
        if (readOnlyIfLong) {
            // A long line that only the text's load comes upon.
            handOff = [this](const QString& whole, TextRange at) { showReadOnly(whole, at); };
        }
        view->setSurfaceText(text, std::move(handOff));
        // The offsets refer to the text, so it has to be in place. Attaching comes after both:
        // until then the controller's text() still answers from the earlier view or the stored
        // copy.
        view->setInitialSelection(selection);
        m_controller->attachView(view);
        view->placeholderChanged();
    }
    view->suggestsWhileTyping = m_suggestsWhileTyping;
    // Set before applyWrapping, which reaches the view only through this member.
    m_textView = view;
    // updateRequest comes for scrolling as well as for edits, so one connection covers both.
    connect(view, &QPlainTextEdit::updateRequest, this, &SQLEditor::shownTextChanged);
    applyWrapping(m_wrapsLines);
    view->highlighter().rehighlight();
    if (m_longView) {
        m_longView->setController(nullptr);
        retire(m_longView);
        // The button whose click may have led here is a child of this bar, so the bar must outlive
        // the signal. Message and button go with it, hence all the pointers are cleared and a
        // later showReadOnly builds the bar anew.
        retire(m_longBar);
        m_longView = nullptr;
        m_longBar = nullptr;
        m_longMessage = nullptr;
        m_editAnyway = nullptr;
    }
    emit shownTextChanged();
}

// Builds the bar and the long view only when there are none; otherwise it refills the existing
// ones with the new text, selection and message.
void SQLEditor::showReadOnly(const QString& text, TextRange selection) {
    bool focused = false;
    if (m_textView) {
        // Asked before the view is retired, since hiding a widget takes its focus away.
        focused = m_textView->hasFocus();
        m_textView->setController(nullptr);
        retire(m_textView);
        m_textView = nullptr;
    }
    if (!m_longView) {
        m_longBar = new QWidget(this);
        m_longBar->setObjectName(QStringLiteral("longTextBar"));
        m_longBar->setAutoFillBackground(true);
        m_longBar->setBackgroundRole(QPalette::AlternateBase);
        auto* bar = new QHBoxLayout(m_longBar);
        bar->setContentsMargins(10, 6, 10, 6);
        bar->setSpacing(10);
        m_longMessage = new QLabel(m_longBar);
        m_longMessage->setWordWrap(true);
        bar->addWidget(m_longMessage, 1);
        m_editAnyway = new QPushButton(QStringLiteral("Edit Anyway"), m_longBar);
        m_editAnyway->setToolTip(QStringLiteral(
            "Opens the text for editing. With a text this long that can take several seconds, "
            "and typing in it may lag."));
        connect(m_editAnyway, &QPushButton::clicked, this, &SQLEditor::editAnyway);
        bar->addWidget(m_editAnyway);
        m_longView = new LongTextView(this);
        m_longView->setFrameShape(QFrame::NoFrame);
        m_longView->setFont(editorFont(m_fontSize));
        // The cast holds because the constructor installs a QVBoxLayout. Positions 0 and 1 put bar
        // and view above a retired view that still awaits deletion.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(0, m_longBar);
        column->insertWidget(1, m_longView, 1);
    }
    // Cleared while the text goes in, so that filling a view that already exists can't call back
    // into showEditable halfway through. It is set again once everything is in place.
    m_longView->onTextFitsEditor = nullptr;
    m_longView->setController(m_controller);
    m_longView->setSurfaceText(text);
    m_longView->select(selection);
    // The message names the line length only when the longest line exceeds the limit; a line
    // exactly at the limit gets the total length instead. QLocale groups the digits, so 2500000
    // reads 2,500,000 in an English locale.
    const bool longLine = m_longView->longestLine() > SQLTextView::longLineLimit;
    m_longMessage->setText(
        (longLine ? QStringLiteral("This text has a line of %1 characters, too long to edit "
                                   "without holding Velto up, so it opens read-only. You can "
                                   "select, copy and run it.")
                  : QStringLiteral("This text has %1 characters, too many to edit without "
                                   "holding Velto up, so it opens read-only. You can select, "
                                   "copy and run it."))
            .arg(QLocale().toString(
                qlonglong(longLine ? m_longView->longestLine() : m_longView->textLength()))));
    if (m_controller) {
        m_controller->attachView(m_longView);
    }
    if (focused) {
        m_longView->setFocus(Qt::OtherFocusReason);
    }
    // A shorter text set later goes back to the editable view.
    m_longView->onTextFitsEditor = [this] {
        // Passing true lets a long line found while the new text loads bring the editor back to
        // the read-only view.
        showEditable(m_longView->surfaceText(), m_longView->surfaceSelection(), true);
    };
    emit shownTextChanged();
}

int SQLEditor::shownTextBottom() const {
    if (!m_textView || m_textView->horizontalScrollBar()->isVisible()) {
        return height();
    }
    const QWidget* viewport = m_textView->viewport();
    qreal bottom = 0;
    // Only the lines on screen are walked, as the ruler walks them.
    for (QTextBlock block = m_textView->firstShownBlock(); block.isValid(); block = block.next()) {
        bottom = m_textView->blockRect(block).bottom();
        if (bottom >= viewport->height()) {
            bottom = viewport->height();
            break;
        }
    }
    // Rounded up so that a fraction of the last line stays covered. In a viewport 300 high, a last
    // line ending at 57.2 gives 58, and one ending at 310 was cut to 300 above; mapTo then adds
    // the viewport's offset within this widget.
    return viewport->mapTo(this, QPoint(0, int(std::ceil(bottom)))).y();
}

void SQLEditor::editAnyway() {
    if (!m_longView) {
        return;
    }
    m_longMessage->setText(QStringLiteral("Opening the text for editing…"));
    m_editAnyway->setEnabled(false);
    m_longBar->repaint(); // the layout below holds the event loop for a while
    // Read now, because showEditable retires the long view and sets m_longView to null.
    const bool focused = m_longView->hasFocus();
    // With false no hand-off is given to the view, so the long line can't send the text straight
    // back to read-only against the user's request.
    showEditable(m_longView->surfaceText(), m_longView->surfaceSelection(), false);
    if (focused) {
        m_textView->setFocus(Qt::OtherFocusReason);
    }
}

void SQLEditor::applyWrapping(bool wraps) {
    // Kept even while the text shows read-only, so the next showEditable starts with it.
    m_wrapsLines = wraps;
    if (m_textView) {
        m_textView->wrapsLines = wraps;
        m_textView->updateWrapping();
    }
}

void SQLEditor::update(SQLEditorController* controller, qreal fontSize, bool wrapsLines,
                       bool suggestsWhileTyping) {
    if (controller != m_controller) {
        // The old controller keeps the text it had and must not keep pointing at this view.
        if (SQLEditorController* old = m_controller) {
            // detachView stores the given view's text even when another view is bound. Checking
            // first keeps this editor from overwriting the copy of a controller that has since
            // been attached elsewhere.
            if (m_textView && old->textView() == m_textView) {
                old->detachView(m_textView);
            }
            if (m_longView && old->textView() == m_longView) {
                old->detachView(m_longView);
            }
        }
        m_controller = controller;
        if (m_textView) {
            // The view keeps its text, so once attached, the new controller's text() answers with
            // what is shown here and not with its own stored copy.
            m_textView->setController(controller);
            if (controller) {
                controller->attachView(m_textView);
            }
            m_textView->placeholderChanged();
            m_textView->viewport()->update();
        }
        if (m_longView) {
            m_longView->setController(controller);
            if (controller) {
                controller->attachView(m_longView);
            }
        }
    }
    if (m_fontSize != fontSize) {
        m_fontSize = fontSize;
        if (m_textView) {
            m_textView->setFont(editorFont(fontSize));
            m_textView->ruler().update();
        }
        if (m_longView) {
            m_longView->setFont(editorFont(fontSize));
        }
    }
    if (wrapsLines != m_wrapsLines) {
        applyWrapping(wrapsLines);
        if (m_textView) {
            m_textView->highlighter().rehighlight();
        }
    }
    // Also kept without an editable view; showEditable copies it into the next one.
    m_suggestsWhileTyping = suggestsWhileTyping;
    if (m_textView) {
        m_textView->suggestsWhileTyping = suggestsWhileTyping;
    }
}

} // namespace velto
