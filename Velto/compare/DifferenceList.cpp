/*
 * Shows a filterable list of differences whose checkboxes decide what gets included.
 * DifferenceListModel flattens groups into one run of header and row entries, the delegate draws
 * them and turns clicks and keys into setData, and setData passes the change on to
 * SchemaCompareModel. News comes back through that model's signals: a new filter or new
 * differences rebuild the entries, a changed included set repaints the checkboxes, a changed
 * selection moves the current index. Entries hold positions instead of copies, so they have to be
 * rebuilt before they are read again after the differences change.
 */
#include "Velto/compare/DifferenceList.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/DifferenceRow.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace velto {

namespace {

using EntryKind = DifferenceListModel::EntryKind;

// Section headers: 6 points in, 8 above, 2 below.
constexpr int kHeaderLeft = 6;
constexpr int kHeaderTop = 8;
constexpr int kHeaderRight = 8;
constexpr int kHeaderBottom = 2;
constexpr int kHeaderSpacing = 6;

QFont tableTitleFont(const QWidget& w) {
    return Typography::callout(w, QFont::DemiBold);
}
QFont plainTitleFont(const QWidget& w) {
    return Typography::caption(w, QFont::DemiBold);
}
QFont countFont(const QWidget& w) {
    return Typography::caption(w);
}

// Painting and hit testing both call this, so a click lands on the box that was drawn. The box is
// centred in the header less its margins: a header 28 high at y 0 leaves 8 to 25, whose centre is
// 16, and a box 14 high starts at 9.
QRect headerCheckbox(const QWidget& w, const QRect& rect) {
    const QRect inner = rect.adjusted(kHeaderLeft, kHeaderTop, -kHeaderRight, -kHeaderBottom);
    const QSize size = DifferenceRow::checkboxSize(w);
    return QRect(QPoint(inner.left(), inner.center().y() - size.height() / 2), size);
}

/// Paints the rows and headers and takes the checkbox clicks; heights come from three fixed
/// figures, so laying out tens of thousands of rows reads no text.
class DifferenceDelegate : public QStyledItemDelegate {
public:
    DifferenceDelegate(DifferenceListModel* rows, QListView* view)
        : QStyledItemDelegate(view), m_rows(rows), m_view(view) {}

    // Has to run before the view asks for sizes, since the four heights start at 0. They hold for
    // the fonts and style the view has at the time of the call.
    void measure() {
        const QWidget& w = *m_view;
        m_plain = DifferenceRow::height(w, false);
        m_detailed = DifferenceRow::height(w, true);
        const int check = DifferenceRow::checkboxSize(w).height();
        m_tableHeader =
            kHeaderTop + kHeaderBottom + std::max(QFontMetrics(tableTitleFont(w)).height(), check);
        m_plainHeader = kHeaderTop + kHeaderBottom + QFontMetrics(plainTitleFont(w)).height();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        switch (m_rows->kind(index.row())) {
        case EntryKind::plainHeader:
            return {200, m_plainHeader};
        case EntryKind::tableHeader:
            return {200, m_tableHeader};
        case EntryKind::row:
            return {200, m_rows->difference(index.row())->details.isEmpty() ? m_plain : m_detailed};
        }
        return {200, m_plain};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // initStyleOption has just filled in the title and check state from the model. Blanked
        // here, they leave the style to draw the background and selection, and the content painted
        // below does not appear twice.
        opt.text.clear();
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        opt.icon = QIcon();
        const QWidget* widget = option.widget ? option.widget : m_view;
        widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // DifferenceRow::paint dereferences option.widget, so the fallback to the view has to be
        // stored in the option it gets.
        opt.widget = widget;
        painter->save();
        switch (m_rows->kind(row)) {
        case EntryKind::row:
            DifferenceRow::paint(*painter, opt, *m_rows->difference(row), m_rows->title(row),
                                 index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
            break;
        case EntryKind::plainHeader: {
            const QRect inner =
                option.rect.adjusted(kHeaderLeft, kHeaderTop, -kHeaderRight, -kHeaderBottom);
            const QFont font = plainTitleFont(*widget);
            painter->setFont(font);
            painter->setPen(Palette::secondary(*widget));
            painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(font).elidedText(m_rows->group(row).title,
                                                            Qt::ElideRight, inner.width()));
            break;
        }
        case EntryKind::tableHeader: {
            const QRect inner =
                option.rect.adjusted(kHeaderLeft, kHeaderTop, -kHeaderRight, -kHeaderBottom);
            const QRect check = headerCheckbox(*widget, option.rect);
            DifferenceRow::paintCheckbox(*painter, *widget, check,
                                         Qt::CheckState(index.data(Qt::CheckStateRole).toInt()));
            const QFont small = countFont(*widget);
            const QString count = QString::number(m_rows->ids(row).size());
            const int countWidth = QFontMetrics(small).horizontalAdvance(count);
            painter->setFont(small);
            painter->setPen(Palette::tertiary(*widget));
            painter->drawText(
                QRect(inner.right() + 1 - countWidth, inner.top(), countWidth, inner.height()),
                Qt::AlignRight | Qt::AlignVCenter, count);
            const QFont font = tableTitleFont(*widget);
            const int left = check.right() + 1 + kHeaderSpacing;
            // What is left between checkbox and count, less a gap before the count. With left at
            // 26, inner ending at 291 and a count 20 wide that is 291 + 1 - 20 - 6 - 26 = 240. A
            // narrow list would make it negative, so it stops at 0.
            const int width = std::max(0, inner.right() + 1 - countWidth - kHeaderSpacing - left);
            painter->setFont(font);
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(
                QRect(left, inner.top(), width, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(m_rows->group(row).title, Qt::ElideMiddle, width));
            break;
        }
        }
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const EntryKind kind = m_rows->kind(index.row());
        if (kind == EntryKind::plainHeader) {
            return false;
        }
        // A partly included header reads as PartiallyChecked, which is not Checked, so it switches
        // to on: 2 of 5 included become 5, and the next toggle takes all 5 out.
        const auto toggle = [&] {
            const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return true;
        };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !checkboxRect(option, index).contains(mouse->position().toPoint())) {
                return false;
            }
            // The press and the double click on the box are swallowed and the release does the
            // switching, so one click switches once. A double click brings two releases and ends
            // where it began.
            return event->type() == QEvent::MouseButtonRelease ? toggle() : true;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            return (key == Qt::Key_Space || key == Qt::Key_Select) ? toggle() : false;
        }
        default:
            return false;
        }
    }

    // Rows choose their tip by the part under the pointer, so they bypass the base class, which
    // would show ToolTipRole for the whole row. Headers go to the base class and find no text
    // under that role.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || m_rows->kind(index.row()) != EntryKind::row) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        const QString tip = DifferenceRow::toolTipAt(
            *m_view, option.rect, *m_rows->difference(index.row()), event->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
        }
        return true;
    }

private:
    // Not for plain headers: they have no difference, and the row branch dereferences one.
    // editorEvent turns them away before it gets here.
    QRect checkboxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        if (m_rows->kind(index.row()) == EntryKind::tableHeader) {
            return headerCheckbox(*m_view, option.rect);
        }
        return DifferenceRow::geometry(*m_view, option.rect, *m_rows->difference(index.row()))
            .checkbox;
    }

    DifferenceListModel* m_rows;
    QListView* m_view;
    int m_plain = 0;
    int m_detailed = 0;
    int m_tableHeader = 0;
    int m_plainHeader = 0;
};

/// Arrow keys step over the section headers: only rows take the selection.
class DifferenceListView : public QListView {
public:
    using QListView::QListView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        const QModelIndex from = currentIndex();
        QModelIndex to = QListView::moveCursor(action, modifiers);
        const bool down =
            action == MoveDown || action == MoveNext || action == MovePageDown || action == MoveEnd;
        // Headers are enabled but not selectable, so the base class can land on one. With a header
        // at 4 between rows 3 and 5, Down from 3 lands on 4 and goes on to 5, and Up from 5 goes
        // on to 3. Running off either end leaves the current index where it was, as with Up from
        // row 1 under a header at 0.
        while (to.isValid() && !(to.flags() & Qt::ItemIsSelectable)) {
            const int next = to.row() + (down ? 1 : -1);
            if (next < 0 || next >= model()->rowCount()) {
                return from;
            }
            to = model()->index(next, 0);
        }
        return to;
    }
};

} // namespace

// ---- DifferenceListModel ----

DifferenceListModel::DifferenceListModel(std::shared_ptr<SchemaCompareModel> model, QObject* parent)
    : QAbstractListModel(parent), m_model(std::move(model)) {}

int DifferenceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

// The pointer leads into the model's own list, so use it at once and do not keep it across a
// change of the differences. The row has to be in range; it is not checked.
const SchemaDifference* DifferenceListModel::difference(int row) const {
    const Entry& e = m_entries[size_t(row)];
    if (e.kind != EntryKind::row) {
        return nullptr;
    }
    const DifferenceGroupIndex& g = m_groups[e.group];
    // A row entry with item -1 stands for the group's own difference, and rebuild adds one only
    // when header is set, so *g.header is there. Otherwise item picks from the group: with items
    // {7, 9}, item 1 gives differences()[9].
    return &m_model->differences()[e.item < 0 ? *g.header : g.items[size_t(e.item)]];
}

std::optional<QString> DifferenceListModel::title(int row) const {
    const Entry& e = m_entries[size_t(row)];
    if (e.kind == EntryKind::row && e.item < 0) {
        return QStringLiteral("Table");
    }
    return std::nullopt;
}

// For a table group these are the same differences as the rows listed under its header, own
// difference first, so ticking a header leaves alone whatever the filter hides.
QStringList DifferenceListModel::ids(int row) const {
    const DifferenceGroupIndex& g = group(row);
    const QList<SchemaDifference>& all = m_model->differences();
    QStringList out;
    out.reserve(qsizetype(g.items.size()) + 1);
    if (g.header) {
        out.append(all[*g.header].id);
    }
    for (qsizetype i : g.items) {
        out.append(all[i].id);
    }
    return out;
}

int DifferenceListModel::includedCount(int row) const {
    const DifferenceGroupIndex& g = group(row);
    const QList<SchemaDifference>& all = m_model->differences();
    const QSet<QString>& included = m_model->included();
    int in = g.header && included.contains(all[*g.header].id) ? 1 : 0;
    for (qsizetype i : g.items) {
        in += included.contains(all[i].id) ? 1 : 0;
    }
    return in;
}

QVariant DifferenceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int row = index.row();
    const Entry& e = m_entries[size_t(row)];
    switch (role) {
    case EntryKindRole:
        return int(e.kind);
    case IdRole:
        // Two kinds of id share this role: a row gives its difference's id, a header its group's
        // id. Check EntryKindRole before using it.
        return e.kind == EntryKind::row ? difference(row)->id : group(row).id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.kind == EntryKind::row ? title(row).value_or(difference(row)->name)
                                        : group(row).title;
    case DetailRole:
        if (e.kind == EntryKind::row && !difference(row)->details.isEmpty()) {
            return difference(row)->details.first();
        }
        return {};
    case Qt::ToolTipRole:
        if (e.kind == EntryKind::row && !difference(row)->details.isEmpty()) {
            return DifferenceRow::toolTip(*difference(row));
        }
        return {};
    case Qt::CheckStateRole:
        switch (e.kind) {
        case EntryKind::plainHeader:
            return {};
        case EntryKind::row:
            return m_model->included().contains(difference(row)->id) ? Qt::Checked : Qt::Unchecked;
        case EntryKind::tableHeader: {
            // A partly included table shows so (it read as off while some of its changes were
            // on); switching it includes them all.
            const int all = int(group(row).items.size()) + (group(row).header ? 1 : 0);
            // With an own difference and 3 items, all is 4: a count of 4 is checked, 0 unchecked,
            // and 1 to 3 partial.
            const int included = includedCount(row);
            return included == all ? Qt::Checked
                   : included == 0 ? Qt::Unchecked
                                   : Qt::PartiallyChecked;
        }
        }
        return {};
    default:
        return {};
    }
}

// Emits no dataChanged itself. The model owns the included set, and the redraw follows from its
// includedChanged signal, which DifferenceList connects to refreshIncluded; that also covers
// changes made from the include menu.
bool DifferenceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole) {
        return false;
    }
    const int row = index.row();
    const bool on = value.toInt() == Qt::Checked;
    switch (m_entries[size_t(row)].kind) {
    case EntryKind::plainHeader:
        return false;
    case EntryKind::row:
        m_model->setIncluded({difference(row)->id}, on);
        return true;
    case EntryKind::tableHeader:
        m_model->setIncluded(ids(row), on);
        return true;
    }
    return false;
}

// DifferenceListView::moveCursor relies on these: an entry without ItemIsSelectable is a header to
// step over. Headers stay enabled, so a table header can still take the click on its checkbox.
Qt::ItemFlags DifferenceListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    switch (m_entries[size_t(index.row())].kind) {
    case EntryKind::plainHeader:
        return Qt::ItemIsEnabled;
    case EntryKind::tableHeader:
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    case EntryKind::row:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }
    return Qt::NoItemFlags;
}

int DifferenceListModel::rowOf(const QString& id) const {
    for (size_t row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].kind == EntryKind::row && difference(int(row))->id == id) {
            return int(row);
        }
    }
    return -1;
}

int DifferenceListModel::headerOf(const QString& groupID) const {
    for (size_t row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].kind != EntryKind::row && m_groups[m_entries[row].group].id == groupID) {
            return int(row);
        }
    }
    return -1;
}

// Entries index m_groups, and groups index the model's differences, so both are renewed together
// inside one reset. The reset also makes the view forget its current index, which
// DifferenceList::rebuild then restores.
void DifferenceListModel::rebuild() {
    beginResetModel();
    m_groups = DifferenceGroups::groupIndexes(m_model->differences(), m_model->filter());
    m_entries.clear();
    size_t count = 0;
    for (const DifferenceGroupIndex& group : std::as_const(m_groups)) {
        // Two extra for the header and a possible own-difference row. It is an upper bound: groups
        // of 3 and 5 items reserve 5 + 7 = 12.
        count += group.items.size() + 2;
    }
    m_entries.reserve(count);
    for (int g = 0; g < int(m_groups.size()); ++g) {
        const DifferenceGroupIndex& group = m_groups[g];
        const bool table = group.id.startsWith(QLatin1String("table:"));
        m_entries.push_back({table ? EntryKind::tableHeader : EntryKind::plainHeader, g, -1});
        // A table with its own difference and 2 items becomes four entries: the header, then rows
        // with item -1, 0 and 1.
        if (table && group.header) {
            m_entries.push_back({EntryKind::row, g, -1});
        }
        for (size_t i = 0; i < group.items.size(); ++i) {
            m_entries.push_back({EntryKind::row, g, qsizetype(i)});
        }
    }
    endResetModel();
}

void DifferenceListModel::refreshIncluded() {
    // An empty list has no last row; index(-1) would be invalid. Otherwise the whole range is
    // announced, since one change can alter a row and its header together.
    if (!m_entries.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    }
}

// ---- DifferenceList ----

QString DifferenceList::footnoteText(int n) {
    // One is singular, other numbers are plural: 3 gives "3 changes would lose data and are left
    // out unless you include them." 0 reads as plural too, but refreshFootnote hides the box then.
    return QString::number(n) + QStringLiteral(" change") +
           (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" would lose data and ") +
           (n == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
           QStringLiteral(" left out unless you include ") +
           (n == 1 ? QStringLiteral("it") : QStringLiteral("them")) + u'.';
}

DifferenceList::DifferenceList(std::shared_ptr<SchemaCompareModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(32);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(6);
    auto* glass = new QLabel(bar);
    showSymbol(*glass, QStringLiteral("magnifyingglass"), readableTint(Palette::secondary(*this)),
               14);
    barRow->addWidget(glass);
    m_filter = new QLineEdit(bar);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setAccessibleName(QStringLiteral("Filter"));
    m_filter->setFrame(false);
    m_filter->setText(m_model->filter());
    barRow->addWidget(m_filter, 1);
    m_include = new QToolButton(bar);
    m_include->setAutoRaise(true);
    m_include->setIcon(SymbolIcon::icon(QStringLiteral("checklist")));
    m_include->setAccessibleName(QStringLiteral("Choose What to Include"));
    m_include->setToolTip(QStringLiteral("Choose what the migration includes"));
    m_include->setPopupMode(QToolButton::InstantPopup);
    m_include->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(m_include);
    std::weak_ptr<SchemaCompareModel> weak = m_model;
    menu->addAction(QStringLiteral("Include All"), this, [weak] {
        if (auto m = weak.lock()) {
            QStringList ids;
            for (const auto& d : m->differences()) {
                ids.append(d.id);
            }
            m->setIncluded(ids, true);
        }
    });
    menu->addAction(QStringLiteral("Include All but Data Loss"), this, [weak] {
        if (auto m = weak.lock()) {
            QSet<QString> ids;
            for (const auto& d : m->differences()) {
                // Changes that may fail stay in; dataLoss is the one risk left out. The result
                // goes over as a complete set, so a data-loss change ticked earlier is dropped.
                if (d.risk != SchemaDifference::Risk::dataLoss) {
                    ids.insert(d.id);
                }
            }
            m->setIncludedSet(std::move(ids));
        }
    });
    menu->addAction(QStringLiteral("Include None"), this, [weak] {
        if (auto m = weak.lock()) {
            m->setIncludedSet({});
        }
    });
    m_include->setMenu(menu);
    barRow->addWidget(m_include);
    column->addWidget(bar);
    column->addWidget(divider(this));

    m_list = new DifferenceListView(this);
    m_list->setAccessibleName(QStringLiteral("Differences"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_rows = new DifferenceListModel(m_model, this);
    auto* delegate = new DifferenceDelegate(m_rows, m_list);
    // Before setModel, so that the first layout finds real heights and not zeros.
    delegate->measure();
    m_list->setItemDelegate(delegate);
    m_list->setModel(m_rows);
    column->addWidget(m_list, 1);

    m_footnoteBox = new QWidget(this);
    auto* footColumn = new QVBoxLayout(m_footnoteBox);
    footColumn->setContentsMargins(0, 0, 0, 0);
    footColumn->setSpacing(0);
    footColumn->addWidget(divider(m_footnoteBox));
    auto* footRow = new QHBoxLayout;
    footRow->setContentsMargins(10, 10, 10, 10);
    footRow->setSpacing(6);
    auto* octagon = new QLabel(m_footnoteBox);
    showSymbol(*octagon, QStringLiteral("exclamationmark.octagon"),
               readableTint(Palette::secondary(*this)), 12);
    footRow->addWidget(octagon, 0, Qt::AlignTop);
    m_footnote = new QLabel(m_footnoteBox);
    m_footnote->setWordWrap(true);
    m_footnote->setFont(Typography::caption(*this));
    Palette::tint(*m_footnote, Palette::secondary(*this));
    footRow->addWidget(m_footnote, 1);
    footColumn->addLayout(footRow);
    column->addWidget(m_footnoteBox);

    // textEdited fires for typing but not for setText, so writing the model's filter into the
    // field below does not come back here as a new filter.
    connect(m_filter, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setFilter(text); });
    connect(m_model.get(), &SchemaCompareModel::filterChanged, this, [this] {
        // When the typing itself caused the change the texts agree, and setText is skipped: it
        // would move the cursor to the end in the middle of an edit.
        if (m_filter->text() != m_model->filter()) {
            m_filter->setText(m_model->filter());
        }
        rebuild();
    });
    connect(m_model.get(), &SchemaCompareModel::differencesChanged, this, [this] {
        rebuild();
        refreshFootnote();
    });
    connect(m_model.get(), &SchemaCompareModel::includedChanged, m_rows,
            &DifferenceListModel::refreshIncluded);
    connect(m_model.get(), &SchemaCompareModel::selectionChanged, this,
            &DifferenceList::refreshSelection);
    // Has to follow setModel, which creates the view's selection model; connecting earlier would
    // miss it.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // While m_selecting is set the move comes from this class, and writing it back
                // would overwrite the model's selection with it.
                if (m_selecting || !current.isValid()) {
                    return;
                }
                if (m_rows->kind(current.row()) != DifferenceListModel::EntryKind::row) {
                    // A click on a header keeps the selected row current, once the click is done.
                    QMetaObject::invokeMethod(
                        this, [this] { refreshSelection(); }, Qt::QueuedConnection);
                    return;
                }
                m_model->setSelection(m_rows->difference(current.row())->id);
            });
    rebuild();
    refreshFootnote();
}

QLabel* DifferenceList::footnote() const {
    // isHidden reports what setVisible asked for on this box; isVisible would also be false while
    // the window is not yet shown.
    return m_footnoteBox->isHidden() ? nullptr : m_footnote;
}

std::optional<bool> DifferenceList::tableChecked(const QString& groupID) const {
    const int row = m_rows->headerOf(groupID);
    if (row < 0 || m_rows->kind(row) != DifferenceListModel::EntryKind::tableHeader) {
        return std::nullopt;
    }
    return m_rows->index(row).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void DifferenceList::rebuild() {
    // The reset disturbs the current index; under the flag that does not reach the model. The
    // selection is kept there as an id, so refreshSelection can find it at its new row, say 4
    // instead of 12 after filtering.
    m_selecting = true;
    m_rows->rebuild();
    m_selecting = false;
    refreshSelection();
}

// Goes one way, from the model to the view. A selected difference that the filter hides has row
// -1: the view is cleared but the model's selection is left alone here, so the row can be selected
// again once it is listed.
void DifferenceList::refreshSelection() {
    m_selecting = true;
    const auto& selection = m_model->selection();
    const int row = selection ? m_rows->rowOf(*selection) : -1;
    if (row >= 0) {
        const QModelIndex index = m_rows->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        m_list->selectionModel()->clear();
    }
    m_selecting = false;
}

void DifferenceList::refreshFootnote() {
    const int n = m_model->dataLossCount();
    m_footnoteBox->setVisible(n >= 1);
    m_footnote->setText(footnoteText(n));
}

} // namespace velto
