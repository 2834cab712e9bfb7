/*
 * Builds its row of widgets once in the constructor and afterwards changes only their text, colour
 * and visibility. The run's signals for its result, dropped rows and status all lead to refresh,
 * which reads the run afresh and can be called at any time once the widgets exist. The copy menu
 * asks the run itself to copy, while the export menu hands the run to the tab model. That menu is
 * filled once, from the statement's text and classification, so it does not follow the run's
 * state.
 */
#include "Velto/query/RunStatusCapsule.h"

#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunExport.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QToolButton>
#include <QWidgetAction>

namespace velto {

// The model is kept as a reference and must outlive this widget.
RunStatusCapsule::RunStatusCapsule(StatementRunRef run, QueryEditorModel& model, QWidget* parent)
    : QWidget(parent), m_run(std::move(run)), m_model(model) {
    setFixedHeight(34);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(12);
    m_rowsWarning = new QLabel(this);
    showSymbol(*m_rowsWarning, QStringLiteral("exclamationmark.triangle"),
               readableTint(markColour(QueryViewTexts::MarkColour::orange, palette())), 14);
    // Stays hidden until refresh finds a warning to show beside the row count.
    m_rowsWarning->hide();
    m_rows = new QLabel(this);
    auto* rowsLine = new QHBoxLayout();
    rowsLine->setSpacing(4);
    rowsLine->addWidget(m_rowsWarning);
    rowsLine->addWidget(m_rows);
    layout->addLayout(rowsLine);
    m_spinner = new QLabel(this);
    showSymbol(
        *m_spinner, QStringLiteral("circle.dotted"),
        [](const QPalette& p) { return p.color(QPalette::WindowText); }, 14);
    layout->addWidget(m_spinner);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setFlat(true);
    m_stop->setCursor(Qt::PointingHandCursor);
    // The run may have ended since Stop was last drawn, so the click asks the model again before
    // it reaches for the session.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_model.isRunning()) {
            m_model.session()->cancel();
        }
    });
    layout->addWidget(m_stop);
    m_status = new QLabel(this);
    Palette::tint(*m_status, Palette::tertiary(*this));
    layout->addWidget(m_status);

    m_copy = new QToolButton(this);
    m_copy->setIcon(SymbolIcon::icon(QStringLiteral("doc.on.doc")));
    m_copy->setAutoRaise(true);
    // The button has no action of its own: a press opens the menu straight away.
    m_copy->setPopupMode(QToolButton::InstantPopup);
    m_copy->setAccessibleName(QStringLiteral("Copy Results"));
    m_copy->setToolTip(QStringLiteral("Copy results"));
    m_copy->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* copyMenu = new QMenu(m_copy);
    // The format is captured by value, because the loop variable is gone by the time an item is
    // chosen.
    for (CopyFormat format : CopyFormat::allCases()) {
        QAction* item = copyMenu->addAction(QStringLiteral("Copy All as ") + format.title());
        connect(item, &QAction::triggered, this, [this, format] {
            // Every row held right now, including rows that streamed in since the menu opened.
            m_run->copyRows(GridIndexSet::range(0, int(m_run->result().rowCount)), format);
        });
    }
    m_copy->setMenu(copyMenu);
    layout->addWidget(m_copy);

    m_export = new QToolButton(this);
    m_export->setIcon(SymbolIcon::icon(QStringLiteral("square.and.arrow.up")));
    m_export->setAutoRaise(true);
    m_export->setPopupMode(QToolButton::InstantPopup);
    m_export->setAccessibleName(QStringLiteral("Export Results"));
    m_export->setToolTip(QStringLiteral("Export results"));
    m_export->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // The menu must be set before buildExportMenu, which fetches it back from the button.
    m_export->setMenu(new QMenu(m_export));
    layout->addWidget(m_export);
    buildExportMenu();

    connect(m_run.get(), &StatementRun::resultChanged, this, &RunStatusCapsule::refresh);
    connect(m_run.get(), &StatementRun::droppedRowsChanged, this, &RunStatusCapsule::refresh);
    connect(m_run.get(), &StatementRun::statusChanged, this, &RunStatusCapsule::refresh);
    // The signals report changes only, so the state the run already has is drawn by hand.
    refresh();
}

QString RunStatusCapsule::rowText() const {
    return m_rows->text();
}

bool RunStatusCapsule::showsWarning() const {
    return m_warning;
}

QString RunStatusCapsule::statusText() const {
    // Asks isHidden and not isVisible, which would also be false while a parent is not on screen
    // yet.
    return m_status->isHidden() ? QString() : m_status->text();
}

void RunStatusCapsule::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The rows text holds a palette of its own, worked out from this one.
    if (event->type() == QEvent::PaletteChange && m_rows) {
        // Sets palettes on the label alone, never on this widget, so it does not lead back into
        // this handler.
        refresh();
    }
}

void RunStatusCapsule::refresh() {
    const QueryViewTexts::RowText rows = QueryViewTexts::capsuleRowText(
        m_run->result().rowCount, m_run->droppedRows(),
        m_run->status().kind == StatementRun::Status::Kind::cancelled);
    m_warning = rows.warning;
    QFont font = m_rows->font();
    // Both branches set weight and palette, so a label that once showed the warning returns fully
    // to the normal look.
    if (rows.warning) {
        m_rows->setText(rows.text);
        font.setWeight(QFont::Normal);
        QPalette orange = palette();
        orange.setColor(QPalette::WindowText,
                        markColour(QueryViewTexts::MarkColour::orange, palette()));
        m_rows->setPalette(orange);
    } else {
        m_rows->setText(rows.text);
        font.setWeight(QFont::Medium);
        m_rows->setPalette(palette());
    }
    m_rows->setFont(font);
    m_rowsWarning->setVisible(rows.warning);
    m_rows->setProperty("plainText", rows.text);

    using Kind = StatementRun::Status::Kind;
    const Kind kind = m_run->status().kind;
    // A running statement shows the spinner and Stop, a done one its time. Queued, failed and
    // cancelled runs show none of the three.
    m_spinner->setVisible(kind == Kind::running);
    m_stop->setVisible(kind == Kind::running);
    m_status->setVisible(kind == Kind::done);
    if (kind == Kind::done) {
        // The text is left alone for other states, as the label is hidden then and statusText
        // answers with an empty string.
        m_status->setText(QueryViewTexts::formatElapsed(m_run->status().duration));
    }
}

namespace {

// The explanation under a command: the disabled action that keeps the keys off it disables
// its label too, yet the line is text to read, drawn in the secondary colour of the moment.
class ExplanationLine : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Names the Active group outright, since the disabled widget's own group would give the
        // dimmed colour.
        p.setPen(palette().color(QPalette::Active, QPalette::PlaceholderText));
        // Drawing inside contentsRect makes the margins set in buildExportMenu count, the indent
        // among them.
        p.drawText(contentsRect(), int(alignment()), text());
    }
};

// Where the menu's item texts begin, so the explanation lines up with the command above it.
int menuTextIndent(const QMenu& menu) {
    QStyleOptionMenuItem option;
    option.initFrom(&menu);
    // Adds the menu's side margin, its frame, the icon column and a fixed gap: a style that
    // reports 4, 1 and 16 gives 4 + 1 + 16 + 16 = 37 pixels.
    return menu.style()->pixelMetric(QStyle::PM_MenuHMargin, &option, &menu) +
           menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, &option, &menu) +
           menu.style()->pixelMetric(QStyle::PM_SmallIconSize, &option, &menu) + 16;
}

} // namespace

void RunStatusCapsule::buildExportMenu() {
    QMenu* menu = m_export->menu();
    // Emptied first, so that a second call would not double the entries.
    menu->clear();
    // Export All Rows runs the statement again: only a read may, as the export decides it.
    const bool exportAll = QueryViewTexts::offersExportAll(m_run->classification()) &&
                           RunExport::onlyReads(m_run->textToSend(), m_run->dialect());
    if (exportAll) {
        QAction* all = menu->addAction(QStringLiteral("Export All Rows…"));
        // Only marks the run in the model as the one to export; no query is started from here.
        connect(all, &QAction::triggered, this, [this] { m_model.setExportingRun(m_run); });
        // Plain text under the command, not an entry: a label in the secondary colour that
        // the keys pass over. As a disabled entry it drew as bright as the commands.
        const QString explanation =
            QStringLiteral("Runs the query again and streams every row to a file");
        auto* note = new QWidgetAction(menu);
        note->setText(explanation);
        auto* line = new ExplanationLine(explanation);
        line->setObjectName(QStringLiteral("exportAllExplanation"));
        line->setContentsMargins(menuTextIndent(*menu), 0, 12, 4);
        // The action takes ownership of the label, which is why the label is made without a
        // parent.
        note->setDefaultWidget(line);
        note->setEnabled(false);
        menu->addAction(note);
        menu->addSeparator();
    }
    // The title depends on whether Export All Rows stands above it.
    menu->addSection(QueryViewTexts::saveSectionTitle(exportAll));
    for (CopyFormat format : CopyFormat::allCases()) {
        QAction* item = menu->addAction(format.title() + QStringLiteral("…"));
        connect(item, &QAction::triggered, this,
                [this, format] { m_model.saveResults(m_run, format); });
    }
}

void RunStatusCapsule::paintEvent(QPaintEvent*) {
    paintCapsule(*this, 0.92);
}

} // namespace velto
