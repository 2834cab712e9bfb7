#include "Velto/assistant/AssistantComposer.h"

#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace velto {

AssistantComposer::AssistantComposer(AssistantModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    QFrame* bar = AssistantStyle::card(AssistantStyle::quaternaryFill(1.0), 20, 0, this);
    m_bar = bar;
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(14, 6, 6, 6);
    barRow->setSpacing(8);
    static_cast<QVBoxLayout*>(bar->layout())->setContentsMargins(0, 0, 0, 0);
    static_cast<QVBoxLayout*>(bar->layout())->addLayout(barRow);
    m_prompt = new QPlainTextEdit(bar);
    m_prompt->setAccessibleName(QStringLiteral("Message"));
    m_prompt->setFrameShape(QFrame::NoFrame);
    // The field lies on the bar's fill; no style sheet, so its text follows the palette.
    m_prompt->viewport()->setAutoFillBackground(false);
    m_prompt->setTabChangesFocus(true);
    m_prompt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_prompt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_prompt->installEventFilter(this);
    // The line count depends on the width, which the field has only once it is laid out.
    m_prompt->viewport()->installEventFilter(this);
    barRow->addWidget(m_prompt, 1, Qt::AlignBottom);
    m_send = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.up")), QString(), bar);
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setToolTip(QStringLiteral("Send to Claude (Ctrl+Return)"));
    m_send->setAutoDefault(false);
    barRow->addWidget(m_send, 0, Qt::AlignBottom);
    m_stop = new QPushButton(SymbolIcon::icon(QStringLiteral("stop.fill")), QString(), bar);
    m_stop->setAccessibleName(QStringLiteral("Stop"));
    m_stop->setToolTip(QStringLiteral("Stop"));
    m_stop->setAutoDefault(false);
    barRow->addWidget(m_stop, 0, Qt::AlignBottom);
    column->addWidget(bar);

    auto* options = new QHBoxLayout;
    options->setSpacing(6);
    m_include = new QCheckBox(this);
    m_include->setFont(Typography::footnote(*this));
    options->addWidget(m_include);
    options->addStretch(1);
    m_preview =
        new QPushButton(SymbolIcon::icon(QStringLiteral("eye")), QStringLiteral("Preview"), this);
    m_preview->setFlat(true);
    m_preview->setAutoDefault(false);
    m_preview->setToolTip(QStringLiteral("See exactly what will be sent"));
    m_preview->setFont(Typography::footnote(*this));
    options->addWidget(m_preview);
    column->addLayout(options);

    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    m_summary->setFont(Typography::caption(*this));
    Palette::tint(*m_summary, Palette::tertiary(*this));
    m_summary->setMaximumHeight(m_summary->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(m_summary);

    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        if (m_model && m_prompt->toPlainText() != m_model->prompt()) {
            m_model->setPrompt(m_prompt->toPlainText());
        }
        fitPromptHeight();
    });
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->send();
        }
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->stop();
        }
    });
    connect(m_include, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model) {
            m_model->setIncludeEditor(on);
        }
    });
    connect(m_preview, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->setShowPayload(true);
        }
    });
    refresh();
}

namespace {

bool isSendKey(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

void AssistantComposer::sendIfAllowed() {
    // The Send button's key: it goes away with the button while an answer streams.
    if (m_model && m_send->isVisible() && m_send->isEnabled()) {
        m_model->send();
    }
}

bool AssistantComposer::event(QEvent* event) {
    // Focus decides: inside the composer Ctrl+Return is Send, not the window's Run Statement,
    // which would otherwise make the key ambiguous and do nothing.
    if (event->type() == QEvent::ShortcutOverride && isSendKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void AssistantComposer::keyPressEvent(QKeyEvent* event) {
    if (isSendKey(*event)) {
        sendIfAllowed();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AssistantComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_prompt->viewport() && event->type() == QEvent::Resize) {
        fitPromptHeight();
    }
    if ((watched == m_prompt || watched == m_prompt->viewport()) &&
        event->type() == QEvent::MouseButtonPress && !m_prompt->isEnabled()) {
        // A disabled field never takes the focus: it stays where it was, the editor often.
        emit keyNeeded();
        return true;
    }
    if (watched == m_prompt && event->type() == QEvent::ShortcutOverride &&
        isSendKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if (watched == m_prompt && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            // Return submits; Shift+Return breaks the line. send() holds to canSend.
            if (isSendKey(*key)) {
                sendIfAllowed();
            } else if (m_model) {
                m_model->send();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AssistantComposer::fitPromptHeight() {
    // Counted here at the viewport's width: the document lays its lines out lazily, so its
    // own count can still be that of an earlier width.
    const QTextDocument& document = *m_prompt->document();
    const qreal width =
        std::max<qreal>(1, m_prompt->viewport()->width() - 2 * document.documentMargin());
    // An empty field shows its placeholder whole: it says why the field takes no text.
    QStringList texts;
    if (document.isEmpty()) {
        texts << m_prompt->placeholderText();
    } else {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            texts << block.text();
            if (texts.size() >= 6) {
                break;
            }
        }
    }
    int lines = 0;
    for (qsizetype i = 0; i < texts.size() && lines < 6; ++i) {
        QTextLayout layout(texts[i], m_prompt->font());
        layout.setTextOption(document.defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    const int line = m_prompt->fontMetrics().lineSpacing();
    m_prompt->setFixedHeight(std::clamp(lines, 1, 6) * line + 8);
}

void AssistantComposer::focusPrompt() {
    if (m_model && !m_model->settings().hasKey()) {
        emit keyNeeded();
        return;
    }
    m_prompt->setFocus(Qt::OtherFocusReason);
}

QString AssistantComposer::placeholder() const {
    if (!m_model) {
        return QString();
    }
    if (!m_model->settings().hasKey()) {
        return QStringLiteral("Claude needs your Anthropic API key: add it above, or in "
                              "Settings → AI.");
    }
    if (m_model->hasHistory()) {
        return QStringLiteral("Ask a follow-up…");
    }
    if (!m_model->context().isAsk()) {
        return QStringLiteral("Anything to add? (optional)");
    }
    if (m_model->table()) {
        return QStringLiteral("Ask about this table…");
    }
    return QStringLiteral("Ask for a query, or about the schema…");
}

void AssistantComposer::refreshButton() {
    if (!m_model) {
        return;
    }
    const bool inFlight = m_model->isInFlight();
    m_stop->setVisible(inFlight);
    m_send->setVisible(!inFlight);
    m_send->setEnabled(m_model->canSend());
}

void AssistantComposer::refreshIncludeToggle() {
    if (!m_model) {
        return;
    }
    m_include->setVisible(m_model->hasCurrentSQL() &&
                          (m_model->context().isAsk() || m_model->hasHistory()));
}

void AssistantComposer::refresh() {
    if (!m_model) {
        return;
    }
    if (m_prompt->toPlainText() != m_model->prompt()) {
        m_prompt->setPlainText(m_model->prompt());
        m_prompt->moveCursor(QTextCursor::End);
    }
    const bool hasKey = m_model->settings().hasKey();
    if (!hasKey && m_prompt->hasFocus()) {
        // The key was removed while the field had the focus: it must not fall to the editor.
        emit keyNeeded();
    }
    // The whole bar greys out, so the field no longer looks as if it takes text.
    m_bar->setEnabled(hasKey);
    if (hasKey) {
        m_bar->setGraphicsEffect(nullptr);
    } else if (!m_bar->graphicsEffect()) {
        auto* faded = new QGraphicsOpacityEffect(m_bar);
        faded->setOpacity(0.6);
        m_bar->setGraphicsEffect(faded);
    }
    m_prompt->setEnabled(hasKey);
    m_prompt->setPlaceholderText(placeholder());
    m_prompt->setToolTip(hasKey ? QString() : placeholder());
    fitPromptHeight();
    refreshButton();
    m_include->setText(m_model->table() ? QStringLiteral("Include the table’s filter")
                                        : QStringLiteral("Include the editor’s SQL"));
    refreshIncludeToggle();
    {
        const QSignalBlocker block(m_include);
        m_include->setChecked(m_model->includeEditor());
    }
    m_preview->setEnabled(m_model->canPreview());
    m_summary->setText(m_model->summary());
}

} // namespace velto
