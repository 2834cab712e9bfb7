/*
 * Builds the assistant's side panel from an AssistantModel and keeps it in step with that model.
 * The constructor lays out the widgets once and connects the model's signals to the refresh
 * methods, several of which remember what they last drew and return early when nothing differs.
 * Streamed answers take a deferred path: a change of the exchanges starts a single-shot timer,
 * whose timeout redraws within a time budget and starts the timer again while segments are left to
 * make. Clicks go the other way, into the model, and the signals it sends back bring the panel up
 * to date.
 */
#include "Velto/assistant/AssistantPanel.h"

#include "Velto/assistant/APIKeyForm.h"
#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantStyle.h"
#include "Velto/assistant/ExchangeView.h"
#include "Velto/assistant/PayloadSheet.h"
#include "Velto/assistant/SegmentView.h"
#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velto {

namespace {

// A suggestion's rounded fill, painted in the appearance of the moment: a style sheet would
// keep its text from following the palette.
class SuggestionButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The base class's painting is not called, so no native frame or text appears: the words come
    // from a label laid inside the button, and the focus ring has to be drawn here. The strength
    // passed to the palette is 0.45 * 2.5 = 1.125 at rest and 0.7 * 2.5 = 1.75 while pressed.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::quaternaryFill(palette(), (isDown() ? 0.7 : 0.45) * 2.5));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        if (hasFocus()) {
            // A 2 wide pen reaches 1 to either side of its path, so the path is inset by 1 to keep
            // the ring inside the widget, and its radius drops from 10 to 9 to stay parallel to
            // the fill's corner.
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
    }
};

QString kindSymbol(RelationKind kind) {
    switch (kind) {
    case RelationKind::table:
        return QStringLiteral("tablecells");
    case RelationKind::partitionedTable:
        return QStringLiteral("square.split.2x2");
    case RelationKind::view:
        return QStringLiteral("eye");
    case RelationKind::materializedView:
        return QStringLiteral("square.stack.3d.up");
    case RelationKind::foreignTable:
        return QStringLiteral("globe");
    case RelationKind::sequence:
        return QStringLiteral("number");
    }
    // Reached only by a value outside the kinds above. The switch has no default, so a compiler
    // can warn when a kind is added without a symbol.
    return QStringLiteral("tablecells");
}

// The button shows an icon and no text, so the accessible name is what a screen reader has to go
// by. With auto-default off, Return in a surrounding dialog does not press it.
QPushButton* roundButton(const QString& symbol, const QString& name, const QString& tip,
                         QWidget* parent) {
    auto* button = new QPushButton(SymbolIcon::icon(symbol), QString(), parent);
    button->setAccessibleName(name);
    button->setToolTip(tip);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setFixedSize(26, 26);
    return button;
}

} // namespace

QWidget* AssistantPanel::beside(QWidget* content, AssistantModel* model, QWidget* parent) {
    auto* container = new QWidget(parent);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(content, 1);
    QFrame* divider = velto::divider(container, Qt::Vertical);
    divider->setObjectName(QStringLiteral("assistantDivider"));
    row->addWidget(divider);
    if (!model) {
        divider->hide();
        return container;
    }
    QPointer<AssistantModel> weak(model);
    // Closing only hides the panel. Each run looks for an existing one before making another, so a
    // container gets one panel at most, and its composer and exchange views survive being closed
    // and opened again.
    const auto show = [container, divider, row, weak] {
        if (!weak) {
            return;
        }
        AssistantPanel* panel = of(container);
        if (weak->isPresented() && !panel) {
            panel = new AssistantPanel(*weak, container);
            panel->setObjectName(QStringLiteral("assistantPanel"));
            panel->setFixedWidth(360);
            row->addWidget(panel);
        }
        divider->setVisible(weak->isPresented());
        if (panel) {
            panel->setVisible(weak->isPresented());
        }
    };
    // The container is the connection's context, so the connection ends with it and the raw
    // pointers held by the lambda are not used after their widgets are gone. The call that follows
    // covers a model that is already presented, for which no signal would come.
    QObject::connect(model, &AssistantModel::isPresentedChanged, container, show);
    show();
    return container;
}

// Goes by the object name that `beside` gives the panel, so the two strings must stay the same.
// Looking at direct children only keeps a panel nested deeper, inside the tab's content, from
// being taken for this container's own.
AssistantPanel* AssistantPanel::of(QWidget* container) {
    return container ? container->findChild<AssistantPanel*>(QStringLiteral("assistantPanel"),
                                                             Qt::FindDirectChildrenOnly)
                     : nullptr;
}

void AssistantPanel::tabChanged() {
    m_composer->refresh();
    // "Replace Statement" holds only while the failed statement stands as it was.
    for (ExchangeView* exchange : m_exchanges) {
        for (SegmentView* segment : exchange->segmentViews()) {
            segment->refreshActions();
        }
    }
}

void AssistantPanel::textChanged() {
    m_composer->refreshIncludeToggle();
    for (ExchangeView* exchange : m_exchanges) {
        for (SegmentView* segment : exchange->segmentViews()) {
            segment->refreshActions();
        }
    }
    // Starting a running timer begins its 400 ms anew, so a burst of keys ends in one full
    // composer refresh, 400 ms after the last key.
    m_textSettled.start();
}

// The name goes in as it is given, without quoting; the last question says "this table" instead of
// using it.
QStringList AssistantPanel::suggestions(const QString& name) {
    return {QStringLiteral("What do the columns of ") + name +
                QStringLiteral(" mean, and how does it relate to other tables?"),
            QStringLiteral("Count ") + name + QStringLiteral(" rows per day for the last 30 days"),
            QStringLiteral("Find rows in ") + name + QStringLiteral(" that look like duplicates"),
            QStringLiteral("Which indexes would help the queries this table gets?")};
}

AssistantPanel::AssistantPanel(AssistantModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model) {
    setAutoFillBackground(true);
    // The tab views give the panel 340 to 380 points; it is never laid out narrower.
    setMinimumWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header row.
    auto* header = new QWidget(this);
    header->setFixedHeight(44);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    m_sparkles = new QLabel(header);
    showSymbol(*m_sparkles, QStringLiteral("sparkles"), readableTint(Palette::accent(*this)), 16);
    // The pulse and refreshChrome cast the label's effect to this type without a check, so the
    // label must keep an opacity effect for as long as the panel lives.
    m_sparkles->setGraphicsEffect(new QGraphicsOpacityEffect(m_sparkles));
    row->addWidget(m_sparkles);
    m_title = new QLabel(header);
    m_title->setFont(Typography::scaled(*this, 1.0, QFont::Bold));
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    m_new = roundButton(QStringLiteral("square.and.pencil"), QStringLiteral("New Conversation"),
                        QStringLiteral("New conversation"), header);
    connect(m_new, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->newConversation();
        }
    });
    row->addWidget(m_new);
    m_close = roundButton(QStringLiteral("xmark"), QStringLiteral("Close Assistant"),
                          QStringLiteral("Close the assistant (Ctrl+L)"), header);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->setPresented(false);
        }
    });
    row->addWidget(m_close);
    column->addWidget(header);

    // Conversation.
    m_scroll = new QScrollArea(this);
    m_scroll->setAccessibleName(QStringLiteral("Conversation"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width and there is no horizontal scroll bar, so a row that
    // insists on more width would be cut off with no way to reach the rest. Rows therefore have to
    // wrap.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scroll);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(14);
    m_keySlot = new QWidget(content);
    auto* keyLayout = new QVBoxLayout(m_keySlot);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_keySlot);
    m_contextCard = new QWidget(content);
    auto* contextLayout = new QVBoxLayout(m_contextCard);
    contextLayout->setContentsMargins(0, 0, 0, 0);
    // Exchange views are inserted directly after this card: refreshExchanges works out their place
    // from its index, so a fixed widget put between the card and the suggestions would end up
    // below the exchanges.
    m_column->addWidget(m_contextCard);
    m_suggestions = new QWidget(content);
    auto* suggestionsLayout = new QVBoxLayout(m_suggestions);
    suggestionsLayout->setContentsMargins(0, 0, 0, 0);
    suggestionsLayout->setSpacing(8);
    m_column->addWidget(m_suggestions);
    // Takes up the spare height, so a short conversation stays at the top instead of spreading
    // out.
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    // It grows at its foot while an answer streams: a resize repaints only what it uncovers,
    // not every segment in the viewport again.
    content->setAttribute(Qt::WA_StaticContents);
    column->addWidget(m_scroll, 1);

    m_composer = new AssistantComposer(model, this);
    column->addWidget(m_composer);

    // The flag is set only from scrollToEnd until its queued step has run. A range change at
    // another time, such as one from resizing the window, leaves the reader's place alone.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followEnd) {
            m_scroll->verticalScrollBar()->setValue(max);
        }
    });
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(16);
    connect(&m_redraw, &QTimer::timeout, this, [this] { refreshExchanges(false); });
    m_textSettled.setSingleShot(true);
    m_textSettled.setInterval(400);
    connect(&m_textSettled, &QTimer::timeout, this, [this] { m_composer->refresh(); });
    m_pulse.setInterval(60);
    connect(&m_pulse, &QTimer::timeout, this, [this] {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(m_sparkles->graphicsEffect());
        // A triangle wave with a period of 1200 ms: at 0 ms the opacity is 1.0, at 300 ms 0.35 +
        // 0.65 * 0.5 = 0.675, at 600 ms 0.35, and then it climbs back.
        const qreal phase = double(QDateTime::currentMSecsSinceEpoch() % 1200) / 1200.0;
        effect->setOpacity(0.35 + 0.65 * std::abs(1.0 - 2.0 * phase));
    });

    connect(&model, &AssistantModel::exchangesChanged, this, &AssistantPanel::scheduleExchanges);
    connect(&model, &AssistantModel::contextChanged, this, [this] {
        refreshContext();
        refreshChrome();
        refreshSuggestions();
        m_composer->refresh();
    });
    // The summary and Preview read the schema too: they follow the catalog's load.
    for (auto signal : {&AssistantModel::promptChanged, &AssistantModel::includeEditorChanged,
                        &AssistantModel::schemaChanged}) {
        // The braces deduce a single pointer type, so a signal added to the list must have the
        // same signature as the others.
        connect(&model, signal, m_composer, &AssistantComposer::refresh);
    }
    connect(&model, &AssistantModel::focusRequestChanged, m_composer,
            &AssistantComposer::focusPrompt);
    // Without a key the field takes no text, and the focus it was asked for goes to the
    // panel, where typing lands nowhere: not in the tab's editor behind, and never in the
    // key's field, whose Return would send a question typed there to the service as a key.
    connect(m_composer, &AssistantComposer::keyNeeded, this,
            [this] { setFocus(Qt::OtherFocusReason); });
    connect(&model, &AssistantModel::showPayloadChanged, this, &AssistantPanel::refreshSheet);
    connect(&model.settings(), &AssistantSettings::hasKeyChanged, this, [this] {
        refreshKeySlot();
        refreshSuggestions();
        m_composer->refresh();
    });

    // The stored keys start as "-", which refreshContext and refreshSuggestions never produce, so
    // their first run goes through even when there is nothing to show and hides the empty boxes.
    refreshKeySlot();
    refreshContext();
    refreshExchanges();
    refreshChrome();
    refreshSuggestions();
    refreshSheet();
}

AssistantPanel::~AssistantPanel() {
    // The sheet is made with the window as its parent, not the panel, so it would not go along
    // with the panel's own children.
    delete m_sheet;
}

// Does nothing when no redraw is pending. Otherwise it takes the timer's place and redraws without
// a deadline, so on return no segment is left for a later turn.
void AssistantPanel::flush() {
    if (m_redraw.isActive()) {
        m_redraw.stop();
        refreshExchanges();
    }
}

void AssistantPanel::scheduleExchanges() {
    // A running timer is left alone. If each change started it anew, text arriving more often than
    // every 16 ms would put the redraw off for as long as it kept coming.
    if (!m_redraw.isActive()) {
        m_redraw.start();
    }
}

namespace {

// What a redraw may spend on new segment views. Laying them out takes about as long again,
// and the paint and a network hand-off can land in the same turn: with 4 ms here the redraw
// alone took 5-8 ms and such turns reached twice a frame.
constexpr qint64 kSliceMilliseconds = 2;

} // namespace

// Matches the views to the model's exchanges by id, then updates what else depends on them. With
// `whole` the deadline never expires; from the timer it is short, and whatever did not fit sets
// `left`, which schedules another redraw at the end.
void AssistantPanel::refreshExchanges(bool whole) {
    if (!m_model) {
        return;
    }
    const QDeadlineTimer deadline =
        whole ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(kSliceMilliseconds);
    bool left = false;
    const QList<AssistantModel::Exchange>& exchanges = m_model->exchanges();
    const int first = m_column->indexOf(m_contextCard) + 1;
    // Keep the views whose exchanges are still there, in order; only the last one and new
    // ones can have changed while an answer streams.
    qsizetype same = 0;
    while (same < m_exchanges.size() && same < exchanges.size() &&
           m_exchanges[same]->id() == exchanges[same].id) {
        ++same;
    }
    // Views past the common start go, last one first. With views A, B, C and exchanges A, D,
    // `same` is 1: C and B are deleted, and the loop below makes a view for D.
    while (m_exchanges.size() > same) {
        delete m_exchanges.takeLast();
    }
    const QUuid lastID = exchanges.isEmpty() ? QUuid() : exchanges.last().id;
    for (qsizetype i = 0; i < exchanges.size(); ++i) {
        const bool isLast = exchanges[i].id == lastID;
        if (i < m_exchanges.size()) {
            // An earlier exchange changes only when it stops being the last one.
            if (i + 1 >= exchanges.size() - 1) {
                // With five exchanges this runs for indexes 3 and 4. The call stands before the
                // `||`, so work left over in one view does not skip the update of the next.
                left = !m_exchanges[i]->update(exchanges[i], isLast, deadline) || left;
            }
        } else {
            // An answer that came faster than the first redraw is not made whole at once
            // either: the next redraw makes what is left, as it updates the last two.
            const bool updatedLater = i + 1 >= exchanges.size() - 1;
            // An exchange before the last two gets no deadline, because later redraws pass over it
            // and segments missing from it would never be made.
            auto* view =
                new ExchangeView(exchanges[i], *m_model, isLast, m_scroll->widget(),
                                 updatedLater ? deadline : QDeadlineTimer(QDeadlineTimer::Forever));
            m_column->insertWidget(int(first + i), view);
            view->show();
            m_exchanges.append(view);
            // The constructor does not report whether it finished, so one more redraw is scheduled
            // in any case. If nothing is missing, update returns true there and the chain ends.
            left = left || (updatedLater && !whole);
        }
    }
    // The view moves to the end only when the last answer's length or the number of exchanges
    // differs from the previous redraw; a change of phase alone does not move it. The size is -1
    // without exchanges, which sets that apart from an answer that is still empty.
    const qsizetype answerSize = exchanges.isEmpty() ? -1 : exchanges.last().answer().size();
    const bool scroll = answerSize != m_answerSize || exchanges.size() != m_exchangeCount;
    const bool shape = exchanges.size() != m_exchangeCount;
    m_answerSize = answerSize;
    m_exchangeCount = exchanges.size();
    // The suggestions and the card naming the table are shown only while there are no exchanges,
    // so both depend on the count.
    if (shape) {
        refreshSuggestions();
        refreshContext();
    }
    refreshChrome();
    // The composer follows the phase, not the text: while an answer grows nothing it shows
    // changes, and its summary counts every earlier answer.
    const int phase = exchanges.isEmpty() ? -1 : int(exchanges.last().phase.kind);
    // The id catches a last exchange that was replaced by another in the same phase while the
    // count stayed equal. The phase is -1 without exchanges and the stored one starts at -2, so
    // the first pass always counts as a change.
    if (shape || whole || phase != m_lastPhase || lastID != m_lastID) {
        m_composer->refresh();
    }
    m_lastPhase = phase;
    m_lastID = lastID;
    if (scroll) {
        scrollToEnd();
    }
    if (left) {
        scheduleExchanges();
    }
}

void AssistantPanel::scrollToEnd() {
    // The conversation is laid out at the next turn, when the scroll bar learns its new
    // range; following the range then paints once, at the end. Sizing the whole column here
    // laid out every new segment at a width it never shows.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Setting the flag while testing its old value queues one closing step, however often this
    // runs before that step. The step goes to the end once more and then stops following, so later
    // range changes do not pull the reader down.
    if (!std::exchange(m_followEnd, true)) {
        QTimer::singleShot(0, this, [this] {
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
            m_followEnd = false;
        });
    }
}

void AssistantPanel::refreshChrome() {
    if (!m_model) {
        return;
    }
    m_title->setText(m_model->title());
    // The button stays as long as there is something to leave: an exchange, or a context other
    // than a plain question even before its first exchange.
    m_new->setVisible(!(m_model->exchanges().isEmpty() && m_model->context().isAsk()));
    const bool inFlight = m_model->isInFlight();
    // This runs at every redraw, about 16 ms apart while an answer streams. Starting the 60 ms
    // pulse anew each time would keep it from ever firing.
    if (inFlight && !m_pulse.isActive()) {
        m_pulse.start();
    } else if (!inFlight && m_pulse.isActive()) {
        m_pulse.stop();
        // The pulse can stop anywhere in its wave, so full opacity is put back by hand.
        static_cast<QGraphicsOpacityEffect*>(m_sparkles->graphicsEffect())->setOpacity(1.0);
    }
}

void AssistantPanel::refreshKeySlot() {
    const bool hasKey = m_model->settings().hasKey();
    // The form exists only while no key is stored. Both branches ask for a change of state, so
    // repeated calls neither make a second form nor delete one twice.
    if (hasKey && m_keyForm) {
        delete m_keyForm;
        m_keyForm = nullptr;
    } else if (!hasKey && !m_keyForm) {
        QFrame* card =
            AssistantStyle::card(AssistantStyle::quaternaryFill(0.5 * 2.5), 14, 14, m_keySlot);
        m_keyForm = new APIKeyForm(m_model->settings(), true, card);
        card->layout()->addWidget(m_keyForm);
        m_keySlot->layout()->addWidget(card);
        // The form lives in its card; deleting the form alone would leave the card.
        connect(m_keyForm, &QObject::destroyed, card, &QObject::deleteLater);
    }
    m_keySlot->setVisible(!hasKey);
}

void AssistantPanel::refreshContext() {
    const AssistantModel::Context& context = m_model->context();
    // The key stands for what the card shows, with a prefix for each kind, and an equal key skips
    // the rebuild. It stays empty when there is no card, as on a table tab once the first exchange
    // exists. Text added to the card has to enter the key too, or the card would not follow its
    // changes.
    QString key;
    if (const auto* fix = context.asFix()) {
        key = QStringLiteral("fix|") + fix->error.message + u'|' + fix->sql;
    } else if (const auto* explain = context.asExplain()) {
        key = QStringLiteral("explain|") + explain->sql;
    } else if (m_model->table() && m_model->exchanges().isEmpty()) {
        key = QStringLiteral("about|") + quotedName(m_model->table()->relation());
    }
    if (key == m_contextKey) {
        return;
    }
    m_contextKey = key;
    // Deleting the widgets also takes their items out of the layout, which itself stays and
    // receives the new card.
    qDeleteAll(m_contextCard->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* layout = m_contextCard->layout();
    const auto statement = [this](const QString& sql, QWidget* parent) {
        // At most 4 lines, a long line wrapped into the card's width: unwrapped, one long
        // line made the card wider than the panel.
        auto* text = new ClampedLabel(sql, 4, QWIDGETSIZE_MAX, parent);
        text->setFont(Typography::monospaced(*this, 0.85));
        Palette::tint(*text, Palette::secondary(*this));
        return text;
    };
    if (const auto* fix = context.asFix()) {
        QFrame* card = AssistantStyle::card(QColor(255, 59, 48, 18), 12, 12, m_contextCard);
        card->layout()->setSpacing(6);
        QWidget* failure = symbolRow(QStringLiteral("xmark.octagon.fill"), QColor(0xD7, 0x2C, 0x2C),
                                     fix->error.message, card);
        symbolRowText(failure)->setFont(Typography::scaled(*this, 1.0, QFont::Medium));
        card->layout()->addWidget(failure);
        card->layout()->addWidget(statement(fix->sql, card));
        layout->addWidget(card);
    } else if (const auto* explain = context.asExplain()) {
        QFrame* card =
            AssistantStyle::card(AssistantStyle::quaternaryFill(0.5 * 2.5), 12, 12, m_contextCard);
        card->layout()->setSpacing(6);
        QWidget* plan =
            symbolRow(QStringLiteral("chart.bar.doc.horizontal"),
                      palette().color(QPalette::WindowText), QStringLiteral("Plan for"), card);
        symbolRowText(plan)->setFont(Typography::scaled(*this, 1.0, QFont::Medium));
        card->layout()->addWidget(plan);
        card->layout()->addWidget(statement(explain->sql, card));
        layout->addWidget(card);
    } else if (!key.isEmpty()) {
        // A key that is not empty, with neither a fix nor an explain context, was built from the
        // table above, so table() is not null here.
        const CatalogRelation& relation = m_model->table()->relation();
        QWidget* about =
            tintedSymbolRow(kindSymbol(relation.kind), Palette::secondary(*this),
                            QStringLiteral("About ") + quotedName(relation), m_contextCard);
        symbolRowText(about)->setFont(Typography::callout(*this, QFont::Medium));
        layout->addWidget(about);
    }
    m_contextCard->setVisible(!key.isEmpty());
}

QList<QPushButton*> AssistantPanel::suggestionButtons() const {
    // The list is empty while the suggestions are hidden, because refreshSuggestions deletes the
    // buttons then.
    return m_suggestions->findChildren<QPushButton*>();
}

void AssistantPanel::refreshSuggestions() {
    const bool shown = m_model->settings().hasKey() && m_model->context().isAsk() &&
                       m_model->exchanges().isEmpty();
    const QString name = m_model->table() ? m_model->table()->relation().name : QString();
    // The prefix sets a box shown without a table ("shown|") apart from a hidden one, whose key is
    // empty.
    const QString key = shown ? QStringLiteral("shown|") + name : QString();
    if (key == m_suggestionsKey) {
        return;
    }
    m_suggestionsKey = key;
    qDeleteAll(m_suggestions->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_suggestions->setVisible(shown);
    if (!shown) {
        return;
    }
    auto* heading = new QLabel(QStringLiteral("Try asking"), m_suggestions);
    heading->setFont(Typography::caption(*this, QFont::DemiBold));
    Palette::tint(*heading, Palette::secondary(*this));
    m_suggestions->layout()->addWidget(heading);
    if (!m_model->table()) {
        return;
    }
    for (const QString& text : suggestions(name)) {
        auto* button = new SuggestionButton(m_suggestions);
        button->setAutoDefault(false);
        button->setFlat(true);
        button->setAccessibleName(text);
        // A push button does not wrap its own text, so a label carries it. Letting the mouse
        // through sends clicks on the words to the button.
        auto* label = new QLabel(text, button);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* inner = new QVBoxLayout(button);
        inner->setContentsMargins(10, 7, 10, 7);
        inner->addWidget(label);
        // In the 360 wide panel the column's margins (16 + 16) and the button's (10 + 10) leave
        // the label 308, less any scroll bar, so measuring at 280 leaves some slack. The 14 is the
        // button's upper and lower margin of 7 each.
        button->setMinimumHeight(label->heightForWidth(280) + 14);
        connect(button, &QPushButton::clicked, this, [this, text] {
            if (m_model) {
                // Only fills in the prompt and moves the focus there, so the question can still be
                // edited; nothing is sent from here.
                m_model->setPrompt(text);
                m_composer->focusPrompt();
            }
        });
        m_suggestions->layout()->addWidget(button);
    }
}

void AssistantPanel::refreshSheet() {
    if (m_model->showPayload() && !m_sheet) {
        m_sheet = new PayloadSheet(*m_model, window());
        m_sheet->setWindowModality(Qt::WindowModal);
        // The model's flag decides whether the sheet is up. When the user closes the sheet, the
        // flag is cleared, and the model's signal leads back here to remove the sheet.
        connect(m_sheet, &QDialog::finished, this, [this] {
            if (m_model) {
                m_model->setShowPayload(false);
            }
        });
        m_sheet->show();
    } else if (!m_model->showPayload() && m_sheet) {
        m_sheet->hide();
        // This branch can run inside the sheet's own finished signal, so the sheet must outlive
        // the call. Clearing the pointer at once lets the next request make a new sheet.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
}

} // namespace velto
