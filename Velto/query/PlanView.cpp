/*
 * Draws a query plan as a tree of rows beside a resizable details pane, under a header of figures
 * and buttons. The tree is flattened into a list model; the delegate works out a row's rectangles
 * afresh from its width and texts, and clicks and tooltips use the same calculation as painting.
 * The selected id and the set of collapsed ids drive the rest: a change to either updates the list
 * and then the details. Rows, details and the slowest step are pointers into the stored result, so
 * its tree must stay unchanged while the view lives.
 */
#include "Velto/query/PlanView.h"

#include "Velto/query/PlanDetails.h"
#include "Velto/query/PlanFormat.h"
#include "VeltoCore/plans/PlanText.h"
#include "VeltoUI/style/DrawnText.h"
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
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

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
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return Qt::gray;
}

// The chip's flame: an orange drop, drawn so that no emoji font is needed.
QIcon flameIcon() {
    // Drawn at twice the 12 by 12 size at which the chip shows it, which leaves detail for denser
    // screens.
    QPixmap pixmap(QSize(24, 24));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath drop;
    // The path starts at the tip, runs down the right side, round the bottom and up the left; the
    // two halves mirror each other about x = 12.
    drop.moveTo(12, 2);
    drop.cubicTo(16, 9, 20, 12, 20, 16);
    drop.cubicTo(20, 20.5, 16.5, 23, 12, 23);
    drop.cubicTo(7.5, 23, 4, 20.5, 4, 16);
    drop.cubicTo(4, 12, 8, 9, 12, 2);
    p.fillPath(drop, Palette::orange());
    return QIcon(pixmap);
}

// Indent in pixels for one level of depth. The indent guides and the chevron both step by it, so
// they stay in line.
constexpr int kLevel = 17;
constexpr int kChevron = 16;
constexpr int kRowsColumn = 110;
// Holds the bar, a gap of 8 and the time text: 150 - 8 - 58 leaves 84 for the bar at full width.
constexpr int kTimeBar = 150;
constexpr int kTimeText = 58;
constexpr int kCostColumn = 80;
constexpr int kSpacing = 12;
constexpr int kInset = 8;
constexpr int kPadding = 3;
constexpr int kMinimumRow = 40;

QFont titleFont() {
    return Typography::pixels(13, QFont::Medium);
}
QFont conditionFont() {
    return Typography::monospaced(Typography::pixels(10));
}
QFont warningFont() {
    return Typography::pixels(10, QFont::DemiBold);
}
QFont rowsFont() {
    return Typography::monospaced(Typography::pixels(12));
}
QFont captionFont() {
    return Typography::monospaced(Typography::pixels(10));
}

// An empty warning stays empty instead of becoming a lone sign, because the layout takes an empty
// text to mean that no room is needed.
QString warningLabel(const PlanNode& node) {
    const QString warning = PlanFormat::warningText(node);
    return warning.isEmpty() ? QString() : QStringLiteral("\u26A0 ") + warning;
}

// Where the parts of one tree row go; painting, clicks, tooltips and the row's height share
// it. A title too long for the room beside the figures gets the row's whole width (wrapped
// when even that is too little), and the figures move to a line of their own below it,
// their columns narrowed to what they hold when the line is short.
struct RowGeometry {
    // Set when the figures sit on a line below the title. The next two flags can be true only
    // together with this one, and never both at once.
    bool stacked = false;
    bool titleWraps = false;
    bool titleCut = false;
    int height = 0; ///< of the content, without the padding
    QRect chevron;
    QRect title;
    // The rectangles for condition, warning and loops stay null when their text is empty. A null
    // QRect contains no point, so the tooltip tests pass over them.
    QRect condition;
    QRect warning;
    QRect rows;
    QRect loops;
    // The rightmost column: time bar and time when the plan was analyzed, else the total cost.
    QRect last;
};

// The exact strings that are both measured and drawn. Measuring one text and painting another
// would break the column widths and the row height.
struct RowParts {
    QString title;
    QString condition;
    QString warning;
    QString rows;
    QString loops;
};

RowParts partsOf(const PlanNode& node, bool analyzed) {
    return {node.title(), PlanFormat::conditionLine(node), warningLabel(node),
            PlanFormat::rowsColumnText(node, analyzed), PlanFormat::loopsColumnText(node)};
}

// Room the warning takes out of the row, including the gap to the next column; without a warning
// it is 0 and the gap goes too. The rectangle itself is narrower by kSpacing.
int warningWidth(const RowParts& parts) {
    return parts.warning.isEmpty()
               ? 0
               : QFontMetrics(warningFont()).horizontalAdvance(parts.warning) + 2 + kSpacing;
}

// Without a warning this is 110 + 12 + 150 = 272 for an analyzed plan and 110 + 12 + 80 = 202
// otherwise.
int figuresWidth(const RowParts& parts, bool analyzed) {
    return warningWidth(parts) + kRowsColumn + kSpacing + (analyzed ? kTimeBar : kCostColumn);
}

// At the left edge 0, a root title starts at 8 + 16 + 4 = 28 and one at depth 2 at 28 + 34 = 62.
int titleLeftOf(int left, int depth) {
    return left + kInset + depth * kLevel + kChevron + 4;
}

// Whether the title reads whole on one line beside the figures in a row `width` wide.
bool stacks(int width, int depth, bool analyzed, const RowParts& parts) {
    // Must agree with the title width that geometryOf computes for a row that isn't stacked. For
    // an analyzed root row 600 wide without a warning both give 600 - 8 - 28 - 24 - 272 = 268.
    const int room = width - kInset - titleLeftOf(0, depth) - kSpacing - kSpacing -
                     figuresWidth(parts, analyzed);
    // True means that the title is too wide for that room, so the figures have to move below it.
    return QFontMetrics(titleFont()).horizontalAdvance(parts.title) > room;
}

constexpr int kTitleFlags = Qt::AlignLeft | Qt::AlignVCenter;
// Used both to measure a wrapped title and to paint it, so that the lines break at the same words
// and the measured height holds.
constexpr int kWrappedTitleFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// Places the parts of a row in three steps: choose the arrangement, size the title and figure
// blocks, then set the rectangles from the right edge inwards. The height in the result depends
// only on the width, depth and texts, so rowHeight can pass a rectangle of height 0 and ignore the
// positions.
RowGeometry geometryOf(const QRect& r, int depth, bool analyzed, const RowParts& parts) {
    RowGeometry g;
    g.stacked = stacks(r.width(), depth, analyzed, parts);
    const QFontMetrics tm(titleFont());
    const QFontMetrics cm(conditionFont());
    const QFontMetrics rm(rowsFont());
    const QFontMetrics lm(captionFont());
    const int right = r.right() - kInset;
    const int titleLeft = titleLeftOf(r.left(), depth);

    // One pixel of room below each line: underscores sit under the descent.
    int titleWidth = 0;
    int titleHeight = tm.height() + 2;
    if (g.stacked) {
        // QRect::right() is the last pixel inside the rectangle, hence the + 1 to turn the two
        // edges into a width.
        titleWidth = std::max(0, right + 1 - titleLeft);
        const QStringList words = parts.title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const bool breakable = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return tm.horizontalAdvance(word) <= titleWidth;
        });
        // A name longer than the whole row can't be broken between words: it is cut with
        // "…" and told whole in the tooltip.
        g.titleCut = !breakable;
        // A stacked title that fits the full width on one line sets neither flag and keeps the
        // height of a single line.
        if (breakable && tm.horizontalAdvance(parts.title) > titleWidth) {
            g.titleWraps = true;
            titleHeight =
                tm.boundingRect(QRect(0, 0, titleWidth, 100000), kWrappedTitleFlags, parts.title)
                    .height() +
                2;
        }
    }
    // The title and the condition each carry 2 pixels of room below them; the last - 2 takes off
    // the one at the bottom, so a title alone counts as exactly its font's height.
    const int titleBlock = titleHeight + (parts.condition.isEmpty() ? 0 : cm.height() + 2) - 2;
    const int figuresBlock = rm.height() + (parts.loops.isEmpty() ? 0 : 2 + lm.height());

    // The figures' columns: their full widths, or on a line of their own that is too short,
    // the rows column as wide as its texts and the time bar shorter.
    int rowsWidth = kRowsColumn;
    int lastWidth = analyzed ? kTimeBar : kCostColumn;
    if (g.stacked) {
        const int room = right + 1 - titleLeft;
        // For an analyzed row 280 wide at depth 2 the room is 272 - 62 = 210, less than the 272
        // the figures want. Texts 60 wide bring the rows column down to 62.
        if (figuresWidth(parts, analyzed) > room) {
            rowsWidth = std::min(
                kRowsColumn,
                std::max(rm.horizontalAdvance(parts.rows), lm.horizontalAdvance(parts.loops)) + 2);
        }
        // Continuing with those numbers, 62 + 12 + 150 - 210 is 14 too many, so the time column
        // shrinks to 136.
        const int over = warningWidth(parts) + rowsWidth + kSpacing + lastWidth - room;
        if (analyzed && over > 0) {
            // The floor of 90 keeps the whole time text, its gap and a bar of 24 pixels, even if
            // the line then runs over. The cost column has no bar to give up and keeps its width.
            lastWidth = std::max(kTimeText + 8 + 24, lastWidth - over);
        }
    }

    // Stacked blocks add up with a gap of 4; side by side the taller one decides.
    g.height = g.stacked ? titleBlock + 4 + figuresBlock : std::max(titleBlock, figuresBlock);
    const int top = r.top() + (r.height() - g.height) / 2;
    // Side by side, each block is centred in the row on its own, so a short title stays level with
    // the middle of two lines of figures. Stacked, the blocks are centred as one.
    const int titleTop = g.stacked ? top : r.top() + (r.height() - titleBlock) / 2;
    const int figuresTop =
        g.stacked ? top + titleBlock + 4 : r.top() + (r.height() - figuresBlock) / 2;

    // As tall as one title line and level with its top, so in a wrapped title the chevron stays
    // beside the first line.
    g.chevron = QRect(r.left() + kInset + depth * kLevel, titleTop, kChevron, tm.height() + 2);
    // The columns are set from the right: this one first, then rows, then the warning. Each takes
    // its place from the left edge of the one before it.
    g.last = QRect(right - lastWidth + 1, figuresTop, lastWidth, figuresBlock);
    g.rows = QRect(g.last.left() - kSpacing - rowsWidth, figuresTop, rowsWidth, rm.height());
    if (!parts.loops.isEmpty()) {
        g.loops = QRect(g.rows.left(), figuresTop + rm.height() + 2, rowsWidth, lm.height());
    }
    int titleRight = g.rows.left() - kSpacing;
    if (!parts.warning.isEmpty()) {
        const int w = warningWidth(parts) - kSpacing;
        g.warning = QRect(titleRight - w, figuresTop, w, figuresBlock);
        titleRight = g.warning.left() - kSpacing;
    }
    // A stacked title already has its width from above; only here does it depend on where the
    // figures begin.
    if (!g.stacked) {
        titleWidth = std::max(0, titleRight - kSpacing - titleLeft);
    }
    g.title = QRect(titleLeft, titleTop, titleWidth, titleHeight);
    if (!parts.condition.isEmpty()) {
        // Shares the title's left edge and width, so in a stacked row the condition also gets the
        // whole width.
        g.condition = QRect(titleLeft, titleTop + titleHeight, titleWidth, cm.height() + 2);
    }
    return g;
}

// Content 30 high gives 36 with padding and is raised to 40; content 50 high gives 56.
int rowHeight(int width, int depth, bool analyzed, const RowParts& parts) {
    return std::max(kMinimumRow, geometryOf(QRect(0, 0, width, 0), depth, analyzed, parts).height +
                                     2 * kPadding);
}

} // namespace

// The visible rows of the tree as a flat list.
class PlanRowsModel : public QAbstractListModel {
public:
    // Rows and collapsed ids change within one reset, so the view can't paint new rows with
    // chevrons from the old set.
    void setRows(std::vector<PlanFormat::VisibleRow> rows, QSet<int> collapsed) {
        beginResetModel();
        m_rows = std::move(rows);
        m_collapsed = std::move(collapsed);
        endResetModel();
    }
    // Takes an index of an existing row; callers get it from a valid QModelIndex of this model.
    const PlanFormat::VisibleRow& row(int i) const { return m_rows[size_t(i)]; }
    int indexOf(int id) const {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].node->id == id) {
                return int(i);
            }
        }
        // Also the answer for a node that exists but is hidden under a collapsed ancestor, which
        // syncTreeSelection relies on.
        return -1;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list has children only below the invalid root index; a row must report none.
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
        if (role == Qt::UserRole) {
            return m_collapsed.contains(node->id); // the chevron's direction
        }
        return {};
    }

private:
    std::vector<PlanFormat::VisibleRow> m_rows;
    QSet<int> m_collapsed;
};

// Paints and measures the rows. It keeps no layout between calls: parts and geometry are computed
// anew from the node and the rectangle given, so a resize or a toggle leaves nothing stale here.
class PlanRowDelegate : public QStyledItemDelegate, public DrawnCellTexts {
public:
    PlanRowDelegate(const PlanRowsModel* model, bool analyzed, QListView* view)
        : QStyledItemDelegate(view), m_model(model), m_analyzed(analyzed), m_view(view) {}

    // Reads the viewport's width instead of the option's rectangle, so the heights hold only until
    // that width changes; the view's event filter then asks for a new layout.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto& [node, depth] = m_model->row(index.row());
        // Rows are as wide as the list's viewport; the height follows from the width.
        return {200, rowHeight(m_view->viewport()->width(), depth, m_analyzed,
                               partsOf(*node, m_analyzed))};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& [node, depth] = m_model->row(index.row());
        const QRect r = option.rect;
        const QPalette& pal = option.palette;
        // The painter is shared with the other rows, so the pens, fonts and render hint set here
        // must not outlive this call.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r.adjusted(2, 1, -2, -1)), 6, 6);
            p->fillPath(path, selectionFill(pal));
        }
        const RowParts parts = partsOf(*node, m_analyzed);
        const RowGeometry g = geometryOf(r, depth, m_analyzed, parts);

        // Indent guides.
        p->setPen(QPen(Palette::quaternary(pal), 1));
        for (int level = 0; level < depth; ++level) {
            // The + 8 is half of kChevron, which puts a guide under the middle of its ancestor's
            // chevron. A row at depth 2 draws them at 16 and 33 from its left edge.
            const int x = r.left() + kInset + level * kLevel + 8;
            p->drawLine(x, r.top(), x, r.bottom());
        }
        // Disclosure chevron; leaves keep the space but draw nothing.
        if (!node->children.empty()) {
            const bool collapsed = index.data(Qt::UserRole).toBool();
            p->setPen(
                QPen(Palette::secondary(pal), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The arrow is drawn about the centre of the rectangle that takes the click: pointing
            // right when collapsed, down when open.
            const QPointF c = QRectF(g.chevron).center();
            QPolygonF arrow;
            if (collapsed) {
                arrow << c + QPointF(-2, -4) << c + QPointF(2, 0) << c + QPointF(-2, 4);
            } else {
                arrow << c + QPointF(-4, -2) << c + QPointF(0, 2) << c + QPointF(4, -2);
            }
            p->drawPolyline(arrow);
        }

        for (const DrawnText& text : texts(option, *node, g, parts)) {
            p->setFont(text.font);
            p->setPen(text.colour);
            // A DrawnText doesn't say which part it is, so its rectangle tells: title, condition
            // and warning align left, the figures right.
            const bool leading =
                text.rect == g.title || text.rect == g.condition || text.rect == g.warning;
            const int flags = text.wraps ? kWrappedTitleFlags
                              : leading  ? kTitleFlags
                                         : int(Qt::AlignRight | Qt::AlignVCenter);
            p->drawText(text.rect, flags, text.shown);
        }

        // The time bar.
        if (m_analyzed) {
            // A node without a known share gets a bare track, since 0 yields no fill.
            const double share = node->exclusiveShare.value_or(0);
            // Derived from the column as laid out, not from kTimeBar, because a short stacked line
            // narrows it: 84 at full width, 24 at the least.
            const int barWidth = g.last.width() - 8 - kTimeText;
            const QRectF bar(g.last.left(), QRectF(g.last).center().y() - 3, barWidth, 6);
            QPainterPath track;
            track.addRoundedRect(bar, 3, 3);
            p->fillPath(track, Palette::quaternary(pal));
            const double fill = PlanFormat::barFillWidth(share, barWidth);
            const QColor tint = tintColor(PlanFormat::tintForShare(share));
            if (fill > 0) {
                // The gradient ends where the fill ends, so even a short bar reaches its full
                // tint.
                QLinearGradient gradient(bar.topLeft(), QPointF(bar.left() + fill, bar.top()));
                gradient.setColorAt(0, tint.lighter(130));
                gradient.setColorAt(1, tint);
                QPainterPath filled;
                filled.addRoundedRect(QRectF(bar.left(), bar.top(), fill, bar.height()), 3, 3);
                p->fillPath(filled, gradient);
            }
        }
        p->restore();
    }

    // Builds the list by the same steps as paint, so the rectangles, shortened texts and colours
    // it reports are those that are drawn for the same option.
    QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const override {
        const auto& [node, depth] = m_model->row(index.row());
        const RowParts parts = partsOf(*node, m_analyzed);
        return texts(option, *node, geometryOf(option.rect, depth, m_analyzed, parts), parts);
    }

    // Tests the pointer against the rectangles that paint would use for this option. It returns
    // true even without a tip, which marks the event as handled.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        const auto& [node, depth] = m_model->row(index.row());
        const RowParts parts = partsOf(*node, m_analyzed);
        const RowGeometry g = geometryOf(option.rect, depth, m_analyzed, parts);
        QString tip;
        if (g.warning.contains(event->pos())) {
            tip = PlanFormat::warningTooltip(*node);
        } else if (g.last.contains(event->pos())) {
            // An unknown share reads as 0%, in step with the empty bar.
            tip = m_analyzed ? PlanFormat::timeBarTooltip(node->exclusiveShare.value_or(0))
                             : QStringLiteral("Total cost");
        } else if (g.title.contains(event->pos()) && g.titleCut) {
            tip = parts.title;
        } else if (g.condition.contains(event->pos()) &&
                   QFontMetrics(conditionFont()).horizontalAdvance(parts.condition) >
                       g.condition.width()) {
            tip = parts.condition;
        }
        if (tip.isEmpty()) {
            // Hides a tip left over from another part of the row once the pointer rests where
            // there is nothing to tell.
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    static QColor selectionFill(const QPalette& pal) {
        QColor sel = pal.color(QPalette::Highlight);
        // Translucent, so the texts stay legible in their normal colours; texts() blends the same
        // fill to learn the background behind them.
        sel.setAlphaF(0.22);
        return sel;
    }

    // The row's texts as painted, in its palette of the moment.
    QList<DrawnText> texts(const QStyleOptionViewItem& option, const PlanNode& node,
                           const RowGeometry& g, const RowParts& parts) const {
        const QPalette& pal = option.palette;
        QColor background = pal.color(QPalette::Base);
        if (option.state & QStyle::State_Selected) {
            // The warning and the tinted time are adjusted for contrast, so they need the colour
            // really seen behind them: the highlight mixed over the base.
            background = Palette::over(selectionFill(pal), background);
        }
        const QColor text = pal.color(QPalette::Text);
        const QColor secondary = Palette::secondary(pal);
        QList<DrawnText> out;
        const auto add = [&](const QString& whole, const QRect& rect, const QFont& font,
                             const QColor& colour, bool mayElide, bool wraps = false) {
            // Eliding works on a single line, so a wrapped title is passed on whole. For other
            // texts both the full and the shortened form are kept.
            const QString shown =
                wraps ? whole : QFontMetrics(font).elidedText(whole, Qt::ElideRight, rect.width());
            out.append(DrawnText{whole, shown, rect, font, colour, background, mayElide, wraps});
        };
        // The title names the step: it is the point of the row, never to be cut.
        add(parts.title, g.title, titleFont(), text, g.titleCut, g.titleWraps);
        if (!parts.condition.isEmpty()) {
            add(parts.condition, g.condition, conditionFont(), secondary, true);
        }
        if (!parts.warning.isEmpty()) {
            add(parts.warning, g.warning, warningFont(),
                Palette::readable(Palette::orange(), background), false);
        }
        // The same condition as in rowsColumnText, so actual counts appear in the text colour and
        // estimates, marked with "~", in the secondary one.
        const bool actual = m_analyzed && node.actualRows;
        add(parts.rows, g.rows, rowsFont(), actual ? text : secondary, false);
        if (!parts.loops.isEmpty()) {
            add(parts.loops, g.loops, captionFont(), secondary, false);
        }
        if (m_analyzed) {
            const double share = node.exclusiveShare.value_or(0);
            const QColor tint = tintColor(PlanFormat::tintForShare(share));
            // The time takes the rightmost 58 pixels of the column and so never meets the bar,
            // which ends 8 pixels before. A node without an exclusive time shows "0.00 ms".
            add(PlanFormat::planTimeText(node.exclusiveTime.value_or(0)),
                QRect(g.last.right() - kTimeText + 1, g.last.top(), kTimeText, g.last.height()),
                captionFont(),
                PlanFormat::timeUsesTint(share) ? Palette::readable(tint, background) : secondary,
                false);
        } else {
            add(PlanFormat::costColumnText(node.totalCost), g.last, rowsFont(), secondary, false);
        }
        return out;
    }

    const PlanRowsModel* m_model;
    bool m_analyzed;
    // Not owned; it is also the delegate's parent and supplies the width for sizeHint.
    QListView* m_view;
};

// The 7-point strip between tree and details: a 1-point line with 3 points either side.
class PlanResizeHandle : public QWidget {
public:
    explicit PlanResizeHandle(PlanView* view) : QWidget(view), m_view(view) {
        // The same 7 is subtracted in detailsUpperWidth and chooseArrangement; a change here has
        // to reach both.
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
    // Global coordinates, because the handle itself moves as the pane is resized and a local
    // position would shift under the pointer.
    void mousePressEvent(QMouseEvent* e) override { m_pressX = e->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!m_pressX) {
            return;
        }
        // The whole distance since the press, not the step since the last event; dragDetails
        // applies it to the width at the start of the drag.
        const double translation = e->globalPosition().x() - *m_pressX;
        // The threshold counts only until the drag has begun, so the pointer can be brought back
        // to exactly where it started.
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
    // Empty while no press is active, which makes mouseMoveEvent ignore the move.
    std::optional<double> m_pressX;
    bool m_moving = false;
};

namespace {

// Returns a box without a parent; the header's layout gives it one. The label is added before the
// figure, and headerTexts joins the two in that order.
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
    // Fixed, so that spare width goes to the header's stretch instead of pulling the boxes apart.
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
    // Asks the member, since the parameter has been moved from by now. The list may be empty; then
    // there is no chip and the root takes the place of the slowest step.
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
    // Creates m_header, which the next line puts into the column.
    buildHeader();
    column->addWidget(m_header);
    column->addWidget(divider(left));

    m_model = new PlanRowsModel;
    // A view doesn't take ownership of its model, so the parent is what deletes it.
    m_model->setParent(this);
    m_tree = new QListView;
    m_tree->setAccessibleName(QStringLiteral("Plan"));
    m_tree->setModel(m_model);
    m_tree->setItemDelegate(new PlanRowDelegate(m_model, analyzed(), m_tree));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row heights differ with wrapped titles and loops; uniform sizes would let the list reuse one
    // row's height for the others.
    m_tree->setUniformItemSizes(false);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setSpacing(0);
    // Mouse presses and resizes arrive at the viewport, not at the list itself, so the filter has
    // to sit there.
    m_tree->viewport()->installEventFilter(this);
    column->addWidget(m_tree, 1);
    outer->addWidget(left, 1);

    m_handle = new PlanResizeHandle(this);
    outer->addWidget(m_handle);
    m_details = new PlanDetails;
    outer->addWidget(m_details);

    rebuildRows();
    // Connected after setModel, because setting a model gives the list a new selection model and a
    // connection to the earlier one would be lost.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Changes made by the view itself are marked with m_syncing. Without this test,
                // clearing or restoring the current row would count as the user's choice.
                if (m_syncing || !current.isValid()) {
                    return;
                }
                m_selection = m_model->row(current.row()).node->id;
                updateDetails();
            });
    // Nothing is selected yet, so this shows the slowest step, or the root if there is none.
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
    // A figure the plan doesn't carry gets no box at all. Only the planning and buffer boxes are
    // kept in members, since they are the ones a narrow header hides.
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
    // The box depends on the hit count alone; a missing read count is printed as 0.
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
    // Without JSON the entry is left out of the menu, and copyJSON does nothing.
    if (m_json) {
        connect(m_copyMenu->addAction(QStringLiteral("Copy as JSON")), &QAction::triggered, this,
                [this] { copyJSON(); });
    }
    m_copyButton->setMenu(m_copyMenu);
    // A click on the button proper copies at once; the small arrow beside it opens the menu.
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyPlanText(); });
    row->addWidget(m_copyButton);

    // A layout of its own, so that the two buttons stand 8 apart while the header's other items
    // keep 18.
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
    // An empty function means no button, so the lambda below never calls an empty m_explain.
    if (m_explain) {
        m_explainButton = new QPushButton;
        m_explainButton->setFont(Typography::pixels(12));
        m_explainButton->setToolTip(
            QStringLiteral("Ask Claude where the time goes and how to speed it up"));
        connect(m_explainButton, &QPushButton::clicked, this, [this] { m_explain(); });
        group->addWidget(m_explainButton);
    }
    row->addLayout(group);
    // The chip and the explain button were created without a text; this call gives them their
    // first one.
    applyArrangement(1);
}

// Step 1 shows everything with full labels, 2 shortens the labels, 3 drops the planning and buffer
// boxes, and 4 drops the chip as well. The execution time, total cost, copy and explain controls
// stay at every step, where they exist.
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
        // The chip is created only when there is a slowest step, so m_slowest isn't null here.
        m_chip->setText(arrangement == 1 ? QStringLiteral("Slowest: ") + m_slowest->title()
                                         : QStringLiteral("Slowest"));
        m_chip->setStyleSheet(QStringLiteral("QPushButton { color: palette(text); }"));
    }
    if (m_explainButton) {
        m_explainButton->setText(arrangement == 1 ? QStringLiteral("\u2726 Explain with Claude")
                                                  : QStringLiteral("\u2726"));
        // Keeps the full name for screen readers when the visible text is just the star.
        m_explainButton->setAccessibleName(QStringLiteral("Explain with Claude"));
    }
}

void PlanView::chooseArrangement() {
    // The header gets what the pane leaves; the first arrangement that fits wins.
    const int available =
        width() - (PlanFormat::showsDetails(width()) ? int(shownDetailsWidth()) + 7 : 0);
    // Starts from the fullest arrangement every time, so a header that was cut down grows back
    // when the view widens.
    for (int a = 1; a <= 4; ++a) {
        applyArrangement(a);
        // A box layout does not invalidate the layouts nested in it.
        m_group->invalidate();
        m_header->layout()->invalidate();
        // The last arrangement is taken without measuring, as there is nothing further to drop.
        if (a == 4 || m_header->layout()->sizeHint().width() <= available) {
            break;
        }
    }
}

// Has to run after any change to the view's width or the pane's wanted width. The header comes
// last, because its room depends on whether the pane is shown and how wide it is.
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
    // The first move records the width on screen, which can be less than the wanted one, so the
    // pane doesn't jump when the drag begins.
    if (!m_dragStart) {
        m_dragStart = PlanFormat::effectiveDetailsWidth(width(), m_detailsWidth);
    }
    // The pane lies to the right, so dragging right makes it narrower: from 300, a translation of
    // 30 gives 270 and one of -30 gives 330 if the view allows it.
    m_detailsWidth = std::min(PlanFormat::detailsUpperWidth(width()),
                              std::max(260.0, *m_dragStart - translation));
    layoutDetails();
}

void PlanView::endDetailsDrag() {
    // A width left here would become the starting point of the next drag.
    m_dragStart.reset();
}

void PlanView::rebuildRows() {
    // The reset can disturb the list's current row, and that must not reach m_selection. The flag
    // is dropped again before syncTreeSelection, which sets and clears it for itself.
    m_syncing = true;
    m_model->setRows(PlanFormat::visibleRows(m_result.root, m_collapsed), m_collapsed);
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
    // Needed because the handler that would update the pane ignores changes made while syncing.
    updateDetails();
}

// Searches the whole tree, not just the visible rows, so a selected step hidden by collapsing
// keeps its details. Without a match it falls back to the slowest step, then to the root.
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
    // Leaves never enter the set, so m_collapsed holds only ids of nodes with something to hide.
    if (!node || node->children.empty()) {
        return;
    }
    if (m_collapsed.contains(id)) {
        // Only this id goes. Descendants that were collapsed on their own stay in the set and are
        // still closed when this node opens.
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
    // Compares addresses, so the pane is rebuilt only for a different node and not on each toggle.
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
    // Rendered from the parsed result, so it works without JSON too.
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
            // The two buttons sit in a nested layout, so one level below the header's own items is
            // searched as well. The stretch has neither widget nor layout and adds nothing.
            here << item->widget();
        } else if (item->layout()) {
            for (int j = 0; j < item->layout()->count(); ++j) {
                if (QWidget* w = item->layout()->itemAt(j)->widget()) {
                    here << w;
                }
            }
        }
        for (QWidget* w : here) {
            // isHidden() looks at the widget's own flag, so the texts can be read before the view
            // has been shown; isVisible() would be false for all of them then.
            if (w->isHidden()) {
                continue;
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                // The button's own text is only a symbol, so its name is reported.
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

void PlanView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The header's style sheet fixed its children's colours when it polished them: a new
    // appearance polishes them again, or the figures stay in the old one.
    if (event->type() == QEvent::PaletteChange && !m_polishing && m_header) {
        // Changing the style sheet can itself cause palette changes; the flag stops those from
        // coming back in here.
        m_polishing = true;
        m_header->setStyleSheet(QString());
        m_header->setStyleSheet(buttonStyle());
        m_polishing = false;
    }
}

void PlanView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the view comes on screen it points at the slowest step (else the root).
    setSelection(m_slowest ? m_slowest->id : m_result.root.id);
    // Selecting doesn't arrange the pane or the header, so that is done here for the width the
    // view has on screen.
    layoutDetails();
}

void PlanView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutDetails();
}

bool PlanView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree->viewport() && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // A row's height follows its width (a long title moves the figures below it); the list
        // lays its rows out again only for a change of height, so ask for it, once the resize
        // is over.
        if (resize->size().width() != resize->oldSize().width()) {
            QMetaObject::invokeMethod(m_tree, &QListView::doItemsLayout, Qt::QueuedConnection);
        }
    }
    if (watched == m_tree->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The mouse position, the index and visualRect are all in viewport coordinates, as is the
        // rectangle the delegate paints in.
        const QModelIndex index = m_tree->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            const auto& row = m_model->row(index.row());
            const QRect rect = m_tree->visualRect(index);
            // Computed from the same inputs as in paint, so the area that reacts is the chevron
            // that is drawn, also in stacked rows.
            const RowGeometry g =
                geometryOf(rect, row.depth, analyzed(), partsOf(*row.node, analyzed()));
            if (g.chevron.contains(mouse->position().toPoint()) && !row.node->children.empty()) {
                // This replaces the model's rows, and row is a reference into them, so it must not
                // be used after the call.
                toggleCollapsed(row.node->id);
                // Consumes the press: the list doesn't see it, so a click on the chevron leaves
                // the selection as it was.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velto
