#include "VeltoUI/style/StyleWidgets.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace velto {

QFrame* divider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Palette::separator(parent ? parent->palette() : palette));
    line->setPalette(palette);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::caption(parent ? *parent : *label));
    Palette::tint(*label, Palette::secondary(parent ? *parent : *label));
    return label;
}

QWidget* noteRow(const QString& text, QWidget* parent, const QString& symbol) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    QLabel* label = caption(text, row);
    label->setObjectName(QStringLiteral("noteText"));
    const QColor colour = Palette::secondary(*row);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcon::pixmap(symbol, colour, QFontMetrics(label->font()).height()));
    icon->setAccessibleName(QStringLiteral("Note"));
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(label, 1);
    return row;
}

QLabel* noteText(QWidget* noteRow) {
    return noteRow ? noteRow->findChild<QLabel*>(QStringLiteral("noteText")) : nullptr;
}

} // namespace velto
