/*
 * Paints and updates the small widgets around a polled table, and draws the table's text cells
 * from cached layouts. Setters store a new value and then run a private or public sync step, which
 * pushes it into labels, tooltips, size and colours; painting reads that state and changes none of
 * it. The two buttons hold callbacks instead of a flag, so they ask the callback again at each
 * sync or paint. The cell delegate does the opposite: its const methods fill mutable caches keyed
 * by text, font and width, and it hands a cell to the style whenever its own drawing might differ.
 */
#include "Velto/monitor/MonitorWidgets.h"

#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <QFontMetrics>
#include <cmath>

#include <memory>

namespace velto {

namespace {

QFont calloutFont(bool bold) {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, so the size falls back to 10 points here.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() : 10);
    if (bold) {
        font.setBold(true);
    }
    return font;
}

// Qt 6.4 sets no OpenType features; the UI fonts here draw digits at one width already.
QFont monospacedDigits(QFont font) {
    return font;
}

void setTextColor(QLabel* label, const QColor& color) {
    Palette::tint(*label, color);
}

/// A faint filled pill with a hairline edge, in place of the platform's glass capsule.
void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& edge) {
    // Leaves its pen, brush and antialiasing set on the painter, so callers that draw on
    // afterwards must choose their own pen.
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = rect.height() / 2;
    // An invalid edge colour means no outline; InsightToggle passes one while it is on.
    painter.setPen(edge.isValid() ? QPen(edge, 1) : Qt::NoPen);
    painter.setBrush(fill);
    // A pen 1 wide straddles its path, so the half-point inset keeps the whole outline inside the
    // rect instead of clipping its outer half.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QColor glassFill(const QPalette& palette) {
    // Starting from the text colour makes the fill a faint dark on light palettes and a faint
    // light on dark ones.
    QColor c = palette.color(QPalette::Text);
    c.setAlphaF(0.06);
    return c;
}

QColor glassEdge(const QPalette& palette) {
    QColor c = palette.color(QPalette::Text);
    c.setAlphaF(0.12);
    return c;
}

/// The icon set has no pause glyph: two bars, drawn in the button's text colour.
QIcon pauseIcon(const QColor& color) {
    // The pixmap has as many real pixels as the screen needs while the drawing stays in a 16 × 16
    // space: at a ratio of 2 it is 32 × 32 pixels. Without the ratio the bars would look blurred
    // on dense screens.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The bars span 3.5 to 6.5 and 9.5 to 12.5, so they lie evenly about the centre at 8.
    painter.drawRoundedRect(QRectF(3.5, 2.5, 3, 11), 1, 1);
    painter.drawRoundedRect(QRectF(9.5, 2.5, 3, 11), 1, 1);
    return QIcon(pixmap);
}

} // namespace

// ---- ShareBar ----

ShareBar::ShareBar(double share, QWidget* parent) : QWidget(parent), m_share(share) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ShareBar::setShare(double share) {
    // NaN compares unequal to itself; a repaint then costs nothing worth saving.
    if (share != m_share) {
        m_share = share;
        update();
    }
}

double ShareBar::fillWidth(double share) {
    if (share > 1) {
        return trackWidth;
    }
    // Written as a negated test because every comparison with NaN is false: `share <= 0` would let
    // NaN through, and std::max would then return it as the width.
    if (!(share > 0)) { // also NaN
        return 2;
    }
    // A share of 0.5 fills 17 points; 0.03 would fill 1.02 and is raised to 2, so a small share
    // stays visible.
    return std::max(trackWidth * share, 2.0);
}

void ShareBar::paint(QPainter& painter, QPointF origin, double share) {
    // Table delegates lend their own painter, so its pen, brush and hints must come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double top = origin.y() - trackHeight / 2;
    // A static method has no widget to ask for a palette, hence the application's.
    QColor track = QApplication::palette().color(QPalette::Text);
    track.setAlphaF(0.1); // the quaternary style
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(origin.x(), top, trackWidth, trackHeight), trackHeight / 2,
                            trackHeight / 2);
    painter.setBrush(Palette::orange());
    painter.drawRoundedRect(QRectF(origin.x(), top, fillWidth(share), trackHeight), trackHeight / 2,
                            trackHeight / 2);
    painter.restore();
}

QSize ShareBar::sizeHint() const {
    return QSize(int(trackWidth), int(trackHeight));
}

void ShareBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Dividing by 2.0 keeps the half: a bar 5 high is centred on 2.5 and its track starts at 0.
    // Integer division would give 2 and push the track half a point above the widget.
    paint(painter, QPointF(0, height() / 2.0), m_share);
}

// ---- MonitorStat ----

MonitorStat::MonitorStat(qint64 value, QString label, QColor color, QWidget* parent)
    : QWidget(parent), m_value(value), m_color(std::move(color)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    m_valueLabel = new QLabel(this);
    m_valueLabel->setFont(monospacedDigits(calloutFont(true)));
    m_textLabel = new QLabel(label, this);
    m_textLabel->setFont(calloutFont(false));
    setTextColor(m_textLabel, Palette::secondary(QApplication::palette()));
    row->addWidget(m_valueLabel, 0, Qt::AlignVCenter);
    row->addWidget(m_textLabel, 0, Qt::AlignVCenter);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
    // Comes last because sync() writes to the value label, which has no text or colour until then.
    sync();
}

void MonitorStat::setValue(qint64 value) {
    if (value != m_value) {
        m_value = value;
        sync();
    }
}

void MonitorStat::setLabel(const QString& label) {
    if (label != m_textLabel->text()) {
        m_textLabel->setText(label);
        setAccessibleName(label);
    }
}

QColor MonitorStat::valueColor() const {
    // Zero and negative values both take the secondary colour.
    return m_value >= 1 ? m_color : Palette::secondary(QApplication::palette());
}

void MonitorStat::sync() {
    // Plain digits with no grouping, whatever the locale: 12345 shows as "12345".
    m_valueLabel->setText(QString::asprintf("%lld", static_cast<long long>(m_value)));
    // A count that grows a digit widens the capsule rather than losing the digit.
    m_valueLabel->setMinimumWidth(m_valueLabel->sizeHint().width());
    // The colour is set again with each value because crossing between 0 and 1 changes it.
    setTextColor(m_valueLabel, valueColor());
}

void MonitorStat::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCapsule(painter, rect(), glassFill(palette()), glassEdge(palette()));
}

// ---- InsightToggle ----

InsightToggle::InsightToggle(qint64 count, QString label, QString symbol, QColor color,
                             QString help, BoolBinding isOn, QWidget* parent)
    : QAbstractButton(parent), m_count(count), m_label(std::move(label)),
      m_symbol(std::move(symbol)), m_color(std::move(color)), m_help(std::move(help)),
      m_isOn(std::move(isOn)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(m_label);
    // The button isn't checkable; the binding alone holds the on state. The click writes the
    // opposite value and sync() then reads it back, so if the owner ignores the change, or no
    // setter was given, the button still shows what the owner holds.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_isOn.set) {
            m_isOn.set(!this->isOn());
        }
        sync();
    });
    sync();
}

bool InsightToggle::isOn() const {
    // A missing getter counts as off.
    return m_isOn.get && m_isOn.get();
}

void InsightToggle::setCount(qint64 count) {
    // Syncs even when the count is the same, since the flag behind the binding may have changed in
    // the meantime.
    m_count = count;
    sync();
}

void InsightToggle::sync() {
    const bool on = isOn();
    // Stays enabled while on even if the count drops to 0; otherwise the user could not switch the
    // filter off again. Off with a count of 0 is disabled, because it would narrow the list to
    // nothing.
    setEnabled(on || m_count != 0);
    setToolTip(on ? m_help + QStringLiteral(" (showing only these)") : m_help);
    // Only the button's own text property gets this string; paintEvent draws the count and label
    // separately, in two fonts.
    setText(QString::asprintf("%lld ", static_cast<long long>(m_count)) + m_label);
    // The hint depends on the count's digits and the size policy is fixed, so the layout has to be
    // told to ask again: going from 9 to 10 widens the button.
    updateGeometry();
    update();
}

QColor InsightToggle::symbolColor() const {
    if (isOn()) {
        return Qt::white;
    }
    return m_count < 1 ? Palette::secondary(QApplication::palette()) : m_color;
}

QColor InsightToggle::labelColor() const {
    return isOn() ? QColor(Qt::white) : Palette::secondary(QApplication::palette());
}

QSize InsightToggle::sizeHint() const {
    const QFontMetrics bold(monospacedDigits(calloutFont(true)));
    const QFontMetrics plain(calloutFont(false));
    const QString count = QString::asprintf("%lld", static_cast<long long>(m_count));
    // Left margin, symbol, gap, count, gap, label, right margin. With a count 18 wide and a label
    // 40 wide that is 108. paintEvent steps through the same numbers, so a change to one needs the
    // same change in the other or the label is cut.
    const int width =
        12 + 14 + 6 + bold.horizontalAdvance(count) + 6 + plain.horizontalAdvance(m_label) + 12;
    return QSize(width, 28);
}

void InsightToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool on = isOn();
    QColor fill = on ? m_color : glassFill(palette());
    // Only the tinted state darkens under the mouse.
    if (on && isDown()) {
        fill = fill.darker(115);
    }
    paintCapsule(painter, rect(), fill, on ? QColor() : glassEdge(palette()));
    // Set after the capsule is painted, so a disabled button fades its symbol and text but keeps
    // its background at full strength.
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QFont boldFont = monospacedDigits(calloutFont(true));
    const QFont plainFont = calloutFont(false);
    const QString count = QString::asprintf("%lld", static_cast<long long>(m_count));
    // x walks from left to right: the symbol at 12, the count at 32, then the label after the
    // count's width and a gap of 6. A count 18 wide puts the label at 56.
    int x = 12;
    const int mid = height() / 2;
    painter.drawPixmap(x, mid - 7, SymbolIcon::pixmap(m_symbol, symbolColor(), 14));
    x += 14 + 6;
    painter.setFont(boldFont);
    painter.setPen(symbolColor());
    const QFontMetrics bold(boldFont);
    painter.drawText(QRect(x, 0, bold.horizontalAdvance(count), height()), Qt::AlignVCenter, count);
    x += bold.horizontalAdvance(count) + 6;
    painter.setFont(plainFont);
    painter.setPen(labelColor());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter, m_label);
}

// ---- PauseButton ----

PauseButton::PauseButton(BoolBinding isPaused, QWidget* parent)
    : QToolButton(parent), m_isPaused(std::move(isPaused)) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Refreshes every 2 seconds"));
    // Needs both callbacks, since the new value is the opposite of the one read; with either
    // missing, a click changes nothing.
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_isPaused.get && m_isPaused.set) {
            m_isPaused.set(!m_isPaused.get());
        }
        sync();
    });
    sync();
}

QString PauseButton::symbol() const {
    // Names the action a click will take, not the present state. A missing getter counts as
    // running.
    return m_isPaused.get && m_isPaused.get() ? QStringLiteral("play.fill")
                                              : QStringLiteral("pause.fill");
}

void PauseButton::sync() {
    const bool paused = m_isPaused.get && m_isPaused.get();
    setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    const QColor ink = palette().color(QPalette::ButtonText);
    // Only the paused case goes through the icon set; the other draws its bars by hand and doesn't
    // use symbol().
    setIcon(paused ? SymbolIcon::icon(symbol(), ink, 16) : pauseIcon(ink));
}

void PauseButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The pause bars are drawn in the text colour of the moment.
    if (event->type() == QEvent::PaletteChange) {
        sync();
    }
}

// ---- RelativeDate ----

StaleNotice::StaleNotice(QWidget* parent) : QWidget(parent), m_text(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 8);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    showSymbol(*icon, QStringLiteral("exclamationmark.triangle"), readableTint(Palette::orange()),
               14);
    m_text->setWordWrap(true);
    Palette::tint(*m_text, Palette::secondary(*m_text));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    // An explicit hide keeps the notice hidden when its parent is shown, until sync() finds
    // something to report.
    hide();
}

void StaleNotice::sync(bool hasRows, const std::optional<QString>& error,
                       const std::optional<QDateTime>& lastUpdated) {
    // Tests whether an error is present, not what it says, so an empty message still shows the
    // notice.
    const bool stale = hasRows && error;
    setVisible(stale);
    if (!stale) {
        return;
    }
    QString text = QStringLiteral("Couldn’t refresh");
    // Without a time the bracketed part is left out, giving "Couldn’t refresh: " and the error.
    if (lastUpdated) {
        text += QStringLiteral(" (these are from ") +
                QLocale().toString(lastUpdated->toLocalTime().time(), QLocale::ShortFormat) + u')';
    }
    m_text->setText(text + QStringLiteral(": ") + *error);
}

RelativeDate::RelativeDate(std::optional<QDateTime> date, QString none, QString noneHelp,
                           QWidget* parent)
    : QLabel(parent), m_none(std::move(none)), m_noneHelp(std::move(noneHelp)) {
    setDate(std::move(date));
}

void RelativeDate::setDate(std::optional<QDateTime> date, const QDateTime& now) {
    // The wording is worked out once against `now` and doesn't age by itself; "5 minutes ago"
    // stays until setDate is called again.
    m_date = std::move(date);
    if (m_date) {
        setText(ConnectionCell::relativeDateText(*m_date, now, true));
        const QLocale locale;
        const QDateTime local = m_date->toLocalTime();
        setToolTip(locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
                   locale.toString(local.time(), QLocale::ShortFormat));
        setTextColor(this, Palette::secondary(QApplication::palette()));
    } else {
        setText(m_none);
        setToolTip(m_noneHelp);
        setTextColor(this, Palette::tertiary(QApplication::palette()));
    }
}

// ---- PaneCellDelegate ----

void PaneCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The option arrives const, so a copy is filled with the index's text, font and alignment.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    paintCell(painter, opt);
}

bool PaneCellDelegate::plainStyle(const QStyle* style) const {
    // Works out the style's facts once per style pointer. m_margin is set here too, so this must
    // run before m_margin is read. Kept lines are dropped on a change of style; advances stay, as
    // they depend only on text and font.
    if (style != m_style) {
        m_style = style;
        // Fusion draws item view cells as the common style does; a style sheet or a proxy
        // might not.
        m_plainStyle = style && qstrcmp(style->metaObject()->className(), "QFusionStyle") == 0;
        // A frame margin of 2 gives 3 on each side, leaving 94 for text in a cell 100 wide.
        m_margin = style ? style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 : 0;
        m_lines.clear();
    }
    return m_plainStyle;
}

const QTextLayout* PaneCellDelegate::line(const QStyleOptionViewItem& option, int width) const {
    return laidOut(Key{option.text, option.font, width, int(option.displayAlignment)}, option.text,
                   option.font, option.displayAlignment);
}

const QTextLayout* PaneCellDelegate::cutLine(const QStyleOptionViewItem& option, int width) const {
    // The key holds the full text plus the elide mode, so a cut line never collides with the whole
    // line, whose elide is -1. Looking it up first also saves eliding the text again on each
    // paint.
    const Key key{option.text, option.font, width, int(option.displayAlignment),
                  int(option.textElideMode)};
    if (const QTextLayout* known = m_lines.object(key)) {
        return known;
    }
    // The style cuts a line too wide for its cell with the font's own eliding.
    const QString cut =
        QFontMetrics(option.font).elidedText(option.text, option.textElideMode, width);
    return laidOut(key, cut, option.font, option.displayAlignment);
}

// The cache owns the returned layout. Use the pointer at once and don't store it: later insertions
// can evict the layout and delete it.
const QTextLayout* PaneCellDelegate::laidOut(const Key& key, const QString& text, const QFont& font,
                                             Qt::Alignment alignment) const {
    if (const QTextLayout* known = m_lines.object(key)) {
        return known;
    }
    // As the style lays out a cell's text: no wrapping, one line as wide as the cell less
    // its margins, aligned within it.
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption textOption;
    // Lines break only at separators within the text, so more than one line means the text itself
    // has breaks, whatever the width.
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(Qt::LeftToRight);
    textOption.setAlignment(QStyle::visualAlignment(Qt::LeftToRight, alignment));
    layout->setTextOption(textOption);
    // Keeps the shaped glyphs, which endLayout would otherwise drop for draw to shape again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal height = 0;
    for (QTextLine l = layout->createLine(); l.isValid(); l = layout->createLine()) {
        // The full cell width, not the text's own, gives the alignment room to work in.
        l.setLineWidth(key.width);
        l.setPosition(QPointF(0, height));
        height += l.height();
    }
    layout->endLayout();
    // Taken before release() empties the unique_ptr. Each entry costs 1 against a limit of 2048,
    // so insert() keeps the new layout rather than deleting it straight away.
    const QTextLayout* made = layout.get();
    m_lines.insert(key, layout.release());
    return made;
}

int PaneCellDelegate::textAdvance(const QStyleOptionViewItem& option) const {
    // A width of -1 marks an advance. The font is the key but the metrics do the measuring, so the
    // two must match in the option passed in.
    const Key key{option.text, option.font, -1, 0};
    if (const int* known = m_advances.object(key)) {
        return *known;
    }
    const int advance = option.fontMetrics.horizontalAdvance(option.text);
    m_advances.insert(key, new int(advance));
    return advance;
}

void PaneCellDelegate::paintCell(QPainter* painter, const QStyleOptionViewItem& option) const {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // plainStyle() has to stay first in this chain: it refreshes m_margin, which the next
    // statement uses, and a false test ahead of it would skip the call.
    const bool plain = plainStyle(style) && option.direction == Qt::LeftToRight &&
                       !(option.features &
                         (QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText)) &&
                       !(option.state & (QStyle::State_HasFocus | QStyle::State_Editing));
    const QRect textRect = option.rect.adjusted(m_margin, 0, -m_margin, 0);
    const QTextLayout* text =
        plain && !option.text.isEmpty() ? line(option, textRect.width()) : nullptr;
    // In a text box 94 wide, a line whose natural width is 120 is cut and one of 94 is not.
    const bool cut =
        text && text->lineCount() == 1 && text->lineAt(0).naturalTextWidth() > textRect.width();
    // The style paints background and text together, so this choice is made before anything is
    // drawn.
    if (!plain || (text && text->lineCount() != 1) ||
        (cut && option.textElideMode == Qt::ElideNone)) {
        style->drawControl(QStyle::CE_ItemViewItem, &option, painter, widget);
        return;
    }
    // The panel, including any selection background, goes down first; an empty cell needs nothing
    // more.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
    if (!text) {
        return;
    }
    const QPen pen = painter->pen();
    painter->setPen(RowColours::text(option));
    const QRect at = QStyle::alignedRect(Qt::LeftToRight, option.displayAlignment,
                                         text->boundingRect().size().toSize(), textRect);
    if (cut) {
        // The cut line starts at the text box's left edge, at the whole line's height.
        cutLine(option, textRect.width())->draw(painter, QPointF(textRect.x(), at.top()));
    } else {
        text->draw(painter, at.topLeft());
    }
    // The view uses the same painter for other cells, so the pen is put back.
    painter->setPen(pen);
}

} // namespace velto
