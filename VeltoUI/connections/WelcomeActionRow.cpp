#include "VeltoUI/connections/WelcomeActionRow.h"

#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/ReduceMotion.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPen>

namespace velto {

WelcomeActionRow::WelcomeActionRow(const QString& title, const QString& detail,
                                   const QString& symbol, const QColor& tint,
                                   const QString& shortcut, QWidget* parent)
    : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(12);
    auto* tile = new QLabel(this);
    // Deep enough that its white symbol reads at 3:1 (green and cyan tiles did not).
    tile->setPixmap(SymbolIcon::tile(symbol, Palette::readable(tint, Qt::white, 3.5), tileSize));
    row->addWidget(tile);
    // The title takes the whole width; the shortcut stands at the trailing end of the detail's
    // line, which gives way (cut in the middle). Linux keys ("Shift+Ctrl+V") are far wider
    // than a Mac's glyphs: beside the title they cut it.
    auto* texts = new QGridLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setHorizontalSpacing(12);
    texts->setVerticalSpacing(1);
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_detail = new ElidedLabel(Qt::ElideMiddle, this);
    QFont caption = m_detail->font();
    caption.setPointSizeF(caption.pointSizeF() - 1.5);
    m_detail->setFont(caption);
    texts->addWidget(m_title, 0, 0, 1, 2);
    texts->addWidget(m_detail, 1, 0);
    texts->setColumnStretch(0, 1);
    if (!shortcut.isEmpty()) {
        m_keys = new QLabel(shortcut, this);
        m_keys->setObjectName(QStringLiteral("shortcut"));
        m_keys->setFont(Typography::monospaced(caption.pointSizeF() - 1));
        texts->addWidget(m_keys, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    }
    row->addLayout(texts, 1);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setTexts(title, detail);
    applyColours();
    setMinimumHeight(row->sizeHint().height());
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_level = value.toReal();
        update();
    });
}

void WelcomeActionRow::setTexts(const QString& title, const QString& detail) {
    // The row draws its title in a label, not as a button's text: the access key that "&"
    // marks is underlined there and given to the button as its Alt shortcut, which clicks
    // the row and which readers announce.
    QString plain;
    qsizetype keyAt = -1;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size()) {
            if (title[i + 1] == u'&') {
                plain += u'&';
                ++i;
            } else if (keyAt < 0) {
                keyAt = plain.size();
            }
            continue;
        }
        plain += title[i];
    }
    m_plainTitle = plain;
    if (keyAt >= 0 && keyAt < plain.size()) {
        m_title->setTextFormat(Qt::RichText);
        m_title->setText(plain.left(keyAt).toHtmlEscaped() + QStringLiteral("<u>") +
                         QString(plain[keyAt]).toHtmlEscaped() + QStringLiteral("</u>") +
                         plain.mid(keyAt + 1).toHtmlEscaped());
        setShortcut(QKeySequence::mnemonic(title));
    } else {
        m_title->setTextFormat(Qt::PlainText);
        m_title->setText(plain);
        setShortcut(QKeySequence());
    }
    m_detail->setText(detail);
    setAccessibleName(plain);
    // The row's hint for assistive tools is its detail.
    setAccessibleDescription(detail);
}

QString WelcomeActionRow::title() const {
    return m_plainTitle;
}

QString WelcomeActionRow::detail() const {
    return m_detail->text();
}

int WelcomeActionRow::naturalWidth() const {
    return layout()->sizeHint().width();
}

QSize WelcomeActionRow::minimumSizeHint() const {
    return layout()->minimumSize();
}

void WelcomeActionRow::applyColours() {
    // Secondary and tertiary styles, taken again when the theme changes.
    Palette::tint(*m_detail, Palette::secondary(palette()));
    if (m_keys) {
        QPalette kp = m_keys->palette();
        kp.setColor(QPalette::WindowText, Palette::tertiary(palette()));
        m_keys->setPalette(kp);
    }
}

void WelcomeActionRow::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

void WelcomeActionRow::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    setHovering(true);
}

void WelcomeActionRow::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    setHovering(false);
}

void WelcomeActionRow::setHovering(bool hovering) {
    if (hovering == m_hovering) {
        return;
    }
    m_hovering = hovering;
    const bool reduced = reduceMotion();
    m_fade.stop();
    m_fade.setDuration(reduced ? 150 : 120);
    m_fade.setEasingCurve(reduced ? QEasingCurve::InOutQuad : QEasingCurve::OutQuad);
    m_fade.setStartValue(m_level);
    m_fade.setEndValue(hovering ? 1.0 : 0.0);
    m_fade.start();
}

void WelcomeActionRow::paintEvent(QPaintEvent*) {
    // The keys' place: without a ring the rows showed no focus at all (the hover fill is the
    // pointer's).
    const bool ring = hasFocus();
    if (m_level <= 0 && !ring) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_level > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::withAlpha(palette().color(QPalette::WindowText), 0.07 * m_level));
        p.drawRoundedRect(QRectF(rect()), 11, 11);
    }
    if (ring) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

void WelcomeActionRow::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    update();
}

void WelcomeActionRow::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    update();
}

} // namespace velto
