/*
 * Turns typing, clicks and keys into calls on the model, and redraws its summary and arrows when
 * the model signals a change. The bar keeps no match state of its own: refresh() rereads the find
 * text, the matches and the index each time, so an arrow click shows its effect only once the
 * model has emitted. The model is held by reference and has to stay alive for as long as the bar
 * is in use.
 */
#include "Velto/query/FindResultsBar.h"

#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace velto {

FindResultsBar::FindResultsBar(QueryEditorModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setMaximumWidth(560);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(8);
    auto* glass = new QLabel(this);
    showSymbol(
        *glass, QStringLiteral("magnifyingglass"),
        [](const QPalette& p) { return p.color(QPalette::WindowText); }, 14);
    layout->addWidget(glass);
    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Find in results"));
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setMinimumWidth(200);
    m_field->setText(m_model.findText());
    // The filter sees the field's key presses before QLineEdit handles them, which lets
    // eventFilter() claim Return and Escape.
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);
    m_summary = new QLabel(this);
    Palette::tint(*m_summary, Palette::secondary(*this));
    m_summary->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(m_summary);
    auto arrows = new QHBoxLayout();
    arrows->setSpacing(2);
    m_previous = new QToolButton(this);
    m_previous->setIcon(SymbolIcon::icon(QStringLiteral("chevron.up")));
    m_previous->setAutoRaise(true);
    m_previous->setAccessibleName(QStringLiteral("Previous Match"));
    m_previous->setToolTip(QStringLiteral("Previous match (Ctrl+Shift+G)"));
    m_next = new QToolButton(this);
    m_next->setIcon(SymbolIcon::icon(QStringLiteral("chevron.down")));
    m_next->setAutoRaise(true);
    m_next->setAccessibleName(QStringLiteral("Next Match"));
    m_next->setToolTip(QStringLiteral("Next match (Ctrl+G)"));
    arrows->addWidget(m_previous);
    arrows->addWidget(m_next);
    layout->addLayout(arrows);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setFlat(true);
    // Inside a dialog an auto-default button can be pressed by Return, which would close the bar
    // instead of stepping to a match.
    m_done->setAutoDefault(false);
    layout->addWidget(m_done);

    // textEdited fires for the user's edits but not for setText(), so copying the model's text
    // into the field below does not call setFindText() again.
    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setFindText(text); });
    connect(m_previous, &QToolButton::clicked, this, [this] { m_model.findNext(true); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_model.findNext(false); });
    connect(m_done, &QPushButton::clicked, this, [this] { m_model.hideFind(); });
    connect(&m_model, &QueryEditorModel::findTextChanged, this, [this] {
        // setText() moves the cursor to the end, so it is skipped when the texts agree; otherwise
        // typing in the middle of a word would lose its place.
        if (m_field->text() != m_model.findText()) {
            m_field->setText(m_model.findText());
        }
        refresh();
    });
    connect(&m_model, &QueryEditorModel::findMatchesChanged, this, &FindResultsBar::refresh);
    connect(&m_model, &QueryEditorModel::findIndexChanged, this, &FindResultsBar::refresh);
    connect(&m_model, &QueryEditorModel::findFocusRequestChanged, this,
            [this] { m_field->setFocus(Qt::OtherFocusReason); });
    // No signal has arrived yet, so the first state is pulled by hand, once the label and both
    // arrows exist.
    refresh();
}

QString FindResultsBar::summary() const {
    return m_summary->text();
}

void FindResultsBar::refresh() {
    m_summary->setText(QueryViewTexts::findSummary(m_model.findText(), m_model.findMatches().size(),
                                                   m_model.findIndex()));
    // The arrows depend only on there being matches, not on the index, so both stay enabled at the
    // first and the last match.
    const bool any = !m_model.findMatches().isEmpty();
    m_previous->setEnabled(any);
    m_next->setEnabled(any);
}

void FindResultsBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

bool FindResultsBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The modifiers of this moment, as the key event carries them.
            m_model.findNext(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_model.hideFind();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Handles Escape when the focus is on a child that leaves the key unhandled, such as a button; the
// field's own Escape is consumed in eventFilter() and does not get here.
void FindResultsBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_model.hideFind();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindResultsBar::paintEvent(QPaintEvent*) {
    paintCapsule(*this, 0.95);
}

} // namespace velto
