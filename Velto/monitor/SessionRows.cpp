#include "Velto/monitor/SessionRows.h"

#include "Velto/monitor/ActivityMonitorModel.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>

namespace velto {

QString SessionStateBadge::text() const {
    if (backend.isBlocked()) {
        return QStringLiteral("blocked");
    }
    if (backend.state == u"active") {
        return QStringLiteral("active");
    }
    if (backend.isIdleInTransaction()) {
        return openTransaction;
    }
    return backend.state.isEmpty() ? backend.backendType : backend.state;
}

QColor SessionStateBadge::color() const {
    if (backend.isBlocked()) {
        return Palette::red();
    }
    if (backend.state == u"active") {
        return Palette::green();
    }
    if (backend.isIdleInTransaction()) {
        return Palette::orange();
    }
    return Palette::secondary(QApplication::palette());
}

QColor Stat::shownColor() const {
    return value >= 1 ? color : Palette::secondary(QApplication::palette());
}

QString Stat::toolTip() const {
    return help ? QString::number(value) + u' ' + *help : QString();
}

qint64 connectionCount(const QList<BackendActivity>& rows) {
    qint64 n = 0;
    for (const BackendActivity& b : rows) {
        n += b.backendType == u"client backend" ? 1 : 0;
    }
    return n;
}

QList<Stat> statTiles(StatsVariant variant, qint64 connections, const ActivityMonitorModel& model) {
    struct Tile {
        qint64 value;
        QString full;
        QString compact;
        const char* symbol;
        QString help;
        QColor color;
    };
    const ServerMonitor::Capabilities can = model.capabilities();
    const Tile tiles[] = {
        {connections,
         connections == 1 ? QStringLiteral("connection") : QStringLiteral("connections"),
         QStringLiteral("conn."), "person.2", QStringLiteral("connections"),
         Palette::secondary(QApplication::palette())},
        {model.activeCount(), QStringLiteral("active"), QStringLiteral("active"), "bolt.fill",
         QStringLiteral("active"), Palette::green()},
        {model.idleInTransactionCount(), can.openTransactionTitle, can.openTransactionBadge,
         "hourglass", can.openTransactionTitle, Palette::orange()},
        {model.blockedCount(), QStringLiteral("blocked"), QStringLiteral("blocked"), "lock.fill",
         QStringLiteral("blocked"), Palette::red()},
    };
    QList<Stat> stats;
    for (const Tile& t : tiles) {
        Stat s;
        s.value = t.value;
        s.color = t.color;
        switch (variant) {
        case StatsVariant::full:
            s.label = t.full;
            break;
        case StatsVariant::compact:
            s.label = t.compact;
            break;
        case StatsVariant::symbols:
            s.symbol = QString::fromUtf8(t.symbol);
            s.help = t.help;
            break;
        }
        stats << s;
    }
    return stats;
}

std::optional<QString> longestTransactionText(const ActivityMonitorModel& model,
                                              StatsVariant variant) {
    const auto row = model.longestTransaction();
    if (!row || !row->transactionDuration || *row->transactionDuration <= 1) {
        return std::nullopt;
    }
    const QString figure = durationText(row->transactionDuration) + QStringLiteral(" · ") +
                           model.engine().processLabel(row->pid);
    switch (variant) {
    case StatsVariant::full:
        return QStringLiteral("Longest transaction ") + figure;
    case StatsVariant::compact:
        return QStringLiteral("Longest ") + figure;
    case StatsVariant::symbols:
        break;
    }
    return figure;
}

QString blockedByText(const BackendActivity& row) {
    if (!row.isBlocked()) {
        return QString();
    }
    QStringList pids;
    for (int32_t pid : row.blockedBy) {
        pids << QString::number(pid);
    }
    return QStringLiteral("Blocked by ") + pids.join(QStringLiteral(", "));
}

QString durationCellText(const BackendActivity& row) {
    return durationText(row.queryDuration ? row.queryDuration : row.transactionDuration);
}

bool durationIsLong(const BackendActivity& row) {
    return (row.queryDuration && *row.queryDuration > 30) ||
           (row.transactionDuration && *row.transactionDuration > 300);
}

SessionBadgeDelegate::Measure SessionBadgeDelegate::measure(const QString& text, const QFont& font,
                                                            int width) const {
    const Key key{text, font, width};
    if (const Measure* known = m_measures.object(key)) {
        return *known;
    }
    const QFontMetrics fm(font);
    auto made = std::make_unique<Measure>();
    // Cut only when the cell is narrower than the word: measured against the capsule's own
    // width, rounding alone cut "active" to "acti…".
    made->shown = fm.elidedText(text, Qt::ElideRight, width);
    made->advance = fm.horizontalAdvance(made->shown);
    made->height = fm.height();
    const Measure out = *made;
    m_measures.insert(key, made.release());
    return out;
}

const SessionBadgeDelegate::Line& SessionBadgeDelegate::line(const QString& shown,
                                                             const QFont& font, int dpi) const {
    const Key key{shown, font, dpi};
    if (const Line* known = m_lines.object(key)) {
        return *known;
    }
    // As QPainter::drawText lays out a text on one line in a box: left to right, lines as
    // wide as they come, the first at the top; the glyphs are kept for draw.
    auto made = std::make_unique<Line>();
    made->layout.setText(shown);
    made->layout.setFont(font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    made->layout.setTextOption(option);
    made->layout.setCacheEnabled(true);
    made->layout.beginLayout();
    for (QTextLine l = made->layout.createLine(); l.isValid(); l = made->layout.createLine()) {
        l.setLineWidth(0x01000000);
        l.setPosition(QPointF(0, made->height));
        made->height += l.ascent() + l.descent();
        made->width = std::max(made->width, l.naturalTextWidth());
    }
    made->layout.endLayout();
    const Line* kept = made.get();
    m_lines.insert(key, made.release());
    return *kept;
}

SessionBadgeDelegate::Layout SessionBadgeDelegate::layout(const QStyleOptionViewItem& option,
                                                          const QString& text,
                                                          const QColor& color) const {
    Layout out;
    out.font = badgeFont(option.font);
    const Measure m = measure(text, out.font, option.rect.width() - 8 - 14);
    out.shown = m.shown;
    const int w = m.advance + 14 + 1;
    const int h = m.height + 4;
    out.capsule = QRect(option.rect.left() + 4, option.rect.center().y() - h / 2 + 1,
                        std::min(w, option.rect.width() - 8), h);
    out.text = out.capsule.adjusted(7, 0, -7, 0);
    out.fill = color;
    out.fill.setAlphaF(0.14f);
    // On the row as painted: the selection where it is selected.
    out.under = Palette::over(out.fill, RowColours::fill(option));
    // The tint itself reads at about 2:1 on its own wash: the word takes a darker (or, on a
    // dark row, lighter) shade of it.
    out.pen = RowColours::text(color, out.under);
    return out;
}

void SessionBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    paintCell(painter, opt);
    if (text.isEmpty()) {
        return;
    }
    const Layout l = layout(opt, text, index.data(Qt::ForegroundRole).value<QColor>());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(l.fill);
    painter->drawRoundedRect(l.capsule, l.capsule.height() / 2.0, l.capsule.height() / 2.0);
    painter->setPen(l.pen);
    painter->setFont(l.font);
    if (painter->layoutDirection() != Qt::LeftToRight) {
        painter->drawText(l.text, Qt::AlignVCenter | Qt::AlignLeft, l.shown);
        painter->restore();
        return;
    }
    // Where drawText would lay the word out again, the kept line is drawn at its place, in
    // the font drawText takes: the painter's, resolved for its device.
    const QPaintDevice* device = painter->device();
    const Line& kept = line(l.shown, painter->font(), device ? device->logicalDpiY() : 0);
    const QRectF box(l.text);
    const qreal top = box.y() + (box.height() - kept.height) / 2;
    if (!box.contains(QRectF(box.x(), top, kept.width, kept.height))) {
        painter->setClipRect(box, Qt::IntersectClip);
    }
    for (int i = 0; i < kept.layout.lineCount(); ++i) {
        kept.layout.lineAt(i).draw(painter, QPointF(box.x(), top));
    }
    painter->restore();
}

QList<DrawnText> SessionBadgeDelegate::drawnTexts(const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty()) {
        return {};
    }
    const Layout l = layout(opt, opt.text, index.data(Qt::ForegroundRole).value<QColor>());
    return {DrawnText{opt.text, l.shown, l.text, l.font, l.pen, l.under, false}};
}

QSize SessionBadgeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(s.height(), option.fontMetrics.height() + 8));
    // The capsule with its padding and its inset from the cell's edges, and the word's
    // whole width: a rounded-down advance left the cut a fraction of a pixel short.
    const QString text = index.data(Qt::DisplayRole).toString();
    const int badge =
        int(std::ceil(QFontMetricsF(badgeFont(option.font)).horizontalAdvance(text))) + 14 + 8;
    s.setWidth(std::max(s.width(), badge));
    return s;
}

QFont SessionBadgeDelegate::badgeFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    return font;
}

namespace {

// A capsule that holds a row of labels.
class Capsule : public QWidget {
public:
    Capsule(int inset, QWidget* parent) : QWidget(parent) {
        setFixedHeight(30);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(inset, 0, inset, 0);
        row->setSpacing(6);
    }
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (clicked && e->button() == Qt::LeftButton) {
            clicked();
        }
    }
};

QLabel* coloured(const QString& text, const QColor& color, bool bold, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(bold);
    l->setFont(f);
    Palette::tint(*l, color);
    // A tile's number and word never give way: the strip is what gets narrower.
    l->setMinimumWidth(l->sizeHint().width());
    return l;
}

} // namespace

StatsStrip::StatsStrip(StatsVariant variant, ActivityMonitorModel& model, QWidget* parent)
    : QWidget(parent), m_variant(variant), m_model(model) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void StatsStrip::setVariant(StatsVariant variant) {
    if (variant != m_variant) {
        m_variant = variant;
        rebuild();
    }
}

void StatsStrip::setChipBelow(bool below) {
    if (below == m_chipBelow) {
        return;
    }
    m_chipBelow = below;
    // Moved, not made again: asked back and forth while the header measures its forms.
    auto* grid = static_cast<QGridLayout*>(layout());
    if (auto* chip =
            findChild<QWidget*>(QStringLiteral("longestTransaction"), Qt::FindDirectChildrenOnly)) {
        grid->removeWidget(chip);
        placeChip(*chip);
    }
}

void StatsStrip::placeChip(QWidget& chip) {
    auto* grid = static_cast<QGridLayout*>(layout());
    // The tiles fill the first line from its start.
    int tiles = 0;
    while (tiles < grid->columnCount() && grid->itemAtPosition(0, tiles)) {
        ++tiles;
    }
    if (m_chipBelow) {
        grid->addWidget(&chip, 1, 0, 1, std::max(tiles, 1), Qt::AlignLeft);
    } else {
        grid->addWidget(&chip, 0, tiles);
    }
}

bool StatsStrip::rebuild() {
    // Every poll asks; the tiles are made again only when what they show differs, since
    // new widgets relayout and repaint the whole header and the table below it.
    // Before a read has answered there is nothing to count: a server that refuses the read
    // (SQL Server without VIEW SERVER STATE) showed "0 conn. · 0 active …" beside "Couldn’t
    // read activity". Rows kept from an earlier read go on being counted.
    const bool read = m_model.lastUpdated().has_value();
    const QList<Stat> stats =
        read ? statTiles(m_variant, connectionCount(m_model.backends()), m_model) : QList<Stat>{};
    // Every variant keeps the figure; the narrower ones shorten its words.
    const std::optional<QString> longest =
        read ? longestTransactionText(m_model, m_variant) : std::nullopt;
    QStringList shown{QString::number(int(m_variant)), longest.value_or(QString())};
    for (const Stat& stat : stats) {
        shown << QString::number(stat.value) << stat.label.value_or(QString())
              << stat.symbol.value_or(QString()) << stat.toolTip() << stat.shownColor().name();
    }
    if (m_shown && *m_shown == shown) {
        return false;
    }
    m_shown = shown;
    auto* grid = static_cast<QGridLayout*>(layout());
    // The narrowest strip draws its capsules closer, so that beside the sidebar and the
    // inspector (330 px) the chip still holds its duration whole, not cut at its own side.
    const bool narrowest = m_variant == StatsVariant::symbols;
    const int inset = narrowest ? 8 : 12;
    grid->setHorizontalSpacing(narrowest ? 5 : 8);
    grid->setVerticalSpacing(6);
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int column = 0;
    for (const Stat& stat : stats) {
        auto* tile = new Capsule(inset, this);
        tile->setToolTip(stat.toolTip());
        auto* inner = static_cast<QHBoxLayout*>(tile->layout());
        if (stat.symbol) {
            auto* icon = new QLabel(tile);
            // Drawn again when the appearance changes; a zero tile's symbol is secondary.
            const SymbolIcon::PaletteColour colourOf =
                stat.value >= 1 ? readableTint(stat.color)
                                : SymbolIcon::PaletteColour([](const QPalette& palette) {
                                      return readableTint(Palette::secondary(palette))(palette);
                                  });
            showSymbol(*icon, *stat.symbol, colourOf, 13);
            inner->addWidget(icon);
        }
        inner->addWidget(coloured(QString::number(stat.value), stat.shownColor(), true, tile));
        if (stat.label) {
            inner->addWidget(
                coloured(*stat.label, Palette::secondary(QApplication::palette()), false, tile));
        }
        grid->addWidget(tile, 0, column++);
        tile->show(); // at once, not at the layout's deferred show: a grab sees it
    }
    if (const auto& text = longest) {
        auto* chip = new Capsule(inset, this);
        chip->setObjectName(QStringLiteral("longestTransaction"));
        if (m_variant != StatsVariant::full) {
            chip->setToolTip(longestTransactionText(m_model).value_or(*text));
        }
        auto* inner = static_cast<QHBoxLayout*>(chip->layout());
        auto* icon = new QLabel(chip);
        showSymbol(
            *icon, QStringLiteral("hourglass"),
            [](const QPalette& palette) { return palette.color(QPalette::WindowText); }, 13);
        inner->addWidget(icon);
        if (m_variant == StatsVariant::symbols) {
            // The narrowest strip: its figure gives way with "…", whole in the tooltip. The
            // duration is what the chip is for: only what follows it gives way ("⌛ …" told
            // nothing).
            auto* figure = new ElidedLabel(*text, Qt::ElideRight, chip);
            if (const auto row = m_model.longestTransaction()) {
                figure->setMinimumWidth(figure->fontMetrics().horizontalAdvance(
                    durationText(row->transactionDuration) + QString::fromUtf8(" …")));
            }
            inner->addWidget(figure);
        } else {
            auto* figure = new QLabel(*text, chip);
            // As the tiles' words: a wider strip is taken only where its figure fits whole.
            figure->setMinimumWidth(figure->sizeHint().width());
            inner->addWidget(figure);
        }
        ActivityMonitorModel* model = &m_model;
        chip->clicked = [model] {
            if (const auto r = model->longestTransaction()) {
                model->setSelection({r->id()});
            }
        };
        placeChip(*chip);
        chip->show();
    }
    // Only the narrowest strip's figure gives way; the others keep their ideal width, and a
    // row too narrow for them takes another form (the pane's header stacks them).
    setSizePolicy(m_variant == StatsVariant::symbols ? QSizePolicy::Preferred
                                                     : QSizePolicy::Minimum,
                  QSizePolicy::Preferred);
    return true;
}

} // namespace velto
