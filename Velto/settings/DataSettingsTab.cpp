/*
 * Lets the user set how grids show their data, with a live sample below the controls. The controls
 * write straight to DisplaySettings; its changed signal runs refresh(), which sets the controls
 * and the preview from the stored values, so changes made elsewhere take the same path.
 * GridPreview derives its size and its texts from one set of column widths, and paintEvent() draws
 * what drawnTexts() lists. The scroller around it passes down the width available, which lets the
 * e-mail column shrink before a scroll bar is needed.
 */
#include "Velto/settings/DataSettingsTab.h"

#include "ClientCore/TypeOID.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/settings/SettingsTab.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/Palette.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

// The width is the least a column gets, in pixels, and it grows with its contents. For the e-mail
// column it is the most instead.
struct PreviewColumn {
    const char* name;
    int width;
};
constexpr PreviewColumn kColumns[] = {
    {"id", 36}, {"email", 150}, {"active", 56}, {"deleted_at", 210}};
// Positions in kColumns, and in the cells of each row; they have to move with the columns.
constexpr int kMailColumn = 1;
constexpr int kDateColumn = 3;
// A divider one pixel high follows the header, so the first row starts at 23.
constexpr int kHeaderHeight = 22;

// Large grid fonts make the sample columns wider than the tab: the preview then scrolls
// sideways, as a grid does, instead of losing its last columns at the edge.
class PreviewScroller : public QScrollArea {
public:
    explicit PreviewScroller(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        // A Tab stop, so that the keys scroll a preview wider than the tab: named for readers.
        setAccessibleName(QStringLiteral("Preview"));
    }

    // The horizontal bar takes its height from the viewport. As there is no vertical bar to reach
    // hidden rows, room for it is added here, or it would cover the end of the last row.
    QSize sizeHint() const override {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return {inner.width(), inner.height() + (needsBar() ? barHeight() : 0)};
    }
    // A least width of 0 lets the tab become narrower than the columns, while the full height
    // stays reserved.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // The base class goes first so that the viewport has its new width when the preview is told of
    // it. The hint is renewed because the need for a bar depends on this width.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (auto* preview = qobject_cast<GridPreview*>(widget())) {
            preview->setRoom(viewport()->width());
        }
        updateGeometry();
    }
    bool event(QEvent* event) override {
        // The preview's size changes with the grid style.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::event(event);
    }

private:
    // Comparing with the scroller's own width is enough: without a frame or a vertical bar, the
    // viewport is just as wide.
    bool needsBar() const { return widget() && widget()->sizeHint().width() > width(); }
    int barHeight() const { return horizontalScrollBar()->sizeHint().height(); }
};

} // namespace

GridPreview::GridPreview(GridStyle style, QList<Row> rows, const DisplaySettings& settings,
                         QWidget* parent)
    : QWidget(parent), m_style(std::move(style)), m_rows(std::move(rows)), m_settings(settings) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Preview"));
}

// The samples hold both a missing value, the date in row 2, and an empty string, the address in
// row 3. The first is drawn as the null text and the second stays blank, so the two can be
// compared.
QList<GridPreview::Row> GridPreview::sampleRows() {
    return {
        {QStringLiteral("1"), QStringLiteral("ada@example.com"), QStringLiteral("true"),
         QStringLiteral("2026-10-06 14:02:09.51+02")},
        {QStringLiteral("2"), QStringLiteral("grace.hopper@example.org"), QStringLiteral("false"),
         std::nullopt},
        {QStringLiteral("3"), QString(), QStringLiteral("true"),
         QStringLiteral("2026-01-31 08:30:00+00")},
    };
}

// Doesn't stop at an equal style, because the date texts come from m_settings and not from the
// style: size and picture have to be renewed for them too.
void GridPreview::setStyle(const GridStyle& style) {
    m_style = style;
    updateGeometry();
    update();
}

QString GridPreview::cellText(int column, const QString& value) const {
    return column == kDateColumn ? m_settings.cellText(value, TypeOID::timestamptz) : value;
}

QSize GridPreview::minimumSizeHint() const {
    // Never narrower than its columns: the scroll area around it scrolls instead.
    return sizeHint();
}

// With three rows of 24 pixels, for example, the height is 22 + 1 + 72 = 95.
QSize GridPreview::sizeHint() const {
    int width = 0;
    for (int w : columnWidths()) {
        width += w;
    }
    return {width, kHeaderHeight + 1 + m_style.rowPixels() * int(m_rows.size())};
}

namespace {

// Built from the widget's font, not the grid style's, so the headings keep their size when the
// grid font changes.
QFont headerFont(const QWidget& preview) {
    QFont header = preview.font();
    header.setPointSizeF(header.pointSizeF() - 1.5);
    header.setWeight(QFont::DemiBold);
    return header;
}

} // namespace

// Measures every column first, then replaces the e-mail column's width with what the others leave.
// sizeHint() and drawnTexts() both call this, so the size asked for and the places drawn at agree.
QList<int> GridPreview::columnWidths() const {
    // The set widths suit the fonts they were chosen for; the desktop's draw wider, and a date
    // cut with "…" shows nothing of what the date setting does.
    const QFontMetricsF header(headerFont(*this));
    const QFontMetricsF regular(m_style.font(QFont::Normal));
    QFont italic = m_style.font(QFont::Normal);
    italic.setItalic(true);
    const QFontMetricsF null(italic);
    const qreal pad = m_style.cellPadding;
    QList<int> widths;
    for (int c = 0; c < 4; ++c) {
        qreal widest = header.horizontalAdvance(QString::fromLatin1(kColumns[c].name));
        for (const Row& row : m_rows) {
            if (c < row.size()) {
                // A missing value is measured in italics because it is drawn so.
                widest = std::max(widest, row[c] ? regular.horizontalAdvance(cellText(c, *row[c]))
                                                 : null.horizontalAdvance(m_style.nullText));
            }
        }
        // Rounding up and the spare pixel keep drawnTexts() from eliding a text that was measured
        // to fit. A text 100.2 wide with a padding of 8 gives 117 + 1 = 118, which leaves a box of
        // 102.
        widths.append(std::max(kColumns[c].width, int(std::ceil(widest + 2 * pad)) + 1));
    }
    // The e-mail addresses may end in "…" (the samples are long ones): their column gives
    // way, so the short values and the dates the date setting is about read whole.
    widths[kMailColumn] = kColumns[kMailColumn].width;
    if (m_room > 0) {
        int others = 0;
        for (int c = 0; c < 4; ++c) {
            others += c == kMailColumn ? 0 : widths[c];
        }
        constexpr int kMailFloor = 96;
        // With the other columns at 36 + 56 + 210 = 302, a room of 420 gives the addresses 118 and
        // a room of 600 gives the full 150. A room of 360 would leave 58, so the floor of 96
        // applies; the columns then need 398 and the preview scrolls. The floor must not exceed
        // the column's set width, as std::clamp needs its bounds in order.
        widths[kMailColumn] = std::clamp(m_room - others, kMailFloor, widths[kMailColumn]);
    }
    return widths;
}

// The scroller calls this on each resize. Ignoring an unchanged width keeps the layout request
// made here from setting off another round.
void GridPreview::setRoom(int width) {
    if (width != m_room) {
        m_room = width;
        updateGeometry();
        update();
    }
}

// Lists the four headings first, then the cells row by row. paintEvent() finds the first column by
// counting in fours, so that order, and four cells in every row, must be kept.
QList<DrawnText> GridPreview::drawnTexts() const {
    const QColor text = palette().color(QPalette::WindowText);
    const QColor window = palette().color(QPalette::Window);
    const qreal pad = m_style.cellPadding;
    const QList<int> widths = columnWidths();
    QList<DrawnText> out;
    // Any text too wide for its box is elided, whatever mayElide says; the flag is only recorded
    // beside the whole and the shown text, so that a reader of the list can tell which cuts are
    // expected.
    const auto add = [&](const QString& whole, QRectF box, const QFont& font, QColor colour,
                         QColor under, bool mayElide) {
        const QString shown =
            QFontMetricsF(font).elidedText(whole, Qt::ElideRight, std::floor(box.width()));
        out.append({whole, shown, box.toAlignedRect(), font, colour, under, mayElide, false});
    };
    const QFont header = headerFont(*this);
    qreal x = 0;
    for (int c = 0; c < 4; ++c) {
        add(QString::fromLatin1(kColumns[c].name),
            QRectF(x + pad, 0, widths[c] - 2 * pad, kHeaderHeight), header, text, window,
            c == kMailColumn);
        x += widths[c];
    }
    const QFont regular = m_style.font(QFont::Normal);
    QFont italic = regular;
    italic.setItalic(true);
    // The kit's tertiary text reads at 4.5:1; a plain 30 % of the text colour did not.
    const QColor tertiary = Palette::tertiary(palette());
    const int rowHeight = m_style.rowPixels();
    qreal y = kHeaderHeight + 1;
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        QColor under = window;
        // Works out the opaque colour that the translucent stripe gives over the window, as the
        // null text's colour is fitted to what lies behind it. The alpha and the choice of odd
        // rows must match the stripes in paintEvent().
        if (r % 2 == 1) {
            QColor stripe = text;
            stripe.setAlphaF(0.04f);
            under = Palette::over(stripe, window);
        }
        x = 0;
        // A row with fewer than four cells is drawn as far as it goes.
        for (int c = 0; c < 4 && c < m_rows[r].size(); ++c) {
            const auto& value = m_rows[r][c];
            add(value ? cellText(c, *value) : m_style.nullText,
                QRectF(x + pad, y, widths[c] - 2 * pad, rowHeight), value ? regular : italic,
                value ? text : Palette::readable(tertiary, under), under, c == kMailColumn);
            x += widths[c];
        }
        y += rowHeight;
    }
    return out;
}

// Draws the divider and stripes before the texts, across the whole widget, so they go on past the
// last column when there is room to spare.
void GridPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor text = palette().color(QPalette::WindowText);
    QColor divider = text;
    divider.setAlphaF(0.15f);
    p.fillRect(QRectF(0, kHeaderHeight, width(), 1), divider);
    const int rowHeight = m_style.rowPixels();
    // Counting from 0, the odd rows are striped. With rows of 24 pixels the first stripe starts at
    // 22 + 1 + 24 = 47.
    for (qsizetype r = 1; r < m_rows.size(); r += 2) {
        QColor stripe = text;
        stripe.setAlphaF(0.04f);
        p.fillRect(QRectF(0, kHeaderHeight + 1 + r * rowHeight, width(), rowHeight), stripe);
    }
    const QList<DrawnText> texts = drawnTexts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const DrawnText& t = texts[i];
        // The first column, and its header, align to the trailing edge.
        const bool first = i % 4 == 0;
        p.setFont(t.font);
        p.setPen(t.colour);
        p.drawText(t.rect, (first ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, t.shown);
    }
}

// Whole sizes drop the decimal: 13 reads "13 pt", while 12.5 keeps one digit with the locale's
// decimal sign.
QString DataSettings::sizeText(double points) {
    return QLocale().toString(points, 'f', std::fmod(points, 1.0) == 0 ? 0 : 1) +
           QStringLiteral(" pt");
}

DataSettings::DataSettings(DisplaySettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    QVBoxLayout* column = SettingsTab::page(this);

    auto* look = new SettingsTab::Section({}, this);
    m_font = new QComboBox(look);
    m_font->setObjectName(QStringLiteral("gridFontDesign"));
    m_font->addItem(QStringLiteral("System"), int(GridStyle::FontDesign::system));
    m_font->addItem(QStringLiteral("Monospaced"), int(GridStyle::FontDesign::monospaced));
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so refresh()
    // can set this box and the two below without writing anything back.
    connect(m_font, &QComboBox::activated, this, [this](int index) {
        m_settings.setGridFontDesign(GridStyle::FontDesign(m_font->itemData(index).toInt()));
    });
    look->addRow(new SettingLabel(QStringLiteral("Font"), QStringLiteral("textformat"),
                                  displayColor(ConnectionColor::gray)),
                 m_font);

    auto* size = new QWidget(look);
    auto* sizeRow = new QHBoxLayout(size);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    // Half points as whole steps: 10 to 18 in steps of 0.5.
    m_size = new QSlider(Qt::Horizontal, size);
    m_size->setObjectName(QStringLiteral("gridFontSize"));
    m_size->setRange(20, 36);
    m_size->setMinimumWidth(180);
    // The slider counts halves: position 25 stores 12.5.
    connect(m_size, &QSlider::valueChanged, this,
            [this](int halves) { m_settings.setGridFontSize(halves / 2.0); });
    sizeRow->addWidget(m_size, 1);
    m_sizeText = new QLabel(size);
    m_sizeText->setFixedWidth(50);
    m_sizeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_sizeText);
    look->addRow(new SettingLabel(QStringLiteral("Size"), QStringLiteral("textformat.size"),
                                  displayColor(ConnectionColor::gray)),
                 size);

    auto* density = new QWidget(look);
    auto* segments = new QHBoxLayout(density);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(density);
    const QString names[] = {QStringLiteral("Compact"), QStringLiteral("Regular"),
                             QStringLiteral("Roomy")};
    // The numeric value of a density picks its name, serves as its id in the group and is its
    // index in m_density. This needs allDensities() to run in the order of the values, starting at
    // 0.
    for (GridStyle::Density d : GridStyle::allDensities()) {
        // One choice of three: read as radio buttons, chosen by the arrow keys too.
        auto* segment = new SegmentButton(names[int(d)], density);
        group->addButton(segment, int(d));
        segments->addWidget(segment);
        m_density << segment;
    }
    group->setExclusive(true);
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // One change toggles two segments, and the unchecked one is ignored. The comparison stops
        // refresh() from storing again a density that it has just read.
        if (checked && GridStyle::Density(id) != m_settings.gridDensity()) {
            m_settings.setGridDensity(GridStyle::Density(id));
        }
    });
    look->addRow(new SettingLabel(QStringLiteral("Rows"), QStringLiteral("rectangle.grid.1x2"),
                                  displayColor(ConnectionColor::indigo)),
                 density);
    column->addWidget(look);

    auto* values = new SettingsTab::Section({}, this);
    m_null = new QComboBox(values);
    m_null->setObjectName(QStringLiteral("nullText"));
    // Each pair holds the text in the list and the text to store. They differ for the last one,
    // which stores an empty string so that a null shows as a blank cell.
    const std::pair<QString, QString> nulls[] = {
        {QStringLiteral("NULL"), QStringLiteral("NULL")},
        {QStringLiteral("null"), QStringLiteral("null")},
        {QStringLiteral("(null)"), QStringLiteral("(null)")},
        {QStringLiteral("∅"), QStringLiteral("∅")},
        {QStringLiteral("Nothing"), QString()}};
    for (const auto& [shown, stored] : nulls) {
        m_null->addItem(shown, stored);
    }
    connect(m_null, &QComboBox::activated, this,
            [this](int index) { m_settings.setNullText(m_null->itemData(index).toString()); });
    values->addRow(new SettingLabel(QStringLiteral("NULL shows as"), QStringLiteral("circle.slash"),
                                    displayColor(ConnectionColor::gray)),
                   m_null);
    m_dates = new QComboBox(values);
    m_dates->setObjectName(QStringLiteral("dateDisplay"));
    m_dates->addItem(QStringLiteral("As the database writes them"), int(DateDisplay::iso));
    m_dates->addItem(QStringLiteral("In this computer’s format"), int(DateDisplay::localized));
    connect(m_dates, &QComboBox::activated, this, [this](int index) {
        m_settings.setDateDisplay(DateDisplay(m_dates->itemData(index).toInt()));
    });
    values->addRow(new SettingLabel(QStringLiteral("Dates and times"), QStringLiteral("calendar"),
                                    displayColor(ConnectionColor::red)),
                   m_dates);
    values->addRow(SettingsTab::note(
        QStringLiteral("NULL is always dimmed and italic, so it never looks like an empty string. "
                       "Editing and copying use the stored value.")));
    column->addWidget(values);

    auto* preview = new SettingsTab::Section(QStringLiteral("Preview"), this);
    auto* scroller = new PreviewScroller(preview);
    m_preview =
        new GridPreview(settings.gridStyle(), GridPreview::sampleRows(), settings, scroller);
    // setWidget() moves the preview into the scroll area's viewport, the parent that refresh()
    // later climbs from.
    scroller->setWidget(m_preview);
    preview->addRow(scroller);
    column->addWidget(preview);
    column->addStretch(1);

    connect(&settings, &DisplaySettings::changed, this, &DataSettings::refresh);
    // Fills the controls for the first time. It uses every one of them and the preview, so it has
    // to come after they are all built.
    refresh();
}

// Gives null for a density that has no segment.
QAbstractButton* DataSettings::densitySegment(GridStyle::Density density) const {
    return m_density.value(int(density));
}

void DataSettings::refresh() {
    // The comparison serves as the index: false selects item 0, "System", and true item 1,
    // "Monospaced". The date box below works the same way, so the order in which the items were
    // added matters.
    m_font->setCurrentIndex(m_settings.gridFontDesign() == GridStyle::FontDesign::monospaced);
    {
        // Unlike the combo boxes, a slider reports values set by code too. Without the blocker a
        // stored 12.3 would become lround(24.6) = 25 and be written back as 12.5, and a size
        // outside 10 to 18 would be overwritten by the nearest end.
        const QSignalBlocker quiet(m_size);
        m_size->setValue(int(std::lround(m_settings.gridFontSize() * 2)));
    }
    // Taken from the settings, not from the slider, so the label tells the stored size even where
    // the slider has rounded it.
    m_sizeText->setText(sizeText(m_settings.gridFontSize()));
    for (QAbstractButton* segment : std::as_const(m_density)) {
        // An exclusive group doesn't let its checked button be unchecked directly. If the old
        // segment comes first, its call does nothing, and it is cleared when the new one is
        // checked.
        segment->setChecked(segment == densitySegment(m_settings.gridDensity()));
    }
    // A stored text that is none of the choices selects none.
    m_null->setCurrentIndex(m_null->findData(m_settings.nullText()));
    m_dates->setCurrentIndex(m_settings.dateDisplay() == DateDisplay::localized);
    m_preview->setStyle(m_settings.gridStyle());
    // The scroll area around it (the preview sits in its viewport) takes the new height.
    if (QWidget* viewport = m_preview->parentWidget(); viewport && viewport->parentWidget()) {
        // The first parent is the viewport and the second the scroll area, whose own hint is made
        // from the preview's.
        viewport->parentWidget()->updateGeometry();
    }
}

} // namespace velto
