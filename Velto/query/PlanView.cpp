#include "Velto/query/PlanView.h"

#include "Velto/query/PlanDetails.h"
#include "Velto/query/PlanFormat.h"
#include "VeltoCore/plans/PlanText.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace velto {

namespace {

QColor tintColor(PlanFormat::Tint tint) {
    switch (tint) {
    case PlanFormat::Tint::green:
        return Palette::green();
    case PlanFormat::Tint::yellow:
        // Darker than the palette's yellow, so the time reads on a light row.
        return QColor(0xE6, 0xB8, 0x00);
    case PlanFormat::Tint::orange:
        return Palette::orange();
    case PlanFormat::Tint::red:
        return Palette::red();
    }
    return Qt::gray;
}

// The chip's flame: an orange drop, drawn so that no emoji font is needed.
QIcon flameIcon() {
    QPixmap pixmap(QSize(24, 24));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath drop;
    drop.moveTo(12, 2);
    drop.cubicTo(16, 9, 20, 12, 20, 16);
    drop.cubicTo(20, 20.5, 16.5, 23, 12, 23);
    drop.cubicTo(7.5, 23, 4, 20.5, 4, 16);
    drop.cubicTo(4, 12, 8, 9, 12, 2);
    p.fillPath(drop, Palette::orange());
    return QIcon(pixmap);
}

constexpr int kLevel = 17;
constexpr int kChevron = 16;
constexpr int kRowsColumn = 110;
constexpr int kTimeBar = 150;
constexpr int kCostColumn = 80;
constexpr int kSpacing = 12;
constexpr int kInset = 8;

// Where the parts of one tree row go; painting, clicks and tooltips share it.
struct RowGeometry {
    QRect chevron;
    QRect title;
    QRect warning;
    QRect rows;
    QRect last;
};

RowGeometry geometryOf(const QRect& r, int depth, bool analyzed, const QString& warning) {
    RowGeometry g;
    const int left = r.left() + kInset + depth * kLevel;
    g.chevron = QRect(left, r.top(), kChevron, r.height());
    const int lastWidth = analyzed ? kTimeBar : kCostColumn;
    g.last = QRect(r.right() - kInset - lastWidth + 1, r.top(), lastWidth, r.height());
    g.rows = QRect(g.last.left() - kSpacing - kRowsColumn, r.top(), kRowsColumn, r.height());
    int titleRight = g.rows.left() - kSpacing;
    if (!warning.isEmpty()) {
        const int w = QFontMetrics(Typography::pixels(10, QFont::DemiBold))
                          .horizontalAdvance(QStringLiteral("\u26A0 ") + warning) +
                      2;
        g.warning = QRect(titleRight - w, r.top(), w, r.height());
        titleRight = g.warning.left() - kSpacing;
    }
    const int titleLeft = g.chevron.right() + 1 + 4;
    g.title = QRect(titleLeft, r.top() + 3, std::max(0, titleRight - kSpacing - titleLeft),
                    r.height() - 6);
    return g;
}

} // namespace

// The visible rows of the tree as a flat list.
class PlanRowsModel : public QAbstractListModel {
public:
    void setRows(std::vector<PlanFormat::VisibleRow> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const PlanFormat::VisibleRow& row(int i) const { return m_rows[size_t(i)]; }
    int indexOf(int id) const {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].node->id == id) {
                return int(i);
            }
        }
        return -1;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        const PlanNode* node = m_rows[size_t(index.row())].node;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return node->title();
        }
        return {};
    }

private:
    std::vector<PlanFormat::VisibleRow> m_rows;
};

class PlanRowDelegate : public QStyledItemDelegate {
public:
    PlanRowDelegate(const PlanRowsModel* model, bool analyzed, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model), m_analyzed(analyzed) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const PlanNode* node = m_model->row(index.row()).node;
        int h = QFontMetrics(Typography::pixels(13, QFont::Medium)).height() + 6;
        if (!PlanFormat::conditionLine(*node).isEmpty()) {
            h += 2 + QFontMetrics(Typography::monospaced(Typography::pixels(10))).height();
        }
        return {200, std::max(40, h)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& [node, depth] = m_model->row(index.row());
        const QRect r = option.rect;
        const QPalette& pal = option.palette;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected) {
            QColor sel = pal.color(QPalette::Highlight);
            sel.setAlphaF(0.22);
            QPainterPath path;
            path.addRoundedRect(QRectF(r.adjusted(2, 1, -2, -1)), 6, 6);
            p->fillPath(path, sel);
        }
        const QString warning = PlanFormat::warningText(*node);
        const RowGeometry g = geometryOf(r, depth, m_analyzed, warning);

        // Indent guides.
        p->setPen(QPen(Palette::quaternary(pal), 1));
        for (int level = 0; level < depth; ++level) {
            const int x = r.left() + kInset + level * kLevel + 8;
            p->drawLine(x, r.top(), x, r.bottom());
        }
        // Disclosure chevron; leaves keep the space but draw nothing.
        if (!node->children.empty()) {
            const bool collapsed = index.data(Qt::UserRole).toBool();
            p->setPen(
                QPen(Palette::secondary(pal), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = QRectF(g.chevron).center();
            QPolygonF arrow;
            if (collapsed) {
                arrow << c + QPointF(-2, -4) << c + QPointF(2, 0) << c + QPointF(-2, 4);
            } else {
                arrow << c + QPointF(-4, -2) << c + QPointF(0, 2) << c + QPointF(4, -2);
            }
            p->drawPolyline(arrow);
        }

        // Title column.
        const QFont titleFont = Typography::pixels(13, QFont::Medium);
        const QString condition = PlanFormat::conditionLine(*node);
        const QFontMetrics tm(titleFont);
        const QFont condFont = Typography::monospaced(Typography::pixels(10));
        const QFontMetrics cm(condFont);
        const int block = tm.height() + (condition.isEmpty() ? 0 : 2 + cm.height());
        int y = r.top() + (r.height() - block) / 2;
        p->setFont(titleFont);
        p->setPen(pal.color(QPalette::Text));
        // One pixel of room below the line: underscores sit under the descent.
        p->drawText(QRect(g.title.left(), y, g.title.width(), tm.height() + 2),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    tm.elidedText(node->title(), Qt::ElideRight, g.title.width()));
        if (!condition.isEmpty()) {
            p->setFont(condFont);
            p->setPen(Palette::secondary(pal));
            p->drawText(
                QRect(g.title.left(), y + tm.height() + 2, g.title.width(), cm.height() + 2),
                Qt::AlignLeft | Qt::AlignVCenter,
                cm.elidedText(condition, Qt::ElideRight, g.title.width()));
        }

        // Estimate warning.
        if (!warning.isEmpty()) {
            p->setFont(Typography::pixels(10, QFont::DemiBold));
            p->setPen(Palette::orange());
            p->drawText(g.warning, Qt::AlignRight | Qt::AlignVCenter,
                        QStringLiteral("\u26A0 ") + warning);
        }

        // Rows column.
        const QFont rowsFont = Typography::monospaced(Typography::pixels(12));
        const QFontMetrics rm(rowsFont);
        const QString loops = PlanFormat::loopsColumnText(*node);
        const QFont loopsFont = Typography::monospaced(Typography::pixels(10));
        const QFontMetrics lm(loopsFont);
        const int rowsBlock = rm.height() + (loops.isEmpty() ? 0 : 2 + lm.height());
        y = r.top() + (r.height() - rowsBlock) / 2;
        const bool actual = m_analyzed && node->actualRows;
        p->setFont(rowsFont);
        p->setPen(actual ? pal.color(QPalette::Text) : Palette::secondary(pal));
        p->drawText(QRect(g.rows.left(), y, g.rows.width(), rm.height()),
                    Qt::AlignRight | Qt::AlignVCenter,
                    PlanFormat::rowsColumnText(*node, m_analyzed));
        if (!loops.isEmpty()) {
            p->setFont(loopsFont);
            p->setPen(Palette::secondary(pal));
            p->drawText(QRect(g.rows.left(), y + rm.height() + 2, g.rows.width(), lm.height()),
                        Qt::AlignRight | Qt::AlignVCenter, loops);
        }

        // Last column: the time bar, or the cost.
        if (m_analyzed) {
            const double share = node->exclusiveShare.value_or(0);
            const double time = node->exclusiveTime.value_or(0);
            const int barWidth = kTimeBar - 8 - 58;
            const QRectF bar(g.last.left(), r.center().y() - 2, barWidth, 6);
            QPainterPath track;
            track.addRoundedRect(bar, 3, 3);
            p->fillPath(track, Palette::quaternary(pal));
            const double fill = PlanFormat::barFillWidth(share, barWidth);
            const QColor tint = tintColor(PlanFormat::tintForShare(share));
            if (fill > 0) {
                QLinearGradient gradient(bar.topLeft(), QPointF(bar.left() + fill, bar.top()));
                gradient.setColorAt(0, tint.lighter(130));
                gradient.setColorAt(1, tint);
                QPainterPath filled;
                filled.addRoundedRect(QRectF(bar.left(), bar.top(), fill, bar.height()), 3, 3);
                p->fillPath(filled, gradient);
            }
            p->setFont(Typography::monospaced(Typography::pixels(10)));
            p->setPen(PlanFormat::timeUsesTint(share) ? tint : Palette::secondary(pal));
            p->drawText(QRect(g.last.right() - 58 + 1, r.top(), 58, r.height()),
                        Qt::AlignRight | Qt::AlignVCenter, PlanFormat::planTimeText(time));
        } else {
            p->setFont(Typography::monospaced(Typography::pixels(12)));
            p->setPen(Palette::secondary(pal));
            p->drawText(g.last, Qt::AlignRight | Qt::AlignVCenter,
                        PlanFormat::costColumnText(node->totalCost));
        }
        p->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const auto& [node, depth] = m_model->row(index.row());
        const QString warning = PlanFormat::warningText(*node);
        const RowGeometry g = geometryOf(option.rect, depth, m_analyzed, warning);
        QString tip;
        if (g.warning.contains(event->pos())) {
            tip = PlanFormat::warningTooltip(*node);
        } else if (g.last.contains(event->pos())) {
            tip = m_analyzed ? PlanFormat::timeBarTooltip(node->exclusiveShare.value_or(0))
                             : QStringLiteral("Total cost");
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    const PlanRowsModel* m_model;
    bool m_analyzed;
};

// The 7-point strip between tree and details: a 1-point line with 3 points either side.
class PlanResizeHandle : public QWidget {
public:
    explicit PlanResizeHandle(PlanView* view) : QWidget(view), m_view(view) {
        setFixedWidth(7);
        setCursor(Qt::SizeHorCursor);
        setAccessibleName(QStringLiteral("Resize plan details"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.2);
        p.fillRect(QRect(3, 0, 1, height()), c);
    }
    void mousePressEvent(QMouseEvent* e) override { m_pressX = e->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!m_pressX) {
            return;
        }
        const double translation = e->globalPosition().x() - *m_pressX;
        if (!m_moving && std::abs(translation) < 1) {
            return; // minimum distance of one point
        }
        m_moving = true;
        m_view->dragDetails(translation);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        m_pressX.reset();
        m_moving = false;
        m_view->endDetailsDrag();
    }

private:
    PlanView* m_view;
    std::optional<double> m_pressX;
    bool m_moving = false;
};

namespace {

QWidget* metricBox(const QString& labelText, const QString& value) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* label = new QLabel(labelText);
    label->setFont(Typography::pixels(10));
    Palette::tint(*label, Palette::secondary(*label));
    auto* figure = new QLabel(value);
    figure->setFont(Typography::monospaced(Typography::pixels(12, QFont::DemiBold)));
    layout->addWidget(label);
    layout->addWidget(figure);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

QString buttonStyle() {
    return QStringLiteral(
        "QPushButton, QToolButton { border: 1px solid palette(mid); border-radius: 15px;"
        " padding: 0 12px; min-height: 28px; background: palette(button); }"
        "QToolButton::menu-button { border: none; width: 14px; }");
}

} // namespace

PlanView::PlanView(ExplainResult result, std::optional<QString> json,
                   std::function<void()> explainWithAssistant, QWidget* parent)
    : QWidget(parent), m_result(std::move(result)), m_json(std::move(json)),
      m_explain(std::move(explainWithAssistant)) {
    const auto slowest = m_result.slowestNodes();
    m_slowest = slowest.empty() ? nullptr : slowest.front();

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* left = new QWidget;
    // The view takes whatever width it is given; the header picks an arrangement to match.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    left->setMinimumWidth(0);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(m_header);
    column->addWidget(divider(left));

    m_model = new PlanRowsModel;
    m_model->setParent(this);
    m_tree = new QListView;
    m_tree->setModel(m_model);
    m_tree->setItemDelegate(new PlanRowDelegate(m_model, analyzed(), m_tree));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setUniformItemSizes(false);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setSpacing(0);
    m_tree->viewport()->installEventFilter(this);
    column->addWidget(m_tree, 1);
    outer->addWidget(left, 1);

    m_handle = new PlanResizeHandle(this);
    outer->addWidget(m_handle);
    m_details = new PlanDetails;
    outer->addWidget(m_details);

    rebuildRows();
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_syncing || !current.isValid()) {
                    return;
                }
                m_selection = m_model->row(current.row()).node->id;
                updateDetails();
            });
    updateDetails();
    layoutDetails();
}

PlanView::~PlanView() = default;

void PlanView::buildHeader() {
    m_header = new QWidget;
    m_header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_header->setStyleSheet(buttonStyle());
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(18);
    const PlanNode& root = m_result.root;
    if (m_result.executionTime) {
        row->addWidget(metricBox(QStringLiteral("Execution"),
                                 PlanFormat::planTimeText(*m_result.executionTime)));
    }
    if (m_result.planningTime) {
        m_planningMetric =
            metricBox(QStringLiteral("Planning"), PlanFormat::planTimeText(*m_result.planningTime));
        row->addWidget(m_planningMetric);
    }
    row->addWidget(
        metricBox(QStringLiteral("Total cost"), PlanFormat::planNumberText(root.totalCost)));
    if (analyzed() && root.sharedHitBlocks) {
        m_buffersMetric =
            metricBox(QStringLiteral("Buffers hit / read"),
                      PlanFormat::countText(double(*root.sharedHitBlocks)) + QStringLiteral(" / ") +
                          PlanFormat::countText(double(root.sharedReadBlocks.value_or(0))));
        row->addWidget(m_buffersMetric);
    }
    row->addStretch(1);

    m_copyButton = new QToolButton;
    m_copyButton->setText(QStringLiteral("\u2750"));
    m_copyButton->setFont(Typography::pixels(15));
    m_copyButton->setAccessibleName(QStringLiteral("Copy Plan"));
    m_copyButton->setToolTip(
        QStringLiteral("Copy the plan as EXPLAIN prints it (more choices in the menu)"));
    m_copyButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_copyMenu = new QMenu(m_copyButton);
    connect(m_copyMenu->addAction(QStringLiteral("Copy as Text")), &QAction::triggered, this,
            [this] { copyPlanText(); });
    if (m_json) {
        connect(m_copyMenu->addAction(QStringLiteral("Copy as JSON")), &QAction::triggered, this,
                [this] { copyJSON(); });
    }
    m_copyButton->setMenu(m_copyMenu);
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyPlanText(); });
    row->addWidget(m_copyButton);

    auto* group = new QHBoxLayout;
    m_group = group;
    group->setSpacing(8);
    if (m_slowest) {
        const QString title = m_slowest->title();
        m_chip = new QPushButton;
        m_chip->setFont(Typography::pixels(12));
        m_chip->setIcon(flameIcon());
        m_chip->setIconSize(QSize(12, 12));
        m_chip->setToolTip(QStringLiteral("Slowest: ") + title);
        m_chip->setFixedHeight(30);
        connect(m_chip, &QPushButton::clicked, this, [this] { selectSlowest(); });
        group->addWidget(m_chip);
    }
    if (m_explain) {
        m_explainButton = new QPushButton;
        m_explainButton->setFont(Typography::pixels(12));
        m_explainButton->setToolTip(
            QStringLiteral("Ask Claude where the time goes and how to speed it up"));
        connect(m_explainButton, &QPushButton::clicked, this, [this] { m_explain(); });
        group->addWidget(m_explainButton);
    }
    row->addLayout(group);
    applyArrangement(1);
}

void PlanView::applyArrangement(int arrangement) {
    m_arrangement = arrangement;
    const bool wide = arrangement <= 2;
    if (m_planningMetric) {
        m_planningMetric->setVisible(wide);
    }
    if (m_buffersMetric) {
        m_buffersMetric->setVisible(wide);
    }
    if (m_chip) {
        m_chip->setVisible(arrangement <= 3);
        m_chip->setText(arrangement == 1 ? QStringLiteral("Slowest: ") + m_slowest->title()
                                         : QStringLiteral("Slowest"));
        m_chip->setStyleSheet(QStringLiteral("QPushButton { color: palette(text); }"));
    }
    if (m_explainButton) {
        m_explainButton->setText(arrangement == 1 ? QStringLiteral("\u2726 Explain with Claude")
                                                  : QStringLiteral("\u2726"));
        m_explainButton->setAccessibleName(QStringLiteral("Explain with Claude"));
    }
}

void PlanView::chooseArrangement() {
    // The header gets what the pane leaves; the first arrangement that fits wins.
    const int available =
        width() - (PlanFormat::showsDetails(width()) ? int(shownDetailsWidth()) + 7 : 0);
    for (int a = 1; a <= 4; ++a) {
        applyArrangement(a);
        // A box layout does not invalidate the layouts nested in it.
        m_group->invalidate();
        m_header->layout()->invalidate();
        if (a == 4 || m_header->layout()->sizeHint().width() <= available) {
            break;
        }
    }
}

void PlanView::layoutDetails() {
    const bool shown = PlanFormat::showsDetails(width());
    m_handle->setVisible(shown);
    m_details->setVisible(shown);
    if (shown) {
        m_details->setFixedWidth(int(PlanFormat::effectiveDetailsWidth(width(), m_detailsWidth)));
    }
    chooseArrangement();
}

double PlanView::shownDetailsWidth() const {
    if (!PlanFormat::showsDetails(width())) {
        return 0;
    }
    return PlanFormat::effectiveDetailsWidth(width(), m_detailsWidth);
}

void PlanView::dragDetails(double translation) {
    if (!m_dragStart) {
        m_dragStart = PlanFormat::effectiveDetailsWidth(width(), m_detailsWidth);
    }
    m_detailsWidth = std::min(PlanFormat::detailsUpperWidth(width()),
                              std::max(260.0, *m_dragStart - translation));
    layoutDetails();
}

void PlanView::endDetailsDrag() {
    m_dragStart.reset();
}

void PlanView::rebuildRows() {
    m_syncing = true;
    m_model->setRows(PlanFormat::visibleRows(m_result.root, m_collapsed));
    m_syncing = false;
    syncTreeSelection();
}

void PlanView::syncTreeSelection() {
    if (!m_tree->selectionModel()) {
        return;
    }
    m_syncing = true;
    const int row = m_selection ? m_model->indexOf(*m_selection) : -1;
    if (row >= 0) {
        m_tree->selectionModel()->setCurrentIndex(m_model->index(row),
                                                  QItemSelectionModel::ClearAndSelect);
    } else {
        // The selected node may sit under a collapsed one: the selection stays, unseen.
        m_tree->selectionModel()->clear();
    }
    m_syncing = false;
}

void PlanView::setSelection(std::optional<int> id) {
    m_selection = id;
    syncTreeSelection();
    updateDetails();
}

const PlanNode& PlanView::detailsNode() const {
    if (const PlanNode* node = PlanFormat::findNode(m_result.root, m_selection)) {
        return *node;
    }
    return m_slowest ? *m_slowest : m_result.root;
}

void PlanView::selectSlowest() {
    if (m_slowest) {
        setSelection(m_slowest->id);
    }
}

void PlanView::toggleCollapsed(int id) {
    const PlanNode* node = PlanFormat::findNode(m_result.root, id);
    if (!node || node->children.empty()) {
        return;
    }
    if (m_collapsed.contains(id)) {
        m_collapsed.remove(id);
    } else {
        m_collapsed.insert(id);
    }
    rebuildRows();
    updateDetails();
}

int PlanView::visibleRowCount() const {
    return m_model->rowCount();
}

void PlanView::updateDetails() {
    const PlanNode* node = &detailsNode();
    if (m_details->node() != node) {
        m_details->setNode(node, analyzed());
    }
}

QStringList PlanView::copyMenuEntries() const {
    QStringList entries;
    for (const QAction* action : m_copyMenu->actions()) {
        entries << action->text();
    }
    return entries;
}

void PlanView::copyPlanText() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(PlanText::render(m_result));
}

void PlanView::copyJSON() const {
    if (!m_json) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*m_json);
}

QStringList PlanView::headerTexts() const {
    QStringList texts;
    for (int i = 0; i < m_header->layout()->count(); ++i) {
        QLayoutItem* item = m_header->layout()->itemAt(i);
        QList<QWidget*> here;
        if (item->widget()) {
            here << item->widget();
        } else if (item->layout()) {
            for (int j = 0; j < item->layout()->count(); ++j) {
                if (QWidget* w = item->layout()->itemAt(j)->widget()) {
                    here << w;
                }
            }
        }
        for (QWidget* w : here) {
            if (w->isHidden()) {
                continue;
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                texts << (w == m_copyButton ? QStringLiteral("Copy Plan") : button->text());
            } else {
                QStringList parts;
                for (QLabel* label : w->findChildren<QLabel*>()) {
                    parts << label->text();
                }
                texts << parts.join(QLatin1Char(' '));
            }
        }
    }
    return texts;
}

void PlanView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the view comes on screen it points at the slowest step (else the root).
    setSelection(m_slowest ? m_slowest->id : m_result.root.id);
    layoutDetails();
}

void PlanView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutDetails();
}

bool PlanView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_tree->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            const auto& row = m_model->row(index.row());
            const QRect rect = m_tree->visualRect(index);
            const RowGeometry g = geometryOf(rect, row.depth, analyzed(), {});
            if (g.chevron.contains(mouse->position().toPoint()) && !row.node->children.empty()) {
                toggleCollapsed(row.node->id);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velto
