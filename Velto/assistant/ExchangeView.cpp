/*
 * Shows one exchange as a column of rows: the question's bubble unless it is left out, then the
 * answer's segments, then a status block. The view has no layout object; it keeps its own layout
 * items, sums their sizes into a cached measure and places them itself. Changes come in through
 * update, and rows that come, go or resize drop the cache and lead to relayout, at once in a
 * visible view's update or through a posted layout request. Making segments can stop at a
 * deadline, which update reports by returning false.
 */
#include "Velto/assistant/ExchangeView.h"

#include "Velto/assistant/AssistantStyle.h"
#include "Velto/assistant/SegmentView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

using Kind = AssistantModel::Phase::Kind;

namespace {

constexpr int kSpacing = 14;

} // namespace

ExchangeView::ExchangeView(const AssistantModel::Exchange& exchange, AssistantModel& model,
                           bool isLast, QWidget* parent, QDeadlineTimer deadline)
    : QWidget(parent), m_model(&model), m_id(exchange.id) {
    // It draws nothing of its own and grows at its foot: a resize repaints only what it
    // uncovers, while its rows repaint themselves where they change.
    setAttribute(Qt::WA_StaticContents);
    // The result is dropped here, so whoever passes a deadline that can expire has to call update
    // again to get the missing segments.
    update(exchange, isLast, deadline);
}

ExchangeView::~ExchangeView() {
    // Before the rows' widgets go: an item reads its widget when it is deleted.
    for (const Row& row : std::as_const(m_rows)) {
        delete row.item;
    }
    m_rows.clear();
}

void ExchangeView::insertRow(qsizetype index, QWidget* widget) {
    // The list owns the item, as no layout does: event deletes it when its widget goes, and the
    // destructor deletes the rest. The null rectangle makes place see a difference and set the
    // row's geometry.
    m_rows.insert(index, Row{new QWidgetItemV2(widget), QRect()});
    rowsChanged();
}

void ExchangeView::rowsChanged() {
    m_measures.valid = false;
    // This tells the layout above that the size hints changed; the request posted below makes this
    // view place its own rows. One does not replace the other.
    updateGeometry();
    // Placed once at the next turn, however many rows changed in this one (the requests
    // are merged).
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool ExchangeView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
        // A row's geometry changed (it posts this to a parent without a layout), or rows
        // came and went; a hidden view hears of neither, so showing it measures again.
        relayout();
        break;
    // Deleting a row's widget is enough to drop the row, and the rest of the class relies on it:
    // the bubble, the segments and the status block are simply deleted, and their items leave the
    // list here.
    case QEvent::ChildRemoved: {
        // From the end: the rows that go are the last segments and the status block.
        const QObject* child = static_cast<QChildEvent*>(event)->child();
        for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
            // Only addresses are compared, because the child may be partly destroyed by now and
            // can no longer be used as a widget.
            if (m_rows[i].item->widget() == child) {
                delete m_rows[i].item;
                m_rows.removeAt(i);
                rowsChanged();
                break;
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void ExchangeView::relayout() {
    // A row can change its size without passing through rowsChanged, so the cached sums are
    // dropped here as well.
    m_measures.valid = false;
    const Measures& m = measures();
    // Grows where a row grows, as a widget with a box layout of them does.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(m.expanding & Qt::Horizontal ? QSizePolicy::Expanding
                                                            : QSizePolicy::Preferred);
    policy.setVerticalPolicy(m.expanding & Qt::Vertical ? QSizePolicy::Expanding
                                                        : QSizePolicy::Preferred);
    if (policy != sizePolicy()) {
        setSizePolicy(policy);
    }
    updateGeometry();
    // Places the rows at the present width. If the layout above then gives the view another size,
    // resizeEvent places them again.
    place();
}

void ExchangeView::resizeEvent(QResizeEvent* event) {
    // The cached measures stay valid here: they do not depend on the view's width, apart from the
    // height for a width, which is stored with the width it belongs to.
    place();
    QWidget::resizeEvent(event);
}

const ExchangeView::Measures& ExchangeView::measures() const {
    if (m_measures.valid) {
        return m_measures;
    }
    // As a box layout sums its items: hidden rows take no room and no spacing.
    Measures m;
    m.valid = true;
    int hintHeight = 0;
    bool first = true;
    for (const Row& row : m_rows) {
        const QWidgetItemV2* item = row.item;
        if (item->isEmpty()) {
            continue;
        }
        // The gap belongs to each visible row but the first. Hints of 30, 50 and 20 add up to 30 +
        // 14 + 50 + 14 + 20 = 128; with the middle row hidden, to 30 + 14 + 20 = 64.
        const int spacing = first ? 0 : kSpacing;
        first = false;
        const QSize hint = item->sizeHint();
        const QSize minimum = item->minimumSize();
        m.hint.setWidth(std::max(m.hint.width(), hint.width()));
        hintHeight += spacing + hint.height();
        m.minimum.setWidth(std::max(m.minimum.width(), minimum.width()));
        m.minimum.setHeight(m.minimum.height() + spacing + minimum.height());
        m.expanding |= item->expandingDirections();
        m.heightForWidth = m.heightForWidth || item->hasHeightForWidth();
    }
    m.hint.setHeight(hintHeight);
    // A row's minimum can exceed its hint, and the view's hint must not fall below its minimum.
    m.hint = m.hint.expandedTo(m.minimum);
    m_measures = m;
    return m_measures;
}

bool ExchangeView::hasHeightForWidth() const {
    return measures().heightForWidth;
}

int ExchangeView::heightForWidth(int width) const {
    const Measures& m = measures();
    if (!m.heightForWidth) {
        // The value QWidget uses for a height that does not depend on the width.
        return -1;
    }
    // One width is remembered. Asking for 328 twice walks the rows once; another width in between
    // makes it walk them again. The reference points at the cached measures themselves.
    if (m.hfwWidth != width) {
        int height = 0;
        bool first = true;
        for (const Row& row : m_rows) {
            const QWidgetItemV2* item = row.item;
            if (item->isEmpty()) {
                continue;
            }
            height +=
                (first ? 0 : kSpacing) + (item->hasHeightForWidth() ? item->heightForWidth(width)
                                                                    : item->sizeHint().height());
            first = false;
        }
        m_measures.hfwWidth = width;
        m_measures.hfwHeight = height;
    }
    return m_measures.hfwHeight;
}

QSize ExchangeView::sizeHint() const {
    const Measures& m = measures();
    // With wrapping rows the summed hints do not give the true height, so the height is worked out
    // for the preferred width.
    return m.heightForWidth ? QSize(m.hint.width(), heightForWidth(m.hint.width())) : m.hint;
}

QSize ExchangeView::minimumSizeHint() const {
    return measures().minimum;
}

void ExchangeView::place() {
    // Each row at its preferred height, as a box layout gives it when the view has its own
    // preferred height; rows that keep their place are not touched.
    const int width = this->width();
    int y = 0;
    bool first = true;
    for (Row& row : m_rows) {
        QWidgetItemV2* item = row.item;
        if (item->isEmpty()) {
            continue;
        }
        if (!std::exchange(first, false)) {
            y += kSpacing;
        }
        // The height is taken at the width the row can really have. In a view 328 wide, a row
        // limited to 300 is measured at 300, since measuring at 328 could come out too low for its
        // wrapped text.
        const int height = item->hasHeightForWidth()
                               ? item->heightForWidth(qBound(item->minimumSize().width(), width,
                                                             item->maximumSize().width()))
                               : item->sizeHint().height();
        const QRect rect(0, y, width, height);
        if (rect != row.placed) {
            item->setGeometry(rect);
            row.placed = rect;
        }
        y += height;
    }
}

// With 1200 in, 800 cached and 350 out, served by "m", an English locale gives "m · 1,200 tokens
// in (800 cached) · 350 out". Without a server the line starts at the tokens, and a cached count
// of 0 is left out.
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
        // Reports the work as finished, so the panel does not keep scheduling redraws for a model
        // that is gone.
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
        // A changed question gets a new bubble instead of a new text; on the first pass the
        // pointer is null and the delete does nothing.
        delete m_bubble;
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        QFrame* card = AssistantStyle::card(
            [](const QPalette& palette) {
                return Palette::withAlpha(Palette::accent(palette), 0.12);
            },
            12, 0, row);
        card->layout()->setContentsMargins(12, 8, 12, 8);
        auto* text = new QLabel(exchange.question, card);
        // Markup typed into a question is shown as typed, not rendered.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        card->layout()->addWidget(text);
        layout->addWidget(card);
        m_bubble = row;
        insertRow(0, row);
        row->show();
    }
    m_question = exchange.question;
    // The bubble has to be settled first, because the segments count their row positions from it.
    // The status block comes last, because it adds itself at the end of the rows.
    const bool whole = updateSegments(exchange, deadline);
    buildStatus(exchange, isLast);
    if (!m_measures.valid && isVisible()) {
        // Rows came or went: laid out now, with the layouts above, as showing a widget in a
        // layout does, so what is drawn next has them in place; once per update rather than
        // once per new row.
        relayout();
        // Works outwards until it meets the window, a hidden widget or one without a layout. In
        // the panel it ends at the scroll area's viewport, which has no layout.
        for (QWidget* above = parentWidget(); above && above->isVisible() && above->layout();
             above = above->parentWidget()) {
            above->layout()->activate();
            if (above->isWindow()) {
                break;
            }
        }
    }
    return whole;
}

bool ExchangeView::updateSegments(const AssistantModel::Exchange& exchange,
                                  QDeadlineTimer deadline) {
    const QList<AssistantSegment>& finished = exchange.parser.finished();
    const QList<AssistantSegment> open = exchange.parser.open();
    const qsizetype total = finished.size() + open.size();
    // The bubble, when there is one, takes row 0 and shifts each segment by one.
    const qsizetype base = m_bubble ? 1 : 0;
    if (finished.size() < m_finishedShown) {
        m_finishedShown = 0; // the answer was cleared (a refusal)
    }
    bool made = false;
    // Segments already shown in their finished form are passed over. With 5 finished, 1 open and 3
    // shown as finished, indexes 3 and 4 get their final text and index 5 is set as open.
    for (qsizetype i = m_finishedShown; i < total; ++i) {
        // Asking for `made` lets at least one new view through even when the deadline has passed
        // on entry, so repeated redraws always get to the end. Updating views that exist is not
        // limited.
        if (made && i >= m_segments.size() && deadline.hasExpired()) {
            // A long answer that arrived faster than a frame: the rest comes at the next
            // redraw, so the main thread never waits on the whole of it at once.
            m_finishedShown =
                exchange.phase.isInFlight() ? std::min<qsizetype>(i, finished.size()) : i;
            // No surplus views need trimming on this way out: i has reached the end of the
            // existing views and is still below the total.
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
            // Lands ahead of the status block. With a bubble, two segments and a status block in
            // rows 0 to 3, the third segment has i = 2 and goes to row 3, which moves the status
            // to 4.
            insertRow(base + i, view);
            view->show(); // now, not at the layout's queued show
            m_segments.append(view);
            made = true;
        }
    }
    while (m_segments.size() > total) {
        delete m_segments.takeLast();
    }
    // While the answer streams, open segments stay beyond the mark and are set again at the next
    // call. Once it has ended the mark covers them all, and later calls find nothing to do.
    m_finishedShown = exchange.phase.isInFlight() ? finished.size() : total;
    return true;
}

// Looks through nested rows too and skips labels without text, so what remains is the wording of
// the block from message, usage or progress rows.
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
    // The key gathers what the block is drawn from. Of the answer it holds only whether it is
    // empty, so growing text does not rebuild the block, and its spinner and button stay in place
    // between redraws. A value newly shown in the block has to be added here.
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
    // The button was a child of the deleted box. It stays null in the phases that offer none.
    m_statusButton = nullptr;

    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const QFont caption = Typography::caption(*this);
    switch (phase.kind) {
    case Kind::refused:
        column->addWidget(tintedSymbolRow(QStringLiteral("hand.raised.fill"),
                                          QColor(0xE0, 0x8A, 0x00), phase.message, box));
        break;
    case Kind::failed: {
        column->setSpacing(8);
        QWidget* label = tintedSymbolRow(QStringLiteral("exclamationmark.triangle.fill"),
                                         QColor(0xD7, 0x2C, 0x2C), phase.message, box);
        symbolRowText(label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(label);
        // Only the last exchange offers a retry. `isLast` is part of the key, so the button goes
        // once another exchange follows.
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
        // An answer stopped after some text gets no note; the box then stays empty.
        if (exchange.answer().isEmpty()) {
            auto* stopped = new QLabel(QStringLiteral("Stopped."), box);
            stopped->setFont(caption);
            Palette::tint(*stopped, Palette::tertiary(*this));
            column->addWidget(stopped);
        }
        break;
    case Kind::connecting:
    case Kind::thinking: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* spinner = new QProgressBar(box);
        // An empty range turns the progress bar into a busy indicator that shows no amount.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 8);
        row->addWidget(spinner);
        auto* text =
            new QLabel(phase.kind == Kind::connecting ? QStringLiteral("Connecting to Claude…")
                                                      : QStringLiteral("Thinking…"),
                       box);
        Palette::tint(*text, Palette::secondary(*this));
        row->addWidget(text);
        row->addStretch(1);
        m_statusButton = new QPushButton(QStringLiteral("Stop"), box);
        m_statusButton->setFlat(true);
        m_statusButton->setAutoDefault(false);
        Palette::tint(*m_statusButton, Palette::accent(*this));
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
        // The empty box is still kept as the status: with m_status set, the key test above can
        // skip the rebuild at each redraw while the answer grows.
        break;
    case Kind::done:
        column->setSpacing(4);
        if (exchange.truncated) {
            column->addWidget(tintedSymbolRow(
                QStringLiteral("scissors"), QColor(0xE0, 0x8A, 0x00),
                QStringLiteral("The answer was cut off at the length limit."), box));
        }
        if (exchange.usage) {
            auto* usage = new QLabel(usageLine(exchange.servedBy, *exchange.usage, QLocale()), box);
            usage->setFont(caption);
            Palette::tint(*usage, Palette::tertiary(*this));
            column->addWidget(usage);
        }
        // The sentence needs the name of the model that answered, so without one it is left out
        // even after a fallback.
        if (exchange.fellBack && exchange.servedBy) {
            auto* fell = new QLabel(QStringLiteral("Answered by ") + *exchange.servedBy +
                                        QStringLiteral(" after the requested model declined."),
                                    box);
            fell->setFont(caption);
            fell->setWordWrap(true);
            Palette::tint(*fell, Palette::secondary(*this));
            column->addWidget(fell);
        }
        break;
    }
    m_status = box;
    insertRow(m_rows.size(), box);
    // A child made after its parent was shown stays hidden until it is shown itself, and a hidden
    // row takes no room.
    box->show();
}

} // namespace velto
