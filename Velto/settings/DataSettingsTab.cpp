#include "Velto/settings/DataSettingsTab.h"

#include "ClientCore/TypeOID.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/settings/SettingsTab.h"
#include "VeltoUI/connections/ConnectionColors.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace velto {

namespace {

struct PreviewColumn {
    const char* name;
    int width;
};
constexpr PreviewColumn kColumns[] = {
    {"id", 36}, {"email", 150}, {"active", 56}, {"deleted_at", 210}};
constexpr int kDateColumn = 3;
constexpr int kHeaderHeight = 22;

} // namespace

GridPreview::GridPreview(GridStyle style, QList<Row> rows, const DisplaySettings& settings,
                         QWidget* parent)
    : QWidget(parent), m_style(std::move(style)), m_rows(std::move(rows)), m_settings(settings) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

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

void GridPreview::setStyle(const GridStyle& style) {
    m_style = style;
    updateGeometry();
    update();
}

QString GridPreview::cellText(int column, const QString& value) const {
    return column == kDateColumn ? m_settings.cellText(value, TypeOID::timestamptz) : value;
}

QSize GridPreview::sizeHint() const {
    int width = 0;
    for (const auto& c : kColumns) {
        width += c.width;
    }
    return {width, kHeaderHeight + 1 + int(std::ceil(m_style.rowHeight)) * int(m_rows.size())};
}

void GridPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor text = palette().color(QPalette::WindowText);
    const qreal pad = m_style.cellPadding;
    QFont header = font();
    header.setPointSizeF(header.pointSizeF() - 1.5);
    header.setWeight(QFont::DemiBold);
    p.setFont(header);
    p.setPen(text);
    qreal x = 0;
    for (int c = 0; c < 4; ++c) {
        const QRectF cell(x + pad, 0, kColumns[c].width - 2 * pad, kHeaderHeight);
        const Qt::Alignment align = (c == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        p.drawText(cell, align,
                   p.fontMetrics().elidedText(QString::fromLatin1(kColumns[c].name), Qt::ElideRight,
                                              int(cell.width())));
        x += kColumns[c].width;
    }
    QColor divider = text;
    divider.setAlphaF(0.15f);
    p.fillRect(QRectF(0, kHeaderHeight, width(), 1), divider);

    const QFont regular = m_style.font(QFont::Normal);
    QFont italic = regular;
    italic.setItalic(true);
    QColor tertiary = text;
    tertiary.setAlphaF(0.3f);
    qreal y = kHeaderHeight + 1;
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        const QRectF band(0, y, width(), m_style.rowHeight);
        if (r % 2 == 1) {
            QColor stripe = text;
            stripe.setAlphaF(0.04f);
            p.fillRect(band, stripe);
        }
        x = 0;
        for (int c = 0; c < 4 && c < m_rows[r].size(); ++c) {
            const QRectF cell(x + pad, y, kColumns[c].width - 2 * pad, m_style.rowHeight);
            const Qt::Alignment align =
                (c == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            const auto& value = m_rows[r][c];
            p.setFont(value ? regular : italic);
            p.setPen(value ? text : tertiary);
            const QString shown = value ? cellText(c, *value) : m_style.nullText;
            p.drawText(cell, align,
                       p.fontMetrics().elidedText(shown, Qt::ElideRight, int(cell.width())));
            x += kColumns[c].width;
        }
        y += m_style.rowHeight;
    }
}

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
    for (GridStyle::Density d : GridStyle::allDensities()) {
        auto* segment = new QPushButton(names[int(d)], density);
        segment->setCheckable(true);
        group->addButton(segment, int(d));
        segments->addWidget(segment);
        m_density << segment;
    }
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { m_settings.setGridDensity(GridStyle::Density(id)); });
    look->addRow(new SettingLabel(QStringLiteral("Rows"), QStringLiteral("rectangle.grid.1x2"),
                                  displayColor(ConnectionColor::indigo)),
                 density);
    column->addWidget(look);

    auto* values = new SettingsTab::Section({}, this);
    m_null = new QComboBox(values);
    m_null->setObjectName(QStringLiteral("nullText"));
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
    m_preview = new GridPreview(settings.gridStyle(), GridPreview::sampleRows(), settings, preview);
    preview->addRow(m_preview);
    column->addWidget(preview);
    column->addStretch(1);

    connect(&settings, &DisplaySettings::changed, this, &DataSettings::refresh);
    refresh();
}

QAbstractButton* DataSettings::densitySegment(GridStyle::Density density) const {
    return m_density.value(int(density));
}

void DataSettings::refresh() {
    m_font->setCurrentIndex(m_settings.gridFontDesign() == GridStyle::FontDesign::monospaced);
    {
        const QSignalBlocker quiet(m_size);
        m_size->setValue(int(std::lround(m_settings.gridFontSize() * 2)));
    }
    m_sizeText->setText(sizeText(m_settings.gridFontSize()));
    for (QAbstractButton* segment : std::as_const(m_density)) {
        segment->setChecked(segment == densitySegment(m_settings.gridDensity()));
    }
    // A stored text that is none of the choices selects none.
    m_null->setCurrentIndex(m_null->findData(m_settings.nullText()));
    m_dates->setCurrentIndex(m_settings.dateDisplay() == DateDisplay::localized);
    m_preview->setStyle(m_settings.gridStyle());
}

} // namespace velto
