/*
 * Draws the strip of run chips and keeps it, the summary, the failure menu and the output area in
 * step with the model. Nothing here stores a selection of its own: a click on a chip or a failure
 * sets the model's selectedRunID, and the view reacts to the model's signals. A changed run list
 * goes through rebuildChips() and refreshOutput(); a changed selection goes through
 * followSelection(), refreshSelection(), refreshSummary() and refreshOutput(), in that order.
 * These share m_visible, the listed runs, and m_windowStart, the index of the first run in the
 * strip, so both must be current before the summary is built.
 */
#include "Velto/query/QueryResultsView.h"

#include "Velto/app/CellText.h"

#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velto {

namespace {

// The strip is 40 high with margins of 6 above and below, which leaves 28 for a chip of 26.
constexpr int kChipHeight = 26;
constexpr int kChipPadding = 10;
constexpr int kChipSpacing = 6;

/// The number's font: smaller, with digits of one width.
QFont numberFont(const QWidget& widget) {
    // sizeHint() measures with this font and paintEvent() draws with it; if the two differed, the
    // label would get a wrong width.
    return Typography::monospaced(widget, 0.9);
}

} // namespace

// The run must not be null, since setRun() and refresh() dereference it.
RunChip::RunChip(StatementRunRef run, QWidget* parent)
    : QAbstractButton(parent), m_run(std::move(run)), m_spin(new QTimer(this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kChipHeight);
    m_spin->setInterval(120);
    // Four frames of 120 ms make one full turn of the loader in 480 ms.
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % 4;
        update();
    });
    setRun(m_run);
}

// Called by the constructor for the first run and by followSelection() to reuse a chip for another
// one. The selected flag is left as it was, so refreshSelection() has to follow.
void RunChip::setRun(StatementRunRef run) {
    // The old run is cut off while m_run still holds it; otherwise its later changes would go on
    // refreshing a chip that shows another run. The timer's connection has a different sender and
    // stays.
    disconnect(m_run.get(), nullptr, this, nullptr);
    m_run = std::move(run);
    connect(m_run.get(), &StatementRun::statusChanged, this, &RunChip::refresh);
    connect(m_run.get(), &StatementRun::hiddenChanged, this, &RunChip::refresh);
    refresh();
}

void RunChip::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

QString RunChip::numberText() const {
    return QueryViewTexts::chipNumber(m_run->index(), m_run->part());
}

QString RunChip::labelText() const {
    return m_run->chipTitle();
}

// Brings the tip, the accessible name, the spinner and the size in line with the run's present
// state. Runs on each status or hidden change and whenever the chip gets a run.
void RunChip::refresh() {
    // A statement of megabytes shows its head: the tip and the name read a bounded text.
    constexpr qsizetype kTipLength = 2000;
    const QString& sql = m_run->sql();
    setToolTip(sql.size() > kTipLength ? sql.first(kTipLength) + u'…' : sql);
    // The chip draws its own text: assistive technology reads the statement.
    setAccessibleName(singleLinePreview(sql));
    const bool running = m_run->status().kind == StatementRun::Status::Kind::running;
    // Starting an active QTimer restarts its interval, so repeated refreshes of a running
    // statement would hold back the next frame.
    if (running && !m_spin->isActive()) {
        m_spin->start();
    } else if (!running) {
        m_spin->stop();
    }
    // Another run can have a longer or shorter label, so the layout must ask for the size hint
    // again.
    updateGeometry();
    update();
}

// Must add up the same parts that paintEvent() lays out. With a font height of 16, a number 20
// wide and a label 50 wide the width is 20 + 16 + 6 + 20 + 6 + 52 = 120; painting then starts the
// label at 58 and has 120 - 58 - 10 = 52 left for it. A label is given at most 260 and is elided
// beyond that.
QSize RunChip::sizeHint() const {
    const QFontMetrics metrics(font());
    const QFontMetrics smallMetrics(numberFont(*this));
    // Advances are rounded: a couple of points spare, or elision cuts a label that fits.
    const int label = std::min(metrics.horizontalAdvance(labelText()) + 2, 260);
    const int width = kChipPadding * 2 + metrics.height() + kChipSpacing +
                      smallMetrics.horizontalAdvance(numberText()) + kChipSpacing + label;
    return {width, kChipHeight};
}

void RunChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel outline on pixel centres, so it is not smeared over
    // two rows or clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
        QPainterPath capsule;
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.12);
        // The tint is only 12 % opaque; the opaque base beneath it keeps its colour independent of
        // what lies behind the chip.
        painter.fillPath(capsule, palette().color(QPalette::Base));
        painter.fillPath(capsule, tint);
        QColor edge = palette().color(QPalette::Highlight);
        edge.setAlphaF(0.35);
        painter.setPen(edge);
        painter.drawPath(capsule);
    }
    int x = kChipPadding;
    const QFontMetrics metrics(font());
    const int markWidth = metrics.height();
    const QueryViewTexts::StatusMark mark = QueryViewTexts::statusMark(m_run->status().kind);
    const int markSize = std::min(markWidth, 14);
    const QPointF markCentre(x + markWidth / 2.0, height() / 2.0);
    const QColor markTint = markColour(mark.colour, palette());
    painter.save();
    // With the origin at the mark's centre, the rotation turns the loader in place. The restore
    // below returns to widget coordinates for the texts.
    painter.translate(markCentre);
    if (mark.symbol.isEmpty()) {
        // Running: the loader turns a quarter with every frame.
        painter.rotate(90.0 * m_frame);
    }
    painter.drawPixmap(QPointF(-markSize / 2.0, -markSize / 2.0),
                       SymbolIcon::pixmap(mark.symbol.isEmpty()
                                              ? QStringLiteral("progress.indicator")
                                              : mark.symbol,
                                          markTint, markSize));
    painter.restore();
    x += markWidth + kChipSpacing;

    const QFont small = numberFont(*this);
    painter.setFont(small);
    painter.setPen(Palette::secondary(*this));
    const int numberWidth = QFontMetrics(small).horizontalAdvance(numberText());
    painter.drawText(QRect(x, 0, numberWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     numberText());
    x += numberWidth + kChipSpacing;

    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // Never negative, even if the layout makes the chip narrower than its hint.
    const int labelWidth = std::max(0, width() - x - kChipPadding);
    painter.drawText(QRect(x, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(labelText(), Qt::ElideRight, labelWidth));
}

QueryResultsView::QueryResultsView(QueryEditorModel& model, QueryViewEnvironment environment,
                                   QWidget* parent)
    : UndoHistoryHolder(parent), m_model(model), m_environment(environment) {
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_strip = new QScrollArea(this);
    // Its chips are the Tab stops; readers know the strip by name.
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_strip->setAccessibleName(QStringLiteral("Results"));
    m_strip->setFixedHeight(40);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_chipRow = new QWidget(m_strip);
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(10, 6, 10, 6);
    m_chipLayout->setSpacing(4);
    // The summary and the failures of a long script stand before the chips, unscrolled.
    m_stripRow = new QWidget(this);
    auto* stripRow = new QHBoxLayout(m_stripRow);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(6);
    m_summary = new QLabel(m_stripRow);
    m_summary->setContentsMargins(10, 0, 4, 0);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    m_summary->hide();
    m_failures = new QToolButton(m_stripRow);
    m_failures->setText(QStringLiteral("Failures"));
    m_failures->setPopupMode(QToolButton::InstantPopup);
    m_failures->setAutoRaise(true);
    m_failureMenu = new QMenu(m_failures);
    m_failures->setMenu(m_failureMenu);
    m_failures->hide();
    // The menu is filled when it opens, so the cost of finding line numbers is not paid on every
    // status or selection change.
    connect(m_failureMenu, &QMenu::aboutToShow, this, &QueryResultsView::fillFailures);
    m_strip->setWidget(m_chipRow);
    stripRow->addWidget(m_summary);
    stripRow->addWidget(m_failures);
    stripRow->addWidget(m_strip, 1);
    layout->addWidget(m_stripRow);
    m_outputSlot = new QWidget(this);
    auto* slot = new QVBoxLayout(m_outputSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outputSlot, 1);

    // The chips come first because rebuildChips() also renews m_visible, the summary and the
    // selection marks.
    connect(&m_model, &QueryEditorModel::runsChanged, this, [this] {
        rebuildChips();
        refreshOutput();
    });
    m_follow = new QTimer(this);
    m_follow->setSingleShot(true);
    m_follow->setInterval(kFollowInterval);
    // Reads the model's selection at the moment it runs, not the one that triggered it, so skipped
    // selections cost nothing. Stopping the timer first prevents a second, needless pass after a
    // direct call.
    const auto follow = [this] {
        m_follow->stop();
        followSelection();
        refreshSelection();
        refreshSummary();
        refreshOutput();
    };
    connect(m_follow, &QTimer::timeout, this, follow);
    // A list selects each statement it starts: a script of thousands would build an output
    // for every one of them.
    connect(&m_model, &QueryEditorModel::selectedRunIDChanged, this, [this, follow] {
        if (!m_model.isRunning()) {
            // An active timer is left alone instead of restarted: a steady flow of selections
            // would otherwise push the update back forever. Thirty changes within 100 ms give one
            // update, for the latest selection.
            follow();
        } else if (!m_follow->isActive()) {
            m_follow->start();
        }
    });
    // When the list ends with an update still pending, it is done at once, so the final run
    // appears without waiting for the timer.
    connect(&m_model, &QueryEditorModel::isRunningChanged, this, [this, follow] {
        if (!m_model.isRunning() && m_follow->isActive()) {
            follow();
        }
    });
    rebuildChips();
    refreshOutput();
}

QWidget* QueryResultsView::strip() const {
    return m_strip;
}

// Found among the row's direct children in the order they were made; followSelection() relies on
// that order to pair chip i with run start + i.
QList<RunChip*> QueryResultsView::chips() const {
    return m_chipRow->findChildren<RunChip*>(QString(), Qt::FindDirectChildrenOnly);
}

// Makes the strip anew from the model's list. Needed when the list changes, and when
// followSelection() cannot reuse the present chips.
void QueryResultsView::rebuildChips() {
    for (RunChip* chip : chips()) {
        // Deleted at once, not later, so that chips() cannot return old chips beside the new ones.
        delete chip;
    }
    QLayoutItem* item = nullptr;
    // The layout drops the items of deleted widgets by itself; what remains is the trailing
    // stretch, which would otherwise pile up with each rebuild.
    while ((item = m_chipLayout->takeAt(0)) != nullptr) {
        delete item;
    }
    // Hidden runs change their flag only before they are listed, so the strip follows the
    // list; a flag changed later shows at the next list change.
    m_visible = QueryViewTexts::visibleRuns(m_model.runs());
    m_strip->setVisible(m_visible.size() >= 2);
    m_stripRow->setVisible(m_visible.size() >= 2);
    if (m_visible.size() < 2) {
        refreshSummary();
        return;
    }
    const bool windowed = m_visible.size() > kMaxChips;
    const StatementRunRef shown = m_model.selectedRun();
    // Stays -1 when no run is selected, the selected run is not listed, or all runs fit; the
    // stretch is then not moved to a run.
    const qsizetype at = shown && windowed ? m_visible.indexOf(shown) : -1;
    if (at >= 0) {
        // Integer division rounds down to the start of a stretch: index 234 gives 200. With 250
        // runs the strip then holds indexes 200 to 249, which is 50 chips.
        m_windowStart = at / kMaxChips * kMaxChips;
    }
    // The list may have become shorter since the last build, so a kept start is brought back
    // inside it; a list that fits starts at 0.
    m_windowStart = windowed ? std::clamp<qsizetype>(m_windowStart, 0, m_visible.size() - 1) : 0;
    const qsizetype end = std::min<qsizetype>(m_visible.size(), m_windowStart + kMaxChips);
    for (qsizetype i = m_windowStart; i < end; ++i) {
        const StatementRunRef& run = std::as_const(m_visible)[i];
        auto* chip = new RunChip(run, m_chipRow);
        connect(chip, &RunChip::clicked, this,
                [this, chip] { m_model.setSelectedRunID(chip->run()->id()); });
        m_chipLayout->addWidget(chip, 0, Qt::AlignVCenter);
    }
    m_chipLayout->addStretch(1);
    refreshSummary();
    refreshSelection();
}

// Does nothing while the shown run already has a chip, which is the usual case between two
// stretches.
void QueryResultsView::followSelection() {
    if (m_visible.size() <= kMaxChips) {
        return;
    }
    const StatementRunRef shown = m_model.selectedRun();
    if (!shown) {
        return;
    }
    const QList<RunChip*> shownChips = chips();
    for (RunChip* chip : shownChips) {
        if (chip->run() == shown) {
            return;
        }
    }
    // A running list moves on a stretch at a time: look there first.
    qsizetype at = m_visible.indexOf(shown, m_windowStart);
    if (at < 0) {
        at = m_visible.indexOf(shown);
    }
    const qsizetype start = at / kMaxChips * kMaxChips;
    // Reuse needs a run for each chip. With 250 runs and 100 chips, moving to start 200 leaves
    // only 50, so the strip is rebuilt; so it is when the shown run is not listed.
    if (at < 0 || m_visible.size() - start < shownChips.size()) {
        rebuildChips();
        return;
    }
    // The same chips show the next stretch: no widget is made or laid out anew.
    m_windowStart = start;
    for (qsizetype i = 0; i < shownChips.size(); ++i) {
        shownChips[i]->setRun(std::as_const(m_visible)[start + i]);
    }
}

// Reads m_windowStart, so it must run after the stretch has moved. Start 200 of 250 runs reads
// "Statements 201–250 of 250", while failures are counted over all listed runs, not just the
// stretch.
void QueryResultsView::refreshSummary() {
    const qsizetype count = m_visible.size();
    if (count <= kMaxChips) {
        m_summary->hide();
        m_failures->hide();
        return;
    }
    qsizetype failed = 0;
    for (const StatementRunRef& run : std::as_const(m_visible)) {
        failed += run->status().kind == StatementRun::Status::Kind::failed ? 1 : 0;
    }
    const QLocale english(QLocale::English);
    const qsizetype end = std::min<qsizetype>(count, m_windowStart + kMaxChips);
    QString text = QString::fromUtf8("Statements %1–%2 of %3")
                       .arg(english.toString(m_windowStart + 1), english.toString(end),
                            english.toString(count));
    if (failed > 0) {
        text += QString::fromUtf8(" · %1 failed").arg(english.toString(failed));
    }
    m_summary->setText(text);
    m_summary->show();
    m_failures->setVisible(failed > 0);
}

// Lists the first 200 failures in run order and sums up the rest in one disabled entry: 250
// failures give 200 entries and "50 more failed".
void QueryResultsView::fillFailures() {
    constexpr int kListed = 200;
    m_failureMenu->clear();
    QList<StatementRunRef> failed;
    qsizetype more = 0;
    for (const StatementRunRef& run : std::as_const(m_visible)) {
        if (run->status().kind == StatementRun::Status::Kind::failed) {
            if (failed.size() < kListed) {
                failed.append(run);
            } else {
                ++more;
            }
        }
    }
    // Lines are counted once, up to the last failure listed, in the text that ran.
    const QString text = m_model.executedText().value_or(QString());
    qsizetype scanned = 0;
    int64_t line = 1;
    const QLocale english(QLocale::English);
    for (const StatementRunRef& run : failed) {
        // The offset is held between the point already scanned and the end of the text, so the
        // slice below has no negative length. A run that starts before that point adds no lines
        // and gets the line of the previous entry.
        const qsizetype offset = std::clamp<qsizetype>(run->editorRange().lower, scanned,
                                                       std::max(scanned, text.size()));
        line += QStringView(text).mid(scanned, offset - scanned).count(u'\n');
        scanned = offset;
        const QUuid id = run->id();
        m_failureMenu->addAction(
            QString::fromUtf8("Line %1: %2").arg(english.toString(line), run->chipTitle()), this,
            [this, id] { m_model.setSelectedRunID(id); });
    }
    if (more > 0) {
        m_failureMenu->addAction(QString::fromUtf8("%1 more failed").arg(english.toString(more)))
            ->setEnabled(false);
    }
}

// Marks the chip by run id and clears all others; with nothing selected, none stays marked.
void QueryResultsView::refreshSelection() {
    const StatementRunRef shown = m_model.selectedRun();
    QPointer<RunChip> selected;
    for (RunChip* chip : chips()) {
        chip->setSelected(shown && chip->run()->id() == shown->id());
        if (chip->isSelected()) {
            selected = chip;
        }
    }
    if (selected && m_visible.size() > kMaxChips) {
        // A stretch of a long script: its shown chip may stand anywhere in it. Once the
        // row is laid out.
        QTimer::singleShot(0, this, [this, selected] {
            if (selected) {
                // The row is laid out and sized by hand before scrolling, as ensureWidgetVisible()
                // works from the chip's present geometry. The row never gets smaller than the
                // viewport.
                m_chipLayout->activate();
                m_chipRow->resize(m_chipRow->sizeHint().expandedTo(m_strip->viewport()->size()));
                m_strip->ensureWidgetVisible(selected);
            }
        });
    }
}

void QueryResultsView::refreshOutput() {
    const StatementRunRef shown = m_model.selectedRun();
    // The same run keeps its output view, along with whatever state that view holds; only another
    // run or none leads to a new widget.
    if (shown && m_output && m_output->run() == shown) {
        return;
    }
    // Both pointers are QPointers and turn null here, so output() and emptyState() never return a
    // deleted widget and at most one of them is set.
    delete m_output;
    delete m_empty;
    auto* slot = static_cast<QVBoxLayout*>(m_outputSlot->layout());
    if (shown) {
        m_output = new RunOutputView(shown, m_model, m_environment, m_outputSlot, undoManager());
        slot->addWidget(m_output);
    } else {
        m_empty = new EmptyStateCard(
            QStringLiteral("No results yet"), QStringLiteral("play"),
            QueryViewTexts::emptyResultsMessage(m_model.session()->profile().engine()),
            palette().color(QPalette::Highlight), m_outputSlot);
        slot->addWidget(m_empty);
    }
}

} // namespace velto
