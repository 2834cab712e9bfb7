#include "Velto/assistant/SegmentView.h"

#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantStyle.h"
#include "Velto/assistant/SegmentText.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

namespace velto {

namespace {

// Runnable SQL in the colours of the appearance in force; other code as it came.
QString codeHtml(const QString& text, bool runnable) {
    return runnable ? SQLHighlighter::html(text, SQLDialect::postgres)
                    : QStringLiteral("<span style=\"white-space:pre\">") +
                          text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
                          QStringLiteral("</span>");
}

} // namespace

void SegmentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The listing's colours were worked out for the appearance it was written in.
    if (event->type() == QEvent::PaletteChange && m_text && m_shownSize == -1) {
        if (const auto* code = std::get_if<AssistantSegment::Code>(&m_segment.value)) {
            const QString html = codeHtml(code->text, m_segment.isRunnable());
            if (html != m_text->text()) {
                m_text->setText(html);
            }
        }
    }
}

QString SegmentView::inlineMarkdown(const QString& text) {
    // A block starts with its marker after at most three spaces; a backslash before the
    // marker makes it plain text. Leading spaces become no-break spaces, so four of them
    // make no code block and the indent still shows.
    static const QRegularExpression ordered(QStringLiteral("^(\\d{1,9})([.)])"));
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        qsizetype indent = 0;
        while (indent < line.size() && (line[indent] == u' ' || line[indent] == u'\t')) {
            ++indent;
        }
        QString rest = line.mid(indent);
        if (!rest.isEmpty()) {
            const QChar first = rest[0];
            if (QStringLiteral("#>-+*=|~_`<").contains(first)) {
                rest.prepend(u'\\');
            } else if (const auto m = ordered.match(rest); m.hasMatch()) {
                rest.insert(m.capturedLength(1), u'\\');
            }
        }
        rest.replace(QStringLiteral("!["), QStringLiteral("!\\["));
        line = QString(indent, QChar(0x00A0)) + rest;
    }
    // A backslash at the end of a line is a hard break: the answer's lines stay lines.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty() && !lines[i + 1].trimmed().isEmpty()) {
            lines[i] += u'\\';
        }
    }
    return lines.join(u'\n');
}

QString SegmentView::proseHtml(const QString& text) {
    QTextDocument document;
    document.setMarkdown(inlineMarkdown(text), QTextDocument::MarkdownNoHTML);
    if (document.isEmpty() && !text.trimmed().isEmpty()) {
        return text.toHtmlEscaped(); // nothing came of it: the plain text as it is
    }
    return document.toHtml();
}

SegmentView::SegmentView(const AssistantSegment& segment, AssistantModel& model, QWidget* parent)
    : QWidget(parent), m_segment(segment), m_model(&model) {
    build();
}

void SegmentView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (const auto* prose = std::get_if<AssistantSegment::Prose>(&m_segment.value)) {
        m_prose = new SegmentText(SegmentText::Wrap::words, this);
        m_prose->setText(proseHtml(prose->text));
        column->addWidget(m_prose);
        return;
    }
    const auto& code = std::get<AssistantSegment::Code>(m_segment.value);
    QFrame* card = AssistantStyle::card(AssistantStyle::quaternaryFill(0.55 * 2.5), 12, 0, this);
    auto* cardColumn = static_cast<QVBoxLayout*>(card->layout());
    cardColumn->setSpacing(0);
    auto* scroll = new QScrollArea(card);
    // It never scrolls (no bars, the card grows with the code): no Tab stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    m_text = new SegmentText(SegmentText::Wrap::none, scroll);
    m_text->setFont(Typography::monospaced(*this, 0.95));
    m_text->setContentsMargins(12, 12, 12, 12);
    m_text->setText(codeHtml(code.text, m_segment.isRunnable()));
    scroll->setWidget(m_text);
    scroll->setMinimumHeight(m_text->sizeHint().height());
    cardColumn->addWidget(scroll);

    m_actions = new QWidget(card);
    auto* row = new QHBoxLayout(m_actions);
    row->setContentsMargins(10, 0, 10, 10);
    row->setSpacing(6);
    if (m_segment.isRunnable()) {
        m_run = new QPushButton(SymbolIcon::icon(QStringLiteral("play.fill")),
                                QStringLiteral("Run"), m_actions);
        m_run->setDefault(false);
        m_run->setAutoDefault(false);
        connect(m_run, &QPushButton::clicked, this, [this] {
            if (m_model) {
                m_model->run(std::get<AssistantSegment::Code>(m_segment.value).text);
            }
        });
        row->addWidget(m_run);
        m_place = new QPushButton(m_actions);
        m_place->setAutoDefault(false);
        connect(m_place, &QPushButton::clicked, this, [this] {
            if (m_model) {
                (void)m_model->insert(std::get<AssistantSegment::Code>(m_segment.value).text);
            }
        });
        row->addWidget(m_place);
    } else {
        m_language = new QLabel(code.language, m_actions);
        m_language->setFont(Typography::caption(*this));
        Palette::tint(*m_language, Palette::tertiary(*this));
        row->addWidget(m_language);
    }
    row->addStretch(1);
    m_copy = new QPushButton(SymbolIcon::icon(QStringLiteral("doc.on.doc")), QString(), m_actions);
    m_copy->setFlat(true);
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    m_copy->setToolTip(QStringLiteral("Copy"));
    connect(m_copy, &QPushButton::clicked, this,
            [this] { copyToPasteboard(std::get<AssistantSegment::Code>(m_segment.value).text); });
    row->addWidget(m_copy);
    cardColumn->addWidget(m_actions);
    m_actions->setVisible(code.isComplete);
    column->addWidget(card);
    refreshActions();
}

void SegmentView::refreshActions() {
    if (!m_run || !m_model) {
        return;
    }
    // Decided at every drawing: the editor may have changed since.
    const bool table = m_model->table() != nullptr;
    m_run->setToolTip(table ? QStringLiteral("Open in a new query tab and run it")
                            : QStringLiteral("Insert into the editor and run it"));
    m_place->setText(table                   ? QStringLiteral("Open in New Query")
                     : m_model->canReplace() ? QStringLiteral("Replace Statement")
                                             : QStringLiteral("Insert"));
}

namespace {

qsizetype textSize(const AssistantSegment& segment) {
    if (const auto* prose = std::get_if<AssistantSegment::Prose>(&segment.value)) {
        return prose->text.size();
    }
    return std::get<AssistantSegment::Code>(segment.value).text.size();
}

AssistantSegment withoutText(AssistantSegment segment) {
    if (auto* prose = std::get_if<AssistantSegment::Prose>(&segment.value)) {
        prose->text.clear();
    } else {
        std::get<AssistantSegment::Code>(segment.value).text.clear();
    }
    return segment;
}

} // namespace

void SegmentView::setSegment(const AssistantSegment& incoming, bool open) {
    const bool unchanged =
        m_shownSize >= 0 ? (open && incoming.value.index() == m_segment.value.index() &&
                            textSize(incoming) == m_shownSize && withoutText(incoming) == m_segment)
                         : incoming == m_segment;
    if (unchanged) {
        if (open && m_shownSize < 0) {
            m_shownSize = textSize(incoming);
            m_segment = withoutText(incoming);
        }
        refreshActions();
        return;
    }
    const AssistantSegment& segment = incoming;
    m_shownSize = open ? textSize(incoming) : -1;
    const bool sameKind = segment.value.index() == m_segment.value.index();
    const bool sameRunnable = segment.isRunnable() == m_segment.isRunnable();
    if (sameKind && sameRunnable) {
        m_segment = open ? withoutText(segment) : segment;
        if (const auto* prose = std::get_if<AssistantSegment::Prose>(&segment.value)) {
            m_prose->setText(proseHtml(prose->text));
            return;
        }
        const auto& code = std::get<AssistantSegment::Code>(segment.value);
        m_text->setText(codeHtml(code.text, segment.isRunnable()));
        if (auto* scroll = qobject_cast<QScrollArea*>(m_text->parentWidget()->parentWidget())) {
            scroll->setMinimumHeight(m_text->sizeHint().height());
        }
        if (m_language) {
            m_language->setText(code.language);
        }
        m_actions->setVisible(code.isComplete);
        refreshActions();
        return;
    }
    // Another kind: start over.
    m_segment = segment;
    const bool keepShort = open;
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    delete layout();
    m_text = nullptr;
    m_prose = nullptr;
    m_actions = nullptr;
    m_run = m_place = m_copy = nullptr;
    m_language = nullptr;
    build();
    if (keepShort) {
        m_segment = withoutText(m_segment);
    }
}

} // namespace velto
