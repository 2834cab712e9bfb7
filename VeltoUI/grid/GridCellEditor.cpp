/*
 * A line edit laid over one cell that reports its outcome once, through onFinish, as the text to
 * store or nothing for a cancelled edit, along with where to move next. Keys reach handleKey()
 * from event() or keyPressEvent(), and a loss of focus ends the edit too; all of these paths meet
 * in finish().
 */
#include "VeltoUI/grid/GridCellEditor.h"

#include "VeltoUI/style/Palette.h"

#include <QKeyEvent>

namespace velto {

GridCellEditor::GridCellEditor(const QRect& frame, const GridStyle& style,
                               GridColumn::Alignment alignment, QWidget* parent)
    : QLineEdit(parent) {
    setGeometry(frame);
    setFont(style.font(QFont::Normal));
    setFrame(false);
    setAlignment((alignment == GridColumn::Alignment::trailing ? Qt::AlignRight : Qt::AlignLeft) |
                 Qt::AlignVCenter);
    setAccessibleName(QStringLiteral("Edit cell"));
    const QColor accent = Palette::accent(palette());
    setStyleSheet(QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 3px; "
                                 "background: palette(base); padding: 0 4px; }")
                      .arg(accent.name()));
}

void GridCellEditor::finish(std::optional<QString> text, Movement movement) {
    if (m_finished) {
        return;
    }
    // Set before the callback runs: closing the editor there can take its focus away, and
    // focusOutEvent() would otherwise report a second time.
    m_finished = true;
    if (onFinish) {
        auto callback = onFinish; // the call may destroy this editor
        callback(std::move(text), movement);
    }
}

bool GridCellEditor::handleKey(QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods & Qt::AltModifier) {
            insert(QStringLiteral("\n"));
            return true;
        }
        finish(text(), Movement::down);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (mods & Qt::ControlModifier) {
            return false; // the window's: the next or previous tab
        }
        // Shift+Tab may arrive as Backtab or as Tab with Shift held, so both mean the previous
        // cell.
        finish(text(), (mods & Qt::ShiftModifier) || e->key() == Qt::Key_Backtab
                           ? Movement::previous
                           : Movement::next);
        return true;
    case Qt::Key_Escape:
        finish(std::nullopt, Movement::none);
        return true;
    default:
        return false;
    }
}

bool GridCellEditor::event(QEvent* e) {
    // Tab and Shift-Tab would otherwise move focus along the window's chain first. Ctrl+Tab
    // stays the window's: it selects the next tab.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if ((tab && !(key->modifiers() & Qt::ControlModifier)) || key->key() == Qt::Key_Escape) {
            // Accepting the override keeps a window shortcut from taking the key, which then comes
            // back as a KeyPress and is handled below.
            if (e->type() == QEvent::ShortcutOverride) {
                e->accept();
                return true;
            }
            return handleKey(key);
        }
    }
    return QLineEdit::event(e);
}

void GridCellEditor::keyPressEvent(QKeyEvent* e) {
    if (!handleKey(e)) {
        QLineEdit::keyPressEvent(e);
    }
}

void GridCellEditor::focusOutEvent(QFocusEvent* e) {
    // The base class goes first because finish() may destroy the editor. Whatever the reason for
    // losing focus, the text is handed over, not dropped.
    QLineEdit::focusOutEvent(e);
    if (!m_finished) {
        finish(text(), Movement::none);
    }
}

} // namespace velto
