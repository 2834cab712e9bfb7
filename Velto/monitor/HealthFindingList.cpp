/*
 * Turns a health report into one flat list of rows, draws them and keeps them in step with the
 * shared HealthCheckModel. findingListRows makes the rows, FindingListModel hands them to the
 * QListView, and FindingRowDelegate measures and paints them. Control runs in a loop: a move to
 * another row writes the selection into the HealthCheckModel, its changed signal calls sync, and
 * sync rebuilds the rows if their inputs differ and then puts the view's selection right. While
 * sync changes the view, m_syncing is set, so that those changes aren't taken for the user's. Rows
 * that are no finding carry no id, and the selection and the context menu tell them apart by that.
 */
#include "Velto/monitor/HealthFindingList.h"

#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include <vector>

namespace velto {

using Check = HealthFinding::Check;
using Kind = FindingListRow::Kind;

// Row order is fixed: each group header followed by its findings, the "No … to show." line,
// Passed, Not Checked, Partly Checked. Without a report there are no rows at all, not even section
// titles.
QList<FindingListRow> findingListRows(const HealthCheckModel& model) {
    QList<FindingListRow> rows;
    const auto& report = model.report();
    if (!report) {
        return rows;
    }
    // The model's grouping rule in one pass over the report: a check's group opens at its
    // first listed finding, and findings keep report order inside it. Positions only, so
    // each finding is copied once, into its row.
    const QSet<QString>& ignored = model.ignored();
    const QList<HealthFinding>& findings = report->findings;
    // Indexed by the check's enum value, so those values must run from 0 and stay below the size
    // of allChecks(). A check left out of allChecks() would index past the end.
    std::vector<std::vector<qsizetype>> members(HealthFinding::allChecks().size());
    std::vector<int> order;
    for (qsizetype i = 0; i < findings.size(); ++i) {
        if (!model.isVisible(findings[i])) {
            continue;
        }
        auto& group = members[size_t(findings[i].check)];
        // A still empty group means this is the check's first visible finding, which fixes the
        // group's place. Visible findings with checks 5, 2, 5 at positions 0, 1, 2 give order {5,
        // 2}, members[5] = {0, 2} and members[2] = {1}. A check whose findings are all hidden
        // never enters order and so gets no header.
        if (group.empty()) {
            order.push_back(int(findings[i].check));
        }
        group.push_back(i);
    }
    qsizetype listed = 0;
    for (int c : order) {
        // One header plus its findings: groups of 2 and 1 findings make 3 + 2 = 5 rows.
        listed += 1 + qsizetype(members[size_t(c)].size());
    }
    // Only saves reallocations. Beside the groups, the skipped and partial entries and the passed
    // checks, four single lines can occur: the nothing-to-show line and three section titles.
    rows.reserve(listed + 4 + report->skipped.size() + report->partial.size() +
                 HealthFinding::allChecks().size());
    for (int c : order) {
        FindingListRow header;
        header.kind = Kind::group;
        header.check = Check(c);
        // Counts the visible findings only, so the number in the header matches the rows listed
        // under it.
        header.number = qsizetype(members[size_t(c)].size());
        rows.append(std::move(header));
        for (qsizetype i : members[size_t(c)]) {
            FindingListRow row;
            row.kind = Kind::finding;
            row.check = Check(c);
            row.finding = findings[i];
            row.ignored = ignored.contains(row.finding.id);
            rows.append(std::move(row));
        }
    }
    const bool noGroups = order.empty();
    // The line is added only when a severity filter is set: with the warning filter and no visible
    // finding it reads "No warnings to show." Without a filter, an empty list of groups goes
    // straight on to the sections below.
    if (noGroups && model.severity()) {
        QString word;
        switch (*model.severity()) {
        case HealthFinding::Severity::suggestion:
            word = QStringLiteral("suggestions");
            break;
        case HealthFinding::Severity::warning:
            word = QStringLiteral("warnings");
            break;
        case HealthFinding::Severity::critical:
            word = QStringLiteral("critical");
            break;
        }
        FindingListRow none;
        none.kind = Kind::nothingToShow;
        none.text = QStringLiteral("No ") + word + QStringLiteral(" to show.");
        rows.append(std::move(none));
    }
    const QList<Check> passed = report->passed();
    if (!passed.isEmpty()) {
        FindingListRow section;
        section.kind = Kind::section;
        section.text = QStringLiteral("Passed");
        rows.append(std::move(section));
        for (Check c : passed) {
            FindingListRow row;
            row.kind = Kind::passed;
            row.check = c;
            rows.append(std::move(row));
        }
    }
    // Checks that didn't run, then checks that saw only part of what they look at.
    const auto section = [&](const QString& title, const QList<HealthCheck::Skipped>& entries) {
        // A section without entries gets no title either.
        if (entries.isEmpty()) {
            return;
        }
        FindingListRow header;
        header.kind = Kind::section;
        header.text = title;
        rows.append(std::move(header));
        for (const HealthCheck::Skipped& s : entries) {
            FindingListRow row;
            // Both sections use this kind, so a partly checked entry is measured and drawn just
            // like one that didn't run; only the section title above tells them apart.
            row.kind = Kind::skipped;
            row.check = s.check;
            row.text = s.reason;
            rows.append(std::move(row));
        }
    };
    section(QStringLiteral("Not Checked"), report->skipped);
    section(QStringLiteral("Partly Checked"), report->partial);
    return rows;
}

// Accessible text of a finding's row. The severity is painted as a symbol alone, so it has to be
// put in words here, as does the ignored state.
QString findingRowLabel(const HealthFinding& finding, bool ignored) {
    return HealthFinding::titleOf(finding.severity) + QStringLiteral(": ") + finding.title +
           (ignored ? QStringLiteral(", ignored") : QString());
}

// ---- Model ----

void FindingListModel::setRows(QList<FindingListRow> rows) {
    // A model reset makes the view drop its current row and selection, so equal rows leave the
    // view untouched.
    if (rows == m_rows) {
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int FindingListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children, and a valid parent, being a row, has
    // none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FindingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const FindingListRow& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        switch (row.kind) {
        case Kind::finding:
            return row.finding.title;
        case Kind::group:
        case Kind::passed:
        case Kind::skipped:
            return HealthFinding::titleOf(row.check);
        default:
            return row.text;
        }
    case Qt::ToolTipRole:
        switch (row.kind) {
        case Kind::finding:
            return row.finding.detail;
        case Kind::group:
        case Kind::passed:
            return HealthFinding::descriptionOf(row.check);
        case Kind::skipped:
            return row.text;
        default:
            return {};
        }
    case Qt::AccessibleTextRole:
        if (row.kind == Kind::finding) {
            return findingRowLabel(row.finding, row.ignored);
        }
        return data(index, Qt::DisplayRole);
    case Qt::UserRole:
        // The finding's id is how FindingList gets from a view row back to the model. All other
        // kinds give a null QVariant, which reads as an empty string, and the callers take that to
        // mean "no finding". An id must therefore never be empty.
        return row.kind == Kind::finding ? QVariant(row.finding.id) : QVariant();
    default:
        return {};
    }
}

// Rows that aren't findings stay enabled, so the arrow keys can still stop on them. They become
// current without being selected, a state that paint and syncSelection both handle.
Qt::ItemFlags FindingListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return Qt::NoItemFlags;
    }
    // Only findings can be selected; the other rows are read-only lines.
    return m_rows[index.row()].kind == Kind::finding ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                     : Qt::ItemIsEnabled;
}

// ---- Delegate ----

namespace {

constexpr int kSide = 10;   // left and right padding of a row
constexpr int kIndent = 14; // findings and section rows sit under their header
constexpr int kSymbol = 14; // severity and status symbols
constexpr int kMenuButton = 16;
// A skip reason ends with what to do ("then run CREATE EXTENSION …"): it wraps whole, as a
// row of the list may be as tall as it needs.
constexpr int kWholeReason = std::numeric_limits<int>::max();

QFont callout(const QFont& base, bool semibold = false) {
    return Typography::scaled(base, 0.95, semibold ? QFont::DemiBold : QFont::Normal);
}

QFont caption(const QFont& base) {
    return Typography::scaled(base, 0.85);
}

QColor tertiary() {
    return Palette::tertiary(QApplication::palette());
}

// Text wraps to the viewport's width, whatever rect the option holds while a size is being asked
// for. Without a view the rect's width serves, or 300 when that is empty.
int availableWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        return view->viewport()->width();
    }
    return option.rect.width() > 0 ? option.rect.width() : 300;
}

// The height of a text wrapped to `width`, at most `lines` lines, as the painter sets them:
// each line on a whole pixel, so a line takes its line spacing rounded up. The caption's
// fractional size measured by whole metrics came a pixel short a line, and a long reason's
// last line was cut through the middle.
int wrappedHeight(const QFont& font, const QString& text, int width, int lines) {
    // With a line spacing of 15.3, each line counts as 16, so three lines take 48 pixels.
    return int(FindingRowDelegate::wrappedLines(text, font, width, lines).size()) *
           int(std::ceil(QFontMetricsF(font).lineSpacing()));
}

} // namespace

// Breaks a text into the lines to draw. wrappedHeight counts these same lines and paint draws
// them, so for one width the measured and the painted breaks agree. `lines` must be at least 1.
QStringList FindingRowDelegate::wrappedLines(const QString& text, const QFont& font, int width,
                                             int lines) {
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when it must, so a long identifier without spaces wraps instead of
    // running out of the row.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A very narrow pane can leave a width of zero or less once the paddings are taken off.
        line.setLineWidth(qMax(width, 1));
        // With a limit of 3, this is reached when two lines are out: the third takes everything
        // from its start on, elided at the right. simplified() turns line breaks in that rest into
        // spaces, so it stays a single line. With kWholeReason the limit is never met in practice
        // and the text wraps to its end.
        if (out.size() == lines - 1) {
            // The last line room allows: the rest of the text, cut where it doesn't fit.
            out << fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // Drops the space at which the line was broken.
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

// paint, helpEvent and the list's event filter all take the button's place from here, so what is
// drawn is also what reacts. In a row from x = 0, 300 wide, right() is 299 and the button starts
// at 299 - 10 - 16 + 1 = 274. It covers 274 to 289 and leaves the 10 pixels of padding free.
QRect FindingRowDelegate::menuButtonRect(const QRect& row) {
    return QRect(row.right() - kSide - kMenuButton + 1, row.center().y() - kMenuButton / 2,
                 kMenuButton, kMenuButton);
}

// The group's button has a tip of its own; elsewhere on the row the base class shows the model's
// ToolTipRole, which for a group is the check's description.
bool FindingRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = static_cast<const FindingListModel*>(index.model());
    if (event->type() == QEvent::ToolTip && index.isValid() &&
        model->rows()[index.row()].kind == Kind::group &&
        menuButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Act on all of these"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QSize FindingRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // The delegate reads whole rows instead of roles, so it works only with a FindingListModel set
    // directly on the view. A proxy model between them would break this cast, here and in the
    // other methods.
    const auto* model = static_cast<const FindingListModel*>(index.model());
    const FindingListRow& row = model->rows()[index.row()];
    const int width = availableWidth(option);
    const QFont base = option.font;
    // 10 + 14 + 14 + 8 = 46 pixels: padding, indent, symbol and gap. paint starts its text at the
    // same offset, so a change to one must be made in the other.
    const int textLeft = kSide + kIndent + kSymbol + 8;
    switch (row.kind) {
    case Kind::group: {
        const QFontMetrics fm(callout(base, true));
        // At least as tall as the button, so that a small font doesn't cut it off.
        return QSize(width, qMax(fm.height(), kMenuButton) + 14);
    }
    case Kind::section:
        return QSize(width, QFontMetrics(callout(base, true)).height() + 14);
    case Kind::finding: {
        const QFontMetrics fm(base);
        int h = wrappedHeight(base, row.finding.title, width - textLeft - kSide, 3);
        if (row.ignored) {
            // The gap of 2 and the caption line that paint puts under an ignored finding's title.
            h += 2 + QFontMetrics(caption(base)).height();
        }
        // paint starts the title 5 pixels below the row's top; the other 5 stay free below the
        // text.
        return QSize(width, h + 10);
    }
    case Kind::skipped: {
        const QFontMetrics fm(base);
        const int h =
            fm.height() + 2 +
            wrappedHeight(caption(base), row.text, width - textLeft - kSide, kWholeReason);
        return QSize(width, h + 10);
    }
    case Kind::passed:
    case Kind::nothingToShow:
        break;
    }
    return QSize(width, QFontMetrics(base).height() + 10);
}

void FindingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto* model = static_cast<const FindingListModel*>(index.model());
    const FindingListRow& row = model->rows()[index.row()];
    // The view uses one painter for its rows. Opacity, font, pen and brush set here must be undone
    // by the restore at the end, or the 0.6 of an ignored finding would carry over to the rows
    // painted after it.
    painter->save();
    const QRect r = option.rect;
    const QFont base = option.font;
    const bool selected = option.state & QStyle::State_Selected;
    if (!selected && (option.state & QStyle::State_HasFocus)) {
        // The keys' row that can't be selected (Passed, Not Checked) still shows where they are.
        QColor band = option.palette.color(QPalette::Highlight);
        band.setAlphaF(0.22);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(band);
        painter->drawRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), 5, 5);
    }
    if (selected) {
        const QColor fill = option.palette.color(QPalette::Highlight);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), 5, 5);
    }
    const QColor text = selected ? option.palette.color(QPalette::HighlightedText)
                                 : option.palette.color(QPalette::Text);
    const QColor secondary = selected ? text : Palette::secondary(QApplication::palette());
    const int textLeft = r.left() + kSide + kIndent + kSymbol + 8;
    const int textWidth = r.right() - kSide - textLeft;
    // The caller gives the top, since a symbol is centred on the first text line in rows that can
    // have several lines, and on the whole row where there is only one.
    const auto symbolAt = [&](const QString& symbol, const QColor& color, int top) {
        painter->drawPixmap(QPoint(r.left() + kSide + kIndent, top),
                            SymbolIcon::pixmap(symbol, color, kSymbol));
    };
    switch (row.kind) {
    case Kind::group: {
        // Laid out from the right: the button, then the count 6 pixels before it, then the title
        // in whatever is left, elided. With the button at 274 and a count 12 wide, the count
        // starts at 274 - 6 - 12 = 256 and the title gets 256 - 6 - 10 = 240 pixels.
        const QFont title = callout(base, true);
        const QFont count = caption(base);
        const QRect menu = menuButtonRect(r);
        const QString number = QString::number(row.number);
        const int countWidth = QFontMetrics(count).horizontalAdvance(number);
        const QRect countRect(menu.left() - 6 - countWidth, r.top(), countWidth, r.height());
        painter->setFont(count);
        painter->setPen(tertiary());
        painter->drawText(countRect, Qt::AlignVCenter | Qt::AlignRight, number);
        painter->setFont(title);
        painter->setPen(option.palette.color(QPalette::Text));
        const QRect titleRect(r.left() + kSide, r.top(), countRect.left() - 6 - r.left() - kSide,
                              r.height());
        painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(title).elidedText(HealthFinding::titleOf(row.check),
                                                         Qt::ElideRight, titleRect.width()));
        painter->drawPixmap(menu.topLeft(),
                            SymbolIcon::pixmap(QStringLiteral("ellipsis.circle"),
                                               Palette::secondary(QApplication::palette()),
                                               kMenuButton));
        break;
    }
    case Kind::section: {
        painter->setFont(callout(base, true));
        painter->setPen(Palette::secondary(QApplication::palette()));
        painter->drawText(r.adjusted(kSide, 0, -kSide, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          row.text);
        break;
    }
    case Kind::nothingToShow: {
        painter->setFont(base);
        painter->setPen(Palette::secondary(QApplication::palette()));
        painter->drawText(r.adjusted(kSide + kIndent, 0, -kSide, 0),
                          Qt::AlignVCenter | Qt::AlignLeft, row.text);
        break;
    }
    case Kind::finding: {
        if (row.ignored) {
            // Fades the symbol and text only; the selection's fill is already painted at full
            // strength.
            painter->setOpacity(0.6);
        }
        const SeverityStyle style = severityStyle(row.finding.severity);
        const QFontMetrics fm(base);
        const int top = r.top() + 5;
        // Centred on the title's first line: with a font height of 20 it sits (20 - 14) / 2 = 3
        // pixels below the line's top. On a selected row it takes the text's colour so that it
        // stands out against the highlight.
        symbolAt(style.symbol, selected ? text : style.color, top + (fm.height() - kSymbol) / 2);
        const int titleHeight = wrappedHeight(base, row.finding.title, textWidth, 3);
        painter->setFont(base);
        painter->setPen(text);
        // The lines are broken beforehand and joined with line feeds, and no word wrap flag is
        // passed, so the painter keeps exactly the breaks that titleHeight was counted from.
        painter->drawText(QRect(textLeft, top, textWidth, titleHeight),
                          Qt::AlignLeft | Qt::AlignTop,
                          wrappedLines(row.finding.title, base, textWidth, 3).join(u'\n'));
        if (row.ignored) {
            painter->setFont(caption(base));
            painter->setPen(secondary);
            painter->drawText(QRect(textLeft, top + titleHeight + 2, textWidth,
                                    QFontMetrics(caption(base)).height()),
                              Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Ignored"));
        }
        break;
    }
    case Kind::passed: {
        const QFontMetrics fm(base);
        symbolAt(QStringLiteral("checkmark.circle.fill"), Palette::green(),
                 r.top() + (r.height() - kSymbol) / 2);
        painter->setFont(base);
        painter->setPen(Palette::secondary(QApplication::palette()));
        painter->drawText(
            QRect(textLeft, r.top(), textWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
            fm.elidedText(HealthFinding::titleOf(row.check), Qt::ElideRight, textWidth));
        break;
    }
    case Kind::skipped: {
        const QFontMetrics fm(base);
        const QFont small = caption(base);
        const int top = r.top() + 5;
        symbolAt(QStringLiteral("minus.circle"), Palette::secondary(QApplication::palette()),
                 top + (fm.height() - kSymbol) / 2);
        painter->setFont(base);
        painter->setPen(Palette::secondary(QApplication::palette()));
        painter->drawText(
            QRect(textLeft, top, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignTop,
            fm.elidedText(HealthFinding::titleOf(row.check), Qt::ElideRight, textWidth));
        // The same steps as in sizeHint: 5 pixels, the title line, a gap of 2, then the whole
        // reason.
        const int reasonTop = top + fm.height() + 2;
        const int reasonHeight = wrappedHeight(small, row.text, textWidth, kWholeReason);
        painter->setFont(small);
        painter->setPen(tertiary());
        painter->drawText(QRect(textLeft, reasonTop, textWidth, reasonHeight),
                          Qt::AlignLeft | Qt::AlignTop,
                          wrappedLines(row.text, small, textWidth, kWholeReason).join(u'\n'));
        break;
    }
    }
    painter->restore();
}

// ---- List ----

FindingList::FindingList(std::shared_ptr<HealthCheckModel> model, HealthWorkspace workspace,
                         QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_workspace(std::move(workspace)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_list = new QListView(this);
    m_list->setAccessibleName(QStringLiteral("Findings"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Row heights follow the width (titles wrap); long reports lay out in batches.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setMouseTracking(true);
    m_rows = new FindingListModel(m_list);
    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionModel() below, which would otherwise listen to the wrong object.
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new FindingRowDelegate(m_list));
    // Mouse presses reach the viewport and not the list view itself, so the filter has to sit
    // there.
    m_list->viewport()->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex under = m_list->indexAt(at);
        const QString id = under.data(Qt::UserRole).toString();
        if (id.isEmpty()) {
            return; // Passed, Not Checked, headers and empty space act on no finding
        }
        // A click on the selected row acts on the model's selection, a click on another row on
        // that row alone.
        QStringList ids{id};
        if (m_list->selectionModel()->isSelected(under) && m_model->selection()) {
            ids = {*m_model->selection()};
        }
        QMenu* menu = contextMenu(ids, this);
        // popup returns at once, so the menu must outlive this function. Its parent is the list,
        // and without this attribute each closed menu would stay in memory until the list is
        // destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Changes that sync makes to the view must not be written back to the model. An
                // invalid current row, as after clear(), leaves the model's selection as it is.
                if (m_syncing || !current.isValid()) {
                    return;
                }
                const QString id = current.data(Qt::UserRole).toString();
                // A row that is no finding (Passed, Not Checked) shows no finding's detail.
                m_model->setSelection(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
            });
    column->addWidget(m_list, 1);

    m_footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(m_footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto* divider = new QFrame(m_footer);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    footerColumn->addWidget(divider);
    auto* bar = new QWidget(m_footer);
    bar->setFixedHeight(30);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    m_footerLabel = new QLabel(bar);
    m_footerLabel->setFont(callout(font()));
    Palette::tint(*m_footerLabel, Palette::secondary(QApplication::palette()));
    row->addWidget(m_footerLabel);
    row->addStretch(1);
    m_footerButton = new QPushButton(bar);
    m_footerButton->setFlat(true);
    m_footerButton->setAutoDefault(false);
    m_footerButton->setCursor(Qt::PointingHandCursor);
    m_footerButton->setFont(callout(font()));
    Palette::tintAsLink(*m_footerButton);
    // Only flips the model's flag. The rows and the button's own text follow through changed and
    // sync.
    connect(m_footerButton, &QPushButton::clicked, this,
            [this] { m_model->setShowsIgnored(!m_model->showsIgnored()); });
    row->addWidget(m_footerButton);
    footerColumn->addWidget(bar);
    column->addWidget(m_footer);

    connect(m_model.get(), &HealthCheckModel::changed, this, &FindingList::sync);
    // The model may already hold a report, and changed won't be sent for it again, so the first
    // fill is done by hand.
    sync();
}

// Takes the groups as they stand at the click, not as they were when the row was built. If the
// check has no findings by then, the menu comes back empty, since addTo must not be given an empty
// list. The parent owns the menu.
QMenu* FindingList::groupMenu(Check check, QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const auto& g : m_model->groups()) {
        if (g.check == check && !g.findings.isEmpty()) {
            FindingActions::addTo(menu, g.findings, m_model, m_workspace);
        }
    }
    return menu;
}

QMenu* FindingList::contextMenu(const QStringList& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QList<HealthFinding> findings;
    if (const auto& report = m_model->report()) {
        // Walks the report and not the ids, because addTo wants its findings in report order. Ids
        // that the report doesn't hold drop out, and if none is left the menu stays empty.
        for (const HealthFinding& f : report->findings) {
            if (ids.contains(f.id)) {
                findings.append(f);
            }
        }
    }
    if (!findings.isEmpty()) {
        FindingActions::addTo(menu, findings, m_model, m_workspace);
    }
    return menu;
}

bool FindingList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const QModelIndex under = m_list->indexAt(press->position().toPoint());
        if (under.isValid() && press->button() == Qt::LeftButton) {
            const FindingListRow& row = m_rows->rows()[under.row()];
            const QRect button = FindingRowDelegate::menuButtonRect(m_list->visualRect(under));
            // Only a left press on the button of a group header is taken; other presses go on to
            // the view.
            if (row.kind == Kind::group && button.contains(press->position().toPoint())) {
                QMenu* menu = groupMenu(row.check, this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                // QMenu doesn't show the tool tips of its actions unless told to.
                menu->setToolTipsVisible(true);
                menu->popup(m_list->viewport()->mapToGlobal(button.bottomLeft()));
                // Swallows the press. If the view got it too, the header would become the current
                // row, and the currentChanged handler would clear the model's selection.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindingList::sync() {
    // A new selection alone lists the same rows: only the rows' inputs rebuild them.
    const HealthCheckModel& m = *m_model;
    // What the rows are built from. The report is represented by its check time and number of
    // findings, which are cheap to compare, so its content must not change while both stay the
    // same. Any further model state that findingListRows comes to read has to be added here, or
    // the list won't follow it.
    ListedState listed{m.report() ? std::optional(m.report()->checkedAt) : std::nullopt,
                       m.report() ? m.report()->findings.size() : 0, m.severity(), m.showsIgnored(),
                       m.ignored()};
    if (!m_listed || !(*m_listed == listed)) {
        m_listed = std::move(listed);
        m_syncing = true;
        m_rows->setRows(findingListRows(m));
        m_syncing = false;
    }
    // Has to come after the rows are set, as it looks the selected id up among them. It runs on
    // each change, also when the rows stayed the same, because the selection can change alone.
    syncSelection();
    const int ignored = m_model->ignoredCount();
    // With nothing ignored the whole footer goes, button included; with three ignored findings it
    // reads "3 ignored" beside Show or Hide.
    m_footer->setVisible(ignored > 0);
    m_footerLabel->setText(QString::number(ignored) + QStringLiteral(" ignored"));
    m_footerButton->setText(m_model->showsIgnored() ? QStringLiteral("Hide")
                                                    : QStringLiteral("Show"));
}

// Brings the view in line with the model's selection, never the other way round. A selected
// finding that isn't listed now, say because of the severity filter, has no row to select, but the
// model keeps its id, so the row is selected again once it is back.
void FindingList::syncSelection() {
    const auto& selection = m_model->selection();
    QModelIndex wanted;
    if (selection) {
        const auto& rows = m_rows->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == Kind::finding && rows[i].finding.id == *selection) {
                wanted = m_rows->index(i);
                break;
            }
        }
    }
    m_syncing = true;
    if (wanted.isValid()) {
        // A row that is already current and selected is left alone. Both are checked, since a row
        // can be current without being selected.
        if (m_list->currentIndex() != wanted || !m_list->selectionModel()->isSelected(wanted)) {
            m_list->selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
        }
    } else if (m_list->currentIndex().isValid() &&
               m_list->currentIndex().data(Qt::UserRole).toString().isEmpty()) {
        // The keys stay on the row that is no finding: Down goes on from there.
        m_list->selectionModel()->clearSelection();
    } else {
        // Unlike clearSelection above, this drops the current row too: it is a finding that the
        // model no longer has selected, or there is none.
        m_list->selectionModel()->clear();
    }
    m_syncing = false;
}

} // namespace velto
