#include "Velto/assistant/ExchangeView.h"

#include "Velto/assistant/AssistantStyle.h"
#include "Velto/assistant/SegmentView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

using Kind = AssistantModel::Phase::Kind;

ExchangeView::ExchangeView(const AssistantModel::Exchange& exchange, AssistantModel& model,
                           bool isLast, QWidget* parent)
    : QWidget(parent), m_model(&model), m_id(exchange.id) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    update(exchange, isLast);
}

QString ExchangeView::usageLine(const std::optional<QString>& servedBy,
                                const AssistantModel::Usage& usage, const QLocale& locale) {
    QStringList parts;
    if (servedBy) {
        parts << *servedBy;
    }
    QString in = locale.toString(qlonglong(usage.input)) + QStringLiteral(" tokens in");
    if (usage.cached >= 1) {
        in += QStringLiteral(" (") + locale.toString(qlonglong(usage.cached)) +
              QStringLiteral(" cached)");
    }
    parts << in << locale.toString(qlonglong(usage.output)) + QStringLiteral(" out");
    return parts.join(QStringLiteral(" · "));
}

bool ExchangeView::update(const AssistantModel::Exchange& exchange, bool isLast,
                          QDeadlineTimer deadline) {
    if (!m_model) {
        return true;
    }
    // The bubble: left out for a fix or explain context's own default question.
    const AssistantModel::Context& context = m_model->context();
    const bool leftOut =
        !context.isAsk() && exchange.question == AssistantModel::defaultQuestion(context);
    if (leftOut && m_bubble) {
        delete m_bubble;
        m_bubble = nullptr;
    } else if (!leftOut && (!m_bubble || m_question != exchange.question)) {
        delete m_bubble;
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        QColor fill = AssistantStyle::accent(*this);
        fill.setAlphaF(0.12f);
        QFrame* card = AssistantStyle::card(fill, 12, 0, row);
        card->layout()->setContentsMargins(12, 8, 12, 8);
        auto* text = new QLabel(exchange.question, card);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        card->layout()->addWidget(text);
        layout->addWidget(card);
        m_bubble = row;
        m_column->insertWidget(0, row);
        row->show();
    }
    m_question = exchange.question;
    const bool whole = updateSegments(exchange, deadline);
    buildStatus(exchange, isLast);
    return whole;
}

bool ExchangeView::updateSegments(const AssistantModel::Exchange& exchange,
                                  QDeadlineTimer deadline) {
    const QList<AssistantSegment>& finished = exchange.parser.finished();
    const QList<AssistantSegment> open = exchange.parser.open();
    const qsizetype total = finished.size() + open.size();
    const qsizetype base = m_bubble ? 1 : 0;
    if (finished.size() < m_finishedShown) {
        m_finishedShown = 0; // the answer was cleared (a refusal)
    }
    bool made = false;
    for (qsizetype i = m_finishedShown; i < total; ++i) {
        if (made && i >= m_segments.size() && deadline.hasExpired()) {
            // A long answer that arrived faster than a frame: the rest comes at the next
            // redraw, so the main thread never waits on the whole of it at once.
            m_finishedShown =
                exchange.phase.isInFlight() ? std::min<qsizetype>(i, finished.size()) : i;
            return false;
        }
        const AssistantSegment& segment =
            i < finished.size() ? finished[i] : open[i - finished.size()];
        // Once the answer has ended nothing grows any more, even what the parser keeps open.
        const bool isOpen = i >= finished.size() && exchange.phase.isInFlight();
        if (i < m_segments.size()) {
            m_segments[i]->setSegment(segment, isOpen);
        } else {
            auto* view = new SegmentView(segment, *m_model, this);
            if (isOpen) {
                view->setSegment(segment, true); // forget its text, as above
            }
            m_column->insertWidget(int(base + i), view);
            view->show(); // now, not at the layout's queued show
            m_segments.append(view);
            made = true;
        }
    }
    while (m_segments.size() > total) {
        delete m_segments.takeLast();
    }
    m_finishedShown = exchange.phase.isInFlight() ? finished.size() : total;
    return true;
}

QStringList ExchangeView::statusTexts() const {
    QStringList texts;
    if (m_status) {
        for (const QLabel* label : m_status->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
    }
    return texts;
}

void ExchangeView::buildStatus(const AssistantModel::Exchange& exchange, bool isLast) {
    const auto& phase = exchange.phase;
    QString key = QString::number(int(phase.kind)) + u'|' + phase.message + u'|' +
                  QString::number(isLast) + u'|' + QString::number(exchange.answer().isEmpty());
    if (phase.kind == Kind::done) {
        key += u'|' + QString::number(exchange.truncated) + u'|' +
               exchange.servedBy.value_or(QString()) + u'|' + QString::number(exchange.fellBack);
        if (exchange.usage) {
            key += QStringLiteral("|%1,%2,%3")
                       .arg(exchange.usage->input)
                       .arg(exchange.usage->cached)
                       .arg(exchange.usage->output);
        }
    }
    if (m_status && key == m_statusKey) {
        return;
    }
    m_statusKey = key;
    ++m_statusBuilds;
    delete m_status;
    m_status = nullptr;
    m_statusButton = nullptr;

    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const QFont body = font();
    const QFont caption = AssistantStyle::font(*this, 0.85);
    switch (phase.kind) {
    case Kind::refused:
        column->addWidget(AssistantStyle::symbolLabel(QStringLiteral("hand.raised.fill"),
                                                      QColor(0xE0, 0x8A, 0x00), phase.message, box,
                                                      body));
        break;
    case Kind::failed: {
        column->setSpacing(8);
        QWidget* label =
            AssistantStyle::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                        QColor(0xD7, 0x2C, 0x2C), phase.message, box, body);
        auto* text = label->findChild<QLabel*>(QStringLiteral("text"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        AssistantStyle::tint(*text, QColor(0xD7, 0x2C, 0x2C));
        column->addWidget(label);
        if (isLast) {
            m_statusButton = new QPushButton(QStringLiteral("Try Again"), box);
            m_statusButton->setAutoDefault(false);
            connect(m_statusButton, &QPushButton::clicked, this, [this] {
                if (m_model) {
                    m_model->retry();
                }
            });
            column->addWidget(m_statusButton, 0, Qt::AlignLeft);
        }
        break;
    }
    case Kind::idle:
        if (exchange.answer().isEmpty()) {
            auto* stopped = new QLabel(QStringLiteral("Stopped."), box);
            stopped->setFont(caption);
            AssistantStyle::tint(*stopped, AssistantStyle::tertiary(*this));
            column->addWidget(stopped);
        }
        break;
    case Kind::connecting:
    case Kind::thinking: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* spinner = new QProgressBar(box);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 8);
        row->addWidget(spinner);
        auto* text =
            new QLabel(phase.kind == Kind::connecting ? QStringLiteral("Connecting to Claude…")
                                                      : QStringLiteral("Thinking…"),
                       box);
        AssistantStyle::tint(*text, AssistantStyle::secondary(*this));
        row->addWidget(text);
        row->addStretch(1);
        m_statusButton = new QPushButton(QStringLiteral("Stop"), box);
        m_statusButton->setFlat(true);
        m_statusButton->setAutoDefault(false);
        QPalette link = m_statusButton->palette();
        link.setColor(QPalette::ButtonText, AssistantStyle::accent(*this));
        m_statusButton->setPalette(link);
        connect(m_statusButton, &QPushButton::clicked, this, [this] {
            if (m_model) {
                m_model->stop();
            }
        });
        row->addWidget(m_statusButton);
        column->addLayout(row);
        break;
    }
    case Kind::answering:
        break;
    case Kind::done:
        column->setSpacing(4);
        if (exchange.truncated) {
            column->addWidget(AssistantStyle::symbolLabel(
                QStringLiteral("scissors"), QColor(0xE0, 0x8A, 0x00),
                QStringLiteral("The answer was cut off at the length limit."), box, body));
        }
        if (exchange.usage) {
            auto* usage = new QLabel(usageLine(exchange.servedBy, *exchange.usage, QLocale()), box);
            usage->setFont(caption);
            AssistantStyle::tint(*usage, AssistantStyle::tertiary(*this));
            column->addWidget(usage);
        }
        if (exchange.fellBack && exchange.servedBy) {
            auto* fell = new QLabel(QStringLiteral("Answered by ") + *exchange.servedBy +
                                        QStringLiteral(" after the requested model declined."),
                                    box);
            fell->setFont(caption);
            fell->setWordWrap(true);
            AssistantStyle::tint(*fell, AssistantStyle::secondary(*this));
            column->addWidget(fell);
        }
        break;
    }
    m_status = box;
    m_column->addWidget(box);
    box->show();
}

} // namespace velto
