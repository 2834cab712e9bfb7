/*
 * Builds the diagram's tab: a header of controls above a stack that shows a progress page, an
 * empty page or the canvas. The controls pass what the user asks to the shared model, and the
 * model's signals bring the result back through refresh(), refreshSchemas() and showError(), which
 * read the model afresh and not the signal. The header is broken into lines by fitHeader(), which
 * needs every group to exist and runs again whenever the width or the tools change. Copies and
 * saves are work the model does and answers by callback, so the code here doesn't wait for them.
 */
#include "Velto/diagram/DiagramView.h"

#include "Velto/diagram/DiagramCanvas.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/QuestionBox.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

// 120 wide, and up to 180 where the row has room to spare: beside the sidebar and the
// inspector its fixed 180 left the summary nothing.
class FindField : public QLineEdit {
public:
    // Preferred lets a row widen the field beyond its hint up to the maximum. The view raises the
    // minimum set here once it has made the field.
    explicit FindField(QWidget* parent) : QLineEdit(parent) {
        setMinimumWidth(120);
        setMaximumWidth(180);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Only the width is fixed here; the height stays QLineEdit's, so that it follows the font and
    // style.
    QSize sizeHint() const override { return {120, QLineEdit::sizeHint().height()}; }
};

// Adds a plain "s" for every count but 1: "0 tables", "1 table", "2 foreign keys". A noun with
// another plural can't be passed, and the noun must be Latin-1.
QString plural(qsizetype n, const char* noun) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(noun) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// The title is set as text and accessible name even with iconOnly, so the button can be switched
// between words and symbol later without losing its name. An empty help falls back to the title as
// tooltip.
QToolButton* toolButton(const QString& title, const QString& symbol, const QString& help,
                        QWidget* parent, bool iconOnly = false) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setToolTip(help.isEmpty() ? title : help);
    button->setAccessibleName(title);
    button->setToolButtonStyle(iconOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    return button;
}

} // namespace

// One text for both states of the Export button: the tooltip uses either, the accessible
// description only the running one.
QString DiagramView::exportHelp(bool exporting) {
    return exporting ? QStringLiteral("An export is running. Export again once it is done.")
                     : QStringLiteral("Export as Mermaid (GitHub, GitLab and Notion draw it), an "
                                      "image or a PDF");
}

// The parameter is moved from here, so everything below must use m_model. The four header groups
// are made as plain children of the toolbar and get their place only from fitHeader(); the
// connections come after the widgets they touch, and the refresh at the end reads what the model
// already holds.
DiagramView::DiagramView(std::shared_ptr<DiagramModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("diagramView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("diagramToolbar"));
    // Four groups, on one line where it holds them and broken between them where it doesn't
    // (fitHeader): squeezed into one line at 800 px the switch read "olus C" and Arrange lay
    // over the find field.
    auto* lines = new QVBoxLayout(toolbar);
    lines->setContentsMargins(12, 10, 12, 10);
    lines->setSpacing(8);
    // One line for each group, the worst case of fitHeader(), which fills them from the top and
    // hides the rest.
    for (QWidget*& line : m_headerLines) {
        line = new QWidget(toolbar);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(10);
        // What a line holds now never keeps the view wider: a narrower view breaks it anew.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(line);
    }
    m_schemas = new QComboBox(toolbar);
    m_schemas->setObjectName(QStringLiteral("schemaPicker"));
    m_schemas->setAccessibleName(QStringLiteral("Schema"));
    m_schemas->setToolTip(QStringLiteral("The schema to draw"));
    m_schemas->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice alone, so refreshSchemas() can refill the box and set
    // its index without setting the model's schema. The name is read from the item's data.
    connect(m_schemas, &QComboBox::activated, this,
            [this](int index) { m_model->setSchema(m_schemas->itemData(index).toString()); });

    auto* detail = new QWidget(toolbar);
    detail->setAccessibleName(QStringLiteral("Columns"));
    auto* segments = new QHBoxLayout(detail);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // One choice of two: read as radio buttons, chosen by the arrow keys too.
    m_allColumns = new SegmentButton(QStringLiteral("All Columns"), detail);
    m_keysOnly = new SegmentButton(QStringLiteral("Keys Only"), detail);
    auto* group = new QButtonGroup(detail);
    // Checking one button unchecks the other, so a single choice fires toggled twice, once with
    // false; choose() acts on the true one only.
    group->setExclusive(true);
    for (auto* b : {m_allColumns, m_keysOnly}) {
        group->addButton(b);
        segments->addWidget(b);
    }
    m_detail = detail;
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    const auto choose = [this](DiagramModel::Detail detail, bool checked) {
        if (checked && m_model->detail() != detail) {
            m_model->setDetail(detail);
        }
    };
    connect(m_allColumns, &QAbstractButton::toggled, this,
            [choose](bool on) { choose(DiagramModel::Detail::columns, on); });
    connect(m_keysOnly, &QAbstractButton::toggled, this,
            [choose](bool on) { choose(DiagramModel::Detail::keys, on); });

    m_find = new FindField(toolbar);
    m_find->setObjectName(QStringLiteral("findField"));
    QAction* glass = m_find->addAction(
        SymbolIcon::icon(QStringLiteral("magnifyingglass"),
                         [](const QPalette& palette) {
                             return readableTint(palette.color(QPalette::PlaceholderText))(palette);
                         }),
        QLineEdit::LeadingPosition);
    // The field draws the glass as a button: it is named, and takes the keys to the field.
    glass->setText(QStringLiteral("Find table"));
    connect(glass, &QAction::triggered, m_find, [this] { m_find->setFocus(); });
    m_find->setFixedHeight(26);
    m_find->setClearButtonEnabled(false);
    // Replaces the field's own minimum of 120, so here it is 160 to 180 wide. fitHeader() counts
    // this minimum as the width the field needs.
    m_find->setMinimumWidth(160);
    // textEdited is not sent for setText(), so text that comes from the model isn't handed back to
    // it.
    connect(m_find, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setSearch(text); });
    connect(m_find, &QLineEdit::returnPressed, this, &DiagramView::revealFirstMatch);

    // The summary takes the free space and sits at its right end: it is the first item to
    // shrink when the row is narrow.
    m_tools = new QWidget(toolbar);
    auto* row = new QHBoxLayout(m_tools);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addSpacing(8);
    // When the row is narrower than the whole text it ends in "…" instead of losing its start;
    // the tooltip and assistive technology have it whole.
    m_summary = new ElidedLabel(Qt::ElideRight, toolbar);
    m_summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_summary->setObjectName(QStringLiteral("diagramSummary"));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_summary, 1);

    auto* arrange =
        toolButton(QStringLiteral("Arrange"), QStringLiteral("rectangle.3.group"),
                   QStringLiteral("Lay every table out again: each to the right of what it "
                                  "references"),
                   toolbar);
    arrange->setObjectName(QStringLiteral("arrangeButton"));
    m_arrange = arrange;
    row->addWidget(arrange);
    connect(arrange, &QToolButton::clicked, this, [this] { m_model->arrange(); });

    auto* zoom = new QWidget(toolbar);
    auto* zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(0);
    // One row of the zoom table. The tooltip and the shortcut both take their keys from it, so
    // they can't disagree.
    struct ZoomButton {
        const char* title;
        const char* symbol;
        QKeySequence key;
        DiagramModel::ZoomRequest request;
    };
    const ZoomButton zooms[] = {
        {"Zoom Out", "minus.magnifyingglass", QKeySequence(Qt::CTRL | Qt::Key_Minus),
         DiagramModel::ZoomRequest::zoomOut},
        {"Zoom to Fit", "arrow.up.left.and.arrow.down.right", QKeySequence(Qt::CTRL | Qt::Key_9),
         DiagramModel::ZoomRequest::fit},
        {"Zoom In", "plus.magnifyingglass", QKeySequence(Qt::CTRL | Qt::Key_Equal),
         DiagramModel::ZoomRequest::zoomIn},
    };
    for (const auto& z : zooms) {
        auto* b = toolButton(QString::fromLatin1(z.title), QString::fromLatin1(z.symbol),
                             QString::fromLatin1(z.title) + QStringLiteral(" (") +
                                 z.key.toString(QKeySequence::NativeText) + u')',
                             zoom, true);
        zoomRow->addWidget(b);
        // Copied because the table is local to the constructor, while the lambda lives on in the
        // connections. Button and shortcut share that lambda.
        const auto request = z.request;
        auto ask = [this, request] { m_model->setZoomRequest(request); };
        connect(b, &QToolButton::clicked, this, ask);
        auto* shortcut = new QShortcut(z.key, this);
        // The keys work only while the focus is in this view or one of its children, so they stay
        // free for other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, ask);
    }
    row->addWidget(zoom);

    auto* exportButton = toolButton(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"),
                                    exportHelp(false), toolbar);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    // A click opens the menu at once; the button has no action of its own.
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(exportButton);
    menu->addAction(QStringLiteral("Copy as Mermaid"), this, [this] { copyMermaid(); });
    menu->addAction(QStringLiteral("Save Mermaid File…"), this, [this] { m_model->saveMermaid(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Image"), this, [this] { copyImage(); });
    menu->addAction(QStringLiteral("Save as PNG…"), this, [this] { m_model->saveImage(false); });
    menu->addAction(QStringLiteral("Save as PDF…"), this, [this] { m_model->saveImage(true); });
    exportButton->setMenu(menu);
    // An export of a big diagram is drawn and written on the pool: its progress shows here,
    // and the menu waits until it is done.
    m_exportProgress = new QProgressBar(toolbar);
    m_exportProgress->setObjectName(QStringLiteral("exportProgress"));
    // With minimum and maximum both 0 Qt shows a busy bar without a percentage: no measure of the
    // progress is passed here.
    m_exportProgress->setRange(0, 0);
    m_exportProgress->setTextVisible(false);
    m_exportProgress->setFixedWidth(60);
    m_exportProgress->setAccessibleName(QStringLiteral("Exporting the diagram…"));
    m_exportProgress->setToolTip(m_exportProgress->accessibleName());
    // Hidden, the bar takes no room in its row. Shown, it widens the tools by 60 and a gap of 10.
    m_exportProgress->hide();
    row->addWidget(m_exportProgress);
    row->addWidget(exportButton);
    m_export = exportButton;
    column->addWidget(toolbar);
    // The view has not been laid out yet, so the width measured now is provisional. What matters
    // is that every group gets into a line; resizeEvent() breaks them anew at the real width.
    fitHeader();

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    // Only the reading page is made here and kept for good. refresh() makes the empty page and the
    // canvas when their state first comes up.
    m_content = new QStackedWidget(this);
    column->addWidget(m_content, 1);
    m_reading = new QWidget(m_content);
    {
        auto* stack = new QVBoxLayout(m_reading);
        stack->setSpacing(10);
        stack->addStretch(1);
        auto* progress = new QProgressBar(m_reading);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(160);
        stack->addWidget(progress, 0, Qt::AlignHCenter);
        m_readingText = new QLabel(QStringLiteral("Reading the schema…"), m_reading);
        m_readingText->setObjectName(QStringLiteral("diagramReadingText"));
        m_readingText->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(m_readingText, 0, Qt::AlignHCenter);
        stack->addStretch(1);
    }
    m_content->addWidget(m_reading);

    // Saving asks through a window-modal dialog, never a nested event loop.
    QPointer<DiagramView> self(this);
    m_model->chooseFile = [self](const QString& title, const QString& proposed,
                                 const QString& filter,
                                 std::function<void(const QString&)> chosen) {
        // With the view gone there is no window to ask in: chosen is not called, just as when the
        // user cancels the dialog.
        if (!self) {
            return;
        }
        // The folder is the panel's own (the last one used); the name only selects a file.
        auto* dialog = FilePanels::take(self->window(), title);
        dialog->setNameFilter(filter);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(proposed);
        QObject::connect(dialog, &QFileDialog::fileSelected, self.data(),
                         [chosen](const QString& path) { chosen(path); });
        dialog->open();
    };

    // Several signals may follow one change. refresh() works out everything from the model's
    // present state, so their order and number don't matter.
    connect(m_model.get(), &DiagramModel::revisionChanged, this, &DiagramView::refresh);
    connect(m_model.get(), &DiagramModel::graphChanged, this, &DiagramView::refresh);
    connect(m_model.get(), &DiagramModel::schemaChanged, this, &DiagramView::refreshSchemas);
    connect(m_model.get(), &DiagramModel::detailChanged, this, &DiagramView::refresh);
    connect(m_model.get(), &DiagramModel::buildingChanged, this, &DiagramView::refresh);
    connect(m_model.get(), &DiagramModel::searchChanged, this, [this] {
        // While the user types, the model's echo equals the field's text and nothing is set;
        // setText() would move the cursor to the end in the middle of a word. Only a search
        // changed elsewhere gets through.
        if (m_find->text() != m_model->search()) {
            m_find->setText(m_model->search());
        }
    });
    connect(m_model.get(), &DiagramModel::errorChanged, this, &DiagramView::showError);
    connect(m_model.get(), &DiagramModel::exportingChanged, this, [this] {
        const bool exporting = m_model->isExporting();
        m_exportProgress->setVisible(exporting);
        // The bar has just changed the width of the tools by 70, which may call for another line
        // or for symbols instead of words.
        fitHeader();
        // Disabled, the button says why: one export at a time.
        m_export->setEnabled(!exporting);
        m_export->setToolTip(exportHelp(exporting));
        m_export->setAccessibleDescription(exporting ? exportHelp(true) : QString());
    });
    // The model may have no session; then its own signals are all the view follows.
    if (const auto& session = m_model->session()) {
        connect(session.get(), &DatabaseSession::catalogChanged, this, [this] {
            refreshSchemas();
            refresh();
        });
        connect(session.get(), &DatabaseSession::profileChanged, this, &DiagramView::refresh);
    }
    // Signals sent before the connections were made are lost, so the present search, schemas and
    // state are fetched once here.
    m_find->setText(m_model->search());
    refreshSchemas();
    refresh();
}

// Decides wording only: collections and fields for MongoDB, tables and columns for the rest. A
// profile without a known engine counts as the rest.
bool DiagramView::usesCollections() const {
    const auto engine = m_model->profile().engineValue;
    return engine && *engine == DatabaseEngine::mongodb;
}

// Tables marked external are left out, but every edge of the graph counts. Two tables, one view,
// one external table and four edges give "2 tables · 1 view · 4 foreign keys"; with no views that
// part is dropped, while zero tables are still named. For MongoDB the same graph gives "3
// collections", without edges.
QString DiagramView::summary() const {
    qsizetype own = 0;
    qsizetype views = 0;
    for (const auto& t : m_model->graph().tables()) {
        if (t.isExternal) {
            continue;
        }
        // A view shown as a card is no table: "3 tables" for two and a view was wrong.
        if (t.kind == RelationKind::view || t.kind == RelationKind::materializedView) {
            ++views;
        } else {
            ++own;
        }
    }
    if (usesCollections()) {
        return plural(own + views, "collection");
    }
    const QString dot = QStringLiteral(" \u00B7 ");
    return plural(own, "table") + (views > 0 ? dot + plural(views, "view") : QString()) + dot +
           plural(m_model->graph().edges().size(), "foreign key");
}

QString DiagramView::emptyMessage() const {
    return QStringLiteral("\u201C") + m_model->schema() + QStringLiteral("\u201D has no ") +
           (usesCollections() ? QStringLiteral("collections") : QStringLiteral("tables")) +
           QStringLiteral(" or views yet.");
}

void DiagramView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeader();
}

// Fills the lines greedily in the fixed order schema, detail, find, tools. In a view 800 wide the
// margins of 12 leave 776; groups of 140, 180, 160 and 420 add up to 140, 330 and 500 with their
// gaps, and the fourth would make 930, so the tools start a second line. The button style is
// settled first because it changes the width of the tools. It may be called at any time once the
// header is built, and moves only groups whose line has changed.
void DiagramView::fitHeader() {
    const QMargins margins = m_headerLines[0]->parentWidget()->layout()->contentsMargins();
    // The outer column has no margins, so the view's width is the toolbar's too.
    const int room = width() - margins.left() - margins.right();
    // Must equal the spacing given to the header lines in the constructor, or the sum here differs
    // from what the layout really needs.
    const int gap = 10;
    // Arrange and Export keep their words where their line holds them, else their symbols.
    for (QToolButton* button : {m_arrange, m_export}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    // The summary gives way with "…" only where its line holds nothing but it and the tools.
    const auto toolsWidth = [this] {
        // The summary can shrink, so its width is taken off; what is left is the buttons and the
        // spacing between them.
        return m_tools->sizeHint().width() - m_summary->sizeHint().width();
    };
    if (toolsWidth() > room) {
        for (QToolButton* button : {m_arrange, m_export}) {
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
    }
    struct Group {
        QWidget* widget;
        int natural;
        int stretch;
    };
    // The find field counts with its minimum because it can grow by its stretch; the others count
    // with their full hint. For the tools that includes the whole summary, so they move to a line
    // of their own before the summary is cut.
    const Group groups[] = {{m_schemas, m_schemas->sizeHint().width(), 0},
                            {m_detail, m_detail->sizeHint().width(), 0},
                            {m_find, m_find->minimumWidth(), 1},
                            {m_tools, m_tools->sizeHint().width(), 1}};
    int line = 0;
    int used = 0;
    std::array<QList<const Group*>, 4> placed;
    for (const Group& group : groups) {
        // A group breaks the line only when something stands before it. One wider than the whole
        // room therefore stays where it starts and leaves no empty line, and four groups can make
        // three breaks at most, which keeps the index within the four entries.
        if (used > 0 && used + gap + group.natural > room) {
            ++line;
            used = 0;
        }
        used += (used > 0 ? gap : 0) + group.natural;
        placed[size_t(line)].append(&group);
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        auto* lineRow = static_cast<QHBoxLayout*>(m_headerLines[i]->layout());
        for (const Group* group : placed[i]) {
            // A resize calls this many times. A group already on its line is left alone, since
            // giving a widget a new parent hides it and would take the focus from someone typing
            // in the find field.
            if (lineRow->indexOf(group->widget) < 0) {
                // The first time the parent is the toolbar, whose layout holds the lines and not
                // the groups, so nothing is removed; later it is the line the group leaves.
                if (QWidget* before = group->widget->parentWidget(); before && before->layout()) {
                    before->layout()->removeWidget(group->widget);
                }
                // Aligned, a group that doesn't stretch keeps its own width.
                lineRow->addWidget(group->widget, group->stretch,
                                   group->stretch > 0 ? Qt::Alignment() : Qt::AlignLeft);
                // Qt hides a widget that changes its parent; without this the group could be
                // missing until a later show.
                group->widget->show();
            }
        }
        // A hidden line takes neither height nor spacing, so a header on one line is no taller
        // than that line.
        m_headerLines[i]->setVisible(!placed[i].isEmpty());
    }
}

// Goes through the graph's tables and not the matches, because a QSet has no dependable order: the
// same search then reveals the same table while the graph stays as it is. Without a match an
// earlier request is withdrawn.
void DiagramView::revealFirstMatch() {
    const QSet<OID> matches = m_model->matches();
    for (const auto& t : m_model->graph().tables()) {
        if (matches.contains(t.oid)) {
            // A second Return reveals the same table again: clear first, then ask.
            m_model->setRevealRequest(std::nullopt);
            m_model->setRevealRequest(t.oid);
            return;
        }
    }
    m_model->setRevealRequest(std::nullopt);
}

void DiagramView::copyMermaid() const {
    // The callback captures nothing of the view, so the text still reaches the clipboard if the
    // view is closed before it is ready.
    m_model->makeMermaid([](const QString& text) { QApplication::clipboard()->setText(text); });
}

void DiagramView::copyImage() const {
    // false asks for PNG and not PDF, which the MIME type below must match.
    m_model->makeImage(false, [](const QByteArray& data) {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), data);
        // The clipboard takes ownership of the MIME data, so it isn't deleted here.
        QApplication::clipboard()->setMimeData(mime);
    });
}

void DiagramView::refreshSchemas() {
    const QStringList names = m_model->schemaNames();
    QStringList current;
    for (int i = 0; i < m_schemas->count(); ++i) {
        current.append(m_schemas->itemData(i).toString());
    }
    // The box is refilled only when the names or their order differ, so the frequent calls on a
    // catalog change don't disturb a list the user has open.
    if (current != names) {
        m_schemas->clear();
        for (const auto& name : names) {
            m_schemas->addItem(name, name);
        }
    }
    // A schema missing from the list gives index -1, and the box then shows no choice instead of a
    // wrong one.
    m_schemas->setCurrentIndex(m_schemas->findData(m_model->schema()));
}

void DiagramView::refresh() {
    const bool mongo = usesCollections();
    m_allColumns->setText(mongo ? QStringLiteral("All Fields") : QStringLiteral("All Columns"));
    const QString detailHelp =
        mongo ? QStringLiteral("Every field, or only _id")
              : QStringLiteral("Every column, or only the keys and the columns the lines connect");
    m_allColumns->setToolTip(detailHelp);
    m_keysOnly->setToolTip(detailHelp);
    // An exclusive group refuses to uncheck its checked button. On a change to keys this first
    // call does nothing, and the next one checks Keys Only, which unchecks this one; on a change
    // to columns the first call does both.
    m_allColumns->setChecked(m_model->detail() == DiagramModel::Detail::columns);
    m_keysOnly->setChecked(m_model->detail() == DiagramModel::Detail::keys);
    m_find->setPlaceholderText(mongo ? QStringLiteral("Find collection")
                                     : QStringLiteral("Find table"));
    m_find->setAccessibleName(m_find->placeholderText());
    for (QAction* glass : m_find->actions()) {
        glass->setText(m_find->placeholderText());
    }

    const auto catalog = m_model->catalog();
    // A graph that has tables stays on show even while a new one is being built, so a rebuild
    // doesn't flash the progress page. Only an empty graph asks isBuilding(), to tell "not laid
    // out yet" from "nothing there".
    State state = State::diagram;
    if (!catalog || !catalog->detailsLoaded) {
        state = State::reading;
    } else if (m_model->graph().tables().isEmpty()) {
        state = m_model->isBuilding() ? State::loading : State::empty;
    }
    // Until the first layout arrives there is nothing counted yet, and no count is shown.
    m_summary->setText(state == State::loading ? QString() : summary());
    // The canvas leaves the stack at once but is deleted later, since this may run inside a signal
    // it is still handling. The cleared pointer makes the next diagram state create a new one.
    if (state != State::diagram && m_canvas) {
        m_content->removeWidget(m_canvas);
        m_canvas->deleteLater();
        m_canvas = nullptr;
    }
    if (state == State::empty) {
        const QString message = emptyMessage();
        auto* shown = qobject_cast<EmptyStateView*>(m_empty);
        // The page is kept while its message is the same and replaced when the schema or the
        // wording for the engine changes. The cast gives null for a page not made yet.
        if (!shown || shown->message() != message) {
            if (m_empty) {
                m_content->removeWidget(m_empty);
                m_empty->deleteLater();
            }
            m_empty = new EmptyStateView(QStringLiteral("Nothing to draw"),
                                         QStringLiteral("point.3.connected.trianglepath.dotted"),
                                         message, palette().color(QPalette::PlaceholderText), true,
                                         nullptr, m_content);
            m_content->addWidget(m_empty);
        }
        m_content->setCurrentWidget(m_empty);
    } else if (state == State::diagram) {
        if (!m_canvas) {
            m_canvas = new DiagramCanvas(*m_model, m_content);
            m_content->addWidget(m_canvas);
        }
        m_content->setCurrentWidget(m_canvas);
    } else {
        // Reading and loading share one page and differ in this text only.
        m_readingText->setText(state == State::loading ? QStringLiteral("Laying out the diagram…")
                                                       : QStringLiteral("Reading the schema…"));
        m_content->setCurrentWidget(m_reading);
    }
    m_state = state;
}

// Also called when the error is cleared, which the first test turns away; the second keeps a
// further error from stacking another alert on the open one.
void DiagramView::showError() {
    if (!m_model->error() || m_alertShown) {
        return;
    }
    // The platform's text alone ("No such file or directory") says neither what failed nor
    // where: the alert leads with both.
    const QString& path = m_model->failedPath();
    const QString headline = path.isEmpty()
                                 ? QStringLiteral("Couldn’t export the diagram.")
                                 : QStringLiteral("Couldn’t save the diagram to “") +
                                       QDir::toNativeSeparators(path) + QStringLiteral("”.");
    auto* box =
        questionBox(QMessageBox::Warning, headline, *m_model->error(), QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("diagramSaveAlert"));
    box->setWindowModality(Qt::WindowModal);
    // The window owns the box; without this each closed alert would stay in memory as long as the
    // window does.
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alertShown = true;
    QPointer<DiagramView> self(this);
    connect(box, &QMessageBox::finished, this, [self] {
        if (self) {
            self->m_alertShown = false;
            // Clearing the error may lead back into showError(), which finds no error and returns.
            // Left set, it would still stand in the model after the user has read it.
            self->m_model->setError(std::nullopt);
        }
    });
    // open() returns at once, so the flag and the error are reset in the finished handler and not
    // after this line.
    box->open();
}

} // namespace velto
