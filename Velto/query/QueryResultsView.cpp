#include "Velto/query/QueryResultsView.h"

#include "Velto/app/CellText.h"

#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

namespace {

constexpr int kChipHeight = 26;
constexpr int kChipPadding = 10;
constexpr int kChipSpacing = 6;

/// The number's font: smaller, with digits of one width.
QFont numberFont(const QWidget& widget) {
    return Typography::monospaced(widget, 0.9);
}

} // namespace

RunChip::RunChip(StatementRunRef run, QWidget* parent)
    : QAbstractButton(parent), m_run(std::move(run)), m_spin(new QTimer(this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kChipHeight);
    m_spin->setInterval(120);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % 4;
        update();
    });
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

void RunChip::refresh() {
    setToolTip(m_run->sql());
    // The chip draws its own text: assistive technology reads the statement.
    setAccessibleName(singleLinePreview(m_run->sql()));
    const bool running = m_run->status().kind == StatementRun::Status::Kind::running;
    if (running && !m_spin->isActive()) {
        m_spin->start();
    } else if (!running) {
        m_spin->stop();
    }
    updateGeometry();
    update();
}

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
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
        QPainterPath capsule;
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.12);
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
    m_strip->setWidget(m_chipRow);
    layout->addWidget(m_strip);
    m_outputSlot = new QWidget(this);
    auto* slot = new QVBoxLayout(m_outputSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outputSlot, 1);

    connect(&m_model, &QueryEditorModel::runsChanged, this, [this] {
        rebuildChips();
        refreshOutput();
    });
    connect(&m_model, &QueryEditorModel::selectedRunIDChanged, this, [this] {
        refreshSelection();
        refreshOutput();
    });
    rebuildChips();
    refreshOutput();
}

QWidget* QueryResultsView::strip() const {
    return m_strip;
}

QList<RunChip*> QueryResultsView::chips() const {
    return m_chipRow->findChildren<RunChip*>(QString(), Qt::FindDirectChildrenOnly);
}

void QueryResultsView::rebuildChips() {
    for (RunChip* chip : chips()) {
        delete chip;
    }
    QLayoutItem* item = nullptr;
    while ((item = m_chipLayout->takeAt(0)) != nullptr) {
        delete item;
    }
    // Hidden runs change their flag only before they are listed, so the strip follows the
    // list; a flag changed later shows at the next list change.
    const QList<StatementRunRef> visible = QueryViewTexts::visibleRuns(m_model.runs());
    m_strip->setVisible(visible.size() >= 2);
    if (visible.size() < 2) {
        return;
    }
    for (const StatementRunRef& run : visible) {
        auto* chip = new RunChip(run, m_chipRow);
        const QUuid id = run->id();
        connect(chip, &RunChip::clicked, this, [this, id] { m_model.setSelectedRunID(id); });
        m_chipLayout->addWidget(chip, 0, Qt::AlignVCenter);
    }
    m_chipLayout->addStretch(1);
    refreshSelection();
}

void QueryResultsView::refreshSelection() {
    const StatementRunRef shown = m_model.selectedRun();
    for (RunChip* chip : chips()) {
        chip->setSelected(shown && chip->run()->id() == shown->id());
    }
}

void QueryResultsView::refreshOutput() {
    const StatementRunRef shown = m_model.selectedRun();
    if (shown && m_output && m_output->run() == shown) {
        return;
    }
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
