/*
 * Lays out the structure tab of one relation and keeps it in step with its model. Almost every
 * change arrives as a signal of the model or session and runs refresh, which compares what the
 * model says with what is on screen and builds, updates or removes the header, facts, section
 * picker, content, banners, pending bar and sheets. User actions go the other way: callbacks
 * change the model, whose signal then leads back to refresh. As a click can thus remove the very
 * widget it came from, such widgets are hidden and deleted later. Commits pass through
 * attemptCommit, and the table's size is read by a coroutine whose late answers are dropped.
 */
#include "Velto/structure/StructureView.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/structure/AddConstraintSheet.h"
#include "Velto/structure/AddIndexSheet.h"
#include "Velto/structure/ColumnsSection.h"
#include "Velto/structure/ConversionSheet.h"
#include "Velto/structure/DefinitionView.h"
#include "Velto/structure/DetailsSection.h"
#include "Velto/structure/StructureBlocks.h"
#include "Velto/structure/StructureLists.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureMotion.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "platform/ReduceMotion.h"

#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/BannerBand.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "sql/SQLQuote.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoroTask>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

using Section = StructureModel::Section;

// A plain table of MongoDB or Redis is called a collection; the other kinds keep their general
// label, also in those dialects.
QString kindName(const CatalogRelation& relation) {
    if ((relation.dialect == SQLDialect::mongodb || relation.dialect == SQLDialect::redis) &&
        relation.kind == RelationKind::table) {
        return QStringLiteral("Collection");
    }
    return RelationKinds::label(relation.kind);
}

QFont titleFont(const QWidget& widget) {
    return Typography::monospaced(widget, 1.55, QFont::DemiBold);
}

QString sizeQuery() {
    // The total takes in the table's indexes and TOAST data, and the server formats it, so the
    // answer is text ready to show.
    return QStringLiteral("SELECT pg_size_pretty(pg_total_relation_size($1::regclass))");
}

StatementParameters sizeParameters(quint32 oid) {
    QList<std::optional<QString>> values;
    // Digits cast to regclass are read as an OID, so the query needs neither a quoted name nor a
    // search path.
    values.append(QString::number(oid));
    return values;
}

// Runs on after the caller has returned, so it takes its arguments by value: the session stays
// alive through its shared pointer, while the view is held weakly and may go in the meantime.
QCoro::Task<void> querySize(QPointer<StructureView> view, std::shared_ptr<DatabaseSession> session,
                            quint32 oid, int run,
                            std::function<void(int, std::optional<QString>)> apply) {
    // Not a literal inside the coroutine's await: g++ 12 cannot build that.
    const QString sql = sizeQuery();
    StatementParameters parameters = sizeParameters(oid);
    std::optional<QString> size;
    try {
        const PGStatementResult result = co_await session->metaQuery(sql, std::move(parameters));
        // An answer without a row, chunk or column leaves the size unset, just as a failed query
        // does.
        if (result.rowCount > 0 && !result.chunks.isEmpty() && !result.columns.isEmpty()) {
            size = result.chunks.first()->value(0, 0);
        }
    } catch (...) {
        // A failed size query shows no size; nothing is reported.
        size.reset();
    }
    // The view may have been destroyed during the await. If it is alive, apply runs even without a
    // size, so that an older figure is cleared.
    if (view) {
        apply(run, size);
    }
}

} // namespace

// Builds the fixed frame of the tab: banners, header, picker and an empty slot for the content.
// The page fills the one cell of m_stack, and refreshBar later puts the pending bar in the same
// cell, so the bar floats over the page and takes no room from it.
StructureView::StructureView(std::shared_ptr<StructureModel> model, WorkspaceModel& workspace,
                             UndoManager* undoManager, QWidget* parent, DisplaySettings* display)
    : QWidget(parent), m_model(std::move(model)), m_workspace(workspace),
      m_undoManager(undoManager), m_display(display ? *display : DisplaySettings::shared()) {
    // Starting from the model's present count keeps the refresh at the end of the constructor from
    // running a commit that was asked for before this view existed.
    m_seenCommitRequest = m_model->commitRequest();
    m_stack = new QGridLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack->addWidget(page, 0, 0);

    // The banners' own band above the header: laid over the page they hid the table's name
    // and facts. It keeps its room, so the header doesn't move as they come and go.
    m_banners = new BannerBand(page);
    {
        const EditRefusalBanner refusalSample(QStringLiteral("Refused"),
                                              QStringLiteral("lock.fill"), {});
        const StructureNotice noticeSample(QStringLiteral("Notice"), {});
        m_banners->reserveFor(refusalSample);
        m_banners->reserveFor(noticeSample);
    }
    column->addWidget(m_banners);

    // Header: the title block, a flexible space, the facts.
    m_header = new QWidget(page);
    auto* header = new QHBoxLayout(m_header);
    // The banners' band above already keeps its distance from the top.
    header->setContentsMargins(20, 6, 20, 12);
    header->setSpacing(18);
    m_titleBlock = new QWidget(m_header);
    auto* titleBlock = new QVBoxLayout(m_titleBlock);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(4);
    auto* titleLine = new QBoxLayout(QBoxLayout::LeftToRight);
    titleLine->setSpacing(0);
    m_titleLine = titleLine;
    m_schema = new QLabel(m_titleBlock);
    m_schema->setFont(titleFont(*this));
    Palette::tint(*m_schema, Palette::secondary(palette()));
    StructureModel* raw = m_model.get();
    // The fields' callbacks hold the model weakly, so they neither keep it alive nor call into it
    // once it is gone.
    QPointer<StructureModel> weak(raw);
    m_name = new InlineTextField(
        InlineTextField::Axis::horizontal,
        [weak](const QString& text) {
            if (weak) {
                weak->renameTable(text);
            }
        },
        m_titleBlock);
    m_name->setPlaceholder(QStringLiteral("Name"));
    m_name->setFieldFont(titleFont(*this));
    titleLine->addWidget(m_schema);
    titleLine->addWidget(m_name, 1);
    titleBlock->addLayout(titleLine);
    // Without kept comments the field is not created, which is why refreshHeader tests m_comment
    // before using it.
    if (m_model->keepsComments()) {
        m_comment = new InlineTextField(
            InlineTextField::Axis::vertical,
            [weak](const QString& text) {
                if (weak) {
                    weak->setTableComment(text);
                }
            },
            m_titleBlock);
        m_comment->setTextColor([](const QPalette& p) { return Palette::secondary(p); });
        titleBlock->addWidget(m_comment);
    }
    header->addWidget(m_titleBlock, 1, Qt::AlignTop);
    header->addSpacing(12);
    m_factsRow = new QWidget(m_header);
    m_factsLayout = new QHBoxLayout(m_factsRow);
    m_factsLayout->setContentsMargins(0, 0, 0, 0);
    m_factsLayout->setSpacing(18);
    header->addWidget(m_factsRow, 0, Qt::AlignTop);
    column->addWidget(m_header);

    // The section picker, as small as its segments.
    m_picker = new QWidget(page);
    m_picker->setAccessibleName(QStringLiteral("Section"));
    m_pickerLayout = new QGridLayout(m_picker);
    m_pickerLayout->setContentsMargins(0, 0, 0, 10);
    m_pickerLayout->setHorizontalSpacing(0);
    m_pickerLayout->setVerticalSpacing(4);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    // Toggled, not clicked: a reader's toggle action and the arrow keys check a segment
    // without a click.
    connect(m_segments, &QButtonGroup::idToggled, this, [weak](int id, bool checked) {
        // An exclusive group also reports the segment that loses its check, and setChecked in
        // refreshPicker arrives here too. The two tests drop both, so the model is told of a real
        // choice once.
        if (weak && checked && weak->section() != Section(id)) {
            weak->setSection(Section(id));
        }
    });
    column->addWidget(m_picker, 0, Qt::AlignHCenter);
    column->addWidget(divider(page));
    m_contentSlot = new QVBoxLayout();
    m_contentSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_contentSlot, 1);

    connect(raw, &StructureModel::changed, this, &StructureView::refresh);
    connect(raw, &PendingEditsModel::pendingEditsChanged, this, &StructureView::refreshBar);
    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    // The loop takes the signals as member pointers, which must all have the same signature; one
    // with other arguments needs its own connect.
    for (auto signal :
         {&DatabaseSession::isReadOnlyChanged, &DatabaseSession::catalogChanged,
          &DatabaseSession::transactionStatusChanged, &DatabaseSession::manualCommitChanged}) {
        connect(session.get(), signal, this, &StructureView::refresh);
    }
    m_model->setUndoManager(m_undoManager.data());
    // Last, because refresh fills the header, facts row, picker and content slot made above.
    refresh();
}

// QWidget's own destructor would delete the children after this class's members, m_model among
// them, have been released. Deleting them in the body puts them first.
StructureView::~StructureView() {
    // The children read the model: they go while it is surely alive.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Kept here as well as passed on, because showEvent hands it to the model again each time the tab
// is shown.
void StructureView::setUndoManager(UndoManager* manager) {
    m_undoManager = manager;
    m_model->setUndoManager(manager);
}

// Brings the segments up to date first, so the focus doesn't land on one about to be replaced. It
// goes to the checked segment, else to the first, else to the view itself.
void StructureView::focusSections() {
    refreshPicker();
    QAbstractButton* target = m_segments->checkedButton();
    if (!target && !m_segments->buttons().isEmpty()) {
        target = m_segments->buttons().first();
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

// Does what refresh leaves out while the view is hidden: it moves the model to an offered section
// and reads the size.
void StructureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->setUndoManager(m_undoManager.data());
    // An offered section only; definition when none is.
    const QList<Section> offered = m_model->sections();
    if (!offered.contains(m_model->section())) {
        m_model->setSection(offered.isEmpty() ? Section::definition : offered.first());
    }
    // Runs on every showing, even for the same relation, so a table that has grown meanwhile gets
    // a new figure.
    startSizeQuery();
    fitFacts();
}

void StructureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFacts();
    fitPicker();
}

// Finds the largest number of segments per line that fits the view's width. Six segments of 100 px
// each in a view of 500 px: six need 600 and are too wide, five need 500 and fit, so the sixth
// goes to a second line.
void StructureView::fitPicker() {
    // As many segments on a line as it holds whole, the rest on the next: beside the sidebar
    // and the inspector in an 800 px window one line of six was squeezed to "olumns",
    // "ndexes" and "nstraints".
    // The lines share their columns, each as wide as its widest segment.
    const QList<QAbstractButton*> segments = m_segments->buttons();
    const auto widthOf = [&](int perLine) {
        int total = 0;
        for (int column = 0; column < perLine; ++column) {
            int widest = 0;
            // The segments of one column lie perLine apart: with four to a line, column 1 holds
            // segments 1 and 5, and the wider of them sets its width.
            for (int i = column; i < segments.size(); i += perLine) {
                widest = std::max(widest, segments[i]->sizeHint().width());
            }
            total += widest;
        }
        return total;
    };
    int perLine = int(segments.size());
    // Stops at one per line, even where the widest segment is wider than the view.
    while (perLine > 1 && widthOf(perLine) > width()) {
        --perLine;
    }
    // Resizing calls this often; the segments are placed anew when the number per line has
    // changed. refreshPicker sets m_pickerPerLine to 0 to force that.
    if (perLine == m_pickerPerLine || segments.isEmpty()) {
        return;
    }
    m_pickerPerLine = perLine;
    for (int i = 0; i < segments.size(); ++i) {
        m_pickerLayout->removeWidget(segments[i]);
        // Row and column follow from the index: segment 5 with four to a line goes to row 1,
        // column 1.
        m_pickerLayout->addWidget(segments[i], i / perLine, i % perLine);
    }
}

// Brings every part in line with the model. It may be entered again from a signal set off by one
// of its own calls, so the state that tells old from new is stored before such a call is made.
void StructureView::refresh() {
    if (m_model->commitRequest() != m_seenCommitRequest) {
        // Stored before the commit is tried: a refresh set off by the commit would otherwise find
        // the same request still new and try again.
        m_seenCommitRequest = m_model->commitRequest();
        attemptCommit();
    }
    if (isVisible()) {
        const QList<Section> offered = m_model->sections();
        if (!offered.contains(m_model->section())) {
            m_model->setSection(offered.isEmpty() ? Section::definition : offered.first());
            return; // the model's change signal comes back here
        }
        // m_sizeOID is the relation that the last size run was for. Another OID means the figure
        // shown belongs to a different relation.
        if (m_model->relation().oid != m_sizeOID) {
            startSizeQuery();
        }
    }
    refreshHeader();
    refreshFacts();
    refreshPicker();
    refreshContent();
    refreshBanners();
    refreshBar();
    refreshSheets();
}

void StructureView::refreshHeader() {
    const StructureModel& model = *m_model;
    const CatalogRelation& relation = model.relation();
    // The schema is left out in one case, "main" outside PostgreSQL. A PostgreSQL schema that
    // happens to be called main is still shown.
    const bool prefixed =
        !(relation.dialect != SQLDialect::postgres && relation.schemaName == u"main");
    m_schema->setVisible(prefixed);
    m_schema->setText(prefixed
                          ? SQLQuote::postgresIdentifier(relation.schemaName) + QLatin1Char('.')
                          : QString());
    // A reason that blocks editing makes both fields read-only, and the empty comment field then
    // shows no invitation to add one.
    const bool editable = !model.editBlockReason().has_value();
    m_name->setValue(model.draft().name);
    m_name->setEditable(editable);
    // The name's width may have changed what the header holds.
    fitFacts();
    // Orange marks a name that differs from the original, so renaming it back by hand also
    // restores the normal colour.
    if (model.draft().name != model.original().name) {
        m_name->setTextColor([](const QPalette& p) {
            return Palette::readable(Palette::orange(), p.color(QPalette::Window));
        });
    } else {
        m_name->setTextColor([](const QPalette& p) { return Palette::label(p); });
    }
    if (m_comment) {
        m_comment->setValue(model.draft().comment.value_or(QString()));
        m_comment->setEditable(editable);
        m_comment->setPlaceholder(editable ? QStringLiteral("Add a comment") : QString());
    }
}

// Collects the facts that are known and rebuilds their widgets if any label or value differs from
// last time. Unknown ones, such as a size not yet read or an empty owner, are left out rather than
// shown blank.
void StructureView::refreshFacts() {
    const CatalogRelation& relation = m_model->relation();
    const bool documents =
        relation.dialect == SQLDialect::mongodb || relation.dialect == SQLDialect::redis;
    QList<std::pair<QString, QString>> facts;
    facts.append({QStringLiteral("Kind"), kindName(relation)});
    if (relation.estimatedRows) {
        facts.append({documents ? QStringLiteral("Documents") : QStringLiteral("Rows (est.)"),
                      QLocale().toString(*relation.estimatedRows)});
    }
    if (m_size) {
        facts.append({QStringLiteral("Total size"), *m_size});
    }
    if (!relation.owner.isEmpty()) {
        facts.append({QStringLiteral("Owner"), relation.owner});
    }
    if (relation.rowLevelSecurity) {
        facts.append({QStringLiteral("RLS"), QStringLiteral("Enabled")});
    }
    // The separators keep different facts from joining to the same key: without them the label "a"
    // with value "bc" would equal "ab" with "c".
    QString key;
    for (const auto& [label, value] : facts) {
        key += label + QChar(0x1f) + value + QChar(0x1e);
    }
    if (key == m_factsKey) {
        return;
    }
    m_factsKey = key;
    // takeAt returns null once the layout is empty, which ends the loop. The widget is deleted
    // apart from its item, as the item doesn't own it.
    while (QLayoutItem* item = m_factsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& [label, value] : facts) {
        m_factsLayout->addWidget(new Fact(label, value, m_factsRow), 0, Qt::AlignTop);
    }
    fitFacts();
}

// Shares the header's width between title and facts, the title first. It runs again whenever the
// width, the name or the facts change, since each of these can tip the balance.
void StructureView::fitFacts() {
    // The title takes what its name needs whole before the facts have any: counted by the
    // field's least size, an 80 px name field showed "public.stomers" beside the facts.
    QWidget* field = m_name->editor();
    const int nameNeeds = field->fontMetrics().horizontalAdvance(m_name->text()) + 12;
    // Visibility is asked relative to this view, so the answer also holds while the tab itself is
    // not on screen.
    const int schemaNeeds = m_schema->isVisibleTo(this) ? m_schema->sizeHint().width() : 0;
    // The 40 are the header's left and right margins, 20 each.
    const int inner = width() - 40;
    // Where even the header's width can't hold both whole, the schema stands above the name.
    const auto direction =
        schemaNeeds + nameNeeds <= inner ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_titleLine->direction() != direction) {
        m_titleLine->setDirection(direction);
    }
    // The title block's own least width counts too, as the comment field may need more than the
    // name does.
    const int titleNeeds =
        std::max(m_titleBlock->minimumSizeHint().width(), direction == QBoxLayout::LeftToRight
                                                              ? schemaNeeds + nameNeeds
                                                              : std::max(schemaNeeds, nameNeeds));
    // Shown whole or not at all: never wrapped or cut.
    const int natural = m_factsLayout->sizeHint().width();
    // 18 is the header's spacing and 12 the extra gap before the facts. At a width of 600 the
    // inner width is 560; a title that needs 300 leaves 230, so facts 230 wide are shown and facts
    // 231 wide are hidden.
    const int room = inner - 18 - 12 - titleNeeds;
    m_factsRow->setVisible(natural <= room);
}

QList<Fact*> StructureView::facts() const {
    return m_factsRow->findChildren<Fact*>(QString(), Qt::FindDirectChildrenOnly);
}

bool StructureView::showsFacts() const {
    // True as well when the tab is hidden but the facts would appear with it.
    return m_factsRow->isVisibleTo(this);
}

QList<QAbstractButton*> StructureView::segments() const {
    return m_segments->buttons();
}

QStringList StructureView::segmentTitles() const {
    QStringList titles;
    for (QAbstractButton* button : m_segments->buttons()) {
        titles.append(button->text());
    }
    return titles;
}

// Makes new segments when a title, a count or the list of sections has changed, and in any case
// checks the model's current section, which may have been set from elsewhere.
void StructureView::refreshPicker() {
    const StructureModel& model = *m_model;
    QStringList titles;
    QList<Section> sections = model.sections();
    for (Section section : sections) {
        QString title = model.sectionTitle(section);
        if (const std::optional<int> count = model.sectionCount(section)) {
            title += QStringLiteral("  ") + QString::number(*count);
        }
        titles.append(title);
    }
    // The counts are part of the titles, so going from 4 to 5 indexes is enough to rebuild the
    // segments.
    const QString key = titles.join(QChar(0x1e));
    if (key != m_pickerKey) {
        m_pickerKey = key;
        for (QAbstractButton* button : m_segments->buttons()) {
            // Later: the toggle that led here may be one of its own.
            m_segments->removeButton(button);
            m_pickerLayout->removeWidget(button);
            button->hide();
            button->deleteLater();
        }
        for (int i = 0; i < sections.size(); ++i) {
            // One choice of several: read as radio buttons named by their labels.
            auto* segment = new SegmentButton(titles[i], m_picker);
            // The button's id is the section's enum value, so a toggle and the checking below turn
            // one into the other without a table.
            m_segments->addButton(segment, int(sections[i]));
        }
        // The new buttons are in no layout yet. If the old number were kept and happened to be
        // right for them too, fitPicker would return early and never place them.
        m_pickerPerLine = 0;
        fitPicker();
    }
    if (QAbstractButton* current = m_segments->button(int(model.section()))) {
        current->setChecked(true);
    }
}

// Makes a new widget for the model's current section. The columns section is also kept in
// m_columns, through which refreshContent updates it in place.
QWidget* StructureView::makeContent() {
    switch (m_model->section()) {
    case Section::columns:
        m_columns = new ColumnsSection(*m_model, this, &m_display);
        return m_columns;
    case Section::indexes:
        return new StructureList(StructureList::Kind::indexes, *m_model, m_workspace, this);
    case Section::constraints:
        return new StructureList(StructureList::Kind::constraints, *m_model, m_workspace, this);
    case Section::triggers:
        return new StructureList(StructureList::Kind::triggers, *m_model, m_workspace, this);
    case Section::details: {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab goes to the section's controls, and the area follows them: no nameless stop.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidget(new DetailsSection(*m_model, m_workspace, scroll));
        return scroll;
    }
    case Section::definition:
        return new DefinitionView(*m_model, m_workspace, this);
    }
    // Reached just for a value that names no section, so that the caller still gets a widget to
    // place.
    return new QWidget(this);
}

// Keeps the widget as long as the section stays the same, and with it such state as the scroll
// position. In that case the columns section is refreshed from here, while the other sections get
// no call.
void StructureView::refreshContent() {
    const int section = int(m_model->section());
    if (m_content && section == m_contentSection) {
        if (m_columns) {
            m_columns->refresh();
        }
        return;
    }
    if (m_content) {
        // Later: the click that led here may come from inside it.
        m_contentSlot->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
        // Cleared along with the content, since it points to the same widget whenever it is set; a
        // later refresh would otherwise call into a deleted section.
        m_columns = nullptr;
    }
    m_contentSection = section;
    m_content = makeContent();
    m_contentSlot->addWidget(m_content);
    m_content->show();
    // The bar lies over the page, so it is put back on top after new content has been added.
    if (m_bar) {
        m_bar->raise();
    }
}

// For each of the two messages there are three cases: a new one gets a banner, a changed one
// replaces the text in place, and one that is gone takes its banner away.
void StructureView::refreshBanners() {
    const std::optional<QString>& refusal = m_model->refusal();
    const std::optional<QString>& notice = m_model->notice();
    QPointer<StructureModel> weak(m_model.get());
    bool refusalEnters = false;
    if (refusal && !m_refusal) {
        m_refusal = new EditRefusalBanner(
            *refusal, QStringLiteral("lock.fill"),
            [weak] {
                if (weak) {
                    weak->setRefusal(std::nullopt);
                }
            },
            m_banners);
        // The refusal goes in at the top, above a notice that may already be there.
        m_banners->insertBanner(0, m_refusal);
        refusalEnters = true;
    } else if (refusal) {
        m_refusal->setMessage(*refusal);
    } else if (m_refusal) {
        // It fades out over the tab, out of the banner stack that may hide now.
        EditRefusalBanner* leaving = m_refusal;
        m_refusal = nullptr;
        // The position is taken while the banner is still in the band. Afterwards the move must
        // follow setParent, because positions are relative to the parent, and show is needed
        // because setParent hides the widget.
        const QPoint at = leaving->mapTo(this, QPoint());
        m_banners->removeBanner(leaving);
        leaving->setParent(this);
        leaving->move(at);
        leaving->show();
        leaving->raise();
        // animate deletes the banner when the fade ends. m_refusal is already null by then, so a
        // refusal that arrives during the fade gets a banner of its own.
        StructureMotion::animate(*leaving, false, 0, StructureMotion::timing(0.2));
    }
    if (notice && !m_notice) {
        m_notice = new StructureNotice(
            *notice,
            [weak] {
                if (weak) {
                    weak->setNotice(std::nullopt);
                }
            },
            m_banners);
        m_banners->addBanner(m_notice);
    } else if (notice) {
        m_notice->setMessage(*notice);
    } else if (m_notice) {
        // The notice goes without a fade. It is deleted later because its own dismissal may have
        // led here through the model.
        m_notice->hide();
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    // Waits until the notice has been dealt with: animate takes the banner's place from the layout
    // at its start, and adding or removing another banner afterwards could shift it.
    if (refusalEnters) {
        StructureMotion::animate(*m_refusal, true, 0, StructureMotion::timing(0.2));
    }
}

namespace {

// In from the bottom edge; under Reduce Motion it only fades.
int barSlide(const QWidget& bar) {
    // A bar whose size hint is 60 px high starts 60 px below its place, and leaves by the same
    // distance.
    return reduceMotion() ? 0 : bar.sizeHint().height();
}

} // namespace

// Creates the bar with the first pending change and lets it go with the last. It is also connected
// directly to the model's pending edits signal, so it can run without a full refresh.
void StructureView::refreshBar() {
    const bool changed = m_model->hasChanges();
    if (changed && !m_bar) {
        QPointer<StructureView> self(this);
        m_bar = new PendingChangesBar(
            m_model,
            [self] {
                if (self) {
                    self->attemptCommit();
                }
            },
            this);
        m_stack->addWidget(m_bar, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
        m_stack->setAlignment(m_bar, Qt::AlignBottom | Qt::AlignHCenter);
        m_bar->setContentsMargins(0, 0, 0, 12);
        // Shown before it is animated, since animate skips the motion for a widget that is not
        // visible.
        m_bar->show();
        m_bar->raise();
        StructureMotion::animate(*m_bar, true, barSlide(*m_bar), StructureMotion::timing(0.25));
    } else if (!changed && m_bar) {
        // Deleted later, when it has left: its own Discard may have led here.
        PendingChangesBar* leaving = m_bar;
        // Cleared before the bar has left, so that an edit made while it slides out brings a new
        // bar. Taking it out of the grid keeps the layout from pulling it back to its place on the
        // way.
        m_bar = nullptr;
        m_stack->removeWidget(leaving);
        StructureMotion::animate(*leaving, false, barSlide(*leaving),
                                 StructureMotion::timing(0.25));
    }
}

// Opens and closes dialogs until they match the model's flags. The review is handled on its own;
// the three other sheets share m_sheet and replace one another.
void StructureView::refreshSheets() {
    const bool review = m_model->showReview();
    // A review that was closed but still exists counts as not open, so the flag can bring up a new
    // one.
    if (review && !(m_review && m_review->isVisible())) {
        QPointer<StructureView> self(this);
        m_review = ReviewChangesView::present(
            m_model,
            [self] {
                if (self) {
                    self->attemptCommit();
                }
            },
            this);
    } else if (!review && m_review && m_review->isVisible()) {
        m_review->reject();
    }

    // At most one of the add and conversion sheets, as the model's flags say.
    enum class Wanted { none, index, constraint, conversion };
    Wanted wanted = Wanted::none;
    const ColumnDesign* column = nullptr;
    // The order decides if several flags are set: adding an index wins over adding a constraint,
    // and both win over a conversion.
    if (m_model->isAddingIndex()) {
        wanted = Wanted::index;
    } else if (m_model->isAddingConstraint()) {
        wanted = Wanted::constraint;
    } else if (const std::optional<QUuid>& id = m_model->conversionColumn()) {
        // A column the draft no longer has still gets its sheet, an empty one.
        column = m_model->draft().column(*id);
        wanted = Wanted::conversion;
    }
    // What is open is read from the sheet itself, by its visibility and type, so no second record
    // can fall out of step with a dialog the user has closed.
    const Wanted open = !m_sheet || !m_sheet->isVisible()            ? Wanted::none
                        : qobject_cast<AddIndexSheet*>(m_sheet)      ? Wanted::index
                        : qobject_cast<AddConstraintSheet*>(m_sheet) ? Wanted::constraint
                                                                     : Wanted::conversion;
    if (open == wanted) {
        return;
    }
    if (open != Wanted::none) {
        QPointer<QWidget> closing = m_sheet;
        // Emptied before the sheet is rejected: rejecting may change the model and lead back here,
        // where the closing sheet must no longer count as open.
        m_sheet = nullptr;
        static_cast<QDialog*>(closing.data())->reject();
    }
    QDialog* sheet = nullptr;
    switch (wanted) {
    case Wanted::none:
        return;
    case Wanted::index:
        sheet = new AddIndexSheet(*m_model, this);
        break;
    case Wanted::constraint:
        sheet = new AddConstraintSheet(*m_model, this);
        break;
    case Wanted::conversion:
        sheet = column ? new ConversionSheet(*m_model, *column, this)
                       : ConversionSheet::empty(*m_model, this);
        break;
    }
    // The sheet deletes itself once closed, and open returns at once, so the view goes on
    // refreshing beneath it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

// Commits at once or, where the environment and transaction state call for it, asks first. The
// bar, the review and a commit request noticed in refresh all come through here, so none of them
// skips the question.
void StructureView::attemptCommit() {
    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    const ConnectionProfile& profile = session->profile();
    if (QueryViewTexts::asksBeforeCommitting(profile.environment,
                                             session->transactionIndicator())) {
        // Both are needed: the flag says that a question was put, the pointer that its dialog is
        // still there. A flag left over without a dialog doesn't block the next question.
        if (m_confirmProductionCommit && m_productionDialog) {
            return; // already asking
        }
        m_confirmProductionCommit = true;
        // An environment titled Production reads PRODUCTION in the title and production in the
        // message.
        const QString environment = profile.environment.title();
        const QString title = QStringLiteral("Change the structure of ") +
                              m_model->relation().name + QStringLiteral(" on ") +
                              environment.toUpper() + QStringLiteral("?");
        const QString message =
            QStringLiteral("Structure changes can lock the table while they run, so anything "
                           "else that uses it may have to wait. ") +
            profile.displayName() + QStringLiteral(" is a ") + environment.toLower() +
            QStringLiteral(" database.");
        QPointer<StructureModel> weak(m_model.get());
        QPointer<StructureView> self(this);
        m_productionDialog = QueryDialogs::ask(
            this, title, message,
            {{QStringLiteral("Commit to ") + environment, QMessageBox::DestructiveRole,
              [weak] {
                  if (weak) {
                      // Bound to the application rather than to the view, as the view may be
                      // closed before the commit ends.
                      QCoro::connect(weak->commit(), qApp, [] {});
                  }
              }},
             {QStringLiteral("Review First"), QMessageBox::AcceptRole,
              [weak] {
                  if (weak) {
                      weak->setShowReview(true);
                  }
              }},
             {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
            {});
        // finished comes with whichever button closes the dialog, so the flag is reset on every
        // way out and a later commit can ask again.
        connect(m_productionDialog, &QMessageBox::finished, this, [self] {
            if (self) {
                self->m_confirmProductionCommit = false;
            }
        });
        return;
    }
    // The model refuses or runs the commit itself; nothing waits for it.
    QCoro::connect(m_model->commit(), qApp, [] {});
}

// Starts a new size run for the current relation and makes every earlier one stale. The old figure
// stays on screen until the answer arrives.
void StructureView::startSizeQuery() {
    const CatalogRelation& relation = m_model->relation();
    m_sizeOID = relation.oid;
    // Counted up even when no query follows, so that a late answer for the relation shown before
    // is not applied to a view or another database's table.
    const int run = ++m_sizeRun;
    // A plain view stores no rows of its own, and the size functions in the query belong to
    // PostgreSQL. For these any figure left from before is removed.
    if (relation.kind == RelationKind::view || relation.dialect != SQLDialect::postgres) {
        if (m_size) {
            m_size.reset();
            refreshFacts();
        }
        return;
    }
    QPointer<StructureView> self(this);
    QCoro::connect(querySize(self, m_model->session(), relation.oid, run,
                             [self](int finished, std::optional<QString> size) {
                                 // A newer run replaced this one.
                                 if (!self || finished != self->m_sizeRun) {
                                     return;
                                 }
                                 // An unset size is taken over as well, and the facts then drop
                                 // their total size entry.
                                 self->m_size = std::move(size);
                                 self->refreshFacts();
                             }),
                   this, [] {});
}

} // namespace velto
