/*
 * Builds the bar's widgets once and rewrites their content each time the model emits
 * pendingEditsChanged. refresh() reads the model through inputs(), has PendingTexts::barState turn
 * the values into a BarState, and copies that state into the labels and buttons. Clicks go the
 * other way: Discard and Review act on the model, Resolve runs the action the model offers, and
 * Commit calls the host's function. No click handler touches the bar's own widgets, so what it
 * shows changes on the model's next signal. Resizing only switches the layout between a row and a
 * column.
 */
#include "VeltoUI/pending/PendingChangesBar.h"

#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

/// The information part of the bar: a capsule behind its row.
class InfoCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { PendingStyle::paintCapsule(*this, 0.92); }
};

// The file's own variant of PendingStyle::linkButton, without the style sheet that removes the
// border. The parent owns the button.
QPushButton* linkButton(const QString& title, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(help);
    // The bar binds no key: Return in the window must not land on one of its buttons.
    button->setAutoDefault(false);
    Palette::tintAsLink(*button);
    return button;
}

} // namespace

// The model must not be null: it is connected to and read before the constructor returns. Every
// child widget has to exist before the closing refresh(), which writes to nearly all of them.
PendingChangesBar::PendingChangesBar(std::shared_ptr<PendingEditsModel> model,
                                     std::function<void()> commit, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_commit(std::move(commit)) {
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_row = row;

    m_info = new InfoCapsule(this);
    m_info->setMinimumHeight(36);
    auto* info = new QHBoxLayout(m_info);
    info->setContentsMargins(14, 4, 14, 4);
    info->setSpacing(10);
    m_icon = new QLabel(m_info);
    QFont iconFont = m_icon->font();
    iconFont.setPointSizeF(15);
    m_icon->setFont(iconFont);
    info->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(m_info);
    m_lines = new QVBoxLayout(texts);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(1);
    m_count = new QLabel(texts);
    QFont semibold = m_count->font();
    semibold.setWeight(QFont::DemiBold);
    m_count->setFont(semibold);
    // The count sits at index 0 of m_lines and stays there; refresh() removes everything from
    // index 1 on and relies on this order.
    m_lines->addWidget(m_count);
    info->addWidget(texts, 1, Qt::AlignVCenter);
    m_resolve =
        linkButton(QStringLiteral("Resolve…"),
                   QStringLiteral("See what changed and keep your changes or theirs"), m_info);
    info->addWidget(m_resolve, 0, Qt::AlignVCenter);
    m_review = linkButton(QStringLiteral("Review"),
                          QStringLiteral("See exactly what will run on the server"), m_info);
    info->addWidget(m_review, 0, Qt::AlignVCenter);
    // An aligned item takes its size hint instead of the whole cell, so the capsule hugs its
    // contents and stays centred in the row as well as in the column.
    row->addWidget(m_info, 0, Qt::AlignCenter);

    m_buttons = new QHBoxLayout();
    m_buttons->setSpacing(10);
    row->addLayout(m_buttons);
    row->setAlignment(m_buttons, Qt::AlignCenter);
    m_discard = new QPushButton(QStringLiteral("Discard"), this);
    m_discard->setAutoDefault(false);
    m_buttons->addWidget(m_discard, 0, Qt::AlignVCenter);
    m_commitButton = new QPushButton(this);
    m_commitButton->setAutoDefault(false);
    QFont prominent = m_commitButton->font();
    prominent.setWeight(QFont::DemiBold);
    m_commitButton->setFont(prominent);
    m_buttons->addWidget(m_commitButton, 0, Qt::AlignVCenter);

    // The model may be gone by the time a click is handled; hold it for the call.
    connect(m_resolve, &QPushButton::clicked, this, [this] {
        // The action is fetched at the click, not when the button was shown: if the conflict has
        // gone by then, the function is empty and nothing happens. The local copy also lives until
        // the call returns.
        if (const std::function<void()> action = m_model->resolveConflict()) {
            action();
        }
    });
    connect(m_review, &QPushButton::clicked, this, [this] { m_model->setShowReview(true); });
    connect(m_discard, &QPushButton::clicked, this, [this] {
        // The local pointer keeps the model alive to the end of the call, even if discarding leads
        // the host to delete this bar and m_model with it.
        std::shared_ptr<PendingEditsModel> model = m_model;
        model->discardChanges();
    });
    connect(m_commitButton, &QPushButton::clicked, this, [this] {
        // Copied for the same reason: if the host's action deletes the bar, m_commit is destroyed
        // while the copy is still running.
        std::function<void()> commit = m_commit;
        if (commit) {
            commit();
        }
    });

    // With the bar as receiver the connection ends when the bar is destroyed, so a model that
    // outlives it does not call into it.
    connect(m_model.get(), &PendingEditsModel::pendingEditsChanged, this,
            &PendingChangesBar::refresh);
    refresh();
}

PendingChangesBar::~PendingChangesBar() = default;

// Gives the width of the stacked arrangement even while the row is in force. With a capsule of 400
// and buttons of 180 the answer is 400, where the row alone would ask for 400 + 10 + 180 = 590. A
// parent that honoured 590 would never let the bar get narrow enough for resizeEvent() to stack
// it. The height is that of the current direction.
QSize PendingChangesBar::minimumSizeHint() const {
    const QSize laidOut = QWidget::minimumSizeHint();
    return {std::max(m_info->minimumSizeHint().width(), m_buttons->minimumSize().width()),
            laidOut.height()};
}

void PendingChangesBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In one row the bar is wider than a narrow window's middle column leaves it: the
    // buttons then go under the capsule rather than being cut.
    const int oneRow =
        m_info->minimumSizeHint().width() + m_row->spacing() + m_buttons->minimumSize().width();
    // Worked out from the two parts and not from the layout's own hint, so the answer does not
    // depend on the direction in force. With parts of 400 and 180, a width of 590 gives the row
    // and 589 the column.
    const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Only a real change of direction asks for a new layout pass. The height hint differs between
    // the two directions, so the parent layout has to be told through updateGeometry().
    if (m_row->direction() != direction) {
        m_row->setDirection(direction);
        updateGeometry();
    }
}

PendingTexts::BarInputs PendingChangesBar::inputs(const PendingEditsModel& model) {
    PendingTexts::BarInputs inputs;
    inputs.changeCount = model.changeCount();
    inputs.blockingMessage = model.blockingMessage();
    // The failure is turned into text here because the wording depends on the engine; barState()
    // then needs nothing but plain values.
    if (const std::optional<CommitFailure> failure = model.commitFailure()) {
        inputs.failureText = PendingTexts::failureText(*failure, model.engine());
    }
    inputs.restoredNotice = model.restoredNotice();
    inputs.indicator = model.transactionIndicator();
    inputs.isInTransaction = model.isInTransaction();
    inputs.isAtomic = model.isAtomic();
    inputs.isCommitting = model.isCommitting();
    // A conflict counts as present exactly while the model offers a resolve action, the same one
    // the Resolve click fetches.
    inputs.hasConflict = bool(model.resolveConflict());
    return inputs;
}

void PendingChangesBar::refresh() {
    m_state = PendingTexts::barState(inputs(*m_model));
    PendingStyle::setSymbol(*m_icon,
                            m_state.failed ? QStringLiteral("exclamationmark.triangle.fill")
                                           : QStringLiteral("pencil.circle.fill"),
                            m_state.failed ? PendingStyle::red() : PendingStyle::orange());
    // Set before the minimum width below, which is measured from this text.
    m_count->setText(m_state.countLine);
    // The count is never the line that gives way.
    m_count->setMinimumWidth(m_count->sizeHint().width());

    // takeAt() hands over the layout item but leaves its widget alone, so both are deleted here.
    // The later items move up each time, so index 1 is taken until only the count is left.
    while (m_lines->count() > 1) {
        QLayoutItem* item = m_lines->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const PendingTexts::BarLine& line : m_state.lines) {
        using Style = PendingTexts::BarLine::Style;
        // A failure is clamped to two lines of at most 420 pixels and every other line to
        // one, cut with "…"; the tooltip and the review sheet have all of it.
        QLabel* label = new ClampedLabel(line.text, line.style == Style::failure ? 2 : 1, 420,
                                         m_count->parentWidget());
        // Messages can contain characters such as "<"; plain text shows them as they are, where
        // QLabel's automatic detection could read them as markup.
        label->setTextFormat(Qt::PlainText);
        QFont caption = label->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        // Blocking and failure lines are both red; only secondary lines take the quieter text
        // colour.
        Palette::tint(*label, line.style == Style::secondary ? Palette::secondary(*this)
                                                             : PendingStyle::red());
        m_lines->addWidget(label);
        // A child added to a parent that is already visible does not appear with it, so it is
        // shown explicitly.
        label->show();
    }

    m_resolve->setVisible(m_state.showsResolve);
    // Only Discard and Commit are disabled during a commit; Review and Resolve stay clickable.
    m_discard->setEnabled(m_state.buttonsEnabled);
    m_commitButton->setEnabled(m_state.buttonsEnabled);
    // Each branch sets icon, text and accessible name, so nothing is left over from the other
    // state. The accessible name matters most with the spinner, when the button has no text.
    if (m_state.showsSpinner) {
        m_commitButton->setText(QString());
        m_commitButton->setIcon(SymbolIcon::icon(QStringLiteral("progress.indicator")));
        m_commitButton->setAccessibleName(QStringLiteral("Committing"));
    } else {
        m_commitButton->setIcon(QIcon());
        m_commitButton->setText(m_state.commitLabel);
        m_commitButton->setAccessibleName(m_state.commitLabel);
    }
    m_commitButton->setToolTip(m_state.commitHelp);
}

} // namespace velto
