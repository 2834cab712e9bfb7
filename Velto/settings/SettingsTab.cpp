#include "Velto/settings/SettingsTab.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

namespace {

// A pale tint (yellow, mint, gray) deepened until the tile stands out at 3:1 from a light
// window, as symbols need; the white symbol inside then reads on it, and on a dark window too.
QColor tileTint(const QColor& tint) {
    return Palette::readable(tint, Qt::white, 3.5);
}

} // namespace

SettingLabel::SettingLabel(const QString& title, const QString& symbol, const QColor& tint,
                           QWidget* parent)
    : QWidget(parent), m_title(title), m_symbol(symbol), m_tint(tint) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* tile = new QLabel(this);
    tile->setPixmap(SymbolIcon::tile(symbol, tileTint(tint), 22));
    tile->setFixedSize(22, 22);
    row->addWidget(tile);
    auto* text = new QLabel(title, this);
    text->setObjectName(QStringLiteral("title"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    setAccessibleName(title);
}

TileHeader::TileHeader(const QString& symbol, const QColor& tint, const QString& title,
                       const QString& detail, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto* tile = new QLabel(this);
    tile->setPixmap(SymbolIcon::tile(symbol, tileTint(tint), 36));
    tile->setFixedSize(36, 36);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    texts->addWidget(m_title);
    m_detail = SettingsTab::note(detail, this);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
}

namespace SettingsTab {

namespace {

// The grouped box: a faint fill and hairline in the text colour, so both looks work.
class Box : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12f);
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

Section::Section(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("sectionHeader"));
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    auto* box = new Box(this);
    // A reader lists the box as a frame of its own: it is named by its header (a section
    // without one, by its first row).
    box->setAccessibleName(header);
    m_rows = new QVBoxLayout(box);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(10);
    column->addWidget(box);
}

void Section::addRow(SettingLabel* label, QWidget* control) {
    if (QWidget* box = m_rows->parentWidget(); box && box->accessibleName().isEmpty()) {
        box->setAccessibleName(label->title());
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The label takes the room the control leaves and wraps in it.
    row->addWidget(label, 1, Qt::AlignVCenter);
    if (control) {
        // The row's title names its control (and the fields inside a composite control) for
        // assistive technology.
        QList<QWidget*> fields{control};
        fields += control->findChildren<QWidget*>();
        for (QWidget* field : fields) {
            const bool named =
                qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSlider*>(field) ||
                qobject_cast<QLineEdit*>(field) || qobject_cast<QAbstractSpinBox*>(field);
            if ((named || field == control) && field->accessibleName().isEmpty()) {
                field->setAccessibleName(label->title());
            }
        }
        row->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_rows->addLayout(row);
}

void Section::addRow(QWidget* whole) {
    m_rows->addWidget(whole);
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont callout = label->font();
    callout.setPointSizeF(callout.pointSizeF() - 0.5);
    label->setFont(callout);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QVBoxLayout* page(QWidget* tab) {
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame is no stop of its own: Tab goes from the tab bar to the page's first control.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(16);
    return column;
}

} // namespace SettingsTab

} // namespace velto
